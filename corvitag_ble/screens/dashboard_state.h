#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include "corvitag_ble/models/reader_states.h"
#include "corvitag_ble/screens/screen_support.h"

namespace corvitag {

// How the dashboard's battery bar shows a battery state.
struct BatteryBarLook {
  // False while no level was reported, or when the reader has none to report (-1).
  bool known = false;
  // 0 to 100; 0 when unknown.
  int level = 0;
  // "primary" while charging, else "green" above 20, "orange" from 11 to 20, "error" at 10 or below.
  QString color;
  // The icon's name; its colour is `color` when the level is known, else the neutral outline.
  QString icon;
  // "Battery: --" or "Battery: <level>%".
  OperatorText text;
  bool charging = false;

  QVariantMap toMap() const;
  friend bool operator==(const BatteryBarLook&, const BatteryBarLook&) = default;
};
BatteryBarLook batteryBarLook(const BatteryState& battery);

// The dashboard: the connection card's actions, the battery bar, and the picker offered once
// when it opens without a reader. UI thread only.
class DashboardState : public BleScreenState {
  Q_OBJECT
  Q_PROPERTY(corvitag::DeviceScanDialog* picker READ picker CONSTANT)
  Q_PROPERTY(QVariantMap battery READ battery NOTIFY batteryChanged)

 public:
  // How often the picker looks again while a connection attempt runs.
  static constexpr qint64 kPickerPollMs = 300;

  explicit DashboardState(QObject* parent = nullptr);

  DeviceScanDialog* picker() { return &picker_; }
  QVariantMap battery() const;

  // After the screen's first frame: waits out a running attempt, then offers the picker unless
  // a reader is connected. Completes when that is decided (and a picker shown has ended).
  QCoro::Task<void> showPickerIfNeeded();
  Q_INVOKABLE void opened();
  // How long the tool's snack bar shows a message.
  Q_INVOKABLE static int snackBarDurationMs(bool isError) { return appSnackBarDurationMs(isError); }
  // "Find Reader".
  Q_INVOKABLE void findReader();
  Q_INVOKABLE void disconnectReader();
  Q_INVOKABLE void cancelConnection();
  // The recent readers as they are now, each {name, id}; the sheet does not follow later changes.
  Q_INVOKABLE QVariantList recentDevices() const;
  // A recent reader: the attempt starts; the card shows it.
  Q_INVOKABLE void connectToRecent(const QString& id);

 Q_SIGNALS:
  void batteryChanged();

 protected:
  void onContainerSet() override;

 private:
  DeviceScanDialog picker_;
  QMetaObject::Connection batterySubscription_;
};

}  // namespace corvitag
