/*
 * Runs the guard tour mode and the checkpoint mode on a common base that handles login, the
 * reader's switches, badge reads and table updates. start() builds the repositories and bloc_ and
 * must come before any use of them; once login is confirmed, showLoggedInBody calls the subclass's
 * onLoggedIn. Work is requested by adding events to bloc_, and its states come back through
 * onBlocState, where the base acts first and the subclass then updates its list. Pages opened from
 * here share the bloc, the repositories and the stream of configuration changes through the
 * context of makeContext.
 */
#include "keltrin2/mode/guard_tour/guard_tour_mode_state.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <stdexcept>

#include "guard_tour_feature/core/config/guard_tour_strings.h"
#include "guard_tour_feature/data/adapters/ktr_database_adapter.h"
#include "guard_tour_feature/helpers/frequency_helper.h"
#include "guard_tour_feature/helpers/toast_helper.h"
#include "guard_tour_feature/presentation/checkpoint_card_model.h"
#include "guard_tour_feature/presentation/tour_screen_logic.h"
#include "keltrin2/common/clock.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/mode/guard_tour/guard_tour_points_state.h"
#include "keltrin2/mode/guard_tour/incident_bloc_override.h"
#include "keltrin2/model/login_user_model.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/services/qr_camera_source.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"

namespace ktr {
namespace {

Q_LOGGING_CATEGORY(lcGuardTourMode, "keltrin.mode.guard_tour")

bool isTourTable(const QString& table) {
  // The table guard_tours is not among these: it tells of running tours, not of their setup, and
  // onTableUpdated of the guard tour mode treats it separately.
  return table == s("checkpoints") || table == s("guard_tour_route_checkpoints") || table == s("guard_tour_routes");
}

}  // namespace

// --- GuardTourModeState ----------------------------------------------------------------------

GuardTourModeState::GuardTourModeState(Mode mode, QObject* parent) : PageState(mode, parent) {}

GuardTourModeState::~GuardTourModeState() {
  // The bloc is missing if start() never ran.
  if (bloc_) bloc_->close();
}

bool GuardTourModeState::isInvalidScanError(const QString& message) {
  // The message is lowered before the search, so phrases added to the list have to be in lower
  // case. A phrase may stand anywhere: "This point has Already been scanned" matches.
  const QString lower = message.toLower();
  for (const char* phrase : {"not a registered checkpoint", "not part of this guard tour", "already been scanned",
                             "please scan points in order", "invalid scan"}) {
    if (lower.contains(QLatin1String(phrase))) return true;
  }
  return false;
}

QString GuardTourModeState::languageCode() const { return AppLocalizations::instance().languageCode(); }

QString GuardTourModeState::title() const {
  return AppLocalizations::translate(getRecordMode() == Mode::guardTour ? "guard_tour_mode" : "checkpoint_mode");
}

void GuardTourModeState::setSearchText(const QString& text) {
  // An unchanged text sends no signal. Otherwise listChanged makes the view ask again for its
  // rows, which are filtered when they are built, not here.
  if (text == searchText_) return;
  searchText_ = text;
  Q_EMIT listChanged();
}

QVariantMap GuardTourModeState::texts() const { return gt::GuardTourStrings::textMap(languageCode()); }

QString GuardTourModeState::gtText(const QString& key) const { return gt::GuardTourStrings::get(languageCode(), key); }

// A snapshot of the settings at the time of the call. Later changes travel through publishConfig,
// so holders of a copy have to listen for them. Without a login the userId keeps its default.
gt::GuardTourConfig GuardTourModeState::config() const {
  gt::GuardTourConfig config;
  config.nfcEnabled = nfcEnabled_;
  config.qrEnabled = qrEnabled_;
  if (LoginUserModel::isLoggedIn()) config.userId = LoginUserModel::current()->userId;
  config.scanStream = scanStream_;
  // The handheld's barcode engine and key-wedge service: nothing of them on this desktop.
  config.barcodeOff = []() -> QCoro::Task<void> { co_return; };
  config.barcodeRestart = []() -> QCoro::Task<void> { co_return; };
  config.languageCode = languageCode();
  return config;
}

void GuardTourModeState::start() {
  initState();
  Model::instance().currentMode = getRecordMode();
  // Reads the switches before the bloc exists, which works because publishing a configuration
  // doesn't need it.
  readProfileSwitches();
  connect(&AppLocalizations::instance(), &AppLocalizations::languageChanged, this, [this] { publishConfig(); });
  connect(this, &PageState::readerProfileChanged, this, [this] {
    if (!isMounted()) return;
    readProfileSwitches();
  });

  // One database adapter serves both repositories, and the bloc gets its hook and repository on
  // construction, so this order matters.
  database_ = std::make_shared<gt::KtrDatabaseAdapter>(database_helper::server());
  repository_ = std::make_shared<gt::GuardTourRepository>(database_);
  incidentRepository_ = std::make_shared<gt::IncidentRepository>(database_);
  hook_ = std::make_shared<KTRGuardTourBlocOverride>();
  bloc_ = std::make_shared<gt::GuardTourBloc>(hook_, repository_);
  // The subscription is made before the first event can be added, so no state is missed. The
  // QPointer covers states that arrive after this object is gone.
  blocSubscription_ = bloc_->stream().listen([self = QPointer(this)](const gt::GuardTourState& state) {
    if (self && self->isMounted()) self->onBlocState(state);
  });

  // Only reads that carry data reach the package; it never sees an error read.
  BadgeScanStream::instance().badgeScanStream().listen(this, [stream = scanStream_](const BadgeScanData& read) {
    if (!read.isError && !read.badgeData.isEmpty()) stream->add(read.badgeData);
  });

  // Put off to the event loop so that start() has returned before a login page may be pushed. With
  // this as context the call is dropped if the object is destroyed first.
  QTimer::singleShot(0, this, [this] {
    if (!isMounted()) return;
    onFirstFrame();
    detach(checkLogin());
  });
}

void GuardTourModeState::readProfileSwitches() {
  const ReaderProfileModel& profile = readerProfile();
  // Profile signals that touch neither switch stop here, so listeners don't get a configuration
  // equal to the last.
  if (profile.useBarcode() == qrEnabled_ && profile.useSmartCard() == nfcEnabled_) return;
  qrEnabled_ = profile.useBarcode();
  nfcEnabled_ = profile.useSmartCard();
  publishConfig();
}

// Tells of a change in two ways: the Qt signal for objects connected to this one, and the stream
// for pages that received it from makeContext.
void GuardTourModeState::publishConfig() {
  Q_EMIT configChanged();
  configChanges_->add(config());
}

// Waits for the login page to close, then asks again whether somebody is logged in, since the page
// can also be left without it. If no page could be pushed, the second check follows at once. The
// mode pops itself only while it is on top, so that it doesn't close some other page.
QCoro::Task<void> GuardTourModeState::checkLogin() {
  QPointer<GuardTourModeState> self(this);
  if (!LoginUserModel::isLoggedIn()) {
    if (std::shared_ptr<PageResult> login = Navigator::instance().pushNamed(routes::kLogin)) {
      co_await login->wait();
    }
    if (!self || !self->isMounted()) co_return;
    if (!LoginUserModel::isLoggedIn()) {
      // Nobody logged in: the mode is left.
      if (self->isTopOfNavigator()) Navigator::instance().pop();
      co_return;
    }
  }
  self->showLoggedInBody();
}

// Runs its body once; later calls return at the flag, so onLoggedIn may make connections without
// guarding against doubles.
void GuardTourModeState::showLoggedInBody() {
  if (loggedIn_) return;
  loggedIn_ = true;
  Q_EMIT loggedInChanged();
  // The user's id is known from here on, so the configuration is sent out again with it.
  publishConfig();
  if (!tablesSubscribed_) {
    tablesSubscribed_ = true;
    TablesUpdatedStream::instance().tablesUpdatedStream().listen(this, [this](const QList<UpdateDBResult>& results) {
      for (const UpdateDBResult& result : results) {
        // Asked again before each result, not just once per batch, because handling an earlier
        // result runs code that can change the page's state.
        if (!isMounted()) return;
        if (!result.success) continue;
        if (result.tableName == s("reader_profiles")) {
          // Reads the profile anew instead of using readerProfile(), and publishes even if both
          // switches stay the same. The table is used up here and doesn't reach onTableUpdated.
          const ReaderProfileModel fresh;
          qrEnabled_ = fresh.useBarcode();
          nfcEnabled_ = fresh.useSmartCard();
          publishConfig();
          continue;
        }
        onTableUpdated(result);
      }
    });
  }
  onLoggedIn();
}

// The part common to both modes; the overrides call it first and then handle the same state
// themselves. Of the errors, just those that isInvalidScanError recognises are shown as a toast.
void GuardTourModeState::onBlocState(const gt::GuardTourState& state) {
  if (const auto* error = std::get_if<gt::GuardTourError>(&state)) {
    if (isInvalidScanError(error->message)) gt::ToastHelper::instance().showToast(error->message);
    return;
  }
  if (std::holds_alternative<gt::CheckRukkoBarcode>(state)) {
    // The pointer is passed as a parameter and not captured: a coroutine copies its parameters
    // into its frame, while the captures belong to the temporary lambda, which is gone when the
    // coroutine resumes.
    detach([](QPointer<GuardTourModeState> self) -> QCoro::Task<void> {
      QCoro::Task<bool> checking = qrScanningPossible();
      const bool available = co_await std::move(checking);
      // The page may have closed while the check was suspended, so this comes before the event and
      // the toast.
      if (!self || !self->isMounted()) co_return;
      if (available) {
        self->bloc()->add(gt::GrantQRPermission{});
      } else {
        gt::ToastHelper::instance().showToast(self->gtText(s("gt_qr_unavailable")));
      }
    }(QPointer(this)));
  }
  // The handheld's barcode engine and key-wedge service are restarted on the other states: there
  // is neither on this desktop.
}

QCoro::Task<bool> GuardTourModeState::qrScanningPossible() { co_return QrCameraSources::isOffered(); }

// Each call makes a new context with its own incident hook, but the bloc, the repositories and the
// change stream are the shared ones. An event added by an opened page therefore reaches the same
// bloc that this mode listens to.
GuardTourScreenArgument GuardTourModeState::makeContext() const {
  auto context = std::make_shared<GuardTourScreenContext>();
  context->bloc = bloc_;
  context->repository = repository_;
  context->incidentRepository = incidentRepository_;
  context->incidentHook = std::make_shared<KTRIncidentBlocOverride>(incidentRepository_);
  context->config = config();
  context->configChanges = configChanges_;
  return context;
}

void GuardTourModeState::clearTourPointsCache() { GuardTourPointsViewState::invalidatePointsCache(); }

// --- GuardTourViewOverrideState ----------------------------------------------------------------

GuardTourViewOverrideState::GuardTourViewOverrideState(QObject* parent) : GuardTourModeState(Mode::guardTour, parent) {
  // Both the factory and its result may be empty; the mode then works without a worker, and the
  // weak pointer in onLoggedIn yields nothing.
  if (const auto& make = GuardTourMediaHooks::instance().makeOutboxWorker) {
    worker_ = make();
    if (worker_) worker_->start();
  }
}

GuardTourViewOverrideState::~GuardTourViewOverrideState() {
  // The worker is disposed of explicitly before the reference is dropped, since a shared pointer
  // held elsewhere could keep the object itself alive.
  if (worker_) worker_->dispose();
  worker_.reset();
}

void GuardTourViewOverrideState::onLoggedIn() {
  // The hook holds the worker weakly, so it neither prolongs the worker's life nor calls it after
  // its end. It is set before the tours are loaded and so before one can be joined from the list.
  hook()->setOnJoined([weak = std::weak_ptr<IncidentOutboxWorker>(worker_)] {
    if (const auto worker = weak.lock()) worker->processNow();
  });
  loadTours();
}

// Builds the rows on each call from routes_ and the search text, which is trimmed and lowered for
// the filter. confirmName puts the name in quotes, North becoming "North", and uses a general text
// for a blank one.
QVariantList GuardTourViewOverrideState::tours() const {
  const gt::GuardTourConfig settings = config();
  QVariantList rows;
  for (const QVariantMap& route : gt::TourListLogic::filteredTours(routes_, searchText_.trimmed().toLower())) {
    const QString name = route.value(s("name")).toString().trimmed();
    rows.append(QVariantMap{{s("id"), route.value(s("id"))},
                            {s("name"), route.value(s("name")).toString()},
                            {s("nextRun"), gt::TourListLogic::nextRunText(route, settings)},
                            {s("confirmName"), name.isEmpty() ? gtText(s("gt_this_guard_tour")) : u'"' + name + u'"'}});
  }
  return rows;
}

// Also runs when an opened tour page reports a change, so the search is emptied then too. The
// signal goes out at once to clear the filter in the view; the new routes follow with the bloc's
// state.
void GuardTourViewOverrideState::loadTours() {
  searchText_.clear();
  Q_EMIT listChanged();
  bloc()->add(gt::LoadGuardTours{});
}

void GuardTourViewOverrideState::startTour(qint64 routeId) {
  if (!isMounted()) return;
  // Each page of a tour joins it on opening: a second page would start the tour again, and both
  // would take every checkpoint's read.
  if (openTour_ && !openTour_->isDone()) return;
  QString name;
  for (const QVariantMap& route : routes_) {
    // If no route has this id the name stays empty and the page is opened all the same.
    if (route.value(s("id")).toLongLong() == routeId) name = route.value(s("name")).toString();
  }
  GuardTourScreenArgument context = makeContext();
  context->tourId = routeId;
  context->tourName = name;
  // The callback lives in the page's context and may outlast this object, hence the weak pointer.
  context->onToursChanged = [self = QPointer(this)] {
    if (self && self->isMounted()) self->loadTours();
  };
  // Keeping the page's result is what lets the check above recognise a tour that is still open.
  openTour_ = Navigator::instance().push(ScreenRequest{s("GuardTourPointsView"), {}, QVariant::fromValue(context)});
}

void GuardTourViewOverrideState::onBlocState(const gt::GuardTourState& state) {
  GuardTourModeState::onBlocState(state);
  // Loading and error leave routes_ alone, so the last loaded tours remain available. States that
  // don't concern the list return without a signal.
  if (std::holds_alternative<gt::GuardTourLoading>(state)) {
    listState_ = s("loading");
  } else if (const auto* loaded = std::get_if<gt::GuardToursLoaded>(&state)) {
    routes_ = loaded->routes;
    listState_ = s("loaded");
  } else if (const auto* error = std::get_if<gt::GuardTourError>(&state)) {
    errorText_ = error->message;
    listState_ = s("error");
  } else {
    return;
  }
  Q_EMIT listChanged();
}

void GuardTourViewOverrideState::onTableUpdated(const UpdateDBResult& result) {
  // A changed setup asks for a new list, passing on the deleted rows, and drops the cached points,
  // so that a tour opened later doesn't show the old ones.
  if (isTourTable(result.tableName)) {
    qCInfo(lcGuardTourMode).noquote().nospace()
        << "[GuardTourSyncEvent] table=" << result.tableName << " success=" << result.success
        << " inserted=" << result.inserted.size() << " updated=" << result.updated.size()
        << " deleted=" << result.deleted.size();
    bloc()->add(gt::LoadGuardTours{result.deleted});
    clearTourPointsCache();
    logGuardTourLocalSnapshot(s("tablesUpdated:") + result.tableName);
  } else if (result.tableName == s("guard_tours")) {
    // A failure is reported and ends here, so the remaining results of the same batch are still
    // handled.
    try {
      exitActiveGuardTourIfEndedBySync();
    } catch (...) {
      ErrorReportingService::instance().error(std::current_exception(), std::nullopt, s("guard_tour"),
                                              s("Leaving a tour that a synchronisation ended failed"));
    }
  }
}

void GuardTourViewOverrideState::exitActiveGuardTourIfEndedBySync() {
  // Clearing the id and adding the event below may lead back into this method; the mark turns such
  // a nested call away.
  if (syncExitRunning_) return;
  const QString instance = PreferenceHelper::instance().getString(s(KTRGuardTourBlocOverride::kInstanceIdKey));
  if (instance.isEmpty()) return;
  bool ok = false;
  // The stored id is hexadecimal text while the query takes a number: "1f" becomes 31. Text that
  // doesn't parse counts as no active tour.
  const qint64 sfid = instance.toLongLong(&ok, 16);
  if (!ok) return;
  if (!database_helper::isDatabaseInitialized()) throw std::runtime_error("Database has not been initialized.");
  const DbRows rows = database_helper::server().rawQuery(
      s("SELECT ended_at, deleted_at FROM guard_tours WHERE sfid = ? LIMIT 1"), {sfid});
  if (rows.isEmpty()) return;
  const DbRow& row = rows.first();
  // A tour still runs while both columns are empty, and a NULL reads as an empty string too.
  // Either an end or a deletion is enough to leave it.
  if (row.value(s("ended_at")).toString().isEmpty() && row.value(s("deleted_at")).toString().isEmpty()) return;
  syncExitRunning_ = true;
  // The scope guard clears the mark on each way out, including an exception, so that a later
  // synchronisation can end a tour again.
  const auto clearMark = qScopeGuard([this] { syncExitRunning_ = false; });
  if (!isMounted()) return;
  qCInfo(lcGuardTourMode).noquote()
      << "[GuardTourSyncEvent] Active guard tour instance ended by sync. Exiting local session.";
  // The id is cleared before the exit event, so another update of guard_tours finds no active
  // instance and returns early.
  static_cast<void>(PreferenceHelper::instance().setString(s(KTRGuardTourBlocOverride::kInstanceIdKey), QString()));
  if (isMounted()) bloc()->add(gt::ExitGuardTourFromSync{});
}

// Writes diagnostics and changes nothing. Its standard exceptions are logged and swallowed, so a
// failed query doesn't disturb the handling of the update that called it.
void GuardTourViewOverrideState::logGuardTourLocalSnapshot(const QString& reason) const {
  const QString prefix = s("[GuardTourDB][") + reason + s("] ");
  try {
    if (!database_helper::isDatabaseInitialized()) throw std::runtime_error("Database has not been initialized.");
    DatabaseInterface& database = database_helper::server();
    // Takes the first value of the first row, and 0 if the query gives no row.
    const auto count = [&database](const char* sql) {
      const DbRows rows = database.rawQuery(s(sql));
      return rows.isEmpty() ? 0 : rows.first().values().value(0).toLongLong();
    };
    const qint64 routes = count("SELECT COUNT(*) FROM guard_tour_routes WHERE deleted_at IS NULL OR deleted_at = ''");
    // The column is compared with the number 1 and with the texts '1' and 'true', so rows stored
    // in any of these forms are counted.
    const qint64 active = count(
        "SELECT COUNT(*) FROM guard_tour_routes WHERE (deleted_at IS NULL OR deleted_at = '') AND "
        "(active = 1 OR active = '1' OR active = 'true')");
    const qint64 links = count(
        "SELECT COUNT(*) FROM guard_tour_route_checkpoints WHERE deleted_at IS NULL OR deleted_at = ''");
    const qint64 checkpoints = count("SELECT COUNT(*) FROM checkpoints WHERE deleted_at IS NULL OR deleted_at = ''");
    qCInfo(lcGuardTourMode).noquote().nospace() << prefix << "routes=" << routes << " active_routes=" << active
                                                << " route_checkpoints=" << links << " checkpoints=" << checkpoints;
    QStringList sample;
    for (const DbRow& row : database.rawQuery(s("SELECT id, name, active, order_type, deleted_at, updated_at FROM "
                                                "guard_tour_routes ORDER BY updated_at DESC LIMIT 5"))) {
      QStringList cells;
      for (const QString& column : row.columns()) cells << column + u'=' + row.value(column).toString();
      sample << u'{' + cells.join(s(", ")) + u'}';
    }
    qCInfo(lcGuardTourMode).noquote().nospace() << prefix << "sample_routes=[" << sample.join(s(", ")) << "]";
  } catch (const std::exception& error) {
    qCInfo(lcGuardTourMode).noquote().nospace() << prefix << "snapshot failed: " << error.what();
  }
}

// --- CheckpointViewOverrideState ---------------------------------------------------------------

CheckpointViewOverrideState::CheckpointViewOverrideState(QObject* parent)
    : GuardTourModeState(Mode::checkpoint, parent) {}

CheckpointViewOverrideState::~CheckpointViewOverrideState() {
  // This runs before the base destructor, so scanning stops before the bloc that its reads go to
  // is closed.
  if (scanManager_) scanManager_->stop();
}

void CheckpointViewOverrideState::onLoggedIn() {
  // The callback may hold this directly because the manager belongs to this object and is stopped
  // in the destructor. It exists from login on, which is why other methods test the pointer.
  scanManager_ = std::make_unique<gt::GuardTourScanManager>(config(), [this](const QString& text) { onScan(text); });
  scanManager_->start();
  connect(this, &GuardTourModeState::configChanged, this, [this] {
    // The manager got a copy of the settings, so a changed switch reaches it only through this
    // call.
    if (scanManager_) scanManager_->setConfig(config());
  });
  // The relative times and the overdue count move on while the list is shown.
  refreshTimer_ = GuardTourTimers::start(30000, true, [self = QPointer(this)] {
    if (self && self->isMounted()) Q_EMIT self->listChanged();
  });
  bloc()->add(gt::LoadCheckpoints{});
}

void CheckpointViewOverrideState::onScan(const QString& text) {
  if (!isMounted()) return;
  // Paused before the event goes out, so that a further read isn't taken while this one is
  // handled. resumeScanning, called from onBlocState, lifts the pause.
  scanManager_->setPaused(true);
  bloc()->add(gt::SendScanData{text});
}

// Lifts the pause, and on request starts the manager again as well. Does nothing before login,
// when there is no manager yet.
void CheckpointViewOverrideState::resumeScanning(bool restart) {
  if (!scanManager_) return;
  scanManager_->setPaused(false);
  if (restart) scanManager_->start();
}

void CheckpointViewOverrideState::openQrScanner() { bloc()->add(gt::CheckQRPermission{}); }

OwnReadUptake CheckpointViewOverrideState::ownReadUptake() const {
  // Three answers: none if nothing is listening, busy if the manager listens but is paused for a
  // read in progress, takes if a read would be accepted now.
  if (!isMounted() || !scanManager_ || !scanManager_->listening()) return OwnReadUptake::none;
  return scanManager_->paused() ? OwnReadUptake::busy : OwnReadUptake::takes;
}

QVariantList CheckpointViewOverrideState::checkpoints() const {
  const gt::GuardTourConfig settings = config();
  // One time is taken for the whole list, so that the relative times of all cards are measured
  // from the same moment.
  const QDateTime now = Clock::now();
  QVariantList result;
  for (const QVariantMap& row : gt::CheckpointListLogic::filteredPoints(rows_, searchText_.trimmed().toLower())) {
    gt::CheckpointCardInput input{.point = row};
    input.frequencyLabel = gt::FrequencyHelper::toReadableLabel(row.value(s("alert_frequency")).toString());
    QVariantMap card = gt::CheckpointCardModel::describe(input, settings, now).toVariantMap();
    card.insert(s("id"), row.value(s("id")));
    result.append(card);
  }
  return result;
}

int CheckpointViewOverrideState::overdueCount() const {
  return gt::CheckpointListLogic::overdueCount(rows_, Clock::now());
}

void CheckpointViewOverrideState::popOwnPage() {
  // Closes the page lying over this one, not this one: when the mode itself is on top nothing is
  // popped, so a confirmation without an open page can't close the mode.
  if (isMounted() && !isTopOfNavigator()) Navigator::instance().pop();
}

void CheckpointViewOverrideState::openQrPage() {
  // A second grant while the camera page is open would stack another one over it.
  if (qrPageOpen_) return;
  // Set before the push, so that a second grant arriving during it is already refused; taken back
  // below if no page came of it.
  qrPageOpen_ = true;
  GuardTourScreenArgument context = makeContext();
  const std::shared_ptr<PageResult> page =
      Navigator::instance().push(ScreenRequest{s("GuardTourQRScanPage"), {}, QVariant::fromValue(context)});
  qCDebug(lcGuardTourMode) << "LOADING SCANNER PAGE";
  if (!page) {
    qrPageOpen_ = false;
    return;
  }
  // Read straight after the push, while the camera page is the current one. The key later tells it
  // from other pages, and it returns to 0 together with the flag when the page completes.
  qrPageKey_ = Navigator::instance().currentPageKey();
  connect(page.get(), &PageResult::completed, this, [this] {
    if (!isMounted()) return;
    qrPageOpen_ = false;
    qrPageKey_ = 0;
  });
}

// Carries a read through its stages: ScanDataSent asks for validation, a success opens the options
// page, and confirmation, cancellation or an error lets scanning go on. A state type without a
// branch of its own falls to the last one, which also resumes scanning.
void CheckpointViewOverrideState::onBlocState(const gt::GuardTourState& state) {
  GuardTourModeState::onBlocState(state);
  std::visit(
      [this](const auto& current) {
        using S = std::decay_t<decltype(current)>;
        if constexpr (std::is_same_v<S, gt::CheckpointsLoaded>) {
          rows_ = current.checkpoints;
          listState_ = s("loaded");
          if (scanManager_) scanManager_->start();
          Q_EMIT listChanged();
        } else if constexpr (std::is_same_v<S, gt::ScanDataSent>) {
          bloc()->add(gt::ValidateScannedData{current.scanCode, std::nullopt, std::nullopt, std::nullopt});
        } else if constexpr (std::is_same_v<S, gt::CheckpointScanDataValidationSuccess>) {
          // The page is pushed from the event loop and not from within the bloc's delivery of this
          // state. By then the state is out of reach, so the id and name are captured as copies.
          // The reset event follows the push.
          QTimer::singleShot(0, this, [this, id = current.checkpointId, name = current.checkpointName] {
            if (!isMounted()) return;
            GuardTourScreenArgument context = makeContext();
            context->checkpointId = id;
            context->checkpointName = name;
            Navigator::instance().push(ScreenRequest{s("GuardTourPointOptionsView"), {}, QVariant::fromValue(context)});
            bloc()->add(gt::GuardTourResetEvent{});
          });
        } else if constexpr (std::is_same_v<S, gt::QRPermissionGranted>) {
          openQrPage();
        } else if constexpr (std::is_same_v<S, gt::GuardTourScanConfirmed>) {
          // Up to two pages close: first the one on top, then the camera page if that has become
          // the current one. If the camera page was itself the first to go, the key no longer
          // matches and the second pop is skipped.
          popOwnPage();
          // The camera page's closing clears its flag.
          if (qrPageOpen_ && qrPageKey_ == Navigator::instance().currentPageKey()) popOwnPage();
          // Enters the scan in the rows held here, so the list shown after the signal below has it
          // without waiting for a reload. The time passed is UTC, unlike the local clock used for
          // the cards.
          gt::CheckpointListLogic::applyConfirmedScan(rows_, current.checkpointId, Clock::nowUtc());
          resumeScanning(true);
          Q_EMIT listChanged();
        } else if constexpr (std::is_same_v<S, gt::GuardTourScanCancelled>) {
          popOwnPage();
          resumeScanning(true);
        } else if constexpr (std::is_same_v<S, gt::PointsReloaded>) {
          // Only the pause is lifted here; the manager is not started again.
          resumeScanning(false);
        } else if constexpr (std::is_same_v<S, gt::GuardTourError>) {
          qCDebug(lcGuardTourMode).noquote() << "ERROR: " + current.message;
          resumeScanning(true);
        } else {
          if constexpr (std::is_same_v<S, gt::GuardTourLoading>) {
            // The loading view is for the first load alone. Once a list or a state is there, a
            // reload leaves it on screen until the new rows arrive.
            if (rows_.isEmpty() && listState_.isEmpty()) {
              listState_ = s("loading");
              Q_EMIT listChanged();
            }
          }
          // The resume waits for the next turn of the event loop, and the mounted check covers a
          // page that closes in between.
          QTimer::singleShot(0, this, [this] {
            if (isMounted()) resumeScanning(true);
          });
        }
      },
      state);
}

void CheckpointViewOverrideState::onTableUpdated(const UpdateDBResult& result) {
  if (!isTourTable(result.tableName)) return;
  // The list is built from checkpoints alone, so only that table asks for a reload, while a change
  // in any of the three tour tables makes the cached tour points out of date.
  if (result.tableName == s("checkpoints")) bloc()->add(gt::LoadCheckpoints{});
  clearTourPointsCache();
}

}  // namespace ktr
