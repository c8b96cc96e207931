#pragma once

#include <qcoro/qcorotask.h>

#include <QLatin1String>
#include <QString>

namespace ktr {

class PreferenceHelper;

// The preference keys of the server record, in one place so no caller spells one differently.
namespace server_keys {
inline constexpr QLatin1String kUrlExtension{"server_url_extension"};
inline constexpr QLatin1String kIpAddress{"server_ip_address"};
inline constexpr QLatin1String kPort{"server_port"};
inline constexpr QLatin1String kDeviceGuid{"server_device_guid"};
inline constexpr QLatin1String kDeviceId{"server_device_id"};
inline constexpr QLatin1String kAppVersion{"server_device_app_version"};
inline constexpr QLatin1String kValidateSsl{"server_validate_ssl"};
// A secret: the preference store keeps it in the secure store. Never log its value.
inline constexpr QLatin1String kDeviceCredentials{"server_device_credentials"};
inline constexpr QLatin1String kServerVersion{"server_version"};
inline constexpr QLatin1String kServerType{"server_type"};
inline constexpr QLatin1String kWebSocketPort{"server_web_socket_port"};
inline constexpr QLatin1String kWebSocketSsl{"server_web_socket_ssl"};
inline constexpr QLatin1String kConnectionCheckInterval{"server_connection_check_interval"};
inline constexpr QLatin1String kMaxTimeDifference{"server_max_time_difference"};
inline constexpr QLatin1String kReAuthTime{"server_re_auth_time"};
inline constexpr QLatin1String kLastAuthTime{"server_last_auth_time"};
inline constexpr QLatin1String kInvalidCredentials{"invalid_credentials"};
inline constexpr QLatin1String kLastSyncedTime{"server_last_synced_time"};
inline constexpr QLatin1String kSyncType{"server_sync_type"};
inline constexpr QLatin1String kMaxActivitySyncSize{"server_max_activity_sync_size"};
// Owned by the reader profile; only read here.
inline constexpr QLatin1String kEnableBatteryLevelUpdate{"enable_battery_level_update"};
}  // namespace server_keys

// The reader's record of its server and of its own identity towards it. It keeps nothing itself:
// every getter reads the preference store afresh and every setter writes it at once, so values
// written by other parts of the reader through the store are seen here immediately.
//
// Getters return the documented default for a missing key. Until `init` has completed every
// member throws PreferencesNotInitialized, the setters at the call rather than from their task.
//
// Setters complete when the store's write has finished and carry the store's flag: whether the
// value reached permanent storage (for several writes, whether all of them did). The value itself
// is readable at once. Callers may ignore the flag.
class ServerDetails {
 public:
  static constexpr qint64 kDefaultConnectionCheckInterval = 5;  // seconds
  static constexpr qint64 kDefaultMaxTimeDifferenceMs = 120000;
  static constexpr qint64 kDefaultReAuthTime = 0;  // minutes; off
  static constexpr qint64 kDefaultMaxActivitySyncSize = 10000;

  static ServerDetails& instance();

  // The store `init` attaches; PreferenceHelper::instance() unless set.
  void setPreferenceHelper(PreferenceHelper& preferences);
  // Detaches the store and forgets the one set, as in a new process.
  void reset();

  // Initialises the store (a repeated call reuses the loaded one) and attaches it.
  QCoro::Task<void> init();
  bool isInitialized() const;

  QString getUrlExtension() const;
  QString getIpaddress() const;
  qint64 getPort() const;
  QString getDeviceId() const;
  qint64 getReaderId() const;
  // Whether the server has given the reader its numeric id (getReaderId() reads -1 without one).
  bool hasReaderId() const;
  QString getAppVersion() const;
  bool validateSsl() const;
  QString getReaderCredential() const;
  QString getServerVersion() const;
  QString getServerType() const;
  qint64 getSocketPort() const;
  bool webSocketSsL() const;
  qint64 getServerConnectionCheckTimeInterval() const;
  qint64 getMaxTimeDifferenceMs() const;
  qint64 getReAuthTime() const;
  qint64 getLastAuthTime() const;
  bool isCredentialReAuth() const;
  qint64 getLastSyncedTime() const;
  QString getSyncType() const;
  qint64 getMaxActivitySyncSize() const;
  bool sendBatteryLevelToServer() const;

  // scheme://host:port without a trailing slash; empty unless scheme, host and port are all set.
  QString getServerUrl() const;

  QCoro::Task<bool> setServerDeviceId(qint64 id);
  QCoro::Task<bool> setServerDeviceGUID(QString guid);
  QCoro::Task<bool> setDeviceCredential(QString credential);
  QCoro::Task<bool> setAppVersion(QString version);
  QCoro::Task<bool> setServerVersion(QString version);
  QCoro::Task<bool> setServerType(QString type);
  QCoro::Task<bool> setSyncType(QString type);
  QCoro::Task<bool> setLastSyncedTime(qint64 msSinceEpoch);
  QCoro::Task<bool> setLastAuthTime(qint64 msSinceEpoch);
  QCoro::Task<bool> setReAuthTime(qint64 minutes);
  QCoro::Task<bool> setMaxTimeDifference(qint64 ms);
  QCoro::Task<bool> setServerConnectionCheckTimeInterval(qint64 seconds);
  QCoro::Task<bool> setMaxActivitySyncSize(qint64 size);
  QCoro::Task<bool> setCredentialReAuth(bool required);
  // Stores an empty credential: the key stays present.
  QCoro::Task<bool> clearDeviceCredential();

  // Writes the port, then the TLS flag.
  QCoro::Task<bool> setWebSocketData(bool ssl, qint64 port);
  // Writes scheme, host, port, GUID, application version, certificate-check flag, in that order.
  QCoro::Task<bool> setServerData(QString appVersion, QString deviceGuid, QString host, qint64 port, QString scheme,
                                  bool validateSsl);

  // Removes the whole server record except the synchronisation kind and the activity upload
  // size, which describe the deployment rather than the server.
  QCoro::Task<bool> clear();

 private:
  ServerDetails() = default;
  PreferenceHelper& prefs() const;

  PreferenceHelper* source_ = nullptr;  // what `init` attaches; the shared store when unset
  PreferenceHelper* prefs_ = nullptr;   // the attached store
};

}  // namespace ktr
