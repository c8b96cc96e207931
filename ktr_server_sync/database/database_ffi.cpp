#include "ktr_server_sync/database/database_ffi.h"

#include <sqlite3.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

#include "ktr_server_sync/database/interface/database_closed.h"
#include "ktr_server_sync/database/worker_checkpoints.h"

static_assert(SQLITE_MISUSE == 21, "DatabaseClosedException carries the engine's misuse code");
#include "vane/secure_store.h"

namespace ktr {

namespace {

// Enough for every statement the application repeats on one handle; beyond it an idle entry
// goes. At 64, badge decisions kept preparing their statements again, which tripled their time.
constexpr qsizetype kMaxCachedStatements = 256;
// SQL text goes into error messages (bound values never do); a long script is cut.
constexpr qsizetype kMaxSqlInMessage = 300;

// The engine's automatic checkpoint, what a connection starts with.
constexpr int kEngineCheckpointPages = 1000;

std::atomic<quint64> savepointCounter{0};
std::atomic<quint64> lockWaitCounter{0};

QString sqlForMessage(const QString& sql) {
  QString text = sql.simplified();
  if (text.size() > kMaxSqlInMessage) text = text.left(kMaxSqlInMessage) + QStringLiteral("...");
  return text;
}

// The engine's own code and message for a failed call that returned `rc`. `sql` (when given)
// names the statement.
[[noreturn]] void throwEngineError(sqlite3* db, int rc, const QString& sql = {}) {
  int code = rc;
  QString message;
  const int recorded = db != nullptr ? sqlite3_extended_errcode(db) : SQLITE_OK;
  if (db != nullptr && (recorded & 0xff) == (rc & 0xff)) {
    code = recorded;
    message = QString::fromUtf8(sqlite3_errmsg(db));
  } else {
    message = QString::fromUtf8(sqlite3_errstr(rc));
  }
  if (!sql.isEmpty()) message += QStringLiteral(" (SQL: ") + sqlForMessage(sql) + QLatin1Char(')');
  throw DatabaseException(code, message);
}

void wipe(QByteArray& secret) {
  if (!secret.isEmpty()) std::memset(secret.data(), 0, static_cast<size_t>(secret.size()));
}

// Makes `scheme` the connection's cipher for the next sqlite3_key_v2 or sqlite3_rekey_v2.
void selectCipher(sqlite3* db, CipherScheme scheme) {
  const char* name = scheme == CipherScheme::SqlCipher4 ? "sqlcipher" : "chacha20";
  const int index = sqlite3mc_cipher_index(name);
  if (index <= 0 || sqlite3mc_config(db, "cipher", index) != index) {
    throw DatabaseException(SQLITE_ERROR, QStringLiteral("The cipher %1 is not available.").arg(QLatin1String(name)));
  }
  // The files of the earlier SQLCipher-based build use SQLCipher 4's page format and key
  // derivation, which "legacy" 4 selects as a whole.
  if (scheme == CipherScheme::SqlCipher4 && sqlite3mc_config_cipher(db, "sqlcipher", "legacy", 4) != 4) {
    throw DatabaseException(SQLITE_ERROR, QStringLiteral("The SQLCipher 4 settings are not available."));
  }
}

bool isNullValue(const DbValue& value) { return !value.isValid() || value.isNull(); }

void bindArgument(sqlite3* db, sqlite3_stmt* statement, int index, const DbValue& value) {
  int rc = SQLITE_OK;
  if (isNullValue(value)) {
    rc = sqlite3_bind_null(statement, index);
  } else {
    switch (value.typeId()) {
      case QMetaType::Bool:
      case QMetaType::Short:
      case QMetaType::UShort:
      case QMetaType::Int:
      case QMetaType::UInt:
      case QMetaType::Long:
      case QMetaType::LongLong:
        rc = sqlite3_bind_int64(statement, index, value.toLongLong());
        break;
      case QMetaType::ULong:
      case QMetaType::ULongLong: {
        const qulonglong unsignedValue = value.toULongLong();
        // The engine's integers are signed: wrapping would store a different number.
        if (unsignedValue > static_cast<qulonglong>(std::numeric_limits<qint64>::max())) {
          throw DatabaseException(
              SQLITE_MISMATCH,
              QStringLiteral("Argument %1 is an unsigned integer beyond the engine's 64-bit signed range.").arg(index));
        }
        rc = sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(unsignedValue));
        break;
      }
      case QMetaType::Double:
      case QMetaType::Float:
        rc = sqlite3_bind_double(statement, index, value.toDouble());
        break;
      case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // A null pointer would bind NULL; an empty blob stays an empty blob.
        rc = bytes.isEmpty() ? sqlite3_bind_zeroblob(statement, index, 0)
                             : sqlite3_bind_blob64(statement, index, bytes.constData(),
                                                   static_cast<sqlite3_uint64>(bytes.size()), SQLITE_TRANSIENT);
        break;
      }
      default: {  // QString, and the text of every other type
        const QByteArray text = value.toString().toUtf8();
        rc = sqlite3_bind_text64(statement, index, text.isEmpty() ? "" : text.constData(),
                                 static_cast<sqlite3_uint64>(text.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
    }
  }
  if (rc != SQLITE_OK) throwEngineError(db, rc);
}

DbValue columnValue(sqlite3* db, sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return DbValue(static_cast<qint64>(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
      return DbValue(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      if (text == nullptr) throwEngineError(db, SQLITE_NOMEM);
      return DbValue(QString::fromUtf8(text, sqlite3_column_bytes(statement, column)));
    }
    case SQLITE_BLOB: {
      const void* data = sqlite3_column_blob(statement, column);
      const int size = sqlite3_column_bytes(statement, column);
      if (size == 0) return DbValue(QByteArray("", 0));  // empty, not null
      if (data == nullptr) throwEngineError(db, SQLITE_NOMEM);
      return DbValue(QByteArray(static_cast<const char*>(data), size));
    }
    default:
      return DbValue();
  }
}

// Whether the first keyword of `sql` (after blanks and comments) starts an insert.
bool isInsertStatement(const QString& sql) {
  qsizetype i = 0;
  const qsizetype n = sql.size();
  for (;;) {
    while (i < n && sql.at(i).isSpace()) ++i;
    if (sql.mid(i, 2) == QLatin1String("--")) {
      while (i < n && sql.at(i) != QLatin1Char('\n')) ++i;
    } else if (sql.mid(i, 2) == QLatin1String("/*")) {
      const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
      i = end < 0 ? n : end + 2;
    } else {
      break;
    }
  }
  const QStringView rest = QStringView(sql).mid(i);
  const auto keyword = [&rest](QLatin1String word) {
    return rest.startsWith(word, Qt::CaseInsensitive) &&
           (rest.size() == word.size() || !rest.at(word.size()).isLetterOrNumber());
  };
  return keyword(QLatin1String("INSERT")) || keyword(QLatin1String("REPLACE"));
}

QString insertVerb(DbConflictAlgorithm conflictAlgorithm) {
  switch (conflictAlgorithm) {
    case DbConflictAlgorithm::replace:
      return QStringLiteral("INSERT OR REPLACE");
  }
  return QStringLiteral("INSERT");
}

QString whereClause(const QString& where) { return where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where; }

struct Statement {
  QString sql;
  DbArgs arguments;
};

// `verb` INTO table (columns) VALUES (...): NULL written out, every other value bound.
Statement insertStatement(const QString& verb, const QString& table, const DbRow& row) {
  if (row.isEmpty())
    return {verb + QStringLiteral(" INTO ") + quoteIdentifier(table) + QStringLiteral(" DEFAULT VALUES"), {}};
  QStringList columns;
  QStringList placeholders;
  DbArgs arguments;
  for (qsizetype i = 0; i < row.size(); ++i) {
    columns.append(quoteIdentifier(row.columns().at(i)));
    const DbValue& value = row.values().at(i);
    if (isNullValue(value)) {
      placeholders.append(QStringLiteral("NULL"));
    } else {
      placeholders.append(QStringLiteral("?"));
      arguments.append(value);
    }
  }
  return {verb + QStringLiteral(" INTO ") + quoteIdentifier(table) + QStringLiteral(" (") +
              columns.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
              placeholders.join(QStringLiteral(", ")) + QLatin1Char(')'),
          arguments};
}

using ConnectionAccess = std::function<SqliteConnection&()>;

// Runs `body` all or nothing: in a transaction of its own, or as a savepoint when the connection
// is already inside one (the open's hooks, a batch inside transaction()), so an outer
// transaction survives a failure here. The connection is looked up again after `body`, which may
// have closed the handle.
//
// Every caller writes, so its transaction is a writer's from the start: it waits its turn at
// BEGIN while another connection writes. A deferred BEGIN would read first and only then ask to
// write; the engine refuses that at once, without waiting, while another connection writes (a
// reader cannot wait for the lock of a writer whose commit would make its snapshot stale), and
// the move the body makes would be lost.
template <typename Body>
void runAtomically(const ConnectionAccess& access, bool exclusive, Body&& body) {
  SqliteConnection& connection = access();
  if (!connection.inTransaction()) {
    connection.exec(exclusive ? QStringLiteral("BEGIN EXCLUSIVE") : QStringLiteral("BEGIN IMMEDIATE"));
    try {
      body();
      access().exec(QStringLiteral("COMMIT"));
    } catch (...) {
      // The engine has already rolled back after some errors (a full disk, an I/O error).
      try {
        SqliteConnection& current = access();
        if (current.inTransaction()) current.exec(QStringLiteral("ROLLBACK"));
      } catch (const DatabaseException&) {
      }
      throw;
    }
    return;
  }
  const QString name = QStringLiteral("ktr_s%1").arg(++savepointCounter);
  connection.exec(QStringLiteral("SAVEPOINT ") + name);
  try {
    body();
    access().exec(QStringLiteral("RELEASE ") + name);
  } catch (...) {
    try {
      SqliteConnection& current = access();
      if (current.inTransaction()) {
        current.exec(QStringLiteral("ROLLBACK TO ") + name + QStringLiteral("; RELEASE ") + name);
      }
    } catch (const DatabaseException&) {
    }
    throw;
  }
}

class FfiTransaction : public TransactionInterface {
 public:
  explicit FfiTransaction(const ConnectionAccess& access) : access_(access) {}

  DbRows rawQuery(const QString& sql, const DbArgs& arguments) override { return access_().query(sql, arguments); }
  int rawUpdate(const QString& sql, const DbArgs& arguments) override {
    SqliteConnection& connection = access_();
    connection.query(sql, arguments);
    return connection.changes();
  }

 private:
  const ConnectionAccess& access_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// SqliteConnection

std::unique_ptr<SqliteConnection> SqliteConnection::open(const QString& path, Mode mode, CipherScheme scheme,
                                                         const QString& password) {
  int flags = 0;
  switch (mode) {
    case Mode::ReadOnly:
      flags = SQLITE_OPEN_READONLY;
      break;
    case Mode::ReadWrite:
      flags = SQLITE_OPEN_READWRITE;
      break;
    case Mode::ReadWriteCreate:
      flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
  }
  QByteArray name = QFile::encodeName(path);
  // The engine is built to take any name starting with "file:" as a URI, whatever the flags say;
  // "./" keeps such a relative path a path.
  if (name.startsWith("file:")) name.prepend("./");

  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.constData(), &raw, flags, nullptr);
  // Owns the handle from here on, so every failure below closes it.
  std::unique_ptr<SqliteConnection> connection(new SqliteConnection(raw));
  if (rc != SQLITE_OK) throwEngineError(raw, rc);
  sqlite3_extended_result_codes(raw, 1);

  if (scheme != CipherScheme::Plain && !password.isEmpty()) {
    selectCipher(raw, scheme);
    QByteArray key = password.toUtf8();
    const int keyed = sqlite3_key_v2(raw, "main", key.constData(), static_cast<int>(key.size()));
    wipe(key);
    if (keyed != SQLITE_OK) throwEngineError(raw, keyed);
  }
  return connection;
}

SqliteConnection::CachedStatement::~CachedStatement() { sqlite3_finalize(statement); }

void SqliteConnection::CachedStatement::refreshNames() {
  const int count = sqlite3_column_count(statement);
  bool same = engineNames.size() == count;
  for (int i = 0; same && i < count; ++i) same = engineNames[i] == sqlite3_column_name(statement, i);
  if (same) return;
  engineNames.clear();
  names.clear();
  places.clear();
  for (int i = 0; i < count; ++i) {
    engineNames << QByteArray(sqlite3_column_name(statement, i));
    const QString name = QString::fromUtf8(engineNames.last());
    qsizetype place = names.indexOf(name);
    if (place < 0) {
      place = names.size();
      names << name;
    }
    places << int(place);
  }
}

SqliteConnection::~SqliteConnection() {
  statements_.clear();  // finalized before the connection closes
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

std::unique_ptr<SqliteConnection::CachedStatement> SqliteConnection::prepare(sqlite3* db, const QString& sql) {
  const QByteArray text = sql.toUtf8();
  auto prepared = std::make_unique<CachedStatement>();
  const char* tail = nullptr;
  // The length includes the terminating zero, which spares the engine a copy.
  const int rc = sqlite3_prepare_v3(db, text.constData(), static_cast<int>(text.size()) + 1, SQLITE_PREPARE_PERSISTENT,
                                    &prepared->statement, &tail);
  if (rc != SQLITE_OK) throwEngineError(db, rc, sql);

  // A second statement would be silently ignored; blanks, semicolons and comments after the
  // first are fine, which preparing the rest shows (it yields no statement then).
  if (prepared->statement != nullptr && tail != nullptr && *tail != '\0') {
    sqlite3_stmt* next = nullptr;
    const int nextRc = sqlite3_prepare_v3(db, tail, -1, 0, &next, nullptr);
    if (nextRc != SQLITE_OK || next != nullptr) {
      sqlite3_finalize(next);
      throw DatabaseException(SQLITE_MISUSE, QStringLiteral("Only one statement can run per call (SQL: ") +
                                                 sqlForMessage(sql) + QLatin1Char(')'));
    }
  }
  return prepared;
}

SqliteConnection::CachedStatement& SqliteConnection::checkOut(const QString& sql,
                                                              std::unique_ptr<CachedStatement>& uncached) {
  const auto cached = statements_.find(sql);
  if (cached != statements_.end()) {
    if (!cached->second->inUse) {
      cached->second->inUse = true;
      return *cached->second;
    }
    uncached = prepare(db_, sql);
    return *uncached;
  }
  auto prepared = prepare(db_, sql);
  if (prepared->statement == nullptr) {  // nothing but blanks and comments: nothing to keep
    uncached = std::move(prepared);
    return *uncached;
  }
  if (statements_.size() >= size_t(kMaxCachedStatements)) {
    const auto idle = std::find_if(statements_.begin(), statements_.end(), [](const auto& entry) { return !entry.second->inUse; });
    if (idle != statements_.end()) statements_.erase(idle);
  }
  CachedStatement& entry = *statements_.emplace(sql, std::move(prepared)).first->second;
  entry.inUse = true;
  return entry;
}

void SqliteConnection::checkIn(CachedStatement& statement) {
  sqlite3_reset(statement.statement);
  sqlite3_clear_bindings(statement.statement);
  statement.inUse = false;
}

DbRows SqliteConnection::query(const QString& sql, const DbArgs& arguments) { return run(sql, arguments, nullptr); }

DbRows SqliteConnection::queryOnly(const QString& sql, const DbArgs& arguments) {
  return run(sql, arguments, nullptr, true);
}

DbRows SqliteConnection::run(const QString& sql, const DbArgs& arguments, int* columnCount, bool queryOnly) {
  if (columnCount != nullptr) *columnCount = 0;
  std::unique_ptr<CachedStatement> uncached;
  CachedStatement& cached = checkOut(sql, uncached);
  sqlite3_stmt* const statement = cached.statement;
  if (statement == nullptr && queryOnly) {
    throw DatabaseException(SQLITE_AUTH, QStringLiteral("Not a query (SQL: ") + sqlForMessage(sql) + QLatin1Char(')'));
  }
  if (statement == nullptr) {  // nothing but blanks and comments
    if (!arguments.isEmpty()) {
      throw DatabaseException(SQLITE_RANGE, QStringLiteral("Arguments for a statement without parameters (SQL: ") +
                                                sqlForMessage(sql) + QLatin1Char(')'));
    }
    return {};
  }
  struct Lease {
    CachedStatement& statement;
    ~Lease() { checkIn(statement); }
  } lease{cached};

  // The engine's own judgement of what the statement does, made when it was prepared.
  if (queryOnly && (sqlite3_stmt_readonly(statement) == 0 || sqlite3_column_count(statement) == 0)) {
    throw DatabaseException(SQLITE_AUTH, QStringLiteral("Not a query that only reads (SQL: ") + sqlForMessage(sql) +
                                             QLatin1Char(')'));
  }

  const int parameters = sqlite3_bind_parameter_count(statement);
  if (parameters != arguments.size()) {
    throw DatabaseException(SQLITE_RANGE, QStringLiteral("%1 arguments for %2 parameters (SQL: %3)")
                                              .arg(arguments.size())
                                              .arg(parameters)
                                              .arg(sqlForMessage(sql)));
  }
  for (int i = 0; i < parameters; ++i) bindArgument(db_, statement, i + 1, arguments.at(i));

  DbRows rows;
  for (;;) {
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throwEngineError(db_, rc, sql);
    // Read after the first step: a schema change since the statement was cached re-prepares it
    // there, and the columns of "SELECT *" may have changed with it.
    if (rows.isEmpty()) cached.refreshNames();
    QVariantList values(cached.names.size());
    for (qsizetype i = 0; i < cached.places.size(); ++i) values[cached.places[i]] = columnValue(db_, statement, int(i));
    rows.append(DbRow(cached.names, std::move(values)));
  }
  if (columnCount != nullptr) *columnCount = sqlite3_column_count(statement);
  return rows;
}

void SqliteConnection::exec(const QString& sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &error);
  sqlite3_free(error);  // the same text sqlite3_errmsg gives
  if (rc != SQLITE_OK) throwEngineError(db_, rc, sql);
}

qint64 SqliteConnection::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

int SqliteConnection::changes() const { return sqlite3_changes(db_); }

bool SqliteConnection::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

void SqliteConnection::setCheckpointDecision(std::function<bool(int frames)> decide) {
  checkpointDecision_ = std::move(decide);
  if (!checkpointDecision_) {
    sqlite3_wal_hook(db_, nullptr, nullptr);
    return;
  }
  // The engine's automatic checkpoint is this same hook: installing ours ends it.
  const auto afterCommit = [](void* context, sqlite3* db, const char* name, int frames) -> int {
    const auto* self = static_cast<SqliteConnection*>(context);
    if (self->checkpointDecision_(frames)) {
      // As the automatic checkpoint: what it could not copy (a reader still on older pages) waits
      // for the next one, and the commit itself has succeeded either way.
      sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    return SQLITE_OK;
  };
  sqlite3_wal_hook(db_, afterCommit, this);
}

void SqliteConnection::waitForLocks(std::chrono::milliseconds limit) {
  lockWaitLimit_ = limit;
  const auto retry = [](void* context, int attempt) -> int {
    // One wait is one statement on one thread, so its start is kept per thread.
    thread_local std::chrono::steady_clock::time_point started;
    const auto now = std::chrono::steady_clock::now();
    if (attempt == 0) started = now;
    if (now - started >= static_cast<SqliteConnection*>(context)->lockWaitLimit_) return 0;
    lockWaitCounter.fetch_add(1, std::memory_order_relaxed);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
  };
  sqlite3_busy_handler(db_, retry, this);
}

quint64 SqliteConnection::lockWaits() { return lockWaitCounter.load(std::memory_order_relaxed); }

void SqliteConnection::rekey(CipherScheme scheme, const QString& password) {
  // Reads the file first. A wrong current key fails here rather than half-way, and the engine
  // checks the journal mode only once the connection has read it: before that it would
  // encipher a plain WAL-mode file that it otherwise refuses to.
  query(QStringLiteral("SELECT count(*) FROM sqlite_master"));
  int rc = SQLITE_OK;
  if (scheme == CipherScheme::Plain || password.isEmpty()) {
    rc = sqlite3_rekey_v2(db_, "main", nullptr, 0);
  } else {
    selectCipher(db_, scheme);
    QByteArray key = password.toUtf8();
    rc = sqlite3_rekey_v2(db_, "main", key.constData(), static_cast<int>(key.size()));
    wipe(key);
  }
  if (rc != SQLITE_OK) throwEngineError(db_, rc);
}

// ---------------------------------------------------------------------------------------------
// FfiBatch

class FfiBatch : public BatchInterface {
 public:
  explicit FfiBatch(ConnectionAccess access) : access_(std::move(access)) {}

  void execute(const QString& sql, const DbArgs& arguments) override {
    statements_.append({Statement{sql, arguments}, isInsertStatement(sql)});
  }

  void insert(const QString& table, const DbRow& values, DbConflictAlgorithm conflictAlgorithm) override {
    statements_.append({insertStatement(insertVerb(conflictAlgorithm), table, values), true});
  }

  QVariantList commit(bool exclusive, bool noResult) override {
    if (committed_) throw DatabaseException(SQLITE_MISUSE, QStringLiteral("The batch has already been committed."));
    committed_ = true;
    QVariantList results;
    runAtomically(access_, exclusive, [&] {
      SqliteConnection& connection = access_();
      for (const Entry& entry : std::as_const(statements_)) {
        const sqlite3_int64 totalBefore = sqlite3_total_changes64(connection.db_);
        int columns = 0;
        DbRows rows = connection.run(entry.statement.sql, entry.statement.arguments, &columns);
        if (noResult) continue;
        if (columns > 0) {
          results.append(QVariant::fromValue(std::move(rows)));
        } else if (entry.isInsert) {
          results.append(connection.lastInsertRowId());
        } else {
          // changes() keeps the count of the last INSERT, UPDATE or DELETE: after DDL it would
          // repeat an earlier statement's count.
          const bool changed = sqlite3_total_changes64(connection.db_) != totalBefore;
          results.append(changed ? connection.changes() : 0);
        }
      }
    });
    return results;
  }

 private:
  struct Entry {
    Statement statement;
    bool isInsert = false;
  };

  ConnectionAccess access_;
  QList<Entry> statements_;
  bool committed_ = false;
};

// ---------------------------------------------------------------------------------------------
// FfiBulkInsert

namespace {

// The engine's own limit is far higher; this keeps one statement of a wide table within what
// any build of the engine accepts.
constexpr int kMaxBoundValues = 999;

class FfiBulkInsert : public BulkInsertInterface {
 public:
  FfiBulkInsert(ConnectionAccess access, const QString& table, QStringList columns,
                DbConflictAlgorithm conflictAlgorithm)
      : access_(std::move(access)), columns_(std::move(columns)) {
    if (columns_.isEmpty()) {
      throw DatabaseException(SQLITE_MISUSE, QStringLiteral("A bulk insert into %1 names no columns.").arg(table));
    }
    QStringList quoted;
    for (const QString& column : std::as_const(columns_)) quoted << quoteIdentifier(column);
    head_ = (insertVerb(conflictAlgorithm) + QStringLiteral(" INTO ") + quoteIdentifier(table) + QStringLiteral(" (") +
             quoted.join(QStringLiteral(", ")) + QStringLiteral(") VALUES "))
                .toUtf8();
    rowGroup_ = '(' + QByteArray("?, ").repeated(columns_.size() - 1) + "?)";
    rowsPerStatement_ = std::max<int>(1, kMaxBoundValues / int(columns_.size()));
    // Prepared now, so a wrong table or column shows where the writer is made.
    full_.prepare(access_(), head_, rowGroup_, rowsPerStatement_);
  }

  const QStringList& columns() const override { return columns_; }

  void insertRows(const QList<QByteArray>& cells) override {
    const qsizetype columnCount = columns_.size();
    if (cells.size() % columnCount != 0) {
      throw DatabaseException(SQLITE_RANGE, QStringLiteral("%1 cells are not a whole number of rows of %2 columns.")
                                                .arg(cells.size())
                                                .arg(columnCount));
    }
    const qsizetype rows = cells.size() / columnCount;
    if (rows == 0) return;
    runAtomically(access_, false, [&] {
      SqliteConnection& connection = access_();
      for (qsizetype first = 0; first < rows; first += rowsPerStatement_) {
        const int count = int(std::min<qsizetype>(rowsPerStatement_, rows - first));
        Prepared& prepared = count == rowsPerStatement_ ? full_ : tail_;
        if (prepared.rows != count || prepared.db != connection.handle()) {
          prepared.prepare(connection, head_, rowGroup_, count);
        }
        write(connection.handle(), prepared, cells.constData() + first * columnCount, count * int(columnCount));
      }
    });
  }

 private:
  // One statement of `rows` row groups, for the connection it was prepared on.
  struct Prepared {
    sqlite3_stmt* statement = nullptr;
    sqlite3* db = nullptr;
    int rows = 0;

    Prepared() = default;
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
    ~Prepared() { sqlite3_finalize(statement); }

    void prepare(SqliteConnection& connection, const QByteArray& head, const QByteArray& rowGroup, int rowCount) {
      sqlite3_finalize(statement);
      statement = nullptr;
      rows = 0;
      const QByteArray sql = head + rowGroup + QByteArray(", " + rowGroup).repeated(rowCount - 1);
      const int rc = sqlite3_prepare_v3(connection.handle(), sql.constData(), int(sql.size()) + 1,
                                        SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
      if (rc != SQLITE_OK) throwEngineError(connection.handle(), rc, QString::fromUtf8(head + rowGroup));
      db = connection.handle();
      rows = rowCount;
    }
  };

  // Binds `valueCount` cells to the statement's parameters in order and runs it once. Every
  // parameter is bound before each step, so the pointers into the caller's cells that a
  // statement keeps between calls are never read.
  void write(sqlite3* db, const Prepared& prepared, const QByteArray* cells, int valueCount) const {
    sqlite3_stmt* statement = prepared.statement;
    for (int i = 0; i < valueCount; ++i) {
      const QByteArray& cell = cells[i];
      // A null pointer would bind NULL: an empty cell is empty text.
      const int rc = sqlite3_bind_text64(statement, i + 1, cell.isEmpty() ? "" : cell.constData(),
                                         static_cast<sqlite3_uint64>(cell.size()), SQLITE_STATIC, SQLITE_UTF8);
      if (rc != SQLITE_OK) throwEngineError(db, rc, QString::fromUtf8(head_ + rowGroup_));
    }
    const int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (rc != SQLITE_DONE) throwEngineError(db, rc, QString::fromUtf8(head_ + rowGroup_));
  }

  ConnectionAccess access_;
  QStringList columns_;
  QByteArray head_;      // INSERT ... INTO "table" ("a", "b") VALUES
  QByteArray rowGroup_;  // (?, ?)
  int rowsPerStatement_ = 1;
  Prepared full_;  // rowsPerStatement_ rows
  Prepared tail_;  // the rest of a call; a slice of the same size every time reuses it
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// DatabaseFfi

DatabaseFfi::DatabaseFfi(QString path, QString password, bool readOnly, vane::SecureStore& secureStore)
    : path_(std::move(path)), password_(std::move(password)), readOnly_(readOnly), secureStore_(secureStore) {}

DatabaseFfi::~DatabaseFfi() {
  endWorkerCheckpoints();
  db_.reset();
  isOpen_ = false;
}

SqliteConnection& DatabaseFfi::connection() {
  if (!db_) throw DatabaseClosedException();
  return *db_;
}

DbRows DatabaseFfi::rawQuery(const QString& sql, const DbArgs& arguments) { return connection().query(sql, arguments); }

DbRows DatabaseFfi::queryOnly(const QString& sql, const DbArgs& arguments) {
  return connection().queryOnly(sql, arguments);
}

qint64 DatabaseFfi::rawInsert(const QString& sql, const DbArgs& arguments) {
  SqliteConnection& db = connection();
  db.query(sql, arguments);
  return db.lastInsertRowId();
}

int DatabaseFfi::rawUpdate(const QString& sql, const DbArgs& arguments) {
  SqliteConnection& db = connection();
  db.query(sql, arguments);
  return db.changes();
}

int DatabaseFfi::rawDelete(const QString& sql, const DbArgs& arguments) { return rawUpdate(sql, arguments); }

DbRows DatabaseFfi::query(const QString& table, const QStringList& columns, const QString& where,
                          const DbArgs& whereArgs) {
  QString selected = QStringLiteral("*");
  if (!columns.isEmpty()) {
    QStringList quoted;
    for (const QString& column : columns) quoted.append(quoteIdentifier(column));
    selected = quoted.join(QStringLiteral(", "));
  }
  return connection().query(
      QStringLiteral("SELECT ") + selected + QStringLiteral(" FROM ") + quoteIdentifier(table) + whereClause(where),
      whereArgs);
}

qint64 DatabaseFfi::insert(const QString& table, const DbRow& values) {
  const Statement statement = insertStatement(QStringLiteral("INSERT"), table, values);
  return rawInsert(statement.sql, statement.arguments);
}

int DatabaseFfi::update(const QString& table, const DbRow& values, const QString& where, const DbArgs& whereArgs) {
  QStringList assignments;
  DbArgs arguments;
  for (qsizetype i = 0; i < values.size(); ++i) {
    const DbValue& value = values.values().at(i);
    if (isNullValue(value)) {
      assignments.append(quoteIdentifier(values.columns().at(i)) + QStringLiteral(" = NULL"));
    } else {
      assignments.append(quoteIdentifier(values.columns().at(i)) + QStringLiteral(" = ?"));
      arguments.append(value);
    }
  }
  arguments.append(whereArgs);
  return rawUpdate(QStringLiteral("UPDATE ") + quoteIdentifier(table) + QStringLiteral(" SET ") +
                       assignments.join(QStringLiteral(", ")) + whereClause(where),
                   arguments);
}

int DatabaseFfi::remove(const QString& table, const QString& where, const DbArgs& whereArgs) {
  return rawUpdate(QStringLiteral("DELETE FROM ") + quoteIdentifier(table) + whereClause(where), whereArgs);
}

void DatabaseFfi::execute(const QString& sql) { connection().exec(sql); }

std::unique_ptr<BatchInterface> DatabaseFfi::batch() {
  connection();  // a batch of a closed handle is a mistake now, not only at its commit
  return std::make_unique<FfiBatch>([this]() -> SqliteConnection& { return connection(); });
}

std::unique_ptr<BulkInsertInterface> DatabaseFfi::bulkInsert(const QString& table, const QStringList& columns,
                                                             DbConflictAlgorithm conflictAlgorithm) {
  return std::make_unique<FfiBulkInsert>([this]() -> SqliteConnection& { return connection(); }, table, columns,
                                         conflictAlgorithm);
}

void DatabaseFfi::transaction(const std::function<void(TransactionInterface&)>& action) {
  const ConnectionAccess access = [this]() -> SqliteConnection& { return connection(); };
  runAtomically(access, false, [&] {
    FfiTransaction transaction(access);
    action(transaction);
  });
}

void DatabaseFfi::openConnection(CipherScheme scheme, const CreateHook& onCreate, const UpgradeHook& onUpgrade,
                                 int version) {
  adopt(connectAndRead(path_, readOnly_, scheme, password_), scheme, onCreate, onUpgrade, version);
}

DatabaseFfi::FirstRead DatabaseFfi::connectAndRead(const QString& path, bool readOnly, CipherScheme scheme,
                                                   const QString& password) {
  FirstRead opened;
  opened.connection = SqliteConnection::open(
      path, readOnly ? SqliteConnection::Mode::ReadOnly : SqliteConnection::Mode::ReadWriteCreate, scheme, password);
  // Another open of the file may be creating or upgrading it (its hooks hold the lock): this one
  // waits for it as every later statement of the handle does, instead of failing as locked.
  opened.connection->waitForLocks(kLockWait);
  // A wrong key or scheme fails here, with SQLITE_NOTADB.
  opened.fileVersion = static_cast<int>(
      firstIntValue(opened.connection->query(QStringLiteral("PRAGMA user_version"))).value_or(0));
  return opened;
}

void DatabaseFfi::adopt(FirstRead opened, CipherScheme scheme, const CreateHook& onCreate, const UpgradeHook& onUpgrade,
                        int version) {
  // In db_ before the hooks run: they work through this handle's own operations.
  db_ = std::move(opened.connection);
  scheme_ = scheme;
  version_ = version;
  const int current = opened.fileVersion;
  try {
    // A read-only connection cannot stamp a version (nor run the hooks, which write): it reads
    // the file at whatever version it has.
    if (current != version && !readOnly_) {
      connection().exec(QStringLiteral("BEGIN EXCLUSIVE"));
      if (current == 0) {
        if (onCreate) onCreate(*this, version);
      } else if (current < version) {
        if (onUpgrade) onUpgrade(*this, current, version);
      }
      // A file of a newer version keeps its schema; only the stamp goes back.
      connection().exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
      connection().exec(QStringLiteral("COMMIT"));
    }
  } catch (...) {
    if (db_ && db_->inTransaction()) {
      try {
        db_->exec(QStringLiteral("ROLLBACK"));
      } catch (const DatabaseException&) {
      }
    }
    db_.reset();
    throw;
  }
}

void DatabaseFfi::openForTesting(CipherScheme scheme, int version, CreateHook onCreate, UpgradeHook onUpgrade) {
  openConnection(scheme, onCreate, onUpgrade, version);
  isOpen_ = true;
}

DatabaseFfi::SiblingSpec DatabaseFfi::siblingSpec() const {
  if (!db_) throw DatabaseClosedException();
  return {path_, password_, scheme_, version_};
}

std::unique_ptr<DatabaseFfi> DatabaseFfi::openSibling(const SiblingSpec& spec) {
  // The store keeps only the cipher-migration markers, which a sibling never reads or writes.
  static vane::MemorySecureStore unused;
  auto sibling = std::make_unique<DatabaseFfi>(spec.path, spec.password, false, unused);
  sibling->openConnection(spec.scheme, {}, {}, spec.version);
  sibling->applyConnectionSettings();
  sibling->isOpen_ = true;
  return sibling;
}

void DatabaseFfi::setCheckpointDecision(std::function<bool(int frames)> decide) {
  connection().setCheckpointDecision(std::move(decide));
}

bool DatabaseFfi::databaseExists(const QString& path) {
  try {
    return QFileInfo(path).isFile();
  } catch (...) {
    return false;
  }
}

void DatabaseFfi::checkpointOnWorker(CheckpointLimits limits) {
  if (readOnly_) return;
  endWorkerCheckpoints();
  checkpoints_ = std::make_unique<WorkerCheckpoints>(siblingSpec(), limits);
  checkpoints_->attach(*this);
  // A pause taken before carries over (this handle counts the nesting).
  if (checkpointPauses_ > 0) checkpoints_->pause();
}

void DatabaseFfi::pauseCheckpoints() {
  if (++checkpointPauses_ > 1) return;
  if (checkpoints_) {
    checkpoints_->pause();
  } else if (db_) {
    sqlite3_wal_autocheckpoint(db_->handle(), 0);
  }
}

void DatabaseFfi::resumeCheckpoints() {
  if (checkpointPauses_ == 0 || --checkpointPauses_ > 0) return;
  if (checkpoints_) {
    checkpoints_->resume();
  } else if (db_) {
    sqlite3_wal_autocheckpoint(db_->handle(), kEngineCheckpointPages);
  }
}

void DatabaseFfi::waitForWorkerCheckpoints() {
  if (checkpoints_) checkpoints_->waitForIdle();
}

quint64 DatabaseFfi::workerCheckpoints() const { return checkpoints_ ? checkpoints_->workerCopies() : 0; }

void DatabaseFfi::endWorkerCheckpoints() {
  if (!checkpoints_) return;
  // The connection's commits no longer call into it; then a copy under way ends.
  checkpoints_->stop(db_ ? this : nullptr);
  checkpoints_.reset();
}

void DatabaseFfi::close() {
  // Before the connection whose commits it follows.
  endWorkerCheckpoints();
  checkpointPauses_ = 0;
  // Also drops a connection that a failed open left behind.
  db_.reset();
  isOpen_ = false;
}

}  // namespace ktr
