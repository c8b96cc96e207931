#pragma once

#include <QList>
#include <QVariant>
#include <QVariantList>

#include <optional>
#include <stdexcept>

#include "guard_tour_feature/core/interfaces/sql_text.h"
#include "guard_tour_feature/data/models/base_model.h"

namespace gt {

// Everything of a SELECT that may be left out.
struct GuardTourQueryOptions {
  // The columns to select; none or an empty list selects "*".
  QList<SqlText> columns{};
  // A condition with "?" placeholders, bound to `whereArgs` in order; left out when not given.
  SqlText where{};
  QVariantList whereArgs{};
  // Left out when not given.
  SqlText orderBy{};
  std::optional<qint64> limit{};
};

// Raised by any call once the database below has been closed: nothing can succeed through this
// interface until the host opens it again. Every other failure of the database is the host
// database's own exception.
class GuardTourDatabaseClosed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The local database as the package sees it; the host implements it over its own database
// (KtrDatabaseAdapter). Statement texts are SqlText pieces of this package's source; every value
// is a bound parameter. Calls run synchronously on the calling (UI) thread, as a local statement
// takes microseconds; failures surface as the database's own exceptions, a closed database as
// GuardTourDatabaseClosed.
class GuardTourDatabaseInterface {
 public:
  using QueryOptions = GuardTourQueryOptions;

  virtual ~GuardTourDatabaseInterface() = default;

  // "SELECT " columns " FROM " table [" WHERE " where] [" ORDER BY " orderBy] [" LIMIT " limit].
  virtual GuardTourRows query(SqlText table, const QueryOptions& options = {}) = 0;
  // Runs the statement with positional arguments; a statement that returns no rows (a CREATE)
  // gives an empty list.
  virtual GuardTourRows rawQuery(const SqlStatement& sql, const QVariantList& arguments = {}) = 0;
  GuardTourRows rawQuery(SqlText sql, const QVariantList& arguments = {}) { return rawQuery(SqlStatement(sql), arguments); }
  // UPDATE `table` SET the values' columns WHERE `where`; the number of rows changed. The
  // values' keys are column names, quoted by the database.
  virtual int update(SqlText table, const GuardTourRow& values, SqlText where, const QVariantList& whereArgs) = 0;
  // A plain INSERT of the values' columns; the id of the new row.
  virtual qint64 insert(SqlText table, const GuardTourRow& values) = 0;
};

}  // namespace gt
