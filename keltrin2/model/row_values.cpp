/*
 * Turns one column of a query row into an integer, a text or bytes, with a lenient and a strict
 * set of readers. Both sets ask the same absence test first, except for the blob reader, which
 * looks at the stored kind alone. The lenient readers convert what they can, while the strict ones
 * throw on a wrong kind. The readers for columns that must be present add a throw on absence and
 * then hand over to the strict ones.
 */
#include "keltrin2/model/row_values.h"

#include <QMetaType>

#include <stdexcept>
#include <string>

namespace ktr::rows {
namespace {

bool isInteger(const DbValue& value) {
  switch (value.typeId()) {
    // A boolean counts as an integer, so true reads as 1 even in the strict readers.
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void wrongKind(const QString& column, const char* expected) {
  throw std::invalid_argument("The column " + column.toStdString() + " does not hold " + expected + ".");
}

}  // namespace

bool isAbsent(const DbRow& row, const QString& column) {
  const DbValue value = row.value(column);
  return !value.isValid() || value.isNull();
}

qint64 intOr(const DbRow& row, const QString& column, qint64 fallback) {
  if (isAbsent(row, column)) return fallback;
  const DbValue value = row.value(column);
  if (isInteger(value)) return value.toLongLong();
  bool ok = false;
  // Going through the text form keeps fractions out: a real 3.0 becomes "3" and gives 3, while 3.5
  // fails to parse and gives the fallback.
  const qint64 number = value.toString().trimmed().toLongLong(&ok);
  return ok ? number : fallback;
}

QString textOf(const DbRow& row, const QString& column) {
  if (isAbsent(row, column)) return {};
  return row.value(column).toString();
}

QByteArray bytesOf(const DbRow& row, const QString& column) {
  const DbValue value = row.value(column);
  return value.typeId() == QMetaType::QByteArray ? value.toByteArray() : QByteArray();
}

qint64 requireInt(const DbRow& row, const QString& column, qint64 fallback) {
  if (isAbsent(row, column)) return fallback;
  const DbValue value = row.value(column);
  if (!isInteger(value)) wrongKind(column, "an integer");
  return value.toLongLong();
}

QString requireText(const DbRow& row, const QString& column) {
  if (isAbsent(row, column)) return {};
  const DbValue value = row.value(column);
  if (value.typeId() != QMetaType::QString) wrongKind(column, "a text");
  return value.toString();
}

QString requirePresentText(const DbRow& row, const QString& column) {
  if (isAbsent(row, column)) wrongKind(column, "a text");
  return requireText(row, column);
}

qint64 requirePresentInt(const DbRow& row, const QString& column) {
  if (isAbsent(row, column)) wrongKind(column, "an integer");
  // The -1 is never returned, since absence has thrown above.
  return requireInt(row, column, -1);
}

}  // namespace ktr::rows
