#include "corvitag_ble/screens/screen_support.h"

#include "corvitag_ble/companion/companion_device_helper.h"
#include "corvitag_ble/providers/ble_providers.h"
#include "corvitag_ble/providers/connection_notifier.h"
#include "corvitag_ble/utils/crash_logger.h"

namespace corvitag {

BleScreenState::BleScreenState(QObject* parent) : QObject(parent) {}

void BleScreenState::setContainer(BleProviderContainer* container) {
  if (container_ == container) return;
  QObject::disconnect(connectionSubscription_);
  container_ = container;
  lastConnected_ = isConnected();
  if (container_ && !container_->isDisposed()) {
    connectionSubscription_ =
        connect(&container_->connectionNotifier(), &ConnectionNotifier::stateChanged, this, [this] {
          const bool was = lastConnected_;
          lastConnected_ = isConnected();
          if (was == lastConnected_) return;
          Q_EMIT connectedChanged();
          onConnectionChanged(was);
        });
  }
  Q_EMIT containerChanged();
  Q_EMIT connectedChanged();
  if (container_ && !container_->isDisposed()) onContainerSet();
}

bool BleScreenState::isConnected() const {
  return container_ && !container_->isDisposed() && container_->connectionNotifier().isConnected();
}

void BleScreenState::showFailure(std::exception_ptr failure) { showError("ble_failed_with", errorText(failure)); }

QCoro::Task<bool> BleScreenState::reportOutcome(QCoro::Task<void> request, const char* successKey) {
  const QPointer<BleScreenState> self(this);
  try {
    co_await std::move(request);
  } catch (...) {
    if (self) showFailure(std::current_exception());
    co_return false;
  }
  if (self) showMessage(successKey);
  co_return true;
}

QCoro::Task<void> DeviceScanDialog::show(QPointer<BleProviderContainer> container, QPointer<DeviceScanDialog> dialog) {
  if (!container || container->isDisposed()) co_return;
  const QPointer<ConnectionNotifier> notifier(&container->connectionNotifier());
  notifier->setAutoReconnectSuppressed(true);
  std::exception_ptr failure;
  try {
    co_await pairAndConnect(container, dialog);
  } catch (...) {
    failure = std::current_exception();
  }
  // No reconnect timer is started again here: the next lost link starts its own.
  if (notifier) notifier->setAutoReconnectSuppressed(false);
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> DeviceScanDialog::pairAndConnect(QPointer<BleProviderContainer> container,
                                                   QPointer<DeviceScanDialog> dialog) {
  if (!dialog) co_return;
  dialog->setSpinnerShown(true);
  bool closed = false;
  const auto popDialogOnce = [&closed, &dialog] {
    if (std::exchange(closed, true)) return;
    if (dialog) {
      ++dialog->spinnerCloses_;
      dialog->setSpinnerShown(false);
    }
  };
  try {
    const std::optional<BleDeviceInfo> device = co_await container->companionDevice().discoverAndAssociate();
    popDialogOnce();
    if (device && container && !container->isDisposed()) {
      // The connection card shows the attempt and how it ended.
      co_await container->connectionNotifier().connectToDevice(*device);
    }
  } catch (...) {
    popDialogOnce();
    CrashLogger::instance().recordError(QStringLiteral("showDeviceScanDialog"), std::current_exception());
  }
  popDialogOnce();
}

void DeviceScanDialog::setSpinnerShown(bool shown) {
  if (spinnerShown_ == shown) return;
  spinnerShown_ = shown;
  Q_EMIT spinnerShownChanged();
}

}  // namespace corvitag

#include <QtQml/qqml.h>

#include "corvitag_ble/providers/reader_notifiers.h"
#include "corvitag_ble/providers/settings_providers.h"
#include "corvitag_ble/screens/dashboard_state.h"
#include "corvitag_ble/screens/settings_panel_state.h"
#include "corvitag_ble/screens/terminal_state.h"

namespace corvitag {

void registerScreenTypes() {
  static const bool registered = [] {
    const char* uri = "Corvitag";
    const QString held = QStringLiteral("made by the package");
    qmlRegisterUncreatableType<BleProviderContainer>(uri, 1, 0, "BleProviderContainer", held);
    qmlRegisterUncreatableType<ConnectionNotifier>(uri, 1, 0, "ConnectionNotifier", held);
    qmlRegisterUncreatableType<DeviceHistoryNotifier>(uri, 1, 0, "DeviceHistoryNotifier", held);
    qmlRegisterUncreatableType<BatteryNotifier>(uri, 1, 0, "BatteryNotifier", held);
    qmlRegisterUncreatableType<TagDataNotifier>(uri, 1, 0, "TagDataNotifier", held);
    qmlRegisterUncreatableType<FileTransferNotifier>(uri, 1, 0, "FileTransferNotifier", held);
    qmlRegisterUncreatableType<SettingsNotifierBase>(uri, 1, 0, "SettingsNotifier", held);
    qmlRegisterUncreatableType<DeviceScanDialog>(uri, 1, 0, "DeviceScanDialog", held);
    qmlRegisterType<DashboardState>(uri, 1, 0, "DashboardState");
    qmlRegisterType<DeviceSettingsPanelState>(uri, 1, 0, "DeviceSettingsPanelState");
    qmlRegisterType<FeedbackCardState>(uri, 1, 0, "FeedbackCardState");
    qmlRegisterType<SleepCardState>(uri, 1, 0, "SleepCardState");
    qmlRegisterType<SerialConfigCardState>(uri, 1, 0, "SerialConfigCardState");
    qmlRegisterType<DeviceInfoCardState>(uri, 1, 0, "DeviceInfoCardState");
    qmlRegisterType<DeviceNameCardState>(uri, 1, 0, "DeviceNameCardState");
    qmlRegisterType<ColorPaletteCardState>(uri, 1, 0, "ColorPaletteCardState");
    qmlRegisterType<PersistenceCardState>(uri, 1, 0, "PersistenceCardState");
    qmlRegisterType<ReaderTabState>(uri, 1, 0, "ReaderTabState");
    qmlRegisterType<FirmwareTabState>(uri, 1, 0, "FirmwareTabState");
    qmlRegisterType<DataMonitorState>(uri, 1, 0, "DataMonitorState");
    qmlRegisterType<LastTagPanelState>(uri, 1, 0, "LastTagPanelState");
    return true;
  }();
  Q_UNUSED(registered);
}

}  // namespace corvitag
