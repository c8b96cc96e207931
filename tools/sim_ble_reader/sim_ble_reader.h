#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class QTcpServer;
class QTcpSocket;

namespace keltrin::sim {

// One settings frame the host wrote, as the reader decoded it (each fragment on its own).
struct BleFrameSeen {
  int flags = 0;
  int sequence = 0;
  int opcode = 0;
  QByteArray data;
};

// A Bluetooth LE badge reader and the central that reaches it, as the program sees them through
// its simulator central (corvitag_ble/gateway/simulator_central.h), on 127.0.0.1. The reader
// keeps settings of its own and answers the settings frames from them, decoding and encoding
// them with its own code (never the program's), so a disagreement between the two shows. Its
// answers longer than `answerChunk` data bytes come in fragments. It echoes the serial text it is
// sent, takes a firmware image, and sends badge tags, battery reports and serial text when told
// to. Every frame it is written is recorded; the switches below make it misbehave. One program
// connection at a time. UI thread only.
class SimBleReader : public QObject {
  Q_OBJECT

 public:
  // A device its adapter hears advertising while it scans.
  struct Advert {
    QString mac;
    QString name;
    QStringList services;
    int rssi = -60;
    bool lowEnergy = true;
  };

  struct Options {
    quint16 port = 0;  // 0: any free port
    QString mac = QStringLiteral("C0:FF:EE:00:00:01");
    // The name it is bonded under and its settings name.
    QString name = QStringLiteral("TesselBLE Sim");
    bool bonded = true;
    bool adapterOn = true;
    int mtu = 247;
    // Answer data bytes per notification; longer answers are fragmented.
    int answerChunk = 48;
    // The level it reports as the program subscribes to it; none: it reports nothing.
    std::optional<int> batteryOnConnect = 87;
    // Whether a scan hears the reader itself, advertising its service.
    bool advertising = true;
    int advertisedRssi = -52;
    // Other devices a scan hears: by default a heart-rate band, which is no reader.
    QList<Advert> neighbours = {{QStringLiteral("F0:0D:00:00:00:02"), QStringLiteral("Pulse Band"),
                                 {QStringLiteral("0000180d-0000-1000-8000-00805f9b34fb")}, -71, true}};
    // How long a scan runs once it has heard everything.
    int scanMs = 400;
    // It tells the central its adapter's state as soon as the program connects, and the central
    // then answers the adapter's state at once, without waiting, as Qt does over BlueZ. Otherwise
    // the central asks for it each time (the "adapter" request) and waits for the answer.
    bool announcesAdapter = true;
  };

  // The reader's settings as it keeps them.
  struct Settings {
    QByteArray name;
    int feedbackFlags = 0x03;
    int brightness = 80;
    QList<QByteArray> palette;  // sixteen slots of 4 bytes
    QByteArray sleep;           // 5 bytes
    QByteArray serial;          // 8 bytes
    // A reader whose serial settings can only be written answers a read with invalidParam.
    bool serialReadable = true;
  };

  explicit SimBleReader(QObject* parent = nullptr);
  ~SimBleReader() override;

  bool start(Options options);
  void stop();
  quint16 port() const;
  // "127.0.0.1:<port>", as the program takes it in KELTRIN_BLE_SIMULATOR.
  QString address() const;
  const Options& options() const { return options_; }
  Settings& settings() { return settings_; }
  void restoreDefaults();

  // --- switches
  // Never answers that opcode.
  void setSilent(int opcode, bool silent);
  // Answers that opcode with this status and nothing else; none: normally.
  void setStatusFor(int opcode, std::optional<int> status);
  // Connect attempts fail.
  void setRefuseConnects(bool refuse) { refuseConnects_ = refuse; }
  // Switching notifications on fails.
  void setRefuseNotifications(bool refuse) { refuseNotifications_ = refuse; }
  // The firmware image is refused once complete.
  void setRefuseFirmware(bool refuse) { refuseFirmware_ = refuse; }
  // Its scans fail at once for this reason; none: they do not.
  void setScanFailure(const QString& reason) { scanFailure_ = reason; }
  // Whether its serial port is looped back (what it is sent comes back as serial text).
  void setSerialLoopback(bool loopback) { serialLoopback_ = loopback; }
  void setBonded(bool bonded) { options_.bonded = bonded; }
  // The central's requests of that kind wait, unanswered, until released: "connect" (the
  // controller's connection), "services" and "characteristics" (the discovery), "mtu",
  // "disconnect", "notify", "write", "read", ...
  void holdRequests(const QString& request, bool hold);
  // Handles the requests held so far, in the order they came.
  void releaseHeld();
  int heldCount() const { return int(held_.size()); }

  // --- what it sends
  void sendTag(const QString& text);
  void sendBattery(int level);
  void sendBatteryStatus(bool charging, bool powerGood, int millivolts = 4100, int celsius = 25);
  void sendSerialText(const QByteArray& bytes);
  // Any bytes on the settings characteristic.
  void sendFeedbackBytes(const QByteArray& bytes);
  // The link is lost, as a reader going out of range.
  void dropLink();

  // --- what it saw
  const QList<BleFrameSeen>& frames() const { return frames_; }
  QList<BleFrameSeen> framesWithOpcode(int opcode) const;
  int connectAttempts() const { return connectAttempts_; }
  int scans() const { return scans_; }
  bool linked() const { return linked_; }
  bool programConnected() const;
  // The access decisions it was told (0 denied, 1 granted, 2 granted with a warning).
  const QList<int>& accessFeedback() const { return accessFeedback_; }
  const QByteArray& firmware() const { return firmware_; }

  // The reader's own frame code.
  static quint16 crc(const QByteArray& bytes);
  static QByteArray frame(int flags, int sequence, int opcode, const QByteArray& data);
  static std::optional<BleFrameSeen> decode(const QByteArray& bytes);
  static QString opcodeName(int opcode);

 Q_SIGNALS:
  void frameSeen(const keltrin::sim::BleFrameSeen& frame);
  void linkChanged(bool up);
  void accessFeedbackReceived(int result);
  // A line for the program's console.
  void note(const QString& line);

 private:
  void onConnection();
  void onReadyRead();
  void handle(const QJsonObject& request);
  void reply(int id, QJsonObject answer);
  void fail(int id, const QString& error);
  void notify(const QString& characteristic, const QByteArray& value);
  void onFeedbackWrite(const QByteArray& bytes);
  void onFrame(const BleFrameSeen& frame);
  void answer(int sequence, int opcode, int status, const QByteArray& payload = {});
  // Frames of the reader's own (not answers), fragmented as its answers are.
  void sendOwn(int opcode, const QByteArray& data);
  void onFileControl(const QByteArray& bytes);
  void onFileData(const QByteArray& bytes);
  QByteArray deviceInfo() const;
  void setLinked(bool up);

  Options options_;
  Settings settings_;
  QTcpServer* server_ = nullptr;
  QPointer<QTcpSocket> client_;
  QByteArray buffer_;
  bool linked_ = false;
  QSet<QString> notifying_;
  QSet<int> silent_;
  QSet<QString> holding_;
  QList<QJsonObject> held_;
  QHash<int, int> statusFor_;
  bool refuseConnects_ = false;
  bool refuseFirmware_ = false;
  bool serialLoopback_ = true;
  bool refuseNotifications_ = false;
  QString scanFailure_;
  QList<BleFrameSeen> frames_;
  int connectAttempts_ = 0;
  int scans_ = 0;
  QList<int> accessFeedback_;
  int battery_ = 0;
  int ownSequence_ = 0x80;
  // The host's fragmented serial transmission being joined.
  QByteArray serialIn_;
  std::optional<int> serialNext_;
  // The firmware image being received.
  std::optional<qint64> firmwareSize_;
  QByteArray firmwareIn_;
  QByteArray firmware_;
};

}  // namespace keltrin::sim
