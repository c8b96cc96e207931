#include "host/linux/secure_store_selection.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include "host/linux/file_secure_store.h"
#include "host/linux/keychain_secure_store.h"

namespace host {

Q_LOGGING_CATEGORY(lcSecureStore, "keltrin.host.securestore")

namespace {

const QString kSecretService = QStringLiteral("org.freedesktop.secrets");

// Present in the file store's folder once this installation keeps its secrets in the keychain.
QString keychainMarker(const QString& folder) { return QDir(folder).filePath(QStringLiteral("keychain_in_use")); }

// Running, or started by the bus on the first call to it (as a desktop session starts its keyring).
bool secretServiceAvailable(const QDBusConnection& bus) {
  if (!bus.isConnected() || bus.interface() == nullptr) return false;
  const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(kSecretService);
  if (registered.isValid() && registered.value()) return true;
  const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
  return activatable.isValid() && activatable.value().contains(kSecretService);
}

// Without the mark, a start on which the service cannot be reached would pick the empty file
// store, and this installation's password would seem lost.
void markKeychainInUse(const QString& folder) {
  const bool made = !QFileInfo(folder).isDir() && QDir().mkpath(folder);
  if (made) QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QFile marker(keychainMarker(folder));
  if (!marker.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    qCWarning(lcSecureStore).noquote() << "The choice of the keychain cannot be recorded in" << folder << ":"
                                       << marker.errorString();
  }
}

std::shared_ptr<vane::SecureStore> keychain(const QString& line) {
  qCInfo(lcSecureStore).noquote() << line;
  return std::make_shared<KeychainSecureStore>();
}

}  // namespace

std::shared_ptr<vane::SecureStore> makeDesktopSecureStore(const QString& fileStoreFolder) {
  return makeDesktopSecureStore(fileStoreFolder, QDBusConnection::sessionBus());
}

std::shared_ptr<vane::SecureStore> makeDesktopSecureStore(const QString& fileStoreFolder, const QDBusConnection& bus) {
  auto fileStore = std::make_shared<FileSecureStore>(fileStoreFolder);
  // The store that holds this installation's secrets stays its store, whatever runs on the bus
  // at this start.
  if (QFileInfo::exists(keychainMarker(fileStore->folder()))) {
    return keychain(QStringLiteral("Secrets are kept in the keychain of the Secret Service, as at the first start."));
  }
  if (!QFileInfo::exists(fileStore->filePath()) && secretServiceAvailable(bus)) {
    markKeychainInUse(fileStore->folder());
    return keychain(QStringLiteral("Secrets are kept in the keychain of the Secret Service."));
  }
  qCInfo(lcSecureStore).noquote() << "Secrets are kept in a file readable only by this account, in"
                                  << fileStore->folder();
  return fileStore;
}

}  // namespace host
