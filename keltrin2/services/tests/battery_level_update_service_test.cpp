// The periodic battery-level report: which settings run a timer of which period, and what a
// tick does. A "minute" lasts a few milliseconds here.

#include <gtest/gtest.h>

#include "keltrin2/services/battery_level_update_service.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "tools/testing/event_loop.h"
#include "tools/testing/log_capture.h"

namespace ktr {
namespace {

using namespace std::chrono_literals;

using ktr::s;

// Drives the battery report service through its settings and watches three things: the interval it
// says is running, the lines it logs and the syncs it starts. The service is a single shared
// instance, so the fixture resets it before and after each test and gives it a sync callback that
// only counts, along with a 10 ms minute. Collaborators have to be set after a reset and before
// the check that may start a timer. Tests of ticks then spin the event loop, since no tick arrives
// without it.
class BatteryLevelUpdateServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BatteryLevelUpdateService::instance().reset();
    BatteryLevelUpdateService::instance().setCollaborators({[this] { ++syncs_; }, 10ms});
  }
  void TearDown() override { BatteryLevelUpdateService::instance().reset(); }

  static BatteryLevelUpdateService& service() { return BatteryLevelUpdateService::instance(); }

  int syncs_ = 0;
};

TEST_F(BatteryLevelUpdateServiceTest, TheSettingsDecideWhetherAndHowOftenTheReportRuns) {
  struct Case {
    bool enabled;
    const char* settings;
    qint64 minutes;
    const char* lastLine;
  };
  // The interval is cut to whole minutes, not rounded: 15.9 gives 15. Zero, a negative number and
  // a missing interval all end as 0 with the same line, while empty text and a bare 15, which is
  // no JSON object, count as disabled.
  const Case cases[] = {
      {true, R"({"enable_periodic_update": true, "battery_update_interval": 15.9})", 15,
       "Battery level update interval: 15"},
      {true, R"({"enable_periodic_update": true, "battery_update_interval": 0})", 0,
       "Battery level update interval is set to 0"},
      {true, R"({"enable_periodic_update": true, "battery_update_interval": -5})", 0,
       "Battery level update interval is set to 0"},
      {true, R"({"enable_periodic_update": true})", 0, "Battery level update interval is set to 0"},
      {true, R"({"enable_periodic_update": false, "battery_update_interval": 15})", 0,
       "Periodic battery level update is disabled."},
      {true, "", 0, "Periodic battery level update is disabled."},
      {true, "15", 0, "Periodic battery level update is disabled."},
      {false, R"({"enable_periodic_update": true, "battery_update_interval": 15})", 0,
       "Battery level update is disabled."},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case, so the last line cannot come from the case before.
    keltrin::testing::LogCapture log(s("keltrin.battery"));
    service().checkBatteryLevelUpdate(c.enabled, s(c.settings));
    EXPECT_EQ(service().runningIntervalMinutes(), c.minutes) << c.enabled << " " << c.settings;
    // Stops the test here if nothing was logged, because last() must not be called on an empty
    // list.
    ASSERT_FALSE(log.lines.isEmpty());
    EXPECT_EQ(log.lines.last(), s(c.lastLine)) << c.enabled << " " << c.settings;
    // Clears a timer the case may have started, so the next case begins with none; the
    // collaborators are then set again.
    service().reset();
    service().setCollaborators({[this] { ++syncs_; }, 10ms});
  }
  // The two parsing helpers are also asked directly, without a timer; empty settings mean not
  // enabled.
  EXPECT_EQ(BatteryLevelUpdateService::getBatteryLevelUpdateInterval(s(R"({"battery_update_interval": 15.9})")), 15);
  EXPECT_FALSE(BatteryLevelUpdateService::periodicBatteryLevelUpdatedEnabled({}));
  EXPECT_TRUE(BatteryLevelUpdateService::periodicBatteryLevelUpdatedEnabled(s(R"({"enable_periodic_update": true})")));
}

TEST_F(BatteryLevelUpdateServiceTest, EachTickStartsAPartialSyncTheFirstOnePeriodAfterTheStart) {
  keltrin::testing::LogCapture log(s("keltrin.battery"));
  // Three minutes of 10 ms make a period of 30 ms, so the two ticks awaited below take about 60
  // ms.
  service().checkBatteryLevelUpdate(true, s(R"({"enable_periodic_update": true, "battery_update_interval": 3})"));
  // No event loop has run yet: this shows that the call itself does not sync.
  EXPECT_EQ(syncs_, 0);
  ASSERT_TRUE(keltrin::testing::spinUntil([&] { return syncs_ >= 2; }));
  EXPECT_GE(log.linesStartingWith(s("Running Battery level update.")).size(), 2);

  // Switching the report off stops the ticks.
  service().checkBatteryLevelUpdate(false, {});
  EXPECT_EQ(log.lines.last(), s("Battery level update is disabled."));
  EXPECT_TRUE(log.lines.contains(s("Running Battery level update stopped.")));
  // Counted after the switch-off; the 100 ms that follow would hold three more periods if the
  // timer still ran.
  const int before = syncs_;
  keltrin::testing::spinFor(100);
  EXPECT_EQ(syncs_, before);
}

TEST_F(BatteryLevelUpdateServiceTest, ANewCallReplacesTheRunningTimer) {
  service().checkBatteryLevelUpdate(true, s(R"({"enable_periodic_update": true, "battery_update_interval": 1})"));
  ASSERT_TRUE(keltrin::testing::spinUntil([&] { return syncs_ >= 1; }));
  // 500 minutes last 5 s here, far beyond the 100 ms watched below, in which the old 10 ms timer
  // would have ticked about ten times.
  service().checkBatteryLevelUpdate(true, s(R"({"enable_periodic_update": true, "battery_update_interval": 500})"));
  EXPECT_EQ(service().runningIntervalMinutes(), 500);
  // The one-minute timer is gone; the new one's first tick is far off.
  const int before = syncs_;
  keltrin::testing::spinFor(100);
  EXPECT_EQ(syncs_, before);
}

TEST_F(BatteryLevelUpdateServiceTest, ATickWhoseSyncSwitchesTheReportOffEndsCleanly) {
  // The synchronisation a tick starts can bring a profile that turns the report off while the
  // tick still runs.
  service().setCollaborators({[this] {
                                ++syncs_;
                                // Calls back into the service from inside its own tick, so the
                                // timer is stopped while its handler is still on the stack.
                                service().checkBatteryLevelUpdate(false, {});
                              },
                              10ms});
  service().checkBatteryLevelUpdate(true, s(R"({"enable_periodic_update": true, "battery_update_interval": 1})"));
  ASSERT_TRUE(keltrin::testing::spinUntil([&] { return syncs_ == 1; }));
  // Six periods of the 10 ms timer, enough for a second tick to show if the first had not ended
  // the report.
  keltrin::testing::spinFor(60);
  EXPECT_EQ(syncs_, 1);
  EXPECT_EQ(service().runningIntervalMinutes(), 0);
}

}  // namespace
}  // namespace ktr
