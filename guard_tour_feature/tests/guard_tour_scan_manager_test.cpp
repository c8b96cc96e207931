// The scan manager with a fake NFC reader and a clock that only the test moves, and the scan
// coordinator's seven operations.

#include <gtest/gtest.h>

#include "guard_tour_feature/core/managers/guard_tour_scan_coordinator.h"
#include "guard_tour_feature/core/managers/guard_tour_scan_manager.h"
#include "guard_tour_feature/testing/fake_guard_tour_clock.h"
#include "guard_tour_feature/testing/fake_nfc_reader.h"
#include "tools/testing/event_loop.h"
#include "tools/testing/log_capture.h"

namespace gt {
namespace {

using namespace std::chrono_literals;

// These tests drive a scan manager with two inputs, a text stream and an NFC poll loop, which both
// deliver into scans_. A poll ends only when a test calls tag or fail, and time passes only
// through advance, so each wait can be checked to the millisecond. SetUp builds a manager with NFC
// on; a test that needs NFC off or another stream calls makeManager again before start. The
// coordinator test at the end works without this fixture and judges each operation by its
// callbacks and the manager's state.
class GuardTourScanManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { makeManager(true); }

  // Every loop the test started ends before the fakes go: stopped, its waits run out, and a
  // poll still waiting answered.
  void TearDown() override {
    // Stopping comes first, or the loop would poll again each time a wait ran out. The pointer is
    // null after the test that destroys its manager.
    if (manager_) manager_->stop();
    // The limit of 20 rounds turns a loop that never ends into a failed expectation instead of a
    // hang.
    for (int round = 0; round < 20 && anyLoopRunning(); ++round) {
      if (nfc_->waitingPolls() > 0) nfc_->fail(QStringLiteral("closing"));
      clock_->advance(5s);
    }
    EXPECT_FALSE(anyLoopRunning());
    // The callback writes to scans_, which is declared after manager_ and so would be destroyed
    // before it; the manager has to go first.
    manager_.reset();
  }

  // Asks the fakes, not the manager, so it also sees a loop whose manager has been replaced or
  // destroyed.
  bool anyLoopRunning() const { return nfc_->waitingPolls() > 0 || clock_->pendingWaits() > 0; }

  // Takes stream_ as it is at the time of the call, so a test that swaps the stream must do so
  // before calling this.
  void makeManager(bool nfcEnabled) {
    GuardTourConfig config;
    config.nfcEnabled = nfcEnabled;
    config.scanStream = stream_;
    manager_ = std::make_unique<GuardTourScanManager>(
        config, [this](const QString& text) { scans_ << text; }, GuardTourScanManager::Collaborators{nfc_, clock_});
  }

  std::shared_ptr<ScanTextStream> stream_ = std::make_shared<ScanTextStream>();
  std::shared_ptr<testing::FakeNfcReader> nfc_ = std::make_shared<testing::FakeNfcReader>();
  std::shared_ptr<testing::FakeGuardTourClock> clock_ = std::make_shared<testing::FakeGuardTourClock>();
  std::unique_ptr<GuardTourScanManager> manager_;
  QStringList scans_;
};

TEST_F(GuardTourScanManagerTest, StreamTextsAreDroppedWhilePausedOrStopped) {
  makeManager(false);
  stream_->add(QStringLiteral("before start"));
  manager_->start();
  stream_->add(QStringLiteral("A-1"));
  // An empty text is dropped even while the manager runs: scans_ ends with A-1 and A-2 alone.
  stream_->add(QString());
  manager_->setPaused(true);
  stream_->add(QStringLiteral("while paused"));
  manager_->setPaused(false);
  stream_->add(QStringLiteral("A-2"));
  manager_->stop();
  stream_->add(QStringLiteral("after stop"));
  EXPECT_EQ(scans_, (QStringList{QStringLiteral("A-1"), QStringLiteral("A-2")}));
  EXPECT_EQ(stream_->listenerCount(), 0u);
  EXPECT_EQ(nfc_->polls, 0) << "NFC off: only the stream";

  // Started twice: one subscription, each text once.
  manager_->start();
  manager_->start();
  EXPECT_EQ(stream_->listenerCount(), 1u);
  stream_->add(QStringLiteral("A-3"));
  EXPECT_EQ(scans_.count(QStringLiteral("A-3")), 1);
}

TEST_F(GuardTourScanManagerTest, AStreamThatKeepsItsLastValueDoesNotReplayAnOldRead) {
  stream_ = std::make_shared<ScanTextStream>(true);
  // Added before the manager subscribes, so a replay on subscription would put a second entry in
  // scans_.
  stream_->add(QStringLiteral("old read"));
  makeManager(false);
  manager_->start();
  stream_->add(QStringLiteral("new read"));
  EXPECT_EQ(scans_, QStringList{QStringLiteral("new read")});
}

TEST_F(GuardTourScanManagerTest, NfcTagsAreTrimmedAndEachIsFollowedByAPause) {
  manager_->start();
  // The first poll is already waiting when start returns; the clock has not moved.
  ASSERT_EQ(nfc_->waitingPolls(), 1);
  EXPECT_EQ(nfc_->lastTimeout, 10s);
  EXPECT_EQ(nfc_->lastPrompt, QStringLiteral("Hold your phone near the checkpoint"));
  EXPECT_TRUE(manager_->nfcLoopActive());

  nfc_->tag(QStringLiteral("  04A1B2  "));
  EXPECT_EQ(scans_, QStringList{QStringLiteral("04A1B2")});
  EXPECT_EQ(nfc_->finishes, 1);
  // The same tag still held to the device is not read again for 2 seconds.
  clock_->advance(1999ms);
  EXPECT_EQ(nfc_->polls, 1);
  clock_->advance(1ms);
  EXPECT_EQ(nfc_->polls, 2);

  // A blank identifier is no scan and no pause.
  nfc_->tag(QStringLiteral("   "));
  // The third poll comes without any advance, which shows that the 2 second pause was skipped.
  EXPECT_EQ(nfc_->polls, 3);
  EXPECT_EQ(scans_.size(), 1);

  // A failed poll: the session ends, the error is logged, the next poll comes 1 second later.
  keltrin::testing::LogCapture log(QStringLiteral("keltrin.guard_tour"));
  nfc_->fail(QStringLiteral("Tag connection lost"));
  // Three sessions ended by now: the tag, the blank identifier and the failure.
  EXPECT_EQ(nfc_->finishes, 3);
  EXPECT_TRUE(log.lines.contains(QStringLiteral("Guard Tour NFC poll error: Tag connection lost")));
  clock_->advance(999ms);
  EXPECT_EQ(nfc_->polls, 3);
  clock_->advance(1ms);
  EXPECT_EQ(nfc_->polls, 4);
}

TEST_F(GuardTourScanManagerTest, APauseStopsPollingAfterThePollUnderWay) {
  manager_->start();
  manager_->setPaused(true);
  nfc_->tag(QStringLiteral("held during the pause"));
  EXPECT_EQ(scans_, QStringList{QStringLiteral("held during the pause")}) << "the poll's tag is still delivered";
  // 10 seconds is well past the 2 second pause after a tag, so only the manager's own pause can be
  // holding back the second poll.
  clock_->advance(10s);
  EXPECT_EQ(nfc_->polls, 1) << "no poll while paused";
  manager_->setPaused(false);
  // The loop has to notice the resume within 500 ms.
  clock_->advance(500ms);
  EXPECT_EQ(nfc_->polls, 2);
}

TEST_F(GuardTourScanManagerTest, AStopDuringAPollDiscardsTheTagAndEndsTheLoop) {
  manager_->start();
  manager_->stop();
  nfc_->tag(QStringLiteral("too late"));
  EXPECT_TRUE(scans_.isEmpty());
  // Stopping does not withdraw the waiting poll. Its answer still closes the reader session, and
  // the loop then ends at once, with no pause left on the clock.
  EXPECT_EQ(nfc_->finishes, 1);
  EXPECT_FALSE(manager_->nfcLoopActive());
  EXPECT_EQ(clock_->pendingWaits(), 0u);
  EXPECT_EQ(nfc_->waitingPolls(), 0);
}

TEST_F(GuardTourScanManagerTest, TwoStartsGiveOneLoop) {
  keltrin::testing::LogCapture log(QStringLiteral("keltrin.guard_tour"));
  manager_->start();
  manager_->start();
  EXPECT_EQ(nfc_->polls, 1);
  // The second start waits up to ten steps of 100 ms for the first loop to end, then gives up.
  for (int step = 0; step < 9; ++step) clock_->advance(100ms);
  EXPECT_TRUE(log.lines.isEmpty());
  clock_->advance(100ms);
  EXPECT_EQ(log.lines, QStringList{QStringLiteral("NFC polling loop still active, skipping new start")});
  nfc_->tag(QStringLiteral("04"));
  EXPECT_EQ(scans_, QStringList{QStringLiteral("04")});
  // The loop is now in the 2 second pause after its tag, so a second poll here could only come
  // from a second loop.
  EXPECT_EQ(nfc_->polls, 1);
  EXPECT_EQ(stream_->listenerCount(), 1u);

  // Stopped, the loop ends after the pause that follows its tag; a new start runs a new one.
  manager_->stop();
  clock_->advance(2s);
  EXPECT_FALSE(manager_->nfcLoopActive());
  manager_->start();
  EXPECT_TRUE(manager_->nfcLoopActive());
  EXPECT_EQ(nfc_->polls, 2);
  EXPECT_EQ(nfc_->waitingPolls(), 1);
}

TEST_F(GuardTourScanManagerTest, WithoutAnNfcReaderTheLoopNeverStarts) {
  // Set after SetUp built the manager, so the reader's availability has to be looked up on start,
  // not on construction.
  nfc_->available = false;
  keltrin::testing::LogCapture log(QStringLiteral("keltrin.guard_tour"));
  manager_->start();
  EXPECT_FALSE(manager_->nfcLoopActive());
  EXPECT_EQ(nfc_->polls, 0);
  EXPECT_EQ(log.lines, QStringList{QStringLiteral("NFC not available on this device")});

  // The desktop's reader: never available.
  GuardTourConfig config;
  config.nfcEnabled = true;
  // No collaborators are passed, so the manager uses its own default reader.
  GuardTourScanManager desktop(config, [](const QString&) {});
  desktop.start();
  EXPECT_FALSE(desktop.nfcLoopActive());
}

TEST_F(GuardTourScanManagerTest, AManagerDestroyedDuringAPollCallsNoOneBack) {
  manager_->start();
  // Destroyed without a stop while the reader, which the test also holds, still has a poll
  // waiting. Answering that poll must not reach the callback.
  manager_.reset();
  nfc_->tag(QStringLiteral("orphan"));
  EXPECT_TRUE(scans_.isEmpty());
  EXPECT_EQ(nfc_->waitingPolls(), 0);
}

TEST(GuardTourScanCoordinatorTest, OperationsTable) {
  auto stream = std::make_shared<ScanTextStream>();
  GuardTourConfig config;
  config.scanStream = stream;
  auto manager = std::make_shared<GuardTourScanManager>(config, [](const QString&) {});
  // The callbacks append in call order, so the comparison below also checks that "off" comes
  // before "idle".
  QStringList calls;
  GuardTourScanCoordinator coordinator(
      manager, [&] { calls << QStringLiteral("on"); }, [&] { calls << QStringLiteral("off"); },
      [&] { calls << QStringLiteral("idle"); });

  struct Case {
    const char* label;
    std::function<void()> operation;
    QStringList calls;
    // Whether the manager runs after the operation. False covers both an operation that stops it
    // and one that leaves it stopped.
    bool started;
  };
  // Clearing the loading state, going idle and starting are independent: a failed scan flow starts
  // the manager without "idle", while a join that is not restored gives "idle" without a start.
  const std::vector<Case> cases = {
      {"points loaded", [&] { coordinator.onPointsLoaded(); }, {QStringLiteral("off"), QStringLiteral("idle")}, true},
      {"points reloaded", [&] { coordinator.onPointsReloaded(); }, {QStringLiteral("off")}, false},
      {"joined, restored", [&] { coordinator.onTourJoined(true); }, {QStringLiteral("off"), QStringLiteral("idle")}, true},
      {"joined, not restored", [&] { coordinator.onTourJoined(false); }, {QStringLiteral("off"), QStringLiteral("idle")},
       false},
      {"scan flow complete", [&] { coordinator.onScanFlowComplete(); }, {QStringLiteral("off"), QStringLiteral("idle")},
       true},
      {"scan flow failed", [&] { coordinator.onScanFlowComplete(false); }, {QStringLiteral("off")}, true},
      {"loading without points", [&] { coordinator.onGuardTourLoading(false); }, {QStringLiteral("on")}, false},
      {"loading with points", [&] { coordinator.onGuardTourLoading(true); }, {}, false},
      {"scan data loading", [&] { coordinator.onScanDataLoading(); }, {QStringLiteral("on")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row begins from a stopped manager. Otherwise "points loaded" would leave it running and
    // "points reloaded", which expects false, would fail.
    manager->stop();
    calls.clear();
    c.operation();
    EXPECT_EQ(calls, c.calls);
    // Running counts only with exactly one stream subscription, so a missing or doubled one reads
    // as not started.
    EXPECT_EQ(!manager->stopped() && stream->listenerCount() == 1, c.started);
  }
  // The last row leaves the manager stopped, so it is started here to give the coordinator's stop
  // something to end.
  manager->start();
  coordinator.stop();
  EXPECT_TRUE(manager->stopped());
  EXPECT_EQ(stream->listenerCount(), 0u);
}

}  // namespace
}  // namespace gt
