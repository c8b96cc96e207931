#include "corvitag_ble/providers/connection_notifier.h"

#include <QLoggingCategory>

#include "corvitag_ble/gateway/ble_gateway.h"
#include "corvitag_ble/providers/ble_providers.h"
#include "corvitag_ble/providers/reader_notifiers.h"
#include "corvitag_ble/utils/crash_logger.h"
#include "corvitag_ble/utils/text_literal.h"

namespace corvitag {

namespace {

Q_LOGGING_CATEGORY(lcBle, "corvitag.ble")

using corvitag::s;

void report(const char* context, std::exception_ptr error) {
  CrashLogger::instance().recordError(QString::fromLatin1(context), std::move(error));
}

// The delay before the next reconnect try, by the tries made since the link was lost.
qint64 baseRetryDelayMs(int attempts) {
  if (attempts <= 1) return 2000;
  if (attempts == 2) return 5000;
  if (attempts == 3) return 10000;
  return 20000;
}

}  // namespace

ConnectionNotifier::ConnectionNotifier(BleProviderContainer& container)
    : container_(container), clock_(container.environment().clock) {}

ConnectionNotifier::~ConnectionNotifier() { QObject::disconnect(subscription_); }

void ConnectionNotifier::start() {
  subscription_ = connect(&gw(), &BleGateway::connectionStateChanged, this, &ConnectionNotifier::onLinkState);
  detachTask(initBleWhenReady(), s("ConnectionNotifier.initBleWhenReady"));
}

BleGateway& ConnectionNotifier::gw() { return container_.bleGateway(); }

void ConnectionNotifier::setState(BleConnectionState state) {
  if (state == state_) return;
  state_ = std::move(state);
  Q_EMIT stateChanged();
}

BleConnectionState ConnectionNotifier::withStatus(const char* key, const QString& argument) const {
  BleConnectionState next = state_;
  next.status = OperatorText{textKey(key), argument};
  return next;
}

void ConnectionNotifier::onLinkState(bool linkUp) {
  if (linkUp || !state_.isConnected) return;
  BleConnectionState next = withStatus("ble_status_device_disconnected");
  next.isConnected = false;
  setState(next);
  container_.batteryNotifier().clear();
  // Lost while reconnecting is held off, it is still lost: it is tried once that ends.
  attempts_ = 0;
  linkLost_ = true;
  scheduleAutoConnectRetry();
}

QCoro::Task<void> ConnectionNotifier::initBleWhenReady() {
  const QPointer<ConnectionNotifier> self(this);
  const std::shared_ptr<BleClock> clock = clock_;
  co_await checkBleAvailable();
  if (!self) co_return;
  co_await sleepFor(clock, kReconnectPauseMs);
  if (!self) co_return;
  co_await tryAutoReconnect();
}

QCoro::Task<void> ConnectionNotifier::checkBleAvailable() {
  const QPointer<ConnectionNotifier> self(this);
  bool available = false;
  try {
    // The central is the container's: what waits on it does not keep it.
    co_await container_.environment().central->adapterState();
    available = true;
  } catch (...) {
    // Said once, as the platform's answer; the reader then simply never connects.
    qCInfo(lcBle).noquote() << "Bluetooth LE:" << errorText(std::current_exception());
  }
  if (!self) co_return;
  BleConnectionState next = state_;
  next.bleAvailable = available;
  setState(next);
}

QCoro::Task<void> ConnectionNotifier::raceConnect(QPointer<ConnectionNotifier> self, std::shared_ptr<AsyncMutex> lock,
                                                  QString mac, std::shared_ptr<Attempt> attempt) {
  try {
    const AsyncMutex::Lock held = co_await lock->lock();
    // Cancelled while an earlier attempt held the link: nothing to connect.
    if (!self || attempt->outcome->isCompleted()) co_return;
    const QPointer<BleGateway> gateway(&self->gw());
    const bool linked = co_await gateway->connectDirectByMac(mac);
    attempt->outcome->complete(linked);
  } catch (...) {
    attempt->outcome->completeError(std::current_exception());
  }
}

QCoro::Task<void> ConnectionNotifier::connectToDevice(BleDeviceInfo reader) {
  const QPointer<ConnectionNotifier> self(this);
  retryTimer_.reset();
  // An automatic try still running leaves the link and the state to this connect. A lost link
  // stays lost until this connect brings it back: one that fails (the reader still away) leaves
  // it to its retries again.
  ++manualConnects_;
  const auto attempt = std::make_shared<Attempt>();
  attempt_ = attempt;
  const QString name = reader.name.isEmpty() ? reader.id : reader.name;
  BleConnectionState connecting = withStatus("ble_status_connecting_to", name);
  connecting.isConnecting = true;
  setState(connecting);
  bool cancelledOut = false;
  try {
    const bool permitted = co_await container_.environment().requestBluetoothPermission();
    if (!self) co_return;
    if (!permitted) {
      BleConnectionState refused = withStatus("ble_status_permission_required");
      refused.isConnecting = false;
      setState(refused);
    } else if (attempt->cancelled) {
      setState(withStatus("ble_status_connection_cancelled"));
    } else {
      // A connect still under way, automatic or manual, is given up for this one rather than
      // waited for; before this one starts, because nothing on its way need wait (a free lock,
      // an adapter that answers at once, as Qt's does) and it may already be making its link
      // when raceConnect returns.
      gw().abandonConnect();
      detachTask(raceConnect(self, connectLock_, reader.id, attempt), s("ConnectionNotifier.connectToDevice"));
      const std::optional<bool> linked = co_await attempt->outcome->wait();
      if (!self) co_return;
      // A newer connect took over from this one: the state is its.
      if (attempt_ != attempt) co_return;
      if (!linked) {
        setState(withStatus("ble_status_connection_cancelled"));
        cancelledOut = true;
      } else if (*linked) {
        BleConnectionState connected = withStatus("ble_status_connected_to", name);
        connected.isConnected = true;
        connected.connectedDeviceName = name;
        setState(connected);
        suppressed_ = false;
        linkLost_ = false;
        container_.deviceHistory().saveDevice(reader);
        startBatteryTimeout();
      } else {
        setState(withStatus("ble_status_failed_to_connect_to", name));
      }
    }
  } catch (...) {
    if (!self || attempt_ != attempt) co_return;
    if (attempt->cancelled) {
      setState(withStatus("ble_status_connection_cancelled"));
    } else {
      setState(withStatus("ble_status_connection_error", errorText(std::current_exception())));
      report("ConnectionNotifier.connectToDevice", std::current_exception());
    }
  }
  if (cancelledOut) {
    // What the link made meanwhile goes down again.
    const QPointer<BleGateway> gateway(&gw());
    try {
      co_await gateway->disconnect();
    } catch (...) {
    }
    if (!self) co_return;
  }
  BleConnectionState done = state_;
  done.isConnecting = false;
  setState(done);
  if (attempt_ != attempt) co_return;
  attempt_.reset();
  // Not brought back by hand: tried again on its schedule, from the start (once the picker that
  // holds reconnecting off has closed, when this connect was its pick).
  if (linkLost_ && !state_.isConnected) {
    attempts_ = 0;
    scheduleAutoConnectRetry();
  }
}

void ConnectionNotifier::cancelConnection() {
  if (!state_.isConnecting || !attempt_ || attempt_->cancelled) return;
  attempt_->cancelled = true;
  const std::shared_ptr<Attempt> attempt = attempt_;
  attempt->outcome->complete(std::nullopt);
}

QCoro::Task<void> ConnectionNotifier::disconnect() {
  const QPointer<ConnectionNotifier> self(this);
  suppressed_ = true;
  linkLost_ = false;
  retryTimer_.reset();
  batteryTimer_.reset();
  attempts_ = 0;
  BleConnectionState disconnecting = withStatus("ble_status_disconnecting");
  disconnecting.isConnected = false;
  setState(disconnecting);
  container_.batteryNotifier().clear();
  const QPointer<BleGateway> gateway(&gw());
  bool failed = false;
  try {
    co_await gateway->disconnect();
  } catch (...) {
    failed = true;
    report("ConnectionNotifier.disconnect", std::current_exception());
  }
  if (!self) co_return;
  setState(withStatus(failed ? "ble_status_disconnect_error" : "ble_status_disconnected"));
}

void ConnectionNotifier::setAutoReconnectSuppressed(bool suppressed) {
  const bool lifted = suppressed_ && !suppressed;
  suppressed_ = suppressed;
  if (suppressed) {
    retryTimer_.reset();
    return;
  }
  // Held off around a lost link (the picker open, and nothing picked), the link would otherwise
  // never be tried again: it goes back to its schedule, from the start, as when it was lost.
  if (lifted && linkLost_ && !state_.isConnected && !state_.isConnecting) {
    attempts_ = 0;
    scheduleAutoConnectRetry();
  }
}

QCoro::Task<bool> ConnectionNotifier::tryAutoReconnect() {
  const QPointer<ConnectionNotifier> self(this);
  if (suppressed_ || state_.isConnected || state_.isConnecting) co_return state_.isConnected;
  ++attempts_;
  const quint64 manualAtStart = manualConnects_;
  const auto overtaken = [this, manualAtStart] { return manualConnects_ != manualAtStart; };
  const std::shared_ptr<BleClock> clock = clock_;
  const bool permitted = co_await container_.environment().requestBluetoothPermission();
  if (!self || !permitted) co_return false;

  QString id;
  QString name;
  try {
    const QList<BleDeviceInfo> paired = co_await container_.companionDevice().getAssociatedDevices();
    if (!paired.isEmpty()) {
      id = paired.first().id;
      name = paired.first().name;
    }
  } catch (...) {
    if (self) report("ConnectionNotifier.tryAutoReconnect.companion", std::current_exception());
  }
  if (!self) co_return false;
  bool adapterMissing = false;
  if (id.isEmpty()) {
    try {
      const QList<BondedDevice> bonded = co_await container_.environment().central->bondedDevices();
      for (const BondedDevice& device : bonded) {
        if (device.name.startsWith(QLatin1String(kBondedNamePrefix))) {
          id = device.mac;
          name = device.name;
          break;
        }
      }
    } catch (...) {
      adapterMissing = true;
      report("ConnectionNotifier.tryAutoReconnect.bonded", std::current_exception());
    }
    if (!self) co_return false;
  }
  if (id.isEmpty()) {
    // The adapter or the Bluetooth service went away with the link, often only for a moment: the
    // reader is looked for again on the lost link's schedule, so that it comes back by itself
    // once they do. A machine that never had them (the start-up's try) is not asked again.
    if (adapterMissing && linkLost_ && !overtaken()) scheduleAutoConnectRetry();
    co_return false;
  }
  // What came while the reader was looked for decides first.
  if (overtaken() || suppressed_ || state_.isConnected || state_.isConnecting) co_return state_.isConnected;
  if (name.isEmpty()) name = id;
  BleConnectionState reconnecting = withStatus("ble_status_reconnecting_to", name);
  reconnecting.isConnecting = true;
  setState(reconnecting);

  const auto stopConnecting = [this] {
    BleConnectionState stopped = state_;
    stopped.isConnecting = false;
    setState(stopped);
    return state_.isConnected;
  };
  for (int attempt = 1; attempt <= 2; ++attempt) {
    if (overtaken()) co_return state_.isConnected;
    if (suppressed_ || state_.isConnected) co_return stopConnecting();
    bool linked = false;
    try {
      const std::shared_ptr<AsyncMutex> lock = connectLock_;
      const AsyncMutex::Lock held = co_await lock->lock();
      if (self && !overtaken()) {
        const QPointer<BleGateway> gateway(&gw());
        linked = co_await gateway->connectDirectByMac(id);
      }
    } catch (...) {
      CrashLogger::instance().recordError(s("ConnectionNotifier.tryAutoReconnect.attempt") + QString::number(attempt),
                                          std::current_exception());
    }
    if (!self) co_return false;
    if (overtaken()) co_return state_.isConnected;
    if (linked) {
      BleConnectionState connected = withStatus("ble_status_connected_to", name);
      connected.isConnected = true;
      connected.isConnecting = false;
      connected.connectedDeviceName = name;
      setState(connected);
      startBatteryTimeout();
      attempts_ = 0;
      linkLost_ = false;
      co_return true;
    }
    if (attempt == 1) {
      co_await sleepFor(clock, kReconnectPauseMs);
      if (!self) co_return false;
      if (overtaken()) co_return state_.isConnected;
      if (state_.isConnected || suppressed_) co_return stopConnecting();
    }
  }
  BleConnectionState unreachable = withStatus("ble_status_could_not_reach", name);
  unreachable.isConnecting = false;
  setState(unreachable);
  scheduleAutoConnectRetry();
  co_return false;
}

QCoro::Task<void> ConnectionNotifier::reconnectInBackground() { co_await tryAutoReconnect(); }

void ConnectionNotifier::scheduleAutoConnectRetry() {
  if (suppressed_ || state_.isConnected || state_.isConnecting) return;
  const qint64 base = baseRetryDelayMs(attempts_);
  const int jitter = int(base / 4);
  const qint64 delay = base + container_.environment().retryJitter(2 * jitter) - jitter;
  retryTimer_ = clock_->startTimer(delay, [this] {
    retryTimer_.reset();
    if (state_.isConnected || state_.isConnecting || suppressed_) return;
    detachTask(reconnectInBackground(), s("ConnectionNotifier.tryAutoReconnect"));
  });
}

void ConnectionNotifier::startBatteryTimeout() {
  batteryTimer_ = clock_->startTimer(kBatteryTimeoutMs, [this] {
    batteryTimer_.reset();
    BatteryNotifier& battery = container_.batteryNotifier();
    if (state_.isConnected && !battery.state().level) battery.setUnavailable();
  });
}

}  // namespace corvitag
