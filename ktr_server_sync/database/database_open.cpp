// Opening a handle: the cipher of the file, the one-time migration from the older
// SQLCipher-compatible scheme to ChaCha20, and the engine's open with its schema hooks.

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <sqlite3.h>

#include "ktr_server_sync/database/database_ffi.h"
#include "ktr_server_sync/database/database_log.h"
#include "ktr_server_sync/database/db_password.h"
#include "vane/secure_store.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcDatabase, "keltrin.database")

namespace {

QString backupPath(const QString& path) { return path + QStringLiteral(".cipher_backup"); }

QString describe(const std::exception& error) { return QString::fromUtf8(error.what()); }

// Re-enciphers the file with ChaCha20 in place, page by page: no plaintext copy of it is ever
// written. Rekeying is not possible in WAL mode, so the journal goes back to DELETE first.
void rekeyToChaCha20(const QString& path, CipherScheme from, const QString& password) {
  auto connection = SqliteConnection::open(path, SqliteConnection::Mode::ReadWrite, from, password);
  connection->query(QStringLiteral("SELECT count(*) FROM sqlite_master"));
  connection->query(QStringLiteral("PRAGMA journal_mode = DELETE"));
  connection->rekey(CipherScheme::ChaCha20, password);
  connection->query(QStringLiteral("SELECT count(*) FROM sqlite_master"));
}

// Copies the backup back over the file and removes it; false when that failed.
bool restoreBackup(const QString& path, QString* error) {
  const QString backup = backupPath(path);
  if (!QFile::exists(backup)) return true;
  QFile::remove(path);
  QFile source(backup);
  if (!source.copy(path)) {
    if (error) *error = source.errorString();
    return false;
  }
  QFile::remove(backup);
  return true;
}

}  // namespace

bool DatabaseFfi::probeOpen(CipherScheme scheme) const {
  try {
    auto connection = SqliteConnection::open(path_, SqliteConnection::Mode::ReadOnly, scheme, password_);
    connection->query(QStringLiteral("SELECT count(*) FROM sqlite_master"));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

QCoro::Task<void> DatabaseFfi::migrateCipherIfNeeded() {
  if (!QFileInfo::exists(path_)) {
    // The new file will be created enciphered with ChaCha20.
    co_await markCipherMigrated(secureStore_, path_);
    co_return;
  }
  if (co_await isCipherMigrated(secureStore_, path_)) co_return;
  if (probeOpen(CipherScheme::ChaCha20)) {
    co_await markCipherMigrated(secureStore_, path_);
    co_return;
  }

  if (probeOpen(CipherScheme::SqlCipher4)) {
    try {
      // Pages still in a write-ahead log would be missing from the backup: fold them into the
      // file before copying it.
      auto settle = SqliteConnection::open(path_, SqliteConnection::Mode::ReadWrite, CipherScheme::SqlCipher4, password_);
      settle->query(QStringLiteral("PRAGMA journal_mode = DELETE"));
    } catch (const std::exception& error) {
      qCWarning(lcDatabase).noquote() << "Cipher migration: failed to create backup — aborting: " + describe(error);
      cipherMigrationFailed_ = true;
      co_return;
    }
    QFile::remove(backupPath(path_));
    QFile original(path_);
    if (!original.copy(backupPath(path_))) {
      qCWarning(lcDatabase).noquote() << "Cipher migration: failed to create backup — aborting: " + original.errorString();
      cipherMigrationFailed_ = true;
      co_return;
    }
    bool migrated = false;
    try {
      rekeyToChaCha20(path_, CipherScheme::SqlCipher4, password_);
      if (!probeOpen(CipherScheme::ChaCha20)) throw std::runtime_error("Post-migration chacha20 probe failed");
      migrated = true;
    } catch (const std::exception& error) {
      qCWarning(lcDatabase).noquote() << "Cipher migration failed: " + describe(error) + QStringLiteral(" — restoring backup");
      cipherMigrationFailed_ = true;
      QString restoreError;
      if (!restoreBackup(path_, &restoreError)) {
        qCWarning(lcDatabase).noquote() << "Cipher migration: backup restore also failed: " + restoreError;
      }
    }
    if (migrated) {
      QFile::remove(backupPath(path_));
      co_await markCipherMigrated(secureStore_, path_);
      qCInfo(lcDatabase).noquote() << QStringLiteral("Cipher migration: sqlcipher → chacha20 completed successfully");
    }
    co_return;
  }

  if (probeOpen(CipherScheme::Plain)) {
    // An older migration that decrypted the file to disk was interrupted before it encrypted it.
    qCWarning(lcDatabase).noquote()
        << QStringLiteral("Cipher migration: found plaintext DB (crash recovery) — encrypting with chacha20");
    bool encrypted = false;
    try {
      rekeyToChaCha20(path_, CipherScheme::Plain, password_);
      if (!probeOpen(CipherScheme::ChaCha20)) throw std::runtime_error("Post-recovery chacha20 probe failed");
      encrypted = true;
    } catch (const std::exception& error) {
      qCWarning(lcDatabase).noquote()
          << "Cipher migration: failed to encrypt plaintext DB: " + describe(error) + QStringLiteral(" — falling back to sqlcipher");
      restoreBackup(path_, nullptr);
      cipherMigrationFailed_ = true;
    }
    if (encrypted) {
      co_await markCipherMigrated(secureStore_, path_);
      QFile::remove(backupPath(path_));
      qCInfo(lcDatabase).noquote() << QStringLiteral("Cipher migration: plaintext → chacha20 completed");
    }
    co_return;
  }

  qCWarning(lcDatabase).noquote() << QStringLiteral("Cipher migration: DB cannot be opened with any known scheme — skipping");
}

QCoro::Task<void> DatabaseFfi::open(CreateHook onCreate, UpgradeHook onUpgrade, DbParams params) {
  sqlite3_initialize();
  if (!password_.isEmpty() && !readOnly_) co_await migrateCipherIfNeeded();

  CipherScheme scheme = CipherScheme::Plain;
  if (!password_.isEmpty()) {
    const bool chaCha20 =
        !cipherMigrationFailed_ && (!readOnly_ || co_await isCipherMigrated(secureStore_, path_));
    scheme = chaCha20 ? CipherScheme::ChaCha20 : CipherScheme::SqlCipher4;
  }
  openConnection(scheme, onCreate, onUpgrade, params.version);

  // The page cache holds deciphered pages: every page read past it is deciphered again. 64 MiB
  // (the engine's default is 2 MiB) holds the whole working set of badge look-ups at 200,000
  // badges of 100,000 users (32 MiB, measured by bench/database_bench.cpp), and pages are only
  // allocated as they are read, so a smaller database costs only its own size.
  for (const QString& pragma : {QStringLiteral("PRAGMA journal_mode = WAL"), QStringLiteral("PRAGMA synchronous = NORMAL"),
                                QStringLiteral("PRAGMA cache_size = -65536")}) {
    try {
      db_->query(pragma);
    } catch (const std::exception& error) {
      qCWarning(lcDatabase).noquote() << "Error setting database PRAGMA: " + describe(error);
    }
  }
  isOpen_ = true;
}

}  // namespace ktr
