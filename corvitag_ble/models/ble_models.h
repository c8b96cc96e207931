#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

// The small values the reader link carries.
namespace corvitag {

// Where a badge text came from.
enum class BadgeSource { scan, serial };
// "BadgeSource.scan"
QString toString(BadgeSource source);

struct BadgeEvent {
  BadgeSource source = BadgeSource::scan;
  QString text;
  friend bool operator==(const BadgeEvent&, const BadgeEvent&) = default;
};

// One report of the reader's power: its battery's voltage and temperature, and whether it
// charges and its supply is good.
struct BatteryStatus {
  int millivolts = 0;
  bool isCharging = false;
  bool isPowerGood = false;
  int temperatureCelsius = 0;
  friend bool operator==(const BatteryStatus&, const BatteryStatus&) = default;
};

// How the reader hands on what it reads: to the link (GATT), or typing it as a Bluetooth or USB
// keyboard. The codes are the reader's, and the same as its first three colour slots.
enum class DeviceMode { gatt = 0, bleKeyboard = 1, usbKeyboard = 2 };
std::optional<DeviceMode> deviceModeFromCode(int code);
// "DeviceMode.gatt"
QString toString(DeviceMode mode);

// What an access decision tells the reader, which shows it with its colours and sounds.
enum class AccessFeedback { denied = 0, granted = 1, grantedWithWarning = 2 };

}  // namespace corvitag

Q_DECLARE_METATYPE(corvitag::BadgeEvent)
Q_DECLARE_METATYPE(corvitag::BatteryStatus)
