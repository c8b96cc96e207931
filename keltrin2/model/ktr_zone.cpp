/*
 * Reduces a database row to a zone's id and name, parsing the id leniently.
 */
#include "keltrin2/model/ktr_zone.h"

#include "keltrin2/model/row_values.h"
#include "ktr_server_sync/helpers/conversion_helpers.h"

namespace ktr {

KTRZone KTRZone::fromMap(const DbRow& row) {
  return {parseIntSafely(row.value(QStringLiteral("id"))), rows::textOf(row, QStringLiteral("name"))};
}

}  // namespace ktr
