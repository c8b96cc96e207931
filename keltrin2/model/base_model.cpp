/*
 * Turns a database row into a picker item, reading both columns as text.
 */
#include "keltrin2/model/base_model.h"

#include "keltrin2/model/row_values.h"

namespace ktr {

BaseModel BaseModel::fromMap(const DbRow& row) {
  return {rows::textOf(row, QStringLiteral("id")), rows::textOf(row, QStringLiteral("name"))};
}

}  // namespace ktr
