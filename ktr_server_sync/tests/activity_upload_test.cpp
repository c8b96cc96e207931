// The activity queue against a real database file and the server simulator on 127.0.0.1.

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/server/server_request.h"
#include "ktr_server_sync/tests/server_test_support.h"
#include "tools/sim_server/activities_endpoint.h"
#include "tools/testing/log_capture.h"

namespace ktr {

// Readable failures: column=value (type) pairs.
void PrintTo(const DbRow& row, std::ostream* out) {
  // GoogleTest finds this overload by argument-dependent lookup, so it has to stand in DbRow's
  // namespace and outside the anonymous one below. The type is printed too, because a text "5" and
  // a number 5 would otherwise look alike in a failed comparison.
  for (const QString& column : row.columns()) {
    const QVariant value = row.value(column);
    *out << column.toStdString() << '=' << value.toString().toStdString() << " (" << value.typeName() << ") ";
  }
}

namespace {

using keltrin::sim::ActivitiesEndpoint;
using keltrin::sim::activityField;
using keltrin::sim::SimReply;
using keltrin::sim::SimServer;
using ktr::testing::run;

// The kill test hands these same values to its helper process, so both processes open one database
// file.
const DbParams kDbParams{QStringLiteral("keltrin_db.db3"), 19, QStringLiteral("db_password")};

using ktr::s;

// Spins the event loop until `done` holds or `timeoutMs` passes.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  QDeadlineTimer deadline(timeoutMs);
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // time-out of 0. Events must be processed in between, because the coroutines make progress
  // through the event loop; the short sleep keeps an idle wait from taking a whole core.
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
  return true;
}

// A queue row as the enqueue writes it; `id` set explicitly where a test needs gaps.
DbRow queuedRow(std::optional<qint64> id, const QString& badge, const QString& content = {},
                const QString& hostName = {}) {
  DbRow row;
  // Without an id the database assigns the next one, which is why such tests read the ids back
  // with queuedIds() instead of assuming them.
  if (id) row.insert(s("id"), *id);
  row.insert(s("request"), s("ACCESS"));
  row.insert(s("user_id"), 1);
  row.insert(s("door_id"), 2);
  row.insert(s("reader_id"), s("3"));
  row.insert(s("timestamp"), s("2024-05-01 10:20:30.123Z"));
  row.insert(s("enter_exit"), 1);
  // The default arguments are null strings. They are replaced by an empty text, since a column
  // without a value is uploaded as "null" and would change both the line and its length.
  row.insert(s("badge_no"), badge.isNull() ? s("") : badge);
  row.insert(s("status"), s("GRANTED"));
  row.insert(s("search"), s("false"));
  row.insert(s("host_name"), hostName.isNull() ? s("") : hostName);
  row.insert(s("message_content"), content.isNull() ? s("") : content);
  return row;
}

// The line of queuedRow(..., badge) without a message content or host is 135 characters plus
// the badge: a badge of length n - 135 makes a line of exactly n characters.
constexpr int kFixedLineChars = 135;

// Gives each test its own program-data folder, a freshly loaded database and reset upload and
// enqueue singletons, and records the statuses they publish. The server is not started here: tests
// call startServer() when they need it, so the unreachable and no-server cases can use the same
// fixture.
class ActivityUploadTest : public ktr::testing::ServerLinkTest {
 protected:
  void SetUp() override {
    ServerLinkTest::SetUp();
    ASSERT_TRUE(programData_.isValid());
    // The variable is redirected before loadDatabase(), so the database file is made in the
    // temporary folder. The old value is kept for TearDown because the environment belongs to the
    // whole test process.
    previousProgramData_ = qgetenv("ProgramData");
    qputenv("ProgramData", programData_.path().toUtf8());
    PostDataToServer::instance().reset();
    // Short time-outs keep a test with a silent server brief. A test that delays a reply must stay
    // below 3000 ms or set its own limit, as the reply test does with 400 ms.
    PostDataToServer::instance().setOptions({.postTimeoutMs = 3000, .checkTimeoutMs = 2000});
    ServerEnqueueRequests::instance().reset();
    loadDatabase();
    // The listener writes into this fixture, so TearDown cancels the subscription before anything
    // else.
    subscription_ = ServerStatusStream::instance().serverStatusStream().listen(
        [this](const ServerStatus& status) { statuses_.append(status); });
  }

  void TearDown() override {
    subscription_.cancel();
    // The uploader is reset before the database it reads from, and the base fixture is torn down
    // last because this one was set up on top of it.
    PostDataToServer::instance().reset();
    db().reset();
    qputenv("ProgramData", previousProgramData_);
    ServerLinkTest::TearDown();
  }

  static DatabaseUtils& db() { return DatabaseUtils::instance(); }

  void loadDatabase() {
    // Resetting first allows a second call within one test: the kill test reloads the file after
    // another process has worked on it. The same secure store is passed each time, so the stored
    // password still fits the file.
    db().reset();
    db().setCollaborators({secureStore_, {}});
    run(db().load(kDbParams, {}));
  }

  // A simulator with the activities endpoint, the reader pointed at it and a server version
  // stored, so uploads go to /activities/.
  void startServer() {
    server_ = startSimulator();
    endpoint_ = std::make_unique<ActivitiesEndpoint>(*server_);
    pointAt(*server_);
    run(details().setServerVersion(s("4.2")));
  }

  void insertRows(const QList<DbRow>& rows) {
    // Writes to the table directly instead of through the enqueue. No pass is requested and no
    // history row appears, so the test alone decides when an upload starts.
    auto batch = db().server().batch();
    for (const DbRow& row : rows) batch->insert(s("activity_queue"), row, DbConflictAlgorithm::replace);
    batch->commit(false, true);
  }

  QList<qint64> queuedIds() {
    QList<qint64> ids;
    // Sorted by id, the order in which rows are uploaded, so tests can compare the rest of the
    // queue with `ids.mid(sent)`.
    for (const DbRow& row : db().server().rawQuery(s("SELECT id FROM activity_queue ORDER BY id"))) {
      ids << row.value(s("id")).toLongLong();
    }
    return ids;
  }

  QList<ActivitiesEndpoint::Upload> uploads() const { return endpoint_->uploads(); }

  QTemporaryDir programData_;
  QByteArray previousProgramData_;
  // Declared before endpoint_, which is built on *server_: members are destroyed in reverse order,
  // so the endpoint goes first.
  std::unique_ptr<SimServer> server_;
  std::unique_ptr<ActivitiesEndpoint> endpoint_;
  QList<ServerStatus> statuses_;
  vane::EventStream<ServerStatus>::Subscription subscription_;
};

// ---------------------------------------------------------------------------------------------
// Enqueue

TEST(QueueTimestamp, IsUtcWithMillisecondsAndMicrosecondsOnlyWhenNotZero) {
  using namespace std::chrono;
  // The base is a chrono value because QDateTime holds no more than milliseconds. The fraction has
  // three digits when nothing is left below the millisecond (120000 µs gives ".120") and six
  // otherwise (7 µs gives ".000007"), so the leading zeros must survive.
  const sys_time<microseconds> base = sys_days{year{2024} / 5 / 1} + 10h + 20min + 30s;
  const struct {
    microseconds fraction;
    const char* expected;
  } cases[] = {
      {microseconds(0), "2024-05-01 10:20:30.000Z"},
      {microseconds(123000), "2024-05-01 10:20:30.123Z"},
      {microseconds(120000), "2024-05-01 10:20:30.120Z"},
      {microseconds(123456), "2024-05-01 10:20:30.123456Z"},
      {microseconds(7), "2024-05-01 10:20:30.000007Z"},
      {microseconds(500), "2024-05-01 10:20:30.000500Z"},
      {microseconds(999999), "2024-05-01 10:20:30.999999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ServerEnqueueRequests::formatQueueTimestamp(base + c.fraction), s(c.expected)) << c.expected;
  }
}

TEST_F(ActivityUploadTest, EnqueueWritesTheQueueRowAndTheLogRowWithItsOverrides) {
  startServer();
  // The stored device id becomes the reader_id of both rows; the request itself carries none.
  run(details().setServerDeviceId(31));

  ServerRequest request(s("VEHICLE_ACCESS"), {.badgeNo = s("B-17"),
                                              .doorId = 5,
                                              .hostName = s("Ann Host"),
                                              .search = true,
                                              .status = s("ACCESS_GRANTED"),
                                              .userId = 12});
  // The request's own exit code is 0 and differs from the override 44 below, so a mix-up between
  // the queue row and the history row shows.
  request.enterExit = 0;
  request.messageContent = s("Exit granted&raw_badge_data=B-17");

  // The overrides change the history row alone. Extra content is appended as "&name=value" with
  // the value percent-encoded: "KL 12&3%" becomes "KL%2012%263%25", while the request's existing
  // content is kept as it stands.
  const struct {
    const char* name;
    EnqueueOptions options;
    qint64 loggedUserId;
    qint64 loggedEnterExit;
    const char* loggedContent;
  } cases[] = {
      {"no overrides", {.timestamp = s("2024-05-01 10:20:30.123Z")}, 12, 0, "Exit granted&raw_badge_data=B-17"},
      {"vehicle exit",
       {.enterExitForActivityLog = 44,
        .extraMessageContentForActivityLog = {{s("is_vehicle"), s("1")}, {s("license_plate"), s("KL 12&3%")}},
        .timestamp = s("2024-05-01 10:20:30.123Z")},
       12,
       44,
       "Exit granted&raw_badge_data=B-17&is_vehicle=1&license_plate=KL%2012%263%25"},
      {"enrolled user",
       {.enrolledUserIdForActivityLog = 77, .timestamp = s("2024-05-01 10:20:30.123Z")},
       77,
       0,
       "Exit granted&raw_badge_data=B-17"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both tables are emptied so that each case finds exactly one row in each.
    db().server().execute(s("DELETE FROM activity_queue; DELETE FROM activity_log"));
    statuses_.clear();
    endpoint_->setReply(ActivitiesEndpoint::plainReply("unsuccessful"));  // keeps the row to read back

    run(ServerEnqueueRequests::instance().enqueueServerRequest(request, c.options));
    // value(0) gives a default instead of failing on an empty list, so a missing status is
    // reported as a mismatch rather than a crash.
    EXPECT_EQ(statuses_.value(0), ServerStatus::UPDATE_QUEUE_COUNTER);

    const DbRows queued = db().server().rawQuery(
        s("SELECT request, user_id, door_id, reader_id, timestamp, enter_exit, badge_no, status, search, host_name, "
          "message_content, deleted_at FROM activity_queue"));
    ASSERT_EQ(queued.size(), 1);
    const DbRow expectedQueue{{s("request"), s("VEHICLE_ACCESS")},
                              {s("user_id"), qint64(12)},
                              {s("door_id"), qint64(5)},
                              {s("reader_id"), qint64(31)},
                              {s("timestamp"), s("2024-05-01 10:20:30.123Z")},
                              {s("enter_exit"), qint64(0)},
                              {s("badge_no"), s("B-17")},
                              {s("status"), s("ACCESS_GRANTED")},
                              {s("search"), s("true")},
                              {s("host_name"), s("Ann Host")},
                              {s("message_content"), s("Exit granted&raw_badge_data=B-17")},
                              {s("deleted_at"), QVariant()}};
    // Whole rows are compared, so a wrong column type fails as well as a wrong value.
    EXPECT_EQ(queued.first(), expectedQueue);

    const DbRows logged = db().server().rawQuery(
        s("SELECT request, user_id, door_id, reader_id, timestamp, enter_exit, badge_no, status, search, host_name, "
          "message_content, deleted_at FROM activity_log"));
    ASSERT_EQ(logged.size(), 1);
    // The history row starts as a copy of the queue row and differs in just the three columns set
    // below; any other difference is an error.
    DbRow expectedLog = expectedQueue;
    expectedLog.insert(s("user_id"), c.loggedUserId);
    expectedLog.insert(s("enter_exit"), c.loggedEnterExit);
    expectedLog.insert(s("message_content"), s(c.loggedContent));
    EXPECT_EQ(logged.first(), expectedLog);

    // The enqueue asked for a pass: the server sees the queued activity (with the request's own
    // code, not the logged one) without anyone else starting an upload.
    const qsizetype before = uploads().size();
    ASSERT_TRUE(waitUntil([&] { return uploads().size() > before; }));
    const auto activities = uploads().last().activities;
    ASSERT_EQ(activities.size(), 1);
    EXPECT_EQ(activityField(activities.first(), s("enter_exit")), s("0"));
    EXPECT_EQ(activityField(activities.first(), s("user_id")), s("12"));
    run(PostDataToServer::instance().postNow());  // lets the requested pass end
  }
}

TEST_F(ActivityUploadTest, EnqueueWithoutATimestampWritesTheCurrentUtcTime) {
  // A zone far from UTC, with a half-hour offset, so local time cannot pass for UTC.
  const QByteArray previousTz = qgetenv("TZ");
  qputenv("TZ", "Asia/Kolkata");
  // The C library keeps the zone it read earlier, so it has to be told to read TZ again, here and
  // after the restore.
  tzset();
  // One millisecond of slack on each side absorbs the rounding between this clock reading and the
  // stamp's.
  const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
  run(ServerEnqueueRequests::instance().enqueueServerRequest(ServerRequest(s("LOGIN"))));
  const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);
  // Restored before the first assertion, because a failed ASSERT leaves the function at once and
  // later tests would then run in this zone.
  previousTz.isNull() ? qunsetenv("TZ") : qputenv("TZ", previousTz);
  tzset();

  const QString stamp =
      db().server().rawQuery(s("SELECT timestamp FROM activity_queue")).value(0).value(s("timestamp")).toString();
  const QRegularExpression shape(s("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}(\\d{3})?Z$"));
  ASSERT_TRUE(shape.match(stamp).hasMatch()) << stamp.toStdString();
  EXPECT_FALSE(stamp.endsWith(s("000Z")) && stamp.size() == 30) << "zero microseconds must not be written";
  // The first 23 characters end with the milliseconds ("2024-05-01 10:20:30.123"), so optional
  // microseconds and the "Z" are cut off. That can make the parsed time up to a millisecond early,
  // hence the extra slack in the lower bound.
  QDateTime parsed = QDateTime::fromString(stamp.left(23), s("yyyy-MM-dd HH:mm:ss.zzz"));
  // fromString yields a local time; this relabels the same digits as UTC without converting them.
  parsed.setTimeSpec(Qt::UTC);
  EXPECT_GE(parsed, before.addMSecs(-1)) << stamp.toStdString();
  EXPECT_LE(parsed, after) << stamp.toStdString();
  // The same stamp goes to the history.
  EXPECT_EQ(db().server().rawQuery(s("SELECT timestamp FROM activity_log")).value(0).value(s("timestamp")).toString(),
            stamp);
  // The enqueue asked for a pass of its own. Passes run in call order, so once this one has ended
  // that one has too, before TearDown resets the database.
  run(PostDataToServer::instance().postNow());
}

TEST_F(ActivityUploadTest, RequestsTheDemoModeSinkTakesAreNeitherQueuedNorUploaded) {
  startServer();
  bool demoModeOn = true;
  QStringList taken;
  QList<qint64> takenCodes;
  // The sink sees a request before anything is stored: true means it took the request, false sends
  // it on to the queue, and an exception passes through to the caller. It reads `demoModeOn` by
  // reference, so the test can switch the mode without installing another sink.
  ServerEnqueueRequests::instance().setDemoModeSink([&](const ServerRequest& request, const EnqueueOptions& options) {
    if (!demoModeOn) return false;
    if (request.request == s("FAIL")) throw std::runtime_error("demo history unwritable");
    taken << request.request;
    // The demo history row takes the options' changes as the main one would.
    takenCodes << options.enterExitForActivityLog;
    return true;
  });
  const auto rowsIn = [&](const char* table) {
    return DatabaseInterface::firstIntValue(db().server().rawQuery(s("SELECT COUNT(*) FROM ") + s(table)));
  };

  run(ServerEnqueueRequests::instance().enqueueServerRequest(ServerRequest(s("ACCESS")),
                                                             {.enterExitForActivityLog = 44}));
  EXPECT_EQ(taken, QStringList{s("ACCESS")});
  EXPECT_EQ(takenCodes, QList<qint64>{44}) << "the demo history logs what the main one would";
  EXPECT_EQ(rowsIn("activity_queue"), 0);
  EXPECT_EQ(rowsIn("activity_log"), 0);
  // Not even the queue counter is announced, because the queue did not change.
  EXPECT_TRUE(statuses_.isEmpty());
  // A failure of the demo history reaches the caller and still queues nothing.
  EXPECT_THROW(run(ServerEnqueueRequests::instance().enqueueServerRequest(ServerRequest(s("FAIL")))),
               std::runtime_error);
  EXPECT_EQ(rowsIn("activity_queue"), 0);
  // An explicit pass makes the check below conclusive: had a row slipped into the queue, it would
  // be uploaded here.
  run(PostDataToServer::instance().postNow());
  EXPECT_TRUE(uploads().isEmpty());

  // Out of demo mode the sink declines and the request takes its usual road.
  demoModeOn = false;
  run(ServerEnqueueRequests::instance().enqueueServerRequest(ServerRequest(s("LOGIN"))));
  EXPECT_EQ(rowsIn("activity_queue"), 1);
  EXPECT_EQ(rowsIn("activity_log"), 1);
  // No upload is started by the test, so this also shows that a declined request asks for its pass
  // as usual.
  ASSERT_TRUE(waitUntil([&] { return !uploads().isEmpty(); }));
  run(PostDataToServer::instance().postNow());
}

TEST_F(ActivityUploadTest, WithoutADatabaseEnqueueFailsAndAPassEndsWithoutARequest) {
  startServer();
  db().reset();
  keltrin::testing::LogCapture log(s("keltrin.server"));

  // The failure comes before any status is published, so listeners are not told of a queue change
  // that never happened.
  EXPECT_THROW(run(ServerEnqueueRequests::instance().enqueueServerRequest(ServerRequest(s("ACCESS")))),
               DatabaseNotInitialized);
  EXPECT_TRUE(statuses_.isEmpty());

  // Unlike the enqueue, a pass does not throw without a database: it logs the same line as for an
  // empty queue and ends.
  run(PostDataToServer::instance().postNow());
  EXPECT_TRUE(log.lines.contains(s("Queued activity record is empty")));
  EXPECT_TRUE(server_->requests().isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Upload

TEST_F(ActivityUploadTest, AnEmptyQueueMakesNoRequest) {
  startServer();
  keltrin::testing::LogCapture log(s("keltrin.server"));
  run(PostDataToServer::instance().postNow());
  // The whole log is compared, so any additional line fails the test. The queue is looked at
  // before the server is contacted; otherwise the connection check would appear among the
  // requests.
  EXPECT_EQ(log.lines, QStringList{s("Queued activity record is empty")});
  EXPECT_TRUE(server_->requests().isEmpty());
  EXPECT_TRUE(statuses_.isEmpty());
}

TEST_F(ActivityUploadTest, ThreeRowsGoInOneSignedBodyInIdOrderAndExactlyTheyAreDeleted) {
  startServer();
  DbRow withNulls = queuedRow(9, s("C-3"), {}, s("Host & Co"));
  withNulls.insert(s("user_id"), QVariant());  // a column without a value is sent as "null"
  withNulls.insert(s("timestamp"), QVariant());
  // Inserted as 7, 4, 9 but expected as 4, 7, 9: the upload follows the ids and not the insertion.
  // The gaps show that the deletion goes by the ids sent and not by a count.
  insertRows({queuedRow(7, s("B-2"), s("Door Changed: Lobby")),
              queuedRow(4, {}, s("granted&raw_badge_data=A 1&activity_form_data=&searched=false")), withNulls});

  keltrin::testing::LogCapture log;
  run(PostDataToServer::instance().postNow());

  ASSERT_EQ(uploads().size(), 1);
  const auto upload = uploads().first();
  EXPECT_EQ(upload.request.path, s("/activities/"));
  // An "&" in a message content stays, since it separates fields there, while the one in the host
  // name becomes "%26". Spaces are sent as they are.
  EXPECT_EQ(upload.lines,
            QStringList({s("&request=ACCESS&user_id=1&door_id=2&reader_id=3&timestamp=2024-05-01 10:20:30.123Z"
                           "&enter_exit=1&badge_no=&message_content=granted&raw_badge_data=A 1&activity_form_data="
                           "&searched=false&host_name="),
                         s("&request=ACCESS&user_id=1&door_id=2&reader_id=3&timestamp=2024-05-01 10:20:30.123Z"
                           "&enter_exit=1&badge_no=B-2&message_content=Door Changed: Lobby&host_name="),
                         s("&request=ACCESS&user_id=null&door_id=2&reader_id=3&timestamp=null"
                           "&enter_exit=1&badge_no=C-3&message_content=&host_name=Host %26 Co")}));
  // The digest follows the last line's CR LF; both digests are the server's own.
  EXPECT_TRUE(upload.signedText.endsWith(s("\r\n")));
  EXPECT_TRUE(upload.formDigestValid);
  EXPECT_TRUE(upload.headerDigestValid);
  EXPECT_FALSE(upload.body.contains(s(ktr::testing::kTestCredential)));
  EXPECT_EQ(upload.request.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(upload.request.header("charset"), "utf-8");

  EXPECT_TRUE(queuedIds().isEmpty());
  // The counter update comes last, after the deletion, so a listener that counts the rows then
  // sees the shorter queue.
  EXPECT_EQ(statuses_, QList<ServerStatus>({ServerStatus::UPLOADING, ServerStatus::UPLOADING_COMPLETE,
                                            ServerStatus::UPDATE_QUEUE_COUNTER}));

  // The console never carries the credential, a digest or the activities themselves.
  const QString headerDigest = QString::fromLatin1(upload.request.header("credential_2"));
  // The optional is dereferenced in the loop below, so the test must stop here when it is empty.
  ASSERT_TRUE(upload.formDigest.has_value());
  // allLines is searched rather than one category, so a leak through another logger counts as
  // well. "Lobby" comes from a row's message content and represents the activities themselves.
  for (const QString& line : log.allLines) {
    for (const QString& secret : {s(ktr::testing::kTestCredential), *upload.formDigest, headerDigest, s("Lobby")}) {
      EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
  }
}

TEST_F(ActivityUploadTest, TheBatchStopsAtTheRowThatCrossesTheCap) {
  startServer();
  // Rows are added until the running total exceeds the cap, and the row that exceeds it still goes
  // along. With a cap of 2500 and lines of 1000 the totals are 1000, 2000 and 3000, so three rows
  // go and the fourth waits. With a cap of 0 the first row already exceeds it, so a pass still
  // makes progress.
  const struct {
    const char* name;
    std::optional<qint64> storedCap;
    int rows;
    int lineChars;
    QList<int> batchSizes;  // rows per upload, pass after pass
  } cases[] = {
      // 10 lines make exactly 10000 characters, which does not exceed the default cap.
      {"default cap", std::nullopt, 12, 1000, {11, 1}},
      {"-1 stands for 100000", -1, 103, 1000, {101, 2}},
      {"cap 0 sends one row per pass", 0, 3, 200, {1, 1, 1}},
      {"a row longer than the cap goes alone", 500, 2, 2000, {1, 1}},
      {"stored cap", 2500, 4, 1000, {3, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db().server().execute(s("DELETE FROM activity_queue"));
    if (c.storedCap) {
      run(details().setMaxActivitySyncSize(*c.storedCap));
    } else {
      // The preference is removed, not set to a number, so the reader has to fall back on its
      // default. A value stored by an earlier case would otherwise stay in force.
      run(prefs().remove(server_keys::kMaxActivitySyncSize));
    }
    QList<DbRow> rows;
    // For a line of 1000 characters the badge gets 1000 - 135 = 865 of them.
    for (int i = 0; i < c.rows; ++i) rows << queuedRow({}, QString(c.lineChars - kFixedLineChars, QLatin1Char('x')));
    insertRows(rows);
    const QList<qint64> ids = queuedIds();

    const qsizetype before = uploads().size();
    qsizetype sent = 0;
    for (qsizetype pass = 0; pass < c.batchSizes.size(); ++pass) {
      const int expected = c.batchSizes[pass];
      run(PostDataToServer::instance().postNow());
      ASSERT_EQ(uploads().size(), before + pass + 1);
      const auto upload = uploads().last();
      EXPECT_EQ(upload.lines.size(), expected);
      // The recorded line has lost its CR LF, which the 135 fixed characters include: 998 + 2 =
      // 1000. If the format of a line changes, this fails first and explains wrong batch sizes.
      EXPECT_EQ(upload.lines.first().size() + 2, c.lineChars) << "the fixture's line length is off";
      sent += expected;
      // `sent` adds up over the passes, so what remains must be exactly the tail of the original
      // ids, with no row skipped or deleted early.
      EXPECT_EQ(queuedIds(), ids.mid(sent));
    }
  }
}

TEST_F(ActivityUploadTest, TheReplyDecidesWhetherTheBatchIsDeleted) {
  startServer();
  // 400 ms is well below the 1500 ms delay of the time-out case, so the reader gives up before
  // that reply arrives.
  PostDataToServer::instance().setOptions({.postTimeoutMs = 400, .checkTimeoutMs = 2000});
  // UPLOADING_COMPLETE marks the end of the exchange and not its success, so it appears in all
  // three lists. What follows it tells the outcomes apart: a counter update after a deletion, a
  // request for new credentials, or nothing.
  const QList<ServerStatus> deleted{ServerStatus::UPLOADING, ServerStatus::UPLOADING_COMPLETE,
                                    ServerStatus::UPDATE_QUEUE_COUNTER};
  const QList<ServerStatus> kept{ServerStatus::UPLOADING, ServerStatus::UPLOADING_COMPLETE};
  const QList<ServerStatus> reAuth{ServerStatus::UPLOADING, ServerStatus::UPLOADING_COMPLETE,
                                   ServerStatus::CREDENTIAL_RE_AUTH};
  const auto withDelay = [](SimReply reply, int delayMs) {
    reply.delayMs = delayMs;
    return reply;
  };
  SimReply dropped;
  dropped.closeWithoutReply = true;

  // "Unsuccessful" contains "success", so a refusal has to be recognised before the search for
  // success. The reply is parsed just for the plain content type "application/json"; with a
  // charset added the raw text is searched, and the "success" in the note is enough. A null
  // logLine stands for a pass that ends in an error instead of a verdict.
  const struct {
    const char* name;
    SimReply reply;
    QList<ServerStatus> statuses;
    const char* logLine;  // the pass's verdict on the console
  } cases[] = {
      {"plain success", ActivitiesEndpoint::plainReply("success"), deleted, "Post Success"},
      {"success in any case", ActivitiesEndpoint::plainReply("Upload SUCCESS: 1 saved", "text/plain"), deleted,
       "Post Success"},
      {"JSON success", ActivitiesEndpoint::jsonReply(s("success")), deleted, "Post Success"},
      {"unsuccessful is a refusal", ActivitiesEndpoint::plainReply("Unsuccessful: bad row"), kept,
       "Post Data Error: Unsuccessful: bad row"},
      {"JSON key decides, not other members",
       ActivitiesEndpoint::plainReply(R"({"key":"denied","note":"success"})", "application/json"), kept,
       "Post Data Error: denied"},
      {"JSON with a charset is judged by its raw text",
       ActivitiesEndpoint::plainReply(R"({"key":"denied","note":"success"})", "application/json; charset=utf-8"),
       deleted, "Post Success"},
      {"JSON without a text key", ActivitiesEndpoint::plainReply(R"({"status":"success"})", "application/json"), kept,
       nullptr},
      {"JSON that does not parse", ActivitiesEndpoint::plainReply("success{", "application/json"), kept, nullptr},
      {"invalid credential", ActivitiesEndpoint::plainReply("Error: Invalid Credential"), reAuth,
       "Post Data Error: Error: Invalid Credential"},
      {"JSON invalid credential", ActivitiesEndpoint::jsonReply(s("invalid credential")), reAuth,
       "Post Data Error: invalid credential"},
      {"status 500 even if it says success", ActivitiesEndpoint::statusReply(500, "success"), kept,
       "Post Failed: Not Connected"},
      // Only 200 confirms the rows: any other status, of any class, keeps them.
      {"status 201 even if it says success", ActivitiesEndpoint::statusReply(201, "success"), kept,
       "Post Failed: Not Connected"},
      {"status 302 even if it says success", ActivitiesEndpoint::statusReply(302, "success"), kept,
       "Post Failed: Not Connected"},
      {"status 404 even if it says success", ActivitiesEndpoint::statusReply(404, "success"), kept,
       "Post Failed: Not Connected"},
      {"time-out counts as 500", withDelay(ActivitiesEndpoint::plainReply("success"), 1500), kept,
       "Post Failed: Not Connected"},
      {"connection dropped", dropped, kept, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db().server().execute(s("DELETE FROM activity_queue"));
    insertRows({queuedRow({}, s("A-1")), queuedRow({}, s("A-2"))});
    // Read back for every case, because the rows are new each time and get their ids from the
    // database.
    const QList<qint64> ids = queuedIds();
    endpoint_->setReply(c.reply);
    statuses_.clear();
    ServerStatusStream::instance().reset();
    keltrin::testing::LogCapture log(s("keltrin.server"));

    run(PostDataToServer::instance().postNow());

    EXPECT_EQ(statuses_, c.statuses);
    // The expected status list also tells whether the rows must be gone: just the `deleted` list
    // goes with an empty queue, and a credential failure keeps the rows for a later attempt.
    EXPECT_EQ(queuedIds(), c.statuses == deleted ? QList<qint64>{} : ids);
    if (c.logLine) {
      EXPECT_TRUE(log.lines.contains(s(c.logLine))) << log.lines.join(u'\n').toStdString();
    } else {
      // Without a verdict exactly one error line is expected. Its end is left open, because it
      // depends on the kind of failure.
      EXPECT_EQ(log.linesStartingWith(s("Error: Post Failed ")).size(), 1) << log.lines.join(u'\n').toStdString();
    }
    // Wait out a delayed reply the reader gave up on, so it cannot reach the next case.
    server_->stop();
    ASSERT_TRUE(server_->start(server_->options()));
    // The reader is pointed at the server again, so it does not matter whether the restart changed
    // the port.
    pointAt(*server_);
  }
}

TEST_F(ActivityUploadTest, TheServerVersionAndTypeChooseThePath) {
  startServer();
  // Without a stored version the type is ignored and the root path is used. With one, MERIDOX gets
  // the path without the final slash and the other type gets it with the slash.
  const struct {
    const char* version;
    const char* type;
    const char* path;
  } cases[] = {{"", "", "/"}, {"", "MERIDOX", "/"}, {"4.2", "MERIDOX", "/activities"}, {"4.2", "ORION", "/activities/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + "/" + c.type);
    run(details().setServerVersion(s(c.version)));
    run(details().setServerType(s(c.type)));
    insertRows({queuedRow({}, s("P-1"))});
    keltrin::testing::LogCapture log(s("keltrin.server"));
    run(PostDataToServer::instance().postNow());
    ASSERT_FALSE(uploads().isEmpty());
    EXPECT_EQ(uploads().last().request.path, s(c.path));
    // The raw target is checked too, so the final slash is compared as it was sent.
    EXPECT_EQ(uploads().last().request.rawTarget, QByteArray(c.path));
    // The missing version is logged once, and the upload still takes place.
    EXPECT_EQ(log.linesStartingWith(s("PostData : No server version")).size(), *c.version ? 0 : 1);
    EXPECT_TRUE(queuedIds().isEmpty());
  }
}

TEST_F(ActivityUploadTest, AServerThatCannotBeReachedLeavesEveryRowQueued) {
  // A port of 0 means that no closed port was found; the test then stops, as its result would mean
  // nothing.
  const quint16 closed = keltrin::sim::closedLocalPort();
  ASSERT_NE(closed, 0);
  pointAt(s("http"), closed);
  run(details().setServerVersion(s("4.2")));
  insertRows({queuedRow({}, s("D-1")), queuedRow({}, s("D-2"))});
  const QList<qint64> ids = queuedIds();
  keltrin::testing::LogCapture log(s("keltrin.server"));

  run(PostDataToServer::instance().postNow());

  EXPECT_TRUE(log.lines.contains(s("PostData : Can not connect to server")));
  EXPECT_EQ(queuedIds(), ids);
  // The connection check fails before the upload is announced. Other statuses may be published, so
  // just the absence of this one is required.
  EXPECT_FALSE(statuses_.contains(ServerStatus::UPLOADING));

  // The next pass, with the server back, delivers them.
  startServer();
  run(PostDataToServer::instance().postNow());
  ASSERT_EQ(uploads().size(), 1);
  EXPECT_EQ(uploads().first().lines.size(), 2);
  EXPECT_TRUE(queuedIds().isEmpty());
}

TEST_F(ActivityUploadTest, RawValuesCannotAddAFieldOrAnActivity) {
  startServer();
  // The value holds both separators of the format: "&" between fields and CR LF between
  // activities. Left as they are, they would turn one row into two activities.
  const QString injected = s("1&user_id=9\r\n&request=ACCESS");
  insertRows({queuedRow({}, injected), queuedRow({}, s("ok"), s("note\r\n&request=FORGED"), s("Host\n&door_id=1"))});

  run(PostDataToServer::instance().postNow());

  ASSERT_EQ(uploads().size(), 1);
  const auto activities = uploads().first().activities;
  // Two rows must arrive as two activities, although both hold line breaks in their values.
  ASSERT_EQ(activities.size(), 2);
  const auto& first = activities[0];
  EXPECT_EQ(activityField(first, s("badge_no")), s("1%26user_id=9%0D%0A%26request=ACCESS"));
  EXPECT_EQ(activityField(first, s("user_id")), s("1"));
  EXPECT_EQ(first.size(), 9);  // exactly the nine fields of a line
  const auto& second = activities[1];
  // A message content's "&" pieces are fields by design; its line break is not.
  EXPECT_EQ(activityField(second, s("message_content")), s("note%0D%0A"));
  EXPECT_EQ(activityField(second, s("host_name")), s("Host%0A%26door_id=1"));
  EXPECT_EQ(activityField(second, s("door_id")), s("2"));
  // The digests are made over the encoded text; the server could not confirm them if the encoding
  // happened after the signing.
  EXPECT_TRUE(uploads().first().formDigestValid);
  EXPECT_TRUE(uploads().first().headerDigestValid);
}

TEST_F(ActivityUploadTest, ARowEnqueuedWhileABatchIsInFlightStaysQueued) {
  startServer();
  insertRows({queuedRow({}, s("E-1")), queuedRow({}, s("E-2"))});
  const QList<qint64> first = queuedIds();
  // The batch in flight is acknowledged late; every later upload is refused, so whatever the
  // later passes do, only the acknowledged batch may leave the queue.
  server_->script(s("/activities/"), [] {
    SimReply reply = ActivitiesEndpoint::plainReply("success");
    reply.delayMs = 300;
    return reply;
  }());
  endpoint_->setReply(ActivitiesEndpoint::plainReply("unsuccessful"));

  bool firstPassEnded = false;
  // The coroutine reads its captures through the lambda object, so the lambda needs a name and
  // must live until the pass has ended. A temporary would be gone at the first suspension.
  const auto pass = [&]() -> QCoro::Task<void> {
    co_await PostDataToServer::instance().postNow();
    firstPassEnded = true;
  };
  QCoro::Task<void> firstPass = pass();
  // The server has received the batch but not answered it, so the next enqueue falls between
  // reading the rows and deleting them.
  ASSERT_TRUE(waitUntil([&] { return uploads().size() == 1; }));
  run(ServerEnqueueRequests::instance().enqueueServerRequest(ServerRequest(s("ACCESS"), {.badgeNo = s("E-3")})));
  ASSERT_TRUE(waitUntil([&] { return firstPassEnded; }));
  run(PostDataToServer::instance().postNow());  // after the pass the enqueue asked for

  const QList<qint64> left = queuedIds();
  ASSERT_EQ(left.size(), 1);
  // The one row left is the new one: the deletion removed the ids that were sent and not whatever
  // the table held when the reply came.
  EXPECT_FALSE(first.contains(left.first()));
  EXPECT_EQ(uploads().first().lines.size(), 2);
  // The new row was offered later, and refused.
  ASSERT_GE(uploads().size(), 2);
  EXPECT_EQ(activityField(uploads().last().activities.value(0), s("badge_no")), s("E-3"));
}

TEST_F(ActivityUploadTest, PassesRunOneAtATimeInCallOrder) {
  startServer();
  run(details().setMaxActivitySyncSize(0));  // one row per pass
  insertRows({queuedRow({}, s("F-1")), queuedRow({}, s("F-2")), queuedRow({}, s("F-3"))});
  endpoint_->setDelayMs(150);

  int ended = 0;
  auto pass = [&]() -> QCoro::Task<void> {
    co_await PostDataToServer::instance().postNow();
    ++ended;
  };
  // The tasks start as soon as they are created, so all three passes are requested before the
  // event loop runs again. Their shared lambda outlives them, because the test waits for all three
  // below.
  std::vector<QCoro::Task<void>> passes;
  for (int i = 0; i < 3; ++i) passes.push_back(pass());
  // While one pass waits for its reply, the others have not even checked the server.
  ASSERT_TRUE(waitUntil([&] { return uploads().size() == 1; }));
  // Each pass asks for the server's time before it uploads. A single such request, while the first
  // reply is still held back, shows that the other two have not begun.
  EXPECT_EQ(server_->requests(s("/utc_time")).size(), 1);
  ASSERT_TRUE(waitUntil([&] { return ended == 3; }));

  ASSERT_EQ(uploads().size(), 3);
  QStringList badges;
  for (const auto& upload : uploads()) {
    ASSERT_EQ(upload.activities.size(), 1);
    badges << activityField(upload.activities.first(), s("badge_no")).value_or(QString());
  }
  // With one row per pass, the order of the badges is the order of the deletions too: a pass that
  // started early would have sent the same row twice.
  EXPECT_EQ(badges, QStringList({s("F-1"), s("F-2"), s("F-3")}));
  EXPECT_TRUE(queuedIds().isEmpty());
}

TEST_F(ActivityUploadTest, AFailedDeletionRemovesNothingAndTheRowsGoAgain) {
  startServer();
  // All 700 rows fit below the cap of 100000: the lines have 138 to 140 characters with their CR
  // LF, 97890 in total. A smaller cap could leave row 650 out of the batch, and the trigger would
  // never fire.
  run(details().setMaxActivitySyncSize(-1));
  // More rows than one DELETE statement takes, so the deletion spans several statements.
  QList<DbRow> rows;
  for (int i = 0; i < 700; ++i) rows << queuedRow({}, QStringLiteral("G-%1").arg(i));
  insertRows(rows);
  const QList<qint64> ids = queuedIds();
  // The trigger refuses one row late in the batch, after earlier statements have deleted theirs.
  // ABORT undoes the current statement alone, so those earlier rows come back just when the whole
  // deletion is one transaction that is rolled back.
  db().server().execute(
      s("CREATE TRIGGER refuse_delete BEFORE DELETE ON activity_queue WHEN OLD.id = 650 "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  keltrin::testing::LogCapture log(s("keltrin.server"));

  run(PostDataToServer::instance().postNow());

  ASSERT_EQ(uploads().size(), 1);
  // Checks that the refused row was part of the upload; without it the following checks would
  // prove nothing.
  ASSERT_GT(uploads().first().lines.size(), 650);
  // A failed deletion logs -2 in place of the number of rows removed.
  EXPECT_TRUE(log.lines.contains(s("RemovedSentItemsFromQueue: -2")));
  EXPECT_EQ(queuedIds(), ids) << "a deletion that failed half-way must remove nothing";
  // The counter is announced even though nothing was deleted.
  EXPECT_EQ(statuses_.last(), ServerStatus::UPDATE_QUEUE_COUNTER);

  db().server().execute(s("DROP TRIGGER refuse_delete"));
  log.clear();
  run(PostDataToServer::instance().postNow());
  const int sent = int(uploads().last().lines.size());
  // The batch is sent again unchanged, so a server can receive the same activities twice when a
  // deletion fails after a successful upload.
  EXPECT_EQ(uploads().first().lines, uploads().last().lines);
  EXPECT_TRUE(log.lines.contains(QStringLiteral("RemovedSentItemsFromQueue: %1").arg(sent)));
  EXPECT_EQ(queuedIds(), ids.mid(sent));
}

// A process killed while its upload waits for the reply has deleted nothing: the rows are
// delivered by the next process.
TEST_F(ActivityUploadTest, AProcessKilledDuringTheUploadLeavesEveryRowQueued) {
  startServer();
  QList<DbRow> rows;
  for (int i = 0; i < 5; ++i) rows << queuedRow({}, QStringLiteral("K-%1").arg(i));
  insertRows(rows);
  const QList<qint64> ids = queuedIds();
  // The reply is held back for a minute, so the helper is certain to be waiting for it when it is
  // killed.
  endpoint_->setDelayMs(60000);
  // The helper reads the preferences from the file, so the server address and version set above
  // must be written out before it starts.
  ASSERT_TRUE(run(prefs().flush()));

  // The helper's world: the same program-data folder, preference file and secrets.
  QJsonObject store;
  // The secrets travel in the world file, because the helper cannot reach this process's store.
  for (auto entry = secureStore_->entries().cbegin(); entry != secureStore_->entries().cend(); ++entry) {
    store.insert(entry.key(), entry.value());
  }
  const QJsonObject world{{s("digest_prefix"), s(ktr::testing::kTestDigestPrefix)},
                          {s("database_file"), kDbParams.fileName},
                          {s("database_version"), kDbParams.version},
                          {s("database_password_key"), kDbParams.passwordKey},
                          {s("secure_store"), store}};
  const QString worldPath = folder_.filePath(s("world.json"));
  {
    // The inner scope closes the file and so writes its buffer out before the helper reads it.
    QFile file(worldPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(world).toJson());
  }

  QProcess helper;
  // The helper's error output goes straight to the test's console, while its standard output is
  // collected here for the failure messages and for the "pass ended" check.
  helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  helper.start(s(KTR_UPLOAD_KILL_HELPER_PATH),
               {programData_.path(), folder_.filePath(s("prefs.json")), worldPath});
  ASSERT_TRUE(helper.waitForStarted(5000));
  // The wait also ends when the helper exits, so a helper that fails at the start is reported at
  // once and not after 20 seconds. The longer limit allows for starting a process and opening the
  // database.
  ASSERT_TRUE(waitUntil([&] { return !uploads().isEmpty() || helper.state() == QProcess::NotRunning; }, 20000))
      << helper.readAllStandardOutput().toStdString();
  ASSERT_EQ(uploads().size(), 1) << "the helper ended without uploading: "
                                 << helper.readAllStandardOutput().toStdString();
  EXPECT_EQ(uploads().first().lines.size(), 5);
  EXPECT_TRUE(uploads().first().formDigestValid);

  // A kill gives the helper no chance to clean up, so the file stays as it was in the middle of
  // the upload.
  helper.kill();
  ASSERT_TRUE(helper.waitForFinished(5000));
  // The helper prints this when its pass ends. Its absence shows that the kill came during the
  // upload.
  EXPECT_FALSE(helper.readAllStandardOutput().contains("pass ended"));

  // This process opens the file anew, to read what the helper left there rather than what it held
  // open before.
  loadDatabase();
  EXPECT_EQ(queuedIds(), ids);

  endpoint_->setDelayMs(0);
  run(PostDataToServer::instance().postNow());
  ASSERT_EQ(uploads().size(), 2);
  // The second upload carries the same five lines as the one that was cut off: the rows are
  // delivered again, not lost.
  EXPECT_EQ(uploads().last().lines, uploads().first().lines);
  EXPECT_TRUE(queuedIds().isEmpty());
}

}  // namespace
}  // namespace ktr
