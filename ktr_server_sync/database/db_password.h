#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <stdexcept>

namespace vane {
class SecureStore;
}

// The database password: drawn once per installation, wrapped with AES-GCM and kept in the
// secure store with its wrapping key and nonce; and the per-file marker of the cipher migration.
namespace ktr {

// The stored password cannot be had: an entry does not unwrap, or an entry of a database that
// exists is missing. The message never carries a secret.
class PasswordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kWrappingKeyEntry = "encryption_key";

// `length` characters of the Base64url alphabet from the secure random source.
QString generateSecureKey(int length);

// Wraps `password` under a fresh wrapping key, writes the three entries and reads them back. A
// failing write, or entries that do not give the password back, fail the operation
// (vane::SecureStoreError).
QCoro::Task<void> storePassword(vane::SecureStore& store, QString entryName, QString password);

// The password stored under `entryName`. When no database file exists yet and the entries do not
// give a password (one is missing, or they do not unwrap), a new 64-character password is made
// and stored. When the file exists, a missing entry fails like one that does not unwrap: a new
// password would lock the file out for good.
QCoro::Task<QString> retrievePassword(vane::SecureStore& store, QString entryName, bool databaseFileExists);

// The secure-store entry that marks the file at `path` as enciphered with ChaCha20.
QString cipherMigratedKey(const QString& path);
QCoro::Task<bool> isCipherMigrated(vane::SecureStore& store, QString path);
QCoro::Task<void> markCipherMigrated(vane::SecureStore& store, QString path);

}  // namespace ktr
