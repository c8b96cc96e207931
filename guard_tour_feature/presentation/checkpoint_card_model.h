#pragma once

#include <QColor>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace gt {

struct GuardTourConfig;

// What a checkpoint row shows, worked out from its record and flags at one moment: its status
// (scanned, then overdue, then next, then pending), the status's colours, and the schedule lines.
// The row holds no state: its screen rebuilds it, which moves the relative texts on.
struct CheckpointCardInput {
  QVariantMap point{};
  bool showSchedule = true;
  bool scanned = false;
  bool isNext = false;
  // The expected scan time the tour screen works out (local); none elsewhere.
  std::optional<QDateTime> expectedAt{};
  // Present only in checkpoint mode (the readable frequency): selects the checkpoint-mode lines.
  std::optional<QString> frequencyLabel{};
};

struct CheckpointCard {
  enum class Status { scanned, overdue, next, pending };
  Status status = Status::pending;
  QString statusLabel;
  QRgb border = 0, background = 0, icon = 0, chipBackground = 0, chipText = 0;
  double borderWidth = 1.0;
  bool overdue = false;
  QString title;
  // Empty when absent.
  QString firstLine;
  QString secondLine;
  // The clock time and date under the chip; empty when the case has no time.
  QString timeText;
  QString dateText;

  // The fields by name, as the row's QML reads them ("status" is "scanned", "overdue", ...).
  QVariantMap toVariantMap() const;
};

class CheckpointCardModel {
 public:
  // `nowLocal` is the moment the row is drawn at.
  static CheckpointCard describe(const CheckpointCardInput& input, const GuardTourConfig& config,
                                 const QDateTime& nowLocal);

  // "in <1m", "5m ago", "in 2h", "2d ago"...: a time equal to now counts as in the future.
  static QString relativeTime(const QDateTime& time, const QDateTime& now);
  // The same for a past time; a future time reads like a past one.
  static QString relativeTimeAgo(const QDateTime& time, const QDateTime& now);
  // "ByMin;n", "ByHour;n" or "ByDay;n" (any letter case, blanks around) in minutes; else none.
  static std::optional<qint64> alertFrequencyMinutes(const std::optional<QString>& frequency);
  // "h:mm a" and "MM/dd/yy".
  static QString formatLocalTime(const QDateTime& time);
  static QString formatLocalDate(const QDateTime& time);
  // The last scan of the record, local: the first readable of its last-scan keys.
  static std::optional<QDateTime> lastScannedAt(const QVariantMap& point);
};

}  // namespace gt
