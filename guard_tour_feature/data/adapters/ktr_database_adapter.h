#pragma once

#include "guard_tour_feature/core/interfaces/guard_tour_database_interface.h"

namespace ktr {
class DatabaseInterface;
}

namespace gt {

// The guard-tour package's database over the application's: every statement runs on the handle
// it is given (the main database, or the demo database in demo mode). It holds no state of its
// own and does not own the handle, which must outlive it; any number of adapters may share one.
//
// Statement texts come only from this package's SqlText pieces and every value is bound, so
// nothing read at run time changes what a statement does. Failures of the database reach the
// caller as its ktr::DatabaseException; a closed handle as GuardTourDatabaseClosed.
class KtrDatabaseAdapter final : public GuardTourDatabaseInterface {
 public:
  explicit KtrDatabaseAdapter(ktr::DatabaseInterface& database);

  using GuardTourDatabaseInterface::rawQuery;
  GuardTourRows query(SqlText table, const QueryOptions& options = {}) override;
  GuardTourRows rawQuery(const SqlStatement& sql, const QVariantList& arguments = {}) override;
  int update(SqlText table, const GuardTourRow& values, SqlText where, const QVariantList& whereArgs) override;
  qint64 insert(SqlText table, const GuardTourRow& values) override;

  // The text of the SELECT that query() runs: "SELECT " columns (joined by ", ", or "*") " FROM "
  // table, then " WHERE ", " ORDER BY " and " LIMIT " parts when given, each separated by one
  // blank, without a trailing blank or semicolon.
  static QString selectStatement(SqlText table, const QueryOptions& options);

 private:
  ktr::DatabaseInterface& database_;
};

}  // namespace gt
