/*
 * Keeps the record of the configured server in the preference store and gives typed access to it
 * through one shared object. init picks a store, waits until it is ready and only then publishes
 * it in prefs_; the getters and setters reach it through prefs(), which throws before that.
 * Getters answer at once from the store, while setters return a task whose bool tells whether the
 * write succeeded. Writes of several values run one after another in the helper coroutines at the
 * top. getServerUrl joins the stored scheme, host and port into the base address that the server
 * requests build on.
 */
#include "ktr_server_sync/server/server_details.h"

#include <array>
#include <utility>

#include "ktr_server_sync/reader_profile/preference_helper.h"

namespace ktr {
namespace {

namespace keys = server_keys;

// Removed by `clear`, in this order. The synchronisation kind and the activity upload size stay.
constexpr std::array kClearedKeys{
    keys::kUrlExtension,
    keys::kIpAddress,
    keys::kPort,
    keys::kDeviceGuid,
    keys::kAppVersion,
    keys::kValidateSsl,
    keys::kDeviceCredentials,
    keys::kDeviceId,
    keys::kServerVersion,
    keys::kServerType,
    keys::kLastAuthTime,
    keys::kReAuthTime,
    keys::kMaxTimeDifference,
    keys::kWebSocketPort,
    keys::kWebSocketSsl,
    keys::kConnectionCheckInterval,
    keys::kInvalidCredentials,
    keys::kLastSyncedTime,
};

// The store's integer fallback is -1, which is a meaningful stored value for some of these keys
// (an activity upload size of -1, for one), so absence is tested, not the fallback.
qint64 intOr(const PreferenceHelper& store, const QString& key, qint64 fallback) {
  return store.contains(key) ? store.getInt(key) : fallback;
}

// The writes of several values, each awaited before the next. The store they get is the shared
// one, which outlives every task.

QCoro::Task<bool> writeWebSocketData(PreferenceHelper& store, bool ssl, qint64 port) {
  // A false result means that at least one of the two writes failed; a port already stored is not
  // rolled back.
  bool stored = co_await store.setInt(keys::kWebSocketPort, port);
  stored = co_await store.setBool(keys::kWebSocketSsl, ssl) && stored;
  co_return stored;
}

// The strings are taken by value so that they live in the coroutine frame across the awaits;
// references to the caller's strings could dangle once it suspends.
QCoro::Task<bool> writeServerData(PreferenceHelper& store, QString appVersion, QString deviceGuid, QString host,
                                  qint64 port, QString scheme, bool validateSsl) {
  bool stored = co_await store.setString(keys::kUrlExtension, std::move(scheme));
  // The co_await stands left of && on purpose: with stored first, one failed write would
  // short-circuit and skip the remaining ones.
  stored = co_await store.setString(keys::kIpAddress, std::move(host)) && stored;
  stored = co_await store.setInt(keys::kPort, port) && stored;
  stored = co_await store.setString(keys::kDeviceGuid, std::move(deviceGuid)) && stored;
  stored = co_await store.setString(keys::kAppVersion, std::move(appVersion)) && stored;
  stored = co_await store.setBool(keys::kValidateSsl, validateSsl) && stored;
  co_return stored;
}

QCoro::Task<bool> removeServerRecord(PreferenceHelper& store) {
  bool removed = true;
  for (const QLatin1String key : kClearedKeys) {
    // As in the writes above, a key that fails to go does not stop the removal of the later ones.
    removed = co_await store.remove(key) && removed;
  }
  co_return removed;
}

}  // namespace

ServerDetails& ServerDetails::instance() {
  static ServerDetails details;
  return details;
}

// Keeps only the address, so the helper must outlive its use here. It takes effect at the next
// init; until then prefs_ still points to the former store.
void ServerDetails::setPreferenceHelper(PreferenceHelper& preferences) { source_ = &preferences; }

// Detaches from the store without touching the stored values. Getters and setters throw again
// until the next init, which falls back to the shared PreferenceHelper unless another one is set
// first.
void ServerDetails::reset() {
  source_ = nullptr;
  prefs_ = nullptr;
}

QCoro::Task<void> ServerDetails::init() {
  PreferenceHelper& store = source_ ? *source_ : PreferenceHelper::instance();
  co_await store.init();
  // Published last: if the store's init throws, prefs_ keeps its former value and no half-ready
  // store becomes visible.
  prefs_ = &store;
}

// Asks the store as well, whereas prefs() tests the pointer alone.
bool ServerDetails::isInitialized() const { return prefs_ != nullptr && prefs_->isInitialized(); }

PreferenceHelper& ServerDetails::prefs() const {
  if (!prefs_) throw PreferencesNotInitialized();
  return *prefs_;
}

QString ServerDetails::getUrlExtension() const { return prefs().getString(keys::kUrlExtension); }
QString ServerDetails::getIpaddress() const { return prefs().getString(keys::kIpAddress); }
qint64 ServerDetails::getPort() const { return prefs().getInt(keys::kPort); }
// Mind the names: the device id here is the GUID text, while the number the server assigns is
// stored under kDeviceId and read by getReaderId.
QString ServerDetails::getDeviceId() const { return prefs().getString(keys::kDeviceGuid); }
qint64 ServerDetails::getReaderId() const { return prefs().getInt(keys::kDeviceId); }
// Tells a missing reader id from a stored -1, which getReaderId alone cannot do.
bool ServerDetails::hasReaderId() const { return prefs().contains(keys::kDeviceId); }
QString ServerDetails::getAppVersion() const { return prefs().getString(keys::kAppVersion); }
bool ServerDetails::validateSsl() const { return prefs().getBool(keys::kValidateSsl); }
QString ServerDetails::getReaderCredential() const { return prefs().getString(keys::kDeviceCredentials); }
QString ServerDetails::getServerVersion() const { return prefs().getString(keys::kServerVersion); }
QString ServerDetails::getServerType() const { return prefs().getString(keys::kServerType); }
qint64 ServerDetails::getSocketPort() const { return prefs().getInt(keys::kWebSocketPort); }
bool ServerDetails::webSocketSsL() const { return prefs().getBool(keys::kWebSocketSsl); }
qint64 ServerDetails::getServerConnectionCheckTimeInterval() const {
  return intOr(prefs(), keys::kConnectionCheckInterval, kDefaultConnectionCheckInterval);
}
qint64 ServerDetails::getMaxTimeDifferenceMs() const {
  return intOr(prefs(), keys::kMaxTimeDifference, kDefaultMaxTimeDifferenceMs);
}
// In minutes, as setReAuthTime takes it, while getLastAuthTime is in milliseconds since the epoch;
// convert before combining the two.
qint64 ServerDetails::getReAuthTime() const { return intOr(prefs(), keys::kReAuthTime, kDefaultReAuthTime); }
qint64 ServerDetails::getLastAuthTime() const { return prefs().getInt(keys::kLastAuthTime); }
bool ServerDetails::isCredentialReAuth() const { return prefs().getBool(keys::kInvalidCredentials); }
qint64 ServerDetails::getLastSyncedTime() const { return prefs().getInt(keys::kLastSyncedTime); }
QString ServerDetails::getSyncType() const { return prefs().getString(keys::kSyncType); }
// The default applies only when nothing is stored; a stored -1 is returned unchanged.
qint64 ServerDetails::getMaxActivitySyncSize() const {
  return intOr(prefs(), keys::kMaxActivitySyncSize, kDefaultMaxActivitySyncSize);
}
bool ServerDetails::sendBatteryLevelToServer() const { return prefs().getBool(keys::kEnableBatteryLevelUpdate); }

QString ServerDetails::getServerUrl() const {
  const QString scheme = getUrlExtension();
  const QString host = getIpaddress();
  const qint64 port = getPort();  // -1 when missing as well
  // An incomplete record gives an empty text, which ServerChecker answers with "InvalidServerUrl"
  // without sending a request.
  if (scheme.isEmpty() || host.isEmpty() || port == -1) return {};
  return scheme + QStringLiteral("://") + host + QLatin1Char(':') + QString::number(port);
}

// The setters check for the store before they start, so a use before `init` fails in the caller
// even when nobody awaits the task.

QCoro::Task<bool> ServerDetails::setServerDeviceId(qint64 id) { return prefs().setInt(keys::kDeviceId, id); }

// Like the other setters, a plain function that returns the store's task. Turning it into a
// coroutine would move the exception from prefs() into the task, where a caller that does not
// await it would miss it.
QCoro::Task<bool> ServerDetails::setServerDeviceGUID(QString guid) {
  return prefs().setString(keys::kDeviceGuid, std::move(guid));
}

QCoro::Task<bool> ServerDetails::setDeviceCredential(QString credential) {
  return prefs().setString(keys::kDeviceCredentials, std::move(credential));
}

QCoro::Task<bool> ServerDetails::setAppVersion(QString version) {
  return prefs().setString(keys::kAppVersion, std::move(version));
}

QCoro::Task<bool> ServerDetails::setServerVersion(QString version) {
  return prefs().setString(keys::kServerVersion, std::move(version));
}

QCoro::Task<bool> ServerDetails::setServerType(QString type) {
  return prefs().setString(keys::kServerType, std::move(type));
}

QCoro::Task<bool> ServerDetails::setSyncType(QString type) {
  return prefs().setString(keys::kSyncType, std::move(type));
}

QCoro::Task<bool> ServerDetails::setLastSyncedTime(qint64 msSinceEpoch) {
  return prefs().setInt(keys::kLastSyncedTime, msSinceEpoch);
}

QCoro::Task<bool> ServerDetails::setLastAuthTime(qint64 msSinceEpoch) {
  return prefs().setInt(keys::kLastAuthTime, msSinceEpoch);
}

QCoro::Task<bool> ServerDetails::setReAuthTime(qint64 minutes) { return prefs().setInt(keys::kReAuthTime, minutes); }

QCoro::Task<bool> ServerDetails::setMaxTimeDifference(qint64 ms) {
  return prefs().setInt(keys::kMaxTimeDifference, ms);
}

QCoro::Task<bool> ServerDetails::setServerConnectionCheckTimeInterval(qint64 seconds) {
  return prefs().setInt(keys::kConnectionCheckInterval, seconds);
}

QCoro::Task<bool> ServerDetails::setMaxActivitySyncSize(qint64 size) {
  return prefs().setInt(keys::kMaxActivitySyncSize, size);
}

QCoro::Task<bool> ServerDetails::setCredentialReAuth(bool required) {
  return prefs().setBool(keys::kInvalidCredentials, required);
}

// Overwrites the credential with an empty text, whereas clear removes the key itself.
QCoro::Task<bool> ServerDetails::clearDeviceCredential() {
  return prefs().setString(keys::kDeviceCredentials, QString());
}

QCoro::Task<bool> ServerDetails::setWebSocketData(bool ssl, qint64 port) {
  return writeWebSocketData(prefs(), ssl, port);
}

// Version, GUID and host are neighbouring strings, so the compiler does not notice swapped
// arguments. The helper takes them in the same order but stores the scheme first.
QCoro::Task<bool> ServerDetails::setServerData(QString appVersion, QString deviceGuid, QString host, qint64 port,
                                               QString scheme, bool validateSsl) {
  return writeServerData(prefs(), std::move(appVersion), std::move(deviceGuid), std::move(host), port,
                         std::move(scheme), validateSsl);
}

// The store stays attached, so new values can be written without another init. Once the keys are
// gone getPort gives -1, and getServerUrl is therefore empty. The battery level setting is not
// among the removed keys either.
QCoro::Task<bool> ServerDetails::clear() { return removeServerRecord(prefs()); }

}  // namespace ktr
