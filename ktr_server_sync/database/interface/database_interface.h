#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

// The only road to the local SQLite database. Data operations run synchronously on the calling
// thread (a local statement takes microseconds); only opening, which may consult the secure
// store, is a coroutine. A second handle on the same file is a second connection, usable on
// another thread.
namespace ktr {

// A column value: a null QVariant for NULL, qint64 for integers (int and bool are bound as
// integers), double, QString for text, QByteArray for blobs.
using DbValue = QVariant;
using DbArgs = QVariantList;

class SqliteConnection;

// Columns and their values in column order.
class DbRow {
 public:
  DbRow() = default;
  DbRow(std::initializer_list<std::pair<QString, DbValue>> entries);

  // Appends the column, or replaces the value of a column already present in its place.
  void insert(const QString& column, DbValue value);
  bool contains(const QString& column) const { return columns_.contains(column); }
  // A null value for a missing column.
  DbValue value(const QString& column) const;
  const QStringList& columns() const { return columns_; }
  const QVariantList& values() const { return values_; }
  qsizetype size() const { return columns_.size(); }
  bool isEmpty() const { return columns_.isEmpty(); }

  friend bool operator==(const DbRow&, const DbRow&) = default;

 private:
  // The engine adapter builds the rows of a result with one list of names shared by all of them;
  // `columns` holds each name once, and as many as `values`.
  friend class SqliteConnection;
  DbRow(QStringList columns, QVariantList values) : columns_(std::move(columns)), values_(std::move(values)) {}

  QStringList columns_;
  QVariantList values_;
};

using DbRows = QList<DbRow>;

// An error of the database engine, or of using a handle that is not open.
class DatabaseException : public std::runtime_error {
 public:
  // `code` is SQLite's extended result code (SQLITE_MISUSE for a handle that is not open).
  DatabaseException(int code, const QString& message);
  int code() const { return code_; }
  // The primary result code (SQLITE_CONSTRAINT, SQLITE_NOTADB, ...).
  int primaryCode() const { return code_ & 0xff; }
  QString message() const { return QString::fromUtf8(what()); }

 private:
  int code_;
};

enum class DbConflictAlgorithm { replace };
QString toString(DbConflictAlgorithm algorithm);  // "DbConflictAlgorithm.replace"

// Quotes an identifier for SQL: "name", with inner double quotes doubled.
QString quoteIdentifier(const QString& name);

struct DbParams {
  QString fileName;     // inside the program-data folder
  int version = 0;      // schema version the file has after opening
  QString passwordKey;  // secure-storage entry of the wrapped password
  bool singleInstance = false;
};

class TransactionInterface {
 public:
  virtual ~TransactionInterface() = default;
  virtual DbRows rawQuery(const QString& sql, const DbArgs& arguments = {}) = 0;
  virtual int rawUpdate(const QString& sql, const DbArgs& arguments = {}) = 0;
};

class BatchInterface {
 public:
  virtual ~BatchInterface() = default;
  virtual void execute(const QString& sql, const DbArgs& arguments = {}) = 0;
  virtual void insert(const QString& table, const DbRow& values, DbConflictAlgorithm conflictAlgorithm) = 0;
  // Applies the statements in order, all or none. Inside a transaction that is already running
  // (the open's create and upgrade hooks) the batch nests as a savepoint. Each result is the
  // statement's rows (DbRows) for a query, else the last row id for an insert or the number of
  // changed rows otherwise; with `noResult` the list stays empty.
  virtual QVariantList commit(bool exclusive = false, bool noResult = false) = 0;
};

// Rows of one shape written in bulk: the path of the table synchronisation, which applies a
// server file as slices of rows whose cells its CSV parser hands over as bytes. Each statement
// is prepared once and kept for every later call; a statement carries as many rows as fit in
// 999 bound values. Bound to the connection of the handle that made it: use it on that
// handle's thread, and not after the handle is gone.
class BulkInsertInterface {
 public:
  virtual ~BulkInsertInterface() = default;
  // The columns of each row, in order.
  virtual const QStringList& columns() const = 0;
  // Writes the rows in `cells` (columns().size() cells a row, row after row) all or none: in a
  // transaction of its own, or as a savepoint inside one already running. Every cell is bound
  // as UTF-8 text straight from its bytes, as the server's files carry it; an empty cell is
  // empty text, never NULL, and the column's type affinity applies as for any text. Throws
  // DatabaseException: SQLITE_RANGE, before anything is written, when the cells are not a
  // whole number of rows; the engine's error otherwise.
  virtual void insertRows(const QList<QByteArray>& cells) = 0;
};

class DatabaseInterface;
using CreateHook = std::function<void(DatabaseInterface& database, int version)>;
using UpgradeHook = std::function<void(DatabaseInterface& database, int oldVersion, int newVersion)>;

class DatabaseInterface {
 public:
  virtual ~DatabaseInterface() = default;

  virtual DbRows rawQuery(const QString& sql, const DbArgs& arguments = {}) = 0;
  // For SQL written outside the program: exactly one statement, which must be a query that
  // changes nothing (not a write, not a transaction or ATTACH, which return no rows). Anything
  // else fails with SQLITE_AUTH before it runs.
  virtual DbRows queryOnly(const QString& sql, const DbArgs& arguments = {}) = 0;
  virtual qint64 rawInsert(const QString& sql, const DbArgs& arguments) = 0;
  virtual int rawUpdate(const QString& sql, const DbArgs& arguments) = 0;
  virtual int rawDelete(const QString& sql, const DbArgs& arguments = {}) = 0;
  // SELECT `columns` (all when empty) FROM `table` [WHERE `where`]; `where` comes from code,
  // its `?` bound to `whereArgs`.
  virtual DbRows query(const QString& table, const QStringList& columns = {}, const QString& where = {},
                       const DbArgs& whereArgs = {}) = 0;
  virtual qint64 insert(const QString& table, const DbRow& values) = 0;
  virtual int update(const QString& table, const DbRow& values, const QString& where = {},
                     const DbArgs& whereArgs = {}) = 0;
  // DELETE FROM `table` [WHERE `where`]; the number of rows deleted.
  virtual int remove(const QString& table, const QString& where = {}, const DbArgs& whereArgs = {}) = 0;
  virtual void execute(const QString& sql) = 0;
  virtual std::unique_ptr<BatchInterface> batch() = 0;
  // A writer of rows of `columns` into `table` (both quoted here); with `replace` a row that
  // collides with a stored one on its key replaces it. Throws DatabaseException when the
  // statement cannot be prepared (no such table or column, no columns).
  virtual std::unique_ptr<BulkInsertInterface> bulkInsert(const QString& table, const QStringList& columns,
                                                          DbConflictAlgorithm conflictAlgorithm) = 0;
  // Runs `action` inside one transaction: committed when it returns, rolled back when it throws
  // (the exception then reaches the caller). A writer's transaction from its start, which waits
  // while another connection writes; so are a batch's and a bulk insert's.
  virtual void transaction(const std::function<void(TransactionInterface&)>& action) = 0;
  // Whether a transaction is open on the handle (begun by a statement and not yet ended).
  virtual bool inTransaction() = 0;

  virtual QCoro::Task<void> open(CreateHook onCreate, UpgradeHook onUpgrade, DbParams params) = 0;
  virtual bool databaseExists(const QString& path) = 0;
  virtual void close() = 0;

  // The first column of the first row as an integer: nothing for no row or no column, a real
  // truncated toward zero, nothing for text, blobs and NULL.
  static std::optional<qint64> firstIntValue(const DbRows& rows);
};

}  // namespace ktr
