/*
 * Gives the writable groups their setters on top of SettingsNotifier. Serial, sleep and name
 * settings go through write(), which takes the sent value as the new state once the send succeeds.
 * The palette is changed by slot or reset, neither of which yields the whole palette, so it is
 * read back with fetch().
 */
#include "corvitag_ble/providers/settings_providers.h"

#include "corvitag_ble/providers/ble_providers.h"

namespace corvitag {

SettingsService& SettingsNotifierBase::service() { return container_.settingsService(); }

// For these two statuses fetch() ends in data without a value instead of the error state.
bool SerialConfigNotifier::readsAsWriteOnly(const SettingsException& failure) const {
  return failure.status() == SettingsStatus::invalidParam || failure.status() == SettingsStatus::unsupported;
}

QCoro::Task<void> SerialConfigNotifier::setConfig(SerialConfig config) {
  const auto send = [config](SettingsService& service) { return service.setSerialConfig(config); };
  co_await write(send, config);
}

QCoro::Task<void> SleepConfigNotifier::setConfig(SleepConfig config) {
  const auto send = [config](SettingsService& service) { return service.setSleepConfig(config); };
  co_await write(send, config);
}

QCoro::Task<void> DeviceNameNotifier::setName(QString name) {
  const auto send = [name](SettingsService& service) { return service.setDeviceName(name); };
  co_await write(send, name);
}

QCoro::Task<void> ColorPaletteNotifier::setColor(ColorSlot slot) {
  const QPointer<SettingsNotifierBase> self(this);
  try {
    co_await service().setColor(slot);
  } catch (...) {
    if (self) setState(LoadState<ColorPalette>::failure(std::current_exception()));
    throw;
  }
  // fetch() uses this object's members, so it must not start once the holder is gone.
  if (!self) co_return;
  co_await fetch();
}

QCoro::Task<void> ColorPaletteNotifier::resetColors() {
  const QPointer<SettingsNotifierBase> self(this);
  try {
    co_await service().resetColors();
  } catch (...) {
    if (self) setState(LoadState<ColorPalette>::failure(std::current_exception()));
    co_return;
  }
  if (!self) co_return;
  co_await fetch();
}

}  // namespace corvitag
