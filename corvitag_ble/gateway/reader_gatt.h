#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

#include "corvitag_ble/models/ble_models.h"

// The reader's GATT service as this package uses it: the characteristics of its one service and
// how their values are written.
namespace corvitag::reader_gatt {

inline QString serviceUuid() { return QStringLiteral("6e400004-b5a3-f393-e0a9-e50e24dcca9e"); }

// Settings frames: written with response, answered by notification.
inline QString feedback() { return QStringLiteral("6e400005-b5a3-f393-e0a9-e50e24dcca9e"); }
// Notified: the text read from a badge, UTF-8.
inline QString tagData() { return QStringLiteral("6e400006-b5a3-f393-e0a9-e50e24dcca9e"); }
// Read and notified: the battery's level in percent, one byte.
inline QString batteryLevel() { return QStringLiteral("6e400007-b5a3-f393-e0a9-e50e24dcca9e"); }
// Read and notified: the power report (see encodeBatteryStatus).
inline QString batteryStatus() { return QStringLiteral("6e400008-b5a3-f393-e0a9-e50e24dcca9e"); }
// Read: the reader's mode, one byte (DeviceMode).
inline QString deviceMode() { return QStringLiteral("6e400009-b5a3-f393-e0a9-e50e24dcca9e"); }
// Notified: a badge's raw bytes as the reader took them.
inline QString rawData() { return QStringLiteral("6e40000a-b5a3-f393-e0a9-e50e24dcca9e"); }
// Firmware transfer: commands written with response and their answers notified ...
inline QString fileControl() { return QStringLiteral("6e40000b-b5a3-f393-e0a9-e50e24dcca9e"); }
// ... and the image's chunks, written with response: offset (4 bytes) then the bytes.
inline QString fileData() { return QStringLiteral("6e40000c-b5a3-f393-e0a9-e50e24dcca9e"); }

// Power report, 4 bytes: millivolts (2), flags (bit 0 charging, bit 1 power good), temperature
// in degrees Celsius (signed); none for fewer bytes.
std::optional<BatteryStatus> decodeBatteryStatus(QByteArrayView bytes);

// Firmware transfer commands on fileControl, and the reader's answer to each: the command's code
// with bit 7 set, then a status byte (0 accepted).
constexpr int kFileStart = 0x01;  // then the image's size (4 bytes)
constexpr int kFileEnd = 0x02;    // the image is complete: the reader checks and keeps it
constexpr int kFileAnswer = 0x80;

}  // namespace corvitag::reader_gatt
