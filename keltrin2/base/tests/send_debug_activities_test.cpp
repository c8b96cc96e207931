// The debug activity generator: the period it accepts, starting and stopping, and what one tick
// injects in each mode.

#include <gtest/gtest.h>

#include "keltrin2/base/send_debug_activities_helper.h"
#include "keltrin2/base/tests/page_test_world.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr::page_testing {
namespace {

using ktr::s;

// Stores one user holding one badge, so a random choice can only yield "1001", and listens on the
// badge stream to see what really goes out.
class SendDebugActivitiesTest : public PageTestWorld {
 protected:
  void SetUp() override {
    PageTestWorld::SetUp();
    insert(s("users"), {{s("id"), 1}, {s("first_name"), s("Ava")}});
    insert(s("badges"), {{s("user_id"), 1}, {s("badge_no"), s("1001")}});
    reads_ = BadgeScanStream::instance().badgeScanStream().listen([this](const BadgeScanData& read) { published_ << read; });
  }
  void TearDown() override {
    // The helper is shared by the whole process, so it is reset while the base world still stands;
    // otherwise a started generator could run on into the next test.
    helper().reset();
    PageTestWorld::TearDown();
  }
  static SendDebugActivitiesHelper& helper() { return SendDebugActivitiesHelper::instance(); }
  QList<BadgeScanData> published() {
    // Pending events run first so that reads still under way arrive; the exchange then empties the
    // list, and the next call returns only newer reads.
    processEvents();
    return std::exchange(published_, {});
  }

  QList<BadgeScanData> published_;
  vane::EventStream<BadgeScanData>::Subscription reads_;
};

TEST_F(SendDebugActivitiesTest, ThePeriodMustBeAWholeNumberOfAtLeastThreeSeconds) {
  // Taken in order within one request: "2" is too small, "abc" is no number and "" is empty, which
  // makes three toasts; " 3 " passes once trimmed.
  ui_->textEntries = {s("2"), s("abc"), s(""), s(" 3 ")};
  run(helper().start());
  EXPECT_TRUE(helper().isRunning());
  EXPECT_EQ(helper().periodSeconds(), 3);
  ASSERT_EQ(ui_->textRequests.size(), 1u);
  const TextRequest& asked = ui_->textRequests.front();
  EXPECT_EQ(asked.title, s("For testing only"));
  EXPECT_EQ(asked.label, s("Seconds between activities"));
  EXPECT_EQ(asked.initialText, s("5"));
  EXPECT_EQ(asked.maxLength, 3);
  EXPECT_EQ(ui_->toasts, QStringList(3, s("Enter a whole number of seconds, at least 3")));

  // A start while it runs stops it, without asking again.
  run(helper().start());
  EXPECT_FALSE(helper().isRunning());
  EXPECT_EQ(ui_->textRequests.size(), 1u);

  // Cancelled: nothing starts.
  ui_->textEntries = {s("2")};
  // The single entry is refused, and running out of entries counts as the cancel.
  run(helper().start());
  EXPECT_FALSE(helper().isRunning());
}

TEST_F(SendDebugActivitiesTest, ATickInjectsARandomBadgeOnlyInTheModesThatTakeOne) {
  const std::pair<Mode, bool> cases[] = {
      {Mode::entry, true},          {Mode::exit, true},   {Mode::liveValidationEntry, true},
      {Mode::liveValidationExit, true}, {Mode::events, false}, {Mode::verification, false},
      {Mode::autoEntryExit, false},  {Mode::muster, false},
  };
  for (const auto& [mode, injects] : cases) {
    SCOPED_TRACE(toString(mode).toStdString());
    Model::instance().currentMode = mode;
    EXPECT_EQ(helper().injectOnce(), injects ? s("1001") : QString());
    const QList<BadgeScanData> reads = published();
    // Must stop the test on a mismatch, since first() below needs a non-empty list.
    ASSERT_EQ(reads.size(), injects ? 1 : 0);
    if (injects) {
      EXPECT_EQ(reads.first(), (BadgeScanData{.badgeType = s("TEST_DEBUG"), .badgeData = s("1001")}));
    }
  }
  // A muster whose monitored zones hold nobody who is still missing injects nothing either.
  Model::instance().currentMode = Mode::muster;
  // The zones come as comma-separated text from a callback; SetUp places nobody in them.
  helper().setMonitoredZones([] { return s("4,5"); });
  EXPECT_EQ(helper().injectOnce(), QString());
  EXPECT_TRUE(published().isEmpty());
}

}  // namespace
}  // namespace ktr::page_testing
