#pragma once

#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTcpSocket>

#include <memory>
#include <optional>

#include "corvitag_ble/gateway/ble_central.h"
#include "corvitag_ble/utils/ble_async.h"

namespace corvitag {

class SimulatorDiscovery;
class SimulatorLink;

// The central of a simulated reader (tools/sim_ble_reader) reached over TCP, for tests and for
// trying the program by hand on a machine without a reader. One JSON object per line each way:
//
//   {"id":1,"op":"adapter"}                           {"id":1,"ok":true,"state":"on"}
//   {"id":2,"op":"bonded"}                            {"id":2,"ok":true,"devices":[{"mac":..,"name":..}]}
//   {"id":3,"op":"connect","mac":"C0:FF:EE:00:00:01"} {"id":3,"ok":true}
//   {"id":4,"op":"services"}                          {"id":4,"ok":true,"services":[..]}
//   {"id":5,"op":"characteristics"}                   {"id":5,"ok":true,"characteristics":[..]}
//   {"id":6,"op":"mtu"}                               {"id":6,"ok":true,"mtu":247}
//   {"id":7,"op":"write","char":..,"data":"<hex>","response":true}
//   {"id":8,"op":"read","char":..}                    {"id":8,"ok":true,"data":"<hex>"}
//   {"id":9,"op":"notify","char":..,"on":true}
//   {"id":10,"op":"disconnect"}
//   {"id":11,"op":"scan"}                             {"id":11,"ok":true} once the scan has ended
//   a failure: {"id":..,"ok":false,"error":"..."}
//
// and from the simulator at any time {"event":"notify","char":..,"data":"<hex>"} or
// {"event":"lost"}, and while it scans {"event":"advert","mac":..,"name":..,"services":[..],
// "rssi":-52,"le":true} for each device it hears. A simulator that sends {"event":"adapter",
// "state":"on"} as it is reached has its adapter's state answered at once from then on, without
// waiting, as Qt answers it over BlueZ; one that does not is asked each time. Like BlueZ, the
// central remembers the devices heard, and a discovery reports them at once as it starts.
// UI thread only.
class SimulatorCentral final : public BleCentral {
  Q_OBJECT

 public:
  SimulatorCentral(QString host, quint16 port, QObject* parent = nullptr);
  ~SimulatorCentral() override;

  // "127.0.0.1:47800", "localhost:47800" or a port alone (127.0.0.1); none for anything else.
  struct Address {
    QString host;
    quint16 port = 0;
  };
  static std::optional<Address> parseAddress(const QString& text);

  QCoro::Task<AdapterState> adapterState() override;
  QCoro::Task<QList<BondedDevice>> bondedDevices() override;
  std::shared_ptr<BleLink> linkTo(QString mac) override;
  // The simulator's scan; a discovery started takes the adverts from the one before.
  std::unique_ptr<BleDiscovery> makeDiscovery() override;

 private:
  friend class SimulatorDiscovery;
  friend class SimulatorLink;

  // The answer to one request, or BleLinkError with the simulator's reason. A request of the link
  // fails when the link is lost.
  QCoro::Task<QJsonObject> request(QJsonObject message, bool ofLink = false);
  QCoro::Task<void> ensureConnected();
  void onReadyRead();
  void onSocketGone();
  void failPending(const QString& reason);
  void linkLost();
  void rememberHeard(const QJsonObject& advert);

  QString host_;
  quint16 port_;
  QTcpSocket socket_;
  QByteArray buffer_;
  int nextId_ = 1;
  QHash<int, std::shared_ptr<Completer<QJsonObject>>> pending_;
  QSet<int> linkRequests_;
  std::shared_ptr<Signal> connecting_;
  QPointer<SimulatorLink> link_;
  QPointer<SimulatorDiscovery> discovery_;
  // What the simulator said of its adapter on this connection.
  std::optional<AdapterState> announcedAdapter_;
  // Every device heard so far, as last heard, in the order first heard.
  QList<QJsonObject> heard_;
  // Being destroyed: nothing more is asked.
  bool gone_ = false;
};

}  // namespace corvitag
