/*
 * Maps route names to screens and decides which route the application shows first. One table
 * serves both the list of names and the building of requests, and a second one maps start-up modes
 * to routes. The first-route decision checks stored preferences, demo mode and server state in a
 * fixed order and returns at the first match; a reader that passes them all gets its start-up
 * route through readingRoute. That step can put the login or lock page in front, after storing the
 * mode of the wanted route in Model.
 */
#include "keltrin2/navigation/route_manager.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLoggingCategory>

#include <functional>
#include <utility>

#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/demo_mode/demo_mode_state.h"
#include "keltrin2/demo_mode/demo_mode_utils.h"
#include "keltrin2/helpers/device/permission_helper.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/model/login_user_model.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/navigation/navigation_hooks.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/sync/sync_reader_profile.h"

namespace ktr {

// The category is defined in navigator.cpp. The declaration stays outside the unnamed namespace so
// that it refers to that definition.
Q_DECLARE_LOGGING_CATEGORY(lcNavigator)

namespace {

using Builder = std::function<ScreenRequest(const QVariant& argument)>;

// The builder owns its copy of the properties but keeps only the pointer of the name, so the name
// must be a literal or live as long as the builder.
Builder screen(const char* name, QVariantMap properties = {}) {
  return [name, properties = std::move(properties)](const QVariant& argument) {
    return ScreenRequest{s(name), properties, argument};
  };
}

// The approval waiting page reads its enrolment from the stored context; without a readable one
// the reader is set up anew.
ScreenRequest approvalWaitingPage(const QVariant& argument) {
  const QString context = PreferenceHelper::instance().getString(s("PENDING_APPROVAL_CTX"));
  // Both failure paths return this request with the caller's argument; the success path replaces
  // that argument with the enrolment map.
  const ScreenRequest setup{s("ReaderSetupPage"), {}, argument};
  if (context.isEmpty()) return setup;
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(context.toUtf8(), &error);
  // Covers two cases: text that does not parse gives a null document, and valid JSON such as [1]
  // is no object. The second leaves NoError behind, which is why the report then brings its own
  // text.
  if (!document.isObject()) {
    ErrorReportingService::instance().error(
        ReportedError(error.error == QJsonParseError::NoError ? s("not a JSON object") : error.errorString(),
                      s("FormatException")),
        std::nullopt, s("ui"), QStringLiteral("Failed to parse PENDING_APPROVAL_CTX JSON — corrupted route state"));
    return setup;
  }
  const QJsonObject object = document.object();
  // Values that are not strings are converted, so a stored 42 is read as "42"; a missing key gives
  // an empty string.
  const auto text = [&object](const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : value.toVariant().toString();
  };
  // The registration token is a credential: it goes to the page's state as its argument, never
  // into the page's QML properties.
  const QVariantMap enrolment{{s("serverUrl"), text("server_url")},
                              {s("registrationToken"), text("registration_token")},
                              {s("guid"), text("guid")},
                              {s("pollIntervalSeconds"), 3},
                              {s("timeoutSeconds"), 180},
                              {s("registerFirst"), false}};
  return ScreenRequest{s("ApprovalWaitingPage"), {}, enrolment};
}

const QList<QPair<QString, Builder>>& routeTable() {
  // Searched from the top, and the first match wins. The builders made by screen() hold fixed
  // data, whereas approvalWaitingPage reads the preferences each time the route is opened.
  // kEntryExit and kAutoEntryExit open the same screen and differ in the automaticMode property.
  static const QList<QPair<QString, Builder>> table = {
      {routes::kSetup, screen("ReaderSetupPage")},
      {routes::kApprovalWaiting, approvalWaitingPage},
      {routes::kEntryExit, screen("EntryExitPage", {{s("automaticMode"), false}})},
      {routes::kAutoEntryExit, screen("EntryExitPage", {{s("automaticMode"), true}})},
      {routes::kMuster, screen("MusterPage")},
      {routes::kEventsSelection, screen("EventsSelectionPage")},
      {routes::kEnrollment, screen("EnrollmentPage")},
      {routes::kVerification, screen("VerificationPage")},
      {routes::kVisitor, screen("VisitorEnrollPage")},
      {routes::kMultiUserEntryExit, screen("MultiUserEntryExitPage", {{s("mode"), int(Mode::multiEntry)}})},
      {routes::kLiveValidation, screen("LiveValidationPage")},
      {routes::kOndrel, screen("OndrelPage")},
      {routes::kGuardTour, screen("GuardTourViewOverride")},
      {routes::kCheckpoint, screen("CheckpointViewOverride")},
      {routes::kSettings, screen("SettingsPage")},
      {routes::kErrorLog, screen("ErrorLogPage")},
      {routes::kDoor, screen("SetDoorPage", {{s("inDrawer"), false}})},
      {routes::kZone, screen("SetZonePage", {{s("inDrawer"), false}})},
      {routes::kBarcode, screen("BarcodeScannerPage")},
      {routes::kUserValidation, screen("UserValidationPage")},
      {routes::kGrabbaSettings, screen("GrabbaSettings")},
      {routes::kLogin, screen("LoginPage")},
      {routes::kCredentialValidation, screen("CredentialValidationPage")},
      {routes::kLockScreen, screen("LockScreenPage")},
      {routes::kChooseLanguage, screen("LanguageSelectionPage")},
      {routes::kIncidentPhotoCapture, screen("PhotoCaptureScreen")},
      {routes::kIncidentVideoRecording, screen("VideoRecordingScreen")},
      {routes::kIncidentVideoTrimmer, screen("VideoTrimmerScreen")},
  };
  return table;
}

void askNotificationPermission() {
  // An exception ends here as a warning, so the first-route decision goes on without the
  // permission.
  try {
    PermissionHelper::instance().ensureNotificationPermissionSilently();
  } catch (...) {
    ErrorReportingService::instance().warning(std::current_exception(), std::nullopt, s("platform"),
                                              s("Failed to request notification permission"));
  }
}

}  // namespace

const QStringList& RouteManager::routeNames() {
  // Built from the table at first use, so a route added there is known here too.
  static const QStringList names = [] {
    QStringList list;
    for (const auto& [name, builder] : routeTable()) list << name;
    return list;
  }();
  return names;
}

bool RouteManager::isRoute(const QString& name) { return routeNames().contains(name); }

std::optional<ScreenRequest> RouteManager::getRouteFromName(const QString& name, const QVariant& argument) {
  for (const auto& [route, builder] : routeTable()) {
    if (route == name) return builder(argument);
  }
  return std::nullopt;
}

// Modes can share a route, so the map cannot be read backwards: ENTRY and EXIT both give
// kEntryExit, and startupRoute stores the direction separately.
const QList<QPair<QString, QString>>& RouteManager::ktrInitialRoutes() {
  // Both guard-tour start-up modes open the guard-tour screen: the table has no route of the
  // guard-tour login of its own.
  static const QList<QPair<QString, QString>> map = {
      {s("AUTO_ENTRY_EXIT"), routes::kAutoEntryExit},
      {s("ENTRY"), routes::kEntryExit},
      {s("EXIT"), routes::kEntryExit},
      {s("MUSTER"), routes::kMuster},
      {s("EVENTS"), routes::kEventsSelection},
      {s("ENROLLMENT"), routes::kEnrollment},
      {s("MULTI_USER"), routes::kMultiUserEntryExit},
      {s("VERIFICATION"), routes::kVerification},
      {s("LIVE_VALIDATION"), routes::kLiveValidation},
      {s("ONDREL"), routes::kOndrel},
      {s("GUARD_TOUR"), routes::kGuardTour},
      {s("GUARD_TOUR_LOGIN"), routes::kGuardTour},
      {s("READER_SETUP"), routes::kSetup},
      {s("LOGIN"), routes::kLogin},
      {s("CREDENTIAL_VALIDATION"), routes::kCredentialValidation},
      {s("LOCK_SCREEN"), routes::kLockScreen},
      {s("CHOOSE_LANGUAGE"), routes::kChooseLanguage},
  };
  return map;
}

QString RouteManager::initialRouteOf(const QString& startupMode) {
  for (const auto& [mode, route] : ktrInitialRoutes()) {
    if (mode == startupMode) return route;
  }
  // The empty string tells startupRoute that the mode is unknown and that its fallback stays.
  return {};
}

QString RouteManager::startupRoute() {
  QString startupMode = ReaderProfileModel().startupMode();
  qCInfo(lcNavigator).noquote() << s("startupMode: ") + startupMode;
  // The fallback depends on where the mode came from. An unknown mode in the profile still opens
  // the entry page, while an empty profile mode followed by an unknown database default leads to
  // reader setup.
  QString route = initialRouteOf(s("ENTRY"));
  if (startupMode.isEmpty()) {
    startupMode = database_helper::getDefaultStartupMode();
    qCInfo(lcNavigator).noquote() << s("startupModeFromDB: ") + startupMode;
    route = initialRouteOf(s("READER_SETUP"));
  }
  if (const QString known = initialRouteOf(startupMode); !known.isEmpty()) {
    route = known;
    // Changed for known modes alone; each of them but EXIT sets the direction to entry, MUSTER and
    // LOGIN included.
    Model::instance().readerDirectionIsEntry = startupMode != s("EXIT");
  }
  return route;
}

// Nothing is awaited here. The work sits in the plain function startupRoute, which homeRouteOf can
// call without being a coroutine.
QCoro::Task<QString> RouteManager::getInitialRouteFromDb() { co_return startupRoute(); }

QString RouteManager::homeRouteOf(Mode mode) {
  switch (mode) {
    case Mode::entry:
    case Mode::exit:
      return routes::kEntryExit;
    case Mode::autoEntryExit:
      return routes::kAutoEntryExit;
    case Mode::verification:
      return routes::kVerification;
    case Mode::muster:
      return routes::kMuster;
    case Mode::events:
      return routes::kEventsSelection;
    case Mode::enrollment:
      return routes::kEnrollment;
    case Mode::multiEntry:
    case Mode::multiExit:
      return routes::kMultiUserEntryExit;
    case Mode::liveValidationEntry:
    case Mode::liveValidationExit:
      return routes::kLiveValidation;
    case Mode::guardTour:
      return routes::kGuardTour;
    case Mode::checkpoint:
      return routes::kCheckpoint;
    default:
      // Modes not listed above, such as none, read the start-up mode anew. This path can also set
      // readerDirectionIsEntry, which the other cases leave alone.
      return startupRoute();
  }
}

QCoro::Task<QString> RouteManager::getRouteFromCurrentMode(Mode mode) { co_return homeRouteOf(mode); }

namespace {

// Whether the lock screen was swiped open since it last showed, in this process.
bool& unlockedSinceShown() {
  // Begins as false, so with the lock_screen preference set a new process shows the lock first.
  static bool unlocked = false;
  return unlocked;
}

}  // namespace

QString RouteManager::readingRoute(const QString& route) {
  // The demo reader asks for nobody and is never locked.
  if (DemoModeState::current().isEnabled()) return route;
  QString shown = route;
  // Login is handled before the lock, so the lock page ends up in front when both apply:
  // kEntryExit becomes the login route and then the lock route.
  if (!ReaderProfileModel().disableLogin() && !LoginUserModel::isLoggedIn()) {
    // The mode has to be stored now, because the next line overwrites the wanted route and the
    // caller gets only the name of the login page.
    setCurrentModeFromRoute(shown);
    shown = initialRouteOf(s("LOGIN"));
  }
  if (PreferenceHelper::instance().getBool(s("lock_screen")) && !unlockedSinceShown()) {
    setCurrentModeFromRoute(shown);
    shown = initialRouteOf(s("LOCK_SCREEN"));
  }
  return shown;
}

// From here on readingRoute asks for the lock page again, if the preference is set, until
// noteUnlocked is called.
void RouteManager::noteLockShown() { unlockedSinceShown() = false; }

void RouteManager::noteUnlocked() { unlockedSinceShown() = true; }

void RouteManager::resetForTests() { unlockedSinceShown() = false; }

void RouteManager::setCurrentModeFromRoute(const QString& route) {
  // The longer fragments first: "multi-user_entry_exit" and "auto_entry_exit" hold "entry_exit".
  static const QList<QPair<QString, Mode>> fragments = {
      {s("multi-user_entry_exit"), Mode::multiEntry}, {s("auto_entry_exit"), Mode::autoEntryExit},
      {s("entry_exit"), Mode::entry},                 {s("muster"), Mode::muster},
      {s("events_selection"), Mode::events},          {s("enrollment"), Mode::enrollment},
      {s("verification"), Mode::verification},        {s("live_validation"), Mode::liveValidationEntry},
      {s("guard_tour"), Mode::guardTour},             {s("checkpoint"), Mode::checkpoint},
  };
  // The first fragment found ends the search, and a route that holds none leaves currentMode as it
  // was. The name carries no direction: "entry_exit" gives Mode::entry even when the start-up mode
  // was EXIT.
  for (const auto& [fragment, mode] : fragments) {
    if (route.contains(fragment)) {
      Model::instance().currentMode = mode;
      return;
    }
  }
}

QCoro::Task<QString> RouteManager::determineInitialRouteName() {
  PreferenceHelper& preferences = PreferenceHelper::instance();
  // Each check returns at once, so their order is their priority: with this preference set,
  // neither a pending approval nor demo mode is looked at.
  if (preferences.getBool(s("ondrel_standalone_enabled"))) co_return initialRouteOf(s("ONDREL"));
  if (!preferences.getString(s("PENDING_APPROVED_CONNECT")).isEmpty()) {
    // Cleared here because this path returns before determine() is reached.
    co_await DemoMode::instance().clearDemoMode();
    co_return initialRouteOf(s("READER_SETUP"));
  }
  // Tested after PENDING_APPROVED_CONNECT, so the setup page wins when both are stored.
  if (!preferences.getString(s("PENDING_APPROVAL_CTX")).isEmpty()) {
    co_await DemoMode::instance().clearDemoMode();
    // Only the presence of the text was checked. If it cannot be read, approvalWaitingPage falls
    // back to setup when the route is opened.
    co_return QString(routes::kApprovalWaiting);
  }
  const bool demoMode = co_await DemoModeState::current().determine();
  if (demoMode) {
    // The demo database, the demo reader's profile, the backup of the last zones.
    co_await demo_mode_utils::prepareDemoMode();
    // The demo reader opens the entry page whatever start-up mode is stored, and returns before
    // the server link is started.
    co_return initialRouteOf(s("ENTRY"));
  }
  ServerDetails& server = ServerDetails::instance();
  if (server.getServerVersion().isEmpty()) co_return initialRouteOf(s("READER_SETUP"));

  if (server.isCredentialReAuth()) co_return initialRouteOf(s("CREDENTIAL_VALIDATION"));
  // Awaited before the route is chosen, since startupRoute and readingRoute both read
  // ReaderProfileModel.
  co_await SyncReaderProfile::instance().extractReaderProfileSettings();
  // The hook is held by reference across the await, so its entry must not be replaced or reset
  // until the task has finished.
  if (const auto& ensureStarted = NavigationHooks::instance().ensureMdmServiceStarted) co_await ensureStarted();
  const QString route = readingRoute(co_await getInitialRouteFromDb());
  // The comparison uses the route after readingRoute, so the login and lock pages count as routes
  // other than setup and the server link is started behind them too.
  if (route != initialRouteOf(s("READER_SETUP"))) {
    askNotificationPermission();
    // Detached, so the first page does not wait for the link to come up.
    detach(navigation::startServerLink());
  }
  co_return route;
}

QString RouteManager::routeForDecidedName(const QString& name) {
  if (isRoute(name)) return name;
  // Reached only for names outside the table. One that holds "guard_tour" opens the guard-tour
  // screen and the rest go to setup, so the caller gets a route in the table for whatever name it
  // passes.
  if (name.contains(s("guard_tour"))) return routes::kGuardTour;
  return routes::kSetup;
}

}  // namespace ktr
