/*
 * Builds the SQL text of the validators' look-ups and of one counter update; running it is left to
 * the callers. Values are bound by position, so arguments must follow the order of the question
 * marks, including those of an appended fragment. Holder look-ups share one column list and differ
 * in their final condition. Time checks share another list, whose column names the time zone rules
 * read from each row, so a renamed column must change in both places.
 */
#include "keltrin2/validation/validation_sql.h"

#include "ktr_server_sync/helpers/text_literal.h"

#include <QStringList>

namespace ktr::validation_sql {
namespace {

// What every holder look-up selects.
const char* const kHolderColumns =
    " users.id as user_id, users.start_date, users.end_date, badges.id as badge_id, badges.badge_no, "
    "badges.invalid, badges.badge_field_data_1, picture, first_name, last_name, gender, badge_types.visitor, "
    "badge_types.id as badge_type_id, badges.expiration_date, badges.activation_date, users.employee_no, "
    "start_date, end_date, users.created_locally, users.host_id as host_id, last_form_field_response, "
    "badges.pin, badges.pin_exempt ";

// Ends inside the WHERE clause so that callers can append further AND conditions. The null test
// drops badges without a holder, while a badge without a type stays, its type columns null.
QString fromBadges() {
  return s("SELECT") + s(kHolderColumns) +
         s("FROM badges LEFT JOIN badge_types ON badges.badge_type_id = badge_types.id "
           "LEFT JOIN users ON badges.user_id = users.id WHERE users.id IS NOT NULL");
}

// A membership counts while its activation is not after now and its expiry is after now; an
// empty bound is no bound. "now" is bound, so the application's clock decides.
const char* const kActiveMembership =
    " AND (groups_users.activation_date IS NULL OR groups_users.activation_date = '' "
    "OR datetime(groups_users.activation_date) <= datetime(?)) "
    "AND (groups_users.expiration_date IS NULL OR groups_users.expiration_date = '' "
    "OR datetime(groups_users.expiration_date) > datetime(?))";

// Adds two placeholders, both for now, after those of the query it extends. A membership from
// 08:00:00 to 17:00:00 counts at 08:00:00 and no longer at 17:00:00. A bound that datetime cannot
// parse becomes null, the comparison fails, and the membership does not count.
const char* const kActiveVehicleMembership =
    " AND (groups_vehicles.activation_date IS NULL OR groups_vehicles.activation_date = '' "
    "OR datetime(groups_vehicles.activation_date) <= datetime(?)) "
    "AND (groups_vehicles.expiration_date IS NULL OR groups_vehicles.expiration_date = '' "
    "OR datetime(groups_vehicles.expiration_date) > datetime(?))";

// The columns of a time check.
const char* const kTimeColumns =
    "SELECT timezones.name AS tzname, timezones.issues_warning, timezones.warning_message, "
    "timezones.enable_date_ranges, timezone_intervals.start_time, timezone_intervals.end_time, "
    "timezone_intervals.monday, timezone_intervals.tuesday, timezone_intervals.wednesday, "
    "timezone_intervals.thursday, timezone_intervals.friday, timezone_intervals.saturday, "
    "timezone_intervals.sunday, timezone_dates.start_date, timezone_dates.end_date FROM ";

// The time check of a permission: its rows joined from their time zone id to the intervals,
// the time zone and its date ranges.
QString times(const char* permissionRows, const char* timezoneIdColumn, const char* condition) {
  // The left joins keep a permission that has no time zone: its tzname is null, which
  // validateTimezone takes as allowed. Intervals and date ranges multiply, so a time zone with two
  // intervals and three ranges gives six rows for one permission, each tested by itself.
  return s(kTimeColumns) + s(permissionRows) + s(" LEFT JOIN timezone_intervals ON timezone_intervals.timezone_id = ") +
         s(timezoneIdColumn) +
         s(" LEFT JOIN timezones ON timezone_intervals.timezone_id = timezones.id "
           "LEFT JOIN timezone_dates ON timezones.id = timezone_dates.timezone_id WHERE ") +
         s(condition);
}

}  // namespace

// The partition text lands between two conditions, so it must be empty or begin with AND;
// placeholders inside it would be bound before the badge number. NOCASE lets ab12 find AB12.
QString userByBadgeNumber(const QString& partition) {
  return fromBadges() + partition + s(" AND badges.badge_no = ? COLLATE NOCASE LIMIT 1");
}

// The badge number is bound before the facility code. A badge whose facility code is null does not
// match, since equality with null is not true.
QString userByBadgeNumberAndFacilityCode(const QString& partition) {
  return fromBadges() + partition +
         s(" AND badges.badge_no = ? COLLATE NOCASE AND badges.facility_code = ? COLLATE NOCASE LIMIT 1");
}

// Starts from users instead of badges, so a user without a badge is still found, with null badge
// columns.
QString userByUserId(const QString& partition) {
  return s("SELECT") + s(kHolderColumns) +
         s("FROM users LEFT JOIN badges ON badges.user_id = users.id "
           "LEFT JOIN badge_types ON badges.badge_type_id = badge_types.id WHERE users.id IS NOT NULL") +
         partition + s(" AND users.id = ? LIMIT 1");
}

// A column name cannot be bound, so it is joined into the text as given and must arrive already
// quoted; only the value is a placeholder.
QString userByUsersColumn(const QString& quotedColumn, const QString& partition) {
  return fromBadges() + partition + s(" AND users.") + quotedColumn + s(" = ? LIMIT 1");
}

// Counts the user's groups that hold the reader, so zero means no permission and two groups give
// 2. The text must keep ending in its WHERE conditions, because the active-membership variant
// appends to it.
QString readerPermission() {
  return s("SELECT COUNT(*) FROM groups_readers "
           "INNER JOIN groups_users ON groups_users.group_id = groups_readers.group_id "
           "INNER JOIN groups ON groups.id = groups_readers.group_id "
           "WHERE groups_users.user_id = ? AND groups_readers.reader_id = ?");
}

// Takes four arguments: user, reader, now, now.
QString readerPermissionOfActiveMemberships() { return readerPermission() + s(kActiveMembership); }

QString vehicleReaderPermission() {
  return s("SELECT COUNT(*) FROM groups_readers "
           "INNER JOIN groups_vehicles ON groups_vehicles.group_id = groups_readers.group_id "
           "INNER JOIN groups ON groups.id = groups_readers.group_id "
           "WHERE groups_vehicles.vehicle_id = ? AND groups_readers.reader_id = ?");
}

QString vehicleReaderPermissionOfActiveMemberships() {
  return vehicleReaderPermission() + s(kActiveVehicleMembership);
}

QString vehicleTypePermission() {
  return s("SELECT COUNT(*) FROM users_vehicle_types WHERE user_id = ? AND vehicle_type_id = ?");
}

QString zoneExists() { return s("SELECT COUNT(*) FROM zones WHERE id = ?"); }

// Adds group rights and the user's own rights. Each subquery yields a number even without a match,
// so the sum is not null. User and zone are bound twice: user, zone, user, zone.
QString zonePermission() {
  return s("SELECT (SELECT COUNT(*) FROM groups_users INNER JOIN groups ON groups.id = groups_users.group_id "
           "INNER JOIN groups_zones ON groups_zones.group_id = groups_users.group_id "
           "WHERE groups_users.user_id = ? AND groups_zones.zone_id = ?) "
           "+ (SELECT COUNT(*) FROM users_zones WHERE users_zones.user_id = ? AND users_zones.zone_id = ?)");
}

QString userGroupReaderTimes() {
  return times("groups_users INNER JOIN groups_readers ON groups_readers.group_id = groups_users.group_id",
               "groups_readers.timezone_id", "groups_users.user_id = ? AND groups_readers.reader_id = ?");
}

QString vehicleGroupReaderTimes() {
  return times("groups_vehicles INNER JOIN groups_readers ON groups_readers.group_id = groups_vehicles.group_id",
               "groups_readers.timezone_id", "groups_vehicles.vehicle_id = ? AND groups_readers.reader_id = ?");
}

QString userGroupZoneTimes() {
  return times("groups_users INNER JOIN groups_zones ON groups_zones.group_id = groups_users.group_id",
               "groups_zones.timezone_id", "groups_users.user_id = ? AND groups_zones.zone_id = ?");
}

QString userZoneTimes() {
  return times("users_zones", "users_zones.timezone_id", "users_zones.user_id = ? AND users_zones.zone_id = ?");
}

// The inner join differs from the other time checks: a user with no assigned intervals gets no
// rows, so nothing here can allow, whereas a permission without a time zone does.
QString userOwnTimes() {
  // The user's own schedules: intervals of the time zones assigned to the user.
  return s(kTimeColumns) +
         s("timezones_users INNER JOIN timezone_intervals ON timezone_intervals.timezone_id = timezones_users.timezone_id "
           "LEFT JOIN timezones ON timezone_intervals.timezone_id = timezones.id "
           "LEFT JOIN timezone_dates ON timezones.id = timezone_dates.timezone_id WHERE timezones_users.user_id = ?");
}

// The dates come from the holiday and the times from the interval. A holiday link without a time
// zone keeps its row with null times, and userHasHoliday then applies no time-of-day limit.
QString userHolidays() {
  return s("SELECT holidays.id, holidays.start_date, holidays.end_date, holidays.repeat_yearly, "
           "timezone_intervals.start_time, timezone_intervals.end_time FROM users "
           "INNER JOIN groups_users ON groups_users.user_id = users.id "
           "INNER JOIN groups_holidays ON groups_holidays.group_id = groups_users.group_id "
           "INNER JOIN holidays ON holidays.id = groups_holidays.holiday_id "
           "LEFT JOIN timezone_intervals ON timezone_intervals.timezone_id = groups_holidays.timezone_id "
           "WHERE users.id = ?");
}

QString accessCounter() {
  return s("SELECT id, poly_id, count, last_timestamp FROM user_access_count "
           "WHERE user_id = ? AND poly_table = ? AND poly_id = ? LIMIT 1");
}

// Writes the count it is given instead of adding to the stored one, so the caller works it out
// from the row accessCounter returned. That row's id is bound last.
QString accessCounterUpdate() {
  return s("UPDATE user_access_count SET count = ?, last_timestamp = ?, updated_at = ? WHERE id = ?");
}

QString zoneMaxOccupancy() { return s("SELECT max_occupancy FROM zones WHERE id = ?"); }

QString zoneOccupants() { return s("SELECT COUNT(*) FROM users_last_zone WHERE zone_id = ?"); }

// For an idCount of 3 the list becomes (?,?,?) and four arguments are needed, the user id first.
// The user condition sits in the join, not in WHERE, so a field without a value for this user
// still returns a row, its value null. With 0 the list is empty, which SQLite accepts and matches
// nothing.
QString udfValues(int idCount) {
  QStringList placeholders;
  for (int i = 0; i < idCount; ++i) placeholders << s("?");
  return s("SELECT u.id AS udf_id, u.name, uu.value FROM udfs u "
           "LEFT JOIN users_udfs uu ON u.id = uu.udf_id AND uu.user_id = ? WHERE u.id IN (") +
         placeholders.join(QLatin1Char(',')) + s(")");
}

QString userUdfValue() { return s("SELECT value FROM users_udfs WHERE user_id = ? AND udf_id = ? LIMIT 1"); }

QString readerRow() { return s("SELECT * FROM readers WHERE id = ?"); }

QString doorsByTagBadge() {
  // Doors are few: finding the tagged one among them is a search of the badge and a short walk.
  return s("SELECT doors.id, badges.badge_no, doors.name FROM doors LEFT JOIN badges ON doors.badge_id = badges.id "
           "WHERE badges.badge_no = ?");
}

QString fingerprintTemplates() { return s("SELECT template FROM fingerprints WHERE user_id = ?"); }

QString eventUserMembership() {
  return s("SELECT COUNT(*) FROM users INNER JOIN events_users ON events_users.user_id = users.id "
           "WHERE users.id = ? AND events_users.event_id = ?");
}

// A user whose company_id is null matches no event, so the count is 0.
QString eventCompanyMembership() {
  return s("SELECT COUNT(*) FROM users INNER JOIN events_companies ON events_companies.company_id = users.company_id "
           "WHERE users.id = ? AND events_companies.event_id = ?");
}

QString eventGroupMembership() {
  return s("SELECT COUNT(*) FROM users INNER JOIN groups_users ON groups_users.user_id = users.id "
           "INNER JOIN events_groups ON events_groups.group_id = groups_users.group_id "
           "WHERE users.id = ? AND events_groups.event_id = ?");
}

QString eventLastActivity() {
  return s("SELECT timestamp FROM event_activities WHERE user_id = ? AND event_id = ? LIMIT 1");
}

QString eventMaximumUsers() {
  return s("SELECT enable_max_users_validation, max_allowed_users FROM events WHERE id = ?");
}

// A user with three matching activities counts once, and rows with a null user_id are not counted.
QString eventAdmittedUsers() {
  return s("SELECT COUNT(DISTINCT user_id) FROM event_activities WHERE event_id = ? AND valid = ?");
}

}  // namespace ktr::validation_sql
