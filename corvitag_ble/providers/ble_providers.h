#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

#include "corvitag_ble/companion/companion_device_helper.h"
#include "corvitag_ble/companion/crv_ble_platform.h"
#include "corvitag_ble/gateway/ble_central.h"
#include "corvitag_ble/providers/connection_notifier.h"
#include "corvitag_ble/providers/reader_notifiers.h"
#include "corvitag_ble/providers/settings_providers.h"
#include "corvitag_ble/utils/ble_clock.h"

namespace corvitag {

class BleGateway;
class SettingsService;

// What the package's state stands on; what is left unset takes its standard value.
struct BleEnvironment {
  // Standard: the machine's own (Qt Bluetooth over BlueZ).
  std::shared_ptr<BleCentral> central;
  // Standard: the wall clock and Qt's timers.
  std::shared_ptr<BleClock> clock;
  // Standard: the companion channel on the running engine's messenger.
  std::shared_ptr<CrvBlePlatform> companion;
  // A uniform random integer from 0 to `bound`, both included: the reconnect delays' jitter.
  std::function<int(int bound)> retryJitter;
  // The platform's Bluetooth permission; standard: granted (this platform asks for none).
  std::function<QCoro::Task<bool>()> requestBluetoothPermission;

  // This environment with everything left unset set to its standard value.
  BleEnvironment completed() const;
};

// The package's provider container: one value of each provider, made on its first use and
// disposed of with the container, in the reverse order of their making. The screens and
// ConnectionProvider reach every holder through it; QML reads them as its properties. UI thread
// only.
class BleProviderContainer : public QObject {
  Q_OBJECT
  Q_PROPERTY(corvitag::ConnectionNotifier* connection READ connectionNotifierObject CONSTANT)
  Q_PROPERTY(corvitag::DeviceHistoryNotifier* deviceHistory READ deviceHistoryObject CONSTANT)
  Q_PROPERTY(corvitag::BatteryNotifier* battery READ batteryNotifierObject CONSTANT)
  Q_PROPERTY(corvitag::TagDataNotifier* tagData READ tagDataNotifierObject CONSTANT)
  Q_PROPERTY(corvitag::FileTransferNotifier* fileTransfer READ fileTransferNotifierObject CONSTANT)
  Q_PROPERTY(corvitag::SerialConfigNotifier* serialConfig READ serialConfigObject CONSTANT)
  Q_PROPERTY(corvitag::SleepConfigNotifier* sleepConfig READ sleepConfigObject CONSTANT)
  Q_PROPERTY(corvitag::FeedbackModeNotifier* feedbackMode READ feedbackModeObject CONSTANT)
  Q_PROPERTY(corvitag::ColorPaletteNotifier* colorPalette READ colorPaletteObject CONSTANT)
  Q_PROPERTY(corvitag::DeviceNameNotifier* deviceName READ deviceNameObject CONSTANT)
  Q_PROPERTY(corvitag::DeviceInfoNotifier* deviceInfo READ deviceInfoObject CONSTANT)

 public:
  explicit BleProviderContainer(BleEnvironment environment, QObject* parent = nullptr);
  ~BleProviderContainer() override;

  // Disposes of every holder made, the gateway last of those that use it. Idempotent.
  void dispose();
  bool isDisposed() const { return disposed_; }
  const BleEnvironment& environment() const { return environment_; }

  // The reader state (ble_providers).
  BleGateway& bleGateway();
  CompanionDeviceHelper& companionDevice();
  ConnectionNotifier& connectionNotifier();
  DeviceHistoryNotifier& deviceHistory();
  BatteryNotifier& batteryNotifier();
  TagDataNotifier& tagDataNotifier();
  FileTransferNotifier& fileTransferNotifier();
  // The settings (settings_providers).
  SettingsService& settingsService();
  SerialConfigNotifier& serialConfig();
  SleepConfigNotifier& sleepConfig();
  FeedbackModeNotifier& feedbackMode();
  ColorPaletteNotifier& colorPalette();
  DeviceNameNotifier& deviceName();
  DeviceInfoNotifier& deviceInfo();

 private:
  template <class T, class... Args>
  T& make(T*& slot, Args&&... args);

  ConnectionNotifier* connectionNotifierObject() { return &connectionNotifier(); }
  DeviceHistoryNotifier* deviceHistoryObject() { return &deviceHistory(); }
  BatteryNotifier* batteryNotifierObject() { return &batteryNotifier(); }
  TagDataNotifier* tagDataNotifierObject() { return &tagDataNotifier(); }
  FileTransferNotifier* fileTransferNotifierObject() { return &fileTransferNotifier(); }
  SerialConfigNotifier* serialConfigObject() { return &serialConfig(); }
  SleepConfigNotifier* sleepConfigObject() { return &sleepConfig(); }
  FeedbackModeNotifier* feedbackModeObject() { return &feedbackMode(); }
  ColorPaletteNotifier* colorPaletteObject() { return &colorPalette(); }
  DeviceNameNotifier* deviceNameObject() { return &deviceName(); }
  DeviceInfoNotifier* deviceInfoObject() { return &deviceInfo(); }

  BleEnvironment environment_;
  bool disposed_ = false;
  // Every holder, in the order it was made.
  std::vector<std::unique_ptr<QObject>> made_;
  std::unique_ptr<CompanionDeviceHelper> companion_;
  BleGateway* gateway_ = nullptr;
  ConnectionNotifier* connection_ = nullptr;
  DeviceHistoryNotifier* history_ = nullptr;
  BatteryNotifier* battery_ = nullptr;
  TagDataNotifier* tagData_ = nullptr;
  FileTransferNotifier* fileTransfer_ = nullptr;
  SettingsService* settingsService_ = nullptr;
  SerialConfigNotifier* serialConfig_ = nullptr;
  SleepConfigNotifier* sleepConfig_ = nullptr;
  FeedbackModeNotifier* feedbackMode_ = nullptr;
  ColorPaletteNotifier* colorPalette_ = nullptr;
  DeviceNameNotifier* deviceName_ = nullptr;
  DeviceInfoNotifier* deviceInfo_ = nullptr;
};

}  // namespace corvitag
