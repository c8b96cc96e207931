#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstddef>
#include <optional>

#include "guard_tour_feature/helpers/guard_tour_errors.h"

namespace gt {

// A row of the local database as the package reads it: column name (or alias) -> value, where a
// value is an integer (qint64), a real, a text, blob bytes or a null QVariant.
using GuardTourRow = QVariantMap;
using GuardTourRows = QList<GuardTourRow>;

// The base of the package's records: value equality and hash over a fixed list of properties.
// Two records are equal when they are of the same class and their property lists are equal
// element by element. A record lists each optional property as a null QVariant when it is
// absent, so "absent" and "empty text" stay different.
//
// The static helpers read the loosely typed values of synchronised tables, where an integer may
// arrive as text and a real as an integer.
class BaseModel {
 public:
  virtual ~BaseModel() = default;

  // The properties that equality and the hash are made of, in their fixed order.
  virtual QVariantList props() const = 0;
  std::size_t hash(std::size_t seed = 0) const;

  friend bool operator==(const BaseModel& left, const BaseModel& right);

  // An integer as it is; a text that reads as a decimal integer (blanks around it allowed, a
  // decimal point not); none for anything else, a real included.
  static std::optional<qint64> parseInt(const QVariant& value);
  // A real as it is; an integer converted; a text that reads as a real number; none otherwise.
  static std::optional<double> parseDouble(const QVariant& value);

 protected:
  BaseModel() = default;
  BaseModel(const BaseModel&) = default;
  BaseModel& operator=(const BaseModel&) = default;
};

inline std::size_t qHash(const BaseModel& model, std::size_t seed = 0) { return model.hash(seed); }

namespace model_fields {

// Helpers of the row constructors and map forms, shared by the records.
QVariant toVariant(const std::optional<qint64>& value);
QVariant toVariant(const std::optional<double>& value);
QVariant toVariant(const std::optional<QString>& value);

// The key's value through BaseModel::parseInt; TypeError naming `key` when it is missing or
// does not parse.
qint64 requiredInt(const GuardTourRow& row, const QString& key);
// The key's text; TypeError when it is missing or not text.
QString requiredText(const GuardTourRow& row, const QString& key);
// The key's text, or none when it is missing or null; TypeError when it holds anything else.
std::optional<QString> optionalText(const GuardTourRow& row, const QString& key);
std::optional<qint64> optionalInt(const GuardTourRow& row, const QString& key);
// Whether the value is the number 1 (an integer or a real) or the boolean true.
bool isOneOrTrue(const QVariant& value);
// Whether a value counts as missing: no key, or SQL NULL.
bool isAbsent(const QVariant& value);

}  // namespace model_fields

}  // namespace gt
