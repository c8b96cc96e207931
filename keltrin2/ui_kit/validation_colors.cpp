/*
 * Turns the colour settings of the reader profile into the foreground and background pairs that
 * results are painted with. One shared ValidationColors object keeps the current values as ARGB
 * integers; the `visual` getters for valid, invalid and unknown results reapply the profile to it,
 * then convert the fields to opaque colours. Settings are layered in a map by key: the general
 * text, then the activity's company, then a custom invalid reason, each replacing what came
 * before. As the fields are shared, a caller must convert them before the next activity is
 * applied.
 */
#include "keltrin2/ui_kit/validation_colors.h"

#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QStringList>

#include "keltrin2/common/app_assets.h"
#include "keltrin2/model/company_validation.h"
#include "keltrin2/model/user_activity_object.h"
#include "keltrin2/ui_kit/setting_values.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcValidationColors, "keltrin.app.colors")

namespace {

// The initial values, as 32-bit ARGB.
constexpr qint64 kBlack = -16777216;     // FF000000
constexpr qint64 kPaleYellow = -141;     // FFFFFF73
constexpr qint64 kWhite = -1;            // FFFFFFFF
constexpr qint64 kRed = -3407356;        // FFCC0204
constexpr qint64 kGreen = -16744448;     // FF008000
constexpr QRgb kWarningOrange = 0xFFFFA500;

// A colour as the settings texts write it: the unsigned 32-bit ARGB number.
QString settingText(const QColor& color) { return QString::number(color.rgba()); }

}  // namespace

// Negative and unsigned forms of a colour meet here: -141 and 4294967155 share the low 32 bits
// FFFFFF73, and both give opaque FFFF73.
QColor intToColor(qint64 argb) { return QColor::fromRgb(QRgb(0xFF000000u | (quint32(argb) & 0x00FFFFFFu))); }

// The alpha byte matters here: 16711680 (00FF0000) is a fully transparent red, while intToColor()
// makes it opaque.
QColor argbColor(qint64 argb) { return QColor::fromRgba(QRgb(quint32(argb))); }

ValidationColors& ValidationColors::instance() {
  static ValidationColors colors;
  return colors;
}

ValidationColors::ValidationColors() { reset(); }

// The valid foreground starts black here but is white (-1) in defaultCustomColors(), so it changes
// once getCustomValidationColors() has run on a profile without colours of its own.
void ValidationColors::reset() {
  unknownForeground = kBlack;
  unknownBackground = kPaleYellow;
  invalidForeground = kWhite;
  invalidBackground = kRed;
  validForeground = kBlack;
  validBackground = kGreen;
  serverConnectedColor = kGreen;
  serverDisconnectedColor = kRed;
  serverOfflineBufferColor = kPaleYellow;
}

const QString& ValidationColors::defaultCustomColors() {
  static const QString text = QStringLiteral(
      "&unknown_fore=-16777216&unknown_back=-141&invalid_fore=-1&invalid_back=-3407356&valid_fore=-1&valid_back=-16744448");
  return text;
}

// Each call begins again from the profile's text, so colours left by the previous activity are
// replaced for the keys which that text gives in readable form. The returned reference is the
// shared object itself, not a copy.
ValidationColors& ValidationColors::getCustomValidationColors(const UserActivityObject* uao) {
  const ReaderProfileModel profile;
  // The default text stands in only for a wholly empty setting; a text that lacks some keys is not
  // completed from it.
  const QString text = profile.customColors().isEmpty() ? defaultCustomColors() : profile.customColors();
  QHash<QString, QString> values = settingPieces(text);

  if (uao != nullptr) {
    if (const auto company = companyValidationColors(*uao)) {
      // Written unsigned, so white arrives in the field as 4294967295 rather than -1. Compare
      // colours after conversion, not the raw fields.
      values.insert(QStringLiteral("valid_fore"), settingText(company->validForeground));
      values.insert(QStringLiteral("valid_back"), settingText(company->validBackground));
      values.insert(QStringLiteral("invalid_fore"), settingText(company->invalidForeground));
      values.insert(QStringLiteral("invalid_back"), settingText(company->invalidBackground));
    }
    // A reason's own colours say more than the company's, so they come last.
    if (uao->accessStatus == AccessStatus::customInvalidBadge) {
      // Without a pair for the reason, the company's or the general invalid colours already in the
      // map stand.
      if (const auto reason = colorPairForInvalidReason(profile, uao->invalidReason)) {
        values.insert(QStringLiteral("invalid_fore"), settingText(reason->foreground));
        values.insert(QStringLiteral("invalid_back"), settingText(reason->background));
      }
    }
  }

  const auto apply = [&values](const char* key, qint64& field) {
    if (const auto value = parseSettingInteger(values.value(QString::fromLatin1(key)))) field = *value;
  };
  apply("unknown_fore", unknownForeground);
  apply("unknown_back", unknownBackground);
  apply("invalid_fore", invalidForeground);
  apply("invalid_back", invalidBackground);
  apply("valid_fore", validForeground);
  apply("valid_back", validBackground);
  return *this;
}

// Leaves the shared fields alone, unlike getCustomValidationColors().
std::optional<ColorPair> ValidationColors::getColorPairForInvalidReason(const QString& reason) const {
  return colorPairForInvalidReason(ReaderProfileModel(), reason);
}

// The setting is a flat list of reason, foreground and background: "Lost;-1;-65536;Stolen;-1;-256"
// splits into six parts, with reasons at 0 and 3.
std::optional<ColorPair> ValidationColors::colorPairForInvalidReason(const ReaderProfileModel& profile,
                                                                     const QString& reason) const {
  if (profile.invalidColors().isEmpty()) return std::nullopt;
  const QStringList parts = profile.invalidColors().split(QLatin1Char(';'));
  const QString wanted = reason.trimmed().toLower();
  // Whole triples only: a trailing incomplete one is ignored.
  for (qsizetype i = 0; i + 2 < parts.size(); i += 3) {
    if (parts[i].trimmed().toLower() != wanted) continue;
    const auto foreground = parseSettingInteger(parts[i + 1]);
    const auto background = parseSettingInteger(parts[i + 2]);
    // The first matching reason settles the search: if its colours do not read, a later entry for
    // the same reason is not tried.
    if (!foreground || !background) {
      qCWarning(lcValidationColors).noquote() << "Error parsing colors for reason:" << reason;
      return std::nullopt;
    }
    return ColorPair{argbColor(*foreground), argbColor(*background)};
  }
  return std::nullopt;
}

std::optional<ValidationColorSet> ValidationColors::companyValidationColors(const UserActivityObject& activity) const {
  const ReaderProfileModel profile;
  if (profile.companyValidationColors().isEmpty()) return std::nullopt;
  const auto entry =
      CompanyValidationProcessor::processCompanyValidation(profile.companyValidationColors(), activity.companyId);
  if (!entry) return std::nullopt;
  // Alpha is kept in this set, but drops out when the colours pass through the fields and
  // intToColor().
  return ValidationColorSet{argbColor(entry->validFore), argbColor(entry->validBack), argbColor(entry->invalidFore),
                            argbColor(entry->invalidBack)};
}

ValidationColors& ValidationColors::getServerConnectionStatusColors() {
  const ReaderProfileModel profile;
  if (profile.serverConnectionStatusColors().isEmpty()) return *this;
  const QStringList pieces = profile.serverConnectionStatusColors().split(QLatin1Char('&'));
  // All or nothing on the count: a text with fewer than three "&" signs changes none of the
  // indicator colours.
  if (pieces.size() < 4) return *this;
  // Piece 0 is the empty text before the leading "&"; the keys of the others are not examined.
  const auto apply = [&pieces](qsizetype index, qint64& field) {
    const QString& piece = pieces[index];
    // The position alone decides which colour is meant, so the order of the pieces must stay
    // connected, disconnected, offline buffer. A piece without "=" is read whole as the number.
    const qsizetype equals = piece.indexOf(QLatin1Char('='));
    if (const auto value = parseSettingInteger(equals < 0 ? piece : piece.mid(equals + 1))) field = *value;
  };
  apply(1, serverConnectedColor);
  apply(2, serverDisconnectedColor);
  apply(3, serverOfflineBufferColor);
  return *this;
}

namespace visual {

ColorPair getValidColorPair(const UserActivityObject* userActivityObject) {
  const auto& colors = ValidationColors::instance().getCustomValidationColors(userActivityObject);
  // The pair holds its own colours, so a later call for another activity cannot change it.
  return {intToColor(colors.validForeground), intToColor(colors.validBackground)};
}

ColorPair getInvalidColorPair(const UserActivityObject* userActivityObject) {
  const auto& colors = ValidationColors::instance().getCustomValidationColors(userActivityObject);
  return {intToColor(colors.invalidForeground), intToColor(colors.invalidBackground)};
}

ColorPair getUnknownUserColorPair() {
  // No activity is passed, so neither company nor reason colours are mixed in.
  const auto& colors = ValidationColors::instance().getCustomValidationColors();
  return {intToColor(colors.unknownForeground), intToColor(colors.unknownBackground)};
}

ColorPair getWarningColorPair() { return {QColor(Qt::black), QColor::fromRgba(kWarningOrange)}; }

QByteArray loadAssetAsUint8List() {
  QFile picture(AppAssets::path(QStringLiteral("assets/images/unknown_user.png")));
  return picture.open(QIODevice::ReadOnly) ? picture.readAll() : QByteArray();
}

ColorPair getColorPairForInvalidReason(const QString& reason) {
  if (auto pair = ValidationColors::instance().getColorPairForInvalidReason(reason)) return *pair;
  // The fallback passes no activity, so it gives the general invalid colours, not those of a
  // company.
  return getInvalidColorPair();
}

}  // namespace visual

}  // namespace ktr
