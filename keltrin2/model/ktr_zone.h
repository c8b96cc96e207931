#pragma once

#include <QString>

#include "ktr_server_sync/database/interface/database_interface.h"

namespace ktr {

// A zone: its id and name.
struct KTRZone {
  qint64 id = -1;
  QString name;

  // "id" read loosely (-1 when it is not a whole number) and "name" in text form; the zone's
  // other columns are not kept.
  static KTRZone fromMap(const DbRow& row);

  friend bool operator==(const KTRZone&, const KTRZone&) = default;
};

}  // namespace ktr
