/*
 * Loads the doors and the current door from the database, and turns a tapped row into the reader's
 * new current door. Both values are replaced together in reload(), which ends in one signal that
 * the page's properties share. A choice runs as a coroutine that stores the door, announces its id
 * and then closes the list, in that order. The page may be destroyed while the store is awaited,
 * so after that point it is reached only through a guarded pointer.
 */
#include "keltrin2/mode/door/set_door_page_state.h"

#include <QLoggingCategory>
#include <QPointer>

#include <exception>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/database/current_location.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/streams/app_streams.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcSetDoorPage, "keltrin.mode.door")

SetDoorPageState::SetDoorPageState(QObject* parent) : PageState(Mode::settings, parent) {}

void SetDoorPageState::start() {
  // A repeated call on a mounted page would otherwise connect the profile and table listeners
  // twice.
  if (isMounted()) return;
  reload();
  connect(this, &PageState::readerProfileChanged, this, &SetDoorPageState::onProfile);
  TablesUpdatedStream::instance().tablesUpdatedStream().listen(this, [this](const QList<UpdateDBResult>& results) {
    if (TablesUpdatedStream::includes(results, QLatin1String("doors"))) reload();
  });
  initState();
}

// The two reads fail separately: if only the current door fails, the doors are still kept, but
// hasData_ is false. loaded_ becomes true either way, since it means that a load was tried.
void SetDoorPageState::reload() {
  // The queries give their neutral value on a failure of their own (no doors, no door); a load
  // that fails beyond them has no data, which the list says.
  hasData_ = true;
  try {
    doors_ = database_helper::getDoors();
  } catch (...) {
    ErrorReportingService::instance().warning(std::current_exception(), std::nullopt, s("database"),
                                              s("Failed to read the doors"));
    doors_.clear();
    hasData_ = false;
  }
  try {
    selected_ = getCurrentDoor();
  } catch (...) {
    ErrorReportingService::instance().warning(std::current_exception(), std::nullopt, s("database"),
                                              s("Failed to read the current door"));
    selected_ = KTRDoor();
    hasData_ = false;
  }
  loaded_ = true;
  Q_EMIT doorsChanged();
}

QVariantList SetDoorPageState::doorRows() const {
  QVariantList rows;
  for (qsizetype index = 0; index < doors_.size(); ++index) {
    const KTRDoor& door = doors_.at(index);
    rows << QVariantMap{
        {s("index"), index}, {s("id"), door.id}, {s("name"), door.name}, {s("selected"), door.id == selected_.id}};
  }
  return rows;
}

void SetDoorPageState::detachChoice(qint64 doorId) { detach(chooseDoor(doorId)); }

QCoro::Task<void> SetDoorPageState::chooseDoor(qint64 doorId) {
  const QPointer<SetDoorPageState> self(this);
  KTRDoor door;
  // Copies the door, because a reload during the await may replace doors_.
  for (const KTRDoor& candidate : doors_) {
    if (candidate.id == doorId) door = candidate;
  }
  // An id that is not in the list leaves the default door, whose negative id this check relies on;
  // nothing is stored or shown.
  if (door.id < 0) co_return;
  try {
    QCoro::Task<void> storing = setCurrentDoor(door);
    co_await std::move(storing);
  } catch (...) {
    // The door stays as it was; the operator sees why and the list stays open to try again.
    ErrorReportingService::instance().error(std::current_exception(), std::nullopt, s("database"),
                                            s("Failed to set the current door"));
    ToastHelper::showToast(AppLocalizations::translate("door_change_failed"));
    if (self) self->reload();
    co_return;
  }
  // Announced only after the store succeeded, and even if the page has gone, because the reader's
  // door has changed all the same.
  DoorChangeStream::instance().setDoorId(door.id);
  // A page already left must not close again, as that would pop whichever page is now on top.
  if (self && self->isMounted()) self->close();
}

void SetDoorPageState::close() {
  if (inDrawer_) {
    DrawerUpdateStream::instance().setDrawerMode(DrawerMode::main);
  } else {
    Navigator::instance().pop();
  }
  Q_EMIT closeRequested();
}

void SetDoorPageState::onProfile() {
  if (!isMounted()) return;
  const ReaderProfileModel& profile = readerProfile();
  if (!profile.allowUserSetDoor()) {
    if (inDrawer_) {
      close();
    } else {
      // The page was opened from the settings screen, which goes with it.
      Navigator& navigator = Navigator::instance();
      navigator.pop();
      navigator.pop();
    }
    return;
  }
  // Reloads only on a difference: with door 3 selected, a default of 7 reloads and a default of 3
  // does nothing.
  if (profile.defaultDoorID() != selected_.id) reload();
}

}  // namespace ktr
