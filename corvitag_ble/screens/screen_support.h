#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>

#include "corvitag_ble/providers/ble_providers.h"
#include "corvitag_ble/utils/ble_texts.h"

// What every screen of the badge-reader tool shares: its place under the package's provider
// container, its one way of telling the operator something, and the device picker.
namespace corvitag {

// How long a message of the tool stays: errors long enough to be read twice.
constexpr int appSnackBarDurationMs(bool isError) { return isError ? 4000 : 2000; }

// A screen's state below the provider container. Its messages go out as keys with the outside
// text apart; the screen shows them through its snack bar, and only while it is still shown
// (a state that is gone emits nothing). UI thread only.
class BleScreenState : public QObject {
  Q_OBJECT
  Q_PROPERTY(corvitag::BleProviderContainer* container READ container WRITE setContainer NOTIFY containerChanged)
  Q_PROPERTY(bool connected READ isConnected NOTIFY connectedChanged)

 public:
  explicit BleScreenState(QObject* parent = nullptr);

  BleProviderContainer* container() const { return container_; }
  void setContainer(BleProviderContainer* container);
  bool isConnected() const;

 Q_SIGNALS:
  void containerChanged();
  void connectedChanged();
  // showAppSnackBar: Tr.t(key) with "%1" replaced by `argument`.
  void message(const QString& key, const QString& argument, bool isError);

 protected:
  void showMessage(const char* key, const QString& argument = {}, bool isError = false) {
    Q_EMIT message(textKey(key), argument, isError);
  }
  void showError(const char* key, const QString& argument = {}) { showMessage(key, argument, true); }
  // "Failed: <the failure's text>" as an error.
  void showFailure(std::exception_ptr failure);
  // Awaits a request already on its way, then says `successKey`, or "Failed: ..." as an error;
  // nothing once this state is gone. True when it succeeded.
  QCoro::Task<bool> reportOutcome(QCoro::Task<void> request, const char* successKey);
  // The container was set (or changed); subscriptions go here.
  virtual void onContainerSet() {}
  // The connection changed from `wasConnected`.
  virtual void onConnectionChanged(bool wasConnected) { Q_UNUSED(wasConnected); }

 private:
  QPointer<BleProviderContainer> container_;
  QMetaObject::Connection connectionSubscription_;
  bool lastConnected_ = false;
};

// The device picker (showDeviceScanDialog): automatic reconnection is held off while the
// platform's pairing picks a reader, which is then connected. The picker's spinner shows while
// pairing runs and is closed exactly once. UI thread only.
class DeviceScanDialog : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool spinnerShown READ spinnerShown NOTIFY spinnerShownChanged)

 public:
  explicit DeviceScanDialog(QObject* parent = nullptr) : QObject(parent) {}

  bool spinnerShown() const { return spinnerShown_; }
  // How often the spinner was closed (tests: exactly once per picker).
  int spinnerCloses() const { return spinnerCloses_; }

  // Completes when the picker has ended; reconnection is allowed again on every outcome, and a
  // failure of the flow is thrown on after that. `dialog` may go while it runs (its screen left).
  static QCoro::Task<void> show(QPointer<BleProviderContainer> container, QPointer<DeviceScanDialog> dialog);

 Q_SIGNALS:
  void spinnerShownChanged();

 private:
  static QCoro::Task<void> pairAndConnect(QPointer<BleProviderContainer> container, QPointer<DeviceScanDialog> dialog);
  void setSpinnerShown(bool shown);

  bool spinnerShown_ = false;
  int spinnerCloses_ = 0;
};

// Registers the tool's screen states for QML under "Corvitag" 1.0.
void registerScreenTypes();

}  // namespace corvitag
