// The application's event streams: who hears a value, and the rules of the setters.

#include <gtest/gtest.h>

#include <QObject>

#include <memory>
#include <vector>

#include "keltrin2/streams/app_streams.h"
#include "keltrin2/test_support/app_database_test.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

using app_testing::processEvents;
using app_testing::run;

using ktr::s;

// Leaves the database closed, since these tests need only the preferences that SetUp initialises.
// The base resets the process-wide streams before and after each test, so a subscription or cached
// flag does not carry over to the next.
class AppStreamsTest : public app_testing::AppDatabaseTest {
 protected:
  AppStreamsTest() { loadDatabaseOnSetUp_ = false; }
};

// Zone 1 is queued while nobody listens, so the later listener must miss it; zone 2 arrives, but
// only once the loop runs.
TEST_F(AppStreamsTest, ASubscriberHearsOnlyValuesPublishedAfterItSubscribed) {
  auto& zones = ZoneChangeStream::instance();
  zones.setCurrentZone(1);
  std::vector<qint64> heard;
  // Subscribed after the value was published but before it was delivered: still too late.
  auto subscription = zones.zoneChangeStream().listen([&](qint64 zone) { heard.push_back(zone); });
  processEvents();
  EXPECT_TRUE(heard.empty());
  zones.setCurrentZone(2);
  EXPECT_TRUE(heard.empty());  // delivered in a later turn of the event loop
  processEvents();
  EXPECT_EQ(heard, (std::vector<qint64>{2}));
}

// Covers both ways a subscription ends, an explicit cancel and the destruction of the QObject it
// is tied to. Both happen after door 7 was queued, so a delivery already waiting has to be
// dropped.
TEST_F(AppStreamsTest, ASubscriptionCancelledBeforeDeliveryHearsNothing) {
  auto& doors = DoorChangeStream::instance();
  int heard = 0;
  auto cancelled = doors.doorChangeStream().listen([&](qint64) { ++heard; });
  auto owner = std::make_unique<QObject>();
  doors.doorChangeStream().listen(owner.get(), [&](qint64) { ++heard; });
  doors.setDoorId(7);
  cancelled.cancel();
  owner.reset();
  processEvents();
  EXPECT_EQ(heard, 0);
  // The count shows that ended subscriptions also leave the stream and are not merely skipped.
  EXPECT_EQ(doors.doorChangeStream().listenerCount(), 0U);
}

// All four streams carry qint64, so the value type would not reveal a shared instance; a mix-up
// would add a second name to the list.
TEST_F(AppStreamsTest, TheIntegerStreamsAreSeparate) {
  QStringList heard;
  auto zone = ZoneChangeStream::instance().zoneChangeStream().listen([&](qint64) { heard << s("zone"); });
  auto time = DeviceTimeUpdateStream::instance().deviceTimeUpdateStream().listen([&](qint64) { heard << s("time"); });
  auto muster =
      MusterUserScannedStream::instance().musterUserScannedStream().listen([&](qint64) { heard << s("muster"); });
  auto door = DoorChangeStream::instance().doorChangeStream().listen([&](qint64) { heard << s("door"); });
  DoorChangeStream::instance().setDoorId(3);
  processEvents();
  EXPECT_EQ(heard, QStringList{s("door")});
}

TEST_F(AppStreamsTest, APersistedFlagIsStoredAndPublishedOnlyWhenItChanges) {
  auto& notify = NotifyLastSyncStream::instance();
  processEvents();  // past the publication of its stored value
  std::vector<bool> heard;
  auto subscription = notify.notifyLastSyncStream().listen([&](bool value) { heard.push_back(value); });
  EXPECT_FALSE(notify.notifyLastSyncState());
  notify.setNotifyLastSyncState(true);
  EXPECT_TRUE(notify.notifyLastSyncState());
  EXPECT_TRUE(prefs().getBool(s("notify_last_sync_state")));

  // Setting it again writes nothing: a value changed behind its back stays as it is.
  run(prefs().setBool(s("notify_last_sync_state"), false));
  // The cached flag is still true, so the setter returns before it reaches the store, and the
  // false written directly above survives.
  notify.setNotifyLastSyncState(true);
  EXPECT_FALSE(prefs().getBool(s("notify_last_sync_state")));
  processEvents();
  EXPECT_EQ(heard, (std::vector<bool>{true}));

  // Against the cached true this is a change, so it is published although the store already holds
  // false.
  notify.setNotifyLastSyncState(false);
  processEvents();
  EXPECT_EQ(heard, (std::vector<bool>{true, false}));
}

// The two flags get opposite values in each round, so a stream reading the other's key would fail:
// round one expects true for scanning and false for the sync notice, round two the reverse.
TEST_F(AppStreamsTest, APersistedFlagStartsFromTheStoredValueAndPublishesItWhenMade) {
  for (const bool stored : {true, false}) {
    run(prefs().setBool(s("scan_disabled_state"), stored));
    run(prefs().setBool(s("notify_last_sync_state"), !stored));
    auto& scanDisabled = ScanDisabledStream::instance();
    auto& notify = NotifyLastSyncStream::instance();
    // As a new process makes them; whoever subscribes as they are made hears the stored value.
    scanDisabled.reset();
    notify.reset();
    std::vector<bool> heardScan, heardNotify;
    auto scan = scanDisabled.scanDisabledStream().listen([&](bool value) { heardScan.push_back(value); });
    auto last = notify.notifyLastSyncStream().listen([&](bool value) { heardNotify.push_back(value); });
    // The getter reads the store on demand, before the loop has delivered anything.
    EXPECT_EQ(scanDisabled.isScanDisabled(), stored);
    processEvents();
    // Exactly one element, because the reset drops a publication still queued from before it.
    EXPECT_EQ(heardScan, std::vector<bool>{stored});
    EXPECT_EQ(heardNotify, std::vector<bool>{!stored});
  }
  // A later subscriber hears only later changes.
  auto& scanDisabled = ScanDisabledStream::instance();
  std::vector<bool> heard;
  auto subscription = scanDisabled.scanDisabledStream().listen([&](bool value) { heard.push_back(value); });
  processEvents();
  EXPECT_TRUE(heard.empty());
  // The last round left false stored, so true is a change and gets published.
  scanDisabled.setScanState(true);
  EXPECT_TRUE(prefs().getBool(s("scan_disabled_state")));
  processEvents();
  EXPECT_EQ(heard, (std::vector<bool>{true}));
}

// The flag is checked when the read is set, not when it is delivered, so 1234 never enters the
// queue and enabling scanning cannot bring it back. The read of 5678 shows that later reads pass
// again.
TEST_F(AppStreamsTest, AReadWhileScanningIsDisabledIsLostForGood) {
  QStringList heard;
  auto subscription = BadgeScanStream::instance().badgeScanStream().listen(
      [&](const BadgeScanData& data) { heard << data.badgeData; });
  ScanDisabledStream::instance().setScanState(true);
  BadgeScanStream::instance().setBadgeData({.badgeType = s("raw_keyboard_input"), .badgeData = s("1234")});
  processEvents();
  ScanDisabledStream::instance().setScanState(false);
  processEvents();
  EXPECT_TRUE(heard.empty());
  BadgeScanStream::instance().setBadgeData({.badgeType = s("raw_keyboard_input"), .badgeData = s("5678")});
  processEvents();
  EXPECT_EQ(heard, QStringList{s("5678")});
}

TEST_F(AppStreamsTest, SettersBuildTheirValues) {
  std::vector<ScannedUserData> pictures;
  auto picture = ScannedUserImageStream::instance().scannedUserImageStream().listen(
      [&](const ScannedUserData& data) { pictures.push_back(data); });
  std::vector<bool> musterZones;
  auto zones = MusterZoneChangeStream::instance().musterZoneChangeStream().listen(
      [&](bool value) { musterZones.push_back(value); });
  std::vector<DrawerMode> drawers;
  auto drawer = DrawerUpdateStream::instance().drawerUpdateStream().listen([&](DrawerMode mode) {
    // The Model holds the mode before anyone hears of it.
    EXPECT_EQ(Model::instance().drawerMode, mode);
    drawers.push_back(mode);
  });

  ScannedUserImageStream::instance().setUserImage(std::nullopt, -1);
  ScannedUserImageStream::instance().setUserImage(QByteArray("jpg"), 2);
  MusterZoneChangeStream::instance().setStatus();
  DrawerUpdateStream::instance().setDrawerMode(DrawerMode::doors);
  EXPECT_EQ(Model::instance().drawerMode, DrawerMode::doors);
  processEvents();

  // Ends the test on a wrong count, since the next lines index both entries.
  ASSERT_EQ(pictures.size(), 2U);
  EXPECT_EQ(pictures[0], ScannedUserData::empty());
  // Checked separately because QByteArray's comparison treats a null array and an empty one as
  // equal.
  EXPECT_FALSE(pictures[0].picture.isNull());
  EXPECT_EQ(pictures[1], (ScannedUserData{QByteArray("jpg"), 2}));
  EXPECT_EQ(musterZones, (std::vector<bool>{true}));
  EXPECT_EQ(drawers, (std::vector<DrawerMode>{DrawerMode::doors}));
  EXPECT_EQ(GPSStatusStream::instance().currentStatus(), GPSStatus::GPS_LOCATION_DEFAULT);
}

}  // namespace
}  // namespace ktr
