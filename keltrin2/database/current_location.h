#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

#include "keltrin2/model/ktr_door.h"
#include "keltrin2/model/ktr_zone.h"

namespace ktr {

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

// The zone chosen for verification mode: the preference `verification_zone_id`, -1 when never
// chosen.
qint64 getCurrentVerificationZoneId();
// Stores the choice; it is current at once, written to disk later.
void setCurrentVerificationZoneId(qint64 zoneId);
// The chosen zone as the database has it; none when the id is 0 or the zone is not there.
std::optional<KTRZone> getCurrentVerificationZone();

}  // namespace ktr
