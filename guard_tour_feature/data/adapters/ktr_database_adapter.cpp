/*
 * Builds SELECT texts from literal pieces and passes them, with their bound values, to the
 * application's database handle. Rows are converted between the two packages' types on the way in
 * and out. Each database call goes through one wrapper that translates the closed-handle
 * exception.
 */
#include "guard_tour_feature/data/adapters/ktr_database_adapter.h"

#include <QStringList>

#include "ktr_server_sync/database/interface/database_closed.h"
#include "ktr_server_sync/database/interface/database_interface.h"

namespace gt {
namespace {

GuardTourRows rowsOf(const ktr::DbRows& rows) {
  GuardTourRows result;
  result.reserve(rows.size());
  for (const ktr::DbRow& row : rows) {
    GuardTourRow map;
    for (qsizetype i = 0; i < row.size(); ++i) map.insert(row.columns().at(i), row.values().at(i));
    result.append(map);
  }
  return result;
}

ktr::DbRow dbRowOf(const GuardTourRow& values) {
  ktr::DbRow row;
  for (auto it = values.begin(); it != values.end(); ++it) row.insert(it.key(), it.value());
  return row;
}

// Runs a statement; a handle that is closed is reported in the package's own terms.
template <typename Statement>
auto run(Statement&& statement) {
  try {
    // The row conversion of a query runs inside this call too, so a result is complete before it
    // leaves the wrapper.
    return statement();
  } catch (const ktr::DatabaseClosedException& closed) {
    // Other exceptions have no handler here and pass through unchanged.
    throw GuardTourDatabaseClosed(closed.what());
  }
}

}  // namespace

KtrDatabaseAdapter::KtrDatabaseAdapter(ktr::DatabaseInterface& database) : database_(database) {}

// Columns id and name, where "id = ?" and limit 5 on table t give "SELECT id, name FROM t WHERE id
// = ? LIMIT 5"; the value for the "?" travels separately in whereArgs.
QString KtrDatabaseAdapter::selectStatement(SqlText table, const QueryOptions& options) {
  QString sql = QStringLiteral("SELECT ");
  if (options.columns.isEmpty()) {
    sql += QLatin1Char('*');
  } else {
    QStringList columns;
    for (const SqlText& column : options.columns) columns.append(column.toString());
    sql += columns.join(QStringLiteral(", "));
  }
  sql += QStringLiteral(" FROM ") + table.toString();
  // An empty literal counts as given and would leave a bare WHERE, so a caller without a condition
  // leaves the field unset.
  if (options.where.isGiven()) sql += QStringLiteral(" WHERE ") + options.where.toString();
  if (options.orderBy.isGiven()) sql += QStringLiteral(" ORDER BY ") + options.orderBy.toString();
  // Tests presence, not value: a limit of 0 is written as LIMIT 0 and yields no rows.
  if (options.limit) sql += QStringLiteral(" LIMIT ") + QString::number(*options.limit);
  return sql;
}

GuardTourRows KtrDatabaseAdapter::query(SqlText table, const QueryOptions& options) {
  return run([&] { return rowsOf(database_.rawQuery(selectStatement(table, options), options.whereArgs)); });
}

GuardTourRows KtrDatabaseAdapter::rawQuery(const SqlStatement& sql, const QVariantList& arguments) {
  return run([&] { return rowsOf(database_.rawQuery(sql.text(), arguments)); });
}

// Unlike in query(), a condition that is not given is passed on, as empty text.
int KtrDatabaseAdapter::update(SqlText table, const GuardTourRow& values, SqlText where,
                               const QVariantList& whereArgs) {
  return run([&] { return database_.update(table.toString(), dbRowOf(values), where.toString(), whereArgs); });
}

qint64 KtrDatabaseAdapter::insert(SqlText table, const GuardTourRow& values) {
  return run([&] { return database_.insert(table.toString(), dbRowOf(values)); });
}

}  // namespace gt
