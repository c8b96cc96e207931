// Opening a handle: the cipher of the file, the one-time migration from the older
// SQLCipher-compatible scheme to ChaCha20, and the engine's open with its schema hooks.

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include "ktr_server_sync/database/database_ffi.h"
#include "ktr_server_sync/database/database_log.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/database/db_password.h"
#include "ktr_server_sync/helpers/private_permissions.h"
#include "vane/secure_store.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcDatabase, "keltrin.database")

namespace {

QString backupPath(const QString& path) { return path + QStringLiteral(".cipher_backup"); }
// Where the backup is copied before it replaces the file, so that one of the two is whole at
// every moment; a fixed name, so the next start finds a copy a crash left behind.
QString restoreCopyPath(const QString& path) { return path + QStringLiteral(".cipher_restore"); }

// The files the engine keeps beside a database while it is open or after a crash.
const QStringList& companionSuffixes() {
  static const QStringList suffixes{QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")};
  return suffixes;
}

QString describe(const std::exception& error) { return QString::fromUtf8(error.what()); }

// A rollback journal left by a write that never finished. A read-only connection cannot roll
// it back and refuses the file until a read-write one has.
bool hasHotJournal(const QString& path) { return QFileInfo(path + QStringLiteral("-journal")).size() > 0; }

// Puts the backup in the file's place and removes it. The backup is copied beside the file and
// renamed over it (an atomic replace), so a crash at any point leaves either the old file or
// the backup's copy in place, and the backup itself until the end. The engine's companions
// belonged to the replaced file: a journal rolled back into the copy would damage it.
bool restoreBackup(const QString& path, QString* error) {
  const QString backup = backupPath(path);
  if (!QFileInfo::exists(backup)) return true;
  const QString copy = restoreCopyPath(path);
  QString failure = DatabaseUtils::copyFileDurably(backup, copy);
  if (failure.isEmpty() && std::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()) != 0) {
    failure = QString::fromLocal8Bit(std::strerror(errno));
  }
  if (!failure.isEmpty()) {
    QFile::remove(copy);
    if (error) *error = failure;
    return false;
  }
  for (const QString& suffix : companionSuffixes()) QFile::remove(path + suffix);
  QFile::remove(backup);
  return true;
}

// Re-enciphers the file with ChaCha20 in place, page by page: no plaintext copy of it is ever
// written. Rekeying is not possible in WAL mode, so the journal goes back to DELETE first.
void rekeyToChaCha20(const QString& path, CipherScheme from, const QString& password) {
  auto connection = SqliteConnection::open(path, SqliteConnection::Mode::ReadWrite, from, password);
  connection->query(QStringLiteral("SELECT count(*) FROM sqlite_master"));
  connection->query(QStringLiteral("PRAGMA journal_mode = DELETE"));
  connection->rekey(CipherScheme::ChaCha20, password);
  connection->query(QStringLiteral("SELECT count(*) FROM sqlite_master"));
}

// Creates the file readable by this account only, or takes from an existing one what others
// could do with it; the engine gives its journal and log files the mode of the database. A file
// made read-only stays so, and what is not this account's own file (a folder of that name, a
// link) is left for the open to refuse.
void keepPrivate(const QString& path) {
  if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
    // An empty file is an empty database to the engine.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kPrivateFile)) file.close();
  }
  for (const QString& suffix : QStringList{QString()} + companionSuffixes()) {
    DatabaseUtils::narrowToOwner(path + suffix, false);
  }
}

// Whether the file at `path` opens with `scheme` and passes the engine's quick check: every page
// reachable and well formed. What a backup is kept or removed by.
bool isIntact(const QString& path, CipherScheme scheme, const QString& password) {
  try {
    auto connection = SqliteConnection::open(path, SqliteConnection::Mode::ReadOnly, scheme, password);
    const DbRows rows = connection->query(QStringLiteral("PRAGMA quick_check"));
    return rows.size() == 1 && rows.first().values().value(0).toString() == QStringLiteral("ok");
  } catch (const std::exception&) {
    return false;
  }
}

void reportRestore(bool restored, const QString& why, const QString& error) {
  if (restored) {
    qCWarning(lcDatabase).noquote() << "Cipher migration: the database was " + why + "; its backup was restored";
  } else {
    qCWarning(lcDatabase).noquote() << "Cipher migration: backup restore failed: " + error;
  }
}

// A migration cut short (the process killed, the power lost) can leave the file in a state the
// read-only probes cannot judge: a hot rollback journal, which a read-only connection cannot roll
// back, or no file at all when an earlier build was restoring the backup. This brings the file
// back to a state they can read: the journal rolled back by a read-write connection whose key
// reads it, or the backup put back when the file is missing or damaged in every scheme.
void recoverInterruptedMigration(const QString& path, const QString& password) {
  QFile::remove(restoreCopyPath(path));
  const QString backup = backupPath(path);
  const bool hasBackup = QFileInfo::exists(backup);
  QString error;
  // This build never leaves the file missing or empty beside a backup; an earlier build's restore
  // removed the file before copying the backup back, and a crash in between left just that.
  if (hasBackup && QFileInfo(path).size() == 0 && isIntact(backup, CipherScheme::SqlCipher4, password)) {
    reportRestore(restoreBackup(path, &error), QStringLiteral("missing"), error);
    return;
  }

  if (hasHotJournal(path)) {
    // The older scheme for a migration's rekey, ChaCha20 for an ordinary write, none for the
    // encryption of a plain file. A key that does not read the journal leaves it for the next.
    for (const CipherScheme scheme : {CipherScheme::SqlCipher4, CipherScheme::ChaCha20, CipherScheme::Plain}) {
      try {
        auto connection = SqliteConnection::open(path, SqliteConnection::Mode::ReadWrite, scheme, password);
        connection->query(QStringLiteral("SELECT count(*) FROM sqlite_master"));
        qCWarning(lcDatabase).noquote() << QStringLiteral("Cipher migration: rolled back an interrupted write");
        break;
      } catch (const std::exception&) {
      }
    }
  }

  if (!hasBackup) return;
  for (const CipherScheme scheme : {CipherScheme::ChaCha20, CipherScheme::SqlCipher4, CipherScheme::Plain}) {
    if (isIntact(path, scheme, password)) return;
  }
  // Damaged in every scheme while a whole backup exists: the backup is the last good state of
  // the data. A backup that does not open either (another password) leaves everything as it is.
  if (!isIntact(backup, CipherScheme::SqlCipher4, password)) return;
  reportRestore(restoreBackup(path, &error), QStringLiteral("damaged"), error);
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
  if (co_await isCipherMigrated(secureStore_, path_)) co_return;
  recoverInterruptedMigration(path_, password_);
  if (!QFileInfo::exists(path_)) {
    // The new file will be created enciphered with ChaCha20.
    co_await markCipherMigrated(secureStore_, path_);
    co_return;
  }
  if (probeOpen(CipherScheme::ChaCha20)) {
    // A backup beside a ChaCha20 file is left by a run that ended between the rekey's commit and
    // the backup's removal. It holds every row, deleted ones too, in the older scheme.
    if (QFileInfo::exists(backupPath(path_)) && isIntact(path_, CipherScheme::ChaCha20, password_)) {
      QFile::remove(backupPath(path_));
    }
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
    if (const QString error = DatabaseUtils::copyFileDurably(path_, backupPath(path_)); !error.isEmpty()) {
      QFile::remove(backupPath(path_));
      qCWarning(lcDatabase).noquote() << "Cipher migration: failed to create backup — aborting: " + error;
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
      // Removed before the marker: once marked, no later start looks for a backup again.
      QFile::remove(backupPath(path_));
      co_await markCipherMigrated(secureStore_, path_);
      qCInfo(lcDatabase).noquote() << QStringLiteral("Cipher migration: plaintext → chacha20 completed");
    }
    co_return;
  }

  qCWarning(lcDatabase).noquote() << QStringLiteral("Cipher migration: DB cannot be opened with any known scheme — skipping");
}

namespace {
std::atomic<int> opensUnderWayCount{0};
}  // namespace

int DatabaseFfi::opensUnderWay() { return opensUnderWayCount.load(); }

QCoro::Task<void> DatabaseFfi::open(CreateHook onCreate, UpgradeHook onUpgrade, DbParams params) {
  ++opensUnderWayCount;
  const auto ended = qScopeGuard([] { --opensUnderWayCount; });
  sqlite3_initialize();
  if (!password_.isEmpty() && !readOnly_) co_await migrateCipherIfNeeded();

  CipherScheme scheme = CipherScheme::Plain;
  if (!password_.isEmpty()) {
    const bool chaCha20 =
        !cipherMigrationFailed_ && (!readOnly_ || co_await isCipherMigrated(secureStore_, path_));
    scheme = chaCha20 ? CipherScheme::ChaCha20 : CipherScheme::SqlCipher4;
  }
  if (!readOnly_) keepPrivate(path_);
  // The connection's first read, with the key derivation (tens of milliseconds), runs on a worker:
  // the UI thread meanwhile loads the screens. The hooks run here, on the handle's thread.
  auto firstRead = std::make_shared<std::pair<FirstRead, std::exception_ptr>>();
  QFuture<void> reading = QtConcurrent::run([firstRead, path = path_, readOnly = readOnly_, scheme, password = password_] {
    try {
      firstRead->first = connectAndRead(path, readOnly, scheme, password);
    } catch (...) {
      firstRead->second = std::current_exception();
    }
  });
  co_await reading;
  if (firstRead->second) std::rethrow_exception(firstRead->second);
  adopt(std::move(firstRead->first), scheme, onCreate, onUpgrade, params.version);
  applyConnectionSettings();
  isOpen_ = true;
}

void DatabaseFfi::applyConnectionSettings() {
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
  // The table synchronisation and the activity wipe write through connections of their own on
  // worker threads, in short transactions: a write here waits for the one running instead of
  // failing with "database is locked".
  db_->waitForLocks(kLockWait);
}

}  // namespace ktr
