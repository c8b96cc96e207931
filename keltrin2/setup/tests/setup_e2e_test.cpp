// Reader setup as the program runs it: the program's own start-up (runStartup) and QML in a hidden
// window against the server simulator. A fresh installation leaves demo mode and is set up by the
// legacy login; a provisioning text left for the setup screen goes through the approval to a
// connected reader. Pictures of the screen for review when KELTRIN_REVIEW_SHOTS names a folder.

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QQuickItem>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>

#include "keltrin2/credential_input/handheld_bridges.h"
#include "keltrin2/credential_input/testing/fake_credential_inputs.h"
#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/helpers/device/device_helper.h"
#include "keltrin2/mode/tests/program_window_test.h"
#include "keltrin2/setup/reader_setup_page_state.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/logging/file_logger.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/server/server_status_service.h"
#include "ktr_server_sync/server/websocket_service.h"
#include "ktr_server_sync/sync/sync_view_model.h"
#include "tools/sim_server/activities_endpoint.h"
#include "tools/sim_server/enrollment_endpoints.h"
#include "tools/sim_server/lists_endpoint.h"
#include "tools/sim_server/mdm_endpoints.h"
#include "tools/sim_server/reader_channel_endpoints.h"
#include "tools/sim_server/setup_code.h"
#include "tools/sim_server/sim_server.h"
#include "vane/platform_services.h"

namespace ktr {
namespace {

using keltrin::testing::waitUntil;
using Site = keltrin::sim::ListsEndpoint::Site;

using ktr::s;

constexpr char kToken[] = "setup-token-5";

class Online : public vane::Connectivity {
 public:
  bool isOnline() const override { return true; }
};

class SetupProgramTest : public app_testing::ProgramWindowTest {
 protected:
  void SetUp() override {
    ProgramWindowTest::SetUp();
    // The demo database the build made, with the build's own key.
    useTheBuildsDemoDatabaseKey();
    environment_.connectivity = std::make_shared<Online>();
    WebSocketService::Collaborators timing;
    timing.second = std::chrono::milliseconds(100);
    WebSocketService::instance().setCollaborators(std::move(timing));

    keltrin::sim::SimServer::Options options;
    options.digestPrefix = BuildSecrets::current().digestPrefix;
    ASSERT_TRUE(sim_.start(options));
    readerSetup_ = std::make_unique<keltrin::sim::ReaderSetupEndpoint>(sim_);
    readerSetup_->setIssued(s("issued-7"), 7);
    keltrin::sim::MdmEndpoints::Config mdm;
    mdm.token = s(kToken);
    managed_ = std::make_unique<keltrin::sim::MdmEndpoints>(sim_, mdm);
    readerSetup_->forwardRegistrations(managed_->registrationHandler());
    channel_ = std::make_unique<keltrin::sim::ReaderChannelEndpoints>(sim_);
    keltrin::sim::ReaderChannelEndpoints::Config stream;
    stream.approvalToken = s(kToken);
    stream.checkCredential = true;
    // The stream announces the data set's versions, as the server does.
    stream.versionsHash = [this] {
      QString joined;
      if (lists_) {
        for (const QString& table : lists_->tables()) joined += table + u'=' + lists_->version(table) + u';';
      }
      return QString::number(qHash(joined), 16);
    };
    ASSERT_TRUE(channel_->start(stream));
    uploads_ = std::make_unique<keltrin::sim::ActivitiesEndpoint>(sim_);
    keltrin::sim::ListsEndpoint::Config lists;
    lists.people = 6;
    lists.pictures = keltrin::sim::ListsEndpoint::Pictures::none;
    lists.profile = keltrin::sim::ListsEndpoint::Profile::entry;
    lists.streamPort = channel_->port();
    lists.cultureCode = cultureCode_;
    lists_ = std::make_unique<keltrin::sim::ListsEndpoint>(sim_, lists);
  }
  void TearDown() override {
    app_testing::run(PostDataToServer::instance().postNow());
    waitUntil([] { return !SyncCoordinator::instance().syncInProgress(); }, 10000);
    WebSocketService::instance().reset();
    ReaderSetupPageState::resetCollaborators();
    lists_.reset();
    uploads_.reset();
    channel_.reset();
    managed_.reset();
    readerSetup_.reset();
    sim_.stop();
    ProgramWindowTest::TearDown();
  }

  bool openDrawer() {
    return tap("drawerButton") && waitUntil([this] {
             QObject* drawer = view_->contentItem()->findChild<QObject*>(s("sideDrawer"));
             return drawer && drawer->property("position").toDouble() >= 1.0;
           });
  }
  ReaderSetupPageState* setupPage() const {
    QQuickItem* page = item("readerSetupPage");
    return page ? qobject_cast<ReaderSetupPageState*>(page->property("pageState").value<QObject*>()) : nullptr;
  }
  // A check box ticked as a tap ticks it.
  bool tick(const char* name) const {
    QQuickItem* box = item(name);
    return box && QMetaObject::invokeMethod(box, "toggle") && QMetaObject::invokeMethod(box, "toggled");
  }
  // Types into a field as the operator does: the field's text, then its edit signal.
  bool typeInto(const char* name, const QString& value) const {
    QQuickItem* field = item(name);
    return field && field->setProperty("text", value) && QMetaObject::invokeMethod(field, "textEdited");
  }
  QString streamConnections() const {
    QStringList seen;
    for (const auto& c : channel_->connections()) {
      seen << c.mode + s(c.accepted ? " accepted" : " refused") + s(c.headerDigestValid ? " header-ok" : " header-bad");
    }
    return seen.join(u", ");
  }
  QString holderName(qint64 userId) const {
    const auto rows = DatabaseUtils::instance().server().rawQuery(
        s("SELECT first_name FROM users WHERE id = ") + QString::number(userId));
    return rows.isEmpty() ? QString() : rows.first().value(s("first_name")).toString();
  }

  keltrin::sim::SimServer sim_;
  std::unique_ptr<keltrin::sim::ReaderSetupEndpoint> readerSetup_;
  std::unique_ptr<keltrin::sim::MdmEndpoints> managed_;
  std::unique_ptr<keltrin::sim::ReaderChannelEndpoints> channel_;
  std::unique_ptr<keltrin::sim::ActivitiesEndpoint> uploads_;
  std::unique_ptr<keltrin::sim::ListsEndpoint> lists_;
  // The language the server's profile gives; none when empty.
  QString cultureCode_;

  void setUpByLegacyLoginAndReadAtOnce();
  // The legacy form, shown, filled for the simulator over HTTP, then "connect".
  void connectOverHttp() {
    ASSERT_TRUE(typeInto("ipAddressField", s("127.0.0.1")));
    ASSERT_TRUE(tick("useHttpsBox"));
    ASSERT_TRUE(typeInto("httpPortField", QString::number(sim_.port())));
    ASSERT_TRUE(typeInto("loginField", s("9001")));
    ASSERT_TRUE(typeInto("passwordField", s("secret")));
    ASSERT_TRUE(tap("connectButton"));
  }
};

TEST_F(SetupProgramTest, AFreshInstallationLeavesDemoModeAndIsSetUpByLegacyLogin) {
  setUpByLegacyLoginAndReadAtOnce();
}

// The server's profile names a language other than the one on screen: the reader takes it on
// after its first synchronisation, which builds the window again; a badge presented the moment
// the start screen shows is still read, and its result shown in the new language.
class SetupInAnotherLanguageTest : public SetupProgramTest {
 protected:
  SetupInAnotherLanguageTest() { cultureCode_ = s("fr-FR"); }
};

TEST_F(SetupInAnotherLanguageTest, TheFirstReadAfterSetupIsDecidedThoughTheWindowIsBuiltAgain) {
  setUpByLegacyLoginAndReadAtOnce();
}

void SetupProgramTest::setUpByLegacyLoginAndReadAtOnce() {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no demo entry screen";
  ASSERT_TRUE(openDrawer());
  ASSERT_TRUE(tap("drawerEntry_exit_demo_mode"));
  ASSERT_TRUE(waitUntil([this] { return showing("positiveButton"); }));
  ASSERT_TRUE(tap("positiveButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("readerSetupPage"); }, 20000)) << "no setup screen";
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/setup"));
  EXPECT_EQ(Navigator::instance().depth(), 1);
  // The version line above the title: "v" and the program's full version.
  ASSERT_FALSE(DeviceHelper::instance().fullAppVersion().isEmpty());
  EXPECT_EQ(text("setupVersion").toStdString(), "v" + DeviceHelper::instance().fullAppVersion().toStdString());
  // Out of demo mode the reader keeps its diagnostic log from now on, without a restart.
  ASSERT_TRUE(FileLogger::instance().isInitialized()) << "no diagnostic log after leaving demo mode";
  const QString crashLog = FileLogger::instance().crashLogFile();
  ErrorReportingService::instance().warning(std::runtime_error("a fault of the new reader"), std::nullopt,
                                            s("setup"), s("Recorded while being set up"));
  QFile recorded(crashLog);
  ASSERT_TRUE(recorded.open(QIODevice::ReadOnly)) << crashLog.toStdString();
  EXPECT_TRUE(recorded.readAll().contains("Recorded while being set up"));

  // Every opening of the start screen from here on until the first read's result, by the key of
  // its page, and every rebuild of the whole window (which drops every page) once the start
  // screen has shown.
  QSet<quint64> startScreens;
  bool resultShown = false;
  int rebuilds = 0;
  QObject watcher;
  QObject::connect(&Navigator::instance(), &Navigator::changed, &watcher, [&startScreens, &resultShown] {
    if (!resultShown && Navigator::instance().currentRoute() == s("/mode/entry_exit")) {
      startScreens << Navigator::instance().currentPageKey();
    }
  });
  QObject::connect(&Navigator::instance(), &Navigator::clearRequested, &watcher, [&rebuilds, &startScreens] {
    if (!startScreens.isEmpty()) ++rebuilds;
  });

  // Without "Legacy login" neither the form nor the connect button shows.
  EXPECT_FALSE(showing("connectButton"));
  EXPECT_FALSE(showing("ipAddressField"));
  EXPECT_TRUE(showing("quickSetupButton"));
  ASSERT_TRUE(tick("legacyLoginBox"));
  ASSERT_TRUE(waitUntil([this] { return showing("connectButton") && showing("ipAddressField"); }));
  EXPECT_EQ(text("connectButton"), AppLocalizations::translate("connect"));
  EXPECT_EQ(text("httpsPortField"), s("30001"));

  connectOverHttp();
  ASSERT_FALSE(HasFatalFailure());

  // Enrolled, synchronised, then the profile's start screen as the only page.
  ASSERT_TRUE(waitUntil([this] { return !readerSetup_->records().isEmpty(); }, 10000));
  EXPECT_EQ(readerSetup_->records().first().form.value(0), (QPair<QString, QString>{s("badge_no"), s("9001")}));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner") && !showing("readerSetupPage"); }, 30000))
      << "no start screen after the sync";
  // The first holder presents the badge the moment the start screen shows: that read is decided.
  type(s(Site::kHolders[0].badge));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000))
      << "the first read after setup was lost";
  resultShown = true;
  // The result stays on screen for its display time: no rebuild of the window takes it away.
  keltrin::testing::spinFor(1500);
  ASSERT_TRUE(showing("resultView")) << "the first read's result went before it could be seen";
  const QString language = cultureCode_.isEmpty() ? s("en") : cultureCode_.left(2);
  EXPECT_EQ(AppLocalizations::instance().languageCode(), language);
  EXPECT_EQ(text("statusTitle"), AppLocalizations::translate("entry_granted_"));
  const QString name = holderName(Site::kHolders[0].userId);
  ASSERT_FALSE(name.isEmpty()) << "the site was not synchronised";
  EXPECT_TRUE(text("nameLine").contains(name)) << text("nameLine").toStdString();

  ASSERT_TRUE(waitUntil([] { return !SyncCoordinator::instance().syncInProgress(); }, 10000));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner") && !showing("resultView"); }, 30000))
      << "the start screen did not come back";
  EXPECT_EQ(startScreens.size(), 1) << "the start screen was opened more than once";
  EXPECT_EQ(rebuilds, 0) << "every page was dropped after the setup";
  // The server's language came into force once, and stays.
  EXPECT_EQ(AppLocalizations::instance().languageCode(), language);
  EXPECT_EQ(Navigator::instance().depth(), 1);
  EXPECT_FALSE(DemoMode::instance().isEnabled());
  EXPECT_EQ(ServerDetails::instance().getReaderCredential(), s("issued-7"));
  EXPECT_EQ(ServerDetails::instance().getReaderId(), 7);
}

TEST_F(SetupProgramTest, AProvisioningTextLeftForSetupIsApprovedAndConnectsTheReader) {
  // The program's own stream, not the double the start-up world installs: the approved reader's
  // server link connects it.
  ReaderStream::install(nullptr);
  app_testing::run(prefs().setBool(s(DemoMode::kPreference), false));
  const QJsonObject extras{{s("server_url"), sim_.baseUrl()}, {s("registration_token"), s(kToken)}};
  const QJsonObject code{{s("android.app.extra.PROVISIONING_ADMIN_EXTRAS_BUNDLE"), extras}};
  app_testing::run(prefs().setString(s("PENDING_MDM_QR_JSON"), QString::fromUtf8(QJsonDocument(code).toJson())));

  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("approvalWaitingPage"); }, 20000)) << "no approval screen";
  EXPECT_TRUE(prefs().getString(s("PENDING_MDM_QR_JSON")).isEmpty());
  ASSERT_TRUE(waitUntil([this] { return !managed_->registeredGuids().isEmpty(); }, 10000))
      << managed_->registrations().size() << " " << Navigator::instance().currentRoute().toStdString() << " "
      << (managed_->registrations().isEmpty() ? std::string()
                                               : managed_->registrations().first().request.path.toStdString() + " " +
                                                     managed_->registrations().first().request.body.toStdString());
  const QString guid = managed_->registeredGuids().first();

  // The administrator approves; the server knows the reader by its new credential from now on.
  keltrin::sim::MdmEndpoints::Approval approval;
  approval.decision = keltrin::sim::MdmEndpoints::Decision::approved;
  approval.credential = s("approved-9");
  approval.readerId = 9;
  managed_->setApproval(approval);
  sim_.setDeviceCredential(approval.credential);
  readerSetup_->setIssued(approval.credential, 9);
  channel_->sendApprovalText(
      keltrin::sim::ReaderChannelEndpoints::approvalText(s("json"), guid, approval.credential, 9));

  // Setup connects with the credential, synchronises and opens the start screen.
  ASSERT_TRUE(waitUntil([this] { return !readerSetup_->records().isEmpty(); }, 20000)) << "setup never connected";
  const auto enrolment = readerSetup_->records().first();
  EXPECT_EQ(enrolment.formDigestValid, true);
  EXPECT_EQ(keltrin::sim::formValue(enrolment.form, s("reader_id")), s("9"));
  EXPECT_EQ(keltrin::sim::formValue(enrolment.form, s("guid")), guid);
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 30000)) << "no start screen";
  EXPECT_EQ(Navigator::instance().depth(), 1);
  EXPECT_TRUE(prefs().getString(s("PENDING_APPROVED_CONNECT")).isEmpty());
  EXPECT_EQ(ServerDetails::instance().getReaderCredential(), s("approved-9"));
  ASSERT_TRUE(waitUntil([] { return WebSocketService::instance().status() == WebSocketStatus::connected; }, 20000))
      << "the reader stream did not connect: " << streamConnections().toStdString();
}

// A reader set up through its setup screen is linked to its server at once, as one started set up
// is: its stream, with the program's own listener, and its server status checks. The server's
// profile pushed over the stream is taken, and a ping from the console answered.
class SetupLinkTest : public SetupProgramTest {
 protected:
  void SetUp() override {
    SetupProgramTest::SetUp();
    // The program's own stream, not the double the start-up world installs.
    ReaderStream::install(nullptr);
  }

  // The program started on a fresh installation, set up through its setup screen, with its link
  // to the server up.
  void setUpOnItsScreen() {
    app_testing::run(prefs().setBool(s(DemoMode::kPreference), false));
    app_testing::run(runStartup(environment_));
    ASSERT_TRUE(waitUntil([this] { return showing("readerSetupPage"); }, 20000)) << "no setup screen";
    ASSERT_FALSE(ServerStatusService::instance().isRunning());
    ASSERT_TRUE(tick("legacyLoginBox"));
    ASSERT_TRUE(waitUntil([this] { return showing("connectButton") && showing("ipAddressField"); }));
    connectOverHttp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner") && !showing("readerSetupPage"); }, 30000))
        << "no start screen after the sync";
    expectLinked();
  }

  // The server status checks run and the stream is connected.
  void expectLinked() {
    EXPECT_TRUE(waitUntil([] { return ServerStatusService::instance().isRunning(); }, 10000))
        << "no server status checks";
    ASSERT_TRUE(waitUntil([] { return WebSocketService::instance().status() == WebSocketStatus::connected; }, 20000))
        << "the reader stream did not connect: " << streamConnections().toStdString();
    ASSERT_TRUE(waitUntil([] { return !SyncCoordinator::instance().syncInProgress(); }, 10000));
  }

  // The administrator gives the reader another profile, announced on the stream, and pings it
  // from the console: the profile is taken, the ping acknowledged and answered.
  void expectItHearsItsServer(int pingId) {
    EXPECT_EQ(prefs().getString(s("rp_name")), s("Lab entry"));
    lists_->setProfile(keltrin::sim::ListsEndpoint::Profile::badgeLayout);
    channel_->announce();
    EXPECT_TRUE(waitUntil([this] { return prefs().getString(s("rp_name")) == s("Lab entry with badges"); }, 20000))
        << "the pushed profile was not taken";

    channel_->queueCommand({{s("mdm_command"), true}, {s("command"), s("ping")}, {s("id"), pingId}});
    const QString ack = s(R"({"mdm_ack":%1})").arg(pingId);
    const QString result = s(R"({"mdm_result":%1,"command":"ping","status":"success","message":"pong"})").arg(pingId);
    const auto answered = [this, &ack, &result] {
      QStringList frames = channel_->receivedFrames();
      for (const QJsonObject& acknowledgement : channel_->acknowledgements()) {
        frames << QString::fromUtf8(QJsonDocument(acknowledgement).toJson(QJsonDocument::Compact));
      }
      return frames.contains(ack) && frames.contains(result);
    };
    EXPECT_TRUE(waitUntil(answered, 15000)) << channel_->receivedFrames().join(u'\n').toStdString();
  }
};

TEST_F(SetupLinkTest, AReaderSetUpOnItsSetupScreenHearsItsServerWithoutARestart) {
  setUpOnItsScreen();
  ASSERT_FALSE(HasFatalFailure());
  expectItHearsItsServer(61);
  // One stream all along: no second socket beside the first.
  EXPECT_EQ(channel_->openCount(), 1);
}

// The reader set up on its setup screen tells its server what device it is on the first version
// frame of its stream, as one started set up does: no change announced by the server is needed.
TEST_F(SetupLinkTest, AReaderSetUpOnItsSetupScreenReportsItsDeviceOnTheFirstVersionFrame) {
  setUpOnItsScreen();
  ASSERT_FALSE(HasFatalFailure());
  const auto reported = [this] {
    const QStringList frames = channel_->receivedFrames();
    return std::count_if(frames.cbegin(), frames.cend(),
                         [](const QString& frame) { return frame.startsWith(s(R"({"device_info":1,)")); });
  };
  EXPECT_TRUE(waitUntil([&reported] { return reported() > 0; }, 10000))
      << "frames: " << channel_->receivedFrames().join(u'\n').toStdString();
  ASSERT_FALSE(channel_->receivedFrames().isEmpty());
  EXPECT_TRUE(channel_->receivedFrames().first().startsWith(s(R"({"device_info":1,)")));
  EXPECT_EQ(prefs().getString(s("KTR_LAST_REPORTED_APP_VERSION_WS")), DeviceHelper::instance().appVersion());
  EXPECT_EQ(channel_->openCount(), 1);

  // Told once: a change the server announces later brings no second report.
  const qsizetype before = lists_->requests().size();
  lists_->touch(s("badges"));
  channel_->announce();
  ASSERT_TRUE(waitUntil([this, before] { return lists_->requests().size() > before; }, 10000));
  ASSERT_TRUE(waitUntil([] { return !SyncCoordinator::instance().syncInProgress(); }, 10000));
  app_testing::processEvents();
  EXPECT_EQ(reported(), 1);
}

// The server stops accepting the reader's credential: the reader leaves its stream and checks
// and asks for a login of the server; enrolled again, it hears its server as before, without a
// restart, on one stream.
TEST_F(SetupLinkTest, AReaderEnrolledAgainAfterItsCredentialWasRefusedHearsItsServerWithoutARestart) {
  setUpOnItsScreen();
  ASSERT_FALSE(HasFatalFailure());

  // The server's checks find the credential older than the server lets it be.
  app_testing::run(ServerDetails::instance().setLastAuthTime(QDateTime::currentMSecsSinceEpoch() - 2 * 3600 * 1000));
  app_testing::run(ServerDetails::instance().setReAuthTime(1));
  ASSERT_TRUE(waitUntil([this] { return showing("credentialTitle"); }, 30000)) << "no credential entry";
  ASSERT_TRUE(waitUntil([this] { return channel_->openCount() == 0 && !ServerStatusService::instance().isRunning(); },
                        10000))
      << "the link stayed up";

  ASSERT_TRUE(typeInto("loginField", s("security.admin")));
  ASSERT_TRUE(typeInto("passwordField", s("secret")));
  ASSERT_TRUE(tap("submitButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner") && !showing("credentialTitle"); }, 30000))
      << "no start screen after the enrolment";
  EXPECT_EQ(readerSetup_->records().size(), 2);
  EXPECT_FALSE(ServerDetails::instance().isCredentialReAuth());

  expectLinked();
  ASSERT_FALSE(HasFatalFailure());
  expectItHearsItsServer(62);
  EXPECT_EQ(channel_->openCount(), 1);
}

// Quick setup: the setup-code button opens the camera's QR scanner where there is a camera, and
// the code read enrols the reader; a scanner closed without a code says "scan_cancelled". This
// desktop has no camera, and says so.
TEST_F(SetupProgramTest, QuickSetupScansTheSetupCodeWhereThereIsACamera) {
  app_testing::run(prefs().setBool(s(DemoMode::kPreference), false));
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("readerSetupPage"); }, 20000)) << "no setup screen";
  const auto toasted = [this](const char* key) {
    return waitUntil([this, key] { return text("toastText") == AppLocalizations::translate(key); }, 5000);
  };
  ASSERT_TRUE(tap("quickSetupButton"));
  EXPECT_TRUE(toasted("feature_not_supported_on_desktop")) << text("toastText").toStdString();

  auto camera = std::make_shared<credential_testing::FakeCamera>();
  CameraDevice::install(camera);
  ASSERT_TRUE(tap("quickSetupButton"));
  EXPECT_TRUE(toasted("scan_cancelled")) << text("toastText").toStdString();
  EXPECT_TRUE(readerSetup_->records().isEmpty());

  sim_.setDeviceCredential(s("code-credential"));
  readerSetup_->setIssued(s("code-credential"), 4);
  camera->texts.push_back(keltrin::sim::makeSetupCode(
      keltrin::sim::setupText(sim_.baseUrl(), {}, s("Door 4"), s("code-credential"), 4), BuildSecrets::current().setupKey));
  ASSERT_TRUE(tap("quickSetupButton"));
  ASSERT_TRUE(waitUntil([this] { return !readerSetup_->records().isEmpty(); }, 20000)) << text("toastText").toStdString();
  CameraDevice::install(nullptr);
  EXPECT_EQ(camera->scannedModes, (QList<Mode>{Mode::readerSetup, Mode::readerSetup}));
  const auto enrolment = readerSetup_->records().first();
  EXPECT_EQ(enrolment.formDigestValid, true);
  EXPECT_EQ(keltrin::sim::formValue(enrolment.form, s("reader_id")), s("4"));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 30000)) << "no start screen";
  EXPECT_EQ(ServerDetails::instance().getReaderCredential(), s("code-credential"));
}

// Pictures of the setup screen: plain, with the legacy form, with the advanced options open.
class SetupShots : public SetupProgramTest {
 protected:
  void SetUp() override {
    shots_ = qEnvironmentVariable("KELTRIN_REVIEW_SHOTS");
    if (shots_.isEmpty()) GTEST_SKIP() << "KELTRIN_REVIEW_SHOTS is not set";
    SetupProgramTest::SetUp();
    const QString language = qEnvironmentVariable("KELTRIN_REVIEW_LANGUAGE");
    if (!language.isEmpty()) app_testing::run(prefs().setString(s("selected_language"), language));
    if (qEnvironmentVariableIsSet("KELTRIN_REVIEW_PORTRAIT")) view_->resize(720, 1280);
    // Shown, so that the screen's animations run as they do for the operator.
    view_->show();
  }
  void TearDown() override {
    if (!shots_.isEmpty()) SetupProgramTest::TearDown();
  }
  void shot(const QString& name) {
    saveReviewShot(shots_, name, 1300);
  }
  QString shots_;
};

TEST_F(SetupShots, SetupScreen) {
  app_testing::run(prefs().setBool(s(DemoMode::kPreference), false));
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("readerSetupPage"); }, 20000));
  shot(s("setup_plain"));
  ASSERT_TRUE(tick("legacyLoginBox"));
  ASSERT_TRUE(waitUntil([this] { return showing("connectButton"); }));
  ASSERT_TRUE(typeInto("loginField", s("9001")));
  ASSERT_TRUE(typeInto("passwordField", s("secret")));
  shot(s("setup_legacy_form"));
  ASSERT_TRUE(tap("advancedToggle"));
  ASSERT_TRUE(waitUntil([this] { return showing("ondrelStandaloneButton"); }));
  shot(s("setup_advanced_open"));
}

}  // namespace
}  // namespace ktr
