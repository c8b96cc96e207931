// The server status service against the simulator on 127.0.0.1: one check at a time driven
// directly, the periodic timer, the certificate-mismatch state, the status stream and the
// "Checking for Server" dialog's state.

#include <QDateTime>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTimeZone>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ktr_server_sync/server/check_server_dialog_state.h"
#include "ktr_server_sync/server/server_log.h"
#include "ktr_server_sync/server/server_status.h"
#include "ktr_server_sync/server/server_status_service.h"
#include "ktr_server_sync/tests/server_test_support.h"
#include "tools/sim_server/sim_tls.h"
#include "tools/testing/log_capture.h"
#include "vane/platform_services.h"

namespace ktr {
namespace {

using keltrin::sim::SimReply;
using keltrin::sim::SimServer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeConnectivity;
using testing::closedPort;
using testing::run;
using testing::spinFor;

// Milliseconds, so it combines directly with the simulator's clock offset, the stored
// authentication time and QDateTime's epoch values. The re-authentication period is different:
// setReAuthTime takes plain minutes, such as 60.
constexpr qint64 kMinute = 60 * 1000;

// Spins the event loop until `done` holds or `timeoutMs` passes; true when it held.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
  // The condition is tested before the clock, so one that already holds returns true without
  // running any events, and one that a slow last pass makes true still counts even if the limit
  // went by meanwhile.
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    // The 10 limits how many milliseconds one pass may spend on pending events. Timers and sockets
    // of this thread move on only through this call; without it, the loop would spin until the
    // timeout with nothing changing.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Everything the service told the application, in order.
struct Recorder {
  // All four callbacks write into this one list, so a test can compare their relative order. Each
  // "time" entry has its value at the matching position in serverTimes, which keeps the order
  // exact while the value is compared with a tolerance.
  std::vector<std::string> events;
  std::vector<qint64> serverTimes;

  // The lambdas hold a pointer to this recorder, so it must stay alive and in place while the
  // service can call them. Each call builds a fresh set, which lets a test replace or null one
  // callback before passing it to run().
  ServerStatusService::Callbacks callbacks() {
    ServerStatusService::Callbacks callbacks;
    callbacks.onRequireCredentialReAuth = [this] { events.push_back("reauth"); };
    callbacks.onServerStatusChanged = [this](ServerStatus status) { events.push_back(toString(status).toStdString()); };
    callbacks.onServerTimeDifference = [this](qint64 ms) {
      serverTimes.push_back(ms);
      events.push_back("time");
    };
    callbacks.onWipeData = [this] { events.push_back("wipe"); };
    return callbacks;
  }
};

// These two must match the text toString gives, because the recorder stores statuses as text.
const std::string kConnected = "ServerStatus.CONNECTED";
const std::string kDisconnected = "ServerStatus.DISCONNECTED";

class ServerStatusServiceTest : public testing::ServerLinkTest {
 protected:
  void SetUp() override {
    ServerLinkTest::SetUp();
    server_ = startSimulator();
    pointAt(*server_);
  }

  // Callbacks in place and no timer: each check is driven by the test.
  void arm() {
    // run() hands over the callbacks and starts the timer; stop() ends the timer but leaves the
    // callbacks, without which checkServer would skip its work. No events are processed between
    // the two calls, so no tick can slip in.
    service().run(recorder_.callbacks());
    service().stop();
  }

  // Waits for the whole check, so the events, requests and log lines it caused can be examined on
  // the next line.
  void check() { run(service().checkServer()); }

  static ServerStatusService& service() { return ServerStatusService::instance(); }

  std::unique_ptr<SimServer> server_;
  Recorder recorder_;
  // Expected messages are looked up in lines; texts that must not have been logged are searched
  // for in allLines.
  keltrin::testing::LogCapture log_{QStringLiteral("keltrin.server")};
};

// --- one check: the reply and what it makes of it --------------------------------------------

struct ReplyCase {
  const char* name;
  std::function<void(SimServer&)> setUp;
  std::vector<std::string> events;
  // True wherever the reply held a readable time, including the rows whose skew ends in
  // DISCONNECTED: the stored time records an understood answer, not a good status.
  bool writesLastSynced;
};

class StatusTableTest : public ServerStatusServiceTest, public ::testing::WithParamInterface<ReplyCase> {};

// Each row sets up the simulator, runs one check and compares the complete event list, so an extra
// callback fails the test just as a missing one does.
TEST_P(StatusTableTest, ReportsWhatTheReplySays) {
  const ReplyCase& row = GetParam();
  row.setUp(*server_);
  // One millisecond after the epoch serves as a marker: a write moves it to within 5 seconds of
  // now, while a check that leaves it alone keeps exactly 1.
  run(details().setLastSyncedTime(1));
  arm();

  check();

  EXPECT_EQ(recorder_.events, row.events);
  // One request, whatever the reply: a failed check does not try again by itself.
  EXPECT_EQ(server_->requests(QStringLiteral("/utc_time")).size(), 1);
  if (row.writesLastSynced) {
    EXPECT_NEAR(details().getLastSyncedTime(), QDateTime::currentMSecsSinceEpoch(), 5000);
  } else {
    EXPECT_EQ(details().getLastSyncedTime(), 1);
  }
}

// Status 200, so in the rows using it the body alone decides the outcome.
SimReply body(const char* text) { return SimReply{200, QByteArray(text), {}, 0, false}; }

// With the default tolerance an offset of 60,000 ms passes and 180,000 ms fails, in either
// direction. "Time: 2024-05-01 10:20" has two colons, whereas the UnparsableTime and
// ImpossibleDate bodies have three and so fail on their content instead of their shape. NotFound
// carries a well-formed time under a 404, which shows that the status code counts even when the
// body could be read. InvalidCredential ends in a wipe with no DISCONNECTED beside it.
INSTANTIATE_TEST_SUITE_P(
    Replies, StatusTableTest,
    ::testing::Values(
        ReplyCase{"ClockInAgreement", [](SimServer&) {}, {kConnected}, true},
        ReplyCase{"ClockOneMinuteAhead", [](SimServer& s) { s.setClockOffsetMs(1 * kMinute); }, {kConnected}, true},
        ReplyCase{"ClockThreeMinutesAhead", [](SimServer& s) { s.setClockOffsetMs(3 * kMinute); },
                  {"time", kDisconnected}, true},
        ReplyCase{"ClockThreeMinutesBehind", [](SimServer& s) { s.setClockOffsetMs(-3 * kMinute); },
                  {"time", kDisconnected}, true},
        ReplyCase{"InvalidCredential",
                  [](SimServer& s) { s.script(QStringLiteral("/utc_time"), body("Error: invalid credential")); },
                  {"wipe"}, false},
        ReplyCase{"FewerThanThreeColons",
                  [](SimServer& s) { s.script(QStringLiteral("/utc_time"), body("Time: 2024-05-01 10:20")); },
                  {kDisconnected}, false},
        ReplyCase{"UnparsableTime",
                  [](SimServer& s) { s.script(QStringLiteral("/utc_time"), body("Time: 2024-05-01 aa:bb:cc<br>")); },
                  {kDisconnected}, false},
        ReplyCase{"ImpossibleDate",
                  [](SimServer& s) { s.script(QStringLiteral("/utc_time"), body("Time: 2024-13-45 10:20:30<br>")); },
                  {kDisconnected}, false},
        ReplyCase{"EmptyBody", [](SimServer& s) { s.script(QStringLiteral("/utc_time"), body("")); },
                  {kDisconnected}, false},
        ReplyCase{"NotFound",
                  [](SimServer& s) { s.script(QStringLiteral("/utc_time"), SimReply{404, "Time: 2024-05-01 10:20:30", {}, 0, false}); },
                  {kDisconnected}, false},
        ReplyCase{"ServerError",
                  [](SimServer& s) { s.script(QStringLiteral("/utc_time"), SimReply{500, "", {}, 0, false}); },
                  {kDisconnected}, false}),
    [](const ::testing::TestParamInfo<ReplyCase>& row) { return std::string(row.param.name); });

// The server's clock read from each form of body, as UTC, plus half the round trip.
struct TimeFormCase {
  const char* name;
  const char* body;
  // The clock as written in the body, before the half round trip is added.
  QDateTime expected;
};

// The reader's own zone must not colour the server's UTC clock: run far from UTC.
class ScopedTimeZone {
 public:
  // Both old values are read in the initializer list, before the body overwrites TZ. had_ is kept
  // apart from old_ so that the destructor can tell a variable that was unset from one that was
  // set but empty.
  explicit ScopedTimeZone(const char* zone) : had_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ")) {
    qputenv("TZ", zone);
    // Makes the C library read TZ again; changing the variable alone may leave local time
    // conversions in the former zone.
    tzset();
  }
  // An unset TZ has to be removed again, not put back as an empty string, because unset selects
  // the system's default zone and empty does not. The second tzset() applies the restored value
  // for the tests that follow.
  ~ScopedTimeZone() {
    if (had_) {
      qputenv("TZ", old_);
    } else {
      qunsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_;
  QByteArray old_;
};

class ServerTimeFormTest : public ServerStatusServiceTest, public ::testing::WithParamInterface<TimeFormCase> {
 protected:
  // As a member it takes effect when the fixture is constructed, before SetUp() starts the
  // simulator. The zone is UTC+5:30, so reading 03:04:05 as local time would give 21:34:05 UTC of
  // the day before, 19,800,000 ms off and far outside the bounds tested.
  ScopedTimeZone zone_{"Asia/Kolkata"};
};

TEST_P(ServerTimeFormTest, ReadsTheServerClockAsUtc) {
  const TimeFormCase& row = GetParam();
  // Far from now, so the time difference is reported with the parsed value.
  server_->script(QStringLiteral("/utc_time"), body(row.body));
  // The delay sets a known minimum for the round trip, and with it the least correction that must
  // show in the reported time.
  server_->setDelay(QStringLiteral("/utc_time"), 200);
  arm();

  // Started before the check and read after it, so elapsed covers the request and everything
  // around it and can serve as an upper bound.
  QElapsedTimer roundTrip;
  roundTrip.start();
  check();
  const qint64 elapsed = roundTrip.elapsed();

  // An ASSERT, because the lines below read serverTimes.at(0), which exists only if "time" was
  // recorded.
  ASSERT_EQ(recorder_.events, (std::vector<std::string>{"time", kDisconnected}));
  const qint64 parsed = row.expected.toMSecsSinceEpoch();
  // Half of a round trip of at least 200 ms is added, never more than half of the whole check.
  EXPECT_GE(recorder_.serverTimes.at(0), parsed + 100);
  // For a check of 240 ms the reported time must lie between parsed + 100 and parsed + 121. The
  // extra 1 allows for the integer division and millisecond rounding.
  EXPECT_LE(recorder_.serverTimes.at(0), parsed + elapsed / 2 + 1);
}

// The forms vary what surrounds the time: with or without a fraction, two spaces before it, a
// trailing space in place of the tag, and text after the tag. MoreAfterTheTag has four colons, so
// three is a minimum and not an exact count. The .007 must be read as 7 ms, not 7 tenths or 700
// ms.
INSTANTIATE_TEST_SUITE_P(
    Forms, ServerTimeFormTest,
    ::testing::Values(
        TimeFormCase{"Milliseconds", "Time: 2030-01-02 03:04:05.678<br>",
                     QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5, 678), QTimeZone::utc())},
        TimeFormCase{"WholeSeconds", "Time: 2030-01-02 03:04:05<br>",
                     QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5), QTimeZone::utc())},
        TimeFormCase{"NoClosingTag", "Time:  2030-01-02 03:04:05.007 ",
                     QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5, 7), QTimeZone::utc())},
        TimeFormCase{"MoreAfterTheTag", "Time: 2030-01-02 03:04:05.250<br>Zone: UTC",
                     QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5, 250), QTimeZone::utc())}),
    [](const ::testing::TestParamInfo<TimeFormCase>& row) { return std::string(row.param.name); });

// The order matters to this test as well as the value: the time difference arrives before the
// status that results from it.
TEST_F(ServerStatusServiceTest, ClockSkewReportsTheServerTimeBeforeDisconnecting) {
  server_->setClockOffsetMs(3 * kMinute);
  arm();

  check();

  ASSERT_EQ(recorder_.events, (std::vector<std::string>{"time", kDisconnected}));
  // Taken after the check, so it is slightly later than the moment the server answered; the
  // tolerance of 2000 ms absorbs that. It is far smaller than the 180,000 ms offset, so passing on
  // the local time by mistake would still fail.
  const qint64 expected = QDateTime::currentMSecsSinceEpoch() + 3 * kMinute;
  EXPECT_NEAR(recorder_.serverTimes.at(0), expected, 2000);
}

// Thirty seconds would pass under the default tolerance, which accepts a full minute in the table
// above. With 10,000 ms stored, the same kind of offset has to disconnect.
TEST_F(ServerStatusServiceTest, StoredToleranceDecidesTheSkew) {
  server_->setClockOffsetMs(30 * 1000);
  run(details().setMaxTimeDifference(10 * 1000));
  arm();

  check();

  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"time", kDisconnected}));
}

TEST_F(ServerStatusServiceTest, ClosedPortDisconnects) {
  // Replaces the address stored by SetUp(), so the simulator is still running but is not the one
  // asked.
  pointAt(QStringLiteral("http"), closedPort());
  arm();

  check();

  EXPECT_EQ(recorder_.events, std::vector<std::string>{kDisconnected});
}

// Having no address is handled as a failed check with one DISCONNECTED, unlike missing callbacks,
// which make the check end in silence.
TEST_F(ServerStatusServiceTest, NoServerAddressDisconnects) {
  run(details().clear());
  arm();

  check();

  EXPECT_EQ(recorder_.events, std::vector<std::string>{kDisconnected});
}

// Here the phrase opens the body and more text follows it, while the table row has "Error: " in
// front: recognising it depends neither on that prefix nor on the whole body being equal. The
// marker is a text that can come from nowhere but the body, which makes the log search conclusive.
TEST_F(ServerStatusServiceTest, WipeLogsTheHostButNeverTheBody) {
  server_->script(QStringLiteral("/utc_time"), body("invalid credential marker-7Q2"));
  arm();

  check();

  EXPECT_EQ(recorder_.events, std::vector<std::string>{"wipe"});
  EXPECT_TRUE(log_.lines.contains(QStringLiteral("ServerStatusService - WIPE_DEVICE")));
  EXPECT_FALSE(log_.linesStartingWith(QStringLiteral("ServerStatusService - wipe requested")).isEmpty());
  EXPECT_TRUE(log_.lines.filter(QStringLiteral("127.0.0.1")).size() >= 1);
  EXPECT_THAT(log_.allLines.filter(QStringLiteral("marker-7Q2")), IsEmpty());
}

// The body has a single colon, so it is rejected by shape before any date is read. The log names
// the kind of failure without quoting what was received.
TEST_F(ServerStatusServiceTest, MalformedBodyIsAFormatFailureAndTheBodyIsNotLogged) {
  server_->script(QStringLiteral("/utc_time"), body("Time: marker-9K4"));
  arm();

  check();

  EXPECT_EQ(recorder_.events, std::vector<std::string>{kDisconnected});
  EXPECT_TRUE(log_.lines.contains(QStringLiteral("ServerStatusService - FormatException")));
  EXPECT_THAT(log_.allLines.filter(QStringLiteral("marker-9K4")), IsEmpty());
}

TEST_F(ServerStatusServiceTest, AFailingListenerEndsTheCheckDisconnected) {
  auto callbacks = recorder_.callbacks();
  callbacks.onServerStatusChanged = [this](ServerStatus status) {
    recorder_.events.push_back(toString(status).toStdString());
    // The event is recorded before the throw, so the list still shows CONNECTED. DISCONNECTED does
    // not throw, which lets the report that follows the failure be seen.
    if (status == ServerStatus::CONNECTED) throw std::runtime_error("listener broke");
  };
  service().run(callbacks);
  service().stop();

  // An exception that escaped the check would come out of run() here.
  EXPECT_NO_THROW(check());

  EXPECT_EQ(recorder_.events, (std::vector<std::string>{kConnected, kDisconnected}));
  EXPECT_TRUE(log_.lines.contains(QStringLiteral("ServerStatusService - Unknown Exception: listener broke")));
}

// --- credential expiry --------------------------------------------------------------------------

struct ReAuthCase {
  const char* name;
  // Minutes; 0 turns expiry off however old the authentication is.
  qint64 reAuthMinutes;
  // A negative value puts the last authentication in the future, as happens when the device's
  // clock is set back.
  std::optional<qint64> lastAuthAgoMs;  // nothing: never authenticated
  bool expires;
};

class ReAuthTest : public ServerStatusServiceTest, public ::testing::WithParamInterface<ReAuthCase> {};

TEST_P(ReAuthTest, ExpiresTheCredentialOnlyWhenDue) {
  const ReAuthCase& row = GetParam();
  run(details().setReAuthTime(row.reAuthMinutes));
  // With no value the stored time is left untouched, which is how the never authenticated case
  // arises.
  if (row.lastAuthAgoMs) run(details().setLastAuthTime(QDateTime::currentMSecsSinceEpoch() - *row.lastAuthAgoMs));
  arm();

  check();

  if (row.expires) {
    // The agreeing clock is reported first as CONNECTED; the expiry found afterwards asks for
    // authentication and then takes the status back.
    EXPECT_EQ(recorder_.events, (std::vector<std::string>{kConnected, "reauth", kDisconnected}));
    EXPECT_TRUE(details().getReaderCredential().isEmpty());
    EXPECT_TRUE(details().isCredentialReAuth());
    EXPECT_TRUE(log_.lines.contains(QStringLiteral("ServerStatusService - CREDENTIAL_RE_AUTH")));
    // Started, not awaited, but they must reach the disk.
    EXPECT_TRUE(run(prefs().flush()));
    // The flush has to come before this reset, which is there to drop the values in memory. The
    // helper is then set up on the same file and secure store, so the two expectations below show
    // what was saved and not what was merely remembered.
    PreferenceHelper::instance().reset();
    PreferenceHelper::instance().setCollaborators({folder_.filePath(QStringLiteral("prefs.json")), secureStore_});
    run(prefs().init());
    EXPECT_TRUE(prefs().getBool(QStringLiteral("invalid_credentials")));
    EXPECT_TRUE(prefs().getString(QStringLiteral("server_device_credentials")).isEmpty());
  } else {
    // With re-authentication on and nothing due, CONNECTED comes twice, once for the clock and
    // once for the credential. With it off, the credential step reports nothing, which leaves one.
    const std::vector<std::string> expected =
        row.reAuthMinutes > 0 ? std::vector<std::string>{kConnected, kConnected} : std::vector<std::string>{kConnected};
    EXPECT_EQ(recorder_.events, expected);
    EXPECT_EQ(details().getReaderCredential(), QString::fromLatin1(testing::kTestCredential));
    EXPECT_FALSE(details().isCredentialReAuth());
  }
}

// Time passes between storing the value and checking it, so the exact case is at least 60 minutes
// old by then and expires, while 59 minutes 30 seconds leaves half a minute to spare. In
// ClockSetBackSixtyMinutes the stored time lies 60 minutes 5 seconds ahead; that distance shrinks
// as the test runs, and the 5 seconds keep it above 60. It expires too, so the distance counts in
// both directions.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReAuthTest,
    ::testing::Values(ReAuthCase{"SixtyOneMinutesAgo", 60, 61 * kMinute, true},
                      ReAuthCase{"ExactlySixtyMinutesAgo", 60, 60 * kMinute, true},
                      ReAuthCase{"FiftyNineMinutesAgo", 60, 59 * kMinute + 30 * 1000, false},
                      ReAuthCase{"ClockSetBackSixtyMinutes", 60, -60 * kMinute - 5000, true},
                      ReAuthCase{"NeverAuthenticated", 60, std::nullopt, false},
                      ReAuthCase{"ReAuthOff", 0, 24 * 60 * kMinute, false}),
    [](const ::testing::TestParamInfo<ReAuthCase>& row) { return std::string(row.param.name); });

// A valid credential normally adds a second CONNECTED. After a skew that report must be held back,
// or it would replace the DISCONNECTED just given.
TEST_F(ServerStatusServiceTest, SkewedClockIsNotReportedConnectedByAValidCredential) {
  server_->setClockOffsetMs(3 * kMinute);
  run(details().setReAuthTime(60));
  run(details().setLastAuthTime(QDateTime::currentMSecsSinceEpoch() - 10 * kMinute));
  arm();

  check();

  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"time", kDisconnected}));
  EXPECT_EQ(details().getReaderCredential(), QString::fromLatin1(testing::kTestCredential));
}

// Ninety minutes is past the limit of 60, so the credential step still acts after a skew. Both
// steps report DISCONNECTED, hence the two entries.
TEST_F(ServerStatusServiceTest, SkewedClockStillExpiresACredentialThatIsDue) {
  server_->setClockOffsetMs(3 * kMinute);
  run(details().setReAuthTime(60));
  run(details().setLastAuthTime(QDateTime::currentMSecsSinceEpoch() - 90 * kMinute));
  arm();

  check();

  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"time", kDisconnected, "reauth", kDisconnected}));
  EXPECT_TRUE(details().getReaderCredential().isEmpty());
  EXPECT_TRUE(details().isCredentialReAuth());
}

// --- callbacks and interval ---------------------------------------------------------------------

TEST_F(ServerStatusServiceTest, SkipsTheCheckWithoutItsCallbacks) {
  const std::vector<std::function<void()>> setups = {
      [] {},  // never run
      [this] {
        auto callbacks = recorder_.callbacks();
        callbacks.onServerTimeDifference = nullptr;
        service().run(callbacks);
        service().stop();
      },
      [this] {
        auto callbacks = recorder_.callbacks();
        callbacks.onServerStatusChanged = nullptr;
        service().run(callbacks);
        service().stop();
      },
  };
  for (std::size_t i = 0; i < setups.size(); ++i) {
    SCOPED_TRACE(i);
    // Discards the callbacks of the previous round; the log is cleared as well, so the message
    // expected below has to come from this round.
    service().reset();
    log_.clear();
    setups[i]();

    // The second and third setups leave the other callbacks in place, so an empty event list shows
    // that the check gave up before calling any of them, and the absence of requests that it did
    // so before using the network.
    check();

    EXPECT_THAT(recorder_.events, IsEmpty());
    EXPECT_TRUE(server_->requests().isEmpty());
    EXPECT_TRUE(
        log_.lines.contains(QStringLiteral("ServerStatusService - Callbacks not initialized (LateError), skipping check.")));
  }
}

// The timer starts at 5 seconds and the store is changed behind its back. The first check notices
// the difference and spends itself on restarting the timer, without a request or a status.
TEST_F(ServerStatusServiceTest, ChangedIntervalRestartsTheTimerInsteadOfChecking) {
  service().run(recorder_.callbacks());
  ASSERT_TRUE(service().isRunning());
  ASSERT_EQ(service().intervalSeconds(), 5);
  run(details().setServerConnectionCheckTimeInterval(30));

  check();

  EXPECT_TRUE(server_->requests().isEmpty());
  EXPECT_THAT(recorder_.events, IsEmpty());
  EXPECT_TRUE(service().isRunning());
  EXPECT_EQ(service().intervalSeconds(), 30);
  EXPECT_TRUE(log_.lines.contains(QStringLiteral("Interval changed from 5 to 30, restarting timer...")));

  // The next check runs with the interval now in use.
  check();
  EXPECT_EQ(server_->requests(QStringLiteral("/utc_time")).size(), 1);
  EXPECT_EQ(recorder_.events, std::vector<std::string>{kConnected});
}

TEST_F(ServerStatusServiceTest, IntervalOfZeroOrLessStopsTheTimer) {
  for (const qint64 interval : {qint64{0}, qint64{-3}}) {
    SCOPED_TRACE(interval);
    service().reset();
    log_.clear();
    // Puts back a valid interval before run(); otherwise the second round would inherit the 0 of
    // the first and its timer could not start.
    run(details().setServerConnectionCheckTimeInterval(5));
    service().run(recorder_.callbacks());
    ASSERT_TRUE(service().isRunning());
    run(details().setServerConnectionCheckTimeInterval(interval));

    check();

    EXPECT_FALSE(service().isRunning());
    EXPECT_TRUE(server_->requests().isEmpty());
    EXPECT_TRUE(log_.lines.contains(QStringLiteral("ServerStatusService - stopped")));
    // Nor does the stored interval let it start again.
    service().restart();
    EXPECT_FALSE(service().isRunning());
  }
}

// The check adopts the new interval of 30, but restarting applies to a timer that is running. One
// stopped by arm() stays stopped.
TEST_F(ServerStatusServiceTest, ACheckStartedByHandDoesNotStartTheTimer) {
  arm();
  run(details().setServerConnectionCheckTimeInterval(30));

  check();

  EXPECT_FALSE(service().isRunning());
  EXPECT_EQ(service().intervalSeconds(), 30);
}

// --- the periodic timer -------------------------------------------------------------------------

TEST_F(ServerStatusServiceTest, TicksAtTheNewIntervalAndStopEndsThem) {
  // A long first interval keeps ticks out of the way until the check below has moved the timer to
  // 1 second.
  run(details().setServerConnectionCheckTimeInterval(30));
  service().run(recorder_.callbacks());
  ASSERT_EQ(service().intervalSeconds(), 30);
  // The store now says 1 s: the check moves the timer to it.
  run(details().setServerConnectionCheckTimeInterval(1));
  check();
  ASSERT_EQ(service().intervalSeconds(), 1);

  // Well inside the old 30 s and far beyond the new 1 s, so a busy machine is no failure.
  ASSERT_TRUE(waitUntil([&] { return server_->requests(QStringLiteral("/utc_time")).size() >= 1; }, 15000));
  // The simulator counts a request before the service has handled the reply, so the result needs a
  // wait of its own.
  ASSERT_TRUE(waitUntil([&] { return !recorder_.events.empty(); }, 15000));
  EXPECT_EQ(recorder_.events.front(), kConnected);
  // The waits end with the first tick's result, about a second before the next tick is due, so one
  // such line is expected.
  EXPECT_EQ(log_.linesStartingWith(QStringLiteral("[")).filter(QStringLiteral("] Running periodic ServerStatusService")).size(),
            1);

  service().stop();
  EXPECT_FALSE(service().isRunning());
  EXPECT_TRUE(log_.lines.contains(QStringLiteral("ServerStatusService - stopped")));
  // Forgets the requests made while the timer ran. The 1300 ms that follow exceed the 1 second
  // interval, so a timer that survived stop() would send at least one request.
  server_->clearRequests();
  spinFor(1300);
  EXPECT_TRUE(server_->requests().isEmpty());
}

TEST_F(ServerStatusServiceTest, RestartDoesNotReplaceARunningTimer) {
  service().run(recorder_.callbacks());
  run(details().setServerConnectionCheckTimeInterval(30));

  // A running timer makes this call do nothing, even though the stored interval has changed. After
  // stop(), the same call takes up 30.
  service().restart();

  // Still the old timer: only a check (or a stop and a restart) takes the stored interval.
  EXPECT_TRUE(service().isRunning());
  EXPECT_EQ(service().intervalSeconds(), 5);
  service().stop();
  service().restart();
  EXPECT_EQ(service().intervalSeconds(), 30);
}

// --- certificate mismatch -----------------------------------------------------------------------

class CertificateMismatchTest : public ServerStatusServiceTest {
 protected:
  void SetUp() override {
    // Calls the base of the parent fixture and skips ServerStatusServiceTest::SetUp(), which would
    // start a simulator without this certificate and store its address.
    ServerLinkTest::SetUp();
    // A certificate no authority vouches for, and no pin: the checker reports 495.
    server_ = startSimulator(keltrin::sim::makeSelfSigned(QStringLiteral("untrusted"),
                                                          {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}));
    pointAt(*server_);
    // The captured pointer lives in the lambda object held by the hook, not in the coroutine's own
    // frame, so the hook must not be replaced while a call is suspended. This one has no point at
    // which it suspends.
    WebSocketHooks::instance().handleCertificateMismatch = [this]() -> QCoro::Task<void> {
      ++webSocketMismatches_;
      co_return;
    };
  }
  int webSocketMismatches_ = 0;
};

TEST_F(CertificateMismatchTest, MismatchStopsTheChecksUntilCleared) {
  std::vector<ServerStatus> published;
  auto subscription =
      ServerStatusStream::instance().serverStatusStream().listen([&](const ServerStatus& s) { published.push_back(s); });
  service().run(recorder_.callbacks());
  ASSERT_TRUE(service().isRunning());

  // One failing check has to do everything at once: set the mismatch state, stop the timer, and
  // tell the callback, the status stream and the WebSocket hook once each.
  check();

  EXPECT_TRUE(service().isCertificateMismatchActive());
  EXPECT_FALSE(service().isRunning());
  EXPECT_EQ(recorder_.events, std::vector<std::string>{kDisconnected});
  EXPECT_THAT(published, ElementsAre(ServerStatus::DISCONNECTED));
  EXPECT_EQ(webSocketMismatches_, 1);
  EXPECT_TRUE(log_.lines.contains(
      QStringLiteral("ServerStatusService - certificate mismatch detected by checker; stopping services")));
  EXPECT_TRUE(log_.lines.contains(QStringLiteral("ServerStatusService - stopped")));

  service().restart();
  // run() is refused in the same way as restart() and logs the same line, which is why the count
  // below is 2.
  service().run(recorder_.callbacks());
  EXPECT_FALSE(service().isRunning());
  EXPECT_EQ(log_.lines.count(QStringLiteral("ServerStatusService - restart ignored (certificate mismatch active)")), 2);

  // A second report while it is active changes nothing.
  service().handleCertificateMismatch();
  EXPECT_TRUE(log_.lines.contains(QStringLiteral("ServerStatusService - certificate mismatch already active")));
  EXPECT_EQ(recorder_.events, std::vector<std::string>{kDisconnected});

  // Clearing the state also starts the timer again, with no further call to run().
  service().clearCertificateMismatch();
  EXPECT_FALSE(service().isCertificateMismatchActive());
  EXPECT_TRUE(service().isRunning());
}

TEST_F(CertificateMismatchTest, FailuresAroundTheMismatchAreIgnored) {
  WebSocketHooks::instance().handleCertificateMismatch = []() -> QCoro::Task<void> {
    // The co_return after the throw is out of reach but makes the lambda a coroutine, so the
    // exception is carried by the task and surfaces when it is awaited. Without it, the exception
    // would leave the call itself.
    throw std::runtime_error("stream gone");
    co_return;
  };
  auto callbacks = recorder_.callbacks();
  callbacks.onServerStatusChanged = [](ServerStatus) { throw std::runtime_error("listener broke"); };
  service().run(callbacks);

  EXPECT_NO_THROW(check());

  EXPECT_TRUE(service().isCertificateMismatchActive());
  EXPECT_FALSE(service().isRunning());
  // The stream hears of it although the callback failed.
  EXPECT_EQ(ServerStatusStream::instance().lastStatus(), ServerStatus::DISCONNECTED);
}

TEST_F(ServerStatusServiceTest, MismatchWithoutCallbacksStillPublishesAndClearingWithoutOneDoesNothing) {
  // No mismatch is active yet, so clearing must not start a timer as it does after a real one.
  service().clearCertificateMismatch();
  EXPECT_FALSE(service().isRunning());

  // Called directly with no run() before it, so there is no callback to inform and the stream is
  // the one place where the status can be seen.
  service().handleCertificateMismatch();

  EXPECT_TRUE(service().isCertificateMismatchActive());
  EXPECT_EQ(ServerStatusStream::instance().lastStatus(), ServerStatus::DISCONNECTED);
}

// --- connectivity -------------------------------------------------------------------------------

TEST_F(ServerStatusServiceTest, InternetConnectionFollowsThePlatformReport) {
  EXPECT_FALSE(service().checkInternetConnection());  // no report at all

  auto connectivity = std::make_shared<FakeConnectivity>();
  // The test keeps its own pointer to the same object. Changing online later is seen by the next
  // call, so the report is asked for each time and not remembered.
  service().setConnectivity(connectivity);
  EXPECT_FALSE(service().checkInternetConnection());
  connectivity->online = true;
  EXPECT_TRUE(service().checkInternetConnection());
}

// --- the status stream --------------------------------------------------------------------------

class ServerStatusStreamTest : public testing::ServerLinkTest {
 protected:
  ServerStatusStream& stream() { return ServerStatusStream::instance(); }
};

TEST_F(ServerStatusStreamTest, RepeatsAreDroppedExceptTheQueueCounter) {
  std::vector<ServerStatus> heard;
  auto subscription = stream().serverStatusStream().listen([&](const ServerStatus& s) { heard.push_back(s); });
  int changed = 0;
  QObject listener;  // ends the connection with the test
  QObject::connect(&stream(), &ServerStatusStream::changed, &listener, [&changed] { ++changed; });

  // Six calls give four deliveries: the second and third UPLOADING are dropped as repeats, both
  // counter updates pass, and UPLOADING_COMPLETE is new. The changed signal follows the same rule.
  stream().setServerStatus(ServerStatus::UPLOADING);
  stream().setServerStatus(ServerStatus::UPLOADING);
  stream().setServerStatus(ServerStatus::UPDATE_QUEUE_COUNTER);
  stream().setServerStatus(ServerStatus::UPDATE_QUEUE_COUNTER);
  // The counter is no state: UPLOADING is still the last one.
  stream().setServerStatus(ServerStatus::UPLOADING);
  stream().setServerStatus(ServerStatus::UPLOADING_COMPLETE);

  EXPECT_THAT(heard, ElementsAre(ServerStatus::UPLOADING, ServerStatus::UPDATE_QUEUE_COUNTER,
                                 ServerStatus::UPDATE_QUEUE_COUNTER, ServerStatus::UPLOADING_COMPLETE));
  EXPECT_EQ(changed, 4);
  EXPECT_EQ(stream().lastStatus(), ServerStatus::UPLOADING_COMPLETE);
}

TEST_F(ServerStatusStreamTest, LateSubscribersHearOnlyLaterStatuses) {
  // Nothing has been published yet, which the optional expresses as no value instead of a default
  // status.
  EXPECT_FALSE(stream().lastStatus().has_value());
  stream().setServerStatus(ServerStatus::CONNECTED);

  std::vector<ServerStatus> heard;
  auto subscription = stream().serverStatusStream().listen([&](const ServerStatus& s) { heard.push_back(s); });
  // Subscribing does not replay the current status; a late listener that needs it has to ask
  // lastStatus().
  EXPECT_THAT(heard, IsEmpty());
  EXPECT_EQ(stream().lastStatus(), ServerStatus::CONNECTED);

  stream().setServerStatus(ServerStatus::DISCONNECTED);
  EXPECT_THAT(heard, ElementsAre(ServerStatus::DISCONNECTED));
}

TEST_F(ServerStatusStreamTest, ResetForgetsTheLastStatus) {
  stream().setServerStatus(ServerStatus::CONNECTED);
  stream().reset();
  std::vector<ServerStatus> heard;
  auto subscription = stream().serverStatusStream().listen([&](const ServerStatus& s) { heard.push_back(s); });

  // Without the reset this would repeat the last status and be dropped.
  stream().setServerStatus(ServerStatus::CONNECTED);

  EXPECT_THAT(heard, ElementsAre(ServerStatus::CONNECTED));
}

TEST(ServerStatusText, IsTheEnumerationNameAfterItsType) {
  EXPECT_EQ(toString(ServerStatus::CONNECTED), QStringLiteral("ServerStatus.CONNECTED"));
  EXPECT_EQ(toString(ServerStatus::DOWNLOADING_COMPLETE), QStringLiteral("ServerStatus.DOWNLOADING_COMPLETE"));
  EXPECT_EQ(toString(ServerStatus::CREDENTIAL_RE_AUTH), QStringLiteral("ServerStatus.CREDENTIAL_RE_AUTH"));
}

// --- the "Checking for Server" dialog -----------------------------------------------------------

class CheckServerDialogStateTest : public ServerStatusServiceTest {};

TEST_F(CheckServerDialogStateTest, OpensCheckingWithCancel) {
  CheckServerDialogState state;
  EXPECT_EQ(state.title(), QStringLiteral("Checking for Server"));
  // Busy holds from construction, before start() is called, so the dialog opens in its waiting
  // form.
  EXPECT_TRUE(state.busy());
  EXPECT_TRUE(state.message().isEmpty());
  EXPECT_EQ(state.buttonLabel(), QStringLiteral("Cancel"));
}

struct DialogCase {
  const char* name;
  std::function<void(SimServer&)> setUp;
  // Applied after setUp and overrides the simulator's address with a port on which nothing
  // listens.
  bool closedPort;
  bool available;
  const char* message;
};

class CheckServerDialogResultTest : public CheckServerDialogStateTest,
                                    public ::testing::WithParamInterface<DialogCase> {};

TEST_P(CheckServerDialogResultTest, ShowsTheResultWithOk) {
  const DialogCase& row = GetParam();
  row.setUp(*server_);
  if (row.closedPort) pointAt(QStringLiteral("http"), closedPort());
  CheckServerDialogState state;
  std::vector<bool> finished;
  // Connected before start(), so a check that ends quickly cannot emit the signal unheard.
  // Collecting the values in a list also shows that it is emitted once.
  QObject::connect(&state, &CheckServerDialogState::finished, [&finished](bool available) { finished.push_back(available); });

  state.start(1000);
  ASSERT_TRUE(waitUntil([&] { return !state.busy(); }));

  EXPECT_EQ(state.message(), QString::fromLatin1(row.message));
  EXPECT_EQ(state.buttonLabel(), QStringLiteral("OK"));
  EXPECT_EQ(finished, std::vector<bool>{row.available});
  // A result changes the message and the button but does not close the dialog.
  EXPECT_TRUE(state.isOpen());
}

// A 404 and a refused connection lead to the same message: the dialog tells available from not
// available and gives no cause.
INSTANTIATE_TEST_SUITE_P(
    Results, CheckServerDialogResultTest,
    ::testing::Values(
        DialogCase{"Reachable", [](SimServer&) {}, false, true, "Server Available"},
        DialogCase{"NotFound",
                   [](SimServer& s) { s.script(QStringLiteral("/utc_time"), SimReply{404, "", {}, 0, false}); }, false,
                   false, "Server not Available"},
        DialogCase{"ClosedPort", [](SimServer&) {}, true, false, "Server not Available"}),
    [](const ::testing::TestParamInfo<DialogCase>& row) { return std::string(row.param.name); });

TEST_F(CheckServerDialogStateTest, AnotherCheckRunningShowsNotAvailable) {
  server_->setDelay(QStringLiteral("/utc_time"), 300);
  // The check is under way as soon as the call returns, without being awaited, as the assertion
  // below confirms. The delay keeps it busy while the dialog tries to start its own.
  auto other = ServerChecker::instance().checkServerConnection(1000);
  ASSERT_TRUE(ServerChecker::instance().isBusy());
  CheckServerDialogState state;

  state.start(1000);
  ASSERT_TRUE(waitUntil([&] { return !state.busy(); }));

  EXPECT_EQ(state.message(), QStringLiteral("Server not Available"));
  // The first check still succeeds, so the dialog's attempt neither cancelled it nor changed its
  // result. The task is moved because it cannot be copied.
  EXPECT_TRUE(run(std::move(other)));
}

TEST_F(CheckServerDialogStateTest, ClosingEarlyLeavesTheCheckRunningAndShowsNothing) {
  // Keeps the reply back long enough for close() to fall in the middle of the check.
  server_->setDelay(QStringLiteral("/utc_time"), 300);
  CheckServerDialogState state;
  int closeRequested = 0;
  int finished = 0;
  QObject::connect(&state, &CheckServerDialogState::closeRequested, [&closeRequested] { ++closeRequested; });
  QObject::connect(&state, &CheckServerDialogState::finished, [&finished](bool) { ++finished; });
  state.start(2000);
  ASSERT_TRUE(ServerChecker::instance().isBusy());

  state.close();

  EXPECT_EQ(closeRequested, 1);
  EXPECT_FALSE(state.isOpen());
  // The check goes on to its end.
  ASSERT_TRUE(ServerChecker::instance().isBusy());
  ASSERT_TRUE(waitUntil([] { return !ServerChecker::instance().isBusy(); }));
  EXPECT_EQ(server_->requests(QStringLiteral("/utc_time")).size(), 1);
  // The checker is free by now, but a signal could still be on its way to the dialog. Running
  // events a little longer gives it the chance to arrive before the test claims that none came.
  spinFor(50);
  EXPECT_EQ(finished, 0);
  EXPECT_TRUE(state.message().isEmpty());
}

TEST_F(CheckServerDialogStateTest, DialogGoneBeforeTheResultIsHarmless) {
  server_->setDelay(QStringLiteral("/utc_time"), 200);
  // Held by pointer so that the dialog can be destroyed at a chosen moment, while its check still
  // waits for the delayed reply.
  auto state = std::make_unique<CheckServerDialogState>();
  state->start(2000);

  state.reset();

  ASSERT_TRUE(waitUntil([] { return !ServerChecker::instance().isBusy(); }));
  // Gives a late result time to reach for the destroyed dialog, which would show here and not in
  // some later test.
  spinFor(50);
  EXPECT_EQ(server_->requests(QStringLiteral("/utc_time")).size(), 1);
}

TEST_F(CheckServerDialogStateTest, StartsOnlyOnce) {
  // The first check is still waiting for its reply when the second start() is called.
  server_->setDelay(QStringLiteral("/utc_time"), 100);
  CheckServerDialogState state;

  state.start(1000);
  state.start(1000);
  ASSERT_TRUE(waitUntil([&] { return !state.busy(); }));
  // Longer than the reply delay, so a second check queued behind the first would have sent its
  // request by now and the count below would be 2.
  spinFor(150);

  EXPECT_EQ(state.message(), QStringLiteral("Server Available"));
  EXPECT_EQ(server_->requests(QStringLiteral("/utc_time")).size(), 1);
}

}  // namespace
}  // namespace ktr
