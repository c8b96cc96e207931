// The lock screen's state: the shown mark while any lock screen lives, no second lock screen on a
// second lock order, and where the swipe leads.

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/base/page_reactions.h"
#include "keltrin2/keyboard_wedge/ktr_raw_keyboard_listener.h"
#include "keltrin2/login/lock_screen_page_state.h"
#include "keltrin2/login/tests/login_test_world.h"
#include "keltrin2/model/login_user_model.h"

namespace ktr {
namespace {

using app_testing::run;
using keltrin::testing::spinUntil;
using login_testing::s;

class LockScreenTest : public login_testing::LoginWorldTest {
 protected:
  void SetUp() override {
    LoginWorldTest::SetUp();
    base_utils::resetForTests();
    PageReactions::instance().reset();
  }
  void TearDown() override {
    lock_.reset();
    PageReactions::instance().reset();
    base_utils::resetForTests();
    LoginWorldTest::TearDown();
  }

  LockScreenPageState& lock() {
    showOnly(routes::kLockScreen);
    lock_ = std::make_unique<LockScreenPageState>();
    lock_->start();
    return *lock_;
  }

  static void lockOrder() { DeviceCredentialChangeStream::instance().onCredentialChanged(CredentialChangeStatus::LOCK_DEVICE); }

  std::unique_ptr<LockScreenPageState> lock_;
};

TEST_F(LockScreenTest, TheMarkStaysWhileAnyLockScreenLives) {
  EXPECT_FALSE(base_utils::isLockScreenShowing());
  lock();
  EXPECT_TRUE(base_utils::isLockScreenShowing());
  EXPECT_EQ(Model::instance().currentMode, Mode::settings);
  // A lock screen that replaces another lives a moment beside it.
  auto second = std::make_unique<LockScreenPageState>();
  second->start();
  EXPECT_EQ(LockScreenPageState::liveCount(), 2);
  lock_.reset();
  EXPECT_TRUE(base_utils::isLockScreenShowing());
  second.reset();
  EXPECT_FALSE(base_utils::isLockScreenShowing());
  EXPECT_EQ(LockScreenPageState::liveCount(), 0);
}

TEST_F(LockScreenTest, ASecondLockOrderOpensNoSecondLockScreen) {
  lock();
  const quint64 shown = Navigator::instance().currentPageKey();
  lockOrder();
  lockOrder();
  app_testing::processEvents();
  EXPECT_EQ(Navigator::instance().currentPageKey(), shown);
  EXPECT_EQ(Navigator::instance().depth(), 1);
}

TEST_F(LockScreenTest, ALockOrderOnAModeScreenLocksIt) {
  showOnly(routes::kEntryExit);
  // A page of the mode screen, listening as every page does.
  class ModePage : public PageState {
   public:
    ModePage() : PageState(Mode::entry) {}
    Mode getRecordMode() const override { return Mode::entry; }
  } page;
  page.initState();
  lockOrder();
  ASSERT_TRUE(spinUntil([] { return Navigator::instance().currentRoute() == s("/lock_screen"); }, 5000));
  EXPECT_EQ(Navigator::instance().depth(), 1);
}

struct UnlockCase {
  const char* name;
  bool loginRequired;
  bool loggedIn;
  const char* route;
};

void PrintTo(const UnlockCase& c, std::ostream* out) { *out << c.name; }

class UnlockTest : public LockScreenTest, public ::testing::WithParamInterface<UnlockCase> {};

TEST_P(UnlockTest, TheSwipeLeadsToTheStartUpScreenBehindTheLoginItRequires) {
  const UnlockCase& c = GetParam();
  setUpReader(s("MUSTER"), c.loginRequired);
  run(prefs().setBool(s("lock_screen"), true));
  if (c.loggedIn) LoginUserModel::current() = LoginUserModel{.userId = login_testing::kOperator, .badgeNo = s("7001")};
  // Locked from the entry/exit screen.
  Model::instance().currentMode = Mode::entry;
  LockScreenPageState& page = lock();
  page.unlock();
  page.unlock();
  ASSERT_TRUE(spinUntil([&c] { return Navigator::instance().currentRoute() == s(c.route); }, 5000));
  EXPECT_EQ(Navigator::instance().depth(), 1);
  // The login leads to the start-up screen, and reads the operator's badge in its mode, not in
  // the lock screen's settings, where the badge readers take no reads.
  if (c.route == std::string_view("/login")) {
    EXPECT_EQ(Model::instance().currentMode, Mode::muster);
    EXPECT_TRUE(KtrRawKeyboardListener::isScanningMode(Model::instance().currentMode));
  }
  // The lock preference stays as it was.
  EXPECT_TRUE(prefs().getBool(s("lock_screen")));
}

INSTANTIATE_TEST_SUITE_P(
    Readers, UnlockTest,
    ::testing::Values(UnlockCase{"no login", false, false, "/mode/muster"},
                      UnlockCase{"an operator logged in", true, true, "/mode/muster"},
                      UnlockCase{"login required, nobody logged in", true, false, "/login"}),
    [](const ::testing::TestParamInfo<UnlockCase>& param) { return std::to_string(param.index); });

}  // namespace
}  // namespace ktr
