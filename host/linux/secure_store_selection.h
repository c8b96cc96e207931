#pragma once

#include <QString>

#include <memory>

#include "vane/secure_store.h"

class QDBusConnection;

namespace host {

// The keychain when a Secret Service runs on the session bus or the bus starts one on demand,
// else the file store in `fileStoreFolder` (readable only by this account). Once an installation
// keeps its secrets in one of them, later starts keep to it: a mark in `fileStoreFolder` records
// the keychain, the store's file the file store. Logs which one is active.
std::shared_ptr<vane::SecureStore> makeDesktopSecureStore(const QString& fileStoreFolder);

// The same decision on a given bus (tests give their own).
std::shared_ptr<vane::SecureStore> makeDesktopSecureStore(const QString& fileStoreFolder, const QDBusConnection& bus);

}  // namespace host
