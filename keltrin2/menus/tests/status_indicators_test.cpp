// The link indicators: the connection icon's look by status and colours, its offline buffer on an
// injected timer, the waiting count, the tap; the Bluetooth band; the GPS colour.

#include <gtest/gtest.h>

#include "corvitag_ble/utils/corvitag_ble_pref.h"
#include "keltrin2/menus/status_indicators.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/server_link/sync_manager.h"
#include "keltrin2/startup/ble_reader_link.h"
#include "keltrin2/test_support/app_database_test.h"
#include "keltrin2/tests/qml_test_support.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

using app_testing::processEvents;
using app_testing::run;
using indicator_rules::ConnectionColors;
using indicator_rules::ConnectionLook;

using ktr::s;

const ConnectionColors kCustom{QColor::fromRgba(0xFF00FF00u), QColor::fromRgba(0x80FF0000u),
                               QColor::fromRgba(0xFFFFA500u)};

TEST(IndicatorRulesTest, TheConnectionIconByStatus) {
  using indicator_rules::ownColor;
  struct Case {
    ServerStatus status;
    bool custom;
    qint64 buffer;
    bool elapsed;
    ConnectionLook expected;
  };
  const QList<Case> cases = {
      {ServerStatus::CONNECTED, false, 10, false, {s("idle"), ownColor(s("idle")), false}},
      {ServerStatus::DISCONNECTED, false, 10, false, {s("disconnected"), ownColor(s("disconnected")), false}},
      {ServerStatus::UPLOADING, false, 0, false, {s("uploading"), ownColor(s("uploading")), false}},
      {ServerStatus::DOWNLOADING_COMPLETE, false, 0, false, {s("idle"), ownColor(s("idle")), false}},
      {ServerStatus::CONNECTED, true, 0, false, {s("idle"), kCustom.connected, false}},
      {ServerStatus::UPLOADING_COMPLETE, true, 0, false, {s("idle"), kCustom.connected, false}},
      {ServerStatus::DOWNLOADING, true, 0, false, {s("downloading"), ownColor(s("downloading")), false}},
      {ServerStatus::DISCONNECTED, true, 10, false, {s("idle"), kCustom.offlineBuffer, true}},
      {ServerStatus::DISCONNECTED, true, 10, true, {s("disconnected"), kCustom.disconnected, false}},
      {ServerStatus::DISCONNECTED, true, 0, false, {s("disconnected"), kCustom.disconnected, false}},
      {ServerStatus::UPDATE_QUEUE_COUNTER, true, 10, false, {s("idle"), ownColor(s("idle")), false}},
      {ServerStatus::CREDENTIAL_RE_AUTH, false, 0, false, {s("idle"), ownColor(s("idle")), false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toString(c.status).toStdString() + (c.custom ? " custom" : ""));
    EXPECT_EQ(indicator_rules::connectionLook(c.status, c.custom ? std::optional(kCustom) : std::nullopt, c.buffer,
                                              c.elapsed),
              c.expected);
  }
}

TEST(IndicatorRulesTest, TheBluetoothBandAndTheGpsColour) {
  EXPECT_EQ(indicator_rules::bleBand(true, QString(), QString()), s("connected"));
  EXPECT_EQ(indicator_rules::bleBand(false, s("Yes"), s("no")), s("disconnected"));
  EXPECT_EQ(indicator_rules::bleBand(false, s("Yes"), QString()), s("disconnected"));
  EXPECT_EQ(indicator_rules::bleBand(false, s("Yes"), s("yes")), QString());
  EXPECT_EQ(indicator_rules::bleBand(false, s("No"), QString()), QString());
  EXPECT_EQ(indicator_rules::bleBand(false, QString(), QString()), QString());

  EXPECT_EQ(indicator_rules::gpsColor(GPSStatus::GPS_LOCATION_DEFAULT, false), QColor(0x9E, 0x9E, 0x9E));
  EXPECT_EQ(indicator_rules::gpsColor(GPSStatus::GPS_LOCATION_DEFAULT, true), QColor(0x9E, 0x9E, 0x9E));
  EXPECT_EQ(indicator_rules::gpsColor(GPSStatus(2), true), QColor(0x43, 0xA0, 0x47));
  EXPECT_EQ(indicator_rules::gpsColor(GPSStatus(4), true), QColor(0xE5, 0x39, 0x35));
  EXPECT_EQ(indicator_rules::gpsColor(GPSStatus(6), true), QColor(Qt::black));
  EXPECT_EQ(indicator_rules::gpsColor(GPSStatus(3), false), indicator_rules::ownColor(s("gps")));
}

// Timers the test fires by hand; a dropped handle cancels its timer.
struct ManualTimers {
  struct Timer {
    int ms;
    std::function<void()> fire;
  };
  std::vector<std::weak_ptr<Timer>> started;
  std::shared_ptr<void> start(int ms, std::function<void()> fire) {
    auto timer = std::make_shared<Timer>(Timer{ms, std::move(fire)});
    started.push_back(timer);
    return timer;
  }
  bool fireLast() {
    if (started.empty()) return false;
    const std::shared_ptr<Timer> timer = started.back().lock();
    if (!timer) return false;
    timer->fire();
    return true;
  }
};

class FakeBleConnection : public BleReaderConnection {
 public:
  bool connected() const override { return connected_; }
  std::optional<int> batteryLevel() const override { return battery_; }
  bool charging() const override { return charging_; }
  void set(bool connected, std::optional<int> battery, bool charging) {
    connected_ = connected;
    battery_ = battery;
    charging_ = charging;
    Q_EMIT changed();
  }

 private:
  bool connected_ = false;
  std::optional<int> battery_;
  bool charging_ = false;
};

class StatusIndicatorsTest : public app_testing::AppDatabaseTest {
 protected:
  void SetUp() override {
    AppDatabaseTest::SetUp();
    // The band reads "none_selected" through the reader package's preferences, as the program sets them up.
    installBlePreferenceStore();
    // Each test's queue is in a database of its own.
    WaitingActivityCount::instance().forget();
    ConnectionStatusState::setTimerFactoryForTests(
        [this](int ms, std::function<void()> fire) { return timers_.start(ms, std::move(fire)); });
    SyncManager::Collaborators sync;
    sync.toast = [this](const QString& text) { syncToasts_ << text; };
    SyncManager::instance().setCollaborators(std::move(sync));
  }
  void TearDown() override {
    ConnectionStatusState::setTimerFactoryForTests({});
    BleReaderConnection::install(nullptr);
    corvitag::CorvitagBLEPref::setStore(nullptr);
    SyncManager::instance().reset();
    AppDatabaseTest::TearDown();
  }
  static void useCustomColors(qint64 bufferSeconds) {
    run(prefs().setBool(s("use_custom_colors_for_server_connection_Status"), true));
    // Connected, disconnected, offline buffer.
    run(prefs().setString(s("server_connection_status_colors"), s("&c=4278255360&d=2164195328&b=4294944000")));
    run(prefs().setInt(s("server_offline_display_buffer_time"), bufferSeconds));
  }
  static void publish(ServerStatus status) {
    ServerStatusStream::instance().setServerStatus(status);
    processEvents();
  }

  ManualTimers timers_;
  QStringList syncToasts_;
};

TEST_F(StatusIndicatorsTest, ADisconnectionInsideTheBufferLooksIdleUntilTheBufferRunsOut) {
  useCustomColors(10);
  publish(ServerStatus::CONNECTED);
  ConnectionStatusState indicator;
  EXPECT_EQ(indicator.icon(), s("idle"));
  EXPECT_EQ(indicator.iconColor(), QColor::fromRgba(0xFF00FF00u));

  publish(ServerStatus::DISCONNECTED);
  EXPECT_EQ(indicator.icon(), s("idle"));
  EXPECT_EQ(indicator.iconColor(), QColor::fromRgba(0xFFFFA500u));
  ASSERT_EQ(timers_.started.size(), 1u);
  EXPECT_EQ(timers_.started.back().lock()->ms, 10000);
  EXPECT_TRUE(indicator.bufferTimerRunning());
  // A reconnection does not stop the buffer, and a disconnection while it runs starts no second
  // timer.
  publish(ServerStatus::CONNECTED);
  EXPECT_TRUE(indicator.bufferTimerRunning());
  publish(ServerStatus::DISCONNECTED);
  EXPECT_EQ(timers_.started.size(), 1u);

  ASSERT_TRUE(timers_.fireLast());
  EXPECT_EQ(indicator.icon(), s("disconnected"));
  EXPECT_EQ(indicator.iconColor(), QColor::fromRgba(0x80FF0000u));
  // Once run out, a later disconnection shows at once.
  publish(ServerStatus::CONNECTED);
  publish(ServerStatus::DISCONNECTED);
  EXPECT_EQ(indicator.icon(), s("disconnected"));
  EXPECT_EQ(timers_.started.size(), 1u);

  // A new indicator starts afresh.
  ConnectionStatusState fresh;
  EXPECT_EQ(fresh.icon(), s("idle"));
  EXPECT_EQ(timers_.started.size(), 2u);
}

TEST_F(StatusIndicatorsTest, WithoutABufferADisconnectionShowsAtOnceAndAGoneIndicatorHearsNoTimer) {
  useCustomColors(0);
  publish(ServerStatus::DISCONNECTED);
  {
    ConnectionStatusState indicator;
    EXPECT_EQ(indicator.icon(), s("disconnected"));
    EXPECT_TRUE(timers_.started.empty());
  }
  useCustomColors(5);
  {
    ConnectionStatusState indicator;
    ASSERT_EQ(timers_.started.size(), 1u);
  }
  EXPECT_FALSE(timers_.fireLast());  // cancelled with its indicator
}

TEST_F(StatusIndicatorsTest, TheWaitingCountLeavesOutLocationReports) {
  for (const char* request : {"ACCESS", "READER_LOCATION", "ACCESS"}) {
    insert(s("activity_queue"), {{s("request"), s(request)}, {s("badge_no"), s("1")}});
  }
  ConnectionStatusState indicator;
  EXPECT_EQ(indicator.waitingCount(), 2);
  insert(s("activity_queue"), {{s("request"), s("ACCESS")}, {s("badge_no"), s("2")}});
  publish(ServerStatus::UPDATE_QUEUE_COUNTER);
  EXPECT_EQ(indicator.waitingCount(), 3);
  EXPECT_EQ(indicator.icon(), s("idle"));
  EXPECT_EQ(indicator.iconColor(), indicator_rules::ownColor(s("idle")));

  // A group's records announce the queue once each, in one turn: the queue is counted once,
  // after them, not on the door's path for each record.
  int rebuilds = 0;
  QObject::connect(&indicator, &ConnectionStatusState::changed, [&rebuilds] { ++rebuilds; });
  for (const char* badge : {"3", "4", "5"}) {
    insert(s("activity_queue"), {{s("request"), s("ACCESS")}, {s("badge_no"), s(badge)}});
    ServerStatusStream::instance().setServerStatus(ServerStatus::UPDATE_QUEUE_COUNTER);
  }
  EXPECT_EQ(indicator.waitingCount(), 3);
  processEvents();
  EXPECT_EQ(indicator.waitingCount(), 6);
  EXPECT_EQ(rebuilds, 1);
}

// A page is built for every read: its indicator shows the count already known and counts the
// queue on the next turn, with the indicators of the same turn sharing one count.
TEST_F(StatusIndicatorsTest, AnIndicatorBuiltWhileACountIsKnownShowsItAndCountsOnTheNextTurn) {
  insert(s("activity_queue"), {{s("request"), s("ACCESS")}, {s("badge_no"), s("1")}});
  ConnectionStatusState first;
  EXPECT_EQ(first.waitingCount(), 1);
  processEvents();
  for (const char* badge : {"2", "3"}) {
    insert(s("activity_queue"), {{s("request"), s("ACCESS")}, {s("badge_no"), s(badge)}});
  }
  ConnectionStatusState page;
  ConnectionStatusState replaced;
  EXPECT_EQ(page.waitingCount(), 1);
  EXPECT_EQ(replaced.waitingCount(), 1);
  ASSERT_TRUE(keltrin::testing::waitUntil(
      [&] { return page.waitingCount() == 3 && replaced.waitingCount() == 3; }, 20000));
  EXPECT_EQ(WaitingActivityCount::instance().lastCount(), 3);

  // Rows taken from the queue (an upload) show in the next indicator's count as well.
  db().rawDelete(s("DELETE FROM activity_queue WHERE badge_no = '1'"));
  ConnectionStatusState next;
  ASSERT_TRUE(keltrin::testing::waitUntil([&] { return next.waitingCount() == 2; }, 20000));
}

TEST_F(StatusIndicatorsTest, TheIconSizeFollowsTheScreensShape) {
  ConnectionStatusState indicator;
  indicator.setSize(QSizeF(1000, 500));
  EXPECT_DOUBLE_EQ(indicator.iconSize(), 50);
  indicator.setSize(QSizeF(400, 800));
  EXPECT_DOUBLE_EQ(indicator.iconSize(), 60);
}

TEST_F(StatusIndicatorsTest, ATapSynchronisesUnlessLiveValidationForbidsIt) {
  publish(ServerStatus::DISCONNECTED);
  ConnectionStatusState indicator;
  Model::instance().currentMode = Mode::liveValidationEntry;
  run(prefs().setBool(s("disable_manual_server_sync"), true));
  indicator.tap();
  processEvents();
  EXPECT_TRUE(syncToasts_.isEmpty());
  // In entry mode the same profile lets the tap start the synchronisation (which finds no server).
  Model::instance().currentMode = Mode::entry;
  indicator.tap();
  ASSERT_TRUE(keltrin::testing::spinUntil([this] { return !syncToasts_.isEmpty(); }, 5000));
}

TEST_F(StatusIndicatorsTest, TheBluetoothBandFollowsTheReader) {
  auto reader = std::make_shared<FakeBleConnection>();
  BleReaderConnection::install(reader);
  run(prefs().setString(s("CorvitagBLE"), s("Yes")));
  BleStatusBarState band;
  EXPECT_EQ(band.band(), s("disconnected"));
  EXPECT_EQ(band.text(), s("Corvitag BLE Disconnected"));
  // Connected before the battery is known: the green band alone.
  reader->set(true, std::nullopt, false);
  EXPECT_EQ(band.band(), s("connected"));
  EXPECT_EQ(band.text(), s("CorvitagBLE Connected"));
  EXPECT_FALSE(band.batteryVisible());
  // A reader that reports no level (-1) shows none either.
  reader->set(true, -1, false);
  EXPECT_FALSE(band.batteryVisible());
  reader->set(true, 80, true);
  EXPECT_TRUE(band.batteryVisible());
  EXPECT_EQ(band.batteryLevel(), 80);
  EXPECT_TRUE(band.charging());
  // The preferences were read once, when the band was made.
  run(prefs().setString(s("CorvitagBLE"), s("No")));
  reader->set(false, 80, true);
  EXPECT_EQ(band.band(), s("disconnected"));
  EXPECT_FALSE(band.charging());
  EXPECT_EQ(BleStatusBarState().band(), QString());
  // No reader at all in the program: the band reads disconnected when it is set up.
  BleReaderConnection::install(nullptr);
  run(prefs().setString(s("CorvitagBLE"), s("Yes")));
  run(prefs().setString(s("none_selected"), s("yes")));
  EXPECT_EQ(BleStatusBarState().band(), QString());
}

}  // namespace
}  // namespace ktr
