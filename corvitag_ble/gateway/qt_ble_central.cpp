/*
 * Reaches badge readers through Qt's low-energy classes and asks BlueZ over D-Bus for the paired
 * devices. QtBleCentral hands out links; a QtBleLink drives a controller and a service through
 * thin wrappers that turn Qt's signals into a smaller set. A connect runs as ordered steps:
 * connectDevice(), discoverServices(), discoverCharacteristics() and exchangeMtu(), sharing one
 * stage and one signal, so they must not overlap. Once the characteristics are known, confirmed
 * writes, reads and notification switches wait in queues that the service's answers empty from the
 * front. A lost or aborted link fails whatever still waits and cannot be used again.
 */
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
// The aliases are needed here because the macro cannot take a type with a comma in it, and it must
// stand outside any namespace. bondedDevices() also registers both types with D-Bus before it
// reads them.
Q_DECLARE_METATYPE(BluezInterfaces)
Q_DECLARE_METATYPE(BluezObjects)

namespace corvitag {

namespace {

using corvitag::s;

const QString kBluez = QStringLiteral("org.bluez");

// Qt Bluetooth reaches the adapter through BlueZ's service on the system bus. Without it there is
// nothing to ask, and asking anyway only fills the log with Qt's own complaints.
void requireBluez() {
  // The order of the tests matters: a bus that is not connected has no interface, so the null test
  // must come before the question whether BlueZ is registered.
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kBluez)) {
    throw BleUnsupportedError(s("Bluetooth LE is not supported here: no Bluetooth service runs on this machine"));
  }
}

// Text that is not a UUID gives the null UUID rather than an error, so a mistyped characteristic
// shows up later, in found(), as one the reader does not have.
QBluetoothUuid uuidOf(const QString& text) { return QBluetoothUuid(QUuid::fromString(text)); }

// Short UUIDs come out in their full form: 0x180f becomes 0000180f-0000-1000-8000-00805f9b34fb.
// Listeners to notified() must compare against this lower-case text without braces.
QString textOf(const QBluetoothUuid& uuid) { return uuid.toString(QUuid::WithoutBraces).toLower(); }

BleLinkError linkError(const QString& what, const QString& why) { return BleLinkError(what + s(": ") + why); }

// Qt's Bluetooth objects end up dropped inside their own signals (a failed connect, a lost link):
// they go once those have returned.
struct DeleteLater {
  // The deletion happens when control is back in the event loop, so the object outlives its owner
  // for a moment and may still emit signals then.
  void operator()(QObject* object) const { object->deleteLater(); }
};
template <class T>
using Later = std::unique_ptr<T, DeleteLater>;

// Picks the queue whose oldest waiter an error ends. Errors that name no read or write, such as
// OperationError, become other and end no queued request.
GattService::Request requestOf(QLowEnergyService::ServiceError error) {
  switch (error) {
    case QLowEnergyService::CharacteristicWriteError:
      return GattService::Request::characteristicWrite;
    case QLowEnergyService::CharacteristicReadError:
      return GattService::Request::characteristicRead;
    case QLowEnergyService::DescriptorWriteError:
    case QLowEnergyService::DescriptorReadError:
      return GattService::Request::descriptor;
    default:
      return GattService::Request::other;
  }
}

// Qt's service behind the link's view of it; the service goes with it.
class QtGattService final : public GattService {
 public:
  // The raw service pointer becomes a child of this object, so deleting the wrapper deletes the
  // service and nobody else may do so.
  explicit QtGattService(QLowEnergyService* service) : service_(service) {
    service_->setParent(this);
    // Qt also reports the states on the way, such as the discovery having started; passing those
    // on would finish the characteristics step too early.
    connect(service_, &QLowEnergyService::stateChanged, this, [this](QLowEnergyService::ServiceState state) {
      if (state == QLowEnergyService::RemoteServiceDiscovered) Q_EMIT detailsDiscovered();
    });
    connect(service_, &QLowEnergyService::characteristicChanged, this,
            [this](const QLowEnergyCharacteristic& characteristic, const QByteArray& value) {
              Q_EMIT characteristicChanged(characteristic.uuid(), value);
            });
    connect(service_, &QLowEnergyService::characteristicWritten, this,
            [this](const QLowEnergyCharacteristic&, const QByteArray&) { Q_EMIT characteristicWritten(); });
    connect(service_, &QLowEnergyService::characteristicRead, this,
            [this](const QLowEnergyCharacteristic&, const QByteArray& value) { Q_EMIT characteristicRead(value); });
    connect(service_, &QLowEnergyService::descriptorWritten, this,
            [this](const QLowEnergyDescriptor&, const QByteArray&) { Q_EMIT descriptorWritten(); });
    connect(service_, &QLowEnergyService::errorOccurred, this,
            [this](QLowEnergyService::ServiceError error) { Q_EMIT errorOccurred(requestOf(error), int(error)); });
  }

  void discoverDetails() override { service_->discoverDetails(); }
  bool hasCharacteristic(const QBluetoothUuid& uuid) const override { return service_->characteristic(uuid).isValid(); }
  // Notifications can be switched on where the characteristic carries a client configuration
  // descriptor. Qt knows the descriptors once the details are discovered, so before that the
  // answer is false.
  bool canNotify(const QBluetoothUuid& uuid) const override { return configuration(uuid).isValid(); }
  void writeCharacteristic(const QBluetoothUuid& uuid, const QByteArray& value, bool withResponse) override {
    service_->writeCharacteristic(service_->characteristic(uuid), value,
                                  withResponse ? QLowEnergyService::WriteWithResponse : QLowEnergyService::WriteWithoutResponse);
  }
  void readCharacteristic(const QBluetoothUuid& uuid) override { service_->readCharacteristic(service_->characteristic(uuid)); }
  void setNotifying(const QBluetoothUuid& uuid, bool on) override {
    // Switching notifications is a descriptor write, so its answer comes back as
    // descriptorWritten() and not as characteristicWritten().
    service_->writeDescriptor(configuration(uuid),
                              on ? QLowEnergyCharacteristic::CCCDEnableNotification : QLowEnergyCharacteristic::CCCDDisable);
  }

 private:
  QLowEnergyDescriptor configuration(const QBluetoothUuid& uuid) const {
    return service_->characteristic(uuid).descriptor(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);
  }

  QLowEnergyService* service_;
};

// Qt's controller behind the link's view of it; the controller goes with it.
class QtGattController final : public GattController {
 public:
  explicit QtGattController(const QString& mac) {
    // The device is described from its address alone, without a scan, so the low-energy
    // configuration that a scan would have found is set by hand.
    QBluetoothDeviceInfo device(QBluetoothAddress(mac), QString(), 0);
    device.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
    controller_ = QLowEnergyController::createCentral(device, this);
    connect(controller_, &QLowEnergyController::connected, this, &GattController::connected);
    connect(controller_, &QLowEnergyController::disconnected, this, &GattController::disconnected);
    // The error code is dropped here; the link asks errorString() for the cause while it handles
    // the signal.
    connect(controller_, &QLowEnergyController::errorOccurred, this, [this](QLowEnergyController::Error) { Q_EMIT errorOccurred(); });
    connect(controller_, &QLowEnergyController::discoveryFinished, this, &GattController::discoveryFinished);
    connect(controller_, &QLowEnergyController::mtuChanged, this, &GattController::mtuChanged);
  }

  void connectToDevice() override { controller_->connectToDevice(); }
  void disconnectFromDevice() override { controller_->disconnectFromDevice(); }
  void discoverServices() override { controller_->discoverServices(); }
  GattService* createService(const QBluetoothUuid& uuid) override {
    // Qt returns null for a service that the discovery did not find. The null is passed on, and
    // the link's discoverServices() turns it into an error.
    QLowEnergyService* service = controller_->createServiceObject(uuid);
    return service ? new QtGattService(service) : nullptr;
  }
  QString errorString() const override { return controller_->errorString(); }
  int mtu() const override { return controller_->mtu(); }
  bool isUnconnected() const override { return controller_->state() == QLowEnergyController::UnconnectedState; }

 private:
  QLowEnergyController* controller_ = nullptr;
};

}  // namespace

std::unique_ptr<GattController> makeQtGattController(const QString& mac) { return std::make_unique<QtGattController>(mac); }

QtBleCentral::QtBleCentral(QObject* parent)
    : QtBleCentral(
          [](const QString& mac) {
            // Runs for every link made, not once at construction, so a Bluetooth service that
            // stops later makes linkTo() throw instead of returning a link.
            requireBluez();
            return makeQtGattController(mac);
          },
          parent) {}

// The factory decides which controller a link talks to; the other constructor delegates here with
// Qt's own. It is called once for each linkTo().
QtBleCentral::QtBleCentral(ControllerFactory controllers, QObject* parent)
    : BleCentral(parent), controllers_(std::move(controllers)) {}

// One reader's link through a QLowEnergyController. Its steps wait for the controller's and the
// service's answers; every handler is the link's own and ends with it, so nothing the controller
// says after a connect is given up reaches that connect. A handler that ends a wait keeps the
// link until it has returned (keepAlive): the connect that waited may let the link go as it
// resumes. The service answers writes, reads and descriptor writes in the order they were made,
// so each kind waits in a queue.
class QtBleLink final : public BleLink {
 public:
  QtBleLink(Later<GattController> controller, QString mac) : controller_(std::move(controller)), mac_(std::move(mac)) {
    GattController* device = controller_.get();
    connect(device, &GattController::connected, this, [this] {
      const auto keep = keepAlive();
      finishStep(Stage::connecting);
    });
    connect(device, &GattController::discoveryFinished, this, [this] {
      const auto keep = keepAlive();
      finishStep(Stage::services);
    });
    connect(device, &GattController::mtuChanged, this, [this](int) {
      const auto keep = keepAlive();
      finishStep(Stage::mtu);
    });
    connect(device, &GattController::errorOccurred, this, [this] {
      const auto keep = keepAlive();
      onControllerError();
    });
    // Ends everything that waits. down_ is set before any waiter resumes, so a resumed caller that
    // tries another write is refused. Whether the disconnect was asked for is read first, because
    // completing the signal clears it; lost() is emitted only for a loss nobody asked for. After
    // abort() down_ is already true and the handler does nothing.
    connect(device, &GattController::disconnected, this, [this] {
      const auto keep = keepAlive();
      if (down_) return;
      const bool asked = disconnecting_ != nullptr;
      down_ = true;
      failStep(BleLinkError(s("BLE device disconnected")));
      failAll(s("BLE device disconnected"));
      if (disconnecting_) std::exchange(disconnecting_, nullptr)->complete({});
      if (!asked) Q_EMIT lost();
    });
  }
  ~QtBleLink() override {
    // What still waits on the link ends with it.
    abort();
  }

  QCoro::Task<void> connectDevice() override {
    // The step is set up before the controller is called, so an answer given inside the call finds
    // it. The local pointer keeps the signal alive, since finishStep() and failStep() empty the
    // member before completing it.
    const std::shared_ptr<Signal> step = beginStep(Stage::connecting);
    controller_->connectToDevice();
    co_await step->wait();
  }

  QCoro::Task<void> discoverServices() override {
    const std::shared_ptr<Signal> step = beginStep(Stage::services);
    controller_->discoverServices();
    co_await step->wait();
    service_.reset(controller_->createService(uuidOf(reader_gatt::serviceUuid())));
    if (!service_) throw BleLinkError(s("The device is not a badge reader: its service is missing"));
    // The handlers must be connected before discoverCharacteristics() asks for the details, or the
    // answer would have no receiver.
    followService();
  }

  QCoro::Task<void> discoverCharacteristics() override {
    if (!service_) throw BleLinkError(s("The reader's service is not found yet"));
    const std::shared_ptr<Signal> step = beginStep(Stage::characteristics);
    service_->discoverDetails();
    co_await step->wait();
  }

  // With an MTU of 247 already agreed this returns at once; at 23 or below it waits for the next
  // mtuChanged(). It sets no time limit of its own, so a caller must bound the wait in case the
  // controller never reports a change.
  QCoro::Task<void> exchangeMtu() override {
    // The controller agrees the MTU by itself once connected: it may have done so already.
    if (controller_->mtu() > kLeastMtu) co_return;
    const std::shared_ptr<Signal> step = beginStep(Stage::mtu);
    co_await step->wait();
  }

  // Takes effect once; later calls return at the exchange. down_ is set before the controller is
  // told to disconnect, so the disconnected() that follows is ignored and no lost() is emitted. A
  // disconnect() still waiting completes normally, because the link is down as it wanted, while
  // writes, reads and descriptor writes fail.
  void abort() override {
    const auto keep = keepAlive();
    if (std::exchange(aborted_, true)) return;
    failStep(BleLinkError(s("The connection was given up")));
    if (down_) return;
    down_ = true;
    failAll(s("The connection was given up"));
    if (disconnecting_) std::exchange(disconnecting_, nullptr)->complete({});
    // Also ends a connection still being made.
    if (!controller_->isUnconnected()) controller_->disconnectFromDevice();
  }

  QString mac() const override { return mac_; }
  bool hasCharacteristic(const QString& uuid) const override { return service_ && service_->hasCharacteristic(uuidOf(uuid)); }
  int mtu() const override { return controller_->mtu(); }

  QCoro::Task<void> write(QString characteristic, QByteArray value, bool withResponse) override {
    const QBluetoothUuid target = found(characteristic);
    // A write without response gets no confirmation, so it must not join the queue: its entry
    // would take the answer meant for a later write. It completes as soon as Qt has been handed
    // the value.
    if (!withResponse) {
      service_->writeCharacteristic(target, value, false);
      co_return;
    }
    const auto done = Signal::create();
    // Queued before the request is made, so the order of the queue is the order of the requests
    // and an immediate answer finds its waiter.
    writes_.push_back(done);
    service_->writeCharacteristic(target, value, true);
    co_await done->wait();
  }

  QCoro::Task<QByteArray> read(QString characteristic) override {
    const QBluetoothUuid target = found(characteristic);
    const auto value = Completer<QByteArray>::create();
    reads_.push_back(value);
    service_->readCharacteristic(target);
    co_return co_await value->wait();
  }

  QCoro::Task<void> setNotifying(QString characteristic, bool on) override {
    const QBluetoothUuid target = found(characteristic);
    // Tested before anything is queued, because a descriptor that does not exist would bring no
    // answer to wait for.
    if (!service_->canNotify(target)) throw BleLinkError(s("The reader does not notify ") + characteristic);
    const auto done = Signal::create();
    descriptors_.push_back(done);
    service_->setNotifying(target, on);
    co_await done->wait();
  }

  // Several callers may wait for the same disconnect. The first creates the signal and asks the
  // controller; a second finds the signal there and just waits, and both resume on the one
  // disconnected(). A link that is already down returns at once.
  QCoro::Task<void> disconnect() override {
    if (down_ || controller_->isUnconnected()) co_return;
    const bool asking = !disconnecting_;
    if (asking) disconnecting_ = Signal::create();
    // A copy is needed because the disconnected handler empties the member, possibly before the
    // wait below begins.
    const std::shared_ptr<Signal> done = disconnecting_;
    // The controller may say it is down inside the call.
    if (asking) controller_->disconnectFromDevice();
    co_await done->wait();
  }

 private:
  using Queue = std::deque<std::shared_ptr<Signal>>;
  // Names the answer that step_ waits for. In idle no step runs, and a controller error goes to
  // the queued requests instead.
  enum class Stage { idle, connecting, services, characteristics, mtu };
  // Bluetooth LE's own least MTU, before any is agreed.
  static constexpr int kLeastMtu = 23;

  // Refuses to start on a link that is down, with the reason that fits. Starting a step replaces
  // the previous signal, so the earlier step must have ended or its waiter would not be woken.
  std::shared_ptr<Signal> beginStep(Stage stage) {
    if (down_) throw BleLinkError(aborted_ ? s("The connection was given up") : s("BLE device disconnected"));
    stage_ = stage;
    step_ = Signal::create();
    return step_;
  }
  // Answers that do not belong to the current stage are dropped: an mtuChanged() that arrives
  // during the service discovery asks for Stage::mtu, finds Stage::services and leaves the step
  // waiting. The stage and signal are cleared before completing, because the resumed connect may
  // begin its next step inside that call.
  void finishStep(Stage stage) {
    if (stage_ != stage || !step_) return;
    stage_ = Stage::idle;
    std::exchange(step_, nullptr)->complete({});
  }
  void failStep(const BleLinkError& failure) {
    if (!step_) return;
    stage_ = Stage::idle;
    std::exchange(step_, nullptr)->completeError(std::make_exception_ptr(failure));
  }

  // The controller's error ends the step under way; between steps, what waits on the reader
  // (the notifications being switched on, a write, a read), which the reader will not answer now.
  void onControllerError() {
    const QString why = controller_->errorString();
    switch (stage_) {
      case Stage::connecting:
        return failStep(linkError(s("Cannot connect to the reader"), why));
      case Stage::services:
        return failStep(linkError(s("Cannot read the reader's services"), why));
      case Stage::characteristics:
        return failStep(linkError(s("Cannot read the reader's characteristics"), why));
      case Stage::mtu:
        return failStep(linkError(s("Cannot agree an MTU with the reader"), why));
      case Stage::idle:
        break;
    }
    // Reached between steps only. The error alone does not mark the link as down; that is left to
    // disconnected() or abort().
    failAll(s("The reader's link failed: ") + why);
  }

  void followService() {
    GattService* service = service_.get();
    connect(service, &GattService::detailsDiscovered, this, [this] {
      const auto keep = keepAlive();
      finishStep(Stage::characteristics);
    });
    connect(service, &GattService::characteristicChanged, this, [this](const QBluetoothUuid& uuid, const QByteArray& value) {
      const auto keep = keepAlive();
      Q_EMIT notified(textOf(uuid), value);
    });
    connect(service, &GattService::characteristicWritten, this, [this] {
      const auto keep = keepAlive();
      completeFront(writes_);
    });
    // The value goes to the oldest read. An answer that comes after failAll() has emptied the
    // queue is dropped.
    connect(service, &GattService::characteristicRead, this, [this](const QByteArray& value) {
      const auto keep = keepAlive();
      if (!reads_.empty()) {
        const auto next = reads_.front();
        reads_.pop_front();
        next->complete(value);
      }
    });
    connect(service, &GattService::descriptorWritten, this, [this] {
      const auto keep = keepAlive();
      completeFront(descriptors_);
    });
    connect(service, &GattService::errorOccurred, this, [this](GattService::Request request, int code) {
      const auto keep = keepAlive();
      // During the characteristic discovery a service error of whatever kind ends that step, since
      // the queues belong to requests made afterwards.
      if (stage_ == Stage::characteristics) {
        failStep(BleLinkError(s("Cannot read the reader's characteristics")));
        return;
      }
      const auto failure = std::make_exception_ptr(linkError(s("The reader refused the operation"), QString::number(code)));
      // One refusal ends one request: with two writes waiting, a write error fails the first and
      // the second keeps waiting for its own answer.
      switch (request) {
        case GattService::Request::characteristicWrite:
          failFront(writes_, failure);
          break;
        case GattService::Request::characteristicRead:
          failFront(reads_, failure);
          break;
        case GattService::Request::descriptor:
          failFront(descriptors_, failure);
          break;
        case GattService::Request::other:
          break;
      }
    });
  }

  // Each write, read and notification switch passes through here before it queues anything, so a
  // refused request leaves no entry behind to upset the matching of answers.
  QBluetoothUuid found(const QString& uuid) const {
    if (down_ || !service_) throw BleLinkError(s("BLE device disconnected"));
    const QBluetoothUuid characteristic = uuidOf(uuid);
    if (!service_->hasCharacteristic(characteristic)) throw BleLinkError(s("The reader has no characteristic ") + uuid);
    return characteristic;
  }
  static void completeFront(Queue& queue) {
    if (queue.empty()) return;
    // Taken off the queue before it is completed, because the resumed caller may queue another
    // request or abort the link, which changes the queue.
    const auto next = queue.front();
    queue.pop_front();
    next->complete({});
  }
  // A template because the reads wait on completers that carry bytes, a different type from the
  // signals in the other two queues.
  template <class Waiting>
  static void failFront(Waiting& queue, std::exception_ptr failure) {
    if (queue.empty()) return;
    const auto next = queue.front();
    queue.pop_front();
    next->completeError(failure);
  }
  // Each queue is swapped for an empty one before its waiters resume, so whatever they do to the
  // member does not disturb the loop. All waiters receive the same exception.
  void failAll(const QString& reason) {
    const auto failure = std::make_exception_ptr(BleLinkError(reason));
    for (const auto& waiting : std::exchange(writes_, {})) waiting->completeError(failure);
    for (const auto& waiting : std::exchange(descriptors_, {})) waiting->completeError(failure);
    for (const auto& waiting : std::exchange(reads_, {})) waiting->completeError(failure);
  }

  Later<GattController> controller_;
  // Made by the service discovery; goes before the controller.
  Later<GattService> service_;
  QString mac_;
  // Moves together with step_: idle goes with a null step_, and another stage with a signal still
  // to be completed.
  Stage stage_ = Stage::idle;
  std::shared_ptr<Signal> step_;
  // Goes from false to true once and is never reset, so connecting again takes a new link from
  // linkTo().
  bool down_ = false;
  bool aborted_ = false;
  Queue writes_;
  Queue descriptors_;
  std::deque<std::shared_ptr<Completer<QByteArray>>> reads_;
  // Set while a requested disconnect waits for the controller; being set is also what keeps lost()
  // quiet.
  std::shared_ptr<Signal> disconnecting_;
};

// Looks at the machine's default adapter. Any host mode other than powered off counts as on,
// whether or not the adapter is discoverable. Nothing is awaited, so the answer or the exception
// is ready at once.
QCoro::Task<AdapterState> QtBleCentral::adapterState() {
  requireBluez();
  const QBluetoothLocalDevice local;
  if (!local.isValid()) throw BleUnsupportedError(s("Bluetooth LE is not supported here: this machine has no Bluetooth adapter"));
  co_return local.hostMode() == QBluetoothLocalDevice::HostPoweredOff ? AdapterState::off : AdapterState::on;
}

QCoro::Task<QList<BondedDevice>> QtBleCentral::bondedDevices() {
  requireBluez();
  // The static initialiser runs once per process. The registration must come before the reply is
  // read, or D-Bus could not turn it into the nested maps.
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
  // The signal is captured by value, so it stays valid for as long as the handler may still run.
  connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [answered] { answered->complete({}); });
  co_await answered->wait();
  // The typed reply is taken before the watcher is let go. An answer of another shape than
  // BluezObjects counts as an error too.
  const QDBusPendingReply<BluezObjects> reply = *watcher;
  watcher->deleteLater();
  if (reply.isError()) throw BleUnsupportedError(s("The Bluetooth service does not list its devices: ") + reply.error().message());
  QList<BondedDevice> devices;
  const BluezObjects objects = reply.value();
  for (auto object = objects.cbegin(); object != objects.cend(); ++object) {
    // BlueZ also lists objects that are not devices, such as adapters; they lack this interface,
    // give an empty map and are skipped. A device without a Paired property reads as false and is
    // skipped as well.
    const QVariantMap device = object.value().value(s("org.bluez.Device1"));
    if (device.isEmpty() || !device.value(s("Paired")).toBool()) continue;
    const QString name = device.value(s("Name")).toString();
    // The address is put in upper case, as linkTo() does for the link's mac(), so the two compare
    // equal. The alias stands in for a device that has told no name.
    devices << BondedDevice{device.value(s("Address")).toString().toUpper(),
                            name.isEmpty() ? device.value(s("Alias")).toString() : name};
  }
  co_return devices;
}

// Only builds the link; connectDevice() starts the connection. The controller is released from its
// plain pointer into one that deletes later, because the link may be dropped inside one of the
// controller's signals.
std::shared_ptr<BleLink> QtBleCentral::linkTo(QString mac) {
  return std::make_shared<QtBleLink>(Later<GattController>(controllers_(mac).release()), mac.toUpper());
}

}  // namespace corvitag

namespace corvitag {

std::unique_ptr<BleDiscovery> QtBleCentral::makeDiscovery() {
  // Fails before a discovery object exists, so a machine without the Bluetooth service gets an
  // exception and not a search that finds nothing.
  requireBluez();
  return makeQtBleDiscovery(kDiscoveryMs);
}

}  // namespace corvitag
