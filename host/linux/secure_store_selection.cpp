#include "host/linux/secure_store_selection.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QLoggingCategory>

#include "host/linux/file_secure_store.h"
#include "host/linux/keychain_secure_store.h"

namespace host {

Q_LOGGING_CATEGORY(lcSecureStore, "keltrin.host.securestore")

namespace {

bool secretServiceRuns(const QDBusConnection& bus) {
  if (!bus.isConnected() || bus.interface() == nullptr) return false;
  const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"));
  return registered.isValid() && registered.value();
}

}  // namespace

std::shared_ptr<vane::SecureStore> makeDesktopSecureStore(const QString& fileStoreFolder) {
  return makeDesktopSecureStore(fileStoreFolder, QDBusConnection::sessionBus());
}

std::shared_ptr<vane::SecureStore> makeDesktopSecureStore(const QString& fileStoreFolder, const QDBusConnection& bus) {
  if (secretServiceRuns(bus)) {
    qCInfo(lcSecureStore) << "Secrets are kept in the keychain of the Secret Service.";
    return std::make_shared<KeychainSecureStore>();
  }
  auto store = std::make_shared<FileSecureStore>(fileStoreFolder);
  qCInfo(lcSecureStore).noquote() << "No Secret Service runs on the session bus; secrets are kept in a file readable only by this account, in"
                                  << store->folder();
  return store;
}

}  // namespace host
