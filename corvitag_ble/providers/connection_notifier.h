#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "corvitag_ble/models/ble_device_info.h"
#include "corvitag_ble/models/reader_states.h"
#include "corvitag_ble/utils/ble_async.h"
#include "corvitag_ble/utils/ble_clock.h"

namespace corvitag {

class BleGateway;
class BleProviderContainer;

// The connection to the reader: connect (with cancel), disconnect, and the automatic reconnect,
// first to the reader paired through the platform, else to a bonded reader named "TesselBLE...".
// A lost link is tried again after about 2, 2, 5 and 10 seconds and then every 20 (a quarter
// either way at random) until it is back or the operator disconnects, and so also while the
// adapter or the Bluetooth service that went with the link is missing. A connect by hand that
// does not bring the link back (the reader still away) leaves it to that schedule again, from
// its start. Reconnecting held off meanwhile (the picker open), the link goes back to the start
// of that schedule once it is allowed again. Connects run one at a time: a
// manual connect takes over from the connect under way, automatic or manual, giving it up rather
// than waiting for it; each step of a connect has its own time-out (BleGateway), so none holds up
// the next. UI thread only.
class ConnectionNotifier : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isConnected READ isConnected NOTIFY stateChanged)
  Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY stateChanged)
  // Empty until the first connection.
  Q_PROPERTY(QString connectedDeviceName READ connectedDeviceName NOTIFY stateChanged)
  // The status line in English; screens show Tr.t(statusKey).arg(statusArgument).
  Q_PROPERTY(QString connectionStatus READ connectionStatus NOTIFY stateChanged)
  Q_PROPERTY(QString statusKey READ statusKey NOTIFY stateChanged)
  Q_PROPERTY(QString statusArgument READ statusArgument NOTIFY stateChanged)
  Q_PROPERTY(bool bleAvailable READ bleAvailable NOTIFY stateChanged)

 public:
  // The pause before the start-up's reconnect and between the two attempts of a try.
  static constexpr qint64 kReconnectPauseMs = 2000;
  // A reader connected this long without reporting its battery has none to report.
  static constexpr qint64 kBatteryTimeoutMs = 15000;
  // Readers the automatic reconnect takes when none is paired through the platform.
  static constexpr const char* kBondedNamePrefix = "TesselBLE";

  explicit ConnectionNotifier(BleProviderContainer& container);
  ~ConnectionNotifier() override;

  // Follows the link and starts the start-up's reconnect (the container calls it once).
  void start();

  const BleConnectionState& state() const { return state_; }
  bool isConnected() const { return state_.isConnected; }
  bool isConnecting() const { return state_.isConnecting; }
  QString connectedDeviceName() const { return state_.connectedDeviceName.value_or(QString()); }
  QString connectionStatus() const { return state_.connectionStatus(); }
  QString statusKey() const { return state_.status.key; }
  QString statusArgument() const { return state_.status.argument; }
  bool bleAvailable() const { return state_.bleAvailable; }

  // Completes when the attempt has ended; the state tells how.
  QCoro::Task<void> connectToDevice(BleDeviceInfo reader);
  // Stops waiting for a running connectToDevice; nothing at any other time.
  Q_INVOKABLE void cancelConnection();
  // Completes when the link is down. No reconnect follows until a manual connect succeeds.
  QCoro::Task<void> disconnect();
  // True when a reconnect succeeded.
  QCoro::Task<bool> tryAutoReconnect();
  // Held off, no reconnect is tried; allowed again, a lost link not brought back meanwhile is
  // tried again on its schedule.
  Q_INVOKABLE void setAutoReconnectSuppressed(bool suppressed);
  bool isAutoReconnectSuppressed() const { return suppressed_; }
  // Whether a reconnect try is waiting for its time.
  bool retryScheduled() const { return retryTimer_ != nullptr; }

 Q_SIGNALS:
  void stateChanged();

 private:
  // A manual connect's race between the link and the operator's cancel.
  struct Attempt {
    std::shared_ptr<Completer<std::optional<bool>>> outcome = Completer<std::optional<bool>>::create();
    bool cancelled = false;
  };

  void setState(BleConnectionState state);
  // The state with a new status line.
  BleConnectionState withStatus(const char* key, const QString& argument = {}) const;
  void onLinkState(bool linkUp);
  QCoro::Task<void> initBleWhenReady();
  QCoro::Task<void> checkBleAvailable();
  QCoro::Task<void> reconnectInBackground();
  void scheduleAutoConnectRetry();
  void startBatteryTimeout();
  BleGateway& gw();
  static QCoro::Task<void> raceConnect(QPointer<ConnectionNotifier> self, std::shared_ptr<AsyncMutex> lock,
                                       QString mac, std::shared_ptr<Attempt> attempt);

  BleProviderContainer& container_;
  std::shared_ptr<BleClock> clock_;
  BleConnectionState state_;
  QMetaObject::Connection subscription_;
  std::shared_ptr<Attempt> attempt_;
  bool suppressed_ = false;
  std::unique_ptr<BleClock::Timer> batteryTimer_;
  int attempts_ = 0;
  // A link was lost and has not come back, by a reconnect or by a connect by hand, and the
  // operator has not let it go since.
  bool linkLost_ = false;
  std::unique_ptr<BleClock::Timer> retryTimer_;
  // One link attempt at a time, manual or automatic.
  std::shared_ptr<AsyncMutex> connectLock_ = std::make_shared<AsyncMutex>();
  // Counts manual connects: an automatic try that sees it change leaves the state to them.
  quint64 manualConnects_ = 0;
};

}  // namespace corvitag
