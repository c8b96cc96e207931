// Pictures of the drawers, the reset question, the painted badge and the indicators for review,
// in portrait and landscape and in any language: only when KELTRIN_REVIEW_SHOTS names a folder
// (KELTRIN_REVIEW_PORTRAIT for portrait, KELTRIN_REVIEW_LANGUAGE for a language).

#include <QQuickItem>

#include <gtest/gtest.h>

#include "keltrin2/menus/status_indicators.h"
#include "keltrin2/menus/tests/menus_e2e_fixture.h"

namespace ktr {
namespace {

using namespace menus_testing;

// Reports one fixed state, connected at 76 percent and not charging, so that the indicators
// picture does not depend on a real reader. It never emits a change, so it is read as it stands
// once installed.
class ShotBle : public BleReaderConnection {
 public:
  bool connected() const override { return true; }
  std::optional<int> batteryLevel() const override { return 76; }
  bool charging() const override { return false; }
};

class MenusShots : public MenusProgramTest {
 protected:
  void SetUp() override {
    folder_ = qEnvironmentVariable("KELTRIN_REVIEW_SHOTS");
    // The skip returns before the base SetUp has run, but GoogleTest still calls TearDown. An
    // empty folder_ is what tells TearDown that there is no base set-up to undo.
    if (folder_.isEmpty()) GTEST_SKIP() << "KELTRIN_REVIEW_SHOTS is not set";
    MenusProgramTest::SetUp();
    const QString language = qEnvironmentVariable("KELTRIN_REVIEW_LANGUAGE");
    // Stored here because each test body starts the program itself, after SetUp, and so starts it
    // with the language already chosen.
    if (!language.isEmpty()) app_testing::run(prefs().setString(s("selected_language"), language));
    // Being set is enough here: even an empty value or "0" gives 720 by 1280, whereas the language
    // must be non-empty.
    if (qEnvironmentVariableIsSet("KELTRIN_REVIEW_PORTRAIT")) view_->resize(720, 1280);
  }
  void TearDown() override {
    BleReaderConnection::install(nullptr);
    if (!folder_.isEmpty()) MenusProgramTest::TearDown();
  }
  void shot(const QString& name) {
    saveReviewShot(folder_, name, 700);
  }
  QString folder_;
};

TEST_F(MenusShots, DemoDrawers) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  ASSERT_TRUE(openDrawer());
  ASSERT_TRUE(waitUntil([this] { return showing("demoModeDrawerMenu"); }));
  shot(s("drawer_demo"));
  ASSERT_TRUE(tap("drawerEntry_switch_mode"));
  ASSERT_TRUE(waitUntil([this] { return !visibleNamed("modeRow_").isEmpty(); }));
  shot(s("drawer_switch_mode"));
  // From the list of modes this button leads back to the demo menu, which holds the next entry to
  // tap.
  ASSERT_TRUE(tap("drawerButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("demoModeDrawerMenu"); }));
  ASSERT_TRUE(tap("drawerEntry_reset_demo_data"));
  ASSERT_TRUE(waitUntil([this] { return showing("positiveButton"); }));
  shot(s("dialog_reset_demo"));
  // Declining leaves the demo data in place and the drawer open, so the exit entry can be tapped
  // straight away.
  ASSERT_TRUE(tap("negativeButton"));
  ASSERT_TRUE(tap("drawerEntry_exit_demo_mode"));
  ASSERT_TRUE(waitUntil([this] { return showing("positiveButton"); }));
  shot(s("dialog_exit_demo"));
  ASSERT_TRUE(tap("negativeButton"));
}

TEST_F(MenusShots, MainDrawerIndicatorsAndBadge) {
  app_testing::run(prefs().setBool(s("activity_view"), true));
  app_testing::run(prefs().setBool(s("occupancy_view"), true));
  app_testing::run(prefs().setBool(s("enable_quitting"), true));
  app_testing::run(prefs().setBool(s("enable_location_tracking"), true));
  startSynchronised();
  // In place of the program's own reader link: a reader connected, its battery known.
  BleReaderConnection::install(std::make_shared<ShotBle>());
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  for (const char* request : {"ACCESS", "ACCESS"}) {
    // These rows go straight into the table, so nothing announces them. The status published after
    // the loop makes the indicators count the queue again, and the two ACCESS rows are what they
    // have to show.
    DatabaseUtils::instance().server().insert(s("activity_queue"), {{s("request"), s(request)}, {s("badge_no"), s("1")}});
  }
  ServerStatusStream::instance().setServerStatus(ServerStatus::UPDATE_QUEUE_COUNTER);
  shot(s("indicators"));
  ASSERT_TRUE(openDrawer());
  ASSERT_TRUE(waitUntil([this] { return showing("mainDrawerMenu"); }));
  shot(s("drawer_main"));
  QMetaObject::invokeMethod(view_->contentItem()->findChild<QObject*>(s("sideDrawer")), "close");
  // Runs the event loop for half a second so that the drawer can finish closing before a badge is
  // typed.
  keltrin::testing::spinFor(500);
  type(s(keltrin::sim::ListsEndpoint::Site::kHolders[0].badge));
  ASSERT_TRUE(waitUntil([this] { return showing("badgeView"); }, 20000));
  shot(s("badge_granted"));
  // Dismisses the result through the page's own method. The entry banner must be back before the
  // next badge is typed.
  ASSERT_TRUE(QMetaObject::invokeMethod(validationPage(), "tapResult"));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 10000));
  type(s("999999"));
  ASSERT_TRUE(waitUntil([this] { return showing("badgeView"); }, 20000));
  shot(s("badge_unknown"));
}

// The server's deep layout for granted holders, and an unknown-badge layout that is not a badge.
TEST_F(MenusShots, DeepLayoutAndOneThatIsNotABadge) {
  // Key 1 carries the layout for the granted holder typed first, key 3 the one for the unknown
  // badge 999999.
  startSynchronised({{1, deepLayout()}, {3, s("<html><body>maintenance</body></html>")}});
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  type(s(keltrin::sim::ListsEndpoint::Site::kHolders[0].badge));
  ASSERT_TRUE(waitUntil([this] { return showing("badgeView"); }, 20000));
  shot(s("badge_deep_layout"));
  ASSERT_TRUE(QMetaObject::invokeMethod(validationPage(), "tapResult"));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 10000));
  type(s("999999"));
  // The normal result view takes the place of the badge here. Waiting for a non-empty title as
  // well keeps a view without its text out of the picture.
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000));
  shot(s("badge_not_a_badge_normal_view"));
}

}  // namespace
}  // namespace ktr
