#pragma once

#include <QHashFunctions>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

namespace corvitag {

// A reader as the screens list it. Two values are the same reader when their ids (the MAC
// address) are equal, whatever the rest says.
struct BleDeviceInfo {
  Q_GADGET
  Q_PROPERTY(QString name MEMBER name)
  Q_PROPERTY(QString id MEMBER id)
  Q_PROPERTY(QStringList serviceUuids MEMBER serviceUuids)
  Q_PROPERTY(int rssi MEMBER rssi)

 public:
  QString name;
  QString id;
  QStringList serviceUuids;
  int rssi = 0;

  // "BleDeviceInfo(name: <name>, uuid: <id>, rssi: <rssi>)"
  QString toString() const;
  friend bool operator==(const BleDeviceInfo& a, const BleDeviceInfo& b) { return a.id == b.id; }
};

inline size_t qHash(const BleDeviceInfo& device, size_t seed = 0) { return qHash(device.id, seed); }

}  // namespace corvitag

Q_DECLARE_METATYPE(corvitag::BleDeviceInfo)
