#pragma once

#include <memory>

#include "corvitag_ble/gateway/ble_central.h"

namespace corvitag {

// A Low Energy discovery through QBluetoothDeviceDiscoveryAgent on the machine's default adapter,
// ended `durationMs` after its start(). Qt reports inside start() the devices BlueZ already knows
// and a failure to start (no adapter, the adapter off). The central checks for the Bluetooth
// service first. UI thread only.
std::unique_ptr<BleDiscovery> makeQtBleDiscovery(int durationMs);

}  // namespace corvitag
