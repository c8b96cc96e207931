/*
 * Keeps the reader's current door and verification zone in the preference store and resolves their
 * ids to full records through the database look-ups. A door can change in two ways: a local
 * choice, which is stored and then reported to the server, and a door id arriving from the server,
 * which is stored without a report. Both write the same id and name preferences, and the getters
 * read the id afresh on each call, so a change shows at the next read.
 */
#include "keltrin2/database/current_location.h"

#include <stdexcept>
#include <utility>

#include "keltrin2/database/database_helper.h"
#include "keltrin2/model/app_model.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/server/server_requests.h"

namespace ktr {
namespace {

const QString kCurrentDoorId = QStringLiteral("current_door_id");
const QString kCurrentDoorName = QStringLiteral("current_door_name");
const QString kLastKnownServerDoorId = QStringLiteral("last_known_server_door_id");
const QString kVerificationZoneId = QStringLiteral("verification_zone_id");

}  // namespace

qint64 getCurrentDoorId() {
  // An absent, zero or negative preference falls through to the profile's door.
  const qint64 stored = PreferenceHelper::instance().getInt(kCurrentDoorId);
  if (stored > 0) return stored;
  return ReaderProfileModel::safeGetInt(QStringLiteral("door_id"));
}

KTRDoor getCurrentDoor() { return database_helper::findDoorByID(getCurrentDoorId()); }

QCoro::Task<void> setCurrentDoor(KTRDoor door) {
  auto& preferences = PreferenceHelper::instance();
  // Taken before the first write, since the rollback below needs the old values; `hadDoor` tells
  // an absent id from a stored one, so that an absent one is removed again and the profile's door
  // keeps applying.
  const bool hadDoor = preferences.contains(kCurrentDoorId);
  const qint64 previousId = preferences.getInt(kCurrentDoorId);
  const QString previousName = preferences.getString(kCurrentDoorName);
  QCoro::Task<bool> storingId = preferences.setInt(kCurrentDoorId, door.id);
  const bool idStored = co_await std::move(storingId);
  QCoro::Task<bool> storingName = preferences.setString(kCurrentDoorName, door.name);
  const bool nameStored = co_await std::move(storingName);
  if (!idStored || !nameStored) {
    // A door that would be gone after a restart is no door change: the previous one stays, and
    // the server hears of nothing.
    QCoro::Task<bool> restoringId =
        hadDoor ? preferences.setInt(kCurrentDoorId, previousId) : preferences.remove(kCurrentDoorId);
    co_await std::move(restoringId);
    QCoro::Task<bool> restoringName = preferences.setString(kCurrentDoorName, previousName);
    co_await std::move(restoringName);
    throw std::runtime_error("The current door could not be stored");
  }
  // Built only after both writes succeeded; the direction is the one in force now, after the
  // awaits.
  DoorChangedServerRequest request(door.id, door.name,
                                   Model::instance().readerDirectionIsEntry ? Mode::entry : Mode::exit);
  // Queued without waiting (in demo mode written to the demo history instead): the upload's own
  // failures are reported where they happen.
  ServerEnqueueRequests::instance().enqueueServerRequest(std::move(request));
}

QCoro::Task<qint64> reconcileDoorFromReaderProfile(qint64 serverDoorId) {
  auto& preferences = PreferenceHelper::instance();
  if (serverDoorId > 0) {
    // Example: the server last sent 5 and door 7 was then chosen locally. Another 5 is old news
    // and 7 stays; a 9 differs from both and is taken over.
    if (serverDoorId != preferences.getInt(kLastKnownServerDoorId) && serverDoorId != getCurrentDoorId()) {
      co_await preferences.setInt(kCurrentDoorId, serverDoorId);
      const KTRDoor door = database_helper::findDoorByID(serverDoorId);
      if (door.id > 0) co_await preferences.setString(kCurrentDoorName, door.name);
    }
    // Recorded even when the door was not taken over, so that repeating this id cannot undo a
    // later local choice.
    co_await preferences.setInt(kLastKnownServerDoorId, serverDoorId);
  }
  co_return getCurrentDoorId();
}

qint64 getCurrentVerificationZoneId() { return PreferenceHelper::instance().getInt(kVerificationZoneId); }

void setCurrentVerificationZoneId(qint64 zoneId) {
  // Not awaited: the store holds the value at once and writes it when it can.
  PreferenceHelper::instance().setInt(kVerificationZoneId, zoneId);
}

std::optional<KTRZone> getCurrentVerificationZone() {
  const qint64 zoneId = getCurrentVerificationZoneId();
  // Only 0 stops here; the -1 of a zone never chosen goes through the look-up.
  if (zoneId == 0) return std::nullopt;
  return database_helper::findZoneByID(zoneId);
}

}  // namespace ktr
