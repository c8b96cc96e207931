/*
 * Builds the one badge-reader provider and connects the application to it.
 * BleReaderLink::install() sets the preference store, picks a Bluetooth backend, creates the
 * provider, then hands it to the drawer's band, the data service and the tool screens. Those
 * receivers get a plain pointer or a guarded view, while ownership stays in a static slot here. A
 * test clock must be set before install() to have any effect, and resetForTests() undoes the
 * wiring in an order that detaches the receivers before the provider is destroyed.
 */
#include "keltrin2/startup/ble_reader_link.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>

#include <memory>

#include "corvitag_ble/companion/crv_ble_platform.h"
#include "corvitag_ble/gateway/qt_ble_central.h"
#include "corvitag_ble/gateway/simulator_central.h"
#include "corvitag_ble/providers/connection_provider.h"
#include "corvitag_ble/utils/corvitag_ble_pref.h"
#include "keltrin2/ble_tool/ble_tool_qml.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/helpers/platform_channels.h"
#include "keltrin2/menus/status_indicators.h"
#include "keltrin2/services/ble_data_service.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"

namespace ktr {

Q_DECLARE_LOGGING_CATEGORY(lcStartup)

namespace {

// Takes its arguments by value: the task is detached, so the caller's references may be gone
// before the write finishes.
QCoro::Task<void> write(QString key, QStringList value) {
  co_await PreferenceHelper::instance().setStringList(std::move(key), std::move(value));
}

// The reader's preference store as the package sees it.
class ReaderPreferenceStore final : public corvitag::PreferenceStore {
 public:
  QStringList getStringList(const QString& key) const override { return PreferenceHelper::instance().getStringList(key); }
  void setStringList(const QString& key, const QStringList& value) override {
    // Current at once; on disk shortly after.
    detach(write(key, value));
  }
  std::optional<QString> getString(const QString& key) const override {
    const PreferenceHelper& preferences = PreferenceHelper::instance();
    // Keeps a key that was never stored (nullopt) apart from one stored with an empty value.
    if (!preferences.contains(key)) return std::nullopt;
    return preferences.getString(key);
  }
};

// The drawer's band follows the provider.
class ProviderReaderConnection final : public BleReaderConnection {
 public:
  explicit ProviderReaderConnection(corvitag::ConnectionProvider& provider) : provider_(&provider) {
    connect(&provider, &corvitag::ConnectionProvider::changed, this, &BleReaderConnection::changed);
  }
  // The guarded pointer turns null when the provider is destroyed, so a band still holding this
  // object then reads as disconnected, without a battery level and not charging.
  bool connected() const override { return provider_ && provider_->isConnected(); }
  std::optional<int> batteryLevel() const override { return provider_ ? provider_->batteryLevel() : std::nullopt; }
  bool charging() const override { return provider_ && provider_->isCharging(); }

 private:
  QPointer<corvitag::ConnectionProvider> provider_;
};

// The slot is empty until install() and again after resetForTests(); it is returned by reference
// so that both can replace its content.
std::unique_ptr<corvitag::ConnectionProvider>& held() {
  static std::unique_ptr<corvitag::ConnectionProvider> provider;
  return provider;
}

std::shared_ptr<corvitag::BleClock>& clockForTests() {
  static std::shared_ptr<corvitag::BleClock> clock;
  return clock;
}

std::shared_ptr<corvitag::BleCentral> chooseCentral() {
  const QString named = qEnvironmentVariable(BleReaderLink::kSimulatorVariable);
  if (named.isEmpty()) return std::make_shared<corvitag::QtBleCentral>();
  if (const auto address = corvitag::SimulatorCentral::parseAddress(named)) {
    qCInfo(lcStartup).noquote() << "The badge reader is the simulated one at" << address->host + u':' + QString::number(address->port);
    return std::make_shared<corvitag::SimulatorCentral>(address->host, address->port);
  }
  qCWarning(lcStartup).noquote() << BleReaderLink::kSimulatorVariable << "names no address (host:port); using this machine's Bluetooth";
  return std::make_shared<corvitag::QtBleCentral>();
}

}  // namespace

void installBlePreferenceStore() { corvitag::CorvitagBLEPref::setStore(std::make_shared<ReaderPreferenceStore>()); }

corvitag::ConnectionProvider& BleReaderLink::install() {
  std::unique_ptr<corvitag::ConnectionProvider>& provider = held();
  if (provider) return *provider;
  installBlePreferenceStore();
  corvitag::BleEnvironment environment;
  environment.central = chooseCentral();
  environment.companion = std::make_shared<corvitag::MethodChannelCrvBle>(&PlatformChannels::messenger);
  // Null unless a test set a clock. It is copied now, so a later useClockForTests() does not reach
  // a provider already made.
  environment.clock = clockForTests();
  provider = std::make_unique<corvitag::ConnectionProvider>(std::move(environment));
  // The reader is let go while the event loop is still there to say so to it; the provider
  // itself outlives the application object.
  if (QCoreApplication* application = QCoreApplication::instance()) {
    // With the provider as the receiver, Qt drops this connection if resetForTests() destroys it
    // before the application quits.
    QObject::connect(application, &QCoreApplication::aboutToQuit, provider.get(), &corvitag::ConnectionProvider::dispose);
  }
  BleReaderConnection::install(std::make_shared<ProviderReaderConnection>(*provider));
  BleDataService::setConnectionProvider(provider.get());
  BleToolScope::install(provider.get());
  return *provider;
}

corvitag::ConnectionProvider* BleReaderLink::current() { return held().get(); }

void BleReaderLink::resetForTests() {
  // The receivers let go first, so none keeps a pointer to the provider destroyed below.
  BleToolScope::install(nullptr);
  BleDataService::setConnectionProvider(nullptr);
  BleReaderConnection::install(nullptr);
  held().reset();
  corvitag::CorvitagBLEPref::setStore(nullptr);
  clockForTests().reset();
}

void BleReaderLink::useClockForTests(std::shared_ptr<corvitag::BleClock> clock) { clockForTests() = std::move(clock); }

}  // namespace ktr
