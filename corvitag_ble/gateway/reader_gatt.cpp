/*
 * Unpacks the reader's power report.
 */
#include "corvitag_ble/gateway/reader_gatt.h"

namespace corvitag::reader_gatt {

std::optional<BatteryStatus> decodeBatteryStatus(QByteArrayView bytes) {
  if (bytes.size() < 4) return std::nullopt;
  const auto at = [&bytes](qsizetype i) { return int(quint8(bytes.at(i))); };
  BatteryStatus status;
  // Low byte first: 0x68 0x10 gives 0x1068, 4200 millivolts.
  status.millivolts = at(0) | (at(1) << 8);
  status.isCharging = (at(2) & 0x01) != 0;
  status.isPowerGood = (at(2) & 0x02) != 0;
  // Read as signed: 0xF6 is -10 degrees.
  status.temperatureCelsius = int(qint8(at(3)));
  return status;
}

}  // namespace corvitag::reader_gatt
