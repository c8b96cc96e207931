/*
 * Runs one Low Energy scan through Qt's agent and passes its results on as BleDiscovery signals.
 * First sightings and later updates both go through advertisedOf() and come out as the same
 * deviceFound, so a listener has to expect one address several times. After stop(), which the
 * destructor also calls, nothing more is emitted.
 */
#include "corvitag_ble/gateway/qt_ble_discovery.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothUuid>

#include <utility>

namespace corvitag {

namespace {

AdvertisedDevice advertisedOf(const QBluetoothDeviceInfo& info) {
  AdvertisedDevice device;
  device.mac = info.address().toString().toUpper();
  device.name = info.name();
  // Lower case without braces, the form reader_gatt::serviceUuid() is written in, so the two
  // compare as plain strings.
  for (const QBluetoothUuid& uuid : info.serviceUuids()) device.serviceUuids << uuid.toString(QUuid::WithoutBraces).toLower();
  device.rssi = info.rssi();
  device.lowEnergy = info.coreConfigurations().testFlag(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
  return device;
}

class QtBleDiscovery final : public BleDiscovery {
 public:
  explicit QtBleDiscovery(int durationMs) {
    agent_.setLowEnergyDiscoveryTimeout(durationMs);
    connect(&agent_, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this,
            [this](const QBluetoothDeviceInfo& info) { Q_EMIT deviceFound(advertisedOf(info)); });
    // A device heard again (its signal strength or its advertised services changed).
    connect(&agent_, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, this,
            [this](const QBluetoothDeviceInfo& info, QBluetoothDeviceInfo::Fields) { Q_EMIT deviceFound(advertisedOf(info)); });
    connect(&agent_, &QBluetoothDeviceDiscoveryAgent::finished, this, &BleDiscovery::finished);
    connect(&agent_, &QBluetoothDeviceDiscoveryAgent::errorOccurred, this,
            [this](QBluetoothDeviceDiscoveryAgent::Error) { Q_EMIT failed(agent_.errorString()); });
  }
  ~QtBleDiscovery() override { stop(); }

  void start() override {
    if (std::exchange(started_, true)) return;
    agent_.start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
  }

  void stop() override {
    // The signals are cut before the agent is stopped, so that ending the scan early reports
    // neither finished nor a late device.
    agent_.disconnect(this);
    if (agent_.isActive()) agent_.stop();
  }

 private:
  QBluetoothDeviceDiscoveryAgent agent_;
  bool started_ = false;
};

}  // namespace

std::unique_ptr<BleDiscovery> makeQtBleDiscovery(int durationMs) { return std::make_unique<QtBleDiscovery>(durationMs); }

}  // namespace corvitag
