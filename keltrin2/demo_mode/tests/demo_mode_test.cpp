// Demo mode on a real preference store, real encrypted databases and real files: the switch, the
// copy of the asset, entering, resetting and leaving, and the activities it keeps from the
// server.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <optional>
#include <random>
#include <stdexcept>

#include "keltrin2/database/current_location.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/demo_mode/demo_mode_utils.h"
#include "keltrin2/model/ktr_door.h"
#include "keltrin2/test_support/app_database_test.h"
#include "keltrin2/test_support/crash_victim.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/server/server_requests.h"
#include "tools/testing/log_capture.h"

namespace ktr {
namespace {

using app_testing::processEvents;
using app_testing::run;
namespace utils = demo_mode_utils;

using ktr::s;

// A file that cannot be opened reads as empty bytes, just like one that is empty. That is why
// tests check the asset's size or the log's content before they compare with it.
QByteArray contentsOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An assertion that fails in here ends only this helper: the calling test is marked as failed but
// runs on. Truncating matters because shorter content often replaces a longer file, such as 100
// bytes over a whole database.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// Gives -1 when the count yields no value, so that this cannot pass for an empty table. The table
// name goes into the SQL text as it stands, so pass only fixed names.
qint64 rowsIn(DatabaseInterface& database, const char* table) {
  return DatabaseInterface::firstIntValue(database.rawQuery(s("SELECT COUNT(*) FROM ") + s(table))).value_or(-1);
}

// user id -> zone id, as users_last_zone holds them.
QMap<qint64, qint64> lastZones(DatabaseInterface& database) {
  // Keyed by user, so two states compare equal whatever order the rows come in. Two rows for one
  // user would collapse into the one read last.
  QMap<qint64, qint64> zones;
  for (const DbRow& row : database.rawQuery(s("SELECT user_id, zone_id FROM users_last_zone"))) {
    zones.insert(row.value(s("user_id")).toLongLong(), row.value(s("zone_id")).toLongLong());
  }
  return zones;
}

// The paths are worked out at each call and say nothing about whether a file is there: tests that
// need the asset without entering demo mode make it themselves.
class DemoModeTest : public app_testing::AppDatabaseTest {
 protected:
  // The asset of these tests, made the first time enterDemoMode runs.
  QString asset() const { return QDir(assetsFolder()).filePath(utils::assetName()); }
  QString demoFile() const { return utils::databasePath(); }
  static DemoMode& demo() { return DemoMode::instance(); }
};

// --- the switch ---------------------------------------------------------------------------

TEST_F(DemoModeTest, TheSwitchFollowsThePreferenceAndAMissingOneMeansOn) {
  EXPECT_TRUE(demo().isEnabled());  // before anything was read: a fresh installation's view
  const struct {
    const char* name;
    std::optional<bool> stored;
    bool enabled;
  } cases[] = {{"missing", std::nullopt, true}, {"true", true, true}, {"false", false, false}};
  // Each case starts by removing the preference, so the missing case really has none and no value
  // carries over from the case before. The reset comes after storing and before the check, so that
  // the answer has to come from the store.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run(prefs().remove(s("is_demo_mode")));
    if (c.stored) run(prefs().setBool(s("is_demo_mode"), *c.stored));
    demo().reset();
    EXPECT_EQ(run(demo().checkIsDemoMode()), c.enabled);
    EXPECT_EQ(demo().isEnabled(), c.enabled);
    EXPECT_EQ(prefs().contains(s("is_demo_mode")), c.stored.has_value());  // reading stores nothing
  }

  // The last case left the switch off, so both the switch and the stored value have to change
  // here.
  run(demo().setDemoMode());
  EXPECT_TRUE(demo().isEnabled());
  EXPECT_TRUE(prefs().getBool(s("is_demo_mode")));
  // Turning off must leave a stored false: with the key merely gone, the next check would answer
  // on, as the missing case shows.
  run(demo().clearDemoMode());
  EXPECT_FALSE(demo().isEnabled());
  EXPECT_FALSE(prefs().getBool(s("is_demo_mode")));

  // A store that cannot answer leaves the reader in demo mode.
  PreferenceHelper::instance().reset();
  // The stored value was false a moment ago, so a true here can come only from the fallback and
  // not from an old preference.
  EXPECT_TRUE(run(demo().checkIsDemoMode()));
  EXPECT_TRUE(demo().isEnabled());
}

// --- the copy of the asset ----------------------------------------------------------------

TEST_F(DemoModeTest, TheAssetReplacesOnlyAMissingOrTooSmallFile) {
  app_testing::makeEmptyDemoAsset(asset(), kTestDemoKey);
  const QByteArray assetBytes = contentsOf(asset());
  // Guards the cases below: an asset that could not be read would be empty, and one at or under
  // the limit could itself count as too small once copied.
  ASSERT_GT(assetBytes.size(), utils::kMinimumDatabaseBytes);
  // The sizes sit on both sides of the limit: 20479 bytes are replaced and 20480 are kept, so a
  // file of exactly the minimum size counts as big enough.
  const struct {
    const char* name;
    std::optional<qsizetype> existingBytes;
    bool copied;
    const char* line;
  } cases[] = {
      {"missing", std::nullopt, true, nullptr},
      {"20,479 bytes", 20479, true, "DemoMode: Existing DB is too small (20479 bytes). Overwriting with asset."},
      {"20,480 bytes", 20480, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(demoFile());
    const QByteArray existing(c.existingBytes.value_or(0), 'e');
    if (c.existingBytes) writeFile(demoFile(), existing);
    // Capturing starts after the files are set up, and the lines are compared as a whole list. A
    // kept file must therefore log nothing, a missing one only the copy, and a too small one first
    // the warning and then the copy.
    keltrin::testing::LogCapture log(s("keltrin.demo_mode"));

    utils::copyAssetIfNeeded(asset(), demoFile());

    EXPECT_EQ(contentsOf(demoFile()) == assetBytes, c.copied);
    if (!c.copied) {
      EXPECT_EQ(contentsOf(demoFile()), existing);
    }
    QStringList expected;
    if (c.line) expected << s(c.line);
    if (c.copied) expected << s("DemoMode: Copied asset databases/ktr_demo_mode.db3 to ") + demoFile();
    EXPECT_EQ(log.lines, expected);
    EXPECT_FALSE(QFile::exists(demoFile() + s(".copy")));
  }
}

// The 100 bytes are small enough to be replaced, yet a failed copy must leave them alone. They are
// no database, so the later load, which finds no asset either, has to throw instead of starting on
// an empty file.
TEST_F(DemoModeTest, AnAssetThatCannotBeReadLeavesTheFileAndTheOpenFails) {
  writeFile(demoFile(), QByteArray(100, 'e'));
  keltrin::testing::LogCapture log(s("keltrin.demo_mode"));
  utils::copyAssetIfNeeded(asset(), demoFile());  // no asset was made
  ASSERT_EQ(log.linesStartingWith(s("DemoMode: Error copying asset: ")).size(), 1);
  EXPECT_EQ(contentsOf(demoFile()), QByteArray(100, 'e'));
  EXPECT_FALSE(QFile::exists(demoFile() + s(".copy")));

  DemoMode::install({.assetsFolder = assetsFolder()});
  EXPECT_THROW(run(utils::loadDatabase()), DatabaseException);
  // After the failed open no half-opened handle may count as the demo database.
  EXPECT_FALSE(utils::isDatabaseInitialized());
}

// A stale log of an earlier demo file, replayed into a fresh copy, would bring back that file's
// pages: the copy must remove it.
TEST_F(DemoModeTest, AFreshCopyIsNotMixedWithTheLogOfTheFileItReplaces) {
  DatabaseFfi& first = enterDemoMode();
  // A second connection keeps the log from being folded into the file when the handle closes,
  // as a process killed while writing would.
  auto holder = SqliteConnection::open(demoFile(), SqliteConnection::Mode::ReadWrite, CipherScheme::ChaCha20, kTestDemoKey);
  // SQLite opens a database lazily, so a query makes sure that this connection really takes part
  // before the log is written.
  holder->query(s("SELECT COUNT(*) FROM users"));
  // These twenty rows are the trace to look for: if the old log were replayed into the new copy,
  // they could turn up in the count at the end.
  for (int i = 0; i < 20; ++i) first.insert(s("activity_log"), {{s("request"), s("ACCESS")}});
  // Saved while both connections are open, because SQLite normally folds the log into the file and
  // deletes it when the last one closes.
  const QByteArray staleLog = contentsOf(demoFile() + s("-wal"));
  ASSERT_FALSE(staleLog.isEmpty());
  holder.reset();
  demo().reset();

  // What a crash leaves: a damaged file and its log beside it.
  writeFile(demoFile(), QByteArray(100, 'e'));
  writeFile(demoFile() + s("-wal"), staleLog);
  DemoMode::install({.assetsFolder = assetsFolder()});
  run(utils::loadDatabase());
  DatabaseFfi& fresh = *demo().demoDatabase();
  EXPECT_EQ(fresh.rawQuery(s("PRAGMA integrity_check"))[0].values()[0].toString(), s("ok"));
  // The asset has no history, so any row here would come from the stale log. The integrity check
  // before it catches the other outcome, pages of two files mixed together.
  EXPECT_EQ(rowsIn(fresh, "activity_log"), 0);
}

// The helper process keeps writing a 100-byte file and copying the asset over it, so a kill can
// fall within either step or between them. The random run times of 1 to 20 ms spread 25 kills over
// these moments, and each run of the test tries others.
TEST_F(DemoModeTest, ACopyKilledAtAnyMomentLeavesTheOldFileOrTheWholeCopy) {
  app_testing::makeEmptyDemoAsset(asset(), kTestDemoKey);
  const QByteArray assetBytes = contentsOf(asset());
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> runTimeMs(1, 20);
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    const auto failure = app_testing::runAndKill(s(KELTRIN_DEMO_COPY_HELPER_PATH), {asset(), demoFile()},
                                                 static_cast<unsigned long>(runTimeMs(random)));
    ASSERT_FALSE(failure) << *failure;

    // Either a file the rule replaces at the next start, or exactly the asset: never a partial
    // copy big enough to be kept.
    const QByteArray left = contentsOf(demoFile());
    // A smaller file passes without a look at its content, since the next start replaces it. From
    // the minimum size on it would be kept, so it must equal the asset byte for byte. Comparing
    // inside EXPECT_TRUE reports the size instead of printing both files.
    if (left.size() >= utils::kMinimumDatabaseBytes) {
      EXPECT_TRUE(left == assetBytes) << "a partial copy of " << left.size() << " bytes";
    }
  }

  // Whatever the last kill left, and a copy cut short beside a file too small to keep: the next
  // start opens a whole database.
  writeFile(demoFile(), QByteArray(100, 'x'));
  // Half an asset under the copy's working name: the next copy must neither continue it nor take
  // it for finished, and must not leave it behind.
  writeFile(demoFile() + s(".copy"), assetBytes.left(assetBytes.size() / 2));
  DemoMode::install({.assetsFolder = assetsFolder()});
  run(utils::loadDatabase());
  EXPECT_EQ(demo().demoDatabase()->rawQuery(s("PRAGMA integrity_check"))[0].values()[0].toString(), s("ok"));
  EXPECT_FALSE(QFile::exists(demoFile() + s(".copy")));
}

// --- entering, resetting, leaving ---------------------------------------------------------

TEST_F(DemoModeTest, EnteringTwiceKeepsTheFirstBackupAndAResetRestoresIt) {
  DatabaseFfi& database = enterDemoMode();
  database.insert(s("users_last_zone"), {{s("user_id"), 1}, {s("zone_id"), 2}});
  database.insert(s("users_last_zone"), {{s("user_id"), 2}, {s("zone_id"), 3}});
  // The state a reset has to bring back: user 1 in zone 2 and user 2 in zone 3.
  const QMap<qint64, qint64> delivered = lastZones(database);
  QStringList routes;
  DemoMode::install({.assetsFolder = assetsFolder(),
                     .replacePageStack = [&](const QString& route) { routes << route; }});

  run(utils::openDemoMode());
  EXPECT_EQ(routes, QStringList{s("/mode/entry_exit")});
  EXPECT_TRUE(prefs().getBool(s("is_demo_mode")));
  // The zones are now 1 in 5, 2 in 3 and 3 in 4. If the second entry made a new backup, the reset
  // would bring back this state instead of the delivered one.
  database_helper::updateUsersLastZone(1, 5);
  database_helper::insertRecord(s("users_last_zone"), {{s("user_id"), 3}, {s("zone_id"), 4}});
  run(utils::openDemoMode());  // the backup stays the one of the first entry
  // Fetched again after the second entry, so that the rest does not depend on the handle having
  // stayed the same.
  DatabaseFfi& reopened = *demo().demoDatabase();
  database_helper::updateUsersLastZone(2, 5);
  reopened.insert(s("activity_log"), {{s("request"), s("ACCESS")}});
  reopened.insert(s("muster_activities"), {{s("user_id"), 1}, {s("badge_no"), s("1001")}});
  reopened.insert(s("event_activities"), {{s("event_id"), 1}, {s("user_id"), 1}, {s("valid"), 1}});

  // The listeners start only after both entries, so that the counts cover the reset alone.
  int musterChanges = 0;
  QList<ScannedUserData> images;
  auto musterSubscription =
      MusterZoneChangeStream::instance().musterZoneChangeStream().listen([&](bool) { ++musterChanges; });
  auto imageSubscription = ScannedUserImageStream::instance().scannedUserImageStream().listen(
      [&](const ScannedUserData& data) { images << data; });
  utils::resetDemoModeData();
  // Runs the event loop before the counts are read, so that stream events delivered through it
  // have arrived.
  processEvents();

  // User 3, who was added after the first entry, must be gone too: the reset replaces the whole
  // set of rows and does not merely correct the zones of known users.
  EXPECT_EQ(lastZones(reopened), delivered);
  EXPECT_EQ(rowsIn(reopened, "activity_log"), 0);
  EXPECT_EQ(rowsIn(reopened, "muster_activities"), 0);
  EXPECT_EQ(rowsIn(reopened, "event_activities"), 1) << "a reset clears the history, the last zones and the muster";
  EXPECT_EQ(musterChanges, 1);
  ASSERT_EQ(images.size(), 1);
  EXPECT_TRUE(images[0].picture.isEmpty());
  EXPECT_EQ(images[0].gender, -1);
}

// The fixture opens the demo database without going through openDemoMode, which is what makes the
// backup. The history row must survive the failed restore: a reset that cleared the tables first
// and then failed would lose it.
TEST_F(DemoModeTest, AResetThatCannotRestoreChangesNothing) {
  DatabaseFfi& database = enterDemoMode();  // no backup made: the restore fails
  database.insert(s("users_last_zone"), {{s("user_id"), 1}, {s("zone_id"), 2}});
  database.insert(s("activity_log"), {{s("request"), s("ACCESS")}});
  expectQueryFailures();
  EXPECT_THROW(utils::resetDemoModeData(), DatabaseException);
  EXPECT_EQ(rowsIn(database, "activity_log"), 1);
  EXPECT_EQ(lastZones(database), (QMap<qint64, qint64>{{1, 2}}));
}

TEST_F(DemoModeTest, LeavingEmptiesThePreferencesAndRemovesTheFileWithEverythingBesideIt) {
  enterDemoMode();
  run(prefs().setString(s("verification_methods"), s("zones")));
  run(prefs().setString(s("mifare_key_a"), s("A0A1A2A3A4A5")));  // a secret one
  run(ServerDetails::instance().setServerDeviceId(12));
  // A second connection keeps the engine's side files there past the handle's close.
  auto holder = SqliteConnection::open(demoFile(), SqliteConnection::Mode::ReadWrite, CipherScheme::ChaCha20, kTestDemoKey);
  holder->query(s("SELECT COUNT(*) FROM users"));
  demo().demoDatabase()->insert(s("activity_log"), {{s("request"), s("ACCESS")}});
  ASSERT_TRUE(QFile::exists(demoFile() + s("-wal")));
  ASSERT_TRUE(QFile::exists(demoFile() + s("-shm")));
  QStringList routes;
  DemoMode::install({.assetsFolder = assetsFolder(),
                     .replacePageStack = [&](const QString& route) { routes << route; }});

  run(utils::exitDemoMode());
  // Kept open until the exit is over. Closed earlier, it would let SQLite remove the side files by
  // itself, and the checks below would not show that leaving deletes them.
  holder.reset();

  EXPECT_EQ(routes, QStringList{s("/setup")});
  EXPECT_FALSE(demo().isEnabled());
  EXPECT_FALSE(utils::isDatabaseInitialized());
  // The empty suffix stands for the database file itself.
  for (const char* suffix : {"", "-wal", "-shm", "-journal", ".copy"}) {
    EXPECT_FALSE(QFile::exists(demoFile() + s(suffix))) << suffix;
  }
  // The file is read directly below, so pending changes have to be written out first.
  ASSERT_TRUE(run(prefs().flush()));
  const QJsonObject stored = QJsonDocument::fromJson(contentsOf(folder_.filePath(s("prefs.json")))).object();
  // One key must outlive the clearing: a missing is_demo_mode means on, so without the stored
  // false the reader would be back in demo mode at the next start.
  EXPECT_EQ(stored.value(s("values")).toObject().keys(), QStringList{s("is_demo_mode")});
  EXPECT_FALSE(prefs().getBool(s("is_demo_mode")));
  EXPECT_TRUE(stored.value(s("secretKeys")).toArray().isEmpty());
  EXPECT_FALSE(prefs().contains(s("mifare_key_a")));
  EXPECT_TRUE(ErrorReportingService::instance().recentReports().isEmpty());
}

// Nothing was opened here, so there is no handle to close. That is reported once, and the deletion
// goes on regardless. The 30000 bytes are above the minimum size, so the file does not go for
// being too small.
TEST_F(DemoModeTest, RemovingWithoutAnOpenDatabaseIsReportedAndStillDeletes) {
  writeFile(demoFile(), QByteArray(30000, 'e'));
  writeFile(demoFile() + s("-wal"), QByteArray(100, 'w'));
  utils::removeDemoModeDatabase();
  EXPECT_FALSE(QFile::exists(demoFile()));
  EXPECT_FALSE(QFile::exists(demoFile() + s("-wal")));
  const QList<ErrorReport> reports = ErrorReportingService::instance().recentReports();
  ASSERT_EQ(reports.size(), 1);
  EXPECT_EQ(reports[0].severity, ErrorSeverity::error);
  EXPECT_EQ(reports[0].context, s("database"));
  EXPECT_EQ(reports[0].message, s("Failed to close database during demo teardown — DB may be locked"));
}

// --- activities in demo mode --------------------------------------------------------------

TEST_F(DemoModeTest, AnActivityIsOneHistoryRowStampedWithThePresentUtcTime) {
  using namespace std::chrono;
  DatabaseFfi& database = enterDemoMode();
  const sys_time<microseconds> base = sys_days{year{2024} / 5 / 1} + 10h + 20min + 30s;
  // Whole milliseconds give three digits and anything finer gives six: 123000 microseconds become
  // .123, 123456 become .123456, and 7 become .000007 with the leading zeros kept.
  const struct {
    microseconds fraction;
    const char* stamp;
  } cases[] = {
      {microseconds(0), "2024-05-01 10:20:30.000Z"},
      {microseconds(123000), "2024-05-01 10:20:30.123Z"},
      {microseconds(123456), "2024-05-01 10:20:30.123456Z"},
      {microseconds(7), "2024-05-01 10:20:30.000007Z"},
  };
  ServerRequest request(s("ACCESS"), {.badgeNo = s("1001"),
                                      .doorId = 3,
                                      .hostName = s("Ava Thompson"),
                                      .search = true,
                                      .status = s("ACCESS_GRANTED"),
                                      .userId = 1});
  request.readerId = 12;
  request.enterExit = 1;
  request.messageContent = s("ALLOW&raw_badge_data=1001&activity_form_data=&searched=true");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stamp);
    // The clock is set before the insert because the request brings no time of its own: the stamp
    // is taken when the row is written.
    Clock::setMicrosecondSource([&] { return base + c.fraction; });
    const qint64 id = utils::demoInsertRecord(request);
    // Read by the returned id, as the rows of the earlier cases are still in the table.
    const DbRows rows = database.rawQuery(
        s("SELECT request, user_id, door_id, reader_id, timestamp, enter_exit, badge_no, status, search, host_name, "
          "message_content FROM activity_log WHERE id = ?"),
        {id});
    ASSERT_EQ(rows.size(), 1);
    // The values are compared with their types: numbers come back as 64-bit integers, while search
    // is stored as the text "true". The message content goes in unchanged, ampersands included.
    const DbRow expected{{s("request"), s("ACCESS")},
                         {s("user_id"), qint64(1)},
                         {s("door_id"), qint64(3)},
                         {s("reader_id"), qint64(12)},  // given as the text "12"
                         {s("timestamp"), s(c.stamp)},
                         {s("enter_exit"), qint64(1)},
                         {s("badge_no"), s("1001")},
                         {s("status"), s("ACCESS_GRANTED")},
                         {s("search"), s("true")},
                         {s("host_name"), s("Ava Thompson")},
                         {s("message_content"), request.messageContent}};
    EXPECT_EQ(rows.first(), expected);
  }
}

TEST_F(DemoModeTest, InDemoModeEveryServerRequestStaysInTheDemoHistory) {
  DatabaseFfi& demoDatabase = enterDemoMode();
  run(ServerDetails::instance().setServerDeviceId(1));

  // What a validation at the door ends with, and a door change.
  UserAccessServerRequest access(s("1001"), 1, s(""), Mode::entry, s("ALLOW"), s("1001"), s("ACCESS_GRANTED"), false, 1);
  run(ServerEnqueueRequests::instance().enqueueServerRequest(access));
  run(setCurrentDoor(KTRDoor(3, s("Server room door"))));

  EXPECT_EQ(rowsIn(db(), "activity_queue"), 0);
  EXPECT_EQ(rowsIn(db(), "activity_log"), 0);
  // Sorted by id, the rows show the order of the calls: the access first, then the UPDATE_READER
  // that the door change caused.
  const DbRows logged = demoDatabase.rawQuery(s("SELECT request, status FROM activity_log ORDER BY id"));
  ASSERT_EQ(logged.size(), 2);
  EXPECT_EQ(logged[0].value(s("request")).toString(), s("ACCESS"));
  EXPECT_EQ(logged[0].value(s("status")).toString(), s("ACCESS_GRANTED"));
  EXPECT_EQ(logged[1].value(s("request")).toString(), s("UPDATE_READER"));
  // The demo database has a queue table as well, and it must stay empty: a request is recorded
  // there as history, not held for sending.
  EXPECT_EQ(rowsIn(demoDatabase, "activity_queue"), 0);

  // A passage logged with a code, a time stamp and extra content of its own (a vehicle's) keeps
  // them in the demo history as in the main one.
  run(ServerEnqueueRequests::instance().enqueueServerRequest(
      access, {.enterExitForActivityLog = 43,
               .extraMessageContentForActivityLog = {{s("is_vehicle"), s("1")}, {s("license_plate"), s("KT 4&2")}},
               .timestamp = s("2024-05-01 10:20:30.123Z")}));
  // The highest id is the newest row, here the third one after the access and the door change.
  const DbRows vehicle = demoDatabase.rawQuery(
      s("SELECT enter_exit, timestamp, message_content FROM activity_log ORDER BY id DESC LIMIT 1"));
  ASSERT_EQ(vehicle.size(), 1);
  EXPECT_EQ(vehicle[0].value(s("enter_exit")).toLongLong(), 43);
  EXPECT_EQ(vehicle[0].value(s("timestamp")).toString(), s("2024-05-01 10:20:30.123Z"));
  // The extra values are percent-encoded, so "KT 4&2" becomes KT%204%262. A bare ampersand would
  // cut the plate short and start another parameter. Only the end is compared, because the extras
  // follow the request's own content.
  EXPECT_TRUE(vehicle[0].value(s("message_content")).toString().endsWith(s("&is_vehicle=1&license_plate=KT%204%262")))
      << vehicle[0].value(s("message_content")).toString().toStdString();
  EXPECT_EQ(rowsIn(db(), "activity_queue"), 0);

  // Demo mode left: the next request is queued for the server again.
  run(demo().clearDemoMode());
  // The same request as before, so only the switch can make the difference. The count of 1 also
  // shows that none of the earlier requests were held back and queued now.
  run(ServerEnqueueRequests::instance().enqueueServerRequest(access));
  EXPECT_EQ(rowsIn(db(), "activity_queue"), 1);
}

}  // namespace
}  // namespace ktr
