#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "keltrin2/model/badge_scan_data.h"
#include "keltrin2/model/deferred_entry_exit_validator.h"
#include "keltrin2/model/events_info.h"
#include "keltrin2/model/user_activity_object.h"
#include "keltrin2/model/user_info.h"
#include "keltrin2/model/validation_status.h"
#include "keltrin2/model/vehicle_model.h"
#include "keltrin2/navigation/navigator.h"
#include "ktr_server_sync/helpers/mode.h"
#include "ktr_server_sync/sync/update_db_result.h"

// The navigation functions every screen uses, and the start of the reader's link to its server.
// They move through the one Navigator; each returns null (and changes nothing) when the screen it
// opens is not part of this build yet. Page changes here are without transition. UI thread only.
namespace ktr::navigation {

// Starts the reader stream with the application's callbacks, then the server status checks.
// Idempotent: a call while another runs returns at once, and a stream that runs already is not
// started again, so a rebuilt root (a language change) opens no second socket or timer.
QCoro::Task<void> startWebSocket();
// The server link as it starts beside the first page of a set-up reader (startWebSocket), and
// once reader setup has succeeded; a failure is only printed.
QCoro::Task<void> startServerLink();
// Starts the periodic server status check with the application's callbacks unless the stored
// interval is 0 or less. A running check keeps its timer.
QCoro::Task<void> setServerCheckService();
// Hands the user ids a synchronisation changed to the face-recognition worker, for a server of
// the edition that has it and a profile with face recognition on.
QCoro::Task<void> updateEmbeddingsForUserTableChanges(QList<UpdateDBResult> results);

// Back from a page to the home page of `mode`. A mode without a home page of its own goes back
// one page, and from a page with none beneath to the reading screen (showReadingScreen).
void popBack(Mode mode, bool skipPopBack = false);
// `route` as the only page, or the login or lock screen in its place when one is due
// (RouteManager::readingRoute); the drawer shows the login's menu or the main one. False when the
// screen is not part of this build.
bool openReadingRoute(const QString& route);
// The home page of the current mode (for a mode without one, the start-up route), as the only
// page, or the login or lock screen in its place when one is due.
void showReadingScreen();
// showReadingScreen, as a task.
QCoro::Task<void> navigateToCurrentMode();
// Copies the profile from the database (unless `skipProfileUpdate`), applies it, and makes the
// start-up route (or the login or lock screen when one is due) the only page.
QCoro::Task<void> updateReaderProfileAndLoadPage(bool skipProfileUpdate = false);

struct ValidationOptions {
  bool autoSubmitForUserInfo = false;
  bool isFromMainActivityLog = false;
  bool replace = false;
  bool returnToScanner = false;
};
// The result screen for a read or a chosen user; pushed, or in place of the page.
std::shared_ptr<PageResult> navigateToValidation(const std::optional<BadgeScanData>& read,
                                                 const std::optional<UserInfo>& user, Mode mode,
                                                 const ValidationOptions& options = {});
// The result screen for a finished validation; a deferred entry/exit's passes its validator on,
// which takes the PIN the result may ask for.
std::shared_ptr<PageResult> navigateToValidationResult(
    const UserActivityObject& activity, bool replace = true,
    std::shared_ptr<DeferredEntryExitValidator> deferredValidation = nullptr);
std::shared_ptr<PageResult> navigateToLiveValidation(const BadgeScanData& read, Mode mode,
                                                     std::function<void()> onToggleMode, bool replace,
                                                     bool bSearchedUser = false);
std::shared_ptr<PageResult> showVehicleValidationResult(const UserActivityObject& activity, Mode mode);
std::shared_ptr<PageResult> navigateToVehicleScanMode(Mode mode, const VehicleModel& vehicle);
std::shared_ptr<PageResult> navigateToMultiUserAfterVehicleScan(Mode mode, const VehicleModel& vehicle,
                                                                const UserActivityObject& driverActivity);
std::shared_ptr<PageResult> navigateToEvent(const EventsInfo& event);
std::shared_ptr<PageResult> navigateToMultiUsersHistory(const QList<UserInfo>& items, Mode mode,
                                                        const QString& timestampFormatted,
                                                        ValidationStatus validationStatus,
                                                        const std::optional<VehicleModel>& vehicle);
std::shared_ptr<PageResult> navigateToOndrelMainScreen();
// The settings, in place of the page; the board modes always say they come from the board.
std::shared_ptr<PageResult> navigateToSettings(bool fromOndrelMode);
// The visitor registration, pushed, with `mode` as its route argument; `initialData` (the fields
// of an identity document) fills its form, as the page's property "initialData".
std::shared_ptr<PageResult> navigateToVisitorEnroll(Mode mode, const QVariantMap& initialData = {});
std::shared_ptr<PageResult> navigateToSearchPage(Mode mode, bool fromValidationPage = false);
// The recognised text; "" at once, opening nothing, when no camera can scan.
QCoro::Task<QString> navigateToOCRScanPage(Mode mode, bool fromValidationPage = false);
// Forgets the operator and makes the login page the only page.
void logoutUser();

// Whether a start of the server link is under way.
bool isServerLinkStarting();
// Forgets whether a server link start runs, as in a new process: for tests.
void resetForTests();

}  // namespace ktr::navigation
