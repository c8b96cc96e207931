/*
 * Implements the parts of database access that need no engine: rows, exceptions, identifier
 * quoting and reading an integer out of a result. A row is two parallel lists matched by position,
 * so every change must keep them equally long. Lookups search the names in order, and
 * firstIntValue depends on that order too, since it reads position 0.
 */
#include "ktr_server_sync/database/interface/database_interface.h"
#include "ktr_server_sync/database/interface/database_closed.h"

#include <cmath>
#include <limits>

namespace ktr {

DbRow::DbRow(std::initializer_list<std::pair<QString, DbValue>> entries) {
  // Going through insert keeps names unique: {a:1, b:2, a:3} becomes a=3, b=2, with a still first.
  for (const auto& [column, value] : entries) insert(column, value);
}

void DbRow::insert(const QString& column, DbValue value) {
  const qsizetype index = columns_.indexOf(column);
  if (index >= 0) {
    values_[index] = std::move(value);
    return;
  }
  columns_.append(column);
  values_.append(std::move(value));
}

DbValue DbRow::value(const QString& column) const {
  const qsizetype index = columns_.indexOf(column);
  // A missing column and a stored NULL look alike here; contains() tells them apart.
  return index >= 0 ? values_.at(index) : DbValue();
}

// toStdString() encodes as UTF-8, which message() relies on when it decodes what().
DatabaseException::DatabaseException(int code, const QString& message)
    : std::runtime_error(message.toStdString()), code_(code) {}

DatabaseClosedException::DatabaseClosedException()
    // 21 is SQLITE_MISUSE; this file does not see the engine's own.
    : DatabaseException(21, QStringLiteral("The database is not open.")) {}

QString toString(DbConflictAlgorithm algorithm) {
  switch (algorithm) {
    case DbConflictAlgorithm::replace:
      return QStringLiteral("DbConflictAlgorithm.replace");
  }
  return {};
}

QString quoteIdentifier(const QString& name) {
  QString quoted = name;
  // Inner quotes are doubled before the outer pair is added, or that pair would be doubled too:
  // a"b becomes "a""b".
  quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

std::optional<qint64> DatabaseInterface::firstIntValue(const DbRows& rows) {
  if (rows.isEmpty() || rows.first().isEmpty()) return std::nullopt;
  const DbValue& value = rows.first().values().first();
  // Dispatches on the stored type because QVariant would also convert text: "12" must give
  // nothing, not 12. A bool falls to the default as well.
  switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::Short:
      return value.toLongLong();
    case QMetaType::ULongLong:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::UShort:
      // What the engine returns is signed; an unsigned value comes only from rows built in code.
      return static_cast<qint64>(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
      const double real = value.toDouble();
      // NaN fails both range comparisons below and would reach the cast.
      if (std::isnan(real)) return std::nullopt;
      // Saturates as the engine's CAST(x AS INTEGER) does; a plain cast of an out-of-range
      // double would be undefined.
      if (real >= 9223372036854775807.0) return std::numeric_limits<qint64>::max();
      // The upper bound's literal rounds to 2^63 as a double, the first value that does not fit,
      // hence >= there; -2^63 itself fits and maps to itself.
      if (real <= -9223372036854775808.0) return std::numeric_limits<qint64>::min();
      return static_cast<qint64>(std::trunc(real));
    }
    default:
      return std::nullopt;
  }
}

}  // namespace ktr
