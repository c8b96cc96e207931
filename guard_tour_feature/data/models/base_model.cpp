/*
 * Gives records a common equality and hash, and turns loosely typed row values into exact C++
 * types. Comparison and hash both take the runtime class into account and then work through the
 * list from props(). On the way in, the row helpers sort a QVariant by its stored type and then
 * convert it, report none or throw TypeError.
 */
#include "guard_tour_feature/data/models/base_model.h"

#include <QHashFunctions>
#include <QMetaType>

#include <typeinfo>

namespace gt {
namespace {

// Bool is not among these types, so parseInt gives none for true instead of 1.
bool isIntegerType(const QVariant& value) {
  switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
      return true;
    default:
      return false;
  }
}

bool isRealType(const QVariant& value) {
  const int type = value.metaType().id();
  return type == QMetaType::Double || type == QMetaType::Float;
}

bool isTextType(const QVariant& value) { return value.metaType().id() == QMetaType::QString; }

std::size_t hashValue(const QVariant& value, std::size_t seed) {
  // This runs before the type tests because a null variant can still carry a type, and would
  // otherwise hash like 0 or an empty text.
  if (!value.isValid() || value.isNull()) return ::qHash(0x6e756c6cULL, seed);
  if (isIntegerType(value)) return ::qHash(value.toLongLong(), seed);
  if (isRealType(value)) return ::qHash(value.toDouble(), seed);
  if (value.metaType().id() == QMetaType::Bool) return ::qHash(value.toBool(), seed);
  if (value.metaType().id() == QMetaType::QVariantList) {
    std::size_t hash = seed;
    // Each element's hash seeds the next, so the order of the elements counts; an empty list
    // returns the seed unchanged.
    for (const QVariant& element : value.toList()) hash = hashValue(element, hash);
    return hash;
  }
  return ::qHash(value.toString(), seed);
}

}  // namespace

std::size_t BaseModel::hash(std::size_t seed) const {
  std::size_t hash = ::qHash(QByteArray(typeid(*this).name()), seed);
  for (const QVariant& property : props()) hash = hashValue(property, hash);
  return hash;
}

bool operator==(const BaseModel& left, const BaseModel& right) {
  // On a polymorphic reference typeid yields the runtime class, so records of two classes stay
  // unequal even when their lists match.
  return typeid(left) == typeid(right) && left.props() == right.props();
}

std::optional<qint64> BaseModel::parseInt(const QVariant& value) {
  if (isIntegerType(value)) return value.toLongLong();
  if (!isTextType(value)) return std::nullopt;
  bool ok = false;
  // The text " 42 " gives 42, while "42.0", an empty text or a number beyond 64 bits clears ok and
  // gives none.
  const qint64 parsed = value.toString().trimmed().toLongLong(&ok, 10);
  return ok ? std::optional<qint64>(parsed) : std::nullopt;
}

std::optional<double> BaseModel::parseDouble(const QVariant& value) {
  if (isRealType(value)) return value.toDouble();
  if (isIntegerType(value)) return static_cast<double>(value.toLongLong());
  if (!isTextType(value)) return std::nullopt;
  bool ok = false;
  const double parsed = value.toString().trimmed().toDouble(&ok);
  return ok ? std::optional<double>(parsed) : std::nullopt;
}

namespace model_fields {

QVariant toVariant(const std::optional<qint64>& value) { return value ? QVariant(*value) : QVariant(); }
QVariant toVariant(const std::optional<double>& value) { return value ? QVariant(*value) : QVariant(); }
QVariant toVariant(const std::optional<QString>& value) { return value ? QVariant(*value) : QVariant(); }

bool isAbsent(const QVariant& value) { return !value.isValid() || value.isNull(); }

qint64 requiredInt(const GuardTourRow& row, const QString& key) {
  // A missing key yields an invalid QVariant, so an absent column and a text such as "4x" both end
  // up as none here.
  const std::optional<qint64> parsed = BaseModel::parseInt(row.value(key));
  if (!parsed) {
    throw TypeError(QStringLiteral("\"%1\" is missing or not an integer").arg(key).toStdString());
  }
  return *parsed;
}

QString requiredText(const GuardTourRow& row, const QString& key) {
  const QVariant value = row.value(key);
  // A null can still have the type QString, so the type test alone would let it through as an
  // empty text.
  if (isAbsent(value) || !isTextType(value)) {
    throw TypeError(QStringLiteral("\"%1\" is missing or not a text").arg(key).toStdString());
  }
  return value.toString();
}

std::optional<QString> optionalText(const GuardTourRow& row, const QString& key) {
  const QVariant value = row.value(key);
  if (isAbsent(value)) return std::nullopt;
  if (!isTextType(value)) throw TypeError(QStringLiteral("\"%1\" is not a text").arg(key).toStdString());
  return value.toString();
}

std::optional<qint64> optionalInt(const GuardTourRow& row, const QString& key) {
  // Unlike optionalText this does not throw on a wrong type: a malformed value becomes none, just
  // like a missing one.
  return BaseModel::parseInt(row.value(key));
}

bool isOneOrTrue(const QVariant& value) {
  if (value.metaType().id() == QMetaType::Bool) return value.toBool();
  if (isIntegerType(value)) return value.toLongLong() == 1;
  if (isRealType(value)) return value.toDouble() == 1.0;
  return false;
}

}  // namespace model_fields

}  // namespace gt
