#pragma once

#include <memory>

#include "corvitag_ble/gateway/ble_central.h"

namespace corvitag {

// A Low Energy discovery through QBluetoothDeviceDiscoveryAgent on the machine's default adapter,
// started at once and ended after `durationMs`. The Bluetooth service must be there (the central
// checks). UI thread only.
std::unique_ptr<BleDiscovery> startQtBleDiscovery(int durationMs);

}  // namespace corvitag
