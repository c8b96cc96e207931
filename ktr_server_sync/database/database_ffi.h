#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <unordered_map>

#include "ktr_server_sync/database/interface/database_interface.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vane {
class SecureStore;
}

namespace ktr {

// How a file's pages are enciphered.
enum class CipherScheme {
  ChaCha20,    // current
  SqlCipher4,  // the older, SQLCipher-4-compatible scheme
  Plain,       // not enciphered
};

class FfiBatch;
class WorkerCheckpoints;

// When a handle's write-ahead log is copied into the database file (DatabaseFfi::checkpointOnWorker).
struct CheckpointLimits {
  // Pages the log may hold before a commit of the handle asks the worker thread to copy them
  // (the engine's own automatic checkpoint is at 1,000 too).
  int workerPages = 1000;
  // Pages beyond which the committing thread copies them itself, as the engine would: the worker
  // lags far behind or cannot open its connection, and the log must not grow without bound.
  int ownPages = 10000;
  // Who copies what was committed while the worker copied, when its copy could not start the
  // log again. Worker: further, smaller copies on the worker, which also starts the log again
  // (the committing thread must not wait for the disk: a UI thread). Committer: the committing
  // thread, at its next commit, so its next transaction starts the log again (a writer that
  // commits without pause, whose log a copy beside it would never let start again).
  enum class Rest { Worker, Committer };
  Rest rest = Rest::Worker;
};

// One connection of the engine, closed when destroyed. Keys with the engine's C interface, so a
// password never becomes SQL text.
class SqliteConnection {
 public:
  enum class Mode { ReadOnly, ReadWrite, ReadWriteCreate };

  // Opens `path` and, for a scheme other than Plain, selects the cipher and applies `password`
  // (an empty password opens without encryption). Nothing is read yet, so a wrong key shows only
  // at the first statement. Throws DatabaseException.
  static std::unique_ptr<SqliteConnection> open(const QString& path, Mode mode, CipherScheme scheme,
                                                const QString& password);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  sqlite3* handle() const { return db_; }

  // One statement; its rows (empty for a statement that returns none).
  DbRows query(const QString& sql, const DbArgs& arguments = {});
  // One statement that returns rows and writes nothing; anything else fails with SQLITE_AUTH
  // before it runs.
  DbRows queryOnly(const QString& sql, const DbArgs& arguments = {});
  // One or more statements without arguments or results (DDL, PRAGMA, BEGIN).
  void exec(const QString& sql);
  qint64 lastInsertRowId() const;
  int changes() const;
  bool inTransaction() const;
  // Re-enciphers the whole file with `scheme` and `password` (Plain or an empty password
  // removes the encryption). The journal must not be in WAL mode.
  void rekey(CipherScheme scheme, const QString& password);

  // A statement that finds the file locked by another connection's write tries again every
  // millisecond for up to `limit`, then fails with SQLITE_BUSY. The engine's own busy timeout
  // sleeps ever longer between its tries (up to 100 ms), so a badge read's write kept waiting
  // long after the lock it waited for was free.
  void waitForLocks(std::chrono::milliseconds limit);
  // How many tries, in this whole process, a connection has made for a lock another one held
  // (see waitForLocks). A long writer reads it before and after a step of its work: when it
  // moved, another writer waits, and the long one commits to let it in.
  static quint64 lockWaits();

  // Takes over this connection's write-ahead log checkpoints from the engine's automatic one:
  // after each commit, `decide` gets the frames now in the log and says whether this connection
  // copies them into the database at once (a passive checkpoint, as the automatic one does).
  // It runs inside the commit's call on this connection's thread, must not throw and must not
  // use this connection. An empty function leaves the log to other connections' checkpoints.
  void setCheckpointDecision(std::function<bool(int frames)> decide);

 private:
  friend class FfiBatch;

  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  // query() that also reports how many columns the statement returns: a batch tells a query
  // from a statement that changes rows by it.
  DbRows run(const QString& sql, const DbArgs& arguments, int* columnCount, bool queryOnly = false);
  struct CachedStatement {
    sqlite3_stmt* statement = nullptr;
    bool inUse = false;
    // The result's columns as the engine named them when they were last read; a statement that
    // the engine prepared again after a schema change ("SELECT *") may name others.
    QList<QByteArray> engineNames;
    // The row's columns: each name once, in the place of its first column, holding the value of
    // its last (as DbRow::insert would); shared by every row of every run.
    QStringList names;
    QList<int> places;  // of each result column among `names`

    CachedStatement() = default;
    CachedStatement(const CachedStatement&) = delete;
    CachedStatement& operator=(const CachedStatement&) = delete;
    ~CachedStatement();
    // Reads the column names again when they are not those of the last run.
    void refreshNames();
  };
  // A prepared statement for `sql`: the cached one, marked in use; or, when that one is running
  // already (a statement issued while it runs), a new one that `uncached` owns.
  CachedStatement& checkOut(const QString& sql, std::unique_ptr<CachedStatement>& uncached);
  // Resets `statement` (which ends its read of the file, so it holds no lock while cached) and
  // frees it for the next use.
  static void checkIn(CachedStatement& statement);
  static std::unique_ptr<CachedStatement> prepare(sqlite3* db, const QString& sql);

  sqlite3* db_ = nullptr;
  std::chrono::milliseconds lockWaitLimit_{0};
  std::function<bool(int frames)> checkpointDecision_;
  // Looked up once per call by the statement's text; the entries stay where they are while in use.
  std::unordered_map<QString, std::unique_ptr<CachedStatement>> statements_;
};

// The engine adapter: one handle on one database file. Made only by the database owner (and
// demo mode through it).
class DatabaseFfi : public DatabaseInterface {
 public:
  // `secureStore` keeps the cipher-migration markers; it must outlive the handle.
  DatabaseFfi(QString path, QString password, bool readOnly, vane::SecureStore& secureStore);
  ~DatabaseFfi() override;

  DbRows rawQuery(const QString& sql, const DbArgs& arguments = {}) override;
  DbRows queryOnly(const QString& sql, const DbArgs& arguments = {}) override;
  qint64 rawInsert(const QString& sql, const DbArgs& arguments) override;
  int rawUpdate(const QString& sql, const DbArgs& arguments) override;
  int rawDelete(const QString& sql, const DbArgs& arguments = {}) override;
  DbRows query(const QString& table, const QStringList& columns = {}, const QString& where = {},
               const DbArgs& whereArgs = {}) override;
  qint64 insert(const QString& table, const DbRow& values) override;
  int update(const QString& table, const DbRow& values, const QString& where = {},
             const DbArgs& whereArgs = {}) override;
  int remove(const QString& table, const QString& where = {}, const DbArgs& whereArgs = {}) override;
  void execute(const QString& sql) override;
  std::unique_ptr<BatchInterface> batch() override;
  std::unique_ptr<BulkInsertInterface> bulkInsert(const QString& table, const QStringList& columns,
                                                  DbConflictAlgorithm conflictAlgorithm) override;
  void transaction(const std::function<void(TransactionInterface&)>& action) override;
  bool inTransaction() override { return db_ && db_->inTransaction(); }

  QCoro::Task<void> open(CreateHook onCreate, UpgradeHook onUpgrade, DbParams params) override;
  // How many `open`s in this process have begun and not ended: each waits for a worker, so the
  // world a test resets to "a new process" waits for its own to end first.
  static int opensUnderWay();
  bool databaseExists(const QString& path) override;
  void close() override;

  // For tests of the data operations: the engine's open with `scheme`, without the secure store
  // and without the cipher migration.
  void openForTesting(CipherScheme scheme, int version = 1, CreateHook onCreate = {}, UpgradeHook onUpgrade = {});

  // What one more read-write connection to this open handle's file is opened with: the file, its
  // key and cipher, and its schema version. Contains the password: never log it.
  struct SiblingSpec {
    QString path;
    QString password;
    CipherScheme scheme = CipherScheme::ChaCha20;
    int version = 0;
  };
  // Throws DatabaseException when the handle is not open.
  SiblingSpec siblingSpec() const;
  // A connection of its own to that file, set up as an open handle is (write-ahead log, page
  // cache, waiting for other writers), without the cipher migration or a schema hook: the file
  // is open and at its version already. For a worker thread, which opens it itself; nothing of
  // the handle that described the file is touched. Throws DatabaseException.
  static std::unique_ptr<DatabaseFfi> openSibling(const SiblingSpec& spec);

  // From now on until closed, the automatic checkpoints of this open read-write handle run on a
  // worker thread of its own (WorkerCheckpoints) instead of inside the commit that fills the
  // log. For the handle a UI thread writes through. Throws DatabaseException when not open.
  // Replaces a decision set with setCheckpointDecision.
  void checkpointOnWorker(CheckpointLimits limits = {});
  // Nested: while paused, this handle's commits start no checkpoint (another connection writes
  // in bulk and copies its own pages). Resuming more often than pausing does nothing.
  void pauseCheckpoints();
  void resumeCheckpoints();
  // Returns once no checkpoint of checkpointOnWorker is under way (at once without one).
  void waitForWorkerCheckpoints();
  // Checkpoints started on the worker so far (0 without checkpointOnWorker).
  quint64 workerCheckpoints() const;
  // See SqliteConnection::setCheckpointDecision. Throws DatabaseException when not open.
  void setCheckpointDecision(std::function<bool(int frames)> decide);

  bool isOpen() const { return isOpen_; }
  bool cipherMigrationFailed() const { return cipherMigrationFailed_; }
  const QString& path() const { return path_; }
  bool readOnly() const { return readOnly_; }

 private:
  // The engine's open: a connection of its own keyed with `scheme`; then, when the file's
  // user_version differs from `version`, one exclusive transaction that runs the create hook
  // (version 0) or the upgrade hook (lower version) and stamps `version`. Any failure closes
  // the connection and throws.
  void openConnection(CipherScheme scheme, const CreateHook& onCreate, const UpgradeHook& onUpgrade, int version);
  // How long a statement of a handle's connection waits for a lock another connection holds.
  static constexpr std::chrono::seconds kLockWait{5};
  // The two halves of openConnection. The first: a connection keyed with `scheme` and its first
  // read of the file, its user_version, where a wrong key or scheme fails and where an
  // enciphered file's key derivation is paid. It touches no handle, so it may run on a worker.
  struct FirstRead {
    std::unique_ptr<SqliteConnection> connection;
    int fileVersion = 0;
  };
  static FirstRead connectAndRead(const QString& path, bool readOnly, CipherScheme scheme, const QString& password);
  // The second, on the handle's own thread: the connection becomes the handle's, and the hooks run
  // when the file's version differs from `version`.
  void adopt(FirstRead opened, CipherScheme scheme, const CreateHook& onCreate, const UpgradeHook& onUpgrade,
             int version);
  // The settings of every read-write or read-only connection of the application; a failure is
  // only printed.
  void applyConnectionSettings();
  QCoro::Task<void> migrateCipherIfNeeded();
  bool probeOpen(CipherScheme scheme) const;
  SqliteConnection& connection();
  // Detaches the worker's checkpoints from this handle's commits and ends them.
  void endWorkerCheckpoints();

  std::unique_ptr<SqliteConnection> db_;
  // Ended before db_ closes.
  std::unique_ptr<WorkerCheckpoints> checkpoints_;
  int checkpointPauses_ = 0;  // pauseCheckpoints() not yet resumed
  bool isOpen_ = false;
  bool cipherMigrationFailed_ = false;
  CipherScheme scheme_ = CipherScheme::Plain;  // what the open connection is keyed with
  int version_ = 0;
  QString path_;
  QString password_;
  bool readOnly_ = false;
  vane::SecureStore& secureStore_;
};

// While it lives, the checkpoints of a handle another connection writes beside in bulk are
// paused: that writer copies the log at its own pace. `handle` finds the handle, at the start and
// again at the end: one opened meanwhile was never paused, and resumes nothing. A handle that
// cannot be found (none is open) is left alone. On the thread that uses the handle.
class CheckpointsPaused {
 public:
  explicit CheckpointsPaused(std::function<DatabaseFfi*()> handle) : handle_(std::move(handle)) {
    if (DatabaseFfi* found = handle_()) found->pauseCheckpoints();
  }
  ~CheckpointsPaused() {
    if (DatabaseFfi* found = handle_()) found->resumeCheckpoints();
  }
  CheckpointsPaused(const CheckpointsPaused&) = delete;
  CheckpointsPaused& operator=(const CheckpointsPaused&) = delete;

 private:
  std::function<DatabaseFfi*()> handle_;
};

}  // namespace ktr
