#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "corvitag_ble/models/ble_models.h"
#include "corvitag_ble/providers/ble_providers.h"

namespace corvitag {

// The one object through which the application meets the badge-reader package. It owns the
// package's provider container, whose state nothing else in the application shares, and turns
// every change of the connection, the tag read, the battery, the firmware transfer and the
// reader history into one change signal. Making it starts the package: the link's state is
// followed at once and the first reconnect try comes two seconds later. The application makes
// one at start-up and keeps it for the program's life. UI thread only.
class ConnectionProvider : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isConnected READ isConnected NOTIFY changed)
  Q_PROPERTY(bool hasBatteryLevel READ hasBatteryLevel NOTIFY changed)
  // Percent, -1 when the reader reported none in time; meaningless without hasBatteryLevel.
  Q_PROPERTY(int batteryLevel READ batteryLevelOrZero NOTIFY changed)
  Q_PROPERTY(bool isCharging READ isCharging NOTIFY changed)
  // The container the tool's screens stand in (the dashboard and everything it opens).
  Q_PROPERTY(corvitag::BleProviderContainer* bleProviderScope READ bleProviderScope CONSTANT)

 public:
  explicit ConnectionProvider(BleEnvironment environment = {}, QObject* parent = nullptr);
  ~ConnectionProvider() override;

  bool isConnected() const;
  // None while no level was reported.
  std::optional<int> batteryLevel() const;
  bool hasBatteryLevel() const { return batteryLevel().has_value(); }
  int batteryLevelOrZero() const { return batteryLevel().value_or(0); }
  bool isCharging() const;

  // The container, for the screens placed below it; it stays this provider's. None once disposed.
  BleProviderContainer* bleProviderScope() const;

  // Tells the connected reader an access decision; false without a connected reader or when it
  // does not take it (reported to CrashLogger).
  QCoro::Task<bool> sendAccessFeedback(AccessFeedback result);

  // Stops listening, then disposes of the container: the reader is disconnected and the
  // gateway's streams end. Idempotent.
  void dispose();

 Q_SIGNALS:
  void changed();

 private:
  std::unique_ptr<BleProviderContainer> container_;
  QList<QMetaObject::Connection> subscriptions_;
};

}  // namespace corvitag
