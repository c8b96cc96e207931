// The live-validation screens on a real database against the server simulator: the mode screen
// hands each read over once, in the direction of the moment; the result screen runs the
// fingerprint and PIN steps with their retries, finishes the outcome, ignores reads while a step
// is awaited, takes a new read once the outcome is final and leaves after its display time. The
// timers are short, and the countdown is ticked by hand.

#include <gtest/gtest.h>

#include "ktr_server_sync/server/activity_upload.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include <qcoro/qcorotimer.h>

#include "keltrin2/base/tests/page_test_world.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/mode/live_validation/live_validation_page_state.h"
#include "keltrin2/mode/live_validation/live_validation_result_page_state.h"
#include "keltrin2/mode/tests/live_site.h"
#include "keltrin2/services/fingerprint_listener.h"
#include "keltrin2/tests/qml_test_support.h"
#include "tools/testing/event_loop.h"
#include "vane/platform_services.h"

namespace ktr {
namespace {

using keltrin::testing::waitUntil;
using live_site::s;
using page_testing::PageTestWorld;
using page_testing::processEvents;
using page_testing::run;

// A sensor that refuses every finger while matchNext stays false, and counts how often it is
// asked. The count lets a test compare the matches actually run with the retry limit it set.
class WrongFingers final : public FingerprintListener {
 public:
  QCoro::Task<bool> initialize() override { co_return true; }
  QCoro::Task<QVariantMap> startOneToOneFingerPrintMatch(qint64, QStringList) override {
    ++matches;
    // A sensor takes its time: the wait for the finger can be seen, and cancelled.
    co_await QCoro::sleepFor(std::chrono::milliseconds(15));
    co_return QVariantMap{{s("success"), matchNext}, {s("message"), s("no match")}};
  }
  void stop() override {}
  QCoro::Task<QVariantMap> startFingerPrintEnrollment() override { co_return QVariantMap{}; }
  int matches = 0;
  bool matchNext = false;
};

// Reports a constant 60 with the second field false, so the test that installs it can expect the
// exact text "60%" and the icon rgo_battery_60.
class FixedBattery final : public vane::Battery {
 public:
  std::optional<vane::BatteryState> state() override { return vane::BatteryState{60, false}; }
};

BadgeScanData liveRead(const char* badge, const char* type = "raw_keyboard_input") {
  return {.badgeType = s(type), .badgeData = s(badge)};
}

// Each test opens a result screen with open(), waits with awaiting() until a step wants input or
// with settled() until the outcome is final, then reads the screen's state and the queued rows.
// The simulator, the sensor and the seeded site are set up anew for each test, while the
// singletons are put back by hand.
class LiveValidationScreensTest : public PageTestWorld {
 protected:
  void SetUp() override {
    PageTestWorld::SetUp();
    for (const char* screen : {"LiveValidationPage", "LiveValidationResultPage"}) {
      Navigator::registerScreen(s(screen), QUrl(s("qrc:/test/%1.qml").arg(s(screen))));
    }
    // The simulator has to be running before the rest: the endpoint is built on it, and
    // configure() writes its port into the server settings.
    ASSERT_TRUE(sim_.start({}));
    endpoint_ = std::make_unique<keltrin::sim::LiveActivityEndpoint>(sim_);
    endpoint_->setRejectBadDigest(false);
    live_site::seed();
    live_site::configure(prefs(), sim_.port());
    FingerprintListener::install(sensor_);
    LiveValidationResultPageState::Timings timings;
    // Short enough that a test can wait for the screen to leave by itself, within the 5000 ms it
    // allows.
    timings.reset = std::chrono::milliseconds(300);
    timings.retryPause = std::chrono::milliseconds(20);
    timings.padTick = std::chrono::hours(1);  // ticked by hand
    LiveValidationResultPageState::setTimingsForTests(timings);
    // The model is shared by the whole process and one test flips the direction, so each test
    // starts again from an unlocked entry.
    Model::instance().readerDirectionIsEntry = true;
    Model::instance().readerDirectionLocked = false;
    Model::instance().currentMode = Mode::liveValidationEntry;
  }
  void TearDown() override {
    // The upload the queued activities started ends before the server goes.
    run(PostDataToServer::instance().postNow());
    // The screens are destroyed while the simulator, the sensor and the short timings are still in
    // place; the events they leave behind are processed before any of that is taken away.
    results_.clear();
    processEvents();
    LiveValidationResultPageState::setTimingsForTests(std::nullopt);
    FingerprintListener::install(nullptr);
    // Done for every test, although only one installs a battery: an ASSERT that fails returns from
    // the test body early, so clean-up written there could be skipped.
    PlatformPlugins::replace<vane::Battery>(nullptr);
    // The endpoint was built on the simulator, so it goes before the simulator stops.
    endpoint_.reset();
    sim_.stop();
    for (const char* screen : {"LiveValidationPage", "LiveValidationResultPage"}) Navigator::unregisterScreen(s(screen));
    PageTestWorld::TearDown();
  }

  // Puts the result screen on top of the mode screen and starts its state. The state is handed no
  // arguments here, so the push that carries them has to come first. The reference stays valid
  // until TearDown even when a test opens a second screen, because results_ holds pointers and its
  // growth moves only those.
  LiveValidationResultPageState& open(const char* badge, Mode mode = Mode::liveValidationEntry) {
    Navigator::instance().reset({s("LiveValidationPage"), {}, {}}, QString(routes::kLiveValidation));
    ValidationScreenArguments arguments;
    arguments.badgeScanData = liveRead(badge);
    arguments.mode = mode;
    arguments.onToggleMode = [this] { ++toggles_; };
    Navigator::instance().push({s("LiveValidationResultPage"), {}, QVariant::fromValue(arguments)});
    auto state = std::make_unique<LiveValidationResultPageState>();
    state->start();
    results_.push_back(std::move(state));
    return *results_.back();
  }
  // True once the outcome is final, whether granted or denied, so callers check which one it was.
  // After ten seconds without an outcome it gives false.
  static bool settled(const LiveValidationResultPageState& state) {
    return waitUntil([&state] { return state.finalStatus() != ValidationStatus::NOT_VALIDATED; }, 10000);
  }
  // Waits until the screen has reached the given step and is also waiting for input. The status
  // alone is not enough for a test that is about to type or cancel.
  static bool awaiting(const LiveValidationResultPageState& state, LiveValidationStatus status) {
    return waitUntil(
        [&state, status] {
          // There may be nothing shown yet, or no validation result in it, so both are tested
          // before the status is read.
          return state.shown() && state.shown()->liveValidationResult &&
                 state.shown()->liveValidationResult->status == status && state.isWaiting();
        },
        10000);
  }
  // The queued access activities, oldest first, so last() is the newest one. Rows for other
  // requests are left out and do not disturb the counts.
  static DbRows queued() {
    return select(s("SELECT badge_no, status, message_content FROM activity_queue WHERE request = 'ACCESS' ORDER BY id"));
  }

  // Declared before endpoint_, which is built on it, so it is also destroyed after it.
  keltrin::sim::SimServer sim_;
  std::unique_ptr<keltrin::sim::LiveActivityEndpoint> endpoint_;
  // Shared with the installed listener, so a test can read and reset the match count while the
  // screen uses the same sensor.
  std::shared_ptr<WrongFingers> sensor_ = std::make_shared<WrongFingers>();
  std::vector<std::unique_ptr<LiveValidationResultPageState>> results_;
  int toggles_ = 0;
};

// The limit counts retries, not matches: 0 gives one match and 2 gives three, and then the denial
// with message 514.
TEST_F(LiveValidationScreensTest, WrongFingersAreRetriedUpToTheProfilesLimit) {
  for (const int retries : {0, 2}) {
    SCOPED_TRACE(retries);
    run(prefs().setInt(s("fp_max_retries"), retries));
    // Both rounds use the same sensor and the same queue, so the count starts again here, and
    // below only the newest row is looked at.
    sensor_->matches = 0;
    LiveValidationResultPageState& state = open("5002");
    ASSERT_TRUE(settled(state));
    EXPECT_EQ(sensor_->matches, retries + 1);
    EXPECT_EQ(state.finalStatus(), ValidationStatus::ACCESS_DENIED);
    EXPECT_EQ(state.shown()->liveValidationResult->messageId, 514);
    // The text that follows the number makes sure the id is exactly 514 and not just the start of
    // a longer one.
    EXPECT_TRUE(queued().last().value(s("message_content")).toString().contains(s("&message_id=514&online=")))
        << queued().last().value(s("message_content")).toString().toStdString();
  }
}

// A fingerprint step that cannot read the holder's templates ends with its failure on screen,
// where it asked again at once, over and over, and the screen hung.
TEST_F(LiveValidationScreensTest, AFingerprintStepThatFailsEndsWithItsMessage) {
  // Without the table the templates cannot be read, so the step fails before the sensor is asked;
  // that is why the match count is still 0 at the end.
  db().rawUpdate(s("DROP TABLE fingerprints"), {});
  // The step ran on the UI thread without end: a watchdog turns that hang into a failure.
  std::atomic<bool> ended{false};
  // It gives up after 200 pauses of 50 ms, about ten seconds. The wait below ends after five, so
  // an ordinary failure is reported by the test, and the abort is left for a UI thread that never
  // comes back.
  std::thread watchdog([&ended] {
    for (int i = 0; i < 200 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!ended) {
      std::fputs("The fingerprint step did not end: it is asked again without end\n", stderr);
      std::abort();
    }
  });
  LiveValidationResultPageState& state = open("5002");
  const bool failed = waitUntil([&state] { return state.viewState() == s("error"); }, 5000);
  // The watchdog is stopped and joined before the result is asserted: a failed ASSERT returns at
  // once, and destroying a thread that is still joinable ends the whole process.
  ended = true;
  watchdog.join();
  ASSERT_TRUE(failed);
  EXPECT_TRUE(state.errorText().startsWith(AppLocalizations::translate("error_") + u' ')) << state.errorText().toStdString();
  EXPECT_TRUE(state.errorText().contains(s("fingerprints"))) << state.errorText().toStdString();
  EXPECT_EQ(sensor_->matches, 0);
  // Nothing was decided: nothing is queued, and the back arrow still leaves.
  processEvents();
  EXPECT_TRUE(queued().isEmpty());
  state.back();
  processEvents();
  EXPECT_EQ(state.leaveRequests(), 1);
}

// One retry allows two wrong entries. The first brings a new pad with a full countdown and leaves
// the outcome open, the second denies.
TEST_F(LiveValidationScreensTest, AWrongPinBringsThePadBackOnceThenDenies) {
  run(prefs().setInt(s("pin_retry_count"), 1));
  LiveValidationResultPageState& state = open("5003");
  ASSERT_TRUE(awaiting(state, LiveValidationStatus::waitForPINCode));
  ASSERT_TRUE(state.showPinPad());
  // The pad is visible before and after the wrong entry, so only a higher generation shows that a
  // new one has come up.
  const int firstPad = state.padGeneration();
  for (int i = 0; i < 5; ++i) state.padTick();
  EXPECT_EQ(state.padSecondsLeft(), 15);

  // An empty entry only asks for the PIN; the countdown goes on.
  state.confirmPin(QString());
  EXPECT_EQ(ui_->toasts.last(), s("Please enter the PIN"));
  EXPECT_TRUE(state.showPinPad());
  EXPECT_EQ(state.padSecondsLeft(), 15);

  state.confirmPin(s("1111"));
  ASSERT_TRUE(waitUntil([&state, firstPad] { return state.showPinPad() && state.padGeneration() > firstPad; }, 5000));
  // The full time again, not the 15 seconds that were left on the first pad.
  EXPECT_EQ(state.padSecondsLeft(), LiveValidationResultPageState::kPadSeconds);
  EXPECT_EQ(state.finalStatus(), ValidationStatus::NOT_VALIDATED);

  state.confirmPin(s("1111"));
  ASSERT_TRUE(settled(state));
  EXPECT_EQ(state.finalStatus(), ValidationStatus::ACCESS_DENIED);
  // Two attempts, although confirmPin was called three times: the empty entry does not count.
  EXPECT_EQ(state.shown()->pinAttempts, 2);
  EXPECT_EQ(queued().size(), 1);
}

// Three retries are allowed, yet neither a cancel nor a timeout uses them: each ends the
// validation directly, with its own message, 602 or 12.
TEST_F(LiveValidationScreensTest, ACancelOrAnElapsedCountdownDeniesAtOnce) {
  run(prefs().setInt(s("pin_retry_count"), 3));
  LiveValidationResultPageState& cancelled = open("5003");
  ASSERT_TRUE(awaiting(cancelled, LiveValidationStatus::waitForPINCode));
  cancelled.cancelPin();
  ASSERT_TRUE(settled(cancelled));
  EXPECT_EQ(cancelled.shown()->liveValidationResult->messageId, 602);

  LiveValidationResultPageState& timedOut = open("5003");
  ASSERT_TRUE(awaiting(timedOut, LiveValidationStatus::waitForPINCode));
  // The pad times out one tick after its twenty seconds, typing or not.
  for (int i = 0; i < LiveValidationResultPageState::kPadSeconds; ++i) timedOut.padTick();
  EXPECT_TRUE(timedOut.showPinPad());
  timedOut.padTick();
  ASSERT_TRUE(settled(timedOut));
  EXPECT_EQ(timedOut.shown()->liveValidationResult->messageId, 12);
  EXPECT_EQ(timedOut.finalStatus(), ValidationStatus::ACCESS_DENIED);
}

TEST_F(LiveValidationScreensTest, ReadsWaitForTheFinalOutcomeAndTheResetLeaves) {
  LiveValidationResultPageState& state = open("5003");
  ASSERT_TRUE(awaiting(state, LiveValidationStatus::waitForPINCode));
  Model::instance().currentMode = Mode::liveValidationEntry;
  state.onBadgeScan(liveRead("5001"));
  // The read is dropped and not kept for later: the count is still 1 here, and the read after the
  // outcome makes it 2, not 3.
  EXPECT_EQ(state.validations(), 1);
  // The reset that fires while the PIN is awaited is armed again, not lost.
  state.resetTimerFired();
  EXPECT_TRUE(state.resetTimerRunning());
  EXPECT_EQ(state.leaveRequests(), 0);
  state.tapBody();
  EXPECT_EQ(state.leaveRequests(), 0);

  state.confirmPin(s(live_site::kPin));
  ASSERT_TRUE(settled(state));
  EXPECT_EQ(state.finalStatus(), ValidationStatus::ACCESS_GRANTED);
  EXPECT_TRUE(state.selectorEnabled());

  // A read during the outcome starts over on the same screen.
  state.onBadgeScan(liveRead("5001"));
  EXPECT_EQ(state.validations(), 2);
  ASSERT_TRUE(settled(state));
  // The badge number shows that the outcome on screen belongs to the second read and not to the
  // PIN holder before it.
  EXPECT_EQ(state.shown()->badgeNo, s("5001"));
  EXPECT_EQ(queued().size(), 2);
  // Nothing taps or goes back here; the request to leave comes from the reset timer, set to 300 ms
  // in SetUp.
  ASSERT_TRUE(waitUntil([&state] { return state.leaveRequests() == 1; }, 5000));
}

TEST_F(LiveValidationScreensTest, AFingerprintCancelDeniesWithoutSoundAndAnErrorReadQueuesNothing) {
  // The step retries until cancelled.
  run(prefs().setInt(s("fp_max_retries"), 100));
  // With 100 retries at 15 ms or more per match, the step lasts over 1.5 seconds, which leaves
  // time to cancel it while it is awaited.
  LiveValidationResultPageState& state = open("5002");
  ASSERT_TRUE(awaiting(state, LiveValidationStatus::waitForFingerprint));
  state.cancelFingerprint();
  ASSERT_TRUE(settled(state));
  EXPECT_EQ(state.shown()->accessStatus, AccessStatus::fingerprintScanAborted);
  EXPECT_EQ(state.shown()->liveValidationResult->messageId, 603);

  ValidationScreenArguments arguments;
  arguments.badgeScanData = BadgeScanData{.badgeType = s("raw_keyboard_input"), .isError = true, .errorText = s("Bad read")};
  arguments.mode = Mode::liveValidationEntry;
  auto failed = std::make_unique<LiveValidationResultPageState>();
  // This state gets its arguments directly and not through the navigator. Its outcome is final as
  // soon as start() returns, so there is no wait before the checks.
  failed->setArguments(arguments);
  failed->start();
  EXPECT_EQ(failed->finalStatus(), ValidationStatus::NO_BADGE_DATA);
  EXPECT_EQ(failed->statusText(), s("Error on validation"));
  EXPECT_EQ(failed->lamps(), (QVariantList{false, false, false}));
  EXPECT_TRUE(failed->resetTimerRunning());
  processEvents();
  // The one row belongs to the cancelled fingerprint; the error read added none.
  EXPECT_EQ(queued().size(), 1);
}

TEST_F(LiveValidationScreensTest, TheSelectorFlipsTheDirectionOnlyOnceTheOutcomeIsFinal) {
  // Installed before the screen opens, because the battery text and icon are checked right after
  // it has started.
  PlatformPlugins::replace<vane::Battery>(std::make_shared<FixedBattery>());
  LiveValidationResultPageState& state = open("5003");
  EXPECT_EQ(state.batteryText(), s("60%"));
  EXPECT_EQ(state.batteryIcon(), s("rgo_battery_60"));
  ASSERT_TRUE(awaiting(state, LiveValidationStatus::waitForPINCode));
  // False asks for the exit direction. While the PIN is awaited the call has no effect; once the
  // outcome is final, the same call runs the toggle callback and changes the screen's own mode.
  state.updateMode(false);
  EXPECT_EQ(toggles_, 0);
  state.cancelPin();
  ASSERT_TRUE(settled(state));
  state.updateMode(false);
  EXPECT_EQ(toggles_, 1);
  EXPECT_EQ(state.arguments().mode, Mode::liveValidationExit);
}

TEST_F(LiveValidationScreensTest, TheModeScreenHandsOverOneReadInTheDirectionOfTheMoment) {
  Navigator::instance().reset({s("LiveValidationPage"), {}, {}}, QString(routes::kLiveValidation));
  LiveValidationPageState page;
  page.start();
  page.tapBanner();
  EXPECT_FALSE(Model::instance().readerDirectionIsEntry);
  EXPECT_EQ(page.getRecordMode(), Mode::liveValidationExit);
  page.onBadgeScan(liveRead("5001"));
  // The same badge read again straight away is not handed over: the count stays at 1 and only one
  // result screen is on the stack.
  page.onBadgeScan(liveRead("5001"));
  EXPECT_EQ(page.handedOver(), 1);
  EXPECT_EQ(screenStack(), (QStringList{s("LiveValidationPage"), s("LiveValidationResultPage")}));
  const auto arguments = Navigator::instance().currentArgument().value<ValidationScreenArguments>();
  EXPECT_EQ(arguments.mode, Mode::liveValidationExit);

  // Exits disabled: the banner stays on entry.
  run(prefs().setBool(s("disable_exit_mode"), true));
  // The first page left the direction on exit, so it is set back to entry before a page that must
  // not change it is tried.
  Model::instance().readerDirectionIsEntry = true;
  LiveValidationPageState entryOnly;
  entryOnly.start();
  entryOnly.tapBanner();
  EXPECT_TRUE(Model::instance().readerDirectionIsEntry);
}

// These functions depend on their arguments alone, so the test needs no database, simulator or
// fixture.
TEST(LiveViewTest, LampsAndBatteryFollowTheirInputs) {
  using S = LiveValidationStatus;
  EXPECT_EQ(live_view::statusLamps(S::waitForBoth), (std::array<bool, 3>{false, true, true}));
  EXPECT_EQ(live_view::statusLamps(S::highSecurityReason), (std::array<bool, 3>{true, false, false}));
  EXPECT_EQ(live_view::statusLamps(S::bookingAccepted), (std::array<bool, 3>{false, false, true}));
  EXPECT_EQ(live_view::statusLamps(S::lowSecurityReason), (std::array<bool, 3>{false, true, false}));
  EXPECT_EQ(live_view::statusLamps(S::none), (std::array<bool, 3>{false, false, false}));
  EXPECT_EQ(live_view::batteryIcon(60, false), s("rgo_battery_60"));
  // The edge of the lowest step: 20 still has its own icon, while 19 counts as empty, as does a
  // missing reading.
  EXPECT_EQ(live_view::batteryIcon(20, false), s("rgo_battery_20"));
  EXPECT_EQ(live_view::batteryIcon(19, false), s("rgo_battery_empty"));
  EXPECT_EQ(live_view::batteryIcon(std::nullopt, false), s("rgo_battery_empty"));
  // The second argument wins over the charge: even at 5 the icon is the one for connected power.
  EXPECT_EQ(live_view::batteryIcon(5, true), s("rgo_power_connected"));
  EXPECT_EQ(live_view::batteryText(60), s("60%"));
  EXPECT_EQ(live_view::batteryText(std::nullopt), QString());
}

}  // namespace
}  // namespace ktr
