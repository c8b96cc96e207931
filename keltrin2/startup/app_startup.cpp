#include "keltrin2/base/read_refusals.h"
#include "keltrin2/startup/app_startup.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QQmlEngine>
#include <QQmlError>
#include <QPointer>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>

#include <exception>
#include <utility>
#include <vector>

#include "guard_tour_feature/services/incident_media_service.h"
#include "keltrin2/base/base_utils.h"
#include "keltrin2/base/page_qml.h"
#include "keltrin2/ble_tool/ble_tool_qml.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/common/qml_singleton.h"
#include "keltrin2/credential_input/credential_input_qml.h"
#include "keltrin2/credential_input/handheld_bridges.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/demo_mode/demo_mode_state.h"
#include "keltrin2/device_lock/device_lock.h"
#include "keltrin2/helpers/device/device_helper.h"
#include "keltrin2/incident_capture/incident_capture_qml.h"
#include "keltrin2/incident_media/incident_media_uploads.h"
#include "keltrin2/keyboard_wedge/ktr_raw_keyboard_listener_item.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/localization/locale_helper.h"
#include "keltrin2/localization/localization_qml.h"
#include "keltrin2/login/login_qml.h"
#include "keltrin2/mdm/mdm_qml.h"
#include "keltrin2/menus/menus_qml.h"
#include "keltrin2/mode/guard_tour/guard_tour_app_hooks.h"
#include "keltrin2/mode/mode_qml.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/model/login_user_model.h"
#include "keltrin2/muster/muster_qml.h"
#include "keltrin2/navigation/navigation_hooks.h"
#include "keltrin2/navigation/navigation_qml.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/occupancy/occupancy_qml.h"
#include "keltrin2/server_link/server_link.h"
#include "keltrin2/services/capture_camera.h"
#include "keltrin2/services/position_source.h"
#include "keltrin2/services/qr_camera_source.h"
#include "keltrin2/settings/settings_page_state.h"
#include "keltrin2/settings/settings_qml.h"
#include "keltrin2/setup/setup_qml.h"
#include "keltrin2/sounds/media_player.h"
#include "keltrin2/sounds/validation_sounds.h"
#include "keltrin2/startup/ble_reader_link.h"
#include "keltrin2/startup/firebase_manager.h"
#include "keltrin2/startup/keltrin_app_state.h"
#include "keltrin2/startup/ready_to_read_report.h"
#include "keltrin2/startup/startup_hooks.h"
#include "keltrin2/ui_kit/qml_image_capture.h"
#include "keltrin2/ui_kit/qml_ui_services.h"
#include "keltrin2/ui_kit/ui_kit_qml.h"
#include "keltrin2/ui_kit/user_photo.h"
#include "keltrin2/validation/screen/validation_screen_qml.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/database/instance_lock.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/logging/file_logger.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"
#include "ktr_server_sync/server/cert_pinning.h"
#include "ktr_server_sync/server/server_status_service.h"
#include "ktr_server_sync/sync/sync_tables.h"
#include "ktr_server_sync/sync/sync_view_model.h"
#include "vane/engine.h"
#include "vane/platform_services.h"
#include "vane/secure_store.h"

namespace ktr {

Q_DECLARE_LOGGING_CATEGORY(lcStartup)

namespace {

// The error log and the file log, as the services write them.
void writeToFileLog(const ErrorReportingService::FileLogEntry& entry) {
  FileLogger& log = FileLogger::instance();
  switch (entry.severity) {
    case ErrorSeverity::debug:
    case ErrorSeverity::info:
      log.info(entry.line);
      return;
    case ErrorSeverity::warning:
      log.warning(entry.line);
      return;
    case ErrorSeverity::error:
    case ErrorSeverity::critical:
      log.severe(entry.line, entry.errorText, entry.stackTrace);
      return;
  }
}

// The media upload worker runs while the reader is in guard-tour mode: the guard-tour screen on
// the page stack, or decided as the first page.
void followGuardTourRoutes() {
  const KeltrinAppState& state = KeltrinAppState::instance();
  if (state.deciding()) return;
  const QStringList stack = Navigator::instance().routeStack();
  IncidentMediaUploads::instance().follow(stack.isEmpty() ? QStringList{state.decidedRoute()} : stack);
}

// The main database's open that the loads left for after the first frame (demo mode). Failing, it
// ends the start-up as a failure of the loads themselves would have: with the localized notice.
QCoro::Task<void> openDeferredMainDatabase(std::function<QCoro::Task<void>()> open) {
  try {
    co_await open();
  } catch (...) {
    reportUncaughtError(std::current_exception());
    KeltrinAppState::instance().showStartupFailure();
    co_return;
  }
  // A guard-tour screen reached before the open has its upload worker waiting for this database.
  followGuardTourRoutes();
}

// How long after the window's first frame the work waiting for the first screen runs anyway,
// when no first screen is reported (the start-up ended with its notice, or still decides).
constexpr int kFirstScreenFallbackMs = 3000;

// Runs `work` once on this thread after the first screen the start-up decided has been drawn
// (ReadyToReadReport), so that it takes no time from that screen; or kFirstScreenFallbackMs
// after the window's first frame when no such screen comes; right away without a window.
void runAfterFirstScreen(QQuickWindow* window, std::function<void()> work) {
  if (!window) {
    runAfterFirstFrame(nullptr, std::move(work));
    return;
  }
  auto pending = std::make_shared<std::function<void()>>(std::move(work));
  const auto runOnce = [pending] {
    if (const std::function<void()> job = std::exchange(*pending, {})) job();
  };
  ReadyToReadReport* report = ReadyToReadReport::watch(window);
  if (report->shown()) {
    QTimer::singleShot(0, report, runOnce);
    return;
  }
  QObject::connect(report, &ReadyToReadReport::firstScreenShown, report, runOnce, Qt::QueuedConnection);
  runAfterFirstFrame(window, [runOnce] { QTimer::singleShot(kFirstScreenFallbackMs, QCoreApplication::instance(), runOnce); });
}

void configureServices(const AppEnvironment& environment) {
  std::shared_ptr<vane::SecureStore> secureStore = environment.secureStore;
  if (!secureStore) {
    qCCritical(lcStartup).noquote() << "The platform offers no secure store; secrets are kept in memory for this run";
    secureStore = std::make_shared<vane::MemorySecureStore>();
  }
  PreferenceHelper::instance().setCollaborators({environment.preferencesFile, secureStore});
  DatabaseUtils::Collaborators database{secureStore, {}, {}};
  if (environment.window) {
    // From now on the window's first frame and first screen are watched for: nothing has been
    // drawn yet.
    runAfterFirstFrame(environment.window, [] {});
    ReadyToReadReport::watch(environment.window);
    database.deferReadOnlyOpen = [window = QPointer<QQuickWindow>(environment.window)](std::function<void()> open) {
      runAfterFirstScreen(window, std::move(open));
    };
  }
  DatabaseUtils::instance().setCollaborators(std::move(database));
  // In demo mode the first screen reads only the demo database: the main one opens once that
  // screen is drawn.
  database_helper::MainDatabaseDeferral deferral;
  if (environment.window) {
    deferral = [window = QPointer<QQuickWindow>(environment.window)](std::function<QCoro::Task<void>()> open) {
      runAfterFirstScreen(window, [open = std::move(open)] { detach(openDeferredMainDatabase(open)); });
    };
  }
  database_helper::deferMainDatabaseInDemoMode(std::move(deferral));
  // The result sounds' player is made ready once the first screen is drawn: off that screen's
  // way, and off the first read's, which would otherwise wait for the sound system.
  runAfterFirstScreen(environment.window, [] { MediaPlayer::instance().prepare(); });
  ErrorReportingService::Collaborators reporting;
  reporting.fileLog = &writeToFileLog;
  // Empty until the start-up has read the device facts; the reports made before are few.
  reporting.appVersion = [] { return DeviceHelper::instance().fullAppVersion(); };
  ErrorReportingService::instance().setCollaborators(std::move(reporting));
  ServerStatusService::instance().setConnectivity(environment.connectivity);
  // The last-sync rules after every status report, the notice's text, the reset of the data.
  installDeviceLock();
  // The reader stream, its hooks, the reaction to a new reader profile (after every profile copy
  // and when demo mode starts) and the battery report's partial synchronisation.
  installServerLink();
  // The command router behind the stream's command frames, the bridge's start once the root shows.
  installDeviceManagement();
  StartupHooks::instance().startDeviceManagement = &startDeviceManagement;
  // Before the databases open: demo mode decides which one the application uses.
  DemoMode::install({.assetsFolder = environment.assetsFolder,
                     .applyReaderProfile =
                         [] {
                           if (const auto& apply = NavigationHooks::instance().applyReaderProfile) detach(apply(false));
                         },
                     .replacePageStack =
                         [](const QString& route) {
                           // Leaving demo mode empties the preferences, a language chosen in it
                           // with them: the setup opens as after a reset of the reader's data.
                           if (route == routes::kSetup) return base_utils::openSetupAfterReset();
                           Navigator::instance().resetTo(route);
                         }});
}

// What lower layers call of the areas and services above them.
void connectHooks() {
  NavigationHooks::instance().playBeepSound = [] { detach(ValidationSounds::instance().playBeepSound()); };
  SettingsPageState::setCollaborators({.checkServerWithDialog = [] { KeltrinAppState::instance().checkServerWithDialog(); }});
  // The photos' gender filter looks at the operator logged in by badge.
  PhotoViewer::setSource([]() -> std::optional<PhotoViewer> {
    if (!LoginUserModel::isLoggedIn()) return std::nullopt;
    const LoginUserModel& operatorUser = *LoginUserModel::current();
    return PhotoViewer{operatorUser.gender, operatorUser.isHandHeldAdmin};
  });
}

// Reports go to the database in use: the demo database in demo mode, else the main one.
DatabaseInterface* reportDatabase() {
  DemoModeState& demo = DemoModeState::current();
  if (demo.isEnabled()) return demo.database();
  DatabaseUtils& owner = DatabaseUtils::instance();
  return owner.isDatabaseInitialized() ? &owner.server() : nullptr;
}

// The server link's screens, dialogs and toasts go through the root, and the state classes' dialogs, toasts
// and snack bars through the window's UiServicesHost.
// The upload worker follows every change of the start-up's state and of the page stack.
void followGuardTourMode() {
  static const bool connected = [] {
    QObject::connect(&KeltrinAppState::instance(), &KeltrinAppState::changed, &IncidentMediaUploads::instance(),
                     &followGuardTourRoutes);
    QObject::connect(&Navigator::instance(), &Navigator::changed, &IncidentMediaUploads::instance(), &followGuardTourRoutes);
    return true;
  }();
  Q_UNUSED(connected);
}

// The running upload worker takes what is queued now rather than at its next round; the worker
// is kept for the pass even if guard-tour mode ends meanwhile.
QCoro::Task<void> nudgeOutboxWorker() {
  if (const std::shared_ptr<gt::IncidentMediaOutboxWorker> worker = IncidentMediaUploads::instance().worker()) {
    co_await worker->processNow();
  }
}

// An incident's media go into the outbox of the database the incident went to, with the report
// or not at all; the report waits for that. A running upload worker then takes them at once rather
// than at its next round, without the report waiting for the upload.
QCoro::Task<void> queueIncidentMedia(QString incidentSfid, QList<gt::IncidentMediaAttachmentPayload> media,
                                     std::shared_ptr<gt::GuardTourDatabaseInterface> database, qint64 node,
                                     std::function<QCoro::Task<void>()> queueReport) {
  bool valid = false;
  const auto sfid = static_cast<qint64>(incidentSfid.toULongLong(&valid, 16));
  if (!valid) {
    qCWarning(lcStartup).noquote() << s("Incident media not queued: no incident identifier in ") << incidentSfid;
    if (queueReport) co_await queueReport();
    co_return;
  }
  AppGuardTourPreferences preferences;
  gt::IncidentMediaUploadService service(std::move(database), node, preferences);
  QCoro::Task<QList<gt::IncidentMediaOutboxModel>> staging = service.stageMedia(media, sfid);
  const QList<gt::IncidentMediaOutboxModel> staged = co_await std::move(staging);
  // From the rows to the report without a turn of the event loop in between (queueing a report
  // does not wait): the worker, on this thread, never takes a medium of a report that then fails.
  const QList<gt::IncidentMediaOutboxModel> queued = service.commitStaged(staged);
  if (queueReport) {
    try {
      co_await queueReport();
    } catch (...) {
      service.withdraw(queued);
      throw;
    }
  }
  // What the capture screens and the form made for this report is not kept once the outbox has
  // its copy; a medium that could not be queued keeps its file, and the guard's own files stay.
  for (const gt::IncidentMediaAttachmentPayload& payload : std::as_const(media)) {
    const bool copied = std::any_of(queued.cbegin(), queued.cend(), [&payload](const gt::IncidentMediaOutboxModel& row) {
      return row.originalFileName == payload.fileName;
    });
    if (copied && gt::media_capture_folder::contains(payload.localPath)) QFile::remove(payload.localPath);
  }
  if (!queued.isEmpty()) detach(nudgeOutboxWorker());
}

// The tour screen's handle on the upload worker. The worker itself runs from start-up while the
// reader is in guard-tour mode, so that one worker serves the tour screen and everything around
// it; the screen only asks it to take what a join has just queued.
class RunningOutboxWorker final : public IncidentOutboxWorker {
 public:
  void start() override {}
  void processNow() override { detach(nudgeOutboxWorker()); }
  void dispose() override {}
};

void connectIncidentMedia() {
  GuardTourMediaHooks::instance().makeOutboxWorker = [] { return std::make_shared<RunningOutboxWorker>(); };
  GuardTourMediaHooks::instance().runningWorker = [] { return IncidentMediaUploads::instance().worker(); };
  GuardTourMediaHooks::instance().queueMedia = &queueIncidentMedia;
}

// The camera of the QR scanners: the machine's, or, for trying the program by hand without one,
// a fake camera showing the picture that KELTRIN_FAKE_CAMERA names.
void connectQrCamera() {
  const QString fakePicture = qEnvironmentVariable("KELTRIN_FAKE_CAMERA");
  QrCameraSources::setFactory(QrCameraSources::forEnvironment(fakePicture));
  // The incident screens' photos and videos come from the same camera.
  CameraFacilities::set(CameraFacilities::forEnvironment(fakePicture));
}

// The position the guard-tour map follows: the device's, or, for trying the map by hand without
// one, the NMEA log that KELTRIN_NMEA_REPLAY names.
void connectPositionSource() {
  PositionSources::setFactory(PositionSources::forEnvironment(qEnvironmentVariable("KELTRIN_NMEA_REPLAY")));
}

void wireRootServices() {
  KeltrinAppState& root = KeltrinAppState::instance();
  auto uiServices = std::make_shared<QmlUiServices>();
  UiServices::install(uiServices);
  root.setUiServices(uiServices.get());
  root.setToastHost([services = std::weak_ptr<QmlUiServices>(uiServices)](const QString& text) {
    if (const auto shown = services.lock()) shown->showToast(text);
  });
  CertPinningHelper::Ui pinningUi;
  pinningUi.confirm = [&root](CertConfirmationTexts texts) {
    return root.confirmCertificate(LocaleHelper::localizedCertificateConfirmation(std::move(texts)));
  };
  pinningUi.toast = [&root](QString key) { root.showToast(key); };
  CertPinningHelper::setUi(std::move(pinningUi));
  LocaleHelper::setToast([&root](const QString& key) { root.showToast(key); });
  // The forms' pictures: the window's file and crop dialogs (ImageCaptureHost).
  ImageCaptureProvider::install(QmlImageCapture::shared());
  SyncTables::Collaborators sync;
  sync.dialogHost = root.syncDialogHost();
  SyncTables::instance().setCollaborators(std::move(sync));
}

bool showRoot(const AppEnvironment& environment) {
  if (environment.showRoot && environment.showRoot()) return true;
  qCCritical(lcStartup).noquote() << "The root screen cannot be shown";
  return false;
}

// One reader per data folder. A second copy would draw a database password of its own on a
// fresh installation, or write the first one's database and sync folder beside it: it says that
// the reader is already running, in the operator's language, and ends with status 1 before it
// touches the preferences, the secure store or the database. The operator reads it in the
// window (the program is started from a desktop, where nobody sees its console) and on the
// console (for a start by a script or a service). A folder where no lock file can be made
// cannot hold a database either: the start-up goes on and reports what fails.
//
// A restart starts this copy while the copy it replaces is still ending, its folder still held:
// this copy waits for that one to end (never running beside it) and then runs. A copy that has
// not ended within `kRestartPatience` runs on, and this one says so as above.
QCoro::Task<bool> holdDataFolder(AppEnvironment environment) {
  constexpr std::chrono::seconds kRestartPatience{30};
  const QString folder = DatabaseUtils::dataFolder();
  QString error;
  InstanceLock::Outcome outcome = InstanceLock::acquire(folder, &error);
  const std::optional<qint64> replaced = vane::AppRestart::restartedFrom();
  if (outcome == InstanceLock::Outcome::heldByAnother && replaced) {
    qCInfo(lcStartup).noquote() << s("Waiting for the copy of the reader that restarted it (process %1) to end")
                                       .arg(*replaced);
    QCoro::Task<InstanceLock::Outcome> waiting =
        InstanceLock::acquireOnceEnded(folder, *replaced, kRestartPatience, &error);
    outcome = co_await std::move(waiting);
  }
  switch (outcome) {
    case InstanceLock::Outcome::acquired:
      co_return true;
    case InstanceLock::Outcome::unavailable:
      qCWarning(lcStartup).noquote() << "Whether another copy of the reader runs cannot be checked: " + error;
      co_return true;
    case InstanceLock::Outcome::heldByAnother:
      break;
  }
  vane::setExitStatus(1);
  KeltrinAppState::instance().showAlreadyRunning(
      PreferenceHelper::peekString(environment.preferencesFile, LocaleHelper::kSelectedLanguageKey));
  qCCritical(lcStartup).noquote() << AppLocalizations::translate("reader_already_running");
  co_return false;
}

// The engine draws the window's QML as the renderer needs before any of it loads. A QML file
// loads once per engine: Material's raised controls that load before the software renderer's
// elevation effect is in place keep the shader one, which that renderer leaves undrawn (a white
// app bar, dialogs without their card), in every page and dialog made after. The root's QML is
// preloaded only then, and so is the notice of a reader that runs already.
void prepareEngine(const AppEnvironment& environment) {
  if (environment.qmlEngine) {
    addUiKitImageProviders(*environment.qmlEngine);
    keepMaterialLookInSoftware(*environment.qmlEngine, environment.window);
  }
  if (environment.preloadRoot) environment.preloadRoot();
}

// Steps 2 to 12 of the start-up; `rootShown` tells the zone's handler whether step 11 was reached.
QCoro::Task<void> startupSteps(AppEnvironment environment, std::shared_ptr<bool> rootShown) {
  // First of all: every console line is redacted from here on, and carries no debug chatter.
  keepDebugOutputOffUnlessAsked();
  FileLogger::instance().install();
  prepareEngine(environment);
  QCoro::Task<bool> holding = holdDataFolder(environment);
  if (!co_await std::move(holding)) {
    *rootShown = showRoot(environment);
    co_return;
  }
  configureServices(environment);
  // A synchronisation killed in an earlier run left its working folder, with the server's files.
  detach(SyncCoordinator::instance().removeLeftoverWorkingDirectories());
  connectHooks();
  const std::unique_ptr<FirebaseManager> crashReporting = FirebaseManagerFactory::create();
  co_await crashReporting->initialize();
  co_await crashReporting->setCrashlyticsCollectionEnabled();
  co_await Model::staticLoad();
  // The badge reader's state, for the whole run: the drawer and the access feedback read it, and
  // its first reconnect comes two seconds from now.
  BleReaderLink::install();
  ErrorReportingService::instance().initDatabase(&reportDatabase);
  // The NFC reader's start-up (nothing to start on the desktop); the system bars' style has
  // nothing to do here either.
  NfcHelper::instance().init();
  base_utils::initFileLogger();
  installErrorHooks(environment.qmlEngine);
  wireRootServices();
  connectModeHooks();
  installMusterArea();
  installOccupancyArea();
  followGuardTourMode();
  connectIncidentMedia();
  connectQrCamera();
  connectPositionSource();
  connectCredentialInputHooks();
  // Subscribed before any page: it hears each read first, while the page it is for is on top.
  ReadRefusals::instance().start();
  *rootShown = showRoot(environment);
  KeltrinAppState::instance().start();
  if (const auto& startDeviceManagement = StartupHooks::instance().startDeviceManagement) {
    detach(startDeviceManagement());
  }
}

// --- the error hooks ------------------------------------------------------------------------

bool& platformHooked() {
  static bool hooked = false;
  return hooked;
}

QtMessageHandler& previousMessageHandler() {
  static QtMessageHandler handler = nullptr;
  return handler;
}

bool isApplicationCategory(const char* category) {
  const QLatin1String name(category ? category : "");
  return name.startsWith(QLatin1String("keltrin")) || name.startsWith(QLatin1String("vane"));
}

void reportPlatformError(const QString& message) {
  static bool reporting = false;  // a report that itself raises a platform message is not reported
  if (reporting) return;
  reporting = true;
  ErrorReportingService::instance().critical(ReportedError(message, s("PlatformError")), std::nullopt, s("platform"),
                                             s("Platform error: ") + message);
  reporting = false;
}

void platformMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (QtMessageHandler previous = previousMessageHandler()) previous(type, context, message);
  if ((type != QtCriticalMsg && type != QtFatalMsg) || isApplicationCategory(context.category)) return;
  QCoreApplication* application = QCoreApplication::instance();
  if (!application) return;
  if (QThread::currentThread() == application->thread()) {
    reportPlatformError(message);
  } else if (type != QtFatalMsg) {
    // The reporting service belongs to the UI thread.
    QMetaObject::invokeMethod(application, [message] { reportPlatformError(message); }, Qt::QueuedConnection);
  }
}

std::terminate_handler& previousTerminateHandler() {
  static std::terminate_handler handler = nullptr;
  return handler;
}

// An exception that left an event handler ends the program; it is reported on the way out.
void reportTermination() {
  QCoreApplication* application = QCoreApplication::instance();
  if (std::exception_ptr error = std::current_exception();
      error && application && QThread::currentThread() == application->thread()) {
    const ReportedError reported(error);
    ErrorReportingService::instance().critical(reported, std::nullopt, s("platform"), s("Platform error: ") + reported.text);
  }
  if (std::terminate_handler previous = previousTerminateHandler()) previous();
  std::abort();
}

}  // namespace

void prepareWindowDrawing() {
  // The scene graph's texture atlas for small pictures is otherwise 2048 x 1024 pixels, 8 MiB
  // held for the life of the process, for the few icons of a screen; larger pictures take
  // textures of their own as they always did.
  for (const char* side : {"QSG_ATLAS_WIDTH", "QSG_ATLAS_HEIGHT"}) {
    if (!qEnvironmentVariableIsSet(side)) qputenv(side, "512");
  }
}

void registerApplicationQmlTypes() {
  static const bool registered = [] {
    registerLocalizationQmlTypes();
    registerNavigationQmlTypes();
    registerKeyboardWedgeQmlType();
    registerUiKitQmlTypes();
    registerPageQmlTypes();
    registerValidationScreen();
    registerMdmScreens();
    registerLoginScreens();
    registerSetupScreens();
    registerModeScreens();
    registerSettingsScreens();
    registerBleToolScreens();
    registerCredentialInputScreens();
    registerMenuComponents();
    registerIncidentMediaComponents();
    registerIncidentCaptureScreens();
    registerProcessSingleton<KeltrinAppState>("Keltrin", "KeltrinAppState");
    return true;
  }();
  Q_UNUSED(registered);
}

void installErrorHooks(QQmlEngine* engine) {
  if (engine) {
    QObject::connect(engine, &QQmlEngine::warnings, engine, [](const QList<QQmlError>& errors) {
      for (const QQmlError& error : errors) {
        ErrorReportingService::instance().critical(ReportedError(error.toString(), s("QQmlError")), std::nullopt,
                                                   s("vane_framework"), s("Vane error: ") + error.toString());
      }
    });
  }
  if (platformHooked()) return;
  platformHooked() = true;
  previousMessageHandler() = qInstallMessageHandler(&platformMessageHandler);
  previousTerminateHandler() = std::set_terminate(&reportTermination);
}

void removePlatformErrorHook() {
  if (!platformHooked()) return;
  const QtMessageHandler current = qInstallMessageHandler(previousMessageHandler());
  if (current != &platformMessageHandler) {
    // Another handler came later and passes messages on to this one: it stays.
    qInstallMessageHandler(current);
    return;
  }
  std::set_terminate(previousTerminateHandler());
  previousMessageHandler() = nullptr;
  previousTerminateHandler() = nullptr;
  platformHooked() = false;
}

QCoro::Task<void> runStartup(AppEnvironment environment) {
  auto rootShown = std::make_shared<bool>(false);
  QCoro::Task<void> steps = startupSteps(environment, rootShown);
  try {
    co_await std::move(steps);
  } catch (...) {
    reportUncaughtError(std::current_exception());
    KeltrinAppState::instance().showStartupFailure();
    if (!*rootShown) showRoot(environment);
  }
}

void startApplication(AppEnvironment environment) { detach(runStartup(std::move(environment))); }

namespace {

const QString kFirstFrameGate = QStringLiteral("keltrinFirstFrameGate");

// Whether a window has drawn its first frame, and the work waiting for it. It lives as a child of
// its window, made before the window's first frame by the start-up.
class FirstFrameGate final : public QObject {
 public:
  static FirstFrameGate* of(QQuickWindow* window) {
    if (QObject* gate = window->findChild<QObject*>(kFirstFrameGate, Qt::FindDirectChildrenOnly)) {
      return static_cast<FirstFrameGate*>(gate);
    }
    return new FirstFrameGate(window);
  }

  void whenDrawn(std::function<void()> job) {
    if (drawn_) {
      QTimer::singleShot(0, this, std::move(job));
    } else {
      waiting_.push_back(std::move(job));
    }
  }

 private:
  explicit FirstFrameGate(QQuickWindow* window) : QObject(window) {
    setObjectName(kFirstFrameGate);
    // The render thread swaps the frame; the work is queued to this thread.
    frames_ = connect(window, &QQuickWindow::frameSwapped, this, [this] { open(); }, Qt::QueuedConnection);
  }

  void open() {
    if (drawn_) return;
    drawn_ = true;
    disconnect(frames_);
    for (const std::function<void()>& job : std::exchange(waiting_, {})) job();
  }

  bool drawn_ = false;
  QMetaObject::Connection frames_;
  std::vector<std::function<void()>> waiting_;
};

}  // namespace

void runAfterFirstFrame(QQuickWindow* window, std::function<void()> work, int fallbackMs) {
  auto* waiter = new QObject(QCoreApplication::instance());
  auto pending = std::make_shared<std::function<void()>>(std::move(work));
  const auto runOnce = [waiter = QPointer<QObject>(waiter), pending] {
    if (!waiter) return;
    const std::function<void()> job = std::exchange(*pending, {});
    // Its fallback timer goes with it.
    waiter->deleteLater();
    if (job) job();
  };
  if (!window) {
    QTimer::singleShot(0, waiter, runOnce);
    return;
  }
  QTimer::singleShot(fallbackMs, waiter, runOnce);
  FirstFrameGate::of(window)->whenDrawn(runOnce);
}

}  // namespace ktr
