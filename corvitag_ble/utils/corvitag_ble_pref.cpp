/*
 * Reads and writes the package's remembered values through whichever preference store is
 * installed, with one kept in memory standing in until setStore() supplies another.
 */
#include "corvitag_ble/utils/corvitag_ble_pref.h"

namespace corvitag {

namespace {

// A function-local static, made on first use, so it is ready even for calls during static
// initialisation.
std::shared_ptr<PreferenceStore>& installed() {
  static std::shared_ptr<PreferenceStore> store;
  return store;
}

QString key(const char* name) { return QString::fromLatin1(name); }

}  // namespace

// An unknown key gives an empty list, the same as a saved empty one; getString() does tell the two
// apart.
QStringList MemoryPreferenceStore::getStringList(const QString& key) const { return lists_.value(key); }

void MemoryPreferenceStore::setStringList(const QString& key, const QStringList& value) { lists_.insert(key, value); }

std::optional<QString> MemoryPreferenceStore::getString(const QString& key) const {
  const auto found = strings_.constFind(key);
  if (found == strings_.constEnd()) return std::nullopt;
  return *found;
}

void MemoryPreferenceStore::setString(const QString& key, const QString& value) { strings_.insert(key, value); }

void CorvitagBLEPref::saveStringList(const QStringList& entries) {
  store().setStringList(key(kPreviouslyConnectedDevices), entries);
}

QStringList CorvitagBLEPref::getStringList() { return store().getStringList(key(kPreviouslyConnectedDevices)); }

std::optional<QString> CorvitagBLEPref::getString() { return store().getString(key(kNoneSelected)); }

void CorvitagBLEPref::setStore(std::shared_ptr<PreferenceStore> store) { installed() = std::move(store); }

PreferenceStore& CorvitagBLEPref::store() {
  std::shared_ptr<PreferenceStore>& store = installed();
  // Also reached after setStore(nullptr): the next call starts with a new memory store.
  if (!store) store = std::make_shared<MemoryPreferenceStore>();
  return *store;
}

}  // namespace corvitag
