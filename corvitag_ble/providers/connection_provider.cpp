/*
 * Gathers the state signals of five of the container's notifiers into changed() and answers the
 * getters straight from the container, so no copy of their state is kept here. Once dispose() has
 * emptied container_, the getters answer as they do without a reader.
 */
#include "corvitag_ble/providers/connection_provider.h"

#include "corvitag_ble/providers/connection_notifier.h"
#include "corvitag_ble/providers/reader_notifiers.h"
#include "corvitag_ble/settings/settings_service.h"
#include "corvitag_ble/utils/crash_logger.h"

namespace corvitag {

ConnectionProvider::ConnectionProvider(BleEnvironment environment, QObject* parent)
    : QObject(parent), container_(std::make_unique<BleProviderContainer>(std::move(environment))) {
  // Carries no detail of what changed, so a listener has to read the getters again.
  const auto relay = [this] { Q_EMIT changed(); };
  subscriptions_ << connect(&container_->connectionNotifier(), &ConnectionNotifier::stateChanged, this, relay);
  subscriptions_ << connect(&container_->tagDataNotifier(), &TagDataNotifier::stateChanged, this, relay);
  subscriptions_ << connect(&container_->batteryNotifier(), &BatteryNotifier::stateChanged, this, relay);
  subscriptions_ << connect(&container_->fileTransferNotifier(), &FileTransferNotifier::stateChanged, this, relay);
  subscriptions_ << connect(&container_->deviceHistory(), &DeviceHistoryNotifier::stateChanged, this, relay);
}

ConnectionProvider::~ConnectionProvider() { dispose(); }

bool ConnectionProvider::isConnected() const { return container_ && container_->connectionNotifier().isConnected(); }

std::optional<int> ConnectionProvider::batteryLevel() const {
  if (!container_) return std::nullopt;
  return container_->batteryNotifier().state().level;
}

bool ConnectionProvider::isCharging() const { return container_ && container_->batteryNotifier().isCharging(); }

BleProviderContainer* ConnectionProvider::bleProviderScope() const { return container_.get(); }

QCoro::Task<bool> ConnectionProvider::sendAccessFeedback(AccessFeedback result) {
  // Also covers a disposed provider: isConnected() is false without a container, so container_ is
  // set when it is used below.
  if (!isConnected()) co_return false;
  try {
    co_await container_->settingsService().sendAccessFeedback(result);
  } catch (...) {
    CrashLogger::instance().recordError(QStringLiteral("ConnectionProvider.sendAccessFeedback"), std::current_exception());
    co_return false;
  }
  co_return true;
}

void ConnectionProvider::dispose() {
  // Ends a second call, such as the destructor's after an explicit dispose().
  if (!container_) return;
  // The relays go first, so state changes during the container's own dispose() no longer emit
  // changed().
  for (const QMetaObject::Connection& subscription : std::exchange(subscriptions_, {})) QObject::disconnect(subscription);
  container_->dispose();
  container_.reset();
}

}  // namespace corvitag
