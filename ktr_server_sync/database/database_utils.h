#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "ktr_server_sync/database/database_ffi.h"
#include "ktr_server_sync/database/interface/database_interface.h"

namespace vane {
class SecureStore;
}

namespace ktr {

// Using the owner before its database is loaded.
class DatabaseNotInitialized : public std::runtime_error {
 public:
  DatabaseNotInitialized() : std::runtime_error("Database has not been initialized.") {}
};

// A table's columns for importing server files: lower-cased name → declared type, in column order.
using ColumnMap = QList<QPair<QString, QString>>;
// A server file's header: column index → header name, in header order.
using HeaderMap = QList<QPair<int, QString>>;

// The part of a server file's lines that goes into a table: the table's columns named by the
// header, each once, in header order, and the position of each one's cell in a line.
struct CsvColumns {
  QStringList columns;
  QList<int> cellIndexes;
  friend bool operator==(const CsvColumns&, const CsvColumns&) = default;
};

// The process-wide owner of the main database: its read-write handle and a read-only handle for
// reads, the synchronisation's table versions and its table-level helpers.
class DatabaseUtils {
 public:
  struct Collaborators {
    std::shared_ptr<vane::SecureStore> secureStore;
    // Builds the schema of a new file, inside the open's exclusive transaction; the full schema
    // (TableHelper::createTables) when not set.
    CreateHook createSchema;
    // Runs the opening of the read-only handle later: the start-up lets the window draw its first
    // frame before it derives a second key for the same file. At once when not set. Until the
    // handle is open, reads go to the main handle.
    std::function<void(std::function<void()>)> deferReadOnlyOpen = {};
  };

  static DatabaseUtils& instance();

  void setCollaborators(Collaborators collaborators);
  // Closes the handles and forgets everything, as in a new process.
  void reset();

  // Opens the main database (creating it with its password on first use), then the read-only
  // handle; a failure of the latter only sends reads to the main handle.
  QCoro::Task<void> load(DbParams params, UpgradeHook onUpgrade);
  bool isDatabaseInitialized() const;
  // The same without a word: for a caller that waits for the database (isDatabaseInitialized
  // prints while it is not loaded).
  bool isLoaded() const { return mainDb_ != nullptr; }

  // Throw DatabaseNotInitialized before `load`.
  DatabaseInterface& server();
  DatabaseInterface& readServer();
  // What a worker thread opens a read-write connection of its own to the main database with
  // (DatabaseFfi::openSibling): the table synchronisation writes through one. Holds the password.
  DatabaseFfi::SiblingSpec workerConnectionSpec();
  qint64 create(const QString& table, const DbRow& values);
  QCoro::Task<void> clearDatabase(DbParams params);

  // Records that the file at `path` is enciphered with the current scheme already (a copy of an
  // asset this build made so): its first open then derives no key to find out.
  QCoro::Task<void> markCurrentCipher(QString path);
  // An unopened read-write handle for a database of its own (demo mode).
  std::unique_ptr<DatabaseFfi> createDatabaseInstance(const QString& path, const QString& password);
  static bool databaseExists(const QString& path);
  // Deletes the database file, the companions the engine may leave beside it ("-wal", "-shm",
  // "-journal": a log left beside a new file would be replayed into it) and what a cipher
  // migration cut short may leave (its backup holds every row, and the next open would restore
  // a database that has just been cleared from it). Failures are ignored.
  static void deleteDatabaseFiles(const QString& path);
  // Copies `from` to `to` (replaced, created readable by this account only) and forces it to the
  // disk, so a rename of `to` never makes a file whose bytes are still only in memory. Empty on
  // success, else the reason.
  static QString copyFileDurably(const QString& from, const QString& to);
  // The program-data folder "Keltrin", created (mode 0700) when missing: where the database, its
  // companions and the lock of the running reader live.
  static QString dataFolder();
  // The file's path in dataFolder().
  static QString getSafeDbPath(const QString& fileName);
  // Takes the group and other bits away from `path` when it is this account's own folder
  // (`folder`) or regular file; adds no bit, and leaves anything else (another kind, another
  // owner, a link) as it is.
  static void narrowToOwner(const QString& path, bool folder);

  void setTableVersion(const QString& name, const QString& version);
  QString getTableVersion(const QString& name);
  // "&name=version" for every row, in row order.
  QString getAllTableVersions();
  QMap<QString, QString> getAllTableVersionsMap();

  ColumnMap getHashMapForCSV(const QString& table);
  // The header names that are columns of the table (as getHashMapForCSV gives them); a name given
  // twice keeps its first position. What a bulk insert of the file's rows is made with.
  static CsvColumns selectCsvColumns(const ColumnMap& columns, const HeaderMap& header);
  static DbRow insertOrUpdateGenericRecordForBatch(const ColumnMap& columns, const HeaderMap& header,
                                                   const QStringList& cells);
  static void insertOrUpdatePictureToBatch(BatchInterface& batch, const QString& id, const QByteArray& bytes,
                                           const QString& table);
  int getCount(const QString& table);
  // Whether the table holds any row, read from its first row alone: what a caller that only
  // needs "empty or not" asks instead of counting a table that can grow without bound. False for
  // a missing table or a failing query, as getCount gives 0.
  bool hasRows(const QString& table);
  bool doesTableExist(const QString& table);

 private:
  DatabaseUtils() = default;
  QCoro::Task<std::unique_ptr<DatabaseFfi>> openMainDatabase(const DbParams& params);
  // Opens the read-only handle of the main database loaded as `generation`; a handle opened after
  // a newer load, a clear or a reset is dropped.
  QCoro::Task<void> openReadOnlyDatabase(DbParams params, quint64 generation);
  QCoro::Task<QString> databasePassword(const DbParams& params, const QString& path);
  vane::SecureStore& secureStore() const;

  Collaborators collaborators_;
  UpgradeHook onUpgradeDb_;
  std::unique_ptr<DatabaseFfi> mainDb_;
  std::unique_ptr<DatabaseFfi> readOnlyDb_;
  // Counts the loads, clears and resets of the main handle.
  quint64 generation_ = 0;
};

}  // namespace ktr
