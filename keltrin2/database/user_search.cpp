// The user search and the activity history: paged lists of rows that the screens turn into
// UserInfo records, which is why the aliases are the keys UserInfo::setUser reads.

#include "keltrin2/database/database_helper.h"

#include <algorithm>
#include <optional>

#include <QSet>

#include "keltrin2/database/app_database_log.h"
#include "keltrin2/database/enrolment_names.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr::database_helper {
namespace {

constexpr int kPageSize = 30;

// Searches match the employee number where they otherwise match the badge number.
bool employeeNumberMode() {
  return PreferenceHelper::instance().getBool(s("search_employee_no_instead_of_badge_no")) ||
         ReaderProfileModel::safeGetBool(s("enable_name_based_lookup"));
}

// The text as a prefix of a name.
QString prefix(const QString& text) { return text + QLatin1Char('%'); }
// The text as a prefix of both names written together ("smithjo" finds Smith, John).
QString joinedNamePrefix(const QString& text) { return text.toLower().remove(QLatin1Char(' ')) + QLatin1Char('%'); }

// One vehicle row per vehicle whose tag number starts with the text, in the columns of the
// user rows, so the two sort together by name.
QString vehicleUnion(const DbArgs& vehicleParams) {
  if (vehicleParams.isEmpty()) return {};
  return s(" UNION SELECT -1, name, name, name, name, '', '', 1, 0, '', 0, "
           "CASE WHEN (tag_no IS NOT NULL) THEN tag_no ELSE 'None' END, 0, '', 0, 0, id FROM vehicles WHERE tag_no LIKE ?");
}

// The history's passages are grouped and ordered from this index (time, then code), so a page is
// read without sorting the log. A no-op where it exists; a failure only costs speed.
void ensureHistoryIndex() {
  static DatabaseInterface* indexed = nullptr;
  try {
    DatabaseInterface& database = server();
    if (indexed == &database) return;
    database.execute(s("CREATE INDEX IF NOT EXISTS activity_log_timestamp_code ON activity_log(timestamp, enter_exit)"));
    indexed = &database;
  } catch (const std::exception& error) {
    logFailure(s("Exception on ensureHistoryIndex -  "), error);
  }
}

// Who can match a prefix search at all, read through the indexes below: the search's own condition
// compares names written together, which no index serves, so alone it reads every user. Each part
// is a superset of what its condition finds, and the condition still decides, so the rows are
// exactly the condition's. A text with a LIKE wildcard has no such superset here: nullopt, and the
// condition reads every user as before.
struct Candidates {
  QStringList parts;
  DbArgs arguments;
};

void ensureSearchIndexes() {
  static DatabaseInterface* indexed = nullptr;
  try {
    DatabaseInterface& database = server();
    if (indexed == &database) return;
    // NOCASE, as LIKE compares: then a LIKE of a prefix reads a range of the index.
    database.execute(s("CREATE INDEX IF NOT EXISTS users_last_name_nocase ON users(last_name COLLATE NOCASE)"));
    database.execute(s("CREATE INDEX IF NOT EXISTS users_first_name_nocase ON users(first_name COLLATE NOCASE)"));
    database.execute(s("CREATE INDEX IF NOT EXISTS users_employee_no_nocase ON users(employee_no COLLATE NOCASE)"));
    database.execute(s("CREATE INDEX IF NOT EXISTS badges_badge_no_nocase ON badges(badge_no COLLATE NOCASE)"));
    indexed = &database;
  } catch (const std::exception& error) {
    logFailure(s("Exception on ensureSearchIndexes -  "), error);
  }
}

bool hasWildcard(const QString& text) { return text.contains(QLatin1Char('%')) || text.contains(QLatin1Char('_')); }

// `column` LIKE pattern (a text and '%'), where `column` is one of two names written together
// (with ", " between or nothing): either the column starts with the text, or the text starts with
// the whole column.
void addJoinedNameColumn(Candidates& candidates, const char* column, const QString& pattern) {
  const QString text = pattern.chopped(1);
  QStringList marks;
  candidates.arguments << pattern;
  for (qsizetype length = 0; length <= text.size(); ++length) {
    marks << s("?");
    candidates.arguments << text.left(length);
  }
  candidates.parts << s("SELECT id FROM users WHERE ") + s(column) + s(" LIKE ?")
                   << s("SELECT id FROM users WHERE ") + s(column) + s(" COLLATE NOCASE IN (") + marks.join(u',') +
                          s(")");
}

void addPrefixColumn(Candidates& candidates, const char* select, const QString& pattern) {
  candidates.parts << s(select);
  candidates.arguments << pattern;
}

// The SQL that restricts the search to its candidates (their arguments come first).
QString candidateRestriction(const Candidates& candidates) {
  return s("users.id IN (") + candidates.parts.join(s(" UNION ALL ")) + s(") AND ");
}

// Whether each user of a searched page has a picture, asked for the page's users alone: in the
// statement, the look-up would run for every match before the sort picks the page, and each
// reads a page of the pictures table.
void markPictures(DbRows& rows) {
  QStringList ids;
  for (const DbRow& row : rows) {
    const qint64 id = row.value(s("user_id")).toLongLong();
    if (id > 0) ids << QString::number(id);
  }
  if (ids.isEmpty()) return;
  QSet<qint64> withPicture;
  for (const DbRow& row : performRawQuery(s("SELECT id FROM pictures WHERE id IN (") + ids.join(u',') + s(")"))) {
    withPicture.insert(row.value(s("id")).toLongLong());
  }
  for (DbRow& row : rows) {
    if (withPicture.contains(row.value(s("user_id")).toLongLong())) row.insert(s("need_picture_lookup"), 1);
  }
}

DbRows executeUserSearch(const QString& condition, const DbArgs& conditionArgs, int page, bool hasText,
                         const DbArgs& vehicleParams, const std::optional<Candidates>& candidates = std::nullopt) {
  // With a text the photo is fetched row by row later; without one every user of the page is
  // shown, so the page's photos come with it.
  QString sql =
      s("SELECT users.id AS user_id, last_name || ', ' || first_name AS name, last_name || first_name AS lf, "
        "first_name || last_name AS fl, last_name, first_name, gender, 0 as is_vehicle, ") +
      (hasText ? s("0 AS need_picture_lookup") : s("pictures.picture AS picture")) +
      s(", badges.invalid AS invalid, company_id, "
        "CASE WHEN (badges.badge_no IS NOT NULL) THEN badges.badge_no ELSE 'None' END AS badge_no, "
        "COALESCE(NULLIF(badges.facility_code, ''), -1) AS facility_code, employee_no, users.host_id AS host_id, "
        "users.created_locally, badges.id AS badge_row_id FROM users LEFT JOIN badges ON users.id = badges.user_id");
  // Part of the join: a user whose badges are all invalid is still listed, with 'None'.
  if (!PreferenceHelper::instance().getBool(s("allow_search_of_invalid_badge"))) {
    sql += s(" AND (badges.invalid = '' OR badges.invalid IS NULL) ");
  }
  if (!hasText) sql += s(" LEFT JOIN pictures ON users.id = pictures.id ");
  const bool restricted = hasText && candidates.has_value();
  if (restricted) ensureSearchIndexes();
  if (hasText) {
    sql += s(" WHERE ") + (restricted ? candidateRestriction(*candidates) : QString()) + s("(") + condition + s(")") +
           getPartitionFilter(s("users"));
  } else {
    const QString partition = getPartitionFilter(s("users"), false);
    if (!partition.isEmpty()) sql += s(" WHERE ") + partition;
  }
  sql += vehicleUnion(vehicleParams);
  // The user and badge ids settle ties, so that a page border never repeats or skips a row.
  sql += s(" ORDER BY last_name ASC, badges.invalid ASC, user_id ASC, badge_row_id ASC LIMIT ? OFFSET ?");

  DbArgs arguments;
  if (restricted) arguments << candidates->arguments;
  if (hasText) arguments << conditionArgs;
  arguments << vehicleParams << kPageSize << (page >= 1 ? (page - 1) * kPageSize : 0);
  DbRows rows = performRawQuery(sql, arguments);
  if (hasText) markPictures(rows);
  return rows;
}

// The candidates of the conditions below. `badgeOrEmployee`: the badge or employee number the
// search also matches, if it does.
std::optional<Candidates> searchCandidates(const QString& text, bool names, bool badgeOrEmployee) {
  if (hasWildcard(text)) return std::nullopt;
  const QString pattern = prefix(text);
  const QString joined = joinedNamePrefix(text);
  Candidates candidates;
  if (names) {
    addJoinedNameColumn(candidates, "last_name", pattern);  // last, first
    addJoinedNameColumn(candidates, "first_name", joined);  // first and last written together
    addJoinedNameColumn(candidates, "last_name", joined);   // last and first written together
  }
  if (badgeOrEmployee) {
    addPrefixColumn(candidates,
                    employeeNumberMode() ? "SELECT id FROM users WHERE employee_no LIKE ?"
                             : "SELECT user_id FROM badges WHERE badge_no LIKE ?",
                    pattern);
  }
  return candidates;
}

}  // namespace

DbRows searchUsers(const QString& text, int page, const DbArgs& vehicleParams) {
  const QString condition = employeeNumberMode() ? s("name LIKE ? OR employee_no LIKE ? OR fl LIKE ? OR lf LIKE ?")
                                                 : s("name LIKE ? OR badge_no LIKE ? OR fl LIKE ? OR lf LIKE ?");
  return executeUserSearch(condition,
                           {prefix(text), prefix(text), joinedNamePrefix(text), joinedNamePrefix(text)}, page,
                           !text.isEmpty(), vehicleParams, searchCandidates(text, true, true));
}

DbRows searchUsersByName(const QString& text, int page, const DbArgs& vehicleParams) {
  return executeUserSearch(s("name LIKE ? OR fl LIKE ? OR lf LIKE ?"),
                           {prefix(text), joinedNamePrefix(text), joinedNamePrefix(text)}, page, !text.isEmpty(),
                           vehicleParams, searchCandidates(text, true, false));
}

DbRows searchUsersByBadgeOrEmployeeNo(const QString& text, int page, const DbArgs& vehicleParams) {
  return executeUserSearch(employeeNumberMode() ? s("employee_no LIKE ?") : s("badge_no LIKE ?"), {prefix(text)},
                           page, !text.isEmpty(), vehicleParams, searchCandidates(text, false, true));
}

DbRows readAllActivityLogs(int page, LogHistoryType type, qint64 eventId, const QString& since, qint64 maximum) {
  const qint64 offset = page >= 2 ? static_cast<qint64>(page - 1) * kPageSize : 0;
  qint64 limit = kPageSize;
  if (maximum > 0 && maximum - offset > 0) limit = std::min<qint64>(kPageSize, maximum - offset);

  const bool hasSince = !since.isEmpty();
  QString sql;
  DbArgs arguments;
  switch (type) {
    case LogHistoryType::eventsHistory:
      sql = s("SELECT event_activities.event_id, event_activities.user_id, event_activities.user_name, "
              "event_activities.search, event_activities.timestamp, event_activities.valid, "
              "event_activities.invalid_reason as event_validation_status, event_activities.badge_no, "
              "event_activities.search, users.created_locally, "
              "CASE WHEN first_name IS NULL THEN 'User' ELSE first_name END as first_name, "
              "CASE WHEN last_name IS NULL THEN 'Unknown' ELSE last_name END as last_name, "
              "users.last_name || ', ' || users.first_name as name, users.gender as gender, "
              "pictures.picture as picture FROM event_activities "
              "LEFT OUTER JOIN users on event_activities.user_id = users.id "
              "LEFT JOIN pictures on users.id = pictures.id WHERE event_id = ?");
      arguments << eventId;
      if (hasSince) sql += s(" AND timestamp > ?");
      sql += s(" ORDER BY timestamp DESC LIMIT ? OFFSET ?");
      break;
    case LogHistoryType::activityHistory:
      ensureHistoryIndex();
      // Keys first: the page's passages (one per code and time) are chosen from the index alone,
      // then each passage's newest row is read with its names and picture, so no sort ever
      // carries a picture. A vehicle passage is shown as its vehicle, whose row is the newest
      // only when the vehicle was recorded after its people: a refusal at the vehicle screen
      // records the driver last.
      sql = s("SELECT activity_log.id, activity_log.user_id as user_id, activity_log.request, "
              "activity_log.timestamp, activity_log.enter_exit, "
              "activity_log.badge_no, activity_log.message_content as message, "
              "activity_log.status as validation_status, "
              "CASE WHEN first_name IS NULL THEN 'Unknown' ELSE first_name END as first_name, "
              "CASE WHEN last_name IS NULL THEN 'User' ELSE last_name END as last_name, "
              "users.last_name || ', ' || users.first_name as name, users.gender as gender, users.employee_no, "
              "page.group_count as group_count, pictures.picture as picture, ") +
            s(kEnrolmentOfUnnamedPerson) + s(" AS enrolment FROM "
              "(SELECT CASE WHEN page_code IN (43,44) THEN COALESCE((SELECT vehicle.id FROM activity_log vehicle "
              "WHERE vehicle.timestamp = page_time AND vehicle.enter_exit = page_code "
              "AND instr('&' || vehicle.message_content || '&', '&is_vehicle=1&') > 0 "
              "ORDER BY vehicle.id DESC LIMIT 1), newest) ELSE newest END AS id, "
              "group_count, page_time, page_code FROM "
              "(SELECT MAX(id) AS newest, COUNT(*) AS group_count, timestamp AS page_time, enter_exit AS page_code "
              "FROM activity_log WHERE enter_exit IN (0,1,6,8,22,23,24,33,34,43,44)");
      if (hasSince) sql += s(" AND timestamp > ?");
      sql += s(" GROUP BY timestamp, enter_exit ORDER BY timestamp DESC, enter_exit DESC LIMIT ? OFFSET ?)) page "
               "JOIN activity_log ON activity_log.id = page.id "
               "LEFT OUTER JOIN users on activity_log.user_id = users.id "
               "LEFT JOIN pictures on activity_log.user_id = pictures.id ORDER BY page.page_time DESC, page.page_code DESC");
      break;
    case LogHistoryType::activityQueued:
      sql = s("SELECT activity_queue.user_id as user_id, activity_queue.request, timestamp, enter_exit, "
              "activity_queue.badge_no, activity_queue.message_content as message, "
              "activity_queue.status as validation_status, "
              "CASE WHEN first_name IS NULL THEN 'Unknown' ELSE first_name END as first_name, "
              "CASE WHEN last_name IS NULL THEN 'User' ELSE last_name END as last_name, "
              "users.last_name || ', ' || users.first_name as name, users.gender as gender, users.employee_no, "
              "pictures.picture as picture from activity_queue "
              "LEFT OUTER JOIN users on activity_queue.user_id = users.id "
              "LEFT JOIN pictures on users.id = pictures.id");
      if (hasSince) sql += s(" WHERE timestamp > ?");
      sql += s(" ORDER BY timestamp DESC LIMIT ? OFFSET ?");
      break;
  }
  if (hasSince) arguments << since;
  arguments << limit << offset;
  DbRows rows = performRawQuery(sql, arguments);
  if (type == LogHistoryType::activityHistory) {
    for (DbRow& row : rows) {
      const DbValue enrolment = row.value(s("enrolment"));
      if (!enrolment.isNull()) takeEnrolmentNames(row, enrolment.toString());
    }
  }
  return rows;
}

}  // namespace ktr::database_helper
