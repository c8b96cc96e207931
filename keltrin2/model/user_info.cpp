#include "keltrin2/model/user_info.h"

#include <QHash>
#include <QUrl>

#include "keltrin2/model/row_values.h"
#include "ktr_server_sync/helpers/conversion_helpers.h"

namespace ktr {
namespace {

// Activity codes whose rows need their message reworked.
constexpr qint64 kEventActivity = 15;
constexpr qint64 kUserEnrolled = 6;
constexpr qint64 kMultiUserEntry = 22;
constexpr qint64 kMultiUserExit = 23;
constexpr qint64 kVehicleEntry = 43;
constexpr qint64 kVehicleExit = 44;

// The status that marks a door change in the activity log.
const QString kDoorChangedStatus = QStringLiteral("99");

const DatePattern& shownPattern() {
  static const DatePattern pattern(QStringLiteral("MM/dd/yyyy hh:mm:ss a"));
  return pattern;
}

void readStoredTime(const QString& utcText, QString& formatted, std::optional<QDateTime>& moment) {
  if (utcText.isEmpty()) {
    formatted.clear();
    return;
  }
  const auto parsed = Conversion::formatterStandard().parse(utcText.trimmed(), Qt::UTC);
  if (!parsed) {
    formatted.clear();
    moment.reset();
    return;
  }
  moment = parsed->toLocalTime();
  formatted = shownPattern().format(*moment);
}

// The status an event activity stores, by its text in lower case.
ValidationStatus eventValidationStatus(const QString& text) {
  const QString status = text.toLower();
  if (status == QLatin1String("allow")) return ValidationStatus::ACCESS_GRANTED;
  if (status == QLatin1String("prior entry recorded") || status == QLatin1String("not on event list") ||
      status == QLatin1String("maximum users entered") || status == QLatin1String("deny")) {
    return ValidationStatus::ACCESS_DENIED;
  }
  if (status == QLatin1String("not found") || status == QLatin1String("user not found")) {
    return ValidationStatus::ACCESS_USER_NOT_FOUND;
  }
  return ValidationStatus::NOT_VALIDATED;
}

// The pairs of a URL query ("key=value" joined by "&"), percent-decoded; a key given twice
// keeps its last value. A "+" stays a "+": the writer percent-encodes every value, so a bare
// "+" can only be a plate's own.
QHash<QString, QString> decodeQuery(const QString& query) {
  QHash<QString, QString> pairs;
  const auto decode = [](QStringView text) { return QUrl::fromPercentEncoding(text.toUtf8()); };
  for (const QStringView piece : QStringView(query).split(QLatin1Char('&'))) {
    const qsizetype equals = piece.indexOf(QLatin1Char('='));
    if (equals < 0) {
      if (!piece.isEmpty()) pairs.insert(decode(piece), QString());
    } else if (equals > 0) {
      pairs.insert(decode(piece.left(equals)), decode(piece.mid(equals + 1)));
    }
  }
  return pairs;
}

qint64 integerOr(const QString& text, qint64 fallback) {
  bool ok = false;
  const qint64 number = text.trimmed().toLongLong(&ok);
  return ok ? number : fallback;
}

QString beforeFirstAmpersand(const QString& text) { return text.section(QLatin1Char('&'), 0, 0); }

}  // namespace

void UserInfo::setFullNames() {
  sFullNameFL = firstName + QLatin1Char(' ') + lastName;
  sFullNameLF = lastName + QStringLiteral(", ") + firstName;
}

void UserInfo::setTimeStamp(const QString& utcText) { readStoredTime(utcText, timestampFormatted, dTimestamp); }

void UserInfo::setLastSeenTimeStamp(const QString& utcText) {
  readStoredTime(utcText, lastSeenTimestamp, dLastSeenTimestamp);
}

void UserInfo::setUser(const DbRow& row) {
  const auto text = [&row](const char* column) { return rows::textOf(row, QString::fromLatin1(column)); };
  const auto integer = [&row](const char* column, qint64 fallback) {
    return rows::intOr(row, QString::fromLatin1(column), fallback);
  };

  // 1. The fields that always start from their defaults.
  bFromActivityLog = false;
  validationStatus = ValidationStatus::NOT_VALIDATED;
  groupCount = -1;
  vehicleId = -1;
  isDriver = false;
  isVehicle = false;
  licensePlate.clear();
  idExpirationDate.clear();
  isVisitor = false;

  // 2. The plain values.
  id = integer("user_id", -1);
  lastName = text("last_name");
  firstName = text("first_name");
  badgeNo = parseStringSafely(row.value(QStringLiteral("badge_no")));
  idExpirationDate = text("id_expiration_date");
  const qint64 facility = parseIntSafely(row.value(QStringLiteral("facility_code")));
  facilityCode = facility == -1 ? 1 : facility;
  userImage = rows::bytesOf(row, QStringLiteral("picture"));
  zoneId = integer("zone_id", -1);
  companyId = parseIntSafely(row.value(QStringLiteral("company_id")));
  employeeNo = parseStringSafely(row.value(QStringLiteral("employee_no")));
  zoneName = parseStringSafely(row.value(QStringLiteral("zone_name")));
  lastSeenReaderName = text("last_seen_reader_name");
  timestamp = text("timestamp");

  // 3. The times.
  setTimeStamp(timestamp);
  setLastSeenTimeStamp(text("last_seen_timestamp"));

  // 4. Flags and names.
  gender = integerOr(text("gender"), -1);
  isVehicle = integer("is_vehicle", 0) == 1;
  isMustered = integer("status", 0) == 1;
  bNeedPictureLookup = integer("need_picture_lookup", 0) == 1;
  setFullNames();

  // 5. The activity.
  message = text("message");
  enter_exit = integer("enter_exit", -1);
  groupCount = integer("group_count", -1);
  sMusterCustomListDisplay = text("muster_custom_list_display");

  // 6. The stored status, by its name; "99" marks a door change ("Door Changed: Gate" reads
  // "Door Changed to Gate"). A name that is no status keeps NOT_VALIDATED.
  const QString storedStatus = text("validation_status");
  if (storedStatus == kDoorChangedStatus) {
    validationStatus = ValidationStatus::DOOR_CHANGED;
    message = text("message").replace(QLatin1Char(':'), QStringLiteral(" to"));
  } else if (!storedStatus.isEmpty()) {
    if (const auto status = validationStatusFromName(storedStatus)) validationStatus = *status;
  }

  // 7. An event activity.
  const QString eventStatus = text("event_validation_status");
  if (!eventStatus.isEmpty()) {
    enter_exit = kEventActivity;
    message = eventStatus + QLatin1Char('&');
    validationStatus = eventValidationStatus(eventStatus);
  }

  // 8. An enrolment.
  if (enter_exit == kUserEnrolled) validationStatus = ValidationStatus::USER_ENROLLED;

  // 9. A visitor's activity.
  if (message.contains(QLatin1String("visit_user_id"))) isVisitor = true;

  // 10. A group passage shows only the text before its pieces.
  if ((enter_exit == kMultiUserEntry || enter_exit == kMultiUserExit) && !message.isEmpty()) {
    message = beforeFirstAmpersand(message);
  }

  // 11. A vehicle passage carries the vehicle after its text.
  if ((enter_exit == kVehicleEntry || enter_exit == kVehicleExit) && !message.isEmpty()) {
    const qsizetype ampersand = message.indexOf(QLatin1Char('&'));
    if (ampersand >= 0) {
      const QHash<QString, QString> vehicle = decodeQuery(message.mid(ampersand + 1));
      vehicleId = integerOr(vehicle.value(QStringLiteral("vehicle_id")), -1);
      isVehicle = integerOr(vehicle.value(QStringLiteral("is_vehicle")), 0) == 1;
      licensePlate = vehicle.value(QStringLiteral("license_plate"));
      isDriver = integerOr(vehicle.value(QStringLiteral("is_driver")), 0) == 1;
    }
    message = beforeFirstAmpersand(message);
  }
}

UserInfo::AccessVerdict UserInfo::verdictOf(const QString& message) {
  // A grant's message begins with its verdict ("ALLOW", "WARN= ..."). Denials can name the word
  // further on ("Not Allowed on Holidays", "Exceeded Allowed Access Count"), which must not turn
  // them into grants.
  const QString text = message.trimmed();
  if (text.startsWith(QLatin1String("allow"), Qt::CaseInsensitive)) return AccessVerdict::granted;
  if (text.startsWith(QLatin1String("warn"), Qt::CaseInsensitive)) return AccessVerdict::grantedWithWarning;
  return AccessVerdict::refused;
}

}  // namespace ktr
