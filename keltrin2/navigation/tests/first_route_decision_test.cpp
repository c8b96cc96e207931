// The first-route decision, row by row, on real preferences and a real database: which page opens
// first, what the decision switches off or on, and whether it starts the server link.

#include <QDir>

#include <gtest/gtest.h>

#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/demo_mode/demo_mode_utils.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/test_support/startup_test_support.h"

namespace ktr {
namespace {

using app_testing::run;

class FirstRouteDecisionTest : public app_testing::StartupWorldTest {
 protected:
  QString decide() {
    QString route = run(RouteManager::determineInitialRouteName());
    // The server link starts beside the first page: let it get there.
    keltrin::testing::spinUntil([] { return !navigation::isServerLinkStarting(); }, 2000);
    return route;
  }
  bool serverLinkStarted() const { return stream_->starts > 0; }
  void set(const char* key, bool value) { run(prefs().setBool(QString::fromLatin1(key), value)); }
  void set(const char* key, const char* value) {
    run(prefs().setString(QString::fromLatin1(key), QString::fromLatin1(value)));
  }
};

TEST_F(FirstRouteDecisionTest, StandaloneBoardModeBeatsPendingEnrolmentsAndDemoMode) {
  enterDemoMode();
  set("ondrel_standalone_enabled", true);
  set("PENDING_APPROVED_CONNECT", "{}");
  set("PENDING_APPROVAL_CTX", "{}");
  run(ServerDetails::instance().setServerVersion(QStringLiteral("4.2")));
  EXPECT_EQ(decide(), QString(routes::kOndrel));
  EXPECT_FALSE(serverLinkStarted());
  // Nothing else was touched: demo mode stays on.
  EXPECT_TRUE(prefs().getBool(QStringLiteral("is_demo_mode")));
}

TEST_F(FirstRouteDecisionTest, APendingConnectionOrEnrolmentSwitchesDemoModeOff) {
  struct Case {
    const char* key;
    const char* route;
  };
  for (const Case& c : {Case{"PENDING_APPROVED_CONNECT", "/setup"}, Case{"PENDING_APPROVAL_CTX", "/approval_waiting"}}) {
    SCOPED_TRACE(c.key);
    run(prefs().remove(QStringLiteral("is_demo_mode")));
    run(prefs().remove(QStringLiteral("PENDING_APPROVED_CONNECT")));
    set(c.key, "{\"server_url\":\"https://srv\"}");
    EXPECT_EQ(decide(), QString::fromLatin1(c.route));
    ASSERT_TRUE(prefs().contains(QStringLiteral("is_demo_mode")));
    EXPECT_FALSE(prefs().getBool(QStringLiteral("is_demo_mode")));
    EXPECT_FALSE(serverLinkStarted());
  }
}

TEST_F(FirstRouteDecisionTest, DemoModeOpensEntryExitOnTheDemoSessionWithoutServerLink) {
  enterDemoMode();
  run(ServerDetails::instance().setServerVersion(QStringLiteral("4.2")));
  EXPECT_EQ(decide(), QString(routes::kEntryExit));
  // The demo session is prepared: the last zones are backed up in the demo database.
  const DbRows backup = DemoMode::instance().demoDatabase()->rawQuery(
      QStringLiteral("SELECT name FROM sqlite_master WHERE name = 'backup_users_last_zone'"));
  EXPECT_EQ(backup.size(), 1);
  EXPECT_FALSE(serverLinkStarted());
}

TEST_F(FirstRouteDecisionTest, AFreshInstallationIsInDemoMode) {
  // No is_demo_mode at all; demo mode is what the application installs.
  const QString asset = QDir(assetsFolder()).filePath(demo_mode_utils::assetName());
  app_testing::makeEmptyDemoAsset(asset, kTestDemoKey);
  DemoMode::install({.assetsFolder = assetsFolder()});
  EXPECT_EQ(decide(), QString(routes::kEntryExit));
  EXPECT_TRUE(DemoMode::instance().isEnabled());
  EXPECT_FALSE(serverLinkStarted());
}

TEST_F(FirstRouteDecisionTest, AReaderNotSetUpGoesToSetup) {
  run(prefs().setBool(QStringLiteral("is_demo_mode"), false));
  EXPECT_EQ(decide(), QString(routes::kSetup));
  EXPECT_FALSE(serverLinkStarted());
}

TEST_F(FirstRouteDecisionTest, InvalidCredentialsAskForThemAgainWithoutServerLink) {
  setUpReader(QStringLiteral("ENTRY"), /*loginEnabled=*/true);
  set("invalid_credentials", true);
  set("lock_screen", true);
  EXPECT_EQ(decide(), QString(routes::kCredentialValidation));
  EXPECT_FALSE(serverLinkStarted());
}

TEST_F(FirstRouteDecisionTest, LoginAndLockKeepTheModeOfTheStartupRoute) {
  struct Case {
    const char* startupMode;
    bool loginEnabled;
    bool locked;
    const char* route;
    Mode mode;  // Model.currentMode afterwards
  };
  const Case cases[] = {
      {"AUTO_ENTRY_EXIT", true, false, "/login", Mode::autoEntryExit},
      {"MULTI_USER", true, false, "/login", Mode::multiEntry},
      {"ENTRY", true, false, "/login", Mode::entry},
      {"MUSTER", false, true, "/lock_screen", Mode::muster},
      // The lock screen wins over the login page, and the login route leaves the mode alone.
      {"VERIFICATION", true, true, "/lock_screen", Mode::verification},
      {"VERIFICATION", false, false, "/mode/verification", Mode::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.startupMode) + (c.loginEnabled ? " login" : "") + (c.locked ? " locked" : ""));
    Model::instance().currentMode = Mode::none;
    stream_->starts = 0;
    stream_->started = false;
    setUpReader(QString::fromLatin1(c.startupMode), c.loginEnabled);
    set("lock_screen", c.locked);
    EXPECT_EQ(decide(), QString::fromLatin1(c.route));
    EXPECT_EQ(Model::instance().currentMode, c.mode);
    // The server link starts behind the login and lock screens too.
    EXPECT_EQ(stream_->starts, 1);
  }
}

TEST_F(FirstRouteDecisionTest, NobodyLoggedInMeansAnOperatorWithoutId) {
  setUpReader(QStringLiteral("ENTRY"), /*loginEnabled=*/true);
  LoginUserModel::current() = LoginUserModel{};
  EXPECT_EQ(decide(), QString(routes::kLogin));
  LoginUserModel::current() = LoginUserModel{.userId = 12};
  EXPECT_EQ(decide(), QString(routes::kEntryExit));
}

TEST_F(FirstRouteDecisionTest, AStartupRouteOfSetupStartsNoServerLink) {
  setUpReader(QStringLiteral("READER_SETUP"));
  EXPECT_EQ(decide(), QString(routes::kSetup));
  EXPECT_FALSE(serverLinkStarted());
  setUpReader(QStringLiteral("ENTRY"));
  EXPECT_EQ(decide(), QString(routes::kEntryExit));
  EXPECT_TRUE(serverLinkStarted());
}

}  // namespace
}  // namespace ktr
