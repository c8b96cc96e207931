/*
 * Turns requests such as "show this result" or "go home" into page changes on the one Navigator,
 * and starts the reader's link to its server. Page arguments are packed into a ScreenRequest and
 * then pushed, put in place of the top page, or reset to be the only page. Server events arrive
 * through callbacks handed to the reader stream and the status service, which pass them on to
 * application streams and to the optional functions in NavigationHooks. An empty hook is skipped,
 * so each is tested before its call. The link start is guarded by one process-wide flag, which
 * resetForTests clears.
 */
#include "keltrin2/navigation/navigation.h"

#include <QLoggingCategory>
#include <QScopeGuard>
#include <QVariantMap>

#include <utility>

#include "keltrin2/helpers/device/device_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/localization/locale_helper.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/model/login_user_model.h"
#include "keltrin2/navigation/navigation_hooks.h"
#include "keltrin2/navigation/reader_stream.h"
#include "keltrin2/navigation/route_arguments.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/streams/app_streams.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/server_status.h"
#include "ktr_server_sync/server/server_status_service.h"
#include "ktr_server_sync/sync/sync_reader_profile.h"

namespace ktr {

Q_DECLARE_LOGGING_CATEGORY(lcNavigator)

NavigationHooks& NavigationHooks::instance() {
  // Built on the first call and kept until the process ends, so the returned reference stays
  // valid.
  static NavigationHooks hooks;
  return hooks;
}

// Assigns a fresh object over the existing one instead of making a second, so references from
// instance() now see the default hooks.
void NavigationHooks::reset() { instance() = NavigationHooks(); }

namespace navigation {
namespace {

// Whether a server link start is under way: a second one meanwhile would only repeat it.
bool& serverLinkStarting() {
  // Handed out by reference, so the starting coroutine and resetForTests write the same flag.
  // Being static, it also outlives any coroutine frame that keeps the reference across a
  // suspension.
  static bool starting = false;
  return starting;
}

void playBeep() {
  if (const auto& beep = NavigationHooks::instance().playBeepSound) beep();
}

// The list comes by value because a coroutine copies its parameters into its frame; a reference
// could dangle once the task suspends. Listeners of the table stream are told before the
// embeddings work begins.
QCoro::Task<void> onTablesUpdated(QList<UpdateDBResult> results) {
  TablesUpdatedStream::instance().setTablesUpdated(results);
  co_await updateEmbeddingsForUserTableChanges(results);
  // Device management's hook after a table update does nothing on the desktop.
}

// Applies the profile with true, where updateReaderProfileAndLoadPage passes false. The closing
// log line is written only after the hook's task has finished without throwing.
QCoro::Task<void> onReaderProfileUpdated() {
  qCInfo(lcNavigator).noquote() << s("onUpdateReaderProfile");
  if (const auto& apply = NavigationHooks::instance().applyReaderProfile) co_await apply(true);
  // The fingerprint listener's hook after a profile update does nothing on the desktop.
  qCInfo(lcNavigator).noquote() << s("Reader Profile Updated");
}

void onWipeData() {
  qCInfo(lcNavigator).noquote() << s("onWipeData");
  DeviceCredentialChangeStream::instance().onCredentialChanged(CredentialChangeStatus::WIPE_DATA);
}

// The lambda looks its hook up when a frame arrives, not when the listener is built, so a hook set
// or reset later takes effect without a new listener.
ReaderStreamListener readerStreamListener() {
  ReaderStreamListener listener;
  listener.onPostActivityData = [] {};
  listener.onCommandFrame = [](const QJsonObject& frame) {
    if (const auto& handle = NavigationHooks::instance().handleCommandFrame) handle(frame);
  };
  listener.onTablesUpdated = &onTablesUpdated;
  listener.onReaderProfileUpdated = &onReaderProfileUpdated;
  listener.onWipeData = &onWipeData;
  return listener;
}

// Keeps order and duplicates, and counts 0 as a valid id: {-3, 0, 7, 7} becomes {0, 7, 7}.
QList<qint64> withoutNegativeIds(const QList<qint64>& ids) {
  QList<qint64> kept;
  for (qint64 id : ids) {
    if (id >= 0) kept << id;
  }
  return kept;
}

// The arguments travel as one QVariant and the property map stays empty. Taking them by value lets
// callers move in what they built.
ScreenRequest validationScreen(ValidationScreenArguments arguments) {
  return ScreenRequest{s("UserValidationPage"), {}, QVariant::fromValue(std::move(arguments))};
}

}  // namespace

bool openReadingRoute(const QString& route) {
  // The drawer has to follow the resolved route, not the requested one: when the login is due, a
  // request for another page still resolves to kLogin and needs the login menu.
  const QString shown = RouteManager::readingRoute(route);
  DrawerUpdateStream::instance().setDrawerMode(shown == routes::kLogin ? DrawerMode::login : DrawerMode::main);
  return Navigator::instance().resetTo(shown) != nullptr;
}

namespace {

// An empty route, the default, is passed on as it is. The visitor registration needs a route name
// of its own and therefore calls push directly.
std::shared_ptr<PageResult> pushOrReplace(bool replace, const ScreenRequest& request, const QString& route = {}) {
  Navigator& navigator = Navigator::instance();
  return replace ? navigator.replace(request, route) : navigator.push(request, route);
}

}  // namespace

QCoro::Task<void> startWebSocket() {
  // No co_await stands between this test and the setting of the flag, so on the UI thread a second
  // call cannot slip in between and start the link twice.
  bool& starting = serverLinkStarting();
  if (starting) {
    qCInfo(lcNavigator).noquote() << s("The server link is starting already");
    co_return;
  }
  starting = true;
  // Cleared on every way out, a failure included.
  const auto done = qScopeGuard([&starting] { starting = false; });

  ServerDetails& server = ServerDetails::instance();
  // The version, then the SSL flag and port, are stored and awaited before the reader stream is
  // touched. An exception in either ends the start here, with no stream started.
  co_await server.setAppVersion(DeviceHelper::instance().appVersion());
  const ReaderProfileModel profile;
  const qint64 port = ReaderProfileModel::webSocketPort();
  const bool ssl = profile.webSocketSsl();
  qCInfo(lcNavigator).noquote() << s("webSocketPort ") + QString::number(port);
  qCInfo(lcNavigator).noquote() << s("webSocketSSL ") + (ssl ? s("true") : s("false"));
  co_await server.setWebSocketData(ssl, port);

  ReaderStream& stream = ReaderStream::current();
  co_await stream.configure();
  // Set before start(), so the stream has its callbacks from its first event. A stream that is
  // running already is given a new listener too.
  stream.setListener(readerStreamListener());
  if (stream.isStarted()) {
    qCInfo(lcNavigator).noquote() << s("The reader stream runs already");
  } else {
    co_await stream.start();
  }
  // Reached whether the stream was just started or ran before, but not when configure() or start()
  // threw.
  co_await setServerCheckService();
}

// The co_await inside the try rethrows what startWebSocket threw, so both handlers see failures
// from any of its steps. A caller awaiting this task sees it complete either way and learns of a
// failure only from the log.
QCoro::Task<void> startServerLink() {
  try {
    co_await startWebSocket();
  } catch (const std::exception& error) {
    qCWarning(lcNavigator).noquote() << s("The server link did not start: ") + QString::fromUtf8(error.what());
  } catch (...) {
    qCWarning(lcNavigator).noquote() << s("The server link did not start: unknown error");
  }
}

QCoro::Task<void> setServerCheckService() {
  PreferenceHelper& preferences = PreferenceHelper::instance();
  const QString key = server_keys::kConnectionCheckInterval;
  // Only a stored value can switch the check off: a stored 0 or -5 returns here, while a missing
  // key or a stored 30 goes on to run the service.
  if (preferences.contains(key) && preferences.getInt(key) <= 0) {
    qCInfo(lcNavigator).noquote() << s("ServerConnectionCheckTimeInterval is set to zero - ServerStatusService is not running");
    co_return;
  }
  ServerStatusService::Callbacks callbacks;
  callbacks.onRequireCredentialReAuth = [] {
    qCInfo(lcNavigator).noquote() << s("onRequireCredentialReAuth");
    DeviceCredentialChangeStream::instance().onCredentialChanged(CredentialChangeStatus::CREDENTIAL_RE_AUTH);
  };
  // The stream gets the new status before the last-sync hook runs, so what the hook triggers finds
  // the status already published.
  callbacks.onServerStatusChanged = [](ServerStatus status) {
    ServerStatusStream::instance().setServerStatus(status);
    if (const auto& check = NavigationHooks::instance().checkLastSyncTime) check(status);
  };
  callbacks.onServerTimeDifference = [](qint64 serverTime) {
    qCInfo(lcNavigator).noquote() << s("onServerTimeDifference - ") + QString::number(serverTime);
    DeviceTimeUpdateStream::instance().setTimeDifference(serverTime);
  };
  callbacks.onWipeData = &onWipeData;
  ServerStatusService::instance().run(std::move(callbacks));
}

// The cheap exits come first: no results, another server type, or face recognition off. Then each
// "users" result is handled by itself.
QCoro::Task<void> updateEmbeddingsForUserTableChanges(QList<UpdateDBResult> results) {
  if (results.isEmpty()) co_return;
  try {
    if (ServerDetails::instance().getServerType() != s("MERIDOX")) co_return;
  } catch (...) {
    // There is no return here: a server type that could not be read is reported and the work goes
    // on, leaving the decision to the face-recognition setting below.
    ErrorReportingService::instance().error(std::current_exception(), std::nullopt, s("sync"),
                                            s("Failed to check server type for embeddings"));
  }
  if (!ReaderProfileModel().facialRecognitionEnabled()) co_return;
  for (const UpdateDBResult& result : results) {
    if (result.tableName != s("users")) continue;
    // The try stands inside the loop, so a standard exception from one result is logged and the
    // results after it are still handed over.
    try {
      const QList<qint64> updated = withoutNegativeIds(result.updated);
      const QList<qint64> inserted = withoutNegativeIds(result.inserted);
      const QList<qint64> deleted = withoutNegativeIds(result.deleted);
      // Tested after filtering, so a result with updated {-4} and nothing else does not reach the
      // hook.
      if (updated.isEmpty() && inserted.isEmpty() && deleted.isEmpty()) continue;
      if (const auto& update = NavigationHooks::instance().updateEmbeddings) update(updated, inserted, deleted);
    } catch (const std::exception& error) {
      qCWarning(lcNavigator).noquote() << s("Failed to update embeddings for user changes: ") +
                                              QString::fromUtf8(error.what());
    }
  }
}

// skipPopBack matters for muster only; the other cases do not read it.
void popBack(Mode mode, bool skipPopBack) {
  Navigator& navigator = Navigator::instance();
  switch (mode) {
    case Mode::events:
      // Opens the events page anew from the event kept in the Model, in place of the current page,
      // instead of popping to an older one.
      navigateToEvent(Model::instance().currentEventsInfo);
      return;
    case Mode::muster: {
      // Back onto the muster screen the result was opened over (a person of its lists). Any other
      // page under it is not the muster's (the screen Switch Mode was chosen over): the muster
      // screen opens anew rather than leave the next badges to that page.
      const QStringList stack = navigator.routeStack();
      // The top page is last, so the one beneath is at size - 2: with three pages, index 1. The
      // size test comes first because a single page would give index -1.
      const bool overMuster = stack.size() > 1 && stack.at(stack.size() - 2) == routes::kMuster;
      // The order of the conditions matters: pop() changes the stack, so it runs only when the
      // other two hold. If it returns false, the reset below still brings the muster screen up.
      if (!skipPopBack && overMuster && navigator.pop()) return;
      navigator.resetTo(routes::kMuster);
      return;
    }
    case Mode::entry:
    case Mode::exit:
    case Mode::vehicleEntry:
    case Mode::vehicleExit:
      navigator.resetTo(routes::kEntryExit);
      return;
    case Mode::verification:
      navigator.resetTo(routes::kVerification);
      return;
    case Mode::autoEntryExit:
      navigator.resetTo(routes::kAutoEntryExit);
      return;
    case Mode::liveValidationEntry:
    case Mode::liveValidationExit:
      navigator.resetTo(routes::kLiveValidation);
      return;
    case Mode::ondrel:
    case Mode::ondrelStandalone:
      navigator.resetTo(routes::kOndrel);
      return;
    // Takes every mode not listed above, so a newly added mode goes back one page until it gets a
    // case of its own.
    default:
      // A page alone on the stack (it took the place of the page it was opened from) has nothing
      // beneath to go back to: the reader goes back to reading.
      if (!navigator.pop()) showReadingScreen();
      return;
  }
}

void showReadingScreen() { openReadingRoute(RouteManager::homeRouteOf(Model::instance().currentMode)); }

QCoro::Task<void> navigateToCurrentMode() {
  showReadingScreen();
  co_return;
}

QCoro::Task<void> updateReaderProfileAndLoadPage(bool skipProfileUpdate) {
  // The extraction has to finish before the hook applies the profile, or the old settings would be
  // applied.
  if (!skipProfileUpdate) co_await SyncReaderProfile::instance().extractReaderProfileSettings();
  if (const auto& apply = NavigationHooks::instance().applyReaderProfile) co_await apply(false);
  // The server's language comes first. A change of language builds the window again, and that
  // build opens the start route itself: opened here first, the start screen would be thrown away
  // a moment later, and with it a badge presented on it.
  const QString shown = AppLocalizations::instance().languageCode();
  {
    QCoro::Task<void> following = LocaleHelper::checkAndSetLocaleIfNeeded(ReaderProfileModel().cultureCode());
    co_await std::move(following);
  }
  // The change is found by comparing codes from before and after the task: "en" then "de" returns
  // here, "en" then "en" goes on to open the start route.
  if (AppLocalizations::instance().languageCode() != shown) {
    qCInfo(lcNavigator).noquote() << s("The window is built again in the server's language; it opens the start route");
    co_return;
  }
  const QString route = co_await RouteManager::getInitialRouteFromDb();
  if (!openReadingRoute(route)) {
    qCWarning(lcNavigator).noquote() << s("Failed to navigate to initial route \"") + route +
                                            s("\": its screen is not part of this build");
  }
}

// The two flags and returnToScanner travel to the page inside its arguments; options.replace does
// not, as it only decides how the page is opened.
std::shared_ptr<PageResult> navigateToValidation(const std::optional<BadgeScanData>& read,
                                                 const std::optional<UserInfo>& user, Mode mode,
                                                 const ValidationOptions& options) {
  ValidationScreenArguments arguments;
  arguments.badgeScanData = read;
  arguments.userInfo = user;
  arguments.mode = mode;
  arguments.autoSubmitForUserInfo = options.autoSubmitForUserInfo;
  arguments.isFromMainActivityLog = options.isFromMainActivityLog;
  arguments.returnToScanner = options.returnToScanner;
  return pushOrReplace(options.replace, validationScreen(std::move(arguments)));
}

// The mode is taken from the activity itself. The validator is shared, so the page's arguments
// keep it alive after the caller lets go; a null one is passed on as null.
std::shared_ptr<PageResult> navigateToValidationResult(const UserActivityObject& activity, bool replace,
                                                       std::shared_ptr<DeferredEntryExitValidator> deferredValidation) {
  ValidationScreenArguments arguments;
  arguments.mode = activity.mode;
  arguments.userActivityObject = activity;
  arguments.deferredValidation = std::move(deferredValidation);
  return pushOrReplace(replace, validationScreen(std::move(arguments)));
}

std::shared_ptr<PageResult> navigateToLiveValidation(const BadgeScanData& read, Mode mode,
                                                     std::function<void()> onToggleMode, bool replace,
                                                     bool bSearchedUser) {
  ValidationScreenArguments arguments;
  arguments.badgeScanData = read;
  arguments.mode = mode;
  arguments.onToggleMode = std::move(onToggleMode);
  // Only a page that takes the place of the scanning page carries the search flag on.
  arguments.bSearchedUser = replace && bSearchedUser;
  return pushOrReplace(replace,
                       ScreenRequest{s("LiveValidationResultPage"), {}, QVariant::fromValue(std::move(arguments))});
}

// Unlike navigateToValidationResult, the page's mode comes from the parameter, which may differ
// from activity.mode.
std::shared_ptr<PageResult> showVehicleValidationResult(const UserActivityObject& activity, Mode mode) {
  ValidationScreenArguments arguments;
  arguments.mode = mode;
  arguments.userActivityObject = activity;
  return Navigator::instance().replace(validationScreen(std::move(arguments)));
}

// The mode goes in as a plain int property, the vehicle as the typed argument. The empty second
// field tells that no driver activity belongs to it yet.
std::shared_ptr<PageResult> navigateToVehicleScanMode(Mode mode, const VehicleModel& vehicle) {
  playBeep();
  return Navigator::instance().replace(ScreenRequest{s("VehicleEntryExitPage"),
                                                     {{s("mode"), int(mode)}},
                                                     QVariant::fromValue(VehicleEntryExitArgs{vehicle, std::nullopt})});
}

// Uses the same argument type as navigateToVehicleScanMode, here with the driver's activity filled
// in.
std::shared_ptr<PageResult> navigateToMultiUserAfterVehicleScan(Mode mode, const VehicleModel& vehicle,
                                                                const UserActivityObject& driverActivity) {
  playBeep();
  return Navigator::instance().replace(ScreenRequest{s("MultiUserEntryExitPage"),
                                                     {{s("mode"), int(mode)}},
                                                     QVariant::fromValue(VehicleEntryExitArgs{vehicle, driverActivity})});
}

std::shared_ptr<PageResult> navigateToEvent(const EventsInfo& event) {
  return Navigator::instance().replace(ScreenRequest{s("EventsPage"), {}, QVariant::fromValue(event)});
}

// The users are copied into the arguments, so the page does not depend on the caller's list. The
// page is pushed, so the one it was opened from stays beneath it.
std::shared_ptr<PageResult> navigateToMultiUsersHistory(const QList<UserInfo>& items, Mode mode,
                                                        const QString& timestampFormatted,
                                                        ValidationStatus validationStatus,
                                                        const std::optional<VehicleModel>& vehicle) {
  const MultiUserHistoryArguments arguments{items, mode, timestampFormatted, validationStatus, vehicle};
  return Navigator::instance().push(ScreenRequest{s("MultiUsersHistoryPage"), {}, QVariant::fromValue(arguments)});
}

std::shared_ptr<PageResult> navigateToOndrelMainScreen() {
  const bool standalone = PreferenceHelper::instance().getBool(s("ondrel_standalone_enabled"));
  // Set before the page opens, so that code run by the opening already sees the new mode.
  // navigateToSettings reads it later to tell that it was called from the board.
  Model::instance().currentMode = standalone ? Mode::ondrelStandalone : Mode::ondrel;
  return Navigator::instance().replaceNamed(routes::kOndrel);
}

std::shared_ptr<PageResult> navigateToSettings(bool fromOndrelMode) {
  const Mode mode = Model::instance().currentMode;
  // Either source is enough: with fromOndrelMode false and the current mode ondrelStandalone, the
  // page still gets true.
  const bool fromBoard = fromOndrelMode || mode == Mode::ondrel || mode == Mode::ondrelStandalone;
  return Navigator::instance().replaceNamed(routes::kSettings, QVariantMap{{s("fromOndrelMode"), fromBoard}});
}

std::shared_ptr<PageResult> navigateToVisitorEnroll(Mode mode, const QVariantMap& initialData) {
  QVariantMap properties;
  // With no data the property is left out altogether, so the page keeps its own default instead of
  // being given an empty map.
  if (!initialData.isEmpty()) properties.insert(s("initialData"), initialData);
  return Navigator::instance().push(ScreenRequest{s("VisitorEnrollPage"), properties, QVariant::fromValue(mode)},
                                    routes::kVisitor);
}

std::shared_ptr<PageResult> navigateToSearchPage(Mode mode, bool fromValidationPage) {
  return pushOrReplace(fromValidationPage, ScreenRequest{s("UserSearchPage"), {{s("mode"), int(mode)}}, {}});
}

QCoro::Task<QString> navigateToOCRScanPage(Mode mode, bool fromValidationPage) {
  bool camera = false;
  // A missing hook leaves camera false and so counts as no camera.
  if (const auto& check = NavigationHooks::instance().isCameraAvailable) camera = co_await check();
  if (!camera) co_return QString();
  const std::shared_ptr<PageResult> page = pushOrReplace(
      fromValidationPage, ScreenRequest{s("OCRScanPage"), {{s("mode"), int(mode)}}, QVariant::fromValue(mode)});
  if (!page) co_return QString();
  // The task suspends here until the page gives its result. The local shared pointer keeps that
  // result object alive meanwhile, and an invalid QVariant turns into an empty string.
  const QVariant text = co_await page->wait();
  co_return text.toString();
}

// The operator is cleared before the login page is built, so that page does not start with the old
// one. It resets to kLogin directly, without asking RouteManager which screen is due.
void logoutUser() {
  playBeep();
  LoginUserModel::current().reset();
  DrawerUpdateStream::instance().setDrawerMode(DrawerMode::login);
  Navigator::instance().resetTo(routes::kLogin);
}

bool isServerLinkStarting() { return serverLinkStarting(); }

// Clears the flag without stopping a start that is still suspended; such a start would clear it
// again when it ends.
void resetForTests() {
  serverLinkStarting() = false;
  RouteManager::resetForTests();
}

}  // namespace navigation
}  // namespace ktr
