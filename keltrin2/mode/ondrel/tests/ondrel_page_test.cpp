// The board mode's screen state: its mode and direction, the banner's toggle, which reads it
// takes, and the board status panel fed by probes of the board simulator.

#include <QTcpServer>

#include "keltrin2/base/tests/page_test_world.h"
#include "keltrin2/mode/ondrel/ondrel_page_state.h"
#include "keltrin2/mode/ondrel/tests/board_test_world.h"
#include "keltrin2/navigation/route_manager.h"

namespace ktr {
namespace {

using board_testing::kTestKey;
using board_testing::s;
using page_testing::processEvents;
using page_testing::run;

// Opening a page starts a probe of the simulator at once, so most tests end with settled(): it
// lets that probe finish before the teardown, and its result is ignored there.
class OndrelPageTest : public page_testing::PageTestWorld {
 protected:
  void SetUp() override {
    PageTestWorld::SetUp();
    // The model is one object for the whole process, so direction, lock and mode would carry over
    // from one test to the next. It is reset here and again in the teardown.
    Model::instance().reset();
    OndrelHttpService::setLimitsForTests(board_testing::shortLimits());
    Navigator::registerScreen(s("OndrelPage"), QUrl(s("qrc:/test/OndrelPage.qml")));
    keltrin::sim::SimBoard::Options options;
    options.key = kTestKey;
    // A failed ASSERT in SetUp keeps the test body from running. The start must also come before
    // the port is stored below, as the address has to name the running simulator.
    ASSERT_TRUE(board_.start(options));
    run(prefs().setBool(s("is_demo_mode"), false));
    run(prefs().setBool(s("disable_login"), true));
    run(prefs().setBool(s("ondrel_standalone_enabled"), true));
    run(prefs().setString(s("ondrel_ip"), s("127.0.0.1")));
    run(prefs().setString(s("ondrel_port"), QString::number(board_.port())));
  }
  void TearDown() override {
    // The pages go first, while the simulator they probe and the model they use are still there.
    pageStates_.clear();
    board_.stop();
    Navigator::unregisterScreen(s("OndrelPage"));
    // The interval and the limits are static, so values set by one test would otherwise hold for
    // the tests that follow.
    OndrelPageState::setProbeIntervalForTests(30000);
    OndrelHttpService::setLimitsForTests({});
    Model::instance().reset();
    PageTestWorld::TearDown();
  }

  OndrelPageState& openBoardPage() {
    Navigator::instance().reset({s("OndrelPage"), {}, {}}, QString(routes::kOndrel));
    auto state = std::make_unique<OndrelPageState>();
    state->start();
    // The vector owns the pages until the teardown. It holds pointers, so its growth moves those
    // and not the pages, and references from earlier calls stay valid.
    pageStates_.push_back(std::move(state));
    return *pageStates_.back();
  }
  // True as soon as the panel has left connecting, whether the board was found or not; false if
  // that takes longer than 5 seconds.
  bool settled(OndrelPageState& page) {
    return keltrin::testing::spinUntil([&page] { return page.connectionStatus() != ConnectionStatus::connecting; },
                                       5000);
  }

  keltrin::sim::SimBoard board_;
  std::vector<std::unique_ptr<OndrelPageState>> pageStates_;
};

TEST_F(OndrelPageTest, TheProfilesBoardModeStartsWithEntryAStandaloneOneKeepsTheDirection) {
  for (const bool standalone : {false, true}) {
    SCOPED_TRACE(standalone);
    run(prefs().setBool(s("ondrel_standalone_enabled"), standalone));
    // Starting from exit tells the two modes apart: the profile's mode must turn it to entry, the
    // standalone one must leave it. Starting from entry, both would look the same.
    Model::instance().readerDirectionIsEntry = false;
    OndrelPageState& page = openBoardPage();
    const Mode mode = standalone ? Mode::ondrelStandalone : Mode::ondrel;
    EXPECT_EQ(page.getRecordMode(), mode);
    EXPECT_EQ(page.mode(), mode);
    EXPECT_EQ(Model::instance().currentMode, mode);
    EXPECT_EQ(page.entryDirection(), !standalone);
    EXPECT_EQ(page.title(), standalone ? s("Board Mode - Exit") : s("Board Mode - Entry"));
    EXPECT_EQ(page.bannerLogo(), standalone ? s("exit.png") : s("entry.png"));
    settled(page);
  }
}

TEST_F(OndrelPageTest, TheBannerTogglesTheDirectionUnlessItIsLocked) {
  OndrelPageState& page = openBoardPage();
  ASSERT_TRUE(page.entryDirection());
  page.tapBanner();
  EXPECT_FALSE(page.entryDirection());
  EXPECT_FALSE(Model::instance().readerDirectionIsEntry);
  // The page mode and the current mode stay the board's.
  EXPECT_EQ(Model::instance().currentMode, Mode::ondrelStandalone);
  EXPECT_EQ(page.mode(), Mode::ondrelStandalone);

  // Locked while the direction is exit, so a tap that ignored the lock would show as a change back
  // to entry.
  Model::instance().readerDirectionLocked = true;
  page.tapBanner();
  EXPECT_FALSE(page.entryDirection());
  settled(page);
}

TEST_F(OndrelPageTest, AReadGoesToTheResultScreenWithItsBadgeOnly) {
  OndrelPageState& page = openBoardPage();
  scan(s("1001"));
  EXPECT_EQ(screenStack(), (QStringList{s("OndrelPage"), s("UserValidationPage")}));
  // A QVariant holding another type would give a default-built value here instead of an error,
  // which is why the badge data is asserted before it is read.
  const auto arguments = Navigator::instance().currentArgument().value<ValidationScreenArguments>();
  ASSERT_TRUE(arguments.badgeScanData);
  EXPECT_EQ(arguments.badgeScanData->badgeData, s("1001"));
  EXPECT_TRUE(arguments.badgeScanData->badgeType.isEmpty());
  EXPECT_TRUE(arguments.badgeScanData->rawData.isEmpty());
  EXPECT_EQ(arguments.badgeScanData->extraData, std::nullopt);
  EXPECT_EQ(arguments.mode, Mode::ondrelStandalone);
  EXPECT_TRUE(page.processing());
  EXPECT_EQ(page.currentBadge(), s("1001"));

  // Closing the result screen lets the next read in.
  Navigator::instance().pop();
  // Pending events run before the checks, so that a reset queued by the closing of the result
  // screen counts.
  processEvents();
  EXPECT_FALSE(page.processing());
  EXPECT_TRUE(page.currentBadge().isEmpty());
  settled(page);
}

TEST_F(OndrelPageTest, ReadsTheScreenDoesNotTake) {
  struct Case {
    const char* name;
    std::function<void(OndrelPageState&)> arrange;
    BadgeScanData read;
    QStringList snackBars;
  };
  // The first two reads are dropped without a word; only the failed read shows a line to the
  // operator.
  const Case cases[] = {
      {"another mode is current", [](OndrelPageState&) { Model::instance().currentMode = Mode::entry; },
       {.badgeData = s("1001")}, {}},
      {"a read is being processed", [](OndrelPageState& page) { page.onBadgeScan({.badgeData = s("1001")}); },
       {.badgeData = s("1002")}, {}},
      {"a failed read", [](OndrelPageState&) {}, {.badgeData = s("1003"), .isError = true, .errorText = s("no card")},
       {s("Badge Scan Error: no card")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_->snackBars.clear();
    OndrelPageState& page = openBoardPage();
    c.arrange(page);
    // Taken after arrange(), because the second case has already opened the result screen for 1001
    // by then.
    const QStringList before = screenStack();
    page.onBadgeScan(c.read);
    EXPECT_EQ(screenStack(), before);
    EXPECT_EQ(ui_->snackBars, c.snackBars);
    // The refused badge must not replace the current one: in the second case that stays 1001 while
    // 1002 is turned away.
    EXPECT_NE(page.currentBadge(), c.read.badgeData);
    settled(page);
  }
}

// The board screen's two failure lines are fixed English, whatever the operator's language.
TEST_F(OndrelPageTest, TheFailureLinesReadInEnglishInAnyLanguage) {
  ASSERT_TRUE(AppLocalizations::instance().load(s("ar")));
  OndrelPageState& page = openBoardPage();
  page.onBadgeScan({.badgeData = s("1003"), .isError = true, .errorText = s("no card")});
  // A result screen that cannot open fails the read.
  Navigator::unregisterScreen(s("UserValidationPage"));
  page.onBadgeScan({.badgeData = s("1004")});
  processEvents();
  EXPECT_EQ(ui_->snackBars,
            (QStringList{s("Badge Scan Error: no card"),
                         s("Processing Error: Failed to process badge: the result screen is not part of this build")}));
  // A read whose result screen failed to open must be released, or the page would go on refusing
  // reads as busy.
  EXPECT_FALSE(page.processing());
  settled(page);
}

TEST_F(OndrelPageTest, ResumingResetsTheReadOnlyWhenNoResultScreenIsOpen) {
  OndrelPageState& page = openBoardPage();
  page.onBadgeScan({.badgeData = s("1001")});
  ASSERT_TRUE(page.processing());
  page.onApplicationResumed();
  EXPECT_TRUE(page.processing()) << "a second read could start while the first is on the result screen";
  page.onBadgeScan({.badgeData = s("1002")});
  // Two screens are the page and the result screen of 1001, so the read of 1002 opened nothing.
  EXPECT_EQ(screenStack().size(), 2);
  settled(page);
}

TEST_F(OndrelPageTest, ThePanelShowsCheckingThenTheProbesResult) {
  const QDateTime moment(QDate(2024, 5, 6), QTime(7, 8, 9));
  // A fixed clock makes the time of the last check comparable as text; the single-digit parts also
  // show the padding with zeros.
  app_testing::fixClock(moment);
  OndrelPageState& page = openBoardPage();
  // The checks up to the wait look at the page before the probe's answer has been handled.
  EXPECT_EQ(page.connectionStatus(), ConnectionStatus::connecting);
  EXPECT_EQ(page.statusText(), s("Checking board..."));
  EXPECT_EQ(page.lastCheck(), s("2024-05-06 07:08:09"));
  EXPECT_EQ(page.boardAddress(), s("127.0.0.1:") + QString::number(board_.port()));
  EXPECT_TRUE(page.statusTimerRunning());
  ASSERT_TRUE(settled(page));
  EXPECT_EQ(page.connectionStatus(), ConnectionStatus::connected);
  EXPECT_EQ(page.statusText(), s("Board Online"));

  // A tap on the panel probes at once.
  board_.options().statusForPath.insert(s("/status"), 404);
  page.checkBoardStatus();
  // settled() would accept either outcome, so this wait names the one expected. A board that
  // answers 404 counts as disconnected, just like one that cannot be reached.
  EXPECT_TRUE(keltrin::testing::spinUntil(
      [&page] { return page.connectionStatus() == ConnectionStatus::disconnected; }, 5000));
  EXPECT_EQ(page.statusText(), s("Connection Failed"));
}

TEST_F(OndrelPageTest, AProbeOvertakenByALaterOneChangesNothing) {
  // A board that takes the connection and never answers.
  QTcpServer silent;
  // Without a port argument the system picks a free one, which is then stored as the board's port.
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  run(prefs().setString(s("ondrel_port"), QString::number(silent.serverPort())));
  OndrelPageState& page = openBoardPage();
  // The operator taps the panel once the board is back.
  run(prefs().setString(s("ondrel_port"), QString::number(board_.port())));
  page.checkBoardStatus();
  ASSERT_TRUE(settled(page));
  EXPECT_EQ(page.statusText(), s("Board Online"));
  // The silent probe gives up after its answer limit: its failure is stale.
  keltrin::testing::spinFor(board_testing::shortLimits().answer + 500);
  EXPECT_EQ(page.connectionStatus(), ConnectionStatus::connected);
  EXPECT_EQ(page.statusText(), s("Board Online"));
}

TEST_F(OndrelPageTest, TheProbeRepeatsUntilThePageGoes) {
  // Set before the page opens. At 60 ms, a window of 300 ms has room for about five probes, so a
  // timer still running below could not go unnoticed.
  OndrelPageState::setProbeIntervalForTests(60);
  OndrelPageState& page = openBoardPage();
  ASSERT_TRUE(keltrin::testing::spinUntil([this] { return board_.requestsTo(s("/status")).size() >= 3; }, 5000));
  // The page leaves the stack with a probe on its way.
  page.checkBoardStatus();
  Navigator::instance().reset({s("EntryExitPage"), {}, {}}, QString(routes::kEntryExit));
  page.dispose();
  // Copied right after dispose(), with the last probe possibly still unanswered; its result must
  // not alter the texts any more.
  const QString text = page.statusText();
  const QString lastCheck = page.lastCheck();
  keltrin::testing::spinFor(300);
  // The first wait lets a request already on its way reach the board. The count is taken only
  // then, so anything added during the second wait would be a new probe.
  const qsizetype probes = board_.requestsTo(s("/status")).size();
  keltrin::testing::spinFor(300);
  EXPECT_EQ(board_.requestsTo(s("/status")).size(), probes) << "the timer still probes";
  EXPECT_FALSE(page.statusTimerRunning());
  EXPECT_EQ(page.statusText(), text);
  EXPECT_EQ(page.lastCheck(), lastCheck);
}

}  // namespace
}  // namespace ktr
