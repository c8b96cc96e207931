/*
 * Turns the battery state into what a bar shows, and starts one screen's connection actions.
 * Battery changes travel from the container's notifier through batteryChanged to battery(), which
 * works the look out anew on each read, so no copy is kept here. The actions detach a coroutine or
 * call the connection notifier, and do nothing without a container. One picker_ serves both the
 * automatic offer and findReader().
 */
#include "corvitag_ble/screens/dashboard_state.h"

#include <algorithm>

#include "corvitag_ble/providers/ble_providers.h"
#include "corvitag_ble/providers/connection_notifier.h"
#include "corvitag_ble/providers/reader_notifiers.h"
#include "corvitag_ble/utils/ble_async.h"
#include "corvitag_ble/utils/text_literal.h"

namespace corvitag {

namespace {

using corvitag::s;

QString levelColor(int level, bool charging) {
  if (charging) return s("primary");
  if (level > 20) return s("green");
  if (level <= 10) return s("error");
  return s("orange");
}

// Charging wins over the level. Otherwise the first lower bound reached decides, so the tests must
// stay in falling order: 59 fails 90 and 60 and takes battery_3_bar, 9 falls through to
// battery_alert.
QString levelIcon(int level, bool charging) {
  if (charging) return s("battery_charging");
  if (level >= 90) return s("battery_full");
  if (level >= 60) return s("battery_5_bar");
  if (level >= 40) return s("battery_3_bar");
  if (level >= 20) return s("battery_2_bar");
  if (level >= 10) return s("battery_1_bar");
  return s("battery_alert");
}

}  // namespace

BatteryBarLook batteryBarLook(const BatteryState& battery) {
  BatteryBarLook look;
  look.known = battery.level.has_value() && *battery.level != -1;
  // An unknown level is worked through as 0, so unless charging it gets the colour error and the
  // icon battery_alert; `known` tells it from a real 0. A report of 130 is cut to 100 before
  // colour, icon and text are chosen.
  look.level = look.known ? std::clamp(*battery.level, 0, 100) : 0;
  look.charging = battery.isCharging;
  look.color = levelColor(look.level, look.charging);
  look.icon = levelIcon(look.level, look.charging);
  look.text = look.known ? OperatorText{textKey("ble_battery_level"), QString::number(look.level)}
                         : OperatorText{textKey("ble_battery_unknown"), {}};
  return look;
}

QVariantMap BatteryBarLook::toMap() const {
  return {{s("known"), known},     {s("level"), level},       {s("color"), color},
          {s("icon"), icon},       {s("textKey"), text.key},  {s("textArgument"), text.argument},
          {s("charging"), charging}};
}

DashboardState::DashboardState(QObject* parent) : BleScreenState(parent) {
  // The picker's word on a machine it cannot search with is the dashboard's message.
  connect(&picker_, &DeviceScanDialog::message, this, &BleScreenState::message);
}

void DashboardState::onContainerSet() {
  // The former container's notifier is dropped first, else its changes would go on emitting
  // batteryChanged. The emit below makes views read the new container's level without waiting for
  // its next change.
  QObject::disconnect(batterySubscription_);
  batterySubscription_ =
      connect(&container()->batteryNotifier(), &BatteryNotifier::stateChanged, this, &DashboardState::batteryChanged);
  Q_EMIT batteryChanged();
}

QVariantMap DashboardState::battery() const {
  if (!container() || container()->isDisposed()) return batteryBarLook({}).toMap();
  return batteryBarLook(container()->batteryNotifier().state()).toMap();
}

QCoro::Task<void> DashboardState::showPickerIfNeeded() {
  // Weak, since the screen or the container can go during a wait; both are looked at again after
  // it. The clock is shared, so the sleep itself hangs on neither.
  const QPointer<DashboardState> self(this);
  const QPointer<BleProviderContainer> scope(container());
  if (!scope || scope->isDisposed()) co_return;
  const std::shared_ptr<BleClock> clock = scope->environment().clock;
  while (self && scope && scope->connectionNotifier().isConnecting()) co_await sleepFor(clock, kPickerPollMs);
  // The screen was left while it waited: no picker.
  if (!self || !scope || scope->connectionNotifier().isConnected()) co_return;
  co_await DeviceScanDialog::show(scope, QPointer<DeviceScanDialog>(&picker_));
}

void DashboardState::opened() { detachTask(showPickerIfNeeded(), s("DashboardScreen.showPickerIfNeeded")); }

void DashboardState::findReader() {
  if (!container()) return;
  detachTask(DeviceScanDialog::show(QPointer<BleProviderContainer>(container()), QPointer<DeviceScanDialog>(&picker_)),
             s("ConnectionPanel.findReader"));
}

void DashboardState::disconnectReader() {
  if (container()) detachTask(container()->connectionNotifier().disconnect(), s("ConnectionPanel.disconnect"));
}

void DashboardState::cancelConnection() {
  if (container()) container()->connectionNotifier().cancelConnection();
}

QVariantList DashboardState::recentDevices() const {
  QVariantList devices;
  if (!container()) return devices;
  for (const BleDeviceInfo& device : container()->deviceHistory().state()) {
    devices << QVariantMap{{s("name"), device.name}, {s("id"), device.id}};
  }
  return devices;
}

void DashboardState::connectToRecent(const QString& id) {
  if (!container()) return;
  // An id that is no longer in the history starts nothing.
  for (const BleDeviceInfo& device : container()->deviceHistory().state()) {
    if (device.id == id) {
      detachTask(container()->connectionNotifier().connectToDevice(device), s("ConnectionPanel.connectToDevice"));
      return;
    }
  }
}

}  // namespace corvitag
