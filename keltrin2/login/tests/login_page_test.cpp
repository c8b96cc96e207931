// The operator login screen's state on a real database: who logs in, what a refusal shows and for
// how long (on stepped ticks, not the wall clock), the modes that take no badge, one login for two
// quick reads, and a profile that switches login off.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "keltrin2/login/login_page_state.h"
#include "keltrin2/login/tests/login_test_world.h"
#include "keltrin2/model/login_user_model.h"
#include "ktr_server_sync/reader_profile/reader_profile_change_stream.h"

namespace ktr {
namespace {

using app_testing::run;
using keltrin::testing::spinUntil;
using login_testing::s;

// Ticks by hand: each step() is one period of every ticker still held.
class SteppedTicker {
 public:
  // Installs itself as the page's source of ticks, so the hook must be in place before a page
  // starts its result timer. Each request records its interval and the callback, and nothing runs
  // until step().
  SteppedTicker() {
    LoginPageState::setTickerForTests([this](int intervalMs, std::function<void()> tick) {
      intervals_.push_back(intervalMs);
      auto entry = std::make_shared<std::function<void()>>(std::move(tick));
      live_.push_back(entry);
      // The returned handle is the ticker's only owner: its deleter holds the entry, while live_
      // keeps just a weak pointer. When the page drops the handle the callback is emptied, and
      // later steps pass it over.
      return std::shared_ptr<void>(entry.get(), [entry](void*) { *entry = nullptr; });
    });
  }
  // The installed lambda captures this, so an empty function replaces it before the object goes.
  ~SteppedTicker() { LoginPageState::setTickerForTests({}); }

  void step() {
    // Walks a copy, because a tick may make the page start another ticker, and that push_back into
    // live_ would invalidate the iterators. A ticker started during a step first fires on the next
    // one.
    for (const auto& weak : std::vector<std::weak_ptr<std::function<void()>>>(live_.begin(), live_.end())) {
      // Both checks matter: the lock fails once the entry is freed, and the function is empty once
      // its handle was released, so a ticker dropped by an earlier tick of the same step stays
      // silent.
      if (const auto tick = weak.lock(); tick && *tick) (*tick)();
    }
  }
  const std::vector<int>& intervals() const { return intervals_; }

 private:
  std::vector<std::weak_ptr<std::function<void()>>> live_;
  std::vector<int> intervals_;
};

class LoginPageTest : public login_testing::LoginWorldTest {
 protected:
  // The mode is set before the page starts because it decides where a login leads: Mode::entry
  // ends on /mode/entry_exit, Mode::muster on /mode/muster.
  LoginPageState& open(Mode currentMode = Mode::entry) {
    Model::instance().currentMode = currentMode;
    showOnly(routes::kLogin);
    state_ = std::make_unique<LoginPageState>();
    state_->start();
    return *state_;
  }

  static void scan(const QString& badge) {
    BadgeScanStream::instance().badgeScanStream().add(BadgeScanData{.badgeData = badge});
  }

  // Refused by the validator, the banner turned red; then the ticks until it asks again.
  int ticksUntilTheBannerAsksAgain(LoginPageState& page, SteppedTicker& ticker) {
    scan(s(login_testing::kHolderBadge));
    EXPECT_TRUE(spinUntil([&page] { return page.isInvalid(); }, 5000)) << "no refusal";
    int ticks = 0;
    // The limit of 100 turns a banner that never resets into a wrong count instead of an endless
    // loop.
    while (page.isInvalid() && ticks < 100) {
      ticker.step();
      ++ticks;
    }
    return ticks;
  }

  // Declared before state_, so the hook is installed before a page exists and the page is
  // destroyed before the hook is taken out.
  SteppedTicker ticker_;
  std::unique_ptr<LoginPageState> state_;
};

TEST_F(LoginPageTest, AnOperatorWithTheRightLogsInAndTheModeScreenOpens) {
  LoginPageState& page = open(Mode::entry);
  EXPECT_EQ(page.promptKey(), s("present_badge_to_login"));
  EXPECT_FALSE(LoginUserModel::isLoggedIn());

  scan(s(login_testing::kOperatorBadge));
  ASSERT_TRUE(spinUntil([] { return Navigator::instance().currentRoute() == s("/mode/entry_exit"); }, 5000));
  EXPECT_EQ(Navigator::instance().depth(), 1);
  ASSERT_TRUE(LoginUserModel::isLoggedIn());
  EXPECT_EQ(LoginUserModel::current()->userId, login_testing::kOperator);
  EXPECT_EQ(LoginUserModel::current()->badgeNo, s(login_testing::kOperatorBadge));
  EXPECT_EQ(loginsReported(), 1);
  EXPECT_EQ(Model::instance().drawerMode, DrawerMode::main);
  // The sound gets its own wait, as it need not have been played by the time the route changes.
  ASSERT_TRUE(spinUntil([this] { return !player_->played.isEmpty(); }, 5000));
  EXPECT_EQ(player_->played.first(), s("success.wav"));
  EXPECT_FALSE(page.isInvalid());
}

TEST_F(LoginPageTest, ARefusedBadgeTurnsTheBannerRedAndKeepsTheScreen) {
  LoginPageState& page = open(Mode::muster);
  scan(s(login_testing::kHolderBadge));
  ASSERT_TRUE(spinUntil([&page] { return page.isInvalid(); }, 5000));
  EXPECT_EQ(page.promptKey(), s("invalid_badge"));
  EXPECT_TRUE(page.resultTimerRunning());
  // Comparing the whole list also proves that the refusal started exactly one ticker.
  EXPECT_EQ(ticker_.intervals(), std::vector<int>{LoginPageState::kTickMs});
  EXPECT_FALSE(LoginUserModel::isLoggedIn());
  EXPECT_EQ(loginsReported(), 0);
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/login"));
  ASSERT_TRUE(spinUntil([this] { return !player_->played.isEmpty(); }, 5000));
  // Only the success sound is ruled out; the refusal's own file name is left open.
  EXPECT_NE(player_->played.first(), s("success.wav"));

  // The operator may try again at once; the next read ends the refusal's display.
  scan(s(login_testing::kOperatorBadge));
  ASSERT_TRUE(spinUntil([] { return Navigator::instance().currentRoute() == s("/mode/muster"); }, 5000));
  EXPECT_FALSE(page.resultTimerRunning());
}

struct DisplayCase {
  int resultDisplayTimeMs;
  // The display time divided by 500 ms and rounded up, plus one: 500 gives 1 + 1 = 2, and 2900
  // gives 6 + 1 = 7, where rounding down would give 6.
  int ticks;  // half seconds the refusal shows
};

class RefusalDisplayTest : public LoginPageTest, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(RefusalDisplayTest, TheRefusalShowsForTheDisplayTimeRoundedUpPlusHalfASecond) {
  // Stored before the page opens, so the value is there whenever the page reads it.
  run(prefs().setInt(s("result_display_time"), GetParam().resultDisplayTimeMs));
  LoginPageState& page = open(Mode::entry);
  EXPECT_EQ(ticksUntilTheBannerAsksAgain(page, ticker_), GetParam().ticks);
  EXPECT_EQ(page.promptKey(), s("present_badge_to_login"));
  EXPECT_FALSE(page.resultTimerRunning());
}

INSTANTIATE_TEST_SUITE_P(Times, RefusalDisplayTest,
                         // 3000 ms shows 3.5 s; 0 shows 0.5 s; 2900 rounds up to 3000.
                         ::testing::Values(DisplayCase{3000, 7}, DisplayCase{0, 1}, DisplayCase{2900, 7},
                                           DisplayCase{500, 2}));

class IgnoringModeTest : public LoginPageTest, public ::testing::WithParamInterface<Mode> {};

// Sends a badge that could log in and one that would be refused, so neither outcome may show in
// these modes.
TEST_P(IgnoringModeTest, ABadgeInAModeALoginDoesNotLeadToDoesNothing) {
  LoginPageState& page = open(GetParam());
  scan(s(login_testing::kOperatorBadge));
  scan(s(login_testing::kHolderBadge));
  app_testing::processEvents();
  EXPECT_FALSE(LoginUserModel::isLoggedIn());
  EXPECT_FALSE(page.isInvalid());
  // Catches a validation that was begun but has not finished, which the other checks would miss.
  EXPECT_FALSE(page.isValidating());
  EXPECT_EQ(loginsReported(), 0);
  EXPECT_TRUE(player_->played.isEmpty());
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/login"));
}

INSTANTIATE_TEST_SUITE_P(Modes, IgnoringModeTest,
                         ::testing::Values(Mode::enrollment, Mode::visitor, Mode::none, Mode::login,
                                           Mode::readerSetup));

TEST_F(LoginPageTest, TheModesALoginLeadsToAreExactlyThoseThatTakeABadge) {
  const QList<Mode> taking{Mode::entry,   Mode::exit,         Mode::multiEntry,    Mode::multiExit,
                           Mode::liveValidationEntry,          Mode::liveValidationExit,
                           Mode::muster,  Mode::events,       Mode::settings,      Mode::verification,
                           Mode::autoEntryExit, Mode::guardTour, Mode::checkpoint};
  // Walks the enum by value from none to search, so a mode added between them is checked too: if
  // it accepts scans, the test fails until it is listed above.
  for (int value = int(Mode::none); value <= int(Mode::search); ++value) {
    EXPECT_EQ(LoginPageState::acceptsScansIn(Mode(value)), taking.contains(Mode(value))) << toString(Mode(value)).toStdString();
  }
}

TEST_F(LoginPageTest, TwoQuickReadsLogInOnce) {
  open(Mode::entry);
  scan(s(login_testing::kOperatorBadge));
  // Sent with no event processing in between, so the second read comes before the test has waited
  // for the first login to finish.
  scan(s(login_testing::kOperatorBadge));
  ASSERT_TRUE(spinUntil([] { return Navigator::instance().currentRoute() == s("/mode/entry_exit"); }, 5000));
  // Gives a second login the chance to surface before the counts are taken; the route alone would
  // look the same after one or two.
  app_testing::processEvents();
  EXPECT_EQ(loginsReported(), 1);
  ASSERT_TRUE(LoginUserModel::isLoggedIn());
  EXPECT_EQ(player_->played.size(), 1);
}

TEST_F(LoginPageTest, AProfileThatSwitchesLoginOffLeavesForTheModeScreen) {
  LoginPageState& page = open(Mode::muster);
  run(prefs().setBool(s("disable_login"), false));
  // First announces a profile that still requires login: the change by itself must not move the
  // page.
  ReaderProfileChangeStream::instance().setStatus();
  app_testing::processEvents();
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/login"));

  // The switch-off then arrives while a refusal is showing, so the page has to leave from that
  // state as well, with nobody logged in.
  scan(s(login_testing::kHolderBadge));
  ASSERT_TRUE(spinUntil([&page] { return page.isInvalid(); }, 5000));
  run(prefs().setBool(s("disable_login"), true));
  ReaderProfileChangeStream::instance().setStatus();
  ASSERT_TRUE(spinUntil([] { return Navigator::instance().currentRoute() == s("/mode/muster"); }, 5000));
  EXPECT_FALSE(LoginUserModel::isLoggedIn());
}

}  // namespace
}  // namespace ktr
