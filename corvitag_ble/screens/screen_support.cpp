/*
 * Tracks a container's connection for a screen, runs the search and choice of a reader, and
 * registers the screen types with QML. A picker runs from show() through pickAndConnect() to
 * open(), then waits on choice_ while heard() fills readers_; pick(), cancel(), a second open() or
 * the destructor completes that choice, and the waiting flow closes the list and connects.
 * Coroutines hold weak pointers and test them after a wait, because screen, dialog and container
 * can each go meanwhile. flows_ counts overlapping pickers so that the last to end allows
 * reconnection again.
 */
#include "corvitag_ble/screens/screen_support.h"

#include <QLoggingCategory>

#include "corvitag_ble/companion/companion_device_helper.h"
#include "corvitag_ble/gateway/reader_gatt.h"
#include "corvitag_ble/providers/ble_providers.h"
#include "corvitag_ble/providers/connection_notifier.h"
#include "corvitag_ble/utils/crash_logger.h"

namespace corvitag {

namespace {

Q_LOGGING_CATEGORY(lcPicker, "corvitag.ble.picker")

}  // namespace

BleScreenState::BleScreenState(QObject* parent) : QObject(parent) {}

// Setting the same container again does nothing, so subscriptions are not doubled. lastConnected_
// is taken from the new container before subscribing, which gives the first state change something
// true to be compared with. onContainerSet() runs last and is skipped for a null or disposed
// container, so overrides may use container() without testing it.
void BleScreenState::setContainer(BleProviderContainer* container) {
  if (container_ == container) return;
  QObject::disconnect(connectionSubscription_);
  container_ = container;
  lastConnected_ = isConnected();
  if (container_ && !container_->isDisposed()) {
    connectionSubscription_ =
        connect(&container_->connectionNotifier(), &ConnectionNotifier::stateChanged, this, [this] {
          // stateChanged also comes for changes that leave isConnected() as it was, and those stop
          // here. The new value is stored before anything is emitted, so a handler that causes
          // another change is compared with the current state, not the old one.
          const bool was = lastConnected_;
          lastConnected_ = isConnected();
          if (was == lastConnected_) return;
          Q_EMIT connectedChanged();
          onConnectionChanged(was);
        });
  }
  Q_EMIT containerChanged();
  Q_EMIT connectedChanged();
  if (container_ && !container_->isDisposed()) onContainerSet();
}

bool BleScreenState::isConnected() const {
  return container_ && !container_->isDisposed() && container_->connectionNotifier().isConnected();
}

void BleScreenState::showFailure(std::exception_ptr failure) { showError("ble_failed_with", errorText(failure)); }

// The request is taken by value and lives in this coroutine's frame until it ends. A failure goes
// no further than here: callers get false and can go on to reset their own flags. The result is
// returned even when the screen has gone; just the message is left out.
QCoro::Task<bool> BleScreenState::reportOutcome(QCoro::Task<void> request, const char* successKey) {
  const QPointer<BleScreenState> self(this);
  try {
    co_await std::move(request);
  } catch (...) {
    if (self) showFailure(std::current_exception());
    co_return false;
  }
  if (self) showMessage(successKey);
  co_return true;
}

DeviceScanDialog::DeviceScanDialog(QObject* parent) : QObject(parent) {}

// The search is cut off from this object before it is stopped, so nothing stop() emits can call
// into a dialog half destroyed. deleteLater() rather than delete, because the discovery may itself
// be further up the call stack.
DeviceScanDialog::~DeviceScanDialog() {
  if (discovery_) {
    discovery_->disconnect(this);
    discovery_->stop();
    discovery_.release()->deleteLater();
  }
  // Quietly: nothing listens to an object going.
  searching_ = false;
  shown_ = false;
  // A picker still waiting ends with no reader; it sees this object going and touches it no more.
  if (const auto choice = std::exchange(choice_, nullptr)) choice->complete(std::nullopt);
}

QVariantList DeviceScanDialog::readerList() const {
  QVariantList list;
  for (const BleDeviceInfo& reader : readers_) {
    list << QVariantMap{{QStringLiteral("name"), reader.name}, {QStringLiteral("id"), reader.id}, {QStringLiteral("rssi"), reader.rssi}};
  }
  return list;
}

// The mac must be there because heard() uses it as the reader's id, by which entries are matched
// and picked. The service is compared without regard to case, as platforms may write a UUID either
// way.
bool DeviceScanDialog::isReader(const AdvertisedDevice& device) {
  return device.lowEnergy && !device.mac.isEmpty() &&
         device.serviceUuids.contains(reader_gatt::serviceUuid(), Qt::CaseInsensitive);
}

// Without a waiting choice this does nothing, and an id not on the list leaves the picker waiting.
void DeviceScanDialog::pick(const QString& id) {
  if (!choice_) return;
  for (const BleDeviceInfo& reader : readers_) {
    if (reader.id == id) {
      // The copy is made and choice_ emptied before complete(), so whatever the completion sets
      // going can neither change the entry being handed over nor complete the same choice twice.
      const BleDeviceInfo picked = reader;
      std::exchange(choice_, nullptr)->complete(picked);
      return;
    }
  }
}

void DeviceScanDialog::cancel() {
  if (const auto choice = std::exchange(choice_, nullptr)) choice->complete(std::nullopt);
}

void DeviceScanDialog::searchAgain() {
  if (shown_ && !searching_) startSearch();
}

// flows_ keeps reconnection held off while pickers overlap. The first raises it to 1 and a second
// to 2; when the second ends the first, the count falls to 1 and nothing is released, and at 0 the
// second releases it. The notifier has its own weak pointer, as it may be gone by the time the
// picker ends.
QCoro::Task<void> DeviceScanDialog::show(QPointer<BleProviderContainer> container, QPointer<DeviceScanDialog> dialog) {
  if (!container || container->isDisposed()) co_return;
  const QPointer<ConnectionNotifier> notifier(&container->connectionNotifier());
  notifier->setAutoReconnectSuppressed(true);
  if (dialog) ++dialog->flows_;
  std::exception_ptr failure;
  try {
    co_await pickAndConnect(container, dialog);
  } catch (...) {
    failure = std::current_exception();
  }
  // A picker that a second one ended leaves reconnection held off for the second.
  const bool lastFlow = !dialog || --dialog->flows_ == 0;
  // Allowed again, a reader lost before or during a search that picked nothing is looked for
  // again on its lost link's schedule (the notifier's part); a reader picked was connected instead.
  if (notifier && lastFlow) notifier->setAutoReconnectSuppressed(false);
  if (failure) std::rethrow_exception(failure);
}

// Turns errors into an answer instead of throwing, so the caller has one path for all the reasons
// not to open. BleUnsupportedError has to be caught before the general handler, which would
// otherwise report it as a failed search.
QCoro::Task<std::optional<OperatorText>> DeviceScanDialog::unavailability(std::shared_ptr<BleCentral> central) {
  try {
    if (co_await central->adapterState() == AdapterState::on) co_return std::nullopt;
    co_return OperatorText{textKey("ble_bluetooth_off"), {}};
  } catch (const BleUnsupportedError& unsupported) {
    co_return OperatorText{textKey("ble_no_bluetooth_service"), QString::fromUtf8(unsupported.what())};
  } catch (...) {
    co_return OperatorText{textKey("ble_search_failed"), errorText(std::current_exception())};
  }
}

QCoro::Task<void> DeviceScanDialog::pickAndConnect(QPointer<BleProviderContainer> container,
                                                   QPointer<DeviceScanDialog> dialog) {
  if (!dialog) co_return;
  const std::shared_ptr<BleCentral> central = container->environment().central;
  const std::optional<OperatorText> unavailable = co_await unavailability(central);
  if (!dialog || !container || container->isDisposed()) co_return;
  if (unavailable) {
    const QString said = unavailable->english();
    // The reason as the platform put it, where the operator's wording leaves it out.
    const QString reason = said.contains(unavailable->argument) ? QString() : u" (" + unavailable->argument + u')';
    qCInfo(lcPicker).noquote() << "Find Reader:" << said + reason;
    Q_EMIT dialog->message(unavailable->key, unavailable->argument, true);
    co_return;
  }
  dialog->open(central);
  // Held locally because pick(), cancel() and a later open() empty choice_, and the dialog may be
  // destroyed during the wait. The completer lives on through this pointer.
  const auto choice = dialog->choice_;
  std::optional<BleDeviceInfo> picked;
  try {
    picked = co_await choice->wait();
  } catch (...) {
    CrashLogger::instance().recordError(QStringLiteral("showDeviceScanDialog"), std::current_exception());
  }
  // Closed before connecting, so the list is gone while the attempt runs; a failed wait comes
  // through here too, with nothing picked.
  if (dialog) dialog->closeOnce();
  if (picked && container && !container->isDisposed()) {
    qCInfo(lcPicker).noquote() << "Find Reader: picked" << picked->toString();
    // The connection card shows the attempt and how it ended.
    co_await container->connectionNotifier().connectToDevice(*picked);
  }
}

void DeviceScanDialog::open(std::shared_ptr<BleCentral> central) {
  // A picker still waiting for its choice (the dashboard's own, when Find Reader is tapped in the
  // moment before it opens) ends as cancelled: its flow finishes, closing its list, before this
  // one's list opens.
  if (const auto pending = std::exchange(choice_, nullptr)) pending->complete(std::nullopt);
  central_ = central;
  readers_.clear();
  Q_EMIT readersChanged();
  // The new choice is in place before shownChanged goes out, so a pick or cancel made in answer to
  // that signal finds something to complete.
  choice_ = Completer<std::optional<BleDeviceInfo>>::create();
  shown_ = true;
  Q_EMIT shownChanged();
  startSearch();
}

// Any earlier search is ended and its failure text cleared before the new one begins. central_ is
// weak: if the central has gone, no search starts and searching_ stays false.
void DeviceScanDialog::startSearch() {
  stopSearch();
  setFailure({});
  const std::shared_ptr<BleCentral> central = central_.lock();
  if (!central) return;
  try {
    discovery_ = central->makeDiscovery();
  } catch (...) {
    searchFailed(errorText(std::current_exception()));
    return;
  }
  connect(discovery_.get(), &BleDiscovery::deviceFound, this, &DeviceScanDialog::heard);
  connect(discovery_.get(), &BleDiscovery::finished, this, [this] { setSearching(false); });
  connect(discovery_.get(), &BleDiscovery::failed, this, &DeviceScanDialog::searchFailed);
  // Must come before start(). A failure reported inside start() clears the flag again; set
  // afterwards, it would stay true with no search behind it.
  setSearching(true);
  // Last: the devices the platform knows already and a failure to start come inside start().
  discovery_->start();
}

// The failed discovery stays in discovery_ until the next startSearch() or closeOnce() disposes of
// it. The list remains open, so the operator can search again.
void DeviceScanDialog::searchFailed(const QString& reason) {
  qCInfo(lcPicker).noquote() << "Find Reader: the search failed:" << reason;
  setSearching(false);
  setFailure(reason);
  Q_EMIT message(textKey("ble_search_failed"), reason, true);
}

void DeviceScanDialog::setFailure(const QString& reason) {
  if (failure_ == reason) return;
  failure_ = reason;
  Q_EMIT failureChanged();
}

void DeviceScanDialog::stopSearch() {
  if (discovery_) {
    // Disconnected before stop(), so a late finished or deviceFound from this search is not taken
    // for one from the next.
    discovery_->disconnect(this);
    discovery_->stop();
    // It may be inside one of its own signals.
    discovery_.release()->deleteLater();
  }
  setSearching(false);
}

// Matches by mac, so a reader heard repeatedly keeps one entry and its place in the list. An
// advertisement without a name updates the signal but does not wipe a name heard earlier.
void DeviceScanDialog::heard(const AdvertisedDevice& device) {
  if (!isReader(device)) return;
  for (BleDeviceInfo& reader : readers_) {
    if (reader.id == device.mac) {
      // Heard again: its signal, and a name it may have told only now.
      reader.rssi = device.rssi;
      if (!device.name.isEmpty()) reader.name = device.name;
      Q_EMIT readersChanged();
      return;
    }
  }
  readers_ << BleDeviceInfo{device.name.isEmpty() ? QString::fromLatin1(CompanionDeviceHelper::kDefaultName) : device.name,
                            device.mac, {reader_gatt::serviceUuid()}, device.rssi};
  Q_EMIT readersChanged();
}

// Stopping the search and dropping the choice can be repeated without effect; the shown_ test
// keeps closes_ and shownChanged to one per opening.
void DeviceScanDialog::closeOnce() {
  stopSearch();
  choice_.reset();
  if (!shown_) return;
  shown_ = false;
  ++closes_;
  Q_EMIT shownChanged();
}

void DeviceScanDialog::setSearching(bool searching) {
  if (searching_ == searching) return;
  searching_ = searching;
  Q_EMIT searchingChanged();
}

}  // namespace corvitag

#include <QtQml/qqml.h>

#include "corvitag_ble/providers/reader_notifiers.h"
#include "corvitag_ble/providers/settings_providers.h"
#include "corvitag_ble/screens/dashboard_state.h"
#include "corvitag_ble/screens/settings_panel_state.h"
#include "corvitag_ble/screens/terminal_state.h"

namespace corvitag {

void registerScreenTypes() {
  // The initialiser of a function-local static runs once, so further calls register nothing again.
  static const bool registered = [] {
    const char* uri = "Corvitag";
    const QString held = QStringLiteral("made by the package");
    // Uncreatable types can be used by QML through properties but not instantiated there; `held`
    // is the text QML gives when that is tried.
    qmlRegisterUncreatableType<BleProviderContainer>(uri, 1, 0, "BleProviderContainer", held);
    qmlRegisterUncreatableType<ConnectionNotifier>(uri, 1, 0, "ConnectionNotifier", held);
    qmlRegisterUncreatableType<DeviceHistoryNotifier>(uri, 1, 0, "DeviceHistoryNotifier", held);
    qmlRegisterUncreatableType<BatteryNotifier>(uri, 1, 0, "BatteryNotifier", held);
    qmlRegisterUncreatableType<TagDataNotifier>(uri, 1, 0, "TagDataNotifier", held);
    qmlRegisterUncreatableType<FileTransferNotifier>(uri, 1, 0, "FileTransferNotifier", held);
    qmlRegisterUncreatableType<SettingsNotifierBase>(uri, 1, 0, "SettingsNotifier", held);
    qmlRegisterUncreatableType<DeviceScanDialog>(uri, 1, 0, "DeviceScanDialog", held);
    qmlRegisterType<DashboardState>(uri, 1, 0, "DashboardState");
    qmlRegisterType<DeviceSettingsPanelState>(uri, 1, 0, "DeviceSettingsPanelState");
    qmlRegisterType<FeedbackCardState>(uri, 1, 0, "FeedbackCardState");
    qmlRegisterType<SleepCardState>(uri, 1, 0, "SleepCardState");
    qmlRegisterType<SerialConfigCardState>(uri, 1, 0, "SerialConfigCardState");
    qmlRegisterType<DeviceInfoCardState>(uri, 1, 0, "DeviceInfoCardState");
    qmlRegisterType<DeviceNameCardState>(uri, 1, 0, "DeviceNameCardState");
    qmlRegisterType<ColorPaletteCardState>(uri, 1, 0, "ColorPaletteCardState");
    qmlRegisterType<PersistenceCardState>(uri, 1, 0, "PersistenceCardState");
    qmlRegisterType<ReaderTabState>(uri, 1, 0, "ReaderTabState");
    qmlRegisterType<FirmwareTabState>(uri, 1, 0, "FirmwareTabState");
    qmlRegisterType<DataMonitorState>(uri, 1, 0, "DataMonitorState");
    qmlRegisterType<LastTagPanelState>(uri, 1, 0, "LastTagPanelState");
    return true;
  }();
  Q_UNUSED(registered);
}

}  // namespace corvitag
