#pragma once

#include <QString>

#include "ktr_server_sync/database/interface/database_interface.h"

namespace ktr {

// A door of the `doors` table with the zones on its two sides: a validator takes zone 2 as the
// zone entered on entry and zone 1 on exit. The default value (id -1, no name, zones -1) is the
// no-door value.
struct KTRDoor {
  qint64 id = -1;
  qint64 z1id = -1;
  qint64 z2id = -1;
  QString z1name;
  QString z2name;
  QString name;

  KTRDoor() = default;
  KTRDoor(qint64 doorId, QString doorName) : id(doorId), name(std::move(doorName)) {}

  // "id", "name", "z1id", "z2id", "z1name", "z2name"; a missing integer gives -1, a missing
  // text the empty text.
  static KTRDoor fromMap(const DbRow& row);

  friend bool operator==(const KTRDoor&, const KTRDoor&) = default;
};

}  // namespace ktr
