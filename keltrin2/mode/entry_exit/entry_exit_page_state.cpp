/*
 * Decides the direction in which the next read is recorded and shows it on the banner. The
 * direction lives in the process-wide Model, while the page's own mode is set beside it, so
 * changes on a non-automatic page go through setDirection() or set both. start() fixes the first
 * mode, then follows profile and door changes; either can make the door's external readers choose
 * the direction again. The automatic page skips that choice and the banner's toggle.
 */
#include "keltrin2/mode/entry_exit/entry_exit_page_state.h"

#include <QLoggingCategory>

#include <exception>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/credential_input/grabba_listener.h"
#include "keltrin2/database/current_location.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/demo_mode/demo_mode_state.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/model/ktr_door.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/streams/app_streams.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcEntryExitPage, "keltrin.mode.entry_exit")

EntryExitPageState::EntryExitPageState(QObject* parent)
    : PageState(Mode::entry, parent), EntryExitMixin(static_cast<PageState&>(*this)) {}

EntryExitPageState::~EntryExitPageState() = default;

// The automatic page answers the same whatever the Model's direction; the other page follows the
// Model at each call.
Mode EntryExitPageState::getRecordMode() const {
  if (automatic_) return Mode::autoEntryExit;
  return Model::instance().readerDirectionIsEntry ? Mode::entry : Mode::exit;
}

// The mixin's overload has to be named in full, because this override hides it inside the class.
QList<DrawerTile> EntryExitPageState::getDrawerTiles() const { return EntryExitMixin::getDrawerTiles(readerProfile()); }

void EntryExitPageState::start() {
  // A second call stops here, so the profile and door subscriptions below are made once.
  if (isMounted()) return;
  initState();
  Model& model = Model::instance();
  model.currentMode = getRecordMode();
  if (automatic_) {
    model.readerDirectionIsEntry = true;
    model.currentMode = Mode::autoEntryExit;
  }
  setMode(getRecordMode());
  GrabbaListener::instance().set(base_utils::checkGrabbaStatus(readerProfile().enableGrabba()));
  connect(this, &PageState::readerProfileChanged, this, &EntryExitPageState::onProfile);
  DoorChangeStream::instance().doorChangeStream().listen(this, [this](qint64) {
    if (!isMounted()) return;
    // Returns at once on the automatic page; the rebuild after it still refreshes what the banner
    // shows.
    autoSelectModeForCurrentDoor();
    rebuild();
  });
  if (!automatic_) autoSelectModeForCurrentDoor();
}

void EntryExitPageState::autoSelectModeForCurrentDoor() {
  if (automatic_ || !isMounted()) return;
  const ReaderProfileModel profile;
  // Exit disabled wins over automatic selection: the door's readers are then not even queried.
  if (!profile.enableAutoSelectMode() || profile.disableExitMode()) return;
  const qint64 doorId = getCurrentDoorId();
  database_helper::ExternalReaders readers;
  try {
    readers = database_helper::getExternalReadersForDoor(doorId);
  } catch (...) {
    // The direction then falls back to entry.
    ErrorReportingService::instance().warning(std::current_exception(), std::nullopt, s("database"),
                                              s("Failed to read the external readers of the door"));
  }
  // The answer counts only for the door it was asked for; if the current door is another by now,
  // direction and lock stay as they are.
  if (getCurrentDoorId() != doorId) return;
  // Exit is chosen only when the door has an exit reader and no entry reader. Entry 0 with exit 7
  // gives exit; entry 4 with exit 7, or 0 with 0, gives entry.
  const bool entry = readers.entryReaderId > 0 || readers.exitReaderId < 1;
  setDirection(entry);
  // Locked whichever way the direction came out, including the fallback to entry.
  Model::instance().readerDirectionLocked = true;
  rebuild();
}

// Changes the Model's direction, the Model's mode and the page's mode together, since
// getRecordMode() reads the first and other screens the second.
void EntryExitPageState::setDirection(bool entry) {
  Model& model = Model::instance();
  model.readerDirectionIsEntry = entry;
  const Mode mode = entry ? Mode::entry : Mode::exit;
  model.currentMode = mode;
  setMode(mode);
}

void EntryExitPageState::onProfile() {
  if (!isMounted()) return;
  const ReaderProfileModel& profile = readerProfile();
  // The scanner sled listens only where the frame's gate lets it (never on the desktop).
  GrabbaListener::instance().set(base_utils::checkGrabbaStatus(profile.enableGrabba()));
  if (profile.disableExitMode()) {
    // The automatic page too becomes an entry page for the rest of the application (its drawer,
    // the result screen's way back); its own reads keep the automatic record mode.
    Model& model = Model::instance();
    model.readerDirectionIsEntry = true;
    model.currentMode = Mode::entry;
    if (!automatic_) setMode(Mode::entry);
  }
  // Runs after the exit rule above and cannot undo it, as the selection itself gives up when exit
  // is disabled.
  if (!automatic_ && profile.enableAutoSelectMode()) autoSelectModeForCurrentDoor();
  rebuild();
}

void EntryExitPageState::tapBanner() {
  if (automatic_) return;
  const ReaderProfileModel& profile = readerProfile();
  // A tap counts only where the operator owns the direction, not where the profile fixes it to
  // entry or leaves it to the door's readers.
  if (profile.disableExitMode() || profile.enableAutoSelectMode()) return;
  tryToggleMode();
}

bool EntryExitPageState::entryDirection() const { return Model::instance().readerDirectionIsEntry; }
bool EntryExitPageState::directionLocked() const { return Model::instance().readerDirectionLocked; }
bool EntryExitPageState::demoMode() const { return DemoModeState::current().isEnabled(); }

// The first match wins: demo mode hides the automatic title, which in turn hides the deferred one.
QString EntryExitPageState::title() const {
  if (demoMode()) return AppLocalizations::translate("keltrin_demo");
  if (automatic_) return AppLocalizations::translate("auto_entry_exit_mode");
  if (readerProfile().enableDeferredEntryExit()) return AppLocalizations::translate("deferred_entry_exit_mode");
  return AppLocalizations::translate("entry_exit_mode");
}

QString EntryExitPageState::bannerLogo() const { return entryDirection() ? s("entry.png") : s("exit.png"); }

bool EntryExitPageState::showDoorLine() const { return automatic_ || !readerProfile().enableDeferredEntryExit(); }

int EntryExitPageState::bannerMode() const {
  // The condition groups as (exit disabled or entry direction), so a profile without exit shows
  // entry even while the Model still says exit.
  return int(readerProfile().disableExitMode() || entryDirection() ? Mode::entry : Mode::exit);
}

QUrl EntryExitPageState::sidePane() const {
  // An unavailable screen gives an empty URL, which tells the page to leave the pane out.
  return Navigator::screenComponent(occupancyView() ? s("OccupancyViewPage") : s("ActivityHistoryGridPage"))
      .value_or(QUrl());
}

}  // namespace ktr
