/*
 * Backs two screen lines, the current door and the current verification zone, with values looked
 * up from the database. Each line subscribes to change streams, looks its value up again on an
 * event and signals the bindings. The door line can start from a result shared by the whole
 * process and signals only when the door's id or name differs; the zone line keeps nothing shared
 * and signals after every look-up.
 */
#include "keltrin2/ui_kit/location_lines.h"

#include <exception>
#include <optional>

#include "keltrin2/database/current_location.h"
#include "keltrin2/demo_mode/demo_mode_state.h"
#include "keltrin2/model/ktr_door.h"
#include "keltrin2/model/ktr_zone.h"
#include "keltrin2/streams/app_streams.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/reader_profile_change_stream.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {

namespace {

// What every door line of the process shares.
struct SharedDoor {
  std::optional<KTRDoor> lastDoor;
  // The id being followed when lastDoor was loaded, which need not be lastDoor's own id; a new
  // line reuses the door only when it follows the same id.
  qint64 loadedForId = -1;
  std::optional<bool> demoModeSeen;
};

SharedDoor& shared() {
  static SharedDoor door;
  return door;
}

}  // namespace

void CurrentDoorLineState::resetShared() { shared() = SharedDoor(); }

CurrentDoorLineState::CurrentDoorLineState(QObject* parent) : QObject(parent) {
  const bool demo = DemoModeState::current().isEnabled();
  // Must come before the reuse test below, which would accept the other database's door if the ids
  // agree. With no state recorded yet, nothing counts as switched.
  if (shared().demoModeSeen && *shared().demoModeSeen != demo) {
    shared().lastDoor.reset();
    shared().loadedForId = -1;
  }
  shared().demoModeSeen = demo;

  followedId_ = getCurrentDoorId();
  if (shared().lastDoor && shared().loadedForId == followedId_) {
    shownId_ = shared().lastDoor->id;
    name_ = shared().lastDoor->name;
    known_ = true;
  } else {
    load();
  }
  DoorChangeStream::instance().doorChangeStream().listen(this, [this](qint64 doorId) {
    followedId_ = doorId;
    load();
  });
  TablesUpdatedStream::instance().tablesUpdatedStream().listen(this, [this](const QList<UpdateDBResult>& results) {
    for (const UpdateDBResult& result : results) {
      // One load serves the whole batch, so the first match ends the search.
      if (result.tableName == QStringLiteral("doors")) {
        load();
        return;
      }
    }
  });
  // A profile pushed while the line shows may set or drop its text size.
  ReaderProfileChangeStream::instance().readerProfileChangeStream().listen(
      this, [this](const ReaderProfileModel&) { Q_EMIT textSizeChanged(); });
}

void CurrentDoorLineState::load() {
  const KTRDoor door = getCurrentDoor();
  // Without known_, a first door with id -1 and an empty name would equal the initial fields and
  // never be signalled.
  if (known_ && door.id == shownId_ && door.name == name_) return;
  shownId_ = door.id;
  name_ = door.name;
  known_ = true;
  shared().lastDoor = door;
  shared().loadedForId = followedId_;
  Q_EMIT doorChanged();
}

int CurrentDoorLineState::selectedDoorTextSize() const {
  const ReaderProfileModel profile;
  return profile.useSelectedDoorTextSize() && profile.selectedDoorTextSize() > 0 ? int(profile.selectedDoorTextSize())
                                                                                 : -1;
}

CurrentZoneLineState::CurrentZoneLineState(QObject* parent) : QObject(parent) {
  load();
  ZoneChangeStream::instance().zoneChangeStream().listen(this, [this](qint64) { load(); });
}

void CurrentZoneLineState::load() {
  try {
    const std::optional<KTRZone> zone = getCurrentVerificationZone();
    failed_ = false;
    hasZone_ = zone.has_value();
    name_ = zone ? zone->name : QString();
  } catch (...) {
    ErrorReportingService::instance().warning(std::current_exception(), std::nullopt, QStringLiteral("ui"),
                                              QStringLiteral("Error loading zone"));
    // The old zone is cleared too, so no stale name stands beside the failure.
    failed_ = true;
    hasZone_ = false;
    name_.clear();
  }
  Q_EMIT zoneChanged();
}

}  // namespace ktr
