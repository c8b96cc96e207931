// The rules of a reader cut off from its server: when scanning is disabled, the notice shows, the
// data is wiped and the reader locked, and what the notice says; on real preferences with the
// application's clock fixed.

#include <QDateTime>

#include <gtest/gtest.h>

#include <optional>

#include "keltrin2/device_lock/last_sync_rules.h"
#include "keltrin2/test_support/startup_test_support.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

using app_testing::processEvents;
using app_testing::run;

constexpr qint64 kMinute = 60'000;
constexpr qint64 kDay = 24 * 60 * kMinute;

using ktr::s;

class LastSyncRulesTest : public app_testing::StartupWorldTest {
 protected:
  void SetUp() override {
    StartupWorldTest::SetUp();
    app_testing::fixClock(now_);
    events_ = DeviceCredentialChangeStream::instance().credentialChangedSteam().listen(
        [this](CredentialChangeStatus status) { published_ << status; });
  }

  // The last synchronisation `ageMs` before now; none at all without an age.
  void lastSyncAgo(std::optional<qint64> ageMs) {
    run(ServerDetails::instance().setLastSyncedTime(ageMs ? now_.toMSecsSinceEpoch() - *ageMs : -1));
  }
  QList<CredentialChangeStatus> published() {
    processEvents();
    return std::exchange(published_, {});
  }

  const QDateTime now_ = QDateTime(QDate(2025, 3, 14), QTime(9, 30, 0));
  QList<CredentialChangeStatus> published_;
  vane::EventStream<CredentialChangeStatus>::Subscription events_;
};

TEST(LastSyncOverdueTest, OnlyStrictlyMoreThanTheLimitIsOverdue) {
  const qint64 last = 1'700'000'000'000;
  EXPECT_FALSE(last_sync_rules::isOverdue(last, 10, last + 10 * kMinute));
  EXPECT_TRUE(last_sync_rules::isOverdue(last, 10, last + 10 * kMinute + 1));
  EXPECT_FALSE(last_sync_rules::isOverdue(last, 10, last + 9 * kMinute));
}

// Each rule over status × limit × age of the last synchronisation. The two states start on, as
// a reader left them before a restart, so "does not fire" also shows that they go off.
TEST_F(LastSyncRulesTest, EachRuleFiresOnlyWhileDisconnectedAndStrictlyPastItsLimit) {
  struct Case {
    ServerStatus status;
    qint64 limit;
    std::optional<qint64> age;  // none: never synchronised
    bool fires;
  };
  const Case cases[] = {
      {ServerStatus::DISCONNECTED, 10, std::nullopt, false},
      {ServerStatus::DISCONNECTED, 10, 10 * kMinute, false},
      {ServerStatus::DISCONNECTED, 10, 10 * kMinute + 1, true},
      {ServerStatus::DISCONNECTED, 10, 30 * kDay, true},
      {ServerStatus::DISCONNECTED, 0, 30 * kDay, false},
      {ServerStatus::DISCONNECTED, -1, 30 * kDay, false},
      {ServerStatus::CONNECTED, 10, std::nullopt, false},
      {ServerStatus::CONNECTED, 10, 10 * kMinute, false},
      {ServerStatus::CONNECTED, 10, 30 * kDay, false},
      {ServerStatus::UPLOADING, 10, 30 * kDay, false},
      {ServerStatus::DOWNLOADING_COMPLETE, 10, 30 * kDay, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << toString(c.status).toStdString() << " limit " << c.limit << " age "
                                    << (c.age ? *c.age : -1));
    lastSyncAgo(c.age);

    ScanDisabledStream::instance().setScanState(true);
    last_sync_rules::checkScanDisabled(c.status, c.limit);
    EXPECT_EQ(ScanDisabledStream::instance().isScanDisabled(), c.fires) << "scanning disabled";

    NotifyLastSyncStream::instance().setNotifyLastSyncState(true);
    last_sync_rules::checkNotifyLastSync(c.status, c.limit);
    EXPECT_EQ(NotifyLastSyncStream::instance().notifyLastSyncState(), c.fires) << "notice";

    last_sync_rules::checkWipeData(c.status, c.limit);
    EXPECT_EQ(published(), c.fires ? QList{CredentialChangeStatus::WIPE_DATA_AFTER_NO_SYNC} : QList<CredentialChangeStatus>())
        << "wipe";
    last_sync_rules::checkLockDevice(c.status, c.limit);
    EXPECT_EQ(published(), c.fires ? QList{CredentialChangeStatus::LOCK_DEVICE} : QList<CredentialChangeStatus>())
        << "lock";
  }
}

TEST_F(LastSyncRulesTest, EveryReportChecksTheFourLimitsOfTheStoredProfile) {
  run(prefs().setInt(s("disable_scan_mins"), 30));
  run(prefs().setInt(s("notify_last_sync_mins"), 60));
  run(prefs().setInt(s("wipe_handheld_mins"), 24 * 60));
  run(prefs().setInt(s("lock_device_after_minutes_not_connected_to_server"), 45));
  lastSyncAgo(50 * kMinute);

  last_sync_rules::checkLastSyncTime(ServerStatus::DISCONNECTED);
  EXPECT_TRUE(ScanDisabledStream::instance().isScanDisabled());
  EXPECT_FALSE(NotifyLastSyncStream::instance().notifyLastSyncState());
  EXPECT_EQ(published(), QList{CredentialChangeStatus::LOCK_DEVICE});
  // The states outlive the process in their preferences.
  EXPECT_TRUE(prefs().getBool(s("scan_disabled_state")));

  // The lock is ordered again on every report while it holds; the server's return ends it all.
  last_sync_rules::checkLastSyncTime(ServerStatus::DISCONNECTED);
  EXPECT_EQ(published(), QList{CredentialChangeStatus::LOCK_DEVICE});
  last_sync_rules::checkLastSyncTime(ServerStatus::CONNECTED);
  EXPECT_FALSE(ScanDisabledStream::instance().isScanDisabled());
  EXPECT_TRUE(published().isEmpty());
}

TEST_F(LastSyncRulesTest, TheNoticeCountsEachUnitOverTheWholeTimeAndTruncates) {
  const struct {
    qint64 age;
    const char* text;
  } cases[] = {
      {45'000, "Last sync 0 min ago. Please synchronise the device."},
      {61 * kMinute, "Last sync 1 h 1 min ago. Please synchronise the device."},
      {2 * 60 * kMinute - 1, "Last sync 1 h 59 min ago. Please synchronise the device."},
      {3 * kDay + 5 * 60 * kMinute, "Last sync 3 d 5 h ago. Please synchronise the device."},
      {8 * kDay, "Last sync 1 wk 1 d ago. Please synchronise the device."},
      {30 * kDay, "Last sync 1 mo ago. Please synchronise the device."},
      {65 * kDay, "Last sync 2 mo 5 d ago. Please synchronise the device."},
  };
  for (const auto& c : cases) {
    lastSyncAgo(c.age);
    EXPECT_EQ(last_sync_rules::getTimeSinceLastSync(), s(c.text)) << c.age;
  }
  lastSyncAgo(std::nullopt);
  EXPECT_EQ(last_sync_rules::getTimeSinceLastSync(), QString());
}

}  // namespace
}  // namespace ktr
