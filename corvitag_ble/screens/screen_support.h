#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>

#include "corvitag_ble/gateway/ble_central.h"
#include "corvitag_ble/models/ble_device_info.h"
#include "corvitag_ble/providers/ble_providers.h"
#include "corvitag_ble/utils/ble_async.h"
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
// operator picks a reader from those a Low Energy discovery hears advertising the reader's
// service, and the reader picked is then connected (and so joins the recent devices). Where the
// machine has no Bluetooth service, or its adapter is off, the picker says so instead of opening.
// Its list is closed exactly once per picker; a picker opened while another still waits for the
// operator's choice ends that one as cancelled first. UI thread only.
class DeviceScanDialog : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
  Q_PROPERTY(bool searching READ searching NOTIFY searchingChanged)
  // Each {name, id, rssi}, in the order first heard.
  Q_PROPERTY(QVariantList readers READ readerList NOTIFY readersChanged)
  // Why the last search failed, in the platform's words; empty when it did not.
  Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)

 public:
  explicit DeviceScanDialog(QObject* parent = nullptr);
  ~DeviceScanDialog() override;

  bool shown() const { return shown_; }
  bool searching() const { return searching_; }
  const QString& failure() const { return failure_; }
  QVariantList readerList() const;
  const QList<BleDeviceInfo>& readers() const { return readers_; }
  // How often the list was closed (tests: exactly once per picker).
  int closes() const { return closes_; }
  // Whether an advertised device is one of the readers: a Low Energy device that advertises the
  // reader's service (the pairing request's filter; any name).
  static bool isReader(const AdvertisedDevice& device);

  // The operator's choice: a reader of the list by its id, or none.
  Q_INVOKABLE void pick(const QString& id);
  Q_INVOKABLE void cancel();
  // Listens again, keeping the readers heard so far.
  Q_INVOKABLE void searchAgain();

  // Completes when the picker has ended; reconnection is allowed again on every outcome, and a
  // failure of the flow is thrown on after that. `dialog` may go while it runs (its screen left).
  static QCoro::Task<void> show(QPointer<BleProviderContainer> container, QPointer<DeviceScanDialog> dialog);

 Q_SIGNALS:
  void shownChanged();
  void searchingChanged();
  void readersChanged();
  void failureChanged();
  // Tr.t(key) with "%1" replaced by `argument`: why the picker did not open.
  void message(const QString& key, const QString& argument, bool isError);

 private:
  static QCoro::Task<void> pickAndConnect(QPointer<BleProviderContainer> container, QPointer<DeviceScanDialog> dialog);
  // Why there is nothing to search with, as a key, or nothing when the central can search.
  static QCoro::Task<std::optional<OperatorText>> unavailability(std::shared_ptr<BleCentral> central);
  void open(std::shared_ptr<BleCentral> central);
  void startSearch();
  void stopSearch();
  void searchFailed(const QString& reason);
  void setFailure(const QString& reason);
  void closeOnce();
  void heard(const AdvertisedDevice& device);
  void setSearching(bool searching);

  std::weak_ptr<BleCentral> central_;
  std::unique_ptr<BleDiscovery> discovery_;
  std::shared_ptr<Completer<std::optional<BleDeviceInfo>>> choice_;
  QList<BleDeviceInfo> readers_;
  bool shown_ = false;
  bool searching_ = false;
  QString failure_;
  int closes_ = 0;
  // The pickers under way on this list (show() that has not ended).
  int flows_ = 0;
};

// Registers the tool's screen states for QML under "Corvitag" 1.0.
void registerScreenTypes();

}  // namespace corvitag
