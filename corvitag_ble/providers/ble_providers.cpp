/*
 * Makes the reader's state holders on first use and tears them down in reverse, on an environment
 * whose unset parts are filled in at construction. A holder's getter returns its slot if filled;
 * otherwise make() builds the holder, owns it in made_ and leaves a plain pointer in the slot.
 * Disposal follows that list backwards, so a new dependency has to be made before its user.
 */
#include "corvitag_ble/providers/ble_providers.h"

#include <QRandomGenerator>

#include <stdexcept>

#include "corvitag_ble/gateway/ble_gateway.h"
#include "corvitag_ble/gateway/qt_ble_central.h"
#include "corvitag_ble/providers/connection_notifier.h"
#include "corvitag_ble/providers/reader_notifiers.h"
#include "corvitag_ble/providers/settings_providers.h"
#include "corvitag_ble/settings/settings_service.h"
#include "vane/engine.h"
#include "vane/messenger.h"

namespace corvitag {

namespace {

vane::Messenger& runningMessenger() {
  if (vane::Engine* engine = vane::Engine::running()) return engine->messenger();
  // Without an engine nothing handles the channel: calls answer "not implemented".
  static vane::Messenger* standby = new vane::Messenger();
  // Made once and never deleted, so the reference stays valid until the process ends.
  return *standby;
}

QCoro::Task<bool> permissionGranted() { co_return true; }

}  // namespace

BleEnvironment BleEnvironment::completed() const {
  BleEnvironment environment = *this;
  if (!environment.central) environment.central = std::make_shared<QtBleCentral>();
  if (!environment.clock) environment.clock = BleClock::system();
  if (!environment.companion) environment.companion = std::make_shared<MethodChannelCrvBle>(&runningMessenger);
  // bounded() excludes its limit, hence the + 1, widened first so that the largest int does not
  // overflow. A first retry of 2000 ms passes 1000 here and so waits 1500 to 2500 ms.
  if (!environment.retryJitter) {
    // One source for every container's reconnect delays.
    environment.retryJitter = [](int bound) { return int(QRandomGenerator::global()->bounded(qint64(bound) + 1)); };
  }
  if (!environment.requestBluetoothPermission) environment.requestBluetoothPermission = &permissionGranted;
  return environment;
}

BleProviderContainer::BleProviderContainer(BleEnvironment environment, QObject* parent)
    : QObject(parent), environment_(environment.completed()) {}

BleProviderContainer::~BleProviderContainer() { dispose(); }

// A filled slot is returned even while disposal runs, so a holder being destroyed can still reach
// older ones; an empty slot then throws.
template <class T, class... Args>
T& BleProviderContainer::make(T*& slot, Args&&... args) {
  if (slot) return *slot;
  if (disposed_) throw std::logic_error("The badge reader's state has been disposed of");
  // Listed only once its constructor returns: a holder made inside that constructor is listed
  // earlier and so outlives this one.
  auto made = std::make_unique<T>(std::forward<Args>(args)...);
  slot = made.get();
  made_.push_back(std::move(made));
  return *slot;
}

void BleProviderContainer::dispose() {
  if (disposed_) return;
  // Set before the loop, so that a nested call returns at once and no holder is added while the
  // list is emptied.
  disposed_ = true;
  // Newest first: what uses the gateway goes before it; the gateway closes its streams as it goes.
  while (!made_.empty()) {
    std::unique_ptr<QObject> last = std::move(made_.back());
    made_.pop_back();
    if (auto* service = qobject_cast<SettingsService*>(last.get())) service->dispose();
    if (auto* gateway = qobject_cast<BleGateway*>(last.get())) gateway->dispose();
    last.reset();
  }
  // Not in made_, so it goes after the holders that may use it.
  companion_.reset();
  // With the slots empty, a later getter call throws rather than returning a dangling reference.
  gateway_ = nullptr;
  connection_ = nullptr;
  history_ = nullptr;
  battery_ = nullptr;
  tagData_ = nullptr;
  fileTransfer_ = nullptr;
  settingsService_ = nullptr;
  serialConfig_ = nullptr;
  sleepConfig_ = nullptr;
  feedbackMode_ = nullptr;
  colorPalette_ = nullptr;
  deviceName_ = nullptr;
  deviceInfo_ = nullptr;
}

BleGateway& BleProviderContainer::bleGateway() { return make(gateway_, environment_.central, environment_.clock); }

CompanionDeviceHelper& BleProviderContainer::companionDevice() {
  if (disposed_) throw std::logic_error("The badge reader's state has been disposed of");
  if (!companion_) companion_ = std::make_unique<CompanionDeviceHelper>(environment_.companion);
  return *companion_;
}

ConnectionNotifier& BleProviderContainer::connectionNotifier() {
  if (connection_) return *connection_;
  // What it uses first, so that it goes after it.
  bleGateway();
  batteryNotifier();
  deviceHistory();
  ConnectionNotifier& made = make(connection_, *this);
  // Runs with the slot already filled, so that code reached from start() which asks for the
  // notifier gets this one.
  made.start();
  return made;
}

DeviceHistoryNotifier& BleProviderContainer::deviceHistory() { return make(history_); }

BatteryNotifier& BleProviderContainer::batteryNotifier() {
  if (battery_) return *battery_;
  BleGateway& gateway = bleGateway();
  return make(battery_, gateway);
}

TagDataNotifier& BleProviderContainer::tagDataNotifier() {
  if (tagData_) return *tagData_;
  BleGateway& gateway = bleGateway();
  return make(tagData_, gateway, environment_.clock);
}

FileTransferNotifier& BleProviderContainer::fileTransferNotifier() {
  if (fileTransfer_) return *fileTransfer_;
  bleGateway();
  // The first use of file transfer thus also starts the connection notifier, with its automatic
  // reconnect.
  connectionNotifier();
  return make(fileTransfer_, *this);
}

SettingsService& BleProviderContainer::settingsService() {
  if (settingsService_) return *settingsService_;
  BleGateway& gateway = bleGateway();
  SettingsService& made = make(settingsService_, gateway, environment_.clock);
  made.start();
  return made;
}

// These make nothing beforehand: what their constructors ask for outlives them, but a holder first
// made later is destroyed before them.
SerialConfigNotifier& BleProviderContainer::serialConfig() { return make(serialConfig_, *this); }
SleepConfigNotifier& BleProviderContainer::sleepConfig() { return make(sleepConfig_, *this); }
FeedbackModeNotifier& BleProviderContainer::feedbackMode() { return make(feedbackMode_, *this); }
ColorPaletteNotifier& BleProviderContainer::colorPalette() { return make(colorPalette_, *this); }
DeviceNameNotifier& BleProviderContainer::deviceName() { return make(deviceName_, *this); }
DeviceInfoNotifier& BleProviderContainer::deviceInfo() { return make(deviceInfo_, *this); }

}  // namespace corvitag
