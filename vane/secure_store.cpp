/*
 * Keeps the entries in a hash and checks the failure switches before touching it, so a refused
 * write or removal leaves the stored entries unchanged.
 */
#include "vane/secure_store.h"

namespace vane {

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key) {
  if (failReads_) throw SecureStoreError("The secure store cannot be read.");
  const auto found = entries_.constFind(key);
  if (found == entries_.constEnd()) co_return std::nullopt;
  co_return found.value();
}

QCoro::Task<void> MemorySecureStore::write(QString key, QString value) {
  // The emptiness test keeps an unset name from matching a write under an empty key.
  if (failWrites_ || (!failWritesOf_.isEmpty() && key == failWritesOf_)) {
    throw SecureStoreError("The secure store cannot be written.");
  }
  entries_.insert(key, value);
  co_return;
}

QCoro::Task<void> MemorySecureStore::remove(QString key) {
  if (failWrites_) throw SecureStoreError("The secure store cannot be written.");
  entries_.remove(key);
  co_return;
}

}  // namespace vane
