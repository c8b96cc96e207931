/*
 * Fills a door from a database row, column by column. A row with none of these columns gives a
 * value equal to the default, the no-door value.
 */
#include "keltrin2/model/ktr_door.h"

#include "keltrin2/model/row_values.h"

namespace ktr {

KTRDoor KTRDoor::fromMap(const DbRow& row) {
  KTRDoor door;
  door.id = rows::intOr(row, QStringLiteral("id"), -1);
  door.name = rows::textOf(row, QStringLiteral("name"));
  door.z1id = rows::intOr(row, QStringLiteral("z1id"), -1);
  door.z2id = rows::intOr(row, QStringLiteral("z2id"), -1);
  door.z1name = rows::textOf(row, QStringLiteral("z1name"));
  door.z2name = rows::textOf(row, QStringLiteral("z2name"));
  return door;
}

}  // namespace ktr
