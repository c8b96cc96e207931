// The navigation functions and the start of the server link: where each goes back to, what the
// settings and scan pages receive, the reader stream's callbacks, and a server link started twice.

#include <QUrl>

#include <gtest/gtest.h>

#include "keltrin2/model/app_model.h"
#include "keltrin2/model/login_user_model.h"
#include "keltrin2/navigation/route_arguments.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/test_support/startup_test_support.h"

namespace ktr {
namespace {

using app_testing::processEvents;
using app_testing::run;

// Calls the free functions of the navigation namespace and checks what they leave in the page
// stack, the page arguments and the shared Model. The fixture registers a made-up url for the
// screens listed here, so a page can open on the Navigator's stack without any QML behind it.
// Navigator, Model, ServerDetails and NavigationHooks are process-wide, so a test first sets the
// stack, mode, operator or preferences its outcome depends on. Coroutines run to their end through
// run(), except where a test keeps the task in order to act while it is under way. The later tests
// turn to the server link: its start, its check timer and the stream's callbacks.
const QStringList kScreens = {
    QStringLiteral("EntryExitPage"),  QStringLiteral("MusterPage"),       QStringLiteral("VerificationPage"),
    QStringLiteral("OndrelPage"),     QStringLiteral("LiveValidationPage"), QStringLiteral("EventsPage"),
    QStringLiteral("SettingsPage"),   QStringLiteral("LoginPage"),        QStringLiteral("UserValidationPage"),
    QStringLiteral("OCRScanPage"),    QStringLiteral("UserSearchPage"),   QStringLiteral("VehicleEntryExitPage"),
    QStringLiteral("LockScreenPage"), QStringLiteral("MultiUserEntryExitPage"),
};

class NavigationFunctionsTest : public app_testing::StartupWorldTest {
 protected:
  // The Navigator refuses a screen that is not registered: it returns nullptr and the stack stays
  // as it was. A page that a test here expects to open therefore needs its name in kScreens.
  void SetUp() override {
    StartupWorldTest::SetUp();
    for (const QString& screen : kScreens) {
      Navigator::registerScreen(screen, QUrl(QStringLiteral("qrc:/test/") + screen + QStringLiteral(".qml")));
    }
  }
  // Registrations are static and would outlast the fixture, so they are taken back here, before
  // the base class undoes its own set-up.
  void TearDown() override {
    for (const QString& screen : kScreens) Navigator::unregisterScreen(screen);
    StartupWorldTest::TearDown();
  }
  static Navigator& navigator() { return Navigator::instance(); }
};

TEST_F(NavigationFunctionsTest, PopBackGoesToTheHomePageOfTheMode) {
  struct Case {
    Mode mode;
    bool skipPopBack;
    QStringList stack;  // afterwards, from a stack of entry/exit, settings and the result screen
  };
  // A null QString equals an empty one, so this matches the empty route that routeStack() gives
  // for a page pushed by screen name instead of by route.
  const QString result;  // the result screen has no route of its own
  // Rows start from three pages: /mode/entry_exit, /settings and the result screen. A mode with a
  // home route ends with that one page, whatever lay beneath. Enrollment and search only drop the
  // top page, which leaves two. Events keeps the depth at three, and its last entry is still
  // without a route, because the event page is opened by screen name too.
  const QList<Case> cases = {
      {Mode::entry, false, {routes::kEntryExit}},
      {Mode::exit, false, {routes::kEntryExit}},
      {Mode::vehicleEntry, false, {routes::kEntryExit}},
      {Mode::vehicleExit, false, {routes::kEntryExit}},
      {Mode::verification, false, {routes::kVerification}},
      {Mode::autoEntryExit, false, {routes::kAutoEntryExit}},
      {Mode::liveValidationEntry, false, {routes::kLiveValidation}},
      {Mode::liveValidationExit, false, {routes::kLiveValidation}},
      {Mode::ondrel, false, {routes::kOndrel}},
      {Mode::ondrelStandalone, false, {routes::kOndrel}},
      // The muster goes back one page onto its own screen only (below); over any other page the
      // muster screen opens anew.
      {Mode::muster, false, {routes::kMuster}},
      {Mode::muster, true, {routes::kMuster}},
      // The event page takes the place of the top page.
      {Mode::events, false, {routes::kEntryExit, routes::kSettings, result}},
      {Mode::enrollment, false, {routes::kEntryExit, routes::kSettings}},
      {Mode::search, false, {routes::kEntryExit, routes::kSettings}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toString(c.mode).toStdString() + (c.skipPopBack ? " skip" : ""));
    // popBack reshapes the shared stack, so the three pages are built again for the next row.
    navigator().resetTo(routes::kEntryExit);
    navigator().pushNamed(routes::kSettings);
    navigator().push({QStringLiteral("UserValidationPage"), {}, {}});
    navigation::popBack(c.mode, c.skipPopBack);
    EXPECT_EQ(navigator().routeStack(), c.stack);
  }
  // A person of the muster's lists opened over its screen: back onto that screen, unless told not to.
  for (const bool skip : {false, true}) {
    // Here the page beneath the top is the muster itself, unlike in the table, where it was the
    // settings page. That is the one situation in which skipPopBack makes a difference.
    navigator().resetTo(routes::kEntryExit);
    navigator().pushNamed(routes::kMuster);
    navigator().push({QStringLiteral("UserValidationPage"), {}, {}});
    navigation::popBack(Mode::muster, skip);
    // Without the skip only the person's page goes, leaving /mode/entry_exit and /mode/muster.
    // With it the stack shrinks to a newly opened /mode/muster.
    const QStringList expected =
        skip ? QStringList{routes::kMuster} : QStringList({routes::kEntryExit, routes::kMuster});
    EXPECT_EQ(navigator().routeStack(), expected);
  }
  // The event page receives Model.currentEventsInfo as its argument, so the id has to be set
  // before popBack; reading 31 back shows where it came from. On a stack of one page, taking the
  // place of the top leaves EventsPage alone.
  navigator().resetTo(routes::kEntryExit);
  Model::instance().currentEventsInfo.id = 31;
  navigation::popBack(Mode::events);
  EXPECT_EQ(navigator().screenStack(), QStringList({QStringLiteral("EventsPage")}));
  EXPECT_EQ(navigator().currentArgument().value<EventsInfo>().id, 31);
}

// A way back that finds no page beneath (a page that took the place of the one it was opened
// from), and a reload of the profile after setup or a credential re-entry, end on the same screen:
// the reading screen of the current mode, or the login or lock screen while one is due, in the
// mode the login leads to.
TEST_F(NavigationFunctionsTest, AWayBackWithNothingBeneathOpensTheReadingScreenOrTheLoginOrLockThatIsDue) {
  struct Case {
    const char* name;
    const char* startupMode;
    bool loginEnabled;
    bool loggedIn;
    bool locked;
    bool unlockedBefore;
    Mode currentMode;
    QString route;
    Mode modeAfter;
  };
  // Mode::settings has no reading screen, so those rows fall back to the start-up mode. The
  // current mode changes only when the login or lock holds the route back: with AUTO_ENTRY_EXIT
  // and nobody logged in, settings becomes autoEntryExit behind /login, while the MUSTER row opens
  // its screen at once and stays in settings. In the last two rows the lock covers the login; once
  // swiped open, the same reader gets /login.
  const QList<Case> cases = {
      {"the current mode's screen", "MUSTER", false, false, false, false, Mode::entry, routes::kEntryExit, Mode::entry},
      {"a settings-mode page: the start-up screen", "MUSTER", false, false, false, false, Mode::settings,
       routes::kMuster, Mode::settings},
      {"nobody logged in: the login, in the mode", "ENTRY", true, false, false, false, Mode::verification,
       routes::kLogin, Mode::verification},
      {"nobody logged in over a settings page: the login, in the start-up mode", "AUTO_ENTRY_EXIT", true, false, false,
       false, Mode::settings, routes::kLogin, Mode::autoEntryExit},
      {"an operator logged in", "ENTRY", true, true, false, false, Mode::multiEntry, routes::kMultiUserEntryExit,
       Mode::multiEntry},
      {"locked", "VERIFICATION", true, false, true, false, Mode::settings, routes::kLockScreen, Mode::verification},
      {"locked, but swiped open since", "VERIFICATION", true, false, true, true, Mode::settings, routes::kLogin,
       Mode::verification},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setUpReader(QString::fromLatin1(c.startupMode), c.loginEnabled);
    run(prefs().setBool(QStringLiteral("lock_screen"), c.locked));
    // An operator counts as logged in only with an id, hence the userId.
    LoginUserModel::current() = c.loggedIn ? std::optional(LoginUserModel{.userId = 5}) : std::nullopt;
    // The order matters. The reset forgets an unlocking from the row before, and noteUnlocked has
    // to follow noteLockShown, because showing the lock makes it due again.
    RouteManager::resetForTests();
    RouteManager::noteLockShown();
    if (c.unlockedBefore) RouteManager::noteUnlocked();

    // The search, opened from a result in its place.
    Model::instance().currentMode = c.currentMode;
    // The search is the only page, so popBack has nothing to uncover and must choose a route
    // itself.
    navigator().reset({QStringLiteral("UserSearchPage"), {}, {}});
    // The argument is Mode::settings in all rows. The screen that opens follows Model.currentMode,
    // or the start-up mode where that is settings.
    navigation::popBack(Mode::settings);
    EXPECT_EQ(navigator().routeStack(), QStringList{c.route});
    EXPECT_EQ(Model::instance().currentMode, c.modeAfter);
    // Only the login switches the drawer; behind the lock screen it stays on main, even when a
    // login is due next.
    EXPECT_EQ(Model::instance().drawerMode, c.route == routes::kLogin ? DrawerMode::login : DrawerMode::main);

    // The profile loaded again: the start-up screen, behind the same login and lock.
    if (c.currentMode != Mode::settings) continue;
    // Only the settings rows come this far. A reload always aims at the start-up screen, so it
    // agrees with popBack only where popBack fell back to that screen as well. The mode is not put
    // back in between, so the reload begins with the one popBack left.
    navigator().reset({QStringLiteral("UserSearchPage"), {}, {}});
    run(navigation::updateReaderProfileAndLoadPage(true));
    EXPECT_EQ(navigator().routeStack(), QStringList{c.route});
    EXPECT_EQ(Model::instance().currentMode, c.modeAfter);
  }
}

TEST_F(NavigationFunctionsTest, SettingsFromTheBoardModesSayTheyComeFromTheBoard) {
  struct Case {
    Mode mode;
    bool fromOndrel;
    bool expected;
  };
  // The expected value is an or: the caller says so, or the current mode is one of the two board
  // modes. Entry with true therefore gives true, and ondrel with false does too.
  for (const Case& c : {Case{Mode::entry, false, false}, Case{Mode::entry, true, true}, Case{Mode::ondrel, false, true},
                        Case{Mode::ondrelStandalone, false, true}}) {
    SCOPED_TRACE(toString(c.mode).toStdString());
    navigator().resetTo(routes::kEntryExit);
    Model::instance().currentMode = c.mode;
    ASSERT_NE(navigation::navigateToSettings(c.fromOndrel), nullptr);
    // The settings page stands alone afterwards; the entry/exit page is not kept beneath it.
    EXPECT_EQ(navigator().routeStack(), QStringList({routes::kSettings}));
    // A missing key would give an invalid QVariant, which differs from QVariant(false), so the
    // first row also proves that the argument is present.
    EXPECT_EQ(navigator().currentArgument().toMap().value(QStringLiteral("fromOndrelMode")), QVariant(c.expected));
  }
}

TEST_F(NavigationFunctionsTest, TextRecognitionWithoutACameraAnswersEmptyAndOpensNothing) {
  navigator().resetTo(routes::kEntryExit);
  // No camera is reported until the hook below is replaced, so the task finishes by itself and the
  // stack keeps its one page.
  EXPECT_EQ(run(navigation::navigateToOCRScanPage(Mode::entry)), QString());
  EXPECT_EQ(navigator().depth(), 1);

  NavigationHooks::instance().isCameraAvailable = []() -> QCoro::Task<bool> { co_return true; };
  // The task is kept, not run, because it ends only when its page closes; waiting for it here
  // would block before the pop below. It starts at the call, so the scan page is already on top in
  // the next check.
  QCoro::Task<QString> scan = navigation::navigateToOCRScanPage(Mode::entry);
  ASSERT_EQ(navigator().screenStack().last(), QStringLiteral("OCRScanPage"));
  // The value given to pop becomes the page's result, which the waiting task returns as its text.
  navigator().pop(QStringLiteral("D1234567"));
  EXPECT_EQ(run(std::move(scan)), QStringLiteral("D1234567"));
}

TEST_F(NavigationFunctionsTest, ValidationScreensReceiveTheirArguments) {
  navigator().resetTo(routes::kEntryExit);
  const BadgeScanData read{.badgeType = QStringLiteral("raw_keyboard_input"), .badgeData = QStringLiteral("1234")};
  // This one pushes, so the page it came from stays beneath and the depth becomes 2. The badge,
  // the mode and the options arrive together in one ValidationScreenArguments.
  navigation::navigateToValidation(read, std::nullopt, Mode::entry, {.returnToScanner = true});
  ASSERT_EQ(navigator().depth(), 2);
  const auto pushed = navigator().currentArgument().value<ValidationScreenArguments>();
  EXPECT_EQ(pushed.badgeScanData, read);
  EXPECT_EQ(pushed.mode, Mode::entry);
  EXPECT_TRUE(pushed.returnToScanner);
  EXPECT_FALSE(pushed.isPreValidated);

  UserActivityObject activity;
  activity.mode = Mode::exit;
  activity.userId = 8;
  // No mode is passed: the page takes it from the activity, here exit after the entry above.
  navigation::navigateToValidationResult(activity);
  ASSERT_EQ(navigator().depth(), 2);  // in place of the page
  const auto shown = navigator().currentArgument().value<ValidationScreenArguments>();
  EXPECT_EQ(shown.mode, Mode::exit);
  ASSERT_TRUE(shown.userActivityObject.has_value());
  EXPECT_EQ(shown.userActivityObject->userId, 8);
  // The replaced page had a badge; its absence shows that the arguments are built anew and not
  // carried over.
  EXPECT_FALSE(shown.badgeScanData.has_value());

  int beeps = 0;
  NavigationHooks::instance().playBeepSound = [&beeps] { ++beeps; };
  VehicleModel vehicle;
  vehicle.licensePlate = QStringLiteral("KT-123");
  navigation::navigateToVehicleScanMode(Mode::vehicleEntry, vehicle);
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(navigator().currentArgument().value<VehicleEntryExitArgs>().vehicleModel.licensePlate,
            QStringLiteral("KT-123"));
}

TEST_F(NavigationFunctionsTest, LoggingOutForgetsTheOperatorAndLeavesOnlyTheLogin) {
  LoginUserModel::current() = LoginUserModel{.userId = 5};
  navigator().resetTo(routes::kEntryExit);
  // A second page makes it visible that logging out empties the stack instead of going back one
  // page.
  navigator().pushNamed(routes::kSettings);
  navigation::logoutUser();
  EXPECT_FALSE(LoginUserModel::isLoggedIn());
  EXPECT_EQ(Model::instance().drawerMode, DrawerMode::login);
  EXPECT_EQ(navigator().routeStack(), QStringList({routes::kLogin}));
}

TEST_F(NavigationFunctionsTest, StartingTheServerLinkTwiceOpensOneStreamAndOneTimer) {
  setUpReader(QStringLiteral("ENTRY"));
  // Port and ssl flag are stored before the start, which brings them into ServerDetails; the
  // checks at the end read them there.
  run(prefs().setInt(QStringLiteral("websocket_port"), 30444));
  run(prefs().setBool(QStringLiteral("websocket_ssl"), true));
  // Two builds of the root in a row: the second start arrives while the first runs.
  QCoro::Task<void> first = navigation::startWebSocket();
  // Both tasks exist before either is waited for. A task runs from its creation up to its first
  // suspension, so the second call comes after the first has begun. With the later call that makes
  // three starts, of which the stream may see one.
  QCoro::Task<void> second = navigation::startWebSocket();
  run(std::move(first));
  run(std::move(second));
  // And one more after the first has finished.
  run(navigation::startWebSocket());
  EXPECT_EQ(stream_->starts, 1);
  EXPECT_TRUE(ServerStatusService::instance().isRunning());
  EXPECT_EQ(ServerDetails::instance().getSocketPort(), 30444);
  EXPECT_TRUE(ServerDetails::instance().webSocketSsL());
  EXPECT_EQ(ServerDetails::instance().getAppVersion(), QCoreApplication::applicationVersion());
}

TEST_F(NavigationFunctionsTest, AStoredCheckIntervalOfZeroStartsNoServerCheck) {
  struct Case {
    std::optional<qint64> interval;
    bool running;
  };
  // Zero and negative intervals switch the check off. A missing key is not the same as zero: the
  // check then runs on a default.
  for (const Case& c : {Case{0, false}, Case{-3, false}, Case{std::nullopt, true}, Case{30, true}}) {
    SCOPED_TRACE(c.interval ? std::to_string(*c.interval) : std::string("missing"));
    // Stops what an earlier row may have started, so that isRunning() speaks for this row alone.
    ServerStatusService::instance().reset();
    if (c.interval) {
      run(prefs().setInt(QString(server_keys::kConnectionCheckInterval), *c.interval));
    } else {
      run(prefs().remove(QString(server_keys::kConnectionCheckInterval)));
    }
    run(navigation::setServerCheckService());
    EXPECT_EQ(ServerStatusService::instance().isRunning(), c.running);
  }
}

TEST_F(NavigationFunctionsTest, TheStreamCallbacksPublishOnTheApplicationStreams) {
  setUpReader(QStringLiteral("ENTRY"));
  run(navigation::startWebSocket());
  // The stream receives its callbacks with the start of the link, so the test ends here if they
  // did not arrive, before it calls them.
  ASSERT_TRUE(stream_->listener.onTablesUpdated);

  QList<QList<UpdateDBResult>> tables;
  QList<CredentialChangeStatus> credentials;
  // Both subscriptions begin before the callbacks fire and are held in variables to the end of the
  // test.
  auto tablesSubscription = TablesUpdatedStream::instance().tablesUpdatedStream().listen(
      [&tables](const QList<UpdateDBResult>& results) { tables << results; });
  auto credentialSubscription = DeviceCredentialChangeStream::instance().credentialChangedSteam().listen(
      [&credentials](CredentialChangeStatus status) { credentials << status; });

  UpdateDBResult users(QString(), true, QStringLiteral("users"));
  users.updated = {4, -1};
  run(stream_->listener.onTablesUpdated({users}));
  stream_->listener.onWipeData();
  // Gives the event loop a turn before the lists are read, so that queued deliveries have arrived.
  processEvents();
  ASSERT_EQ(tables.size(), 1);
  EXPECT_EQ(tables.first().first().tableName, QStringLiteral("users"));
  EXPECT_EQ(credentials, QList<CredentialChangeStatus>({CredentialChangeStatus::WIPE_DATA}));

  int profiles = 0;
  // A profile update from the stream must be applied as one that comes from a sync, hence the
  // check on the flag.
  NavigationHooks::instance().applyReaderProfile = [&profiles](bool fromSync) -> QCoro::Task<void> {
    EXPECT_TRUE(fromSync);
    ++profiles;
    co_return;
  };
  run(stream_->listener.onReaderProfileUpdated());
  EXPECT_EQ(profiles, 1);
}

TEST_F(NavigationFunctionsTest, OnlyUserChangesOnAServerWithFaceRecognitionReachTheWorker) {
  struct Call {
    QList<qint64> updated, inserted, deleted;
  };
  QList<Call> calls;
  // The hook's parameters come as updated, inserted, deleted, and Call lists its fields in that
  // order because it is filled by position.
  NavigationHooks::instance().updateEmbeddings = [&calls](const QList<qint64>& u, const QList<qint64>& i,
                                                          const QList<qint64>& d) { calls << Call{u, i, d}; };
  UpdateDBResult users(QString(), true, QStringLiteral("users"));
  users.updated = {4, -1, 9};
  users.deleted = {-5};
  UpdateDBResult onlyNegative(QString(), true, QStringLiteral("users"));
  onlyNegative.inserted = {-1};
  UpdateDBResult badges(QString(), true, QStringLiteral("badges"));
  badges.inserted = {1};
  // Of these three only users leads to a call: badges is another table, and onlyNegative has no id
  // left once the negative ones are dropped. Badges comes first, so a foreign table must be passed
  // over without ending the search.
  const QList<UpdateDBResult> results = {badges, users, onlyNegative};

  struct Case {
    const char* serverType;
    bool faceRecognition;
    int calls;
  };
  for (const Case& c : {Case{"MERIDOX", true, 1}, Case{"OTHER", true, 0}, Case{"MERIDOX", false, 0}}) {
    SCOPED_TRACE(std::string(c.serverType) + (c.faceRecognition ? " on" : " off"));
    calls.clear();
    run(ServerDetails::instance().setServerType(QString::fromLatin1(c.serverType)));
    run(prefs().setBool(QStringLiteral("zkteco_enabled"), c.faceRecognition));
    run(navigation::updateEmbeddingsForUserTableChanges(results));
    ASSERT_EQ(calls.size(), c.calls);
  }
  // The last row left face recognition off, so both conditions are set again before the ids
  // themselves are examined.
  run(ServerDetails::instance().setServerType(QStringLiteral("MERIDOX")));
  run(prefs().setBool(QStringLiteral("zkteco_enabled"), true));
  calls.clear();
  run(navigation::updateEmbeddingsForUserTableChanges(results));
  ASSERT_EQ(calls.size(), 1);
  // {4, -1, 9} loses its negative id and becomes {4, 9}; the deleted list {-5} becomes empty, yet
  // the call is still made for the updated ones.
  EXPECT_EQ(calls.first().updated, QList<qint64>({4, 9}));
  EXPECT_TRUE(calls.first().inserted.isEmpty());
  EXPECT_TRUE(calls.first().deleted.isEmpty());
  calls.clear();
  // Both conditions still hold here, so it is the empty list alone that prevents the call.
  run(navigation::updateEmbeddingsForUserTableChanges({}));
  EXPECT_TRUE(calls.isEmpty());
}

}  // namespace
}  // namespace ktr
