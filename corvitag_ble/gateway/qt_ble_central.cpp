#include "corvitag_ble/gateway/qt_ble_central.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QBluetoothUuid>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QPointer>
#include <QUuid>

#include <deque>

#include "corvitag_ble/gateway/qt_ble_discovery.h"
#include "corvitag_ble/gateway/reader_gatt.h"
#include "corvitag_ble/utils/ble_async.h"
#include "corvitag_ble/utils/text_literal.h"

using BluezInterfaces = QMap<QString, QVariantMap>;
using BluezObjects = QMap<QDBusObjectPath, BluezInterfaces>;
Q_DECLARE_METATYPE(BluezInterfaces)
Q_DECLARE_METATYPE(BluezObjects)

namespace corvitag {

namespace {

using corvitag::s;

const QString kBluez = QStringLiteral("org.bluez");

// Qt Bluetooth reaches the adapter through BlueZ's service on the system bus. Without it there is
// nothing to ask, and asking anyway only fills the log with Qt's own complaints.
void requireBluez() {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kBluez)) {
    throw BleUnsupportedError(s("Bluetooth LE is not supported here: no Bluetooth service runs on this machine"));
  }
}

QBluetoothUuid uuidOf(const QString& text) { return QBluetoothUuid(QUuid::fromString(text)); }

QString textOf(const QBluetoothUuid& uuid) { return uuid.toString(QUuid::WithoutBraces).toLower(); }

BleLinkError linkError(const QString& what, const QString& why) { return BleLinkError(what + s(": ") + why); }

// Qt's Bluetooth objects end up dropped inside their own signals (a failed connect, a lost link):
// they go once those have returned.
struct DeleteLater {
  void operator()(QObject* object) const { object->deleteLater(); }
};
template <class T>
using Later = std::unique_ptr<T, DeleteLater>;

}  // namespace

// One reader's link through a QLowEnergyController, its service discovered. The service answers
// writes, reads and descriptor writes in the order they were made, so each kind waits in a queue.
class QtBleLink final : public BleLink {
 public:
  QtBleLink(Later<QLowEnergyController> controller, Later<QLowEnergyService> service, QString mac)
      : controller_(std::move(controller)), service_(std::move(service)), mac_(std::move(mac)) {
    connect(service_.get(), &QLowEnergyService::characteristicChanged, this,
            [this](const QLowEnergyCharacteristic& characteristic, const QByteArray& value) {
              Q_EMIT notified(textOf(characteristic.uuid()), value);
            });
    connect(service_.get(), &QLowEnergyService::characteristicWritten, this,
            [this](const QLowEnergyCharacteristic&, const QByteArray&) { completeFront(writes_); });
    connect(service_.get(), &QLowEnergyService::characteristicRead, this,
            [this](const QLowEnergyCharacteristic&, const QByteArray& value) {
              if (!reads_.empty()) {
                const auto next = reads_.front();
                reads_.pop_front();
                next->complete(value);
              }
            });
    connect(service_.get(), &QLowEnergyService::descriptorWritten, this,
            [this](const QLowEnergyDescriptor&, const QByteArray&) { completeFront(descriptors_); });
    connect(service_.get(), &QLowEnergyService::errorOccurred, this, [this](QLowEnergyService::ServiceError error) {
      const auto failure = std::make_exception_ptr(linkError(s("The reader refused the operation"), QString::number(int(error))));
      switch (error) {
        case QLowEnergyService::CharacteristicWriteError:
          failFront(writes_, failure);
          break;
        case QLowEnergyService::CharacteristicReadError:
          failFront(reads_, failure);
          break;
        case QLowEnergyService::DescriptorWriteError:
        case QLowEnergyService::DescriptorReadError:
          failFront(descriptors_, failure);
          break;
        default:
          break;
      }
    });
    connect(controller_.get(), &QLowEnergyController::disconnected, this, [this] {
      const bool asked = disconnecting_ != nullptr;
      down_ = true;
      failAll(s("BLE device disconnected"));
      if (disconnecting_) std::exchange(disconnecting_, nullptr)->complete({});
      if (!asked) Q_EMIT lost();
    });
  }

  QString mac() const override { return mac_; }
  bool hasCharacteristic(const QString& uuid) const override {
    return service_->characteristic(uuidOf(uuid)).isValid();
  }
  int mtu() const override { return controller_->mtu(); }

  QCoro::Task<void> write(QString characteristic, QByteArray value, bool withResponse) override {
    const QLowEnergyCharacteristic target = found(characteristic);
    if (!withResponse) {
      service_->writeCharacteristic(target, value, QLowEnergyService::WriteWithoutResponse);
      co_return;
    }
    const auto done = Signal::create();
    writes_.push_back(done);
    service_->writeCharacteristic(target, value, QLowEnergyService::WriteWithResponse);
    co_await done->wait();
  }

  QCoro::Task<QByteArray> read(QString characteristic) override {
    const QLowEnergyCharacteristic target = found(characteristic);
    const auto value = Completer<QByteArray>::create();
    reads_.push_back(value);
    service_->readCharacteristic(target);
    co_return co_await value->wait();
  }

  QCoro::Task<void> setNotifying(QString characteristic, bool on) override {
    const QLowEnergyDescriptor configuration =
        found(characteristic).descriptor(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);
    if (!configuration.isValid()) throw BleLinkError(s("The reader does not notify ") + characteristic);
    const auto done = Signal::create();
    descriptors_.push_back(done);
    service_->writeDescriptor(configuration, on ? QLowEnergyCharacteristic::CCCDEnableNotification
                                                : QLowEnergyCharacteristic::CCCDDisable);
    co_await done->wait();
  }

  QCoro::Task<void> disconnect() override {
    if (down_ || controller_->state() == QLowEnergyController::UnconnectedState) co_return;
    if (!disconnecting_) {
      disconnecting_ = Signal::create();
      controller_->disconnectFromDevice();
    }
    const std::shared_ptr<Signal> done = disconnecting_;
    co_await done->wait();
  }

 private:
  using Queue = std::deque<std::shared_ptr<Signal>>;

  QLowEnergyCharacteristic found(const QString& uuid) const {
    if (down_) throw BleLinkError(s("BLE device disconnected"));
    const QLowEnergyCharacteristic characteristic = service_->characteristic(uuidOf(uuid));
    if (!characteristic.isValid()) throw BleLinkError(s("The reader has no characteristic ") + uuid);
    return characteristic;
  }
  static void completeFront(Queue& queue) {
    if (queue.empty()) return;
    const auto next = queue.front();
    queue.pop_front();
    next->complete({});
  }
  template <class Waiting>
  static void failFront(Waiting& queue, std::exception_ptr failure) {
    if (queue.empty()) return;
    const auto next = queue.front();
    queue.pop_front();
    next->completeError(failure);
  }
  void failAll(const QString& reason) {
    const auto failure = std::make_exception_ptr(BleLinkError(reason));
    for (const auto& waiting : std::exchange(writes_, {})) waiting->completeError(failure);
    for (const auto& waiting : std::exchange(descriptors_, {})) waiting->completeError(failure);
    for (const auto& waiting : std::exchange(reads_, {})) waiting->completeError(failure);
  }

  Later<QLowEnergyController> controller_;
  Later<QLowEnergyService> service_;
  QString mac_;
  bool down_ = false;
  Queue writes_;
  Queue descriptors_;
  std::deque<std::shared_ptr<Completer<QByteArray>>> reads_;
  std::shared_ptr<Signal> disconnecting_;
};

QCoro::Task<AdapterState> QtBleCentral::adapterState() {
  requireBluez();
  const QBluetoothLocalDevice local;
  if (!local.isValid()) throw BleUnsupportedError(s("Bluetooth LE is not supported here: this machine has no Bluetooth adapter"));
  co_return local.hostMode() == QBluetoothLocalDevice::HostPoweredOff ? AdapterState::off : AdapterState::on;
}

QCoro::Task<QList<BondedDevice>> QtBleCentral::bondedDevices() {
  requireBluez();
  static const bool registered = [] {
    qDBusRegisterMetaType<BluezInterfaces>();
    qDBusRegisterMetaType<BluezObjects>();
    return true;
  }();
  Q_UNUSED(registered);
  const QDBusMessage call = QDBusMessage::createMethodCall(kBluez, s("/"), s("org.freedesktop.DBus.ObjectManager"),
                                                           s("GetManagedObjects"));
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call), this);
  const auto answered = Signal::create();
  connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [answered] { answered->complete({}); });
  co_await answered->wait();
  const QDBusPendingReply<BluezObjects> reply = *watcher;
  watcher->deleteLater();
  if (reply.isError()) throw BleUnsupportedError(s("The Bluetooth service does not list its devices: ") + reply.error().message());
  QList<BondedDevice> devices;
  const BluezObjects objects = reply.value();
  for (auto object = objects.cbegin(); object != objects.cend(); ++object) {
    const QVariantMap device = object.value().value(s("org.bluez.Device1"));
    if (device.isEmpty() || !device.value(s("Paired")).toBool()) continue;
    const QString name = device.value(s("Name")).toString();
    devices << BondedDevice{device.value(s("Address")).toString().toUpper(),
                            name.isEmpty() ? device.value(s("Alias")).toString() : name};
  }
  co_return devices;
}

QCoro::Task<std::shared_ptr<BleLink>> QtBleCentral::connectTo(QString mac) {
  requireBluez();
  QBluetoothDeviceInfo device(QBluetoothAddress(mac), QString(), 0);
  device.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
  // Owned here until the link takes it; a failure deletes it.
  Later<QLowEnergyController> controller(QLowEnergyController::createCentral(device));
  const auto step = Signal::create();
  const auto fail = [&controller, step] {
    step->completeError(std::make_exception_ptr(linkError(s("Cannot connect to the reader"), controller->errorString())));
  };
  const QMetaObject::Connection errors =
      connect(controller.get(), &QLowEnergyController::errorOccurred, controller.get(), [fail](auto) { fail(); });
  connect(controller.get(), &QLowEnergyController::connected, controller.get(), [step] { step->complete({}); });
  controller->connectToDevice();
  co_await step->wait();

  const auto discovered = Signal::create();
  QObject::disconnect(errors);
  connect(controller.get(), &QLowEnergyController::errorOccurred, controller.get(), [&controller, discovered](auto) {
    discovered->completeError(std::make_exception_ptr(linkError(s("Cannot read the reader's services"), controller->errorString())));
  });
  connect(controller.get(), &QLowEnergyController::disconnected, controller.get(),
          [discovered] { discovered->completeError(std::make_exception_ptr(BleLinkError(s("BLE device disconnected")))); });
  connect(controller.get(), &QLowEnergyController::discoveryFinished, controller.get(), [discovered] { discovered->complete({}); });
  controller->discoverServices();
  co_await discovered->wait();

  Later<QLowEnergyService> service(controller->createServiceObject(uuidOf(reader_gatt::serviceUuid())));
  if (!service) {
    controller->disconnectFromDevice();
    throw BleLinkError(s("The device is not a badge reader: its service is missing"));
  }
  const auto details = Signal::create();
  connect(service.get(), &QLowEnergyService::stateChanged, service.get(), [details](QLowEnergyService::ServiceState state) {
    if (state == QLowEnergyService::RemoteServiceDiscovered) details->complete({});
  });
  connect(service.get(), &QLowEnergyService::errorOccurred, service.get(), [details](QLowEnergyService::ServiceError) {
    details->completeError(std::make_exception_ptr(BleLinkError(s("Cannot read the reader's characteristics"))));
  });
  service->discoverDetails();
  co_await details->wait();
  // The link's own connections take over from here.
  controller->disconnect();
  service->disconnect();
  co_return std::make_shared<QtBleLink>(std::move(controller), std::move(service), mac.toUpper());
}

}  // namespace corvitag

namespace corvitag {

std::unique_ptr<BleDiscovery> QtBleCentral::startDiscovery() {
  requireBluez();
  return startQtBleDiscovery(kDiscoveryMs);
}

}  // namespace corvitag
