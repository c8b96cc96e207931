#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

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

// The reader's current door: the preference `current_door_id` when above 0, else the door of
// the reader profile as stored at this moment.
qint64 getCurrentDoorId();
// The current door with its zones; the no-door value when it is not in the database.
KTRDoor getCurrentDoor();
// Makes `door` the current door (both preferences are stored before it returns) and reports the
// change to the server as an "UPDATE_READER" activity in the reader's current direction. In demo
// mode the activity goes into the demo database's history instead and nothing is queued. When the
// preferences cannot be stored the previous door stays, nothing is reported, and it throws.
QCoro::Task<void> setCurrentDoor(KTRDoor door);
// Takes the door of a reader profile received from the server: a door id above 0 that is new
// (neither the last one the server sent nor the current one) becomes the current door, with its
// name when the database knows the door. Nothing is reported to the server. Gives the current
// door id afterwards.
QCoro::Task<qint64> reconcileDoorFromReaderProfile(qint64 serverDoorId);

}  // namespace ktr
