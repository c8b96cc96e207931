// The machine's own central on a controller the test plays: what Qt's controller says after a
// connect has ended, late errors included, reaches nothing of that connect; a step that the
// controller leaves unanswered ends when the link is lost or given up. Then the gateway and the
// connection state over that link, where nothing but the gateway holds it, with the central's two
// timings: the adapter and the controller answering at once, inside the call (as Qt over BlueZ
// may), or on a later turn of the event loop.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include "corvitag_ble/gateway/qt_ble_central.h"
#include "corvitag_ble/gateway/qt_ble_discovery.h"
#include "corvitag_ble/gateway/reader_gatt.h"
#include "corvitag_ble/tests/ble_test_support.h"

namespace corvitag {
namespace {

using namespace testing;

// How the controller and the adapter answer: inside the call that asks, or on a later turn of
// the event loop. Without one the test answers for the controller.
enum class Timing { atOnce, nextTurn };

// The step of a connect at which the reader stops answering.
enum class Step { none, connection, services, characteristics, mtu, notifications };

QBluetoothUuid uuid(const QString& text) { return QBluetoothUuid(QUuid::fromString(text)); }

class FakeGattController;

// The reader's service: every characteristic of the reader, each able to notify.
class FakeGattService final : public GattService {
 public:
  explicit FakeGattService(FakeGattController* controller) : controller_(controller) {}

  void discoverDetails() override;
  bool hasCharacteristic(const QBluetoothUuid& id) const override {
    for (const QString& known : {reader_gatt::feedback(), reader_gatt::tagData(), reader_gatt::batteryLevel(),
                                 reader_gatt::batteryStatus(), reader_gatt::deviceMode(), reader_gatt::rawData()}) {
      if (uuid(known) == id) return true;
    }
    return false;
  }
  bool canNotify(const QBluetoothUuid& id) const override { return hasCharacteristic(id); }
  void writeCharacteristic(const QBluetoothUuid&, const QByteArray&, bool) override;
  void readCharacteristic(const QBluetoothUuid&) override;
  void setNotifying(const QBluetoothUuid&, bool) override;

  int switches = 0;

 private:
  QPointer<FakeGattController> controller_;
};

class FakeGattController final : public GattController {
 public:
  FakeGattController() = default;
  FakeGattController(Timing timing, Step silentAt) : timing_(timing), silentAt_(silentAt) {}

  void connectToDevice() override {
    ++connects;
    unconnected = false;
    answer(Step::connection, [this] { Q_EMIT connected(); });
  }
  void disconnectFromDevice() override {
    ++disconnects;
    if (!timing_ || unconnected) return;
    unconnected = true;
    answer(Step::none, [this] { Q_EMIT disconnected(); });
  }
  void discoverServices() override {
    ++discoveries;
    answer(Step::services, [this] { Q_EMIT discoveryFinished(); });
  }
  GattService* createService(const QBluetoothUuid&) override {
    if (!timing_) return nullptr;
    service = new FakeGattService(this);
    return service;
  }
  QString errorString() const override { return error; }
  int mtu() const override { return mtu_; }
  bool isUnconnected() const override { return unconnected; }

  // Runs `reply` as the reader answers at `step`: not at all when it is silent there.
  void answer(Step step, std::function<void()> reply) {
    if (!timing_) return;
    if (step != Step::none && step == silentAt_) {
      reachedSilence = true;
      return;
    }
    if (*timing_ == Timing::atOnce) {
      reply();
    } else {
      QTimer::singleShot(0, this, std::move(reply));
    }
  }
  // The characteristics found, the controller agrees the MTU by itself, unless the reader is
  // silent there.
  void agreeMtu() {
    if (silentAt_ == Step::mtu) {
      reachedSilence = true;
      return;
    }
    mtu_ = 185;
    Q_EMIT mtuChanged(mtu_);
  }
  std::optional<Timing> timing() const { return timing_; }

  QString error;
  bool unconnected = true;
  int connects = 0;
  int disconnects = 0;
  int discoveries = 0;
  // The link waits for an answer that will not come.
  bool reachedSilence = false;
  QPointer<FakeGattService> service;

 private:
  std::optional<Timing> timing_;
  Step silentAt_ = Step::none;
  int mtu_ = 23;
};

void FakeGattService::discoverDetails() {
  if (!controller_) return;
  controller_->answer(Step::characteristics, [this, controller = controller_] {
    Q_EMIT detailsDiscovered();
    if (controller) controller->agreeMtu();
  });
}

void FakeGattService::writeCharacteristic(const QBluetoothUuid&, const QByteArray&, bool withResponse) {
  if (controller_ && withResponse) controller_->answer(Step::none, [this] { Q_EMIT characteristicWritten(); });
}

void FakeGattService::readCharacteristic(const QBluetoothUuid&) {
  // The only value read while connecting: the reader's mode.
  if (controller_) controller_->answer(Step::none, [this] { Q_EMIT characteristicRead(QByteArray(1, '\x01')); });
}

void FakeGattService::setNotifying(const QBluetoothUuid&, bool) {
  ++switches;
  if (controller_) controller_->answer(Step::notifications, [this] { Q_EMIT descriptorWritten(); });
}

class QtBleCentralTest : public ::testing::Test {
 protected:
  QtBleCentral central_{[this](const QString&) {
    auto controller = std::make_unique<FakeGattController>();
    controller_ = controller.get();
    return controller;
  }};
  QPointer<FakeGattController> controller_;
};

TEST_F(QtBleCentralTest, ErrorsAfterAFailedConnectHaveEnded) {
  const struct {
    const char* stage;
    bool connects;
    const char* failure;
  } table[] = {
      {"the controller's connection", false, "Cannot connect to the reader: refused"},
      {"the service discovery", true, "Cannot read the reader's services: refused"},
  };
  for (const auto& entry : table) {
    std::shared_ptr<BleLink> link = central_.linkTo(QStringLiteral("c0:ff:ee:00:00:01"));
    ASSERT_TRUE(controller_) << entry.stage;
    EXPECT_EQ(link->mac(), QStringLiteral("C0:FF:EE:00:00:01"));
    auto step = launch(link->connectDevice());
    EXPECT_EQ(controller_->connects, 1) << entry.stage;
    if (entry.connects) {
      Q_EMIT controller_->connected();
      ASSERT_TRUE(step->done && !step->error) << entry.stage;
      step = launch(link->discoverServices());
      EXPECT_EQ(controller_->discoveries, 1) << entry.stage;
    }
    controller_->error = QStringLiteral("refused");
    Q_EMIT controller_->errorOccurred();
    ASSERT_TRUE(step->done) << entry.stage;
    EXPECT_EQ(step->errorText(), QString::fromLatin1(entry.failure)) << entry.stage;
    // The failed connect drops its link; the controller goes with the next turn of the event
    // loop, and what it says until then lands on nothing of the connect.
    link.reset();
    ASSERT_TRUE(controller_) << entry.stage;
    controller_->error = QStringLiteral("late");
    Q_EMIT controller_->errorOccurred();
    Q_EMIT controller_->disconnected();
    Q_EMIT controller_->discoveryFinished();
    Q_EMIT controller_->connected();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(controller_) << entry.stage;
  }
}

TEST_F(QtBleCentralTest, AnUnansweredDiscoveryEndsWhenTheLinkIsLostOrGivenUp) {
  for (const bool lost : {true, false}) {
    const std::shared_ptr<BleLink> link = central_.linkTo(QStringLiteral("C0:FF:EE:00:00:01"));
    int losses = 0;
    QObject::connect(link.get(), &BleLink::lost, [&losses] { ++losses; });
    const auto connecting = launch(link->connectDevice());
    Q_EMIT controller_->connected();
    ASSERT_TRUE(connecting->done && !connecting->error);
    const auto discovering = launch(link->discoverServices());
    EXPECT_FALSE(discovering->done);
    if (lost) {
      controller_->unconnected = true;
      Q_EMIT controller_->disconnected();
      EXPECT_EQ(discovering->errorText(), QStringLiteral("BLE device disconnected"));
      EXPECT_EQ(losses, 1);
      EXPECT_EQ(controller_->disconnects, 0);
    } else {
      link->abort();
      EXPECT_EQ(discovering->errorText(), QStringLiteral("The connection was given up"));
      // The reader is let go; it says nothing more of the link.
      EXPECT_EQ(controller_->disconnects, 1);
      Q_EMIT controller_->disconnected();
      EXPECT_EQ(losses, 0);
    }
    EXPECT_TRUE(discovering->done);
    // Nothing more is asked of a link that is down.
    const auto again = launch(link->discoverCharacteristics());
    EXPECT_TRUE(again->done && again->error);
  }
}

// Qt's own discovery where there is no Bluetooth adapter (this machine): it fails to start, and
// says so inside start(), so only a listener connected before start() hears it.
TEST(QtBleDiscoveryTest, AFailureToStartReachesWhoeverListensBeforeStart) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(QStringLiteral("org.bluez"))) {
    GTEST_SKIP() << "this machine has a Bluetooth service: its discovery may well start";
  }
  const std::unique_ptr<BleDiscovery> discovery = makeQtBleDiscovery(1000);
  QStringList failures;
  int ended = 0;
  QObject::connect(discovery.get(), &BleDiscovery::failed, [&](const QString& reason) { failures << reason; });
  QObject::connect(discovery.get(), &BleDiscovery::finished, [&] { ++ended; });
  spinFor(20);
  EXPECT_TRUE(failures.isEmpty());
  discovery->start();
  ASSERT_EQ(failures.size(), 1);
  EXPECT_FALSE(failures.front().isEmpty());
  spinFor(50);
  EXPECT_EQ(failures.size(), 1);
  EXPECT_EQ(ended, 0);
}

// --- the gateway and the connection state over Qt's link ------------------------------------

// The machine's central as the package meets it: Qt's links over fake controllers, and an adapter
// that tells its state at once (as Qt does over BlueZ: nothing waits) or on a later turn. It keeps
// nothing of the links it makes.
class TimedCentral final : public BleCentral {
 public:
  TimedCentral(Timing timing, Step silentAt)
      : timing_(timing), qt_([this, timing, silentAt](const QString&) {
          auto controller = std::make_unique<FakeGattController>(timing, silentAt);
          controller_ = controller.get();
          return controller;
        }) {}

  QCoro::Task<AdapterState> adapterState() override {
    ++adapterAsked;
    if (timing_ == Timing::nextTurn) {
      const auto turn = Signal::create();
      QTimer::singleShot(0, this, [turn] { turn->complete({}); });
      co_await turn->wait();
    }
    co_return AdapterState::on;
  }
  QCoro::Task<QList<BondedDevice>> bondedDevices() override { co_return QList<BondedDevice>{}; }
  std::shared_ptr<BleLink> linkTo(QString mac) override {
    std::shared_ptr<BleLink> link = qt_.linkTo(std::move(mac));
    link_ = link.get();
    return link;
  }
  std::unique_ptr<BleDiscovery> makeDiscovery() override { throw BleUnsupportedError(QStringLiteral("no discovery here")); }

  int adapterAsked = 0;
  // The last link and its controller, not kept.
  QPointer<BleLink> link_;
  QPointer<FakeGattController> controller_;

 private:
  Timing timing_;
  QtBleCentral qt_;
};

const char* timingName(Timing timing) { return timing == Timing::atOnce ? "answered at once" : "answered on a later turn"; }

class QtLinkGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override { CorvitagBLEPref::setStore(std::make_shared<MemoryPreferenceStore>()); }
  void TearDown() override {
    container_.reset();
    clock_->finishAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CorvitagBLEPref::setStore(nullptr);
  }
  // The links and controllers that were let go are gone once their last handler has returned.
  static bool allGone(const TimedCentral& central) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !central.link_ && !central.controller_;
  }

  std::shared_ptr<ManualBleClock> clock_ = std::make_shared<ManualBleClock>();
  std::unique_ptr<BleProviderContainer> container_;
};

// A reader that fails a step, by an error of the controller or by dropping the link, while only
// the gateway holds the link: the failure ends the connect with its reason; the link, whose
// handler said it, goes once that handler has returned.
TEST_F(QtLinkGatewayTest, AStepThatFailsEndsTheConnectAndTheLinkOutlivesItsOwnHandler) {
  const struct {
    Step step;
    const char* name;
    const char* error;  // the connect's failure when the controller reports "refused"
  } steps[] = {
      {Step::connection, "connection", "Cannot connect to the reader: refused"},
      {Step::services, "service discovery", "Cannot read the reader's services: refused"},
      {Step::characteristics, "characteristic discovery", "Cannot read the reader's characteristics: refused"},
      {Step::mtu, "MTU", "Cannot agree an MTU with the reader: refused"},
      {Step::notifications, "notifications", "The reader's link failed: refused"},
  };
  for (const Timing timing : {Timing::atOnce, Timing::nextTurn}) {
    for (const auto& entry : steps) {
      for (const bool dropped : {false, true}) {
        const std::string row = std::string(entry.name) + (dropped ? ", link dropped, " : ", controller error, ") + timingName(timing);
        CrashReports reports;
        const auto central = std::make_shared<TimedCentral>(timing, entry.step);
        QList<bool> linkStates;
        {
          BleGateway gateway(central, clock_);
          QObject::connect(&gateway, &BleGateway::connectionStateChanged, [&](bool up) { linkStates << up; });
          const auto linking = launch(gateway.connectDirectByMac(QStringLiteral("c0:ff:ee:00:00:01")));
          ASSERT_TRUE(spinUntil([&] { return central->controller_ && central->controller_->reachedSilence; })) << row;
          ASSERT_FALSE(linking->done) << row;
          FakeGattController* controller = central->controller_;
          if (dropped) {
            controller->unconnected = true;
            Q_EMIT controller->disconnected();
          } else {
            controller->error = QStringLiteral("refused");
            Q_EMIT controller->errorOccurred();
          }
          ASSERT_TRUE(spinUntil([&] { return linking->done; })) << row;
          EXPECT_EQ(linking->value, false) << row;
          ASSERT_EQ(reports.reports.size(), 1) << row;
          EXPECT_EQ(reports.reports[0],
                    std::make_pair(QStringLiteral("BleGateway.connectDirectByMac"),
                                   dropped ? QStringLiteral("BLE device disconnected") : QString::fromLatin1(entry.error)))
              << row;
          EXPECT_FALSE(gateway.currentDevice()) << row;
          EXPECT_TRUE(linkStates.isEmpty()) << row;
          ASSERT_TRUE(spinUntil([&] { return allGone(*central); })) << row;
          EXPECT_TRUE(clock_->pendingDelays().empty()) << row;
        }
      }
    }
  }
}

// The same central answering every step: the link comes up with the reader's MTU, whichever way
// it answers; a reader that drops it then is told, and the link goes.
TEST_F(QtLinkGatewayTest, AReaderThatAnswersEveryStepIsLinked) {
  for (const Timing timing : {Timing::atOnce, Timing::nextTurn}) {
    const auto central = std::make_shared<TimedCentral>(timing, Step::none);
    QList<bool> linkStates;
    QList<DeviceMode> modes;
    BleGateway gateway(central, clock_);
    QObject::connect(&gateway, &BleGateway::connectionStateChanged, [&](bool up) { linkStates << up; });
    QObject::connect(&gateway, &BleGateway::deviceModeReceived, [&](DeviceMode mode) { modes << mode; });
    const auto linking = launch(gateway.connectDirectByMac(QStringLiteral("C0:FF:EE:00:00:01")));
    ASSERT_TRUE(spinUntil([&] { return linking->done; })) << timingName(timing);
    EXPECT_EQ(linking->value, true) << timingName(timing);
    EXPECT_EQ(gateway.currentMtu(), 185) << timingName(timing);
    EXPECT_EQ(central->controller_->service->switches, 5) << timingName(timing);
    EXPECT_EQ(modes.size(), 1) << timingName(timing);
    EXPECT_EQ(linkStates, QList<bool>{true}) << timingName(timing);
    central->controller_->unconnected = true;
    Q_EMIT central->controller_->disconnected();
    EXPECT_EQ(linkStates, (QList<bool>{true, false})) << timingName(timing);
    EXPECT_FALSE(gateway.currentDevice()) << timingName(timing);
    ASSERT_TRUE(spinUntil([&] { return allGone(*central); })) << timingName(timing);
  }
}

// A reader picked by hand with no other connect under way: nothing on the way waits when the
// central answers at once, and the pick must not give itself up for an older attempt.
TEST_F(QtLinkGatewayTest, APickedReaderConnectsWhetherTheCentralAnswersAtOnceOrLater) {
  for (const Timing timing : {Timing::atOnce, Timing::nextTurn}) {
    CrashReports reports;
    const auto central = std::make_shared<TimedCentral>(timing, Step::none);
    BleEnvironment environment;
    environment.central = central;
    environment.clock = clock_;
    environment.companion = std::make_shared<FakeCompanion>();
    container_ = std::make_unique<BleProviderContainer>(environment);
    ConnectionNotifier& notifier = container_->connectionNotifier();
    ASSERT_TRUE(spinUntil([&] { return notifier.bleAvailable(); })) << timingName(timing);
    QStringList statuses;
    QObject::connect(&notifier, &ConnectionNotifier::stateChanged, [&] {
      if (statuses.isEmpty() || statuses.last() != notifier.connectionStatus()) statuses << notifier.connectionStatus();
    });
    const BleDeviceInfo picked{QStringLiteral("Lobby reader"), QStringLiteral("C0:FF:EE:00:00:01"), {reader_gatt::serviceUuid()}, -60};
    const auto connecting = launch(notifier.connectToDevice(picked));
    ASSERT_TRUE(spinUntil([&] { return connecting->done; })) << timingName(timing);
    EXPECT_TRUE(notifier.isConnected()) << timingName(timing) << ": " << statuses.join(u'|').toStdString();
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("Connecting to Lobby reader..."), QStringLiteral("Connected to Lobby reader")}))
        << timingName(timing);
    EXPECT_TRUE(reports.reports.isEmpty()) << timingName(timing);
    EXPECT_EQ(container_->deviceHistory().state().size(), 1) << timingName(timing);
    container_.reset();
    ASSERT_TRUE(spinUntil([&] { return allGone(*central); })) << timingName(timing);
  }
}

}  // namespace
}  // namespace corvitag
