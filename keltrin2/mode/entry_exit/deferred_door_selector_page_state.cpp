/*
 * Lists the doors the holder of a read may pass and completes the read with the one tapped.
 * start() takes the arguments, filters the doors once and announces them; the page then hands a
 * door's id to selectDoor(), which starts the validation as a detached coroutine. `processing_`
 * admits one validation at a time and is released when it fails or the result screen cannot be
 * opened. The page may be gone when the validation ends, so what follows the wait goes through a
 * guarded pointer.
 */
#include "keltrin2/mode/entry_exit/deferred_door_selector_page_state.h"

#include <QCoreApplication>
#include <QPointer>

#include <exception>
#include <memory>
#include <utility>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/validation/validation_utils.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"

namespace ktr {

namespace {

const QColor kEntryColor(0xFF2E7D32);
const QColor kExitColor(0xFFFFBF46);

}  // namespace

// The base gets Mode::entry for both directions; the actual direction is the one in the arguments,
// read by entry().
DeferredDoorSelectorPageState::DeferredDoorSelectorPageState(QObject* parent) : PageState(Mode::entry, parent) {}

// Marks the arguments as given, so start() leaves the route's argument unread; a call after
// start() would not list the doors again.
void DeferredDoorSelectorPageState::setArguments(DeferredDoorSelectorArguments arguments) {
  arguments_ = std::move(arguments);
  argumentsGiven_ = true;
}

void DeferredDoorSelectorPageState::start() {
  if (isMounted()) return;
  initState();
  if (!argumentsGiven_) {
    const QVariant argument = Navigator::instance().currentArgument();
    // An argument of another type leaves the default arguments, and without a validator in them no
    // door is listed.
    if (argument.canConvert<DeferredDoorSelectorArguments>()) {
      arguments_ = argument.value<DeferredDoorSelectorArguments>();
    }
  }
  // The list and `loaded_` are both set before the signals, so a binding that runs on either
  // signal reads the finished state.
  doors_ = getFilteredDoors();
  loaded_ = true;
  Q_EMIT changed();
  Q_EMIT doorsChanged();
}

QList<KTRDoor> DeferredDoorSelectorPageState::getFilteredDoors() {
  QList<KTRDoor> kept;
  if (!arguments_.validation) return kept;
  const qint64 userId = arguments_.userActivityObject.userId;
  // A failed query lists no doors: the operator can only go back.
  for (const KTRDoor& door : database_helper::getDoorsWithZoneInfo()) {
    const qint64 zone = targetZoneId(door);
    // Zone ids start at 1 here: on entry, a door with z2id 0 leads into no known zone and is
    // skipped before any permission check.
    if (zone < 1) continue;
    try {
      // The check is guarded door by door: one that throws loses only its own door, and the loop
      // goes on with the rest.
      if (arguments_.validation->checkUserZonePermission(userId, zone)) kept << door;
    } catch (...) {
      ErrorReportingService::instance().warning(std::current_exception(), std::nullopt, s("database"),
                                                s("Failed to check the zone permission of a door"));
    }
  }
  return kept;
}

QColor DeferredDoorSelectorPageState::modeColor() const { return entry() ? kEntryColor : kExitColor; }

QColor DeferredDoorSelectorPageState::textColor() const { return entry() ? QColor(Qt::white) : QColor(Qt::black); }

QString DeferredDoorSelectorPageState::directionText() const {
  return AppLocalizations::translate(entry() ? "entry" : "exit").toUpper();
}

QString DeferredDoorSelectorPageState::title() const { return AppLocalizations::translate("deferred_entry_exit_mode"); }

bool DeferredDoorSelectorPageState::displayImages() const { return readerProfile().displayImages(); }

QByteArray DeferredDoorSelectorPageState::picture() const {
  return arguments_.userActivityObject.picture.value_or(QByteArray());
}

bool DeferredDoorSelectorPageState::genderFilter() const { return readerProfile().enableGenderFilter(); }

QString DeferredDoorSelectorPageState::badgeLine() const {
  const UserActivityObject& activity = arguments_.userActivityObject;
  const ReaderProfileModel& profile = readerProfile();
  // An empty badge number hides the line even when the profile would show the employee number in
  // its place.
  if (activity.badgeNo.isEmpty() || profile.hideBadgeNo()) return {};
  if (profile.enableNameBasedLookup()) return AppLocalizations::translate("email__") + activity.employeeNo;
  return validation_utils::getDisplayBadgeNumber(profile.displayEmployeeNoInstead() ? activity.employeeNo
                                                                                     : activity.badgeNo);
}

QVariantList DeferredDoorSelectorPageState::doorRows() const {
  QVariantList rows;
  for (const KTRDoor& door : doors_) {
    rows << QVariantMap{{s("id"), door.id}, {s("name"), door.name}, {s("zoneName"), entry() ? door.z2name : door.z1name}};
  }
  return rows;
}

void DeferredDoorSelectorPageState::setProcessing(bool processing) {
  if (processing_ == processing) return;
  processing_ = processing;
  Q_EMIT processingChanged();
}

// An id that is not in the list does nothing. The door is passed by value, so the coroutine keeps
// its own copy whatever happens to `doors_` during the wait.
void DeferredDoorSelectorPageState::selectDoor(qint64 doorId) {
  for (const KTRDoor& door : doors_) {
    if (door.id == doorId) {
      detach(onDoorSelected(door));
      return;
    }
  }
}

void DeferredDoorSelectorPageState::back() {
  Navigator& navigator = Navigator::instance();
  if (navigator.canPop()) {
    navigator.pop();
  } else {
    navigation::popBack(arguments_.mode);
  }
}

QCoro::Task<void> DeferredDoorSelectorPageState::onDoorSelected(KTRDoor door) {
  // Set before anything waits: a second tap, on this card or another, finds it set.
  if (processing_ || !arguments_.validation) co_return;
  // Raised before the first wait, so the page shows the spinners at once and the test above turns
  // away any later tap.
  setProcessing(true);
  const QPointer<DeferredDoorSelectorPageState> self(this);
  // The validator and the activity belong to the read, not to this page: the task keeps them.
  const std::shared_ptr<DeferredEntryExitValidator> validation = arguments_.validation;
  const Mode mode = arguments_.mode;
  UserActivityObject finished;
  try {
    QCoro::Task<UserActivityObject> completing =
        validation->completeValidationWithDoor(arguments_.userActivityObject, door, mode);
    finished = co_await std::move(completing);
  } catch (...) {
    ErrorReportingService::instance().error(std::current_exception(), std::nullopt, s("validation"),
                                            s("The passage through the chosen door could not be validated"));
    ToastHelper::showToast(AppLocalizations::translate("validation_failed_try_again"));
    // Frees the cards for another try; the page may have closed during the wait, hence the test.
    if (self) self->setProcessing(false);
    co_return;
  }
  // `self` must be tested first: isMounted() reads this object, which may no longer exist after
  // the wait.
  if (!self || !isMounted()) co_return;
  // The result screen takes this page's place once the tap's handler has returned, and only
  // while this page is still on top; until then further taps find the chooser busy.
  const quint64 key = pageKey();
  // Queued on the application object rather than on this page, so the call still runs if the page
  // goes first. The lambda therefore carries the key, the activity and the validator as its own
  // copies.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [self, key, finished, validation] {
        // The key tells whether this page is still the one on top. If another page covers it,
        // nothing is opened and the chooser is released below.
        if (Navigator::instance().currentPageKey() == key &&
            navigation::navigateToValidationResult(finished, /*replace=*/true, validation)) {
          return;
        }
        if (self) self->setProcessing(false);
      },
      Qt::QueuedConnection);
}

}  // namespace ktr
