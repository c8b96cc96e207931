// The reaction to a new reader profile, the stream's TLS readiness and the synchronisations the
// application starts, with what they restart recorded.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>

#include <qcoro/qcorotimer.h>

#include "keltrin2/navigation/navigation.h"
#include "keltrin2/server_link/reader_profile_helper.h"
#include "keltrin2/server_link/sync_manager.h"
#include "keltrin2/server_link/websocket_config_helper.h"
#include "keltrin2/test_support/startup_test_support.h"
#include "keltrin2/ui_kit/testing/fake_ui_services.h"
#include "keltrin2/wiegand/wiegand_format_factory.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/server/cert_pinning.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/server_status.h"
#include "ktr_server_sync/server/server_status_service.h"
#include "ktr_server_sync/server/websocket_service.h"
#include "tools/sim_server/sim_server.h"
#include "tools/sim_server/sim_tls.h"
#include "tools/testing/event_loop.h"
#include "tools/testing/log_capture.h"

// Readable failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace ktr {
namespace {

using app_testing::run;

using ktr::s;

// A demo state that is on, without a database of its own.
class DemoOn final : public DemoModeState {
 public:
  // Fixed at true whatever the preferences hold, so a test enters demo mode just by installing
  // this object.
  bool isEnabled() const override { return true; }
  DatabaseInterface* database() override { return nullptr; }
  QCoro::Task<bool> determine() override { co_return true; }
  QCoro::Task<void> openDatabase() override { co_return; }
};

// Replaces what a profile reaction would restart with counters and lists, so a test can tell how
// often each was asked for. The helper is a process-wide singleton: the collaborators set here
// stay in force until TearDown resets it.
class ReaderProfileReactionTest : public app_testing::StartupWorldTest {
 protected:
  void SetUp() override {
    StartupWorldTest::SetUp();
    ReaderProfileHelper::Collaborators collaborators;
    // The coroutine lambdas finish without suspending, so none of them is still using `this` when
    // the helper drops its collaborators.
    collaborators.resetReaderStream = [this]() -> QCoro::Task<void> {
      ++streamResets;
      co_return;
    };
    collaborators.restartServerCheck = [this]() -> QCoro::Task<void> {
      ++serverCheckRestarts;
      co_return;
    };
    collaborators.applyLanguage = [this](QString code) -> QCoro::Task<void> {
      languages << code;
      co_return;
    };
    collaborators.keepScreenOn = [this](bool on) { screenOn << on; };
    helper().setCollaborators(std::move(collaborators));
  }
  void TearDown() override {
    // The helper lets go of the lambdas that refer to this fixture before the fixture is taken
    // down. Demo mode is cleared for every test, though only one installs it.
    helper().reset();
    DemoModeState::install(nullptr);
    StartupWorldTest::TearDown();
  }
  static ReaderProfileHelper& helper() { return ReaderProfileHelper::instance(); }
  // Processes the events that are due once. What the reaction stores or resets may take longer, so
  // tests that expect a restart go on spinning until it is counted.
  void react(bool fromSync = false) {
    helper().onHandleReaderProfileChange(fromSync);
    app_testing::processEvents();
  }
  // The profile as a first set-up leaves it: every compared value given.
  void setUpProfile(qint64 port, bool tls) {
    run(prefs().setInt(s("websocket_port"), port));
    run(prefs().setBool(s("websocket_ssl"), tls));
    // These three equal the values an untouched store reports, so after this set-up only the
    // stream's port and TLS flag can differ from what is stored.
    run(prefs().setInt(s("server_connection_check_time_interval"), 5));
    run(prefs().setInt(s("device_time_sync_max_difference"), 120000));
    run(prefs().setInt(s("reauthentication_time"), 0));
  }
  // A profile the stored server settings already match: a reaction leaves nothing running on
  // after the test.
  void setUpSettledProfile() {
    setUpProfile(30001, false);
    // The stored side takes the TLS flag first and the port second, the reverse of setUpProfile.
    run(ServerDetails::instance().setWebSocketData(false, 30001));
  }

  int streamResets = 0;
  int serverCheckRestarts = 0;
  QStringList languages;
  QList<bool> screenOn;
};

// Four reactions, two resets: the first profile counts as a change because no port is stored, its
// repetition does not, switching TLS on does, and that repetition again does not.
TEST_F(ReaderProfileReactionTest, TheSameProfileTwiceRestartsNothingAndAPortChangeResetsOnce) {
  setUpProfile(30001, false);
  react();
  // The reaction's storing and resetting run on after it returns.
  EXPECT_TRUE(keltrin::testing::spinUntil([this] { return streamResets == 1; }, 10000))
      << "nothing stored yet: the port is new";
  EXPECT_EQ(ServerDetails::instance().getSocketPort(), 30001);
  EXPECT_EQ(serverCheckRestarts, 0) << "5, 120000 and 0 are the stored defaults";
  react();
  // A count that must stay the same cannot be waited for, so the loop runs for a fixed time in
  // which an unwanted reset would show.
  keltrin::testing::spinFor(200);
  EXPECT_EQ(streamResets, 1);
  EXPECT_EQ(serverCheckRestarts, 0);

  // The port stays 30001, so the second reset can come from the TLS flag alone.
  run(prefs().setBool(s("websocket_ssl"), true));
  react();
  EXPECT_TRUE(keltrin::testing::spinUntil([this] { return streamResets == 2; }, 10000));
  react();
  keltrin::testing::spinFor(200);
  EXPECT_EQ(streamResets, 2);
  EXPECT_TRUE(ServerDetails::instance().webSocketSsL());
}

TEST_F(ReaderProfileReactionTest, AMissingCheckIntervalKeepsTheStoredOneAndOnlyZeroStopsTheChecks) {
  setUpProfile(30001, false);
  // 7 differs from the default of 5, so a reaction that fell back to the default would be told
  // apart from one that keeps the stored value.
  run(ServerDetails::instance().setServerConnectionCheckTimeInterval(7));
  run(prefs().remove(s("server_connection_check_time_interval")));
  react();
  keltrin::testing::spinFor(200);
  EXPECT_EQ(serverCheckRestarts, 0);
  EXPECT_EQ(ServerDetails::instance().getServerConnectionCheckTimeInterval(), 7);

  // Zero is a value of its own, unlike the removed key above: it is stored, and the restart hook
  // is called once for it.
  run(prefs().setInt(s("server_connection_check_time_interval"), 0));
  react();
  EXPECT_TRUE(keltrin::testing::spinUntil([this] { return serverCheckRestarts == 1; }, 10000));
  EXPECT_EQ(ServerDetails::instance().getServerConnectionCheckTimeInterval(), 0);
}

// A profile that does not carry the clock tolerance reads -1; like the check interval it keeps
// the stored value (the default when none, or when an earlier profile left -1), so a server whose
// clock agrees finds the reader connected.
TEST_F(ReaderProfileReactionTest, AMissingClockToleranceKeepsTheStoredOneAndAnAgreeingClockConnects) {
  // A real simulated server answers here, because the point is the status that the check arrives
  // at with the tolerance that was kept, and not the stored number alone.
  keltrin::sim::SimServer server;
  ASSERT_TRUE(server.start({}));
  run(ServerDetails::instance().setServerData(s("1.0"), s("reader-guid"), s("127.0.0.1"), server.port(), s("http"),
                                              false));
  run(ServerDetails::instance().setServerDeviceGUID(s("reader-guid")));
  run(ServerDetails::instance().setDeviceCredential(s("reader-credential")));
  // The status service restarted as the program does it, with its reports on the status stream.
  ReaderProfileHelper::Collaborators collaborators;
  // Replaces the fixture's whole set, so the counters and the language list are out of use in this
  // test.
  collaborators.resetReaderStream = []() -> QCoro::Task<void> { co_return; };
  collaborators.keepScreenOn = [](bool) {};
  helper().setCollaborators(std::move(collaborators));
  struct Case {
    const char* name;
    // Empty means that the key is removed before the reaction, which is different from a stored
    // -1.
    std::optional<qint64> stored;
    qint64 kept;
  };
  // With the tolerance missing from the profile, a stored 60000 stays 60000, while an absent value
  // and a stored -1 both end at the default.
  const Case cases[] = {{"nothing stored", std::nullopt, ServerDetails::kDefaultMaxTimeDifferenceMs},
                        {"a tolerance stored", 60000, 60000},
                        {"-1 left by an earlier profile", -1, ServerDetails::kDefaultMaxTimeDifferenceMs}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to come before the removal, since it writes a tolerance of 120000 into the profile. It
    // also matches the stored stream settings, so no stream reset is set off in any round.
    setUpSettledProfile();
    run(prefs().remove(s("device_time_sync_max_difference")));
    if (c.stored) {
      run(ServerDetails::instance().setMaxTimeDifference(*c.stored));
    } else {
      run(prefs().remove(server_keys::kMaxTimeDifference));
    }
    // Forgets the status of the round before; a CONNECTED left over from it would satisfy the last
    // expectation without any check having succeeded.
    ServerStatusStream::instance().reset();
    react();
    // The corrected tolerance is stored after the reaction has returned, and the check below must
    // not run until it is there.
    EXPECT_TRUE(keltrin::testing::spinUntil(
        [&c] { return ServerDetails::instance().getMaxTimeDifferenceMs() == c.kept; }, 10000));
    // Sets up the status service, then runs one check and waits for it, so the expectation does
    // not depend on when a periodic check falls due.
    run(navigation::setServerCheckService());
    run(ServerStatusService::instance().checkServer());
    EXPECT_EQ(ServerStatusStream::instance().lastStatus(), ServerStatus::CONNECTED);
    // The service would otherwise keep checking while the next round rewrites the settings it
    // reads.
    ServerStatusService::instance().stop();
  }
  ServerStatusStream::instance().reset();
}

TEST_F(ReaderProfileReactionTest, TheActivityWipeFollowsTheProfile) {
  // On and off alternate, so each reaction has to change the state the one before it left: start
  // at 30, stop at 0, start again at 45, stop at -1.
  const std::pair<qint64, bool> cases[] = {{30, true}, {0, false}, {45, true}, {-1, false}};
  for (const auto& [minutes, running] : cases) {
    run(prefs().setInt(s("activity_wipe_time"), minutes));
    react();
    EXPECT_EQ(ActivityWipeService::instance().isRunning(), running) << minutes;
    if (running) {
      // The time is compared only while the service runs. In the third round it must read 45,
      // which a service still holding the 30 of the first would fail.
      EXPECT_EQ(ActivityWipeService::instance().wipeTimeMinutes(), minutes);
    }
  }
}

TEST_F(ReaderProfileReactionTest, DemoModeTouchesNeitherTheStreamNorTheStatusChecks) {
  DemoModeState::install(std::make_shared<DemoOn>());
  // The port, the TLS flag and the interval of zero each differ from the stored values. Outside
  // demo mode they would cause a stream reset and a restart of the checks, as the tests above
  // show.
  setUpProfile(30001, true);
  run(prefs().setInt(s("server_connection_check_time_interval"), 0));
  react(true);
  EXPECT_EQ(streamResets, 0);
  EXPECT_EQ(serverCheckRestarts, 0);
}

TEST_F(ReaderProfileReactionTest, OnlyASynchronisationAppliesTheServersLanguage) {
  setUpProfile(30001, false);
  // The culture code is the same for both reactions; only the origin passed to react() differs, so
  // the language list can grow through that alone.
  run(prefs().setString(s("culture_code"), s("fr-FR")));
  react(false);
  EXPECT_TRUE(languages.isEmpty());
  react(true);
  EXPECT_EQ(languages, QStringList{s("fr-FR")});
}

TEST_F(ReaderProfileReactionTest, TheWakeLockFollowsTheProfile) {
  // The stream settings already match, so the two reactions differ in the wake lock only. The
  // recorded list also fixes their order: on, then off.
  setUpSettledProfile();
  run(prefs().setBool(s("keep_device_screen_on"), true));
  react();
  run(prefs().setBool(s("keep_device_screen_on"), false));
  react();
  EXPECT_EQ(screenOn, (QList<bool>{true, false}));
}

// A file that does not load leaves the formats in force, and one critical report: the load is work
// nobody waits for, whose failure the guarded zone reports.
TEST_F(ReaderProfileReactionTest, AWiegandFileThatDoesNotLoadKeepsTheFormatsAndLeavesOneCriticalReport) {
  // Loads the formats that must survive. The count has to be above zero, or an unchanged count
  // afterwards would prove nothing.
  WiegandFormatFactory::loadFromAssets();
  const auto before = WiegandFormatFactory::wiegandFormatsEnabled()->size();
  ASSERT_GT(before, 0u);
  setUpSettledProfile();
  // Reports of earlier work may already be in the list, so only those behind this position are
  // examined.
  const qsizetype reportsBefore = ErrorReportingService::instance().recentReports().size();
  // The preference carries the file as Base64 text. This one has a single section and is rejected
  // with the message expected at the end of the test.
  run(prefs().setString(s("wiegand_file_b64"), QString::fromLatin1(QByteArray("[A]\nenabled = true\n").toBase64())));
  // The file is set together with its updated flag, as a new profile that brings a changed file
  // would leave them.
  run(prefs().setBool(s("wiegand_file_b64_updated"), true));
  react();
  // The counters only go up, so a sum of zero means that both are zero.
  EXPECT_EQ(streamResets + serverCheckRestarts, 0);
  EXPECT_EQ(WiegandFormatFactory::wiegandFormatsEnabled()->size(), before);
  QStringList critical;
  for (const ErrorReport& report : ErrorReportingService::instance().recentReports().mid(reportsBefore)) {
    if (report.severity == ErrorSeverity::critical) critical << report.context + s(": ") + report.message;
  }
  // Comparing the whole list checks the number of critical reports along with the text: a second
  // one would fail as well.
  EXPECT_EQ(critical, QStringList{s("uncaught: Uncaught error: Missing required key 'enabled' in 'A'")});
}

// --- TLS readiness -----------------------------------------------------------------------------

class StreamTlsReadinessTest : public app_testing::StartupWorldTest {};

// The first half needs no server, since a plain stream has no certificate address. The second half
// switches the stream to TLS while the server itself stays on http, and the certificate address
// turns to https with the stream's port.
TEST_F(StreamTlsReadinessTest, APlainStreamIsAlwaysReadyAndATlsStreamWithoutAServerIsNot) {
  run(ServerDetails::instance().setServerData(s("1.0"), s("g"), s("127.0.0.1"), 8080, s("http"), true));
  run(ServerDetails::instance().setWebSocketData(false, 30001));
  EXPECT_TRUE(WebSocketConfigHelper::buildCurrentCertUrl().isEmpty());
  EXPECT_TRUE(run(WebSocketConfigHelper::isTlsReady()));

  // TLS on a port where nothing answers: no certificate to check, not ready.
  run(ServerDetails::instance().setWebSocketData(true, keltrin::sim::closedLocalPort()));
  EXPECT_TRUE(WebSocketConfigHelper::buildCurrentCertUrl().startsWith(s("https://127.0.0.1:")));
  EXPECT_FALSE(run(WebSocketConfigHelper::isTlsReady()));
}

// The operator trusted the server's certificate at setup, before the profile named the stream's
// port. When the stream connects (as at every start of the program) the certificate already
// trusted is not asked about again; a different one still is, and a port whose certificate the
// operator declined stays declined. While the server's own port presents a certificate that
// awaits the operator's answer, the certificate trusted before it is trusted nowhere else.
TEST_F(StreamTlsReadinessTest, TheCertificateTrustedAtSetupCoversTheStreamsPortOnceTheProfileNamesIt) {
  // Both identities are issued for the same address, so the fingerprint is what tells the trusted
  // certificate from the other one.
  const keltrin::sim::TlsIdentity trusted = keltrin::sim::makeSelfSigned(s("Door Server"), {s("127.0.0.1")});
  const keltrin::sim::TlsIdentity other = keltrin::sim::makeSelfSigned(s("Another Server"), {s("127.0.0.1")});
  // Computes the fingerprint from the DER form, the same value that is expected in the stored pin
  // further down.
  const auto fingerprint = [](const keltrin::sim::TlsIdentity& identity) {
    return cert_utils::sha1Hex(identity.certificate.toDer());
  };
  struct Case {
    const char* name;
    // Points at one of the two identities above, which outlive the table.
    const keltrin::sim::TlsIdentity* streamPresents;
    bool declinedBefore;      // the operator cancelled a question about the stream's port earlier
    bool serverAwaitsAnswer;  // the server's port presented another certificate, not answered yet
    bool ready;
    QStringList asked;  // titles of the questions shown
  };
  // The titles show which path was taken. Another certificate meets the pin carried over from the
  // server's port and counts as changed. With the server's own certificate awaiting an answer
  // nothing is carried, so the same trusted certificate is asked about as if it were new. A
  // declined port asks nothing.
  const Case cases[] = {
      {"the certificate trusted at setup", &trusted, false, false, true, {}},
      {"another certificate", &other, false, false, false, {s("Server certificate changed")}},
      {"a certificate declined on the stream's port", &trusted, true, false, false, {}},
      {"the server's certificate awaiting an answer", &trusted, false, true, false, {s("Trust server certificate")}},
  };
  auto ui = std::make_shared<ui_testing::FakeUiServices>();
  UiServices::install(ui);
  // Nothing listens on the server's own port, so its pin can come only from the confirmation below
  // and not from a probe.
  const int serverPort = keltrin::sim::closedLocalPort();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keltrin::sim::SimServer stream;
    keltrin::sim::SimServer::Options options;
    options.tls = *c.streamPresents;
    ASSERT_TRUE(stream.start(options));
    const QString host = s("127.0.0.1");
    const auto key = [&host](int port, const char* suffix) { return cert_utils::certStateKey(host, port, s(suffix)); };
    // The server's port is shared by all rounds and a stream port may be handed out again, so pins
    // and answers of an earlier round are removed for both.
    for (const int port : {serverPort, int(stream.port())}) {
      for (const char* suffix : {"pinned_sha1", "pending", "suppressed"}) run(prefs().remove(key(port, suffix)));
    }
    // The stream's port must be unknown while the server's certificate is being trusted; a port
    // left from the round before would defeat that order.
    run(prefs().remove(server_keys::kWebSocketPort));
    QStringList asked;
    // Captured by reference, so the operator's answer can be changed after the set-up without
    // installing the question again.
    bool trust = true;
    CertPinningHelper::setUi({[&asked, &trust](CertConfirmationTexts texts) -> QCoro::Task<bool> {
                                asked << texts.title;
                                co_return trust;
                              },
                              [](QString) {}});
    // Set up over HTTPS: the server's certificate trusted for its own port, while no stream port
    // is known yet; then the profile names the stream's port.
    run(ServerDetails::instance().setServerData(s("1.0"), s("g"), host, serverPort, s("https"), true));
    ASSERT_TRUE(run(CertPinningHelper::confirmAndPinFromAlert({host + u':' + QString::number(serverPort),
                                                               fingerprint(trusted), s("CN=Door Server"),
                                                               s("CN=Door Server")})));
    // Exactly one question belongs to the set-up. It is cleared next, so that the list afterwards
    // holds only what the stream's port caused.
    ASSERT_EQ(asked, QStringList{s("Trust server certificate")});
    asked.clear();
    // From here on the operator declines. A stream that is ready nevertheless owes it to the
    // certificate already trusted, not to a new answer.
    trust = false;
    if (c.declinedBefore) {
      // A declined question is represented by both marks together; the server's port below gets
      // the pending mark alone, a question that is still open.
      run(prefs().setString(key(stream.port(), "pending"), s("1")));
      run(prefs().setString(key(stream.port(), "suppressed"), s("1")));
    }
    if (c.serverAwaitsAnswer) run(prefs().setString(key(serverPort, "pending"), s("1")));
    // Names the stream's port last, after the pin and the marks are in place, which is the order
    // the test is about.
    run(ServerDetails::instance().setWebSocketData(true, stream.port()));

    EXPECT_EQ(run(WebSocketConfigHelper::isTlsReady()), c.ready);
    EXPECT_EQ(asked, c.asked);
    if (c.ready) {
      // The trusted fingerprint is now stored under the stream's own port as well, so the second
      // readiness check has a pin there and adds no question.
      EXPECT_EQ(prefs().getString(key(stream.port(), "pinned_sha1")), fingerprint(trusted));
      // At the next start as well.
      EXPECT_TRUE(run(WebSocketConfigHelper::isTlsReady()));
      EXPECT_EQ(asked, c.asked);
    }
    if (!c.ready) {
      // Whatever the reason for not being ready, the stream's port is left without a pin.
      EXPECT_TRUE(prefs().getString(key(stream.port(), "pinned_sha1")).isEmpty());
    }
    PinnedHttp::reset();
  }
}

// The server's address changed after its certificate was trusted at both addresses: a port of
// the address it left takes nothing from the server's port there. Only the server's own host
// carries its pin to its other ports.
TEST_F(StreamTlsReadinessTest, APortOfAnotherHostThanTheServersTakesNoPin) {
  const keltrin::sim::TlsIdentity trusted = keltrin::sim::makeSelfSigned(s("Door Server"), {s("127.0.0.1")});
  keltrin::sim::SimServer stream;
  keltrin::sim::SimServer::Options options;
  options.tls = trusted;
  ASSERT_TRUE(stream.start(options));
  // Every question is answered with yes, so a missing pin at the end cannot be put down to a
  // refusal.
  CertPinningHelper::setUi({[](CertConfirmationTexts) -> QCoro::Task<bool> { co_return true; }, [](QString) {}});
  const int serverPort = keltrin::sim::closedLocalPort();
  for (const QString& host : {s("127.0.0.1"), s("localhost")}) {
    run(ServerDetails::instance().setServerData(s("1.0"), s("g"), host, serverPort, s("https"), true));
    ASSERT_TRUE(run(CertPinningHelper::confirmAndPinFromAlert({host + u':' + QString::number(serverPort),
                                                               cert_utils::sha1Hex(trusted.certificate.toDer()),
                                                               s("CN=Door Server"), s("CN=Door Server")})));
  }

  run(CertPinningHelper::carryServerPinToPort(s("127.0.0.1"), stream.port()));
  EXPECT_EQ(CertPinningHelper::pinnedSha1(s("127.0.0.1"), stream.port()), std::nullopt);
  const std::optional<CertProbeResult> probed =
      run(CertPinningHelper::probe(CertPinningHelper::buildBaseUrl(s("127.0.0.1"), stream.port())));
  // The probe must have reached the stream, or the next line would say nothing. It reports no
  // match even though the certificate is the one trusted for the other port.
  ASSERT_TRUE(probed.has_value());
  EXPECT_FALSE(probed->matchesPinned);
  PinnedHttp::reset();
}

TEST_F(StreamTlsReadinessTest, TheLastReportedVersionIsStoredAndAnEmptyOneIsNone) {
  EXPECT_EQ(run(WebSocketConfigHelper::getLastReportedAppVersion()), std::nullopt);
  run(WebSocketConfigHelper::setLastReportedAppVersion(s("3.1.0")));
  // Read back through the getter, so the value has made the round through the stored preferences.
  EXPECT_EQ(run(WebSocketConfigHelper::getLastReportedAppVersion()), s("3.1.0"));
  run(prefs().setString(s("KTR_LAST_REPORTED_APP_VERSION_WS"), QString()));
  EXPECT_EQ(run(WebSocketConfigHelper::getLastReportedAppVersion()), std::nullopt);
}

// --- synchronisations --------------------------------------------------------------------------

class SyncManagerTest : public app_testing::StartupWorldTest {
 protected:
  // Puts a network, a server address and scripted steps in place, but no server status. A test
  // that should get past the status check has to publish CONNECTED itself.
  void SetUp() override {
    StartupWorldTest::SetUp();
    ServerStatusStream::instance().reset();
    run(ServerDetails::instance().setServerData(s("1.0"), s("g"), s("127.0.0.1"), 8080, s("http"), false));
    ServerStatusService::instance().setConnectivity(std::make_shared<Online>());
    SyncManager::Collaborators collaborators;
    // Stays open until a test sets `release`, which gives a second request time to arrive while
    // the first runs. The lambda suspends, and its captured `this` lives in the lambda object, so
    // the collaborators must not be replaced before it has ended.
    collaborators.startTableSync = [this](SyncCallbacks, QString type) -> QCoro::Task<void> {
      ++syncs;
      types << type;
      while (!release) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    };
    collaborators.callAllListUpdate = [this](SyncCallbacks) { ++backgroundSyncs; };
    collaborators.ensurePinned = [](QString, int, bool) -> QCoro::Task<bool> { co_return true; };
    collaborators.toast = [this](const QString& text) { toasts << text; };
    SyncManager::instance().setCollaborators(std::move(collaborators));
  }
  void TearDown() override {
    // The order is essential: let the open synchronisation finish, wait until the manager is idle,
    // and only then reset the collaborators that hold its lambda.
    release = true;
    keltrin::testing::spinUntil([] { return !SyncManager::instance().isSyncRunning(); });
    SyncManager::instance().reset();
    ServerStatusStream::instance().reset();
    StartupWorldTest::TearDown();
  }
  struct Online final : vane::Connectivity {
    bool isOnline() const override { return online; }
    // Can be switched per object; the test without a network sets it to false.
    bool online = true;
  };

  int syncs = 0;
  int backgroundSyncs = 0;
  bool release = false;
  QStringList types;
  QStringList toasts;
};

TEST_F(SyncManagerTest, TwoQuickRequestsStartOneSynchronisation) {
  ServerStatusStream::instance().setServerStatus(ServerStatus::CONNECTED);
  // Both tasks are started and kept without waiting. Running the first to its end here would never
  // return, because the synchronisation waits for `release`.
  QCoro::Task<void> first = SyncManager::instance().updateData();
  QCoro::Task<void> second = SyncManager::instance().updateData();
  // The synchronisation starts on a later turn of the event loop, which a loaded machine may not
  // take at once; the second request, made before, joins it.
  EXPECT_TRUE(keltrin::testing::spinUntil([this] { return syncs >= 1; }, 10000));
  EXPECT_EQ(syncs, 1);
  // Ends the first run and with it the wait of the second request, which then returns without
  // starting anything, so the count stays at 1.
  release = true;
  run(std::move(first));
  run(std::move(second));
  EXPECT_EQ(syncs, 1);
  // An empty kind becomes the versioned one, and is stored.
  EXPECT_EQ(types, QStringList{s("versioned_tables")});
  EXPECT_EQ(ServerDetails::instance().getSyncType(), s("versioned_tables"));
  // Once it has ended, a new request starts a new one.
  run(SyncManager::instance().updateData());
  // `release` is still true, so the new run ends without waiting and only the count shows that it
  // took place.
  EXPECT_EQ(syncs, 2);
}

// The fixture leaves the server status unset, which would also stop a request. That the first
// toast names the network shows that the network is tested first.
TEST_F(SyncManagerTest, NoNetworkOrNoServerEndsInAToastAndNothingElse) {
  auto offline = std::make_shared<Online>();
  offline->online = false;
  ServerStatusService::instance().setConnectivity(offline);
  run(SyncManager::instance().updateData());
  // With the network back, the second request gets as far as the server status and ends there.
  ServerStatusService::instance().setConnectivity(std::make_shared<Online>());
  ServerStatusStream::instance().setServerStatus(ServerStatus::DISCONNECTED);
  run(SyncManager::instance().updateData());
  EXPECT_EQ(toasts, (QStringList{AppLocalizations::translate("no_network_connection"),
                                 AppLocalizations::translate("can_not_connect_to_server")}));
  EXPECT_EQ(syncs, 0);
}

TEST_F(SyncManagerTest, AFailedSynchronisationToastsItsErrorAndFreesTheSlot) {
  ServerStatusStream::instance().setServerStatus(ServerStatus::CONNECTED);
  SyncManager::Collaborators failing;
  // Counts before it throws, so the count tells how many requests reached the synchronisation.
  failing.startTableSync = [this](SyncCallbacks, QString) -> QCoro::Task<void> {
    ++syncs;
    throw std::runtime_error("disk full");
    // Makes the lambda a coroutine, so the exception travels in the task and comes out where the
    // manager awaits it.
    co_return;
  };
  failing.ensurePinned = [](QString, int, bool) -> QCoro::Task<bool> { co_return true; };
  failing.toast = [this](const QString& text) { toasts << text; };
  SyncManager::instance().setCollaborators(std::move(failing));
  run(SyncManager::instance().updateData());
  run(SyncManager::instance().updateData());
  // The second request can only start a run if the first cleared its running flag while the
  // exception passed through.
  EXPECT_EQ(syncs, 2);
  ASSERT_EQ(toasts.size(), 2);
  EXPECT_EQ(toasts[0], AppLocalizations::translate("sync_failed_") + s(" disk full"));
}

// The run's own outcomes read in the operator's language; a server's words stay as they are.
TEST_F(SyncManagerTest, TheRunsFailuresAreToastedInTheOperatorsLanguage) {
  // Loaded before the runs, so the toasts and the expected texts are translated in the same
  // language.
  ASSERT_TRUE(AppLocalizations::instance().load(s("ar")));
  ServerStatusStream::instance().setServerStatus(ServerStatus::CONNECTED);
  QStringList reported = {s("Can not connect to server"),
                          s("You are not connected to WIFI or Cellular. Please connect to a network"),
                          s("Connection Error"), s("Invalid credential")};
  SyncManager::Collaborators failing;
  // Ends normally and reports its failure through the callback, so the toast comes from onResult
  // and not from the handler for thrown errors.
  failing.startTableSync = [&reported](SyncCallbacks callbacks, QString) -> QCoro::Task<void> {
    callbacks.onResult(false, reported.takeFirst());
    co_return;
  };
  failing.ensurePinned = [](QString, int, bool) -> QCoro::Task<bool> { co_return true; };
  failing.toast = [this](const QString& text) { toasts << text; };
  SyncManager::instance().setCollaborators(std::move(failing));
  // Each run takes one message off the list, so the number of runs must not exceed the four
  // messages.
  for (int i = 0; i < 4; ++i) run(SyncManager::instance().updateData());
  // The first three messages are known and translated. The fourth has no translation and comes
  // through word for word.
  EXPECT_EQ(toasts, (QStringList{AppLocalizations::translate("can_not_connect_to_server"),
                                 AppLocalizations::translate("no_network_connection"),
                                 AppLocalizations::translate("connection_error"), s("Invalid credential")}));
  // A literal text is needed once: if the language had not been loaded, both sides of the
  // comparison above would be wrong in the same way.
  EXPECT_EQ(toasts.first(), s("تعذّر الاتصال بالخادم"));
}

TEST_F(SyncManagerTest, TheBackgroundUpdateRunsOnlyWhileConnectedUnlessForced) {
  ServerStatusStream::instance().setServerStatus(ServerStatus::DISCONNECTED);
  run(SyncManager::instance().callAllListsUpdate());
  // The count goes from 0 while disconnected to 1 when forced and to 2 once connected.
  EXPECT_EQ(backgroundSyncs, 0);
  run(SyncManager::instance().callAllListsUpdate(true));
  EXPECT_EQ(backgroundSyncs, 1);
  EXPECT_EQ(ServerStatusStream::instance().lastStatus(), ServerStatus::DOWNLOADING_COMPLETE);
  // Needed again, because the forced run left DOWNLOADING_COMPLETE as the last status and an
  // unforced update requires CONNECTED.
  ServerStatusStream::instance().setServerStatus(ServerStatus::CONNECTED);
  run(SyncManager::instance().callAllListsUpdate());
  EXPECT_EQ(backgroundSyncs, 2);
}

TEST_F(SyncManagerTest, OnlyTheManualSynchronisationPrintsItsProfileCallback) {
  ServerStatusStream::instance().setServerStatus(ServerStatus::CONNECTED);
  // Empty until a run hands its callbacks over, which the assertion below uses to make sure that
  // both runs took place.
  std::optional<SyncCallbacks> manual;
  std::optional<SyncCallbacks> background;
  SyncManager::Collaborators collaborators;
  collaborators.startTableSync = [&manual](SyncCallbacks callbacks, QString) -> QCoro::Task<void> {
    manual = std::move(callbacks);
    co_return;
  };
  collaborators.callAllListUpdate = [&background](SyncCallbacks callbacks) { background = std::move(callbacks); };
  collaborators.ensurePinned = [](QString, int, bool) -> QCoro::Task<bool> { co_return true; };
  SyncManager::instance().setCollaborators(std::move(collaborators));
  run(SyncManager::instance().updateData());
  run(SyncManager::instance().callAllListsUpdate(true));
  ASSERT_TRUE(manual && background);

  // Starts after both runs and listens to one category, so it holds only what the callbacks print
  // when they are called by hand.
  keltrin::testing::LogCapture log(s("keltrin.sync_manager"));
  manual->onUpdateReaderProfile();
  EXPECT_EQ(log.lines, QStringList{s("onUpdateReaderProfile")});
  // Without clearing, the line of the manual callback would still be there and the background one
  // could not be judged.
  log.clear();
  background->onUpdateReaderProfile();
  EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
}

}  // namespace
}  // namespace ktr
