#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "corvitag_ble/gateway/ble_central.h"
#include "corvitag_ble/models/ble_models.h"
#include "corvitag_ble/utils/ble_async.h"
#include "corvitag_ble/utils/ble_clock.h"

namespace corvitag {

// The one link between the package and a badge reader. It connects to a reader by its MAC
// address, writes settings frames to it, runs a firmware transfer, and republishes what the
// reader sends on its streams (the signals below), which the settings service, the reader state
// and the screens listen to. After dispose() the streams are closed: streamsClosed() is their
// last signal. UI thread only.
class BleGateway : public QObject {
  Q_OBJECT

 public:
  // Assumed while no link reports its own.
  static constexpr int kDefaultMtu = 247;
  // How long a reader may take to confirm a disconnect before it is left to itself.
  static constexpr qint64 kDisconnectTimeoutMs = 4000;
  // How long the reader may take to answer a firmware transfer's command.
  static constexpr qint64 kFileAnswerTimeoutMs = 5000;
  // How long each step of a connect may take: the controller's connection, the service and the
  // characteristic discovery, the MTU (whose time-out leaves the link on the MTU it has), and
  // then each notification switched on and the mode read.
  static constexpr qint64 kConnectTimeoutMs = 10000;
  static constexpr qint64 kDiscoveryTimeoutMs = 10000;
  static constexpr qint64 kMtuTimeoutMs = 5000;
  static constexpr qint64 kAnswerTimeoutMs = 5000;
  // How long a connect waits for the adapter to tell its state (Qt tells it at once).
  static constexpr qint64 kAdapterTimeoutMs = 5000;

  BleGateway(std::shared_ptr<BleCentral> central, std::shared_ptr<BleClock> clock, QObject* parent = nullptr);
  ~BleGateway() override;

  // True when the link is up with that reader (at once when it already is). False when the
  // adapter is off or the connection fails (reported to CrashLogger); a failure to read the
  // adapter's state (no central, no answer within kAdapterTimeoutMs) is thrown.
  QCoro::Task<bool> connectDirectByMac(QString mac);
  // Completes when the link is down. A call while one runs returns at once.
  QCoro::Task<void> disconnect();
  // Gives up the connect under way (waiting for the adapter or making its link), which then
  // yields false at once; nothing when none runs.
  void abandonConnect();
  // Disconnects and closes the streams.
  void dispose();
  bool isDisposed() const { return disposed_; }

  // The link's MTU; 247 without a link or when it reports none.
  int currentMtu() const;
  // The MAC address of the reader the link is up with.
  std::optional<QString> currentDevice() const;

  // Fails with "Feedback characteristic not found" without a link to the reader's settings.
  QCoro::Task<void> writeSettingsFrame(QByteArray frame);
  // Sends a firmware image to the reader, reporting progress from 0 to 1; 1 only once the reader
  // has accepted the whole image. An image it refuses at the end completes without 1. Fails
  // with "File transfer characteristics not found" without a link that takes firmware.
  QCoro::Task<void> uploadFile(QString path, std::function<void(double)> onProgress);
  // Stops a running firmware transfer before its next chunk; it then fails with "Upload aborted".
  // Nothing while none runs.
  void cancelUpload();
  // Publishes serial text (not when empty) on serialRxTextReceived.
  void emitSerialRx(const QString& text);

 Q_SIGNALS:
  // The streams, in the order the reader's link defines them.
  void deviceModeReceived(corvitag::DeviceMode mode);
  // gattValueStream: the text read from a badge.
  void gattValueReceived(const QString& text);
  // batteryLevelStream: percent.
  void batteryLevelReceived(int percent);
  // batteryStatusStream
  void batteryStatusReceived(const corvitag::BatteryStatus& status);
  // connectionStateStream: the link is up (true) or down (false).
  void connectionStateChanged(bool linkUp);
  void rawDataReceived(const QByteArray& bytes);
  // feedbackNotifyStream: each notification of the settings characteristic as it came.
  void feedbackNotified(const QByteArray& bytes);
  // badgeEventStream
  void badgeEventReceived(const corvitag::BadgeEvent& event);
  // serialRxTextStream
  void serialRxTextReceived(const QString& text);
  // The streams end; nothing follows.
  void streamsClosed();

 private:
  QCoro::Task<void> connectLink(QString mac);
  // One step of a connect on `link`, within `timeoutMs`; ended early by the link's loss or by
  // resetLink().
  QCoro::Task<void> linkStep(std::shared_ptr<BleLink> link, std::function<QCoro::Task<void>()> step, qint64 timeoutMs,
                             QString whatTimedOut);
  static QCoro::Task<void> runStep(std::shared_ptr<BleLink> link, std::function<QCoro::Task<void>()> step,
                                   std::shared_ptr<Signal> done);
  void cancelSubscriptions();
  // No current and no pending device, no characteristics; a connect under way is given up.
  void resetLink();
  void onNotified(const QString& characteristic, const QByteArray& value);
  void onLinkLost(BleLink* link);
  QCoro::Task<int> fileAnswer(int command);

  std::shared_ptr<BleCentral> central_;
  std::shared_ptr<BleClock> clock_;
  std::shared_ptr<BleLink> current_;
  std::optional<QString> pendingMac_;
  // The link being made, and its step under way.
  std::shared_ptr<BleLink> pendingLink_;
  std::shared_ptr<Signal> pendingStep_;
  // The adapter's state a connect waits for.
  std::shared_ptr<Completer<AdapterState>> pendingAdapter_;
  // The reader's characteristics the link has (reader_gatt.h).
  QStringList characteristics_;
  // To the link's notifications and its loss.
  QList<QMetaObject::Connection> subscriptions_;
  // Counts links made and given up: a connect that finds it moved on drops what it made.
  quint64 linkGeneration_ = 0;
  bool disconnecting_ = false;
  bool disposed_ = false;
  // The firmware transfer's next answer from the reader.
  std::shared_ptr<Completer<QByteArray>> fileAnswer_;
  bool uploading_ = false;
  bool uploadCancelled_ = false;
};

}  // namespace corvitag
