/*
 * Gives the reader's small values their text forms and turns a mode code into its enumerator.
 */
#include "corvitag_ble/models/ble_device_info.h"
#include "corvitag_ble/models/ble_models.h"

namespace corvitag {

QString BleDeviceInfo::toString() const {
  return QStringLiteral("BleDeviceInfo(name: ") + name + QStringLiteral(", uuid: ") + id + QStringLiteral(", rssi: ") +
         QString::number(rssi) + u')';
}

QString toString(BadgeSource source) {
  return source == BadgeSource::scan ? QStringLiteral("BadgeSource.scan") : QStringLiteral("BadgeSource.serial");
}

std::optional<DeviceMode> deviceModeFromCode(int code) {
  switch (code) {
    case 0:
      return DeviceMode::gatt;
    case 1:
      return DeviceMode::bleKeyboard;
    case 2:
      return DeviceMode::usbKeyboard;
    // An unknown code, such as 3, gives none, so no DeviceMode without an enumerator is made from
    // it.
    default:
      return std::nullopt;
  }
}

QString toString(DeviceMode mode) {
  switch (mode) {
    case DeviceMode::gatt:
      return QStringLiteral("DeviceMode.gatt");
    case DeviceMode::bleKeyboard:
      return QStringLiteral("DeviceMode.bleKeyboard");
    case DeviceMode::usbKeyboard:
      return QStringLiteral("DeviceMode.usbKeyboard");
  }
  // Reached only by a value cast from outside the enumerators.
  return {};
}

}  // namespace corvitag
