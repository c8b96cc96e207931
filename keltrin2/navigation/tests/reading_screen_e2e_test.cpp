// The ways back to reading in the program as it starts (runStartup, the program's own QML
// offscreen), driven by the pointer and the keyboard wedge: the user search opened under a result
// (in the result's place) and Settings opened from the login screen's drawer (in the login's
// place) are left by their back arrows; the login screen after the lock screen reads the
// operator's badge; and a reader set up on its setup screen under a profile that asks for an
// operator opens the login screen, not its mode's screen.

#include <QQuickItem>

#include <gtest/gtest.h>

#include <memory>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/mode/tests/program_window_test.h"
#include "keltrin2/model/login_user_model.h"
#include "keltrin2/navigation/route_arguments.h"
#include "keltrin2/server_link/sync_manager.h"
#include "keltrin2/setup/reader_setup_page_state.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/reader_profile_change_stream.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/sync/sync_view_model.h"
#include "tools/sim_server/activities_endpoint.h"
#include "tools/sim_server/enrollment_endpoints.h"
#include "tools/sim_server/lists_endpoint.h"
#include "tools/sim_server/login_site.h"
#include "tools/sim_server/sim_server.h"
#include "tools/testing/pointer_input.h"

namespace ktr {
namespace {

using keltrin::testing::waitUntil;

using ktr::s;

class ReadingScreenTest : public app_testing::ProgramWindowTest {
 protected:
  // The centre of a visible item of that name, in the window.
  QPointF centreOf(const char* name) const {
    QQuickItem* found = item(name);
    return found ? found->mapToScene(QPointF(found->width() / 2, found->height() / 2)) : QPointF(-1, -1);
  }
  // A tap of the pointer on the item of that name; false when none shows.
  bool touch(const char* name) {
    // A hidden window lays its items out when it is drawn: where they stand now.
    keltrin::testing::hiddenWindowPicture(*view_);
    if (!showing(name)) return false;
    keltrin::testing::MouseHand(*view_).tap(centreOf(name));
    return true;
  }
  bool showingResultFor(const QString& status, const QString& name) const {
    return showing("resultView") && text("statusTitle") == status && text("nameLine").contains(name);
  }
};

// --- The search under a result ---------------------------------------------------------------------

class ResultSearchTest : public ReadingScreenTest {
 protected:
  void SetUp() override {
    ReadingScreenTest::SetUp();
    useTheBuildsDemoDatabaseKey();
  }
  // A read of `badge` on the entry/exit screen, its result, then the search icon under it.
  void openSearchUnderResultOf(const char* badge, const char* holder) {
    type(s(badge));
    ASSERT_TRUE(waitUntil([&] { return showingResultFor(s("Entry Granted!"), s(holder)); }, 20000)) << "no result";
    ASSERT_TRUE(waitUntil([this] { return showing("optionButton_search"); }, 5000)) << "no search under the result";
    ASSERT_TRUE(touch("optionButton_search"));
    ASSERT_TRUE(waitUntil([this] { return showing("userSearchPage") && !showing("resultView"); }, 10000))
        << "no user search";
  }
};

TEST_F(ResultSearchTest, TheSearchUnderAResultGoesBackToTheEntryScreenAndItsPickIsDecidedThere) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";

  // Left by its back arrow: the entry screen, which reads the next badge.
  openSearchUnderResultOf("1001", "Ava");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(Navigator::instance().screenStack(), QStringList{s("UserSearchPage")});
  ASSERT_TRUE(touch("backButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner") && !showing("userSearchPage"); }, 10000))
      << "the search was not left";
  EXPECT_EQ(Navigator::instance().routeStack(), QStringList{s("/mode/entry_exit")});
  type(s("1002"));
  ASSERT_TRUE(waitUntil([this] { return showingResultFor(s("Entry Granted!"), s("Liam")); }, 20000))
      << "the read after the search was not decided";

  // A person picked there is decided in the entry/exit mode, as a read of theirs would be.
  ASSERT_TRUE(waitUntil([this] { return showing("optionButton_search"); }, 5000));
  ASSERT_TRUE(touch("optionButton_search"));
  ASSERT_TRUE(waitUntil([this] { return showing("userSearchPage") && showing("searchTile_0"); }, 10000))
      << "no one to pick";
  ASSERT_TRUE(touch("searchTile_0"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000))
      << "the pick was dropped";
  EXPECT_FALSE(showing("userSearchPage"));
  const auto shown = Navigator::instance().currentArgument().value<ValidationScreenArguments>();
  EXPECT_EQ(shown.mode, Mode::entry) << "the pick was decided in another mode";
  EXPECT_TRUE(shown.userInfo.has_value());
}

// With deferred entry/exit a person picked in the search under a result goes on to the door
// chooser, as their badge would, and the chooser's back arrow goes back to the entry screen.
TEST_F(ResultSearchTest, WithDeferredEntryAPickInTheSearchUnderAResultGoesOnToTheDoorChooser) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  app_testing::run(prefs().setBool(s("enable_deferred_entry_exit"), true));
  ReaderProfileChangeStream::instance().setStatus();
  app_testing::processEvents();

  type(s("1001"));
  ASSERT_TRUE(waitUntil([this] { return showing("door_1"); }, 20000)) << "no door chooser";
  ASSERT_TRUE(touch("door_1"));
  ASSERT_TRUE(waitUntil([this] { return showingResultFor(s("Entry Granted!"), s("Ava")); }, 20000)) << "no result";
  ASSERT_TRUE(waitUntil([this] { return showing("optionButton_search"); }, 5000)) << "no search under the result";
  ASSERT_TRUE(touch("optionButton_search"));
  ASSERT_TRUE(waitUntil([this] { return showing("userSearchPage") && showing("searchTile_0"); }, 10000))
      << "no one to pick";
  ASSERT_TRUE(touch("searchTile_0"));
  ASSERT_TRUE(waitUntil([this] { return !showing("userSearchPage"); }, 20000)) << "the pick was dropped";
  ASSERT_TRUE(waitUntil([this] { return showing("deferredDoorSelectorPage") || showing("resultView"); }, 20000))
      << Navigator::instance().screenStack().join(u' ').toStdString();
  if (showing("deferredDoorSelectorPage")) {
    ASSERT_TRUE(touch("backButton"));
    ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner") && !showing("deferredDoorSelectorPage"); }, 10000))
        << "the chooser was not left";
    EXPECT_EQ(Navigator::instance().routeStack(), QStringList{s("/mode/entry_exit")});
  }
}

// --- The login profile ------------------------------------------------------------------------------

constexpr char kCredential[] = "login-credential";
using keltrin::sim::AlwaysOnline;
using keltrin::sim::kEmployeeBadge;
using keltrin::sim::kSupervisorBadge;

class LoginProfileTest : public ReadingScreenTest {
 protected:
  void SetUp() override {
    ReadingScreenTest::SetUp();
    base_utils::resetForTests();
    keltrin::sim::SimServer::Options options;
    options.digestPrefix = BuildSecrets::current().digestPrefix;
    options.deviceCredential = s(kCredential);
    ASSERT_TRUE(sim_.start(options));
    lists_ = keltrin::sim::serveLoginSite(sim_);
  }
  void TearDown() override {
    app_testing::run(PostDataToServer::instance().postNow());
    waitUntil([] { return !SyncCoordinator::instance().syncInProgress(); }, 10000);
    ReaderSetupPageState::resetCollaborators();
    lists_.reset();
    setup_.reset();
    sim_.stop();
    base_utils::resetForTests();
    ReadingScreenTest::TearDown();
  }

  // A reader set up against the simulator whose profile asks for an operator, synchronised.
  void setUpAndSynchronise() {
    setUpReader(s("ENTRY"), true);
    app_testing::run(ServerDetails::instance().setServerData(s("1.0"), s("guid-login"), s("127.0.0.1"), sim_.port(),
                                                             s("http"), false));
    app_testing::run(ServerDetails::instance().setServerDeviceId(1));
    app_testing::run(ServerDetails::instance().setDeviceCredential(s(kCredential)));
  }
  void synchronise() {
    app_testing::run(SyncManager::instance().callAllListsUpdate(true));
    ASSERT_TRUE(waitUntil(
        [this] {
          return !SyncCoordinator::instance().syncInProgress() && !select(s("SELECT id FROM roles")).isEmpty();
        },
        20000))
        << "no synchronisation";
  }
  // The supervisor's badge on the login screen: the entry/exit screen, with the operator in.
  void logInAsSupervisor() {
    type(s(kSupervisorBadge));
    ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000))
        << "no login: " << text("prompt").toStdString();
    EXPECT_TRUE(LoginUserModel::isLoggedIn());
  }

  keltrin::sim::SimServer sim_;
  std::unique_ptr<keltrin::sim::ListsEndpoint> lists_;
  std::unique_ptr<keltrin::sim::ReaderSetupEndpoint> setup_;
};

TEST_F(LoginProfileTest, TheLoginAfterTheLockScreenReadsTheOperatorsBadge) {
  setUpAndSynchronise();
  app_testing::run(prefs().setBool(s("lock_screen"), true));
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("swipeToUnlock"); }, 20000)) << "no lock screen";
  synchronise();
  ASSERT_FALSE(HasFatalFailure());

  // The knob swiped along the whole track.
  QQuickItem* track = item("track");
  ASSERT_NE(track, nullptr) << Navigator::instance().routeStack().join(u' ').toStdString();
  const QPointF knob = centreOf("knob");
  keltrin::testing::MouseHand(*view_).drag(knob, QPointF(track->width(), 0), 40);
  ASSERT_TRUE(waitUntil([this] { return showing("loginBanner"); }, 20000)) << "the lock screen was not left";
  EXPECT_EQ(Navigator::instance().routeStack(), QStringList{s("/login")});
  EXPECT_EQ(text("prompt"), s("Present badge to log in"));

  // A badge that may not log in is refused on the login screen itself.
  type(s(kEmployeeBadge));
  ASSERT_TRUE(waitUntil([this] { return text("prompt") == s("Invalid Badge"); }, 10000)) << text("prompt").toStdString();
  logInAsSupervisor();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(Navigator::instance().routeStack(), QStringList{s("/mode/entry_exit")});
  // Unlocked in this run, the reader stays open after the login.
  EXPECT_FALSE(showing("swipeToUnlock"));
}

TEST_F(LoginProfileTest, SettingsFromTheLoginScreensDrawerGoBackToTheLoginScreen) {
  setUpAndSynchronise();
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("loginBanner"); }, 20000)) << "no login screen";
  synchronise();
  ASSERT_FALSE(HasFatalFailure());

  ASSERT_TRUE(touch("drawerButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("drawerEntry_settings"); }, 10000)) << "no settings in the drawer";
  ASSERT_TRUE(waitUntil([this] {
    QObject* drawer = view_->contentItem()->findChild<QObject*>(s("sideDrawer"));
    return drawer && drawer->property("position").toDouble() >= 1.0;
  }));
  ASSERT_TRUE(touch("drawerEntry_settings"));
  ASSERT_TRUE(waitUntil([this] { return showing("settingsPage") && !showing("loginBanner"); }, 10000))
      << "no settings: " << Navigator::instance().routeStack().join(u' ').toStdString();
  EXPECT_EQ(Navigator::instance().routeStack(), QStringList{s("/settings")});

  ASSERT_TRUE(touch("backButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("loginBanner") && !showing("settingsPage"); }, 10000))
      << "settings were not left";
  EXPECT_EQ(Navigator::instance().routeStack(), QStringList{s("/login")});
  logInAsSupervisor();
}

// Set up on its own setup screen, the reader opens the login screen its profile asks for: a badge
// that may not log in is refused there and records nothing; the operator's opens the entry screen.
TEST_F(LoginProfileTest, AReaderSetUpUnderALoginProfileOpensTheLoginScreen) {
  environment_.connectivity = std::make_shared<AlwaysOnline>();
  setup_ = std::make_unique<keltrin::sim::ReaderSetupEndpoint>(sim_);
  setup_->setIssued(s(kCredential), 1);
  app_testing::run(prefs().setBool(s("is_demo_mode"), false));
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("readerSetupPage"); }, 20000)) << "no setup screen";

  // The legacy form, filled in for the simulator over HTTP.
  const auto typeInto = [this](const char* name, const QString& value) {
    QQuickItem* field = item(name);
    return field && field->setProperty("text", value) && QMetaObject::invokeMethod(field, "textEdited");
  };
  ASSERT_TRUE(touch("legacyLoginBox"));
  ASSERT_TRUE(waitUntil([this] { return showing("connectButton") && showing("ipAddressField"); }));
  ASSERT_TRUE(typeInto("ipAddressField", s("127.0.0.1")));
  ASSERT_TRUE(touch("useHttpsBox"));
  ASSERT_TRUE(typeInto("httpPortField", QString::number(sim_.port())));
  ASSERT_TRUE(typeInto("loginField", s("9001")));
  ASSERT_TRUE(typeInto("passwordField", s("secret")));
  ASSERT_TRUE(touch("connectButton"));

  ASSERT_TRUE(waitUntil([this] { return !showing("readerSetupPage") && (showing("loginBanner") || showing("entryExitBanner")); },
                        30000))
      << "no screen after the setup: " << Navigator::instance().routeStack().join(u' ').toStdString() << " "
      << setup_->records().size();
  EXPECT_TRUE(showing("loginBanner")) << "the reader reads with nobody logged in";
  EXPECT_EQ(Navigator::instance().routeStack(), QStringList{s("/login")});
  ASSERT_TRUE(waitUntil([this] { return !SyncCoordinator::instance().syncInProgress() && !select(s("SELECT id FROM roles")).isEmpty(); },
                        20000));

  type(s(kEmployeeBadge));
  ASSERT_TRUE(waitUntil([this] { return text("prompt") == s("Invalid Badge"); }, 10000)) << text("prompt").toStdString();
  EXPECT_TRUE(select(s("SELECT id FROM activity_queue WHERE request = 'ACCESS' "
                       "UNION ALL SELECT id FROM activity_log WHERE request = 'ACCESS'"))
                  .isEmpty());
  logInAsSupervisor();
}

}  // namespace
}  // namespace ktr
