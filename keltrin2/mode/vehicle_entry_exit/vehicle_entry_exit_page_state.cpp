/*
 * Leads a judged vehicle through the wait for its driver. start() subscribes to picked users and
 * settles which vehicle is used; a scanned badge and a picked user then both end in
 * validateBadgeScan(), which passes the vehicle and the validated driver to the provider. busy_
 * blocks overlapping reads, and passageDecided_ blocks reads after the hand-over. The text and
 * colour getters compute from vehicle_ on each call.
 */
#include "keltrin2/mode/vehicle_entry_exit/vehicle_entry_exit_page_state.h"

#include <QCoreApplication>
#include <QPointer>
#include <QScopeGuard>

#include <exception>
#include <utility>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/localization/access_status_text.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/streams/app_streams.h"
#include "keltrin2/ui_kit/validation_colors.h"
#include "keltrin2/validation/entry_exit_validation.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"

namespace ktr {

namespace {

constexpr int kVehicleBackgroundAlpha = 160;

}  // namespace

VehicleEntryExitPageState::VehicleEntryExitPageState(QObject* parent) : PageState(Mode::entry, parent) {}

Mode VehicleEntryExitPageState::getRecordMode() const { return entry() ? Mode::vehicleEntry : Mode::vehicleExit; }

// The flag makes start() skip the route's argument, so a vehicle given here wins only if it is set
// first.
void VehicleEntryExitPageState::setVehicle(VehicleModel vehicle) {
  vehicle_ = std::move(vehicle);
  vehicleGiven_ = true;
}

void VehicleEntryExitPageState::start() {
  // A repeated call on a mounted page must stop here, or it would add a second subscription.
  if (isMounted()) return;
  // A user picked in the search stands for the driver's badge.
  UserSelectedStream::instance().userSelectedStream().listen(this, [this](const UserInfo& user) {
    // The subscription is made before initState(), so a pick can arrive while the page is not
    // mounted; it is dropped.
    if (!isMounted()) return;
    BadgeScanData scan;
    scan.badgeData = user.badgeNo;
    detach(validateBadgeScan(std::move(scan), mode()));
  });
  initState();
  if (!vehicleGiven_) {
    const QVariant argument = Navigator::instance().currentArgument();
    if (argument.canConvert<VehicleEntryExitArgs>()) vehicle_ = argument.value<VehicleEntryExitArgs>().vehicleModel;
  }
  rebuild();
}

void VehicleEntryExitPageState::onBadgeScan(const BadgeScanData& scan) { detach(validateBadgeScan(scan, mode())); }

QCoro::Task<void> VehicleEntryExitPageState::validateBadgeScan(BadgeScanData scan, Mode mode) {
  // One driver at a time, and one passage per vehicle: once the provider has decided, further
  // reads wait for the screen that takes this one's place.
  if (busy_ || passageDecided_) co_return;
  // Set before the first co_await, so a read arriving while this one is suspended already finds it
  // true.
  busy_ = true;
  // The page can be destroyed while the coroutine is suspended. The QPointer then turns null, and
  // the guard, which runs on every way out, leaves the dead page alone.
  const QPointer<VehicleEntryExitPageState> self(this);
  const auto done = qScopeGuard([self] {
    if (self) self->busy_ = false;
  });
  // The copy keeps the vehicle that was validated against and the one handed to the provider the
  // same across the suspension.
  const VehicleModel vehicle = vehicle_;
  std::optional<UserActivityObject> driver;
  try {
    // Nothing is shown, played or recorded for the driver alone: the passage is decided below.
    EntryExitValidation validation(mode);
    QCoro::Task<std::optional<UserActivityObject>> validating = validation.validateBadge(
        scan.badgeData, -1, {.bProcessUserResult = false, .iVehicleTypeId = vehicle.vehicleTypeId});
    driver = co_await std::move(validating);
  } catch (...) {
    ErrorReportingService::instance().error(std::current_exception(), std::nullopt, s("validation"),
                                            s("The driver of a vehicle could not be validated"));
    ToastHelper::showToast(AppLocalizations::translate("validation_failed_try_again"));
    // passageDecided_ is still false here and the guard clears busy_, so the driver can simply try
    // again.
    co_return;
  }
  // self has to be tested first: isMounted() on a destroyed page would be undefined behaviour.
  if (!self || !isMounted()) co_return;
  // Copied, not moved, because the provider receives its own driver below and rewrites it on a
  // refusal. An empty result also replaces the previous driver.
  driverActivity_ = driver;
  // Without a result (the read went elsewhere) the screen keeps waiting for the driver.
  if (!driver) co_return;
  // Nothing resets this flag, so one page instance hands over at most one passage.
  passageDecided_ = true;
  provider_.processVehicleEntryExit(vehicle, std::move(*driver), mode);
}

void VehicleEntryExitPageState::onBackPressed() {
  confirmationShown_ = !confirmationShown_;
  Q_EMIT confirmationShownChanged();
}

void VehicleEntryExitPageState::confirmCancel() {
  navigateWhenReturned([] { Navigator::instance().resetTo(routes::kEntryExit); });
}

QString VehicleEntryExitPageState::title() const {
  return AppLocalizations::translate(entry() ? "vehicle_entry" : "vehicle_exit");
}

QColor VehicleEntryExitPageState::foregroundColor() const {
  return vehicle_.accessStatus == AccessStatus::accessGranted ? visual::getValidColorPair().foreground
                                                              : visual::getInvalidColorPair().foreground;
}

QColor VehicleEntryExitPageState::backgroundColor() const {
  QColor background = vehicle_.accessStatus == AccessStatus::accessGranted ? visual::getValidColorPair().background
                                                                           : visual::getInvalidColorPair().background;
  // 160 of 255 is about 63% opaque, so what lies behind shows through. Only the local copy of the
  // colour is changed.
  background.setAlpha(kVehicleBackgroundAlpha);
  return background;
}

QString VehicleEntryExitPageState::statusText() const {
  // The texts go by validationStatus while the colours go by accessStatus, so a vehicle needs both
  // set to match.
  if (vehicle_.validationStatus == ValidationStatus::ACCESS_GRANTED) return {};
  return localized(AccessStatus::invalidVehicle).toUpper();
}

QString VehicleEntryExitPageState::reasonText() const {
  if (vehicle_.validationStatus == ValidationStatus::ACCESS_GRANTED) return {};
  // The headline already reads invalidVehicle, so repeating its text would add nothing; the
  // vehicle's own status text is given instead.
  if (vehicle_.accessStatus == AccessStatus::invalidVehicle) return vehicle_.status;
  return localized(vehicle_.accessStatus);
}

QString VehicleEntryExitPageState::bannerLogo() const { return entry() ? s("entry.png") : s("exit.png"); }

}  // namespace ktr
