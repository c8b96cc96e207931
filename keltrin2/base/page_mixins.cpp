/*
 * Builds the drawer entries of the entry/exit and event pages and carries out the taps on them.
 * Taps on the door and lock entries start detached coroutines that wait for a password, so the tap
 * handler returns before the operator has answered. Direction, lock and current mode live in the
 * process-wide Model rather than in the mixin, which changes them there and then has its page
 * rebuild.
 */
#include "keltrin2/base/page_mixins.h"

#include <QPointer>

#include "keltrin2/base/password_validator.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/demo_mode/demo_mode_state.h"
#include "keltrin2/helpers/location/location_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/streams/app_streams.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {

namespace {

QCoro::Task<void> chooseDoor() {
  QCoro::Task<bool> gate = PasswordValidator::validatePassword(PasswordValidationType::DOOR_CHANGE);
  const bool granted = co_await std::move(gate);
  if (granted) DrawerUpdateStream::instance().setDrawerMode(DrawerMode::doors);
}

// The page may be gone by the time the operator has answered; the mixin goes with it.
QCoro::Task<void> toggleLock(QPointer<PageState> page, EntryExitMixin* mixin) {
  QCoro::Task<bool> gate = PasswordValidator::validatePassword(PasswordValidationType::LOCK_MODE);
  const bool granted = co_await std::move(gate);
  // The mixin is a plain pointer that may dangle after the wait. The QPointer turns null once the
  // page is destroyed, so it has to be tested before the mixin is touched.
  if (granted && page) mixin->tapLock();
}

}  // namespace

QList<DrawerTile> EntryExitMixin::getDrawerTiles(const ReaderProfileModel& profile) const {
  const Model& model = Model::instance();
  QList<DrawerTile> tiles;
  // With deferred entry/exit on, a current mode of Mode::entry gives no door entry while
  // Mode::autoEntryExit does; with it off the mode plays no part.
  if (profile.allowUserSetDoor() && !isDoorBasedOnGPSLocation() &&
      (!profile.enableDeferredEntryExit() || model.currentMode == Mode::autoEntryExit)) {
    tiles << DrawerTile{QLatin1String(kSetDoorTile), AppLocalizations::translate("set_door"),
                        QStringLiteral("sliding_door")};
  }
  // A fresh profile: the automatic mode choice is read as the store has it now.
  if (!DemoModeState::current().isEnabled() && model.currentMode != Mode::autoEntryExit &&
      !ReaderProfileModel().enableAutoSelectMode()) {
    // The label follows the current direction and the tick follows the lock: a locked entry reader
    // shows "lock_to_entry" checked.
    tiles << DrawerTile{QLatin1String(kLockTile),
                        model.readerDirectionIsEntry ? AppLocalizations::translate("lock_to_entry")
                                                     : AppLocalizations::translate("lock_to_exit"),
                        QStringLiteral("lock"), /*checkable=*/true, model.readerDirectionLocked};
  }
  return tiles;
}

// True means the entry was recognised, not that the password was accepted or anything has changed
// yet.
bool EntryExitMixin::tapDrawerTile(const QString& id) {
  if (id == QLatin1String(kSetDoorTile)) {
    detach(chooseDoor());
    return true;
  }
  if (id == QLatin1String(kLockTile)) {
    detach(toggleLock(QPointer<PageState>(&page_), this));
    return true;
  }
  return false;
}

void EntryExitMixin::tapLock() {
  // Taken by reference so that the flip lands in the shared Model; a copy would leave the lock as
  // it was.
  bool& locked = Model::instance().readerDirectionLocked;
  locked = !locked;
  page_.rebuild();
}

// The new direction is worked out first and the mode derived from it: a reader set to entry and
// called with isMultiEntry goes to Mode::multiExit. When both flags are set, isMultiEntry wins.
void EntryExitMixin::tryToggleMode(bool isLiveValidation, bool isMultiEntry) {
  Model& model = Model::instance();
  if (model.readerDirectionLocked) return;
  model.readerDirectionIsEntry = !model.readerDirectionIsEntry;
  const bool entry = model.readerDirectionIsEntry;
  Mode mode = entry ? Mode::entry : Mode::exit;
  if (isMultiEntry) {
    mode = entry ? Mode::multiEntry : Mode::multiExit;
  } else if (isLiveValidation) {
    mode = entry ? Mode::liveValidationEntry : Mode::liveValidationExit;
  }
  // Written before the page gets its mode, so whatever setMode or rebuild runs at once already
  // reads the new current mode.
  model.currentMode = mode;
  page_.setMode(mode);
  page_.rebuild();
}

QList<DrawerTile> EventMixin::getDrawerTiles() const {
  return {DrawerTile{QLatin1String(kSwitchEventTile), AppLocalizations::translate("switch_event"),
                     QStringLiteral("event")}};
}

bool EventMixin::tapDrawerTile(const QString& id) {
  if (id != QLatin1String(kSwitchEventTile)) return false;
  Navigator::instance().resetTo(routes::kEventsSelection);
  return true;
}

}  // namespace ktr
