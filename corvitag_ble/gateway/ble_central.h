#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <stdexcept>
#include <utility>

// The platform's Bluetooth LE central as the reader link uses it: Qt Bluetooth over BlueZ where a
// machine has an adapter (qt_ble_central.h), or the simulated reader (simulator_central.h).
namespace corvitag {

// The platform has no Bluetooth LE central (no adapter, no Bluetooth service).
class BleUnsupportedError : public std::runtime_error {
 public:
  explicit BleUnsupportedError(const QString& reason) : std::runtime_error(reason.toStdString()) {}
};

// A failure of the link or of the central's operation.
class BleLinkError : public std::runtime_error {
 public:
  explicit BleLinkError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

enum class AdapterState { on, off };

// A reader bonded with the platform, as the central knows it.
struct BondedDevice {
  QString mac;
  QString name;
};

// A link with one reader. It is made by its four steps, which the gateway runs in their order,
// once each, each within a time-out of its own; then it is up, its service found. Operations fail
// with BleLinkError once the link is down. It is held by shared pointers (the central makes it so).
class BleLink : public QObject, public std::enable_shared_from_this<BleLink> {
  Q_OBJECT
 public:
  using QObject::QObject;

  // --- the steps that make it
  // The controller's connection to the reader.
  virtual QCoro::Task<void> connectDevice() = 0;
  // Finds the reader's service; BleLinkError when the device has none.
  virtual QCoro::Task<void> discoverServices() = 0;
  // Finds the service's characteristics.
  virtual QCoro::Task<void> discoverCharacteristics() = 0;
  // Agrees the MTU with the reader.
  virtual QCoro::Task<void> exchangeMtu() = 0;
  // Gives the link up at whatever step it is, without waiting for the reader: the step under way
  // fails, the reader is let go, and nothing more is said of the link (no lost()). Idempotent.
  virtual void abort() = 0;

  // Upper case.
  virtual QString mac() const = 0;
  // Whether the reader's service has the characteristic (reader_gatt.h).
  virtual bool hasCharacteristic(const QString& uuid) const = 0;
  // The MTU the link agreed; 0 when unknown.
  virtual int mtu() const = 0;

  virtual QCoro::Task<void> write(QString characteristic, QByteArray value, bool withResponse) = 0;
  virtual QCoro::Task<QByteArray> read(QString characteristic) = 0;
  // Switches the characteristic's notifications on or off.
  virtual QCoro::Task<void> setNotifying(QString characteristic, bool on) = 0;
  // Completes when the link is down.
  virtual QCoro::Task<void> disconnect() = 0;

 Q_SIGNALS:
  void notified(const QString& characteristic, const QByteArray& value);
  // The link went down without being asked to, also while it was being made.
  void lost();

 protected:
  // Taken by each handler of the link's own that ends a wait or says something: whoever waited
  // may drop the last other owner of the link as it resumes, and the link then goes once the
  // handler has returned instead of under it. None while the link is being destroyed.
  std::shared_ptr<BleLink> keepAlive() { return weak_from_this().lock(); }
};

// A device heard advertising during a discovery.
struct AdvertisedDevice {
  // Upper case.
  QString mac;
  // As it advertises it; may be empty.
  QString name;
  // The services it advertises, lower case without braces.
  QStringList serviceUuids;
  int rssi = 0;
  // It speaks Bluetooth Low Energy.
  bool lowEnergy = true;
};

// One run of the central's device discovery, made idle: whoever listens connects first, then
// calls start(), because the platform may report at once, inside start(), the devices it already
// knows and a failure to start. Each device is reported as it is heard, and again when it is
// heard anew; the run ends by itself after a while (finished), on a failure (failed, which ends
// it too), or with stop(), after which it reports nothing more. Deleting it stops it.
class BleDiscovery : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // Once.
  virtual void start() = 0;
  virtual void stop() = 0;

 Q_SIGNALS:
  void deviceFound(const corvitag::AdvertisedDevice& device);
  void finished();
  void failed(const QString& reason);
};

class BleCentral : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // BleUnsupportedError where there is no central. It may answer at once, without suspending its
  // caller (Qt's over BlueZ does), or on a later turn of the event loop (the simulator's).
  virtual QCoro::Task<AdapterState> adapterState() = 0;
  virtual QCoro::Task<QList<BondedDevice>> bondedDevices() = 0;
  // A link to the reader of that MAC address, not made yet: its steps make it.
  virtual std::shared_ptr<BleLink> linkTo(QString mac) = 0;
  // A discovery of the Low Energy devices nearby, not started yet; BleUnsupportedError where
  // there is no central. Every device heard is reported: which of them are readers is the
  // caller's choice.
  virtual std::unique_ptr<BleDiscovery> makeDiscovery() = 0;
};

}  // namespace corvitag
