#pragma once

#include <QBluetoothUuid>

#include <functional>
#include <memory>

#include "corvitag_ble/gateway/ble_central.h"

namespace corvitag {

// What the link uses of one of the reader's services, Qt's QLowEnergyService, for the same reason
// as GattController below. Its answers come in the order the requests of each kind were made.
class GattService : public QObject {
  Q_OBJECT
 public:
  // Which kind of request a failure answers.
  enum class Request { characteristicWrite, characteristicRead, descriptor, other };

  using QObject::QObject;

  // Finds the service's characteristics: detailsDiscovered, or errorOccurred.
  virtual void discoverDetails() = 0;
  virtual bool hasCharacteristic(const QBluetoothUuid& uuid) const = 0;
  // Whether the characteristic can be told to notify (it has its client configuration).
  virtual bool canNotify(const QBluetoothUuid& uuid) const = 0;
  virtual void writeCharacteristic(const QBluetoothUuid& uuid, const QByteArray& value, bool withResponse) = 0;
  virtual void readCharacteristic(const QBluetoothUuid& uuid) = 0;
  // Writes the characteristic's client configuration: descriptorWritten, or errorOccurred.
  virtual void setNotifying(const QBluetoothUuid& uuid, bool on) = 0;

 Q_SIGNALS:
  void detailsDiscovered();
  void characteristicChanged(const QBluetoothUuid& uuid, const QByteArray& value);
  void characteristicWritten();
  void characteristicRead(const QByteArray& value);
  void descriptorWritten();
  // `code` is Qt's QLowEnergyService::ServiceError.
  void errorOccurred(corvitag::GattService::Request request, int code);
};

// What the link uses of Qt's QLowEnergyController, so that a test can play the controller and its
// signals (late ones included, and answers given at once inside a call as well as later). The
// machine's own is makeQtGattController.
class GattController : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  virtual void connectToDevice() = 0;
  virtual void disconnectFromDevice() = 0;
  virtual void discoverServices() = 0;
  // The device's service of that UUID, owned by the caller; none when it has none.
  virtual GattService* createService(const QBluetoothUuid& uuid) = 0;
  virtual QString errorString() const = 0;
  virtual int mtu() const = 0;
  virtual bool isUnconnected() const = 0;

 Q_SIGNALS:
  void connected();
  void disconnected();
  void errorOccurred();
  void discoveryFinished();
  void mtuChanged(int mtu);
};

// A central-role QLowEnergyController for the device of that MAC address.
std::unique_ptr<GattController> makeQtGattController(const QString& mac);

// The machine's own Bluetooth LE central: Qt Bluetooth over BlueZ. Where no Bluetooth service
// runs or no adapter is present, every operation fails with BleUnsupportedError, and Qt Bluetooth
// is not asked at all. UI thread only.
class QtBleCentral final : public BleCentral {
  Q_OBJECT

 public:
  using ControllerFactory = std::function<std::unique_ptr<GattController>(const QString& mac)>;

  explicit QtBleCentral(QObject* parent = nullptr);
  // Connects through the controllers `controllers` makes (tests) instead of Qt's.
  QtBleCentral(ControllerFactory controllers, QObject* parent = nullptr);

  QCoro::Task<AdapterState> adapterState() override;
  // The devices paired with the adapter, as BlueZ lists them.
  QCoro::Task<QList<BondedDevice>> bondedDevices() override;
  std::shared_ptr<BleLink> linkTo(QString mac) override;
  // QBluetoothDeviceDiscoveryAgent's Low Energy discovery, for kDiscoveryMs (qt_ble_discovery.cpp).
  std::unique_ptr<BleDiscovery> makeDiscovery() override;

  static constexpr int kDiscoveryMs = 15000;

 private:
  ControllerFactory controllers_;
};

}  // namespace corvitag
