#pragma once

#include "corvitag_ble/gateway/ble_central.h"

namespace corvitag {

// The machine's own Bluetooth LE central: Qt Bluetooth over BlueZ. Where no Bluetooth service
// runs or no adapter is present, every operation fails with BleUnsupportedError, and Qt Bluetooth
// is not asked at all. UI thread only.
class QtBleCentral final : public BleCentral {
  Q_OBJECT

 public:
  using BleCentral::BleCentral;

  QCoro::Task<AdapterState> adapterState() override;
  // The devices paired with the adapter, as BlueZ lists them.
  QCoro::Task<QList<BondedDevice>> bondedDevices() override;
  QCoro::Task<std::shared_ptr<BleLink>> connectTo(QString mac) override;
  // QBluetoothDeviceDiscoveryAgent's Low Energy discovery, for kDiscoveryMs (qt_ble_discovery.cpp).
  std::unique_ptr<BleDiscovery> startDiscovery() override;

  static constexpr int kDiscoveryMs = 15000;
};

}  // namespace corvitag
