#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

#include "keltrin2/model/app_model.h"
#include "keltrin2/model/base_model.h"
#include "keltrin2/model/events_info.h"
#include "keltrin2/model/ktr_door.h"
#include "keltrin2/model/ktr_zone.h"
#include "keltrin2/model/user_info.h"
#include "keltrin2/model/validation_status.h"
#include "keltrin2/model/vehicle_model.h"
#include "ktr_server_sync/database/interface/database_interface.h"

// The application's own SQL on the local database: the read path, the partition filter, the
// look-ups, lists and counts that screens and validators need, the writes of the application,
// and the database's set-up hooks.
//
// Every function picks its database at the moment of the call: the demo database while demo
// mode is on (DemoModeState), otherwise the main database of DatabaseUtils, whose read-only
// handle serves the reads and whose read-write handle the writes. Values are always bound to
// "?" placeholders; the only texts set into a statement are fixed column and table names,
// integers from code and the partition filter built from the stored partition id. Statements
// are prepared once per connection and reused.
//
// Unless a function says that failures reach the caller, it catches every error, writes one
// diagnostic line (a fixed text naming the operation, then the error) and gives its neutral
// result: none, the empty text or list, -1, false or 0. Local SQL is synchronous on the calling
// thread; UI thread only.
namespace ktr::database_helper {

// --- the database in use ------------------------------------------------------------------

// The handle for the application's own reads: the demo database in demo mode, else the main
// database's read-write handle. Not the read-only handle: in WAL mode every write on another
// connection empties a connection's page cache, so a reader beside the writer deciphers every
// page again after each scan's writes (measured: a look-up after a write 16 times slower).
// Throw DatabaseNotInitialized while the database in use is not open.
DatabaseInterface& readServer();
// The handle for SQL that comes from the server's configuration: the demo database in demo
// mode, else the main database's read-only handle (its read-write handle while the read-only
// one is not open), so that such a statement cannot write whatever it says.
DatabaseInterface& configuredSqlServer();
// The handle for writes: the demo database in demo mode, else the main database.
DatabaseInterface& server();
// Whether the database in use is open.
bool isDatabaseInitialized();

// A query on readServer(); failures reach the caller.
DbRows performRawQuery(const QString& sql, const DbArgs& arguments = {});
// Inserts one row into `table` (a table of the schema) on server(); the new row's id. Failures
// reach the caller.
qint64 insertRecord(const QString& table, const DbRow& values);
// Inserts a person enrolled on this reader into `users` on server(), under an id above every id
// a person has had on it; the new id. Failures reach the caller.
qint64 insertLocalUser(const DbRow& values);
// Sets `values` on the rows of `table` whose user_id is `userId`; the number of rows changed.
// Failures reach the caller.
int updateRecord(const QString& table, const DbRow& values, qint64 userId);

// --- partitions ---------------------------------------------------------------------------

// The condition that keeps a reader restricted to a partition (the preference
// `selected_partition_id` of 1 or more) to that partition's rows of `tableName` (a table of the
// schema; zones also admit the global zones); the empty text when no partition is chosen. With
// `useAndPrefix` it starts with " AND ", ready to follow a WHERE condition.
QString getPartitionFilter(const QString& tableName = QStringLiteral("users"), bool useAndPrefix = true);

// --- look-ups -----------------------------------------------------------------------------

std::optional<QByteArray> getUserImage(qint64 userId);  // none: no row or no picture
QString selectBadgeData(qint64 layoutId);
QString selectBadgeSQL(qint64 layoutId);
DbRows getMusterSiteNameFromID(qint64 siteId);  // failures reach the caller
bool isUserHandHeldAdmin(qint64 userId);
// Whether the user may log in to the reader: by a group that allows it, or by role.
bool checkUserLogin(qint64 userId, bool byGroup);
KTRDoor findDoorByID(qint64 doorId);  // the no-door value for -1 (no query) or no row
qint64 findUserCompanyId(qint64 userId);
qint64 findUserZoneID(qint64 userId);
QString findLastActivityTime(qint64 userId);
bool getZoneOutside(qint64 zoneId);
QString findHostName(qint64 userId);
bool checkBadgeExits(const QString& badgeNo);  // failures reach the caller
// The first vehicle, with its type, whose `column` (a column of `vehicles`, chosen by code)
// equals `value`: without regard to letter case for a text. None for an empty text (no query),
// no row, a vehicle without a type id, or a column that `vehicles` does not have; a type whose
// row is missing gives an empty type name.
std::optional<VehicleModel> getVehicleDetailsByField(const QString& column, const DbValue& value);
// The user's newest queued activity that carries questionnaire answers: its time and the answers
// its message content holds; the newest activity's time and no answers when none carries any.
LastQuestionnaireData getActivityQueueForUser(qint64 userId);
// Runs SQL written on the server (a custom display query) with `arguments` bound to its
// placeholders: exactly one statement that only reads, on the handle for reads. The first
// column of the first row in text form; empty when there is none. A statement that writes,
// holds a second statement or returns no rows takes the failure path: the diagnostic line
// `failurePrefix` followed by the error, and an empty text.
QString getCustomSQLData(const QString& sql, const DbArgs& arguments = {},
                         const QString& failurePrefix = QStringLiteral("Error executing Custom SQL: "));

QString findReaderByID(qint64 readerId);
std::optional<KTRZone> findZoneByID(qint64 zoneId);
struct ExternalReaders {
  qint64 entryReaderId = 0;
  qint64 exitReaderId = 0;
  friend bool operator==(const ExternalReaders&, const ExternalReaders&) = default;
};
ExternalReaders getExternalReadersForDoor(qint64 doorId);  // NULL counts as 0; no row (0, 0)
// "No message found" when there is no row; empty for a NULL message.
QString getValidationMessageByID(qint64 messageId);
// The status whose position the message's external data holds; none otherwise.
LiveValidationStatus getValidationStatusByID(qint64 messageId);
// The extra-validation text of the time zone that grants the user the door's external reader
// now: among the user's groups' grants for the door's external entry or exit reader, the first
// interval of today whose start (hour and minute, today) lies strictly before now and whose end
// strictly after. Empty when none does.
QString getExtraValidations(qint64 doorId, qint64 userId);
EventsInfo getEventsInfo(qint64 eventId);  // the empty event when there is none

// --- lists --------------------------------------------------------------------------------

// The doors of the preference `doors_selected` (ids separated by ";"; empty or "-1": all), of
// the chosen partition, by name regardless of case. Ids, names only.
QList<KTRDoor> getDoors();
// The same doors with both zones.
QList<KTRDoor> getDoorsWithZoneInfo();
// The zones of the chosen partition and the global ones, by name regardless of case.
QList<KTRZone> getZones();
// Never empty: no row gives one item with empty id and name.
QList<BaseModel> getAccessGroups();
QList<BaseModel> getRoles();  // without administrator roles
QList<BaseModel> getCompanies();
// The events that have not ended, 30 a page (page 1 first) in the order of their ids, so that
// the pages neither repeat nor skip an event; failures reach the caller.
DbRows getEvents(int page);
// The `activity_form_fields` rows of the ids (separated by ";") in the database's order, for
// the questionnaire to build its questions from; failures reach the caller, which shows them.
DbRows getQuestionnaireData(const QString& fieldIds);

// The occupant list's order: a column and a direction, never SQL text.
struct OccupancySort {
  enum class Column { lastName, firstName, currentZoneTimestamp };
  Column column = Column::currentZoneTimestamp;
  bool descending = true;  // the default: the most recent arrivals first

  QString clause() const;  // "ORDER BY current_zone_timestamp DESC"
};
// The people whose last zone is one of `zoneIds`, 30 a page, optionally those whose badge (or
// employee number) or name starts with `searchText`. Failures reach the caller; the occupancy
// list reaches it through getOccupancyUsers.
DbRows queryOccupancyUsers(const QList<qint64>& zoneIds, const OccupancySort& sort, const QString& searchText,
                           int page);
// queryOccupancyUsers with each row made a record by `map`, which may throw. A failing query
// gives the empty list and a warning "getOccupancyUsers failed"; a row that `map` cannot read is
// left out with a warning of its own.
template <class Record, class Map>
QList<Record> getOccupancyUsers(const QList<qint64>& zoneIds, const OccupancySort& sort, const QString& searchText,
                                int page, Map map);
// The users created on this reader during the last day, newest first, at most 5.
QList<UserInfo> getRecentlyEnrolledUsers();
// The activity_log rows of one grouped history entry; failures reach the caller.
DbRows readActivityLogUsersByTime(qint64 activityCode, const QString& timestamp);

// --- activity log and queue ---------------------------------------------------------------

// The picture of the newest scanned user, also published on ScannedUserImageStream with the
// user's gender; empty (nothing published) when there is none.
QByteArray getLastScannedUserImage();
qint64 getActivityQueueCount();  // without queued location reports
bool isActivityLogsEmpty();
bool clearActivityLogs();  // true when at least one row went
// Deletes the activity_log rows of `where` (code's condition, its "?" bound to `whereArgs`),
// every row without one; the number deleted, -1 when the deletion did not happen.
int deleteRecordsWithCount(const QString& where = {}, const DbArgs& whereArgs = {});

// --- counts (never fail: 0, with a warning to the error-reporting service) ---------------

qint64 getCount();  // activity_log rows; 0 without a warning when the table does not exist
qint64 getCountWithArgs(const QString& sql, const DbArgs& arguments);
qint64 getCountByQuery(const QString& sql);

// --- writes -------------------------------------------------------------------------------

// Many small writes of one decision (a group's records) as one transaction on the main handle:
// the file is written and enciphered once instead of once per row. It nests in a transaction
// already open. The caller commits before it lets the event loop run, so no other code's writes
// join it, and may begin again afterwards; what is still open when it ends is committed. A
// commit that fails throws.
class WriteTransaction {
 public:
  WriteTransaction();
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  void begin();
  void commit();

 private:
  QString name_;
  bool open_ = false;
  bool began_ = false;  // the transaction is this one's own, not a savepoint in another
};


// Moves the user into `zoneId` (the time is the present UTC time) and moves the zone occupancy
// counters with it (the old zone's down, the new one's up, even when they are the same), all
// in one transaction: a failure changes nothing and is only logged.
void updateUsersLastZone(qint64 userId, qint64 zoneId);
// Stores an enrolled user's photo from `filePath` (an empty picture without a file or when the
// file cannot be read). Failures are only logged.
void addUserImageFileToDatabase(qint64 userId, const std::optional<QString>& filePath);

// --- user search and history (30 a page, page 1 first) ------------------------------------

// Failures of these reach the caller. `vehicleParams` holds the search text followed by "%"
// when the screen lists vehicles too, else nothing.
DbRows searchUsers(const QString& text, int page, const DbArgs& vehicleParams = {});
DbRows searchUsersByName(const QString& text, int page, const DbArgs& vehicleParams = {});
DbRows searchUsersByBadgeOrEmployeeNo(const QString& text, int page, const DbArgs& vehicleParams = {});
// One page of a history list, newest first, after `since` when it is not empty; with
// `maximum` above 0 the pages stop short of it.
DbRows readAllActivityLogs(int page, LogHistoryType type, qint64 eventId, const QString& since, qint64 maximum);

// --- debug badges -------------------------------------------------------------------------

QString getRandomBadgeNumberForDebug();
// A random badge of a user whose last zone is one of the hazard zones `zoneIds` (separated by
// ",") and who has not been mustered yet.
QString getRandomBadgeNumberForMusterDebug(const QString& zoneIds);

// --- set-up of the database ---------------------------------------------------------------

// The main database's open parameters: "keltrin_db.db3", version 19, password entry
// "db_password".
DbParams dbParams();
// The schema upgrade of a main database file older than version 19: every migration above
// `oldVersion`, in order. A failing migration reaches the caller (and the file keeps its old
// version).
void onUpgradeDb(DatabaseInterface& database, int oldVersion, int newVersion);
// The full path of the main database file.
QString getMainDbPath();
bool databaseExists(const QString& path);
// The start-up mode of the "Default" reader profile stored in the database; "READER_SETUP"
// when there is no database file (no query), no such profile or any failure.
QString getDefaultStartupMode();
// Deletes the main database and opens a new, empty one of the current schema. Failures reach
// the caller.
QCoro::Task<void> resetDatabase();
// The application's database start-up: the demo database first when demo mode is on, then the
// main database in every case, each unless it is open already. Failures reach the caller.
QCoro::Task<void> load();
// Where load() leaves the main database's open in demo mode, whose first screen reads only the
// demo database: the start-up runs `open` once the window has drawn (its failures then reach
// whoever runs it). Empty (the default): load() opens it itself.
using MainDatabaseDeferral = std::function<void(std::function<QCoro::Task<void>()> open)>;
void deferMainDatabaseInDemoMode(MainDatabaseDeferral deferral);

// --- internals shared with the templates above --------------------------------------------

// Reports a failed query of the lists that report to the error-reporting service.
void reportWarning(const std::exception& error, const QString& message);

template <class Record, class Map>
QList<Record> getOccupancyUsers(const QList<qint64>& zoneIds, const OccupancySort& sort, const QString& searchText,
                                int page, Map map) {
  DbRows rows;
  try {
    rows = queryOccupancyUsers(zoneIds, sort, searchText, page);
  } catch (const std::exception& error) {
    reportWarning(error, QStringLiteral("getOccupancyUsers failed"));
    return {};
  }
  QList<Record> records;
  for (const DbRow& row : rows) {
    // One unreadable row costs that person's line, not the whole page.
    try {
      records.append(map(row));
    } catch (const std::exception& error) {
      reportWarning(error, QStringLiteral("getOccupancyUsers skipped a row"));
    }
  }
  return records;
}

}  // namespace ktr::database_helper
