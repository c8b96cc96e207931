#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>

#include <optional>

namespace ktr {

struct UserActivityObject;
class ReaderProfileModel;

// The colour of an ARGB integer as the result pairs use it: its red, green and blue, fully
// opaque. A configured alpha byte is ignored.
QColor intToColor(qint64 argb);
// The colour of the low 32 bits of `argb`, alpha included.
QColor argbColor(qint64 argb);

struct ColorPair {
  QColor foreground;
  QColor background;
  friend bool operator==(const ColorPair&, const ColorPair&) = default;
};

// The result colours of one company.
struct ValidationColorSet {
  QColor validForeground;
  QColor validBackground;
  QColor invalidForeground;
  QColor invalidBackground;
};

// The result colours the server configured through the reader profile, and the colours of the
// server connection indicator. Each applied setting overwrites only the colours it gives in a
// readable form; the others keep what they had, defaults included: a profile that drops a key
// does not bring its default back.
//
// The profile is read afresh from the preference store by every operation. UI thread only.
class ValidationColors {
 public:
  static ValidationColors& instance();
  // The colours a new process starts with: for tests.
  void reset();

  // ARGB integers, as the settings write them.
  qint64 unknownForeground = 0;
  qint64 unknownBackground = 0;
  qint64 invalidForeground = 0;
  qint64 invalidBackground = 0;
  qint64 validForeground = 0;
  qint64 validBackground = 0;
  qint64 serverConnectedColor = 0;
  qint64 serverDisconnectedColor = 0;
  qint64 serverOfflineBufferColor = 0;

  // Applies the profile's result colours (the default text when it has none); with an
  // activity, its company's colours and then, for a custom invalid badge, its reason's pair.
  ValidationColors& getCustomValidationColors(const UserActivityObject* uao = nullptr);
  // The pair configured for a denial reason (compared trimmed and without case), keeping the
  // alpha the setting gives; nothing when none is configured or its colours do not read.
  std::optional<ColorPair> getColorPairForInvalidReason(const QString& reason) const;
  // The colours of the activity's company, when the profile configures any.
  std::optional<ValidationColorSet> companyValidationColors(const UserActivityObject& activity) const;
  // Applies the profile's connection indicator colours.
  ValidationColors& getServerConnectionStatusColors();

  // The result colours a reader uses when the profile sets none.
  static const QString& defaultCustomColors();

 private:
  ValidationColors();
  std::optional<ColorPair> colorPairForInvalidReason(const ReaderProfileModel& profile, const QString& reason) const;
};

// The colour pairs the screens paint results with.
namespace visual {

ColorPair getValidColorPair(const UserActivityObject* userActivityObject = nullptr);
ColorPair getInvalidColorPair(const UserActivityObject* userActivityObject = nullptr);
ColorPair getUnknownUserColorPair();
// Black on orange, whatever the settings.
ColorPair getWarningColorPair();
// The bytes of "assets/images/unknown_user.png", the picture of a holder without a photo; empty
// when the assets cannot be read.
QByteArray loadAssetAsUint8List();
// The reason's own pair (alpha kept), else the invalid pair.
ColorPair getColorPairForInvalidReason(const QString& reason);

}  // namespace visual

}  // namespace ktr
