// The read path, the partition filter, the look-ups by key, the counts and the writes.

#include "keltrin2/database/database_helper.h"

#include <QFile>

#include <stdexcept>

#include "keltrin2/common/clock.h"
#include "keltrin2/database/app_database_log.h"
#include "keltrin2/demo_mode/demo_mode_state.h"
#include "keltrin2/model/row_values.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/database/tables/table_helper.h"
#include "ktr_server_sync/helpers/conversion_helpers.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcAppDatabase, "keltrin.app.database")

namespace database_helper {

void logFailure(const QString& prefix, const std::exception& error) {
  qCWarning(lcAppDatabase).noquote() << prefix + QString::fromUtf8(error.what());
}

void reportWarning(const std::exception& error, const QString& message) {
  ErrorReportingService::instance().warning(error, std::nullopt, QStringLiteral("database"), message);
}

namespace {

std::optional<qint64> firstInt(const DbRows& rows) { return DatabaseInterface::firstIntValue(rows); }

// The first row's `column` as text; empty when there is no row or the value is NULL.
QString firstText(const DbRows& rows, const QString& column) {
  return rows.isEmpty() ? QString() : rows::textOf(rows.first(), column);
}

// The demo database while demo mode is on (DatabaseNotInitialized while it is not open), else
// nullptr: the main database is in use.
DatabaseInterface* demoDatabaseInUse() {
  DemoModeState& demo = DemoModeState::current();
  if (!demo.isEnabled()) return nullptr;
  if (DatabaseInterface* database = demo.database()) return database;
  throw DatabaseNotInitialized();
}

}  // namespace

// --- the database in use ------------------------------------------------------------------

DatabaseInterface& readServer() { return server(); }

DatabaseInterface& configuredSqlServer() {
  if (DatabaseInterface* demo = demoDatabaseInUse()) return *demo;
  return DatabaseUtils::instance().readServer();
}

DatabaseInterface& server() {
  if (DatabaseInterface* demo = demoDatabaseInUse()) return *demo;
  return DatabaseUtils::instance().server();
}

bool isDatabaseInitialized() {
  DemoModeState& demo = DemoModeState::current();
  if (demo.isEnabled()) return demo.database() != nullptr;
  return DatabaseUtils::instance().isDatabaseInitialized();
}

DbRows performRawQuery(const QString& sql, const DbArgs& arguments) { return readServer().rawQuery(sql, arguments); }

qint64 insertRecord(const QString& table, const DbRow& values) { return server().insert(table, values); }

qint64 insertLocalUser(const DbRow& values) {
  // The id the engine gives (one above the highest user there now) comes round again once a
  // synchronisation has removed the people enrolled here: the next person would take over an
  // earlier one's history, and the earlier one's photo row would keep theirs out. Photos and the
  // history outlive those rows, so the id goes above theirs too. It is worked out inside the
  // insert, which holds the write lock, so no synchronisation's commit comes in between. The
  // history's highest user is read through its index; a text there names nobody.
  QStringList columns{s("id")};
  QStringList marks{
      s("(SELECT 1 + MAX(IFNULL((SELECT MAX(id) FROM users), 0), IFNULL((SELECT MAX(id) FROM pictures), 0), "
        "IFNULL((SELECT user_id FROM activity_log WHERE user_id <= 9223372036854775807 "
        "ORDER BY user_id DESC LIMIT 1), 0)))")};
  for (const QString& column : values.columns()) {
    columns << quoteIdentifier(column);
    marks << s("?");
  }
  return server().rawInsert(s("INSERT INTO users (") + columns.join(s(", ")) + s(") VALUES (") + marks.join(s(", ")) +
                                s(")"),
                            values.values());
}

int updateRecord(const QString& table, const DbRow& values, qint64 userId) {
  return server().update(table, values, s("user_id = ?"), {QString::number(userId)});
}

// --- partitions ---------------------------------------------------------------------------

QString getPartitionFilter(const QString& tableName, bool useAndPrefix) {
  // The name becomes SQL text: only a table of the schema may.
  if (!TableHelper::isKnownTable(tableName)) {
    throw std::invalid_argument("No partition filter for an unknown table: " + tableName.toStdString());
  }
  const qint64 partitionId = PreferenceHelper::instance().getInt(s("selected_partition_id"));
  if (partitionId < 1) return {};
  const QString id = QString::number(partitionId);
  QString condition;
  if (tableName == QLatin1String("zones")) {
    condition = s(" (zones.is_global = 1 OR zones.partition_id = ") + id + s(") ");
  } else {
    condition = s(" (") + tableName + s(".partition_id = ") + id + s(") ");
  }
  return useAndPrefix ? QString(s(" AND ") + condition) : condition;
}

// --- look-ups -----------------------------------------------------------------------------

std::optional<QByteArray> getUserImage(qint64 userId) {
  qCDebug(lcAppDatabase).noquote() << s("getUserImage: ") + QString::number(userId);
  return orNeutral(s("Exception in getUserImage: "), std::nullopt, [&]() -> std::optional<QByteArray> {
    const DbRows rows = performRawQuery(s("SELECT picture FROM pictures WHERE id = ? LIMIT 1"), {userId});
    if (rows.isEmpty() || rows::isAbsent(rows.first(), s("picture"))) return std::nullopt;
    return rows.first().value(s("picture")).toByteArray();
  });
}

QString selectBadgeData(qint64 layoutId) {
  return orNeutral(s("Exception in selectBadgeData: "), QString(), [&]() -> QString {
    return firstText(performRawQuery(s("SELECT badge_data FROM badge_layouts WHERE id = ?"), {layoutId}),
                     s("badge_data"));
  });
}

QString selectBadgeSQL(qint64 layoutId) {
  return orNeutral(s("Exception in selectBadgeSQL: "), QString(), [&]() -> QString {
    return firstText(performRawQuery(s("SELECT query_string FROM badge_layouts WHERE id = ?"), {layoutId}),
                     s("query_string"));
  });
}

DbRows getMusterSiteNameFromID(qint64 siteId) {
  return performRawQuery(s("SELECT name FROM muster_sites where id = ?"), {siteId});
}

bool isUserHandHeldAdmin(qint64 userId) {
  return orNeutral(s("Error checking is logged in user handHeld admin: "), false, [&]() -> bool {
    const DbRows rows = performRawQuery(
        s("SELECT is_admin from roles LEFT JOIN users on users.role_id = roles.id WHERE users.id = ?"), {userId});
    return !rows.isEmpty() && rows::intOr(rows.first(), s("is_admin"), 0) == 1;
  });
}

bool checkUserLogin(qint64 userId, bool byGroup) {
  return orNeutral(s("Error on check user login: "), false, [&]() -> bool {
    const QString sql =
        byGroup ? s("SELECT COUNT(*) FROM users INNER JOIN groups_users on groups_users.user_id=users.id "
                    "INNER JOIN groups on groups.id=groups_users.group_id "
                    "WHERE allows_reader_login <> 0 and users.id = ?")
                : s("SELECT COUNT(*) FROM users LEFT JOIN roles ON users.role_id = roles.id "
                    "WHERE ((roles.is_admin <> 0) OR (roles.can_login <> 0)) AND users.id = ?");
    return firstInt(performRawQuery(sql, {userId})).value_or(0) > 0;
  });
}

KTRDoor findDoorByID(qint64 doorId) {
  if (doorId == -1) return {};
  return orNeutral(s("Exception on findDoorByID -  "), KTRDoor(), [&]() -> KTRDoor {
    const DbRows rows = performRawQuery(
        s("SELECT doors.id as id, doors.name, z1.id as z1id, z1.name as z1name, z2.id as z2id, z2.name as z2name "
          "FROM doors LEFT JOIN zones z1 ON z1.id = doors.zone_1_id LEFT JOIN zones z2 ON z2.id = doors.zone_2_id "
          "WHERE (doors.id = ?) LIMIT 1"),
        {doorId});
    return rows.isEmpty() ? KTRDoor() : KTRDoor::fromMap(rows.first());
  });
}

qint64 findUserCompanyId(qint64 userId) {
  return orNeutral(s("Exception in findUserCompanyId: "), -1, [&]() -> qint64 {
    const DbRows rows = performRawQuery(s("SELECT company_id FROM users WHERE id = ?"), {userId});
    return rows.isEmpty() ? -1 : rows::intOr(rows.first(), s("company_id"), -1);
  });
}

qint64 findUserZoneID(qint64 userId) {
  return orNeutral(s("Exception in findUserZoneID: "), -1, [&]() -> qint64 {
    const DbRows rows = performRawQuery(s("SELECT * FROM users_last_zone WHERE user_id = ?"), {userId});
    return rows.isEmpty() ? -1 : rows::intOr(rows.first(), s("zone_id"), -1);
  });
}

QString findLastActivityTime(qint64 userId) {
  return orNeutral(s("Exception in findLastActivityTime: "), QString(), [&]() -> QString {
    return firstText(performRawQuery(s("SELECT * FROM users_last_zone WHERE user_id = ?"), {userId}),
                     s("current_zone_timestamp"));
  });
}

bool getZoneOutside(qint64 zoneId) {
  return orNeutral(s("Exception in getZoneOutside: "), false, [&]() -> bool {
    return firstInt(performRawQuery(s("SELECT zone_outside from zones WHERE id = ?"), {zoneId})).value_or(0) >= 1;
  });
}

QString findHostName(qint64 userId) {
  return orNeutral(s("Exception in findHostName: "), QString(), [&]() -> QString {
    return firstText(
        performRawQuery(
            s("SELECT users.id as user_id, first_name || ' ' || last_name as name FROM users WHERE users.id = ?"),
            {userId}),
        s("name"));
  });
}

bool checkBadgeExits(const QString& badgeNo) {
  return !performRawQuery(s("SELECT id FROM badges WHERE badge_no=?"), {badgeNo}).isEmpty();
}

std::optional<VehicleModel> getVehicleDetailsByField(const QString& column, const DbValue& value) {
  const bool isText = value.typeId() == QMetaType::QString;
  if (isText && value.toString().isEmpty()) return std::nullopt;
  try {
    // The column name becomes SQL text: callers name it in code, and it must be one of the table's.
    static const std::optional<GenericTable> vehicles = TableHelper::makeTable(s("vehicles"));
    bool known = false;
    for (const ColumnDefinition& definition : vehicles->columns()) known = known || definition.name == column;
    if (!known) throw std::invalid_argument("vehicles has no column " + column.toStdString());
    // NOCASE folds the same letters as LOWER() and lets the tag number's index serve the search.
    const QString condition = s("vehicles.") + column + (isText ? s(" = ? COLLATE NOCASE") : s(" = ?"));
    const DbRows rows = performRawQuery(
        s(" SELECT vehicles.id AS vehicle_id, vehicles.vehicle_type_id AS vehicle_type_id, "
          "vehicles.license_plate AS vehicle_license_plate, vehicles.vehicle_id_number AS vehicle_id_number, "
          "vehicles.name AS vehicle_name, vehicles.tag_no AS vehicles_tag_no, vehicles.invalid AS vehicle_status, "
          "vehicles.company_name AS company_name, vehicle_types.name AS vehicle_type_name  FROM vehicles "
          "LEFT JOIN vehicle_types ON vehicles.vehicle_type_id = vehicle_types.id WHERE ") +
            condition + s(" "),
        {value});
    if (rows.isEmpty()) return std::nullopt;
    return VehicleModel::fromMap(rows.first());
  } catch (const std::exception& error) {
    logFailure(s("Exception in getVehicleDetailsByField: "), error);
    return std::nullopt;
  }
}

LastQuestionnaireData getActivityQueueForUser(qint64 userId) {
  return orNeutral(s("Exception in getActivityQueueForUser: "), LastQuestionnaireData(), [&]() -> LastQuestionnaireData {
    const DbRows rows = performRawQuery(
        s("SELECT message_content, timestamp FROM activity_queue WHERE user_id = ? ORDER BY timestamp DESC"), {userId});
    if (rows.isEmpty()) return LastQuestionnaireData();
    // The queue keeps no column of its own for the answers: an access activity carries them in
    // its message content, between "&activity_form_data=" and "&searched=". The last answers
    // count, not the first activity still waiting to be sent.
    const QString start = s("&activity_form_data=");
    for (const DbRow& row : rows) {
      const QString content = rows::textOf(row, s("message_content"));
      const qsizetype from = content.indexOf(start);
      if (from < 0) continue;
      const qsizetype begin = from + start.size();
      const qsizetype end = content.indexOf(s("&searched="), begin);
      const QString formData = end < 0 ? content.mid(begin) : content.mid(begin, end - begin);
      if (!formData.isEmpty()) return LastQuestionnaireData{rows::textOf(row, s("timestamp")), formData};
    }
    return LastQuestionnaireData{rows::textOf(rows.first(), s("timestamp")), QString()};
  });
}

QString getCustomSQLData(const QString& sql, const DbArgs& arguments, const QString& failurePrefix) {
  return orNeutral(failurePrefix, QString(), [&]() -> QString {
    // Running the server's statement is the point; queryOnly keeps it to one statement that
    // only reads, and the read-only handle could not write even if it did.
    const DbRows rows = configuredSqlServer().queryOnly(sql, arguments);
    if (rows.isEmpty() || rows.first().isEmpty()) return {};
    return parseStringSafely(rows.first().values().first());
  });
}

QString findReaderByID(qint64 readerId) {
  return orNeutral(s("Exception in findReaderByID: "), QString(), [&]() -> QString {
    return firstText(performRawQuery(s("SELECT * FROM readers WHERE id = ?"), {readerId}), s("name"));
  });
}

std::optional<KTRZone> findZoneByID(qint64 zoneId) {
  return orNeutral(s("Exception in findZoneById: "), std::nullopt, [&]() -> std::optional<KTRZone> {
    const DbRows rows = performRawQuery(s("SELECT * FROM zones WHERE id = ?"), {zoneId});
    if (rows.isEmpty()) return std::nullopt;
    return KTRZone::fromMap(rows.first());
  });
}

ExternalReaders getExternalReadersForDoor(qint64 doorId) {
  return orNeutral(s("Exception on getExternalReadersForDoor - "), ExternalReaders(), [&]() -> ExternalReaders {
    const DbRows rows = performRawQuery(
        s("SELECT external_entry_reader_id, external_exit_reader_id FROM doors WHERE id = ?"), {doorId});
    if (rows.isEmpty()) return {};
    return {rows::intOr(rows.first(), s("external_entry_reader_id"), 0),
            rows::intOr(rows.first(), s("external_exit_reader_id"), 0)};
  });
}

QString getValidationMessageByID(qint64 messageId) {
  return orNeutral(s("Exception in getMessageFromMessageId: "), QString(), [&]() -> QString {
    const DbRows rows = performRawQuery(s("SELECT message FROM validation_messages WHERE message_id = ?"), {messageId});
    if (rows.isEmpty()) return s("No message found");
    return rows::textOf(rows.first(), s("message"));
  });
}

LiveValidationStatus getValidationStatusByID(qint64 messageId) {
  return orNeutral(s("Exception in getLiveValidationStatus: "), LiveValidationStatus::none, [&]() -> LiveValidationStatus {
    const DbRows rows =
        performRawQuery(s("SELECT external_data FROM validation_messages WHERE message_id = ?"), {messageId});
    const qint64 index = rows.isEmpty() ? -1 : rows::intOr(rows.first(), s("external_data"), -1);
    if (index < 0 || index > static_cast<qint64>(LiveValidationStatus::highSecurityReason)) {
      return LiveValidationStatus::none;
    }
    return static_cast<LiveValidationStatus>(index);
  });
}

namespace {

// An interval's time as a date-time text ("2024-01-01 08:00:00", with or without "T", a
// fraction, "Z" or an offset); only its hour and minute count.
std::optional<QTime> intervalTime(const QString& text) {
  QString iso = text.trimmed();
  if (iso.size() > 10 && iso.at(10) == QLatin1Char(' ')) iso[10] = QLatin1Char('T');
  const QDateTime moment = QDateTime::fromString(iso, Qt::ISODateWithMs);
  if (!moment.isValid()) return std::nullopt;
  return QTime(moment.time().hour(), moment.time().minute());
}

// The interval column of the day, from a fixed list: the only text set into the statement.
QString weekdayColumn(const QDate& day) {
  static const char* const kColumns[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
  return QString::fromLatin1(kColumns[day.dayOfWeek() - 1]);
}

}  // namespace

QString getExtraValidations(qint64 doorId, qint64 userId) {
  return orNeutral(s("Exception in getExtraValidations: "), QString(), [&]() -> QString {
    const QDateTime now = Clock::now();
    const QString today = weekdayColumn(now.date());
    // Only today's intervals: an interval of another day of a time zone that also has one today
    // does not grant today.
    const DbRows rows = performRawQuery(
        s("SELECT timezones.external_data, timezone_intervals.start_time, timezone_intervals.end_time FROM users "
          "INNER JOIN groups_users ON groups_users.user_id = users.id "
          "INNER JOIN groups ON groups.id = groups_users.group_id "
          "INNER JOIN groups_readers ON groups_readers.group_id = groups.id "
          "INNER JOIN timezones ON timezones.id = groups_readers.timezone_id "
          "INNER JOIN timezone_intervals ON timezone_intervals.timezone_id = timezones.id "
          "WHERE (groups_readers.reader_id = (SELECT external_entry_reader_id FROM doors WHERE id = ?) "
          "OR groups_readers.reader_id = (SELECT external_exit_reader_id FROM doors WHERE id = ?)) "
          "AND timezones.id IN (SELECT timezone_id FROM timezone_intervals WHERE ") +
            today + s(" = 1) AND timezone_intervals.") + today + s(" = 1 AND users.id = ?"),
        {doorId, doorId, userId});
    for (const DbRow& row : rows) {
      const QString startText = rows::textOf(row, s("start_time"));
      const QString endText = rows::textOf(row, s("end_time"));
      if (startText.isEmpty() || endText.isEmpty()) continue;
      const auto start = intervalTime(startText);
      const auto end = intervalTime(endText);
      if (!start || !end) throw std::invalid_argument("An interval time is not a date-time: " + startText.toStdString() +
                                                      " - " + endText.toStdString());
      if (QDateTime(now.date(), *start, Qt::LocalTime) < now && QDateTime(now.date(), *end, Qt::LocalTime) > now) {
        return rows::textOf(row, s("external_data"));
      }
    }
    return {};
  });
}

EventsInfo getEventsInfo(qint64 eventId) {
  return orNeutral(s("Error getting events info: "), EventsInfo(), [&]() -> EventsInfo {
    const DbRows rows = performRawQuery(
        s("SELECT id, name, description, single_scan_enabled, start_time, end_time, ticketing_enabled "
          "FROM events WHERE id = ?"),
        {eventId});
    return rows.isEmpty() ? EventsInfo() : EventsInfo::fromMap(rows.first());
  });
}

// --- counts -------------------------------------------------------------------------------

qint64 getCount() {
  try {
    const DbRows tables = performRawQuery(s("SELECT name FROM sqlite_master WHERE type='table' AND name = ? LIMIT 1"),
                                          {s("activity_log")});
    if (tables.isEmpty()) return 0;
    return firstInt(performRawQuery(s("SELECT COUNT(*) FROM activity_log"))).value_or(0);
  } catch (const std::exception& error) {
    reportWarning(error, s("getCount failed on activity_log"));
    return 0;
  }
}

namespace {

// The count a statement gives; 0, and a warning to the error-reporting service, when it fails.
qint64 countOrWarning(const QString& sql, const DbArgs& arguments, const QString& warning) {
  try {
    return firstInt(performRawQuery(sql, arguments)).value_or(0);
  } catch (const std::exception& error) {
    reportWarning(error, warning);
    return 0;
  }
}

}  // namespace

qint64 getCountWithArgs(const QString& sql, const DbArgs& arguments) {
  return countOrWarning(sql, arguments, s("getCountWithArgs failed"));
}

qint64 getCountByQuery(const QString& sql) { return countOrWarning(sql, {}, s("getCountByQuery failed")); }

namespace {

// The activities waiting for upload are counted by the database as they come and go: triggers on
// the queue keep a one-row table current inside the very transaction that queues, uploads or
// wipes them (a rolled-back or interrupted write takes its count change with it), so the count is
// one row read rather than a pass over a queue that grows for as long as the reader is offline.
// A file without them (new, restored, replaced, or whose queue was dropped and built again) gets
// them with the count taken once.
const QString kWaitingTable = QStringLiteral("activity_queue_waiting");
const QString kWaits = QStringLiteral("(%1.request != 'READER_LOCATION')");
const char* const kWaitingTriggers[][2] = {
    {"activity_queue_waiting_added",
     "CREATE TRIGGER activity_queue_waiting_added AFTER INSERT ON activity_queue WHEN %new "
     "BEGIN UPDATE activity_queue_waiting SET n = n + 1; END"},
    {"activity_queue_waiting_removed",
     "CREATE TRIGGER activity_queue_waiting_removed AFTER DELETE ON activity_queue WHEN %old "
     "BEGIN UPDATE activity_queue_waiting SET n = n - 1; END"},
    {"activity_queue_waiting_changed",
     "CREATE TRIGGER activity_queue_waiting_changed AFTER UPDATE OF request ON activity_queue "
     "WHEN %new IS NOT %old BEGIN UPDATE activity_queue_waiting SET n = n + %new - %old; END"},
};

QString waitingTrigger(const char* sql) {
  return s(sql).replace(s("%new"), kWaits.arg(s("NEW"))).replace(s("%old"), kWaits.arg(s("OLD")));
}

// The kept count, none while the file lacks the table or one of its triggers.
std::optional<qint64> keptWaitingCount(DatabaseInterface& database) {
  const DbRows parts = database.rawQuery(
      s("SELECT COUNT(*) FROM sqlite_master WHERE (type = 'table' AND name = ?) OR "
        "(type = 'trigger' AND tbl_name = 'activity_queue' AND name IN (?, ?, ?))"),
      {kWaitingTable, s(kWaitingTriggers[0][0]), s(kWaitingTriggers[1][0]), s(kWaitingTriggers[2][0])});
  if (firstInt(parts).value_or(0) != 4) return std::nullopt;
  return firstInt(database.rawQuery(s("SELECT n FROM activity_queue_waiting LIMIT 1")));
}

// Counts the queue once and from then on keeps the count, all in one transaction.
void keepWaitingCount(DatabaseInterface& database) {
  database.transaction([](TransactionInterface& transaction) {
    transaction.rawUpdate(s("CREATE TABLE IF NOT EXISTS activity_queue_waiting (n INTEGER NOT NULL)"));
    for (const auto& trigger : kWaitingTriggers) {
      transaction.rawUpdate(s("DROP TRIGGER IF EXISTS ") + s(trigger[0]));
      transaction.rawUpdate(waitingTrigger(trigger[1]));
    }
    transaction.rawUpdate(s("DELETE FROM activity_queue_waiting"));
    transaction.rawUpdate(s("INSERT INTO activity_queue_waiting (n) SELECT COUNT(*) FROM activity_queue WHERE ") +
                          kWaits.arg(s("activity_queue")));
  });
}

}  // namespace

qint64 getActivityQueueCount() {
  try {
    DatabaseInterface& database = server();
    if (const std::optional<qint64> kept = keptWaitingCount(database)) return *kept;
    try {
      keepWaitingCount(database);
      if (const std::optional<qint64> kept = keptWaitingCount(database)) return *kept;
    } catch (const DatabaseException& error) {
      // A file that cannot take the triggers now (busy, read-only) is counted the long way.
      qCWarning(lcAppDatabase).noquote() << s("The waiting count is not kept: ") + error.message();
    }
  } catch (const std::exception&) {
    // Reported by the count below, which fails the same way.
  }
  return countOrWarning(s("SELECT COUNT(*) FROM activity_queue WHERE request != 'READER_LOCATION'"), {},
                        s("getActivityQueueCount failed"));
}

// --- writes -------------------------------------------------------------------------------

WriteTransaction::WriteTransaction() {
  static quint64 counter = 0;
  name_ = s("ktr_writes%1").arg(++counter);
  begin();
}

WriteTransaction::~WriteTransaction() {
  try {
    commit();
  } catch (const std::exception& error) {
    logFailure(s("Writes could not be committed: "), error);
  }
}

// Where no transaction is open, a writer's one, which waits while another connection writes: a
// transaction a savepoint began would read first, and a write of it after that read is refused
// at once while another connection writes (a move into a zone lost). In one already open, a
// savepoint nests.
void WriteTransaction::begin() {
  if (open_) return;
  DatabaseInterface& database = server();
  began_ = !database.inTransaction();
  try {
    database.execute(began_ ? s("BEGIN IMMEDIATE") : s("SAVEPOINT ") + name_);
  } catch (const DatabaseException& error) {
    // Another connection wrote past the lock wait: each write then waits its own turn (and
    // reports its own failure), as one outside a group would.
    logFailure(s("Writes are not grouped: "), error);
    return;
  }
  open_ = true;
}

void WriteTransaction::commit() {
  if (!open_) return;
  open_ = false;
  server().execute(began_ ? s("COMMIT") : s("RELEASE ") + name_);
}

void updateUsersLastZone(qint64 userId, qint64 zoneId) {
  try {
    const QString now = Conversion::formatterStandard().format(Clock::nowUtc());
    // One transaction: a move that stopped half-way would leave a counter one off for good.
    // The old zone is read inside it, so a concurrent move cannot slip between read and write.
    server().transaction([&](TransactionInterface& transaction) {
      const qint64 oldZone =
          firstInt(transaction.rawQuery(s("SELECT zone_id FROM users_last_zone where user_id = ?"), {userId}))
              .value_or(-1);
      const int moved = transaction.rawUpdate(
          s("UPDATE users_last_zone SET current_zone_timestamp = ?, zone_id = ? WHERE user_id = ?"),
          {now, zoneId, QString::number(userId)});
      if (moved == 0) {
        transaction.rawUpdate(s("INSERT INTO users_last_zone (user_id, zone_id, current_zone_timestamp, created_locally) "
                                "VALUES (?, ?, ?, 1)"),
                              {userId, zoneId, now});
      }
      if (oldZone > 0) {
        transaction.rawUpdate(s("UPDATE zones set zone_occupancy=zone_occupancy - 1 WHERE id = ?"), {oldZone});
      }
      if (zoneId > 0) {
        transaction.rawUpdate(s("UPDATE zones set zone_occupancy=zone_occupancy + 1 WHERE id = ?"), {zoneId});
      }
    });
  } catch (const std::exception& error) {
    logFailure(s("UpdateUsersLastZone: Exception in updating users_last_zone "), error);
  }
}

void addUserImageFileToDatabase(qint64 userId, const std::optional<QString>& filePath) {
  try {
    QByteArray picture("", 0);  // empty, not NULL
    if (filePath) {
      QFile file(*filePath);
      if (file.open(QIODevice::ReadOnly)) {
        picture = file.readAll();
        if (picture.isNull()) picture = QByteArray("", 0);
        qCInfo(lcAppDatabase).noquote() << s("Enrolled User picture size: %1 bytes").arg(picture.size());
      } else {
        qCWarning(lcAppDatabase).noquote() << s("Error reading image file: ") + file.errorString();
      }
    }
    const qint64 rowId = insertRecord(s("pictures"), {{s("id"), userId}, {s("picture"), picture}});
    qCInfo(lcAppDatabase).noquote() << s("Enrolled User picture Id:    ") + QString::number(rowId);
  } catch (const std::exception& error) {
    logFailure(s("Error adding user image to database: "), error);
  }
}

}  // namespace database_helper
}  // namespace ktr
