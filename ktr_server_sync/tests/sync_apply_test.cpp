/*
 * Feeds hand-written CSV and picture files, and a made-up headers string, to the code that applies
 * a synchronisation, then checks the rows, table versions and results it leaves behind. The
 * fixtures build on each other: SyncApplyTest calls SyncDataApplier directly, SyncApplyRunTest
 * sends whole runs through the coordinator and the simulated server, and the reset and end-to-end
 * fixtures change that server's data set. Tests about an exact moment hold the run at a statement,
 * the thread pool, a server reply or the secure store. They wait until the hold is reached, act,
 * let go, and check once the run has ended.
 */
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/sync/sync_data_applier.h"
#include "ktr_server_sync/sync/sync_table_import.h"
#include "ktr_server_sync/tests/sync_test_support.h"
#include "tools/sim_server/sim_zip.h"

namespace ktr {
namespace {

using keltrin::sim::ListsEndpoint;
using keltrin::sim::SimReply;
using keltrin::sim::ZipEntry;
using testing::PoolGate;
using testing::RecordingPassControl;
using testing::StatementGate;
using testing::StatementRecorder;
using testing::SyncRecorder;
using testing::SyncTest;
using testing::run;
using testing::spinUntil;

using ktr::s;

// The server's version of every table in these tests, and how the reader stores it.
const QString kServerVersion = s("2024-05-01 10:00:00Z");
// Without the trailing Z of the server's form, so a version check has to compare with this
// constant and not with kServerVersion.
const QString kStoredVersion = s("2024-05-01 10:00:00");

// "&<table>=<version>&<table>_count=<rows>" for each table.
QString tableHeaders(const QList<std::pair<QString, int>>& tables) {
  // A list of {users, 3} gives "&users=2024-05-01 10:00:00Z&users_count=3". The leading "&" lets
  // the result be appended to other headers, and the order of the list is kept, which the tests
  // that check result order and progress positions depend on.
  QString headers;
  for (const auto& [table, rows] : tables) {
    headers += u'&' + table + u'=' + kServerVersion + u'&' + table + QStringLiteral("_count=") + QString::number(rows);
  }
  return headers;
}

// The number of row groups "(?, ...)" of a multi-row INSERT.
int rowGroups(const QString& statement) { return int(statement.count(QStringLiteral("(?"))); }

// Gives each test a pass folder to fill and calls the applier on it without a download. The small
// readers below look at the database afterwards.
class SyncApplyTest : public SyncTest {
 protected:
  // The base class is set up first, and the folder is then made under programData_. The ASSERT
  // keeps the test body from running without a folder.
  void SetUp() override {
    SyncTest::SetUp();
    folder_ = QDir(programData_.path()).filePath(s("pass"));
    ASSERT_TRUE(QDir().mkpath(folder_));
  }

  // The name may contain folders, as in "images/picture/5.png"; they are made first because QFile
  // does not create them. A second write under the same name replaces the file, which the tests
  // that loop over cases use. The file is flushed and closed when the function returns, so a pass
  // started next reads all of it. A failed ASSERT leaves only this helper, not the test.
  void write(const QString& name, const QByteArray& bytes) {
    const QString path = QDir(folder_).filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  // Puts server_version in front of the given headers, so a pass has one key more than the tables
  // it lists; that key counts in the total of the progress figures. The headers must be empty or
  // start with "&". The call returns when the pass has ended, and the caller's control can then be
  // read for what was reported.
  SyncPassApplication apply(const QString& headers, SyncPassControl& control, const QStringList& images = {},
                            const QString& usersRemaining = {}) {
    SyncDataApplier applier;
    return run(applier.apply(SyncPassContent{folder_, s("&server_version=7.4.2") + headers, images, usersRemaining}, control));
  }
  // For tests that look only at the results: the control, with the progress it recorded, is
  // dropped on return.
  SyncPassApplication apply(const QString& headers) {
    RecordingPassControl control;
    return apply(headers, control);
  }

  // Looked up at each call and not kept in the fixture, so no reference is held across a test that
  // deletes and remakes the database.
  DatabaseInterface& db() { return DatabaseUtils::instance().server(); }
  // Gives -1 when the query yields no number, so a failed count cannot pass for an empty table.
  // The name is quoted because some tables, such as groups, are named like SQL keywords.
  qint64 count(const QString& table) {
    return DatabaseInterface::firstIntValue(db().rawQuery(s("SELECT COUNT(*) FROM ") + quoteIdentifier(table))).value_or(-1);
  }
  // Meant for queries of a single column. No row gives an invalid QVariant, which is how the tests
  // check that a row is gone: they select its id and expect isValid() to be false.
  QVariant value(const QString& sql, const DbArgs& arguments = {}) {
    const DbRows rows = db().rawQuery(sql, arguments);
    return rows.isEmpty() ? QVariant() : rows.first().values().value(0);
  }
  // Qt treats a null and an empty QString as equal, so a comparison with QString() accepts both a
  // table that never had a version and one whose version was emptied.
  QString version(const QString& table) { return DatabaseUtils::instance().getTableVersion(table); }

  // Null means the pass gave no result for the table, which is an outcome of its own and differs
  // from a result with success false. The pointer leads into the results of `applied` and is valid
  // only as long as that object lives unchanged.
  static const UpdateDBResult* resultOf(const SyncPassApplication& applied, const QString& table) {
    for (const UpdateDBResult& result : applied.results) {
      if (result.tableName == table) return &result;
    }
    return nullptr;
  }

  // The folder handed to the applier as the pass's content; image paths are built from it too.
  QString folder_;
};

// ---------------------------------------------------------------------------------------------
// Rows of one table

TEST_F(SyncApplyTest, HeaderNamesWithCapitalsAreIgnoredAndDeletedAtDeletes) {
  // Three old rows for three fates: 1 is replaced by the file, 2 is deleted by it, and 3 is not
  // mentioned and must survive.
  for (int id = 1; id <= 3; ++id) {
    db().insert(s("users"), {{s("id"), id}, {s("first_name"), s("old")}, {s("last_name"), s("old")}});
  }
  // First_Name does not match the column first_name, so its cells are dropped. In row 4 the <<<
  // >>> marks keep "Castellanos, Jr." one cell; split at its comma, the row would have five cells
  // for four columns.
  write(s("users.csv"),
        "id,First_Name,last_name,deleted_at\n"
        "1,Ada,Abbott,\n"
        "2,Bo,Brennan,2024-03-01 00:00:00\n"
        "4,Cy,<<<Castellanos, Jr.>>>,\n");
  // Made after the seeding, so the three inserts above are not among the recorded statements.
  StatementRecorder recorder;
  const SyncPassApplication applied = apply(tableHeaders({{s("users"), 3}}));

  // Rows 1 and 4 share one statement. Its column list has neither first_name, whose header has
  // capitals, nor deleted_at, which steers the deletion and is not stored.
  const QStringList inserts = recorder.startingWith(s("INSERT OR REPLACE INTO \"users\""));
  ASSERT_EQ(inserts.size(), 1);
  EXPECT_TRUE(inserts[0].startsWith(s("INSERT OR REPLACE INTO \"users\" (\"id\", \"last_name\") VALUES (?, ?)")))
      << inserts[0].toStdString();
  EXPECT_EQ(recorder.startingWith(s("DELETE FROM \"users\" WHERE id IN (?)")).size(), 1);

  const UpdateDBResult* users = resultOf(applied, s("users"));
  ASSERT_TRUE(users);
  EXPECT_TRUE(users->success);
  EXPECT_EQ(users->inserted, (QList<qint64>{1, 4}));
  EXPECT_EQ(users->deleted, QList<qint64>{2});
  // A replaced row takes the defaults for the columns the file does not give.
  EXPECT_EQ(value(s("SELECT first_name || '|' || last_name FROM users WHERE id = 1")).toString(), s("|Abbott"));
  EXPECT_EQ(value(s("SELECT last_name FROM users WHERE id = 4")).toString(), s("Castellanos, Jr."));
  EXPECT_EQ(count(s("users")), 3);  // 1, 3 (not in the file) and 4
  EXPECT_FALSE(value(s("SELECT id FROM users WHERE id = 2")).isValid());
  EXPECT_EQ(version(s("users")), kStoredVersion);
}

TEST_F(SyncApplyTest, ATableOf250ColumnsIsWrittenThreeRowsAStatement) {
  QStringList columns;
  // The file's columns come from the table itself, so the test follows the schema. deleted_at is
  // left out because the cells are all filled with "1", and any text there would mark the rows as
  // deleted.
  for (const DbRow& row : db().rawQuery(s("PRAGMA table_info(reader_profiles)"))) {
    const QString name = row.value(s("name")).toString();
    if (name != QLatin1String("deleted_at")) columns << name;
  }
  // The expected groups rest on this number: 3 rows of 250 bind 750 values and a fourth would make
  // 1000. With 249 columns four rows would fit (996), and seven rows would go as 4 and 3.
  ASSERT_EQ(columns.size(), 250);
  QByteArray file = columns.join(u',').toUtf8() + "\r\n";
  for (int id = 1; id <= 7; ++id) {
    // Sets the first cell to the id, which relies on id being the first column of the table.
    QStringList cells(columns.size(), s("1"));
    cells[0] = QString::number(id);
    file += cells.join(u',').toUtf8() + "\r\n";
  }
  write(s("reader_profiles.csv"), file);
  StatementRecorder recorder;
  const SyncPassApplication applied = apply(tableHeaders({{s("reader_profiles"), 7}}));

  QList<int> groups;
  for (const QString& statement : recorder.startingWith(s("INSERT OR REPLACE INTO \"reader_profiles\""))) {
    groups << rowGroups(statement);
  }
  // Three rows carry 750 values, under the 999 a statement may bind; the seventh row goes alone.
  EXPECT_EQ(groups, (QList<int>{3, 3, 1}));
  EXPECT_EQ(count(s("reader_profiles")), 7);
  EXPECT_TRUE(applied.readerProfileChanged);
}

TEST_F(SyncApplyTest, RowsWithTooFewCellsAreLeftOutCountedAndReported) {
  // Rows 1 and 3 have all four cells, the last one empty after the trailing comma. Row 2 has two
  // cells and row 4 has one. Such rows cost the table neither its success nor its new version;
  // they only show in skippedRows and in one report.
  write(s("companies.csv"),
        "id,name,address,deleted_at\n"
        "1,Northgate,12 Mill Road,\n"
        "2,Harbor\n"
        "3,Meridian,300 Canal Way,\n"
        "4\n");
  const SyncPassApplication applied = apply(tableHeaders({{s("companies"), 4}}));
  const UpdateDBResult* companies = resultOf(applied, s("companies"));
  ASSERT_TRUE(companies);
  EXPECT_TRUE(companies->success);
  EXPECT_EQ(companies->skippedRows, 2);
  EXPECT_EQ(companies->inserted, (QList<qint64>{1, 3}));
  EXPECT_EQ(version(s("companies")), kStoredVersion);
  bool reported = false;
  // The reporting service is a single shared instance that may hold other reports, so the loop
  // looks for one matching both text and context and does not count them.
  for (const ErrorReport& report : ErrorReportingService::instance().recentReports()) {
    reported = reported || (report.message.contains(s("2 rows of the table companies")) && report.context == s("database"));
  }
  EXPECT_TRUE(reported);
}

TEST_F(SyncApplyTest, TheReadersOwnRowsGoFirstAndItsMusterUsersCountAsDeleted) {
  // Each table gets one row made on the reader and one from the server, neither of them in the
  // files. Only the rows with created_locally 1 may go, so 51 and 8 have to be there afterwards.
  db().insert(s("badges"), {{s("id"), 50}, {s("badge_no"), s("LOCAL")}, {s("created_locally"), 1}});
  db().insert(s("badges"), {{s("id"), 51}, {s("badge_no"), s("SERVER")}, {s("created_locally"), 0}});
  db().insert(s("muster_activities"), {{s("id"), 7}, {s("user_id"), 70}, {s("created_locally"), 1}});
  db().insert(s("muster_activities"), {{s("id"), 8}, {s("user_id"), 80}, {s("created_locally"), 0}});
  write(s("badges.csv"), "id,badge_no\n1,100007\n");
  write(s("muster_activities.csv"), "id,user_id,badge_no\n9,90,100063\n");
  const SyncPassApplication applied = apply(tableHeaders({{s("badges"), 1}, {s("muster_activities"), 1}}));

  EXPECT_EQ(db().rawQuery(s("SELECT id FROM badges ORDER BY id")).size(), 2);  // 1 and 51
  EXPECT_FALSE(value(s("SELECT id FROM badges WHERE id = 50")).isValid());
  // The inner query sorts because group_concat promises no order of its own.
  EXPECT_EQ(value(s("SELECT group_concat(id) FROM (SELECT id FROM muster_activities ORDER BY id)")).toString(), s("8,9"));
  const UpdateDBResult* muster = resultOf(applied, s("muster_activities"));
  ASSERT_TRUE(muster);
  // This is the user_id of the deleted row and not its id, which was 7.
  EXPECT_EQ(muster->deleted, QList<qint64>{70});
}

TEST_F(SyncApplyTest, AFileThatIsNotUtf8FailsItsTable) {
  // In UTF-8 the byte E9 opens a sequence of three bytes, but a line feed follows here, so the
  // text cannot be decoded. The whole table fails: no row is stored and no version recorded.
  write(s("roles.csv"), QByteArray("id,name\n1,Employ\xE9\n"));
  const SyncPassApplication applied = apply(tableHeaders({{s("roles"), 1}}));
  const UpdateDBResult* roles = resultOf(applied, s("roles"));
  ASSERT_TRUE(roles);
  EXPECT_FALSE(roles->success);
  EXPECT_EQ(roles->error, s("The file is not UTF-8 text"));
  EXPECT_EQ(count(s("roles")), 0);
  EXPECT_EQ(version(s("roles")), QString());
}

TEST_F(SyncApplyTest, StreamedTablesKeepProtectedCellsAndDeleteRows) {
  db().insert(s("maps"), {{s("id"), 3}, {s("name"), s("Old")}});
  // Holds both commas and the text 0x2C. Inside the <<< >>> marks neither is touched, while the
  // 0x2C in the unprotected name "Ground floor0x2C east" becomes a comma. The blank line after the
  // header must not count as a row.
  const QByteArray points = "[[1,2],[3,4]] 0x2C";
  write(s("maps.csv"), "id,name,reference_points,deleted_at\r\n\r\n1,Ground floor0x2C east,<<<" + points +
                           ">>>,\r\n2,Roof,,\r\n3,Old,,2024-01-01\r\n");
  const SyncPassApplication applied = apply(tableHeaders({{s("maps"), 3}}));
  const UpdateDBResult* maps = resultOf(applied, s("maps"));
  ASSERT_TRUE(maps);
  EXPECT_TRUE(maps->success);
  EXPECT_EQ(maps->inserted, (QList<qint64>{1, 2}));
  EXPECT_EQ(maps->deleted, QList<qint64>{3});
  EXPECT_EQ(value(s("SELECT name FROM maps WHERE id = 1")).toString(), s("Ground floor, east"));
  EXPECT_EQ(value(s("SELECT reference_points FROM maps WHERE id = 1")).toString(), QString::fromUtf8(points));
  EXPECT_EQ(count(s("maps")), 2);
}

// A cancel that reaches the worker part way through the rows, and one that comes once the worker
// is past its last look at it, writing the rows it has read: either way the table is not
// complete for the run, and the next run asks for the same rows again.
TEST_F(SyncApplyTest, ACancelPartWayKeepsTheTablesVersionAndGivesNoResult) {
  // The two cases share one database, so each begins by emptying users and setting the versions
  // again.
  enum class Moment { partWay, lastRows };
  struct Case {
    const char* name;
    Moment moment;
    int rows;
  };
  // 300000 rows leave plenty still to write when the second progress figure triggers the cancel.
  // Three rows fit one statement, so the first insert the gate catches is also the last.
  const Case cases[] = {{"part way", Moment::partWay, 300000}, {"as the last rows are written", Moment::lastRows, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db().execute(s("DELETE FROM users"));
    // A version from an earlier date tells the outcomes apart: the same text means untouched, an
    // empty one would mean a failed table, and the server's date a completed one. The offset works
    // alike, 25 being kept and 50 being what the headers offer.
    DatabaseUtils::instance().setTableVersion(s("users"), s("2024-01-01 00:00:00"));
    DatabaseUtils::instance().setTableVersion(s("users_offset"), s("25"));
    QByteArray file = "id,first_name,last_name\n";
    for (int id = 1; id <= c.rows; ++id) file += QByteArray::number(id) + ",First" + QByteArray::number(id) + ",Last\n";
    write(s("users.csv"), file);
    const QString headers = tableHeaders({{s("users"), c.rows}}) + s("&users_offset=50");
    RecordingPassControl control;
    SyncPassApplication applied;
    if (c.moment == Moment::partWay) {
      control.cancelAfterFigures = 2;  // the table's position, then the first figure of its rows
      applied = apply(headers, control);
    } else {
      StatementGate lastRows(s("INSERT OR REPLACE INTO \"users\" ("));
      // The applier is called directly because the fixture's apply() would block until the end of
      // the pass, and the cancel has to come while the pass is held.
      SyncDataApplier applier;
      auto applying = applier.apply(SyncPassContent{folder_, s("&server_version=7.4.2") + headers, {}, {}}, control);
      ASSERT_TRUE(spinUntil([&] { return lastRows.holding(); }, 30000)) << "the rows were not written";
      // The cancel is set while the worker is still held. With the two lines swapped, the worker
      // could finish the table before the cancel was there, and the case would test nothing.
      control.cancelled = true;
      lastRows.release();
      applied = run(std::move(applying));
    }
    EXPECT_FALSE(resultOf(applied, s("users")));
    EXPECT_EQ(version(s("users")), s("2024-01-01 00:00:00"));
    EXPECT_EQ(version(s("users_offset")), s("25"));
    if (c.moment == Moment::partWay) {
      // Rows already written are not taken back, but some must be missing. The check for whole
      // batches also holds when no row was written.
      EXPECT_LT(count(s("users")), c.rows);
      // Whole batches only.
      EXPECT_EQ(count(s("users")) % 1000, 0);
    } else {
      // All three rows are in the table, yet it has no result and keeps its old version: the rows
      // alone do not make it complete.
      EXPECT_EQ(count(s("users")), c.rows);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The table loop

TEST_F(SyncApplyTest, OnlyListedSynchronisedTablesWithRowsAndAFileAreWritten) {
  // Besides the two tables that may be written, each file or header entry fails for a reason of
  // its own: badges is listed with no rows, roles has rows but no file, nonsense has no table, and
  // the others are tables a server must not fill.
  write(s("companies.csv"), "id,name\n1,Northgate\n");
  write(s("badges.csv"), "id,badge_no\n1,100007\n");     // listed with no rows
  write(s("nonsense.csv"), "id,name\n1,x\n");            // no such table
  write(s("activity_queue.csv"), "id,request,badge_no\n1,ACCESS,100007\n");
  write(s("incident_media_outbox.csv"), "id,local_path\n1,/etc/passwd\n");
  write(s("versions.csv"), "id,name,version\n1,users,2099-01-01 00:00:00\n");
  write(s("error_log.csv"), "id,message\n1,forged\n");
  write(s("sqlite_master.csv"), "id,name\n1,x\n");
  write(s("groups_users.csv"), "id,group_id,user_id\n1,2,3\n");
  StatementRecorder recorder;
  RecordingPassControl control;
  // The positions run companies 1, roles 2, nonsense 3, activity_queue 4, incident_media_outbox 5,
  // versions 6, error_log 7, sqlite_master 8 and groups_users 9; badges has no rows and takes
  // none. The total is these ten names plus server_version.
  const QString headers = tableHeaders({{s("companies"), 1}, {s("badges"), 0}, {s("roles"), 2}, {s("nonsense"), 1},
                                        {s("activity_queue"), 1}, {s("incident_media_outbox"), 1}, {s("versions"), 1},
                                        {s("error_log"), 1}, {s("sqlite_master"), 1}, {s("groups_users"), 1}});
  const SyncPassApplication applied = apply(headers, control, {}, s("Users remaining"));

  QStringList tables;
  for (const UpdateDBResult& result : applied.results) tables << result.tableName;
  EXPECT_EQ(tables, (QStringList{s("companies"), s("groups_users")}));
  EXPECT_EQ(count(s("companies")), 1);
  EXPECT_EQ(count(s("badges")), 0);
  EXPECT_EQ(count(s("activity_queue")), 0);
  EXPECT_EQ(count(s("error_log")), 0);
  // The row in versions.csv would show here as a version of users dated 2099 if that file had been
  // imported.
  EXPECT_EQ(version(s("users")), QString());
  for (const char* table : {"badges", "activity_queue", "incident_media_outbox", "versions", "error_log", "sqlite_master"}) {
    EXPECT_TRUE(recorder.naming(s(table)).isEmpty()) << table;
  }
  // The position counts the tables listed with rows, the total every key that is not a count
  // (server_version too): groups_users is the ninth of eleven.
  EXPECT_TRUE(control.progress.contains(s("9/11"))) << control.progress.join(u' ').toStdString();
  // Its file's name contains "users.csv": the detail line says users remain.
  EXPECT_TRUE(control.progressPrint.contains(s("Users remaining")));
}

TEST_F(SyncApplyTest, AFailingTableEmptiesItsVersionWhileTheOthersGoOn) {
  // An old version is set first, so that finding it empty afterwards shows it was cleared and not
  // merely never written.
  DatabaseUtils::instance().setTableVersion(s("badges"), s("2024-04-01 10:00:00"));
  // The first row is good and the second has "abc" as its id; one such row is enough to fail the
  // table.
  write(s("badges.csv"), "id,badge_no\n1,100007\nabc,100014\n");
  write(s("doors.csv"), "id,name\n1,Door 1\n");
  const SyncPassApplication applied = apply(tableHeaders({{s("badges"), 2}, {s("doors"), 1}}));
  ASSERT_EQ(applied.results.size(), 2);
  EXPECT_FALSE(applied.results[0].success);
  EXPECT_EQ(applied.results[0].error, s("The id of a row is not an integer"));
  EXPECT_TRUE(applied.results[1].success);
  // A single failed table makes the outcome of the whole list an error, although doors succeeded
  // and took its new version.
  EXPECT_EQ(listsOutcome(applied.results), LISTS::LIST_ERROR);
  EXPECT_EQ(version(s("badges")), QString());
  EXPECT_EQ(version(s("doors")), kStoredVersion);
}

TEST_F(SyncApplyTest, ACountThatIsNotANumberEndsThePassBeforeAnythingIsWritten) {
  write(s("companies.csv"), "id,name\n1,Northgate\n");
  write(s("images/picture/5.png"), "png");
  // The bad count stands after a valid table with a file. That companies stays empty shows that
  // the counts are checked before the first table is written, and the empty pictures table shows
  // the same for the images.
  const QString headers = tableHeaders({{s("companies"), 1}}) + s("&roles=") + kServerVersion + s("&roles_count=12x");
  RecordingPassControl control;
  SyncDataApplier applier;
  auto applying = applier.apply(SyncPassContent{folder_, headers, {QDir(folder_).filePath(s("images/picture/5.png"))}, {}},
                                control);
  // The error travels in the task and comes out where the task is run, so the try block surrounds
  // run() and not the call to apply().
  try {
    run(std::move(applying));
    ADD_FAILURE() << "the pass went on";
  } catch (const SyncPassError& error) {
    EXPECT_STREQ(error.what(), "Invalid count in header data: roles_count");
  }
  EXPECT_EQ(count(s("companies")), 0);
  EXPECT_EQ(count(s("pictures")), 0);
}

TEST(SyncCsvDiagnosticsTest, AFailedReadOfMapsShowsTheHeadOfItsFile) {
  QTemporaryDir folder;
  const QString path = folder.filePath(s("maps.csv"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Seven bytes: "name" is four, the line end two and ff one, which is not valid UTF-8. In the
  // lines below the line end is shown escaped and the ff as the replacement character.
  file.write("name\r\n\xff");
  // Closed before the call, so that the size read from disk is complete.
  file.close();
  const QStringList lines = sync_import::csvReadDiagnostics(path, s("maps"), s("Missing id column"));
  EXPECT_EQ(lines, (QStringList{s("[SYNC][CSV_DEBUG] table=maps error=Missing id column path=") + path +
                                    s(" exists=true size=7"),
                                s("[SYNC][CSV_DEBUG] table=maps headHex=6e616d650d0aff"),
                                s("[SYNC][CSV_DEBUG] table=maps headText=name\\r\\n\uFFFD")}));
  // A file that does not exist is still described, with size 0. value(0) keeps the test from
  // crashing should no line come back.
  EXPECT_EQ(sync_import::csvReadDiagnostics(folder.filePath(s("gone.csv")), s("maps"), s("x")).value(0),
            s("[SYNC][CSV_DEBUG] table=maps error=x path=") + folder.filePath(s("gone.csv")) + s(" exists=false size=0"));
  // The same file gives no lines for users: the table's name decides whether diagnostics are made.
  EXPECT_TRUE(sync_import::csvReadDiagnostics(path, s("users"), s("x")).isEmpty());
}

// Sends passes through the coordinator with the database applier behind it, so a test starts from
// a server reply instead of a folder. The short result pause keeps the runs quick.
class SyncApplyRunTest : public SyncApplyTest {
 protected:
  void SetUp() override {
    SyncApplyTest::SetUp();
    SyncCoordinator::Collaborators collaborators;
    collaborators.outZipFolder = outZipFolder();
    collaborators.resultPause = std::chrono::milliseconds(20);
    SyncCoordinator::instance().setCollaborators(collaborators);  // the database applier
  }
};

TEST_F(SyncApplyRunTest, AnInvalidCountIsReportedAsSuchNotAsAConnectionFailure) {
  // The scripted reply replaces the server's own archive: a proper encrypted zip with a readable
  // users file, so the count "many" is the only thing that can stop the pass.
  SimReply reply;
  reply.body = keltrin::sim::zipBytes(
      {{s("headers.txt"), "&server_version=7.4.2&users=2024-05-01 10:00:00Z&users_count=many", ZipEntry::Kind::file},
       {s("users.csv"), "id,first_name\n1,Ada\n", ZipEntry::Kind::file}},
      QByteArray(testing::kTestCredential), keltrin::sim::ZipEncryption::aes256);
  reply.headers = {{"Content-Type", "application/zip"}};
  server_->script(s("/all_lists"), reply);
  SyncViewModel model;
  SyncRecorder results;
  syncAndWait(model, results);
  // The result is a failure with an empty text; the reason is found in the model's progress text,
  // checked next.
  EXPECT_EQ(results.results, (QList<std::pair<bool, QString>>{{false, QString()}}));
  EXPECT_EQ(model.progressText(), s("Invalid count in header data: users_count"));
  EXPECT_EQ(count(s("users")), 0);
}

// ---------------------------------------------------------------------------------------------
// Pictures and embeddings

TEST(SyncPicturesTest, PathGivesTableAndRecordId) {
  struct Case {
    const char* path;
    std::optional<QString> table;
    const char* id;
  };
  // The id is normally the file name without its last extension. When the two folders above the
  // file are both numbers, the nearer one is the id instead: maps/9/4/floor.png gives 4. The table
  // depends on the folder names alone, so a path can have an id and no table.
  const Case cases[] = {
      {"/images/pictures/17.jpg", s("pictures"), "17"},
      {"/images/picture/5.PNG", s("pictures"), "5"},
      {"/images/map_view/3.png", s("maps_pictures"), "3"},
      {"/images/maps/9/4/floor.png", s("maps_pictures"), "4"},
      {"/catalog_items/12/34/x.jpg", s("catalog_item_pictures"), "34"},
      {"/items/abc.jpg", s("item_pictures"), "abc"},
      {"/items/7/x.jpg", s("item_pictures"), "x"},     // one numeric folder is not enough
      {"/items/a7/34/x.jpg", s("item_pictures"), "x"},  // nor a grandparent that is not a number
      {"/other/1.png", std::nullopt, "1"},
      {"/12/34/x.jpg", std::nullopt, "34"},
      {"12/34/x.jpg", std::nullopt, "x"},  // no folder before the grandparent
      {"/images/picture/name.with.dots.png", s("pictures"), "name.with.dots"},
      {"/images/picture/noextension", s("pictures"), "noextension"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sync_import::pictureTable(s(c.path)), c.table) << c.path;
    EXPECT_EQ(sync_import::getImageTypeAndId(s(c.path)).id, s(c.id)) << c.path;
  }
  EXPECT_EQ(sync_import::getImageTypeAndId(s("/items/7/x.jpg")).extension, s(".jpg"));
}

TEST_F(SyncApplyTest, PicturesGoToTheTableTheirFolderNames) {
  // Row 17 exists already, so the pass has to replace its picture; with 18 added, the table ends
  // at two rows.
  db().insert(s("pictures"), {{s("id"), 17}, {s("picture"), QByteArray("old")}});
  const QStringList names = {s("images/pictures/17.jpg"), s("images/pictures/18.jpg"), s("items/abc.jpg"),
                             s("items/42.png"), s("catalog_items/3/9.png"), s("elsewhere/5.png")};
  QStringList images;
  for (const QString& name : names) {
    // Each file holds its own relative name as its bytes, so a stored picture tells which file it
    // came from.
    write(name, name.toUtf8());
    images << QDir(folder_).filePath(name);
  }
  // The reader's own location plays no part: only the path inside the pass's folder counts.
  RecordingPassControl control;
  apply(QString(), control, images);
  EXPECT_EQ(value(s("SELECT picture FROM pictures WHERE id = 17")).toByteArray(), QByteArray("images/pictures/17.jpg"));
  EXPECT_EQ(count(s("pictures")), 2);
  // A name that is no number cannot key a row; the others of its batch are stored all the same.
  EXPECT_EQ(db().rawQuery(s("SELECT id, item_id FROM item_pictures")).size(), 1);
  EXPECT_EQ(value(s("SELECT item_id FROM item_pictures WHERE id = 42")).toLongLong(), 42);
  // For catalog_items/3/9.png only the folder 3 is a number, not the one above it, so the id comes
  // from the file name and is 9.
  EXPECT_EQ(value(s("SELECT catalog_item_id FROM catalog_item_pictures WHERE id = 9")).toLongLong(), 9);
  EXPECT_EQ(count(s("maps_pictures")), 0);
  // All six images count, including items/abc.jpg and elsewhere/5.png, which are not stored.
  EXPECT_TRUE(control.progress.contains(s("6/6")));
  EXPECT_TRUE(control.progressText.contains(s("Images Updated")));
}

class SyncEmbeddingsTest : public SyncApplyTest {
 protected:
  // A missing row, a NULL and an empty blob all come back as an empty array, so tests that must
  // tell them apart ask for typeof(embedding) or the id.
  QByteArray embeddingOf(qint64 id) {
    return value(s("SELECT embedding FROM picture_embeddings WHERE id = ?"), {id}).toByteArray();
  }
};

TEST_F(SyncEmbeddingsTest, AnyLineEndGivesTheSameBytes) {
  // The length is given because the vector contains a zero byte, where a plain C string would end.
  // Together with ff it would show any handling of the bytes as text. The second row of the file
  // has its embedding in quotes, which must make no difference.
  const QByteArray vector("\x01\x02\x03\xff\x00 face", 10);
  const QByteArray crlf = "\"id\",\"picture_id\",\"user_id\",\"embedding\",\"deleted_at\"\r\n1,11,21," +
                          vector.toBase64() + ",\r\n2,12,22,\"" + vector.toBase64() + "\",\r\n";
  QByteArray lf = crlf;
  lf.replace("\r\n", "\n");
  QList<QByteArray> stored;
  for (const QByteArray& file : {crlf, lf}) {
    // Emptied for each file, so the second comparison cannot pass on rows left by the first.
    db().execute(s("DELETE FROM picture_embeddings"));
    write(s("picture_embeddings.csv"), file);
    // No table is listed in the headers: the embeddings file is applied because it is in the
    // folder.
    apply(QString());
    EXPECT_EQ(count(s("picture_embeddings")), 2);
    stored << embeddingOf(1) + embeddingOf(2);
  }
  EXPECT_EQ(stored[0], vector + vector);
  EXPECT_EQ(stored[1], stored[0]);
  EXPECT_EQ(value(s("SELECT typeof(embedding) FROM picture_embeddings WHERE id = 2")).toString(), s("blob"));
}

TEST_F(SyncEmbeddingsTest, DeletionsAndEmbeddingsThatAreNotBase64) {
  db().insert(s("picture_embeddings"), {{s("id"), 5}, {s("embedding"), QByteArray("keep?")}});
  db().insert(s("picture_embeddings"), {{s("id"), 6}, {s("embedding"), QByteArray("keep")}});
  // Row 5 has a valid embedding, so only its deleted_at can be what removes it. Row 6 is not in
  // the file and keeps its bytes.
  write(s("picture_embeddings.csv"),
        "id,picture_id,user_id,embedding,deleted_at\n"
        "5,1,1,AAAA,0\n"      // any text in deleted_at deletes, "0" too
        "7,1,1,not base64!,\n"
        "8,1,1,,\n"
        "9\n");                // too short to reach its embedding: stored without one
  apply(QString());
  EXPECT_FALSE(value(s("SELECT id FROM picture_embeddings WHERE id = 5")).isValid());
  EXPECT_EQ(embeddingOf(6), QByteArray("keep"));
  EXPECT_EQ(value(s("SELECT typeof(embedding) FROM picture_embeddings WHERE id = 7")).toString(), s("null"));
  EXPECT_EQ(value(s("SELECT typeof(embedding) FROM picture_embeddings WHERE id = 8")).toString(), s("null"));
  EXPECT_EQ(count(s("picture_embeddings")), 4);  // 6, 7, 8, 9
}

TEST_F(SyncEmbeddingsTest, AHeadersEntryRecordsTheVersionAndLeavesTheBytes) {
  const QByteArray vector("\x10\x20\x30\x40", 4);
  write(s("picture_embeddings.csv"), "id,picture_id,user_id,embedding\r\n1,11,21," + vector.toBase64() + "\r\n");
  StatementRecorder recorder;
  // Here the table is listed as well. The entry yields a result and a version, but the table loop
  // must not import the file a second time, as that would put the base64 text where the decoded
  // bytes are.
  const SyncPassApplication applied = apply(tableHeaders({{s("picture_embeddings"), 1}}));
  EXPECT_EQ(embeddingOf(1), vector);
  EXPECT_EQ(value(s("SELECT typeof(embedding) FROM picture_embeddings")).toString(), s("blob"));
  EXPECT_TRUE(recorder.naming(s("picture_embeddings")).isEmpty());  // only the embeddings step wrote
  const UpdateDBResult* embeddings = resultOf(applied, s("picture_embeddings"));
  ASSERT_TRUE(embeddings);
  EXPECT_TRUE(embeddings->success);
  EXPECT_EQ(version(s("picture_embeddings")), kStoredVersion);
}

TEST_F(SyncEmbeddingsTest, AFileWithoutTheRequiredColumnsEmptiesTheListedVersion) {
  DatabaseUtils::instance().setTableVersion(s("picture_embeddings"), s("2024-04-01 10:00:00"));
  // The picture_id column is missing. The file is refused as a whole, and the version set above is
  // emptied along with it.
  write(s("picture_embeddings.csv"), "id,user_id,embedding\n1,21,AAAA\n");
  const SyncPassApplication applied = apply(tableHeaders({{s("picture_embeddings"), 1}}));
  EXPECT_EQ(count(s("picture_embeddings")), 0);
  ASSERT_TRUE(resultOf(applied, s("picture_embeddings")));
  EXPECT_FALSE(resultOf(applied, s("picture_embeddings"))->success);
  EXPECT_EQ(version(s("picture_embeddings")), QString());
}

// ---------------------------------------------------------------------------------------------
// A data reset during a run

// The secure store, where one entry's writes and removals wait while the test holds it: a
// preference write held part-way.
class HoldingSecureStore : public vane::MemorySecureStore {
 public:
  // Has to be called before the operation reaches the store; one that is already past its wait is
  // not stopped.
  void hold(const QString& entry) { held_ = entry; }
  // Waiting operations look again every 5 ms, so they go on shortly afterwards and only while the
  // event loop runs.
  void release() { held_.clear(); }
  // Operations waiting on the held entry.
  int waiting() const { return waiting_; }

  // The wait comes before the write, so a held entry is not yet in the store. The arguments are
  // taken by value because the coroutine still needs them after it has been suspended.
  QCoro::Task<void> write(QString key, QString value) override {
    QCoro::Task<void> waiting = waitWhileHeld(key);
    co_await std::move(waiting);
    QCoro::Task<void> writing = MemorySecureStore::write(key, value);
    co_await std::move(writing);
  }
  QCoro::Task<void> remove(QString key) override {
    QCoro::Task<void> waiting = waitWhileHeld(key);
    co_await std::move(waiting);
    QCoro::Task<void> removing = MemorySecureStore::remove(key);
    co_await std::move(removing);
  }

 private:
  QCoro::Task<void> waitWhileHeld(QString key) {
    // An empty held_ means nothing is held. The loop below compares the key anew each time, so
    // holding a different entry also lets the earlier waiters go.
    if (held_.isEmpty() || key != held_) co_return;
    ++waiting_;
    while (key == held_) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    --waiting_;
  }

  QString held_;
  int waiting_ = 0;
};

// What the application's data reset does to what a synchronisation writes: the run reset, every
// preference removed (the server details and the reader profile with them), the database
// deleted and made anew.
QCoro::Task<void> resetTheReadersData() {
  // Comes first and without waiting, so the requests have already been told when the slower
  // removals begin. The profile copy case relies on this: it checks the results while the clearing
  // is still stuck in the secure store.
  SyncViewModel::forceReset();
  QCoro::Task<bool> clearing = PreferenceHelper::instance().clear();
  co_await std::move(clearing);
  // Starts only after the preferences are cleared, so a held secure entry delays the deletion of
  // the database as well.
  QCoro::Task<void> emptying = DatabaseUtils::instance().clearDatabase(testing::kSyncDatabase);
  co_await std::move(emptying);
}

// Where the run is when the reset comes: the server holds the archive; the archive is being
// extracted; the users table is next; the worker writes the users it has read, past its last look
// at the run's cancel; the reader profile is being copied into the preferences.
enum class ResetMoment { download, extraction, usersTable, usersRows, profileCopy };

std::string momentName(const ::testing::TestParamInfo<ResetMoment>& info) {
  switch (info.param) {
    case ResetMoment::download:
      return "WhileTheServerHoldsTheDownload";
    case ResetMoment::extraction:
      return "WhileTheArchiveIsExtracted";
    case ResetMoment::usersTable:
      return "WhenTheUsersTableIsNext";
    case ResetMoment::usersRows:
      return "WhileTheUsersAreWritten";
    case ResetMoment::profileCopy:
      return "WhileTheProfileIsCopied";
  }
  // Reached only by a value that is not one of the enumerators.
  return "";
}

class SyncResetTest : public SyncApplyRunTest, public ::testing::WithParamInterface<ResetMoment> {
 protected:
  // GoogleTest constructs the fixture before it calls SetUp, so the holding store is in place by
  // then. The member's initialiser has run before this body, so store_ is not null here.
  SyncResetTest() { secureStore_ = store_; }

  // Three passes of users, and this reader's profile with them.
  ListsEndpoint::Config listsConfig() const override {
    ListsEndpoint::Config config;
    // 60 people at 25 a page arrive as 25, 25 and 10.
    config.people = 60;
    config.usersPerPage = 25;
    config.pictures = ListsEndpoint::Pictures::none;
    config.profile = ListsEndpoint::Profile::entry;
    return config;
  }

  // Kept under its own type as well, so that the test can hold and release entries of the store
  // the application uses.
  std::shared_ptr<HoldingSecureStore> store_ = std::make_shared<HoldingSecureStore>();
};

TEST_P(SyncResetTest, EveryWaitingRequestFailsAtOnceAndThePassLetGoWritesNothing) {
  const ResetMoment moment = GetParam();
  run(details().setSyncType(s("versioned_tables")));
  // This hold and the two below are in place before the run starts; set later, they could miss the
  // moment. The other two cases are triggered by the progress text instead.
  if (moment == ResetMoment::download) server_->hold(s("/all_lists"));
  if (moment == ResetMoment::profileCopy) store_->hold(s("preference.mifare_key_a"));
  std::optional<StatementGate> usersWrite;
  if (moment == ResetMoment::usersRows) usersWrite.emplace(s("INSERT OR REPLACE INTO \"users\" ("));

  // The progress dialog's request, and a background one that joined its run.
  SyncViewModel dialog;
  SyncViewModel background;
  SyncRecorder dialogHeard, backgroundHeard;
  bool reset = false;
  // No sum of list sizes can be -1, so the later comparison fails if the reset never came.
  qsizetype noticesBefore = -1;
  // Holds the extraction in the pool's queue: the pass has the archive and its password then.
  std::optional<PoolGate> pool;
  const auto resetStarts = [&] {
    // Set before the reset itself, because the reset may change the dialog's model and call the
    // handler below again. The notices so far are counted here, as earlier passes may rightly have
    // sent some.
    reset = true;
    noticesBefore = dialogHeard.tablesUpdated.size() + backgroundHeard.tablesUpdated.size();
  };
  QObject::connect(&dialog, &SyncViewModel::changed, &dialog, [&] {
    // Without this, a change during or after the reset could start a second one or take the pool
    // again.
    if (reset) return;
    if (moment == ResetMoment::extraction && dialog.progressText() == u"Extracting Files..." && !pool) {
      pool.emplace();
    } else if (moment == ResetMoment::usersTable && dialog.progressText() == u"Updating users") {
      // The reset runs to its end before the pass goes on.
      resetStarts();
      run(resetTheReadersData());
    }
  });
  auto starting = dialog.syncTables(dialogHeard.callbacks());
  auto joining = background.synchronizeLists(backgroundHeard.callbacks(), false);

  // One entry exactly: a request that was told twice, or also got an ordinary result, fails the
  // comparison.
  const QList<std::pair<bool, QString>> stopped{{false, s(SyncViewModel::kStoppedByDataReset)}};
  if (moment == ResetMoment::download) {
    // A count of one although two requests wait: the background request shares the dialog's
    // download.
    ASSERT_TRUE(spinUntil([&] { return server_->heldCount(s("/all_lists")) == 1; }, 10000));
    resetStarts();
    run(resetTheReadersData());
    server_->release(s("/all_lists"));
  } else if (moment == ResetMoment::extraction) {
    // Once the pass waits for its extraction, the reset; the extraction runs as the reset goes on.
    ASSERT_TRUE(spinUntil([&] { return pool.has_value(); }, 10000));
    resetStarts();
    auto resetting = resetTheReadersData();
    // The pool is let go only after the reset has begun, so the extraction runs for a pass that
    // has already been dropped.
    pool.reset();
    ASSERT_TRUE(spinUntil([&] { return resetting.isReady(); }, 10000));
  } else if (moment == ResetMoment::usersRows) {
    // The worker completes the table after the reset: its version must not reach the new file.
    ASSERT_TRUE(spinUntil([&] { return usersWrite->holding(); }, 30000)) << "the users were not written";
    resetStarts();
    run(resetTheReadersData());
    usersWrite->release();
  } else if (moment == ResetMoment::profileCopy) {
    ASSERT_TRUE(spinUntil([&] { return store_->waiting() > 0; }, 30000)) << "the profile was not copied";
    resetStarts();
    // Its removal of the secure entries waits behind the held write.
    auto resetting = resetTheReadersData();
    // Checked before the store is released. The reset is still waiting there, so the answer must
    // have come from its first step.
    EXPECT_EQ(dialogHeard.results, stopped) << "not at once";
    store_->release();
    ASSERT_TRUE(spinUntil([&] { return resetting.isReady(); }, 10000));
  }
  // The workers are waited for too: one may outlast the pass that started it, and a row it wrote
  // late would be missed by checks made too early.
  ASSERT_TRUE(spinUntil([&] { return reset && starting.isReady() && SyncDataApplier::activeWorkers() == 0; }, 30000))
      << "reset: " << reset;

  // Every request that waited heard of the reset, once; nothing of the pass reached them after it.
  EXPECT_EQ(dialogHeard.results, stopped);
  EXPECT_EQ(backgroundHeard.results, stopped);
  EXPECT_EQ(dialogHeard.tablesUpdated.size() + backgroundHeard.tablesUpdated.size(), noticesBefore);
  EXPECT_EQ(dialogHeard.profileUpdates + backgroundHeard.profileUpdates, 0);
  // Nothing of the pass in the new database, the emptied preferences or the working folder.
  EXPECT_EQ(count(s("users")), 0);
  // An empty versions table shows that the worker's late completion of users recorded nothing in
  // the new database.
  EXPECT_EQ(count(s("versions")), 0);
  EXPECT_EQ(details().getServerVersion(), QString());
  EXPECT_EQ(details().getServerType(), QString());
  // These entries would come from the reader profile or the settings of the dropped run.
  for (const char* key : {"rp_name", "reader_name", "door_id", "startup_mode"}) {
    EXPECT_FALSE(PreferenceHelper::instance().contains(s(key))) << key << " was copied into the emptied preferences";
  }
  // The held write does go through once it is released; the removal waiting behind it has to take
  // the entry away again.
  EXPECT_FALSE(store_->entries().contains(s("preference.mifare_key_a")));
  EXPECT_EQ(leftovers(), QStringList());
  // A screen opened now shows neither a run nor the dropped run's progress.
  EXPECT_FALSE(SyncCoordinator::instance().syncInProgress());
  // A model made after the reset must begin with the plain waiting text, not the last text of the
  // dropped run.
  SyncViewModel opened;
  EXPECT_FALSE(opened.syncing());
  EXPECT_EQ(opened.progressText(), s("Please wait..."));
  EXPECT_EQ(opened.progressPrint(), QString());
}

// The names become the endings of the test names, such as
// AtEachStep/SyncResetTest.EveryWaitingRequestFailsAtOnceAndThePassLetGoWritesNothing/WhileTheUsersAreWritten,
// so a single moment can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(AtEachStep, SyncResetTest,
                         ::testing::Values(ResetMoment::download, ResetMoment::extraction, ResetMoment::usersTable,
                                           ResetMoment::usersRows, ResetMoment::profileCopy),
                         momentName);

// ---------------------------------------------------------------------------------------------
// End to end

class SyncEndToEndTest : public SyncApplyRunTest {
 protected:
  ListsEndpoint::Config listsConfig() const override {
    ListsEndpoint::Config config;
    // 450 people at 200 a page come as 200, 200 and 50, so the last page is a partial one. The 300
    // pictures fill three archives of 100.
    config.people = 450;
    config.usersPerPage = 200;
    config.maxPictures = 300;
    config.picturesPerArchive = 100;
    return config;
  }
};

TEST_F(SyncEndToEndTest, AFullSyncFromTheSeededDataSetFindsABadgeWithItsPhoto) {
  run(details().setSyncType(s("versioned_tables")));
  SyncViewModel model;
  SyncRecorder results;
  syncAndWait(model, results, true, 60000);
  ASSERT_EQ(results.results, (QList<std::pair<bool, QString>>{{true, s("7.4.2")}}));
  // Three pages of users: every table arrived whole.
  EXPECT_EQ(count(s("users")), 450);
  EXPECT_EQ(count(s("badges")), 450);  // the retired badges were deleted
  // Compared with what the server holds and not with a fixed number, so the check follows the
  // seeded data.
  EXPECT_EQ(count(s("groups")), lists_->rowCount(s("groups")));
  EXPECT_EQ(count(s("pictures")), 300);
  EXPECT_EQ(version(s("users")), kStoredVersion);
  // The offset ends at the number of users, which shows that the paging went through to the last
  // one.
  EXPECT_EQ(version(s("users_offset")), s("450"));

  // The look-up of a badge holder, as a scan makes it, with the photo of the holder.
  const DbRows found = DatabaseUtils::instance().readServer().rawQuery(
      s("SELECT users.id, first_name, last_name, users.is_visitor, badges.pin_exempt, pictures.picture FROM badges "
        "LEFT JOIN users ON badges.user_id = users.id LEFT JOIN pictures ON pictures.id = users.picture "
        "WHERE badges.badge_no = ? COLLATE NOCASE LIMIT 1"),
      {s("100084")});  // the badge of person 12
  ASSERT_EQ(found.size(), 1);
  const DbRow& holder = found.first();
  EXPECT_EQ(holder.value(s("id")).toLongLong(), 12);
  EXPECT_EQ(holder.value(s("last_name")).toString(), s("Eriksen"));
  EXPECT_EQ(holder.value(s("pin_exempt")).toLongLong(), 1);  // "true"
  // Decoding the image checks the stored bytes themselves; a picture damaged on the way would give
  // an empty size.
  const QImage photo = QImage::fromData(holder.value(s("picture")).toByteArray());
  EXPECT_EQ(photo.size(), QSize(48, 48));
  // Texts the server coded arrive as they were.
  EXPECT_EQ(value(s("SELECT address FROM companies WHERE id = 1")).toString(), s("12 Mill Road\nUnit 4"));
  EXPECT_EQ(value(s("SELECT address_2 FROM companies WHERE id = 2")).toString(), s("Floor 2, East"));
  // Both sides are counted, so the number is not fixed here: ids 3, 19, 35 and so on fit the rule,
  // since 3 * 11 = 33 leaves 1 when divided by 16. A name cut at its comma would make the left
  // side smaller.
  EXPECT_EQ(value(s("SELECT COUNT(*) FROM users WHERE last_name = 'Brennan, Jr.'")).toLongLong(),
            value(s("SELECT COUNT(*) FROM users WHERE id * 11 % 16 = 1")).toLongLong());
  // One notice for each of the three passes; badges arrived with the first.
  ASSERT_EQ(results.tablesUpdated.size(), 3);
  EXPECT_TRUE(results.tablesUpdated[0].contains(s("badges")));
}

}  // namespace
}  // namespace ktr
