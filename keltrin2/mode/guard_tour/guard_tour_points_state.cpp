/*
 * Runs the screen of one tour from joining to leaving. Badge and camera reads become events for
 * the shared state machine, and onState turns the states that come back into point lists, option
 * pages, dialogs and the closing of the page. start must succeed before anything else works: it
 * builds the scan manager, the coordinator, the camera scanner and the subscriptions, and then
 * asks to join. Loaded points are also kept in a process-wide cache by tour id, so a screen opened
 * again can show them without a new load. Many reactions are put off to the next event-loop turn
 * and run only if the page is still mounted.
 */
#include "keltrin2/mode/guard_tour/guard_tour_points_state.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <algorithm>

#include "guard_tour_feature/core/config/guard_tour_strings.h"
#include "guard_tour_feature/presentation/checkpoint_card_model.h"
#include "guard_tour_feature/presentation/guard_tour_map_data.h"
#include "guard_tour_feature/presentation/tour_screen_logic.h"
#include "keltrin2/common/clock.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/mode/guard_tour/app_qr_camera_scanner.h"
#include "keltrin2/mode/guard_tour/guard_tour_app_hooks.h"
#include "keltrin2/mode/guard_tour/guard_tour_bloc_override.h"
#include "keltrin2/mode/guard_tour/incident_bloc_override.h"
#include "keltrin2/mode/guard_tour/incident_form_sources.h"
#include "keltrin2/navigation/navigator.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"

namespace ktr {
namespace {

Q_LOGGING_CATEGORY(lcGuardTourPoints, "keltrin.mode.guard_tour.points")

struct PointsCache {
  QList<QVariantMap> points;
  // The scan state by checkpoint id; onState sets 1 for a confirmed scan.
  gt::ScannedMap statuses;
  bool inOrder = true;
};

// Built on first use and shared by all tour screens of the process. There is no lock, so it must
// be used from one thread.
QMap<qint64, PointsCache>& pointsCache() {
  static QMap<qint64, PointsCache> cache;
  return cache;
}

// A tour id addresses that tour's screens; none addresses every tour.
vane::EventStream<std::optional<qint64>>& invalidationStream() {
  static vane::EventStream<std::optional<qint64>> stream;
  return stream;
}

// Null when no hook is installed, so the incident list has to cope without a worker.
std::shared_ptr<gt::IncidentMediaOutboxWorker> runningOutboxWorker() {
  const auto& running = GuardTourMediaHooks::instance().runningWorker;
  return running ? running() : nullptr;
}

// Empty until a test sets it; an empty factory makes GuardTourTimers::start use a real QTimer.
GuardTourTimers::Factory& timerFactory() {
  static GuardTourTimers::Factory factory;
  return factory;
}

}  // namespace

// The returned handle owns the timer: letting go of the last copy stops it, so a caller must store
// the handle for as long as it wants the callback.
std::shared_ptr<void> GuardTourTimers::start(int intervalMs, bool repeat, std::function<void()> fire) {
  if (const Factory& factory = timerFactory()) return factory(intervalMs, repeat, std::move(fire));
  auto* timer = new QTimer;
  timer->setSingleShot(!repeat);
  timer->setInterval(intervalMs);
  // The connection has no receiver object, so it is not cut when a page dies. Each callback must
  // guard what it captures, as the QPointer captures below do.
  QObject::connect(timer, &QTimer::timeout, std::move(fire));
  timer->start();
  // A handler may drop its own timer: the timer goes once the handler has returned.
  return std::shared_ptr<QTimer>(timer, [](QTimer* gone) {
    // Deletion waits for the event loop; stopping at once keeps the timer from firing in between.
    gone->stop();
    gone->deleteLater();
  });
}

void GuardTourTimers::setFactoryForTests(Factory factory) { timerFactory() = std::move(factory); }

// The page's QML reads the context while it is built: it is taken from the Navigator at once.
GuardTourPointsViewState::GuardTourPointsViewState(QObject* parent)
    : PageState(Mode::guardTour, parent),
      context_(Navigator::instance().currentArgument().value<GuardTourScreenArgument>()),
      map_(new GuardTourMapState(this)) {}

QVariantMap GuardTourPointsViewState::texts() const { return gt::GuardTourStrings::textMap(languageCode()); }

// Uses the settings last published while the tour is open, which the configChanges listener writes
// to currentConfig_.
QVariantMap GuardTourPointsViewState::currentTexts() const {
  return gt::GuardTourStrings::textMap(currentConfig_.languageCode);
}

// The scanner exists only after a successful start; before that there is no error to show.
QString GuardTourPointsViewState::qrCameraError() const { return qrScanner_ ? qrScanner_->cameraError() : QString(); }

GuardTourPointsViewState::~GuardTourPointsViewState() {
  // The form goes before its state machine, which it listens to.
  incidentForm_.reset();
  reportedList_.reset();
  // Closed only after the form is gone. It is null when the context brought no incident
  // repository.
  if (incidentBloc_) incidentBloc_->close();
  map_->dispose();
  qrScanner_.reset();
  // Dropping the three timer handles stops the timers, so none of them fires into a page that is
  // being taken down.
  idleTimer_.reset();
  processingTimer_.reset();
  refreshTimer_.reset();
  if (coordinator_) coordinator_->stop();
}

// Clears before it notifies, so a screen that reacts cannot find old points. The empty id passes
// the filter of each listening screen, and each mounted one loads its points again.
void GuardTourPointsViewState::invalidatePointsCache() {
  pointsCache().clear();
  invalidationStream().add(std::nullopt);
}

// An entry exists from the first points loaded for a tour until a finish, a quit or an
// invalidation removes it.
bool GuardTourPointsViewState::hasCachedPoints(qint64 tourId) { return pointsCache().contains(tourId); }

QString GuardTourPointsViewState::gtText(const QString& key) const { return gt::GuardTourStrings::get(languageCode(), key); }

void GuardTourPointsViewState::start(GuardTourScreenArgument context) {
  // A context given here replaces the one the constructor took from the Navigator; a null one
  // leaves that in place.
  if (context) context_ = std::move(context);
  initState();
  update();
  // Returning here leaves the scan manager, the coordinator and the camera scanner null, which is
  // why methods the page can call test for them.
  if (!context_ || !context_->bloc || !context_->tourId) {
    qCWarning(lcGuardTourPoints) << "The active tour opened without its tour";
    return;
  }
  tourId_ = *context_->tourId;
  currentConfig_ = context_->config;
  // The state machine and the streams are shared and can outlive this page. The QPointer turns
  // null with the page, so late callbacks do nothing.
  const QPointer<GuardTourPointsViewState> self(this);
  // Without a repository there is no form; an existing form is kept if start runs again.
  if (context_->incidentRepository && !incidentForm_) {
    incidentBloc_ = std::make_shared<gt::IncidentBloc>(
        std::make_shared<KTRIncidentBlocOverride>(context_->incidentRepository), context_->incidentRepository);
    // A saved report stays in the panel, ready for the next one; the list shows it.
    incidentForm_ = makeIncidentForm(*context_, incidentBloc_, std::nullopt, true, [self](std::optional<qint64>) {
      if (self) self->reloadReportedIncidents();
    }, nullptr);
  }

  if (context_->configChanges) {
    configSubscription_ = context_->configChanges->listen([self](const gt::GuardTourConfig& config) {
      if (!self || !self->isMounted()) return;
      self->scanManager_->setConfig(config);
      // Option pages opened later get these settings too, through openOptions.
      self->currentConfig_ = config;
      self->update();
    });
  }
  invalidationSubscription_ = invalidationStream().listen([self](const std::optional<qint64>& tourId) {
    if (!self || !self->isMounted()) return;
    // With tour 7 open, id 9 stops here, while id 7 or no id goes on to the reload.
    if (tourId && *tourId != self->tourId_) return;
    // Removed before the load is requested, so a join that comes in between cannot restore the
    // outdated points.
    pointsCache().remove(self->tourId_);
    self->context_->bloc->add(gt::LoadGuardTourPoints{self->tourId_});
  });

  scanManager_ = std::make_shared<gt::GuardTourScanManager>(context_->config, [self](const QString& text) {
    if (self) self->onScan(text);
  });
  // onState reports events to the coordinator, which answers through these three callbacks: start
  // processing, end processing and restart the idle time.
  coordinator_ = std::make_unique<gt::GuardTourScanCoordinator>(
      scanManager_, [self] { if (self) self->setProcessingActive(); }, [self] { if (self) self->clearProcessing(); },
      [self] { if (self) self->resetIdleTimer(); });
  qrScanner_ = std::make_unique<gt::InlineQrScanner>(
      gt::InlineQrScanner::Hooks{
          .makeScanner = [self] { return makeAppQrCameraScanner(self ? self->qrPreviewSink_.data() : nullptr); },
          .sendScan = [self](const QString& code) {
            // Camera codes do not pass through onScan; the scanner learns that a code is being
            // checked from setProcessing in onState.
            if (self && self->isMounted()) self->context_->bloc->add(gt::SendScanData{code});
          },
          // Sent also when the page went meanwhile: the state machine leaves its QR view.
          .sendExit = [bloc = std::weak_ptr<gt::GuardTourBloc>(context_->bloc)] {
            // The weak pointer keeps this hook from holding the state machine alive; if that is
            // gone, nothing is sent.
            if (const auto machine = bloc.lock()) machine->add(gt::ExitQRScanView{});
          },
          .changed = [self] { if (self) self->update(); },
      },
      std::make_shared<GuardTourTimersClock>());
  // Started first and paused next, so that ownReadUptake can report busy instead of none while the
  // join is pending.
  scanManager_->start();
  // No scan counts until the tour is joined.
  scanManager_->setPaused(true);

  // The base for the elapsed time and for the expected arrivals. It is the opening of this screen,
  // not the moment the join succeeds.
  tourStartedAt_ = Clock::now();
  // Elapsed minutes and due times are worked out from the clock when they are read, so the page
  // must be refreshed even if no state arrives.
  refreshTimer_ = GuardTourTimers::start(kRefreshMs, true, [self] {
    if (self && self->isMounted()) self->update();
  });
  // Subscribed before the join is sent, so its answer cannot be missed.
  blocSubscription_ = context_->bloc->stream().listen([self](const gt::GuardTourState& state) {
    if (self && self->isMounted()) self->onState(state);
  });
  afterFrame([this] { context_->bloc->add(gt::JoinGuardTour{tourId_}); });
}

void GuardTourPointsViewState::afterFrame(std::function<void()> step) {
  // With this page as context, Qt drops the call if the page is destroyed first. The step runs
  // after the caller's remaining statements: in the confirmed-scan branch, update comes before
  // onScanFlowComplete.
  QTimer::singleShot(0, this, [this, step = std::move(step)] {
    if (isMounted()) step();
  });
}

// --- scans, processing and idleness -----------------------------------------------------------

OwnReadUptake GuardTourPointsViewState::ownReadUptake() const {
  // Before start, or while the manager is not listening, the page takes no reads at all. After
  // that a pause or a scan in progress means busy.
  if (!isMounted() || !scanManager_ || !scanManager_->listening()) return OwnReadUptake::none;
  return processing_ || scanManager_->paused() ? OwnReadUptake::busy : OwnReadUptake::takes;
}

void GuardTourPointsViewState::onScan(const QString& text) {
  if (!isMounted() || processing_) return;
  // processing_ is set only later, through the coordinator. The pause closes that gap, so a second
  // read cannot slip in behind the first.
  scanManager_->setPaused(true);
  context_->bloc->add(gt::SendScanData{text});
}

void GuardTourPointsViewState::setProcessingActive() {
  if (!isMounted()) return;
  // Limits the wait for an answer: after kProcessingMs the flag and the pause are lifted, so a
  // scan left unanswered does not block the reader. A repeated call replaces the handle and starts
  // the time again.
  processingTimer_ = GuardTourTimers::start(kProcessingMs, false, [self = QPointer(this)] {
    if (!self || !self->isMounted() || !self->processing_) return;
    self->processing_ = false;
    self->update();
    self->scanManager_->setPaused(false);
    qCDebug(lcGuardTourPoints) << "Guard tour scan processing timed out.";
  });
  processing_ = true;
  update();
}

void GuardTourPointsViewState::clearProcessing() {
  processingTimer_.reset();
  if (isMounted() && processing_) {
    processing_ = false;
    update();
  }
  // Lifted even if processing_ was false, because start and onScan pause the manager without
  // setting that flag.
  scanManager_->setPaused(false);
}

void GuardTourPointsViewState::resetIdleTimer() {
  // Assigning the new handle drops the previous timer, so each call grants the full kIdleMs again.
  idleTimer_ = GuardTourTimers::start(kIdleMs, false, [self = QPointer(this)] {
    if (self) self->handleIdleTimeout();
  });
}

void GuardTourPointsViewState::handleIdleTimeout() {
  if (!isMounted()) return;
  qCInfo(lcGuardTourPoints) << "Exited Guard Tour due to inactivity.";
  // Goes around the quit dialog, with a translated text as the reason. The page closes only when
  // GuardTourQuitSuccess arrives.
  context_->bloc->add(gt::QuitGuardTour{tourId_, gtText(s("gt_exited_inactivity"))});
}

// --- cache --------------------------------------------------------------------------------------

void GuardTourPointsViewState::updatePointsCache() { pointsCache().insert(tourId_, {points_, statuses_, inOrder_}); }

// Returns false and changes nothing when the tour has no entry; the caller then has to request a
// load.
bool GuardTourPointsViewState::tryRestorePointsFromCache() {
  const auto found = pointsCache().constFind(tourId_);
  if (found == pointsCache().constEnd()) return false;
  statuses_ = found->statuses;
  inOrder_ = found->inOrder;
  points_ = found->points;
  // Ends the processing display only; a pause of the scan manager is left to the coordinator.
  processingTimer_.reset();
  processing_ = false;
  checkAllPointsScanned();
  return true;
}

void GuardTourPointsViewState::checkAllPointsScanned() {
  // Worked out again on each load: a reload that adds a checkpoint takes Finish back.
  if (!gt::TourPointsLogic::allScanned(statuses_)) {
    // Finish is withdrawn at once, but offered only on the next turn. Callers must have updated
    // statuses_ before, as the decision rests on it alone.
    if (allPointsScanned_) {
      allPointsScanned_ = false;
      update();
    }
    return;
  }
  afterFrame([this] {
    allPointsScanned_ = true;
    update();
  });
}

// --- reactions to the state machine ------------------------------------------------------------

void GuardTourPointsViewState::onState(const gt::GuardTourState& state) {
  gt::GuardTourBloc& bloc = *context_->bloc;
  // Picks the branch by the state's type. A read passes through several: ScanDataSent asks for
  // validation, a successful validation opens the options, and a confirmation marks the
  // checkpoint. States without a branch of their own end in the last one, which ends processing.
  std::visit(
      [&](const auto& value) {
        using S = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<S, gt::GuardTourLoading>) {
          // Whether points are on screen is looked up when the step runs, not when the state
          // arrives.
          afterFrame([this] { coordinator_->onGuardTourLoading(!points_.isEmpty()); });
        } else if constexpr (std::is_same_v<S, gt::GuardTourJoinSuccess>) {
          // With cached points no load is requested and the map is told here; otherwise the
          // GuardTourPointsLoaded branch tells it.
          const bool restored = tryRestorePointsFromCache();
          if (restored) {
            map_->pointsLoaded();
          } else {
            bloc.add(gt::LoadGuardTourPoints{tourId_});
          }
          coordinator_->onTourJoined(restored);
          update();
        } else if constexpr (std::is_same_v<S, gt::GuardTourPointsLoaded>) {
          // Merged with what the page holds instead of simply replacing it.
          statuses_ = gt::TourPointsLogic::mergeStatuses(statuses_, value.scannedMap);
          inOrder_ = value.inOrder;
          points_ = value.points;
          // Must follow the three assignments, since it stores exactly those fields.
          updatePointsCache();
          checkAllPointsScanned();
          coordinator_->onPointsLoaded();
          map_->pointsLoaded();
          update();
        } else if constexpr (std::is_same_v<S, gt::GuardToursLoaded>) {
          deletedIds_ = value.deletedRouteIds;
          coordinator_->onPointsReloaded();
          checkDeletedDialog();
        } else if constexpr (std::is_same_v<S, gt::ScanDataSent>) {
          // The check gets the page's own statuses, which include scans confirmed since the last
          // load.
          bloc.add(gt::ValidateScannedData{value.scanCode, statuses_, inOrder_, tourId_});
        } else if constexpr (std::is_same_v<S, gt::GuardTourScanDataLoading>) {
          qrScanner_->setProcessing(true);
          // The camera's own cover shows the validation while the scanner is open.
          afterFrame([this] {
            if (!qrScanner_->isOpen()) coordinator_->onScanDataLoading();
          });
        } else if constexpr (std::is_same_v<S, gt::CheckpointScanDataValidationSuccess>) {
          // The state is captured by copy, because the reference belongs to this call and the step
          // runs after it.
          afterFrame([this, value] {
            coordinator_->onPointsReloaded();
            qrScanner_->closeAccepted();
            openOptions(value);
            context_->bloc->add(gt::GuardTourResetEvent{});
          });
        } else if constexpr (std::is_same_v<S, gt::GuardTourScanConfirmed>) {
          qrScanner_->closeAccepted();
          closeTopOptions();
          // Set before checkAllPointsScanned below, so confirming the last open checkpoint brings
          // up Finish.
          statuses_.set(value.checkpointId, 1);
          for (QVariantMap& point : points_) {
            if (point.value(s("id")).toLongLong() != value.checkpointId) continue;
            QVariantMap changed = point;
            // Gives the card a fresh scan time without waiting for a reload.
            changed.insert(s("last_scanned_at"), Clock::nowUtc().toString(Qt::ISODateWithMs));
            point = changed;
            break;
          }
          afterFrame([this] { coordinator_->onScanFlowComplete(); });
          checkAllPointsScanned();
          update();
        } else if constexpr (std::is_same_v<S, gt::GuardTourScanCancelled>) {
          closeTopOptions();
          coordinator_->onPointsLoaded();
        } else if constexpr (std::is_same_v<S, gt::PointsReloaded>) {
          afterFrame([this] { coordinator_->onPointsReloaded(); });
        } else if constexpr (std::is_same_v<S, gt::QRPermissionGranted>) {
          // The scanner opens here and not in tapScanQr, which only asks for permission. Opening
          // it counts as activity.
          qrScanner_->open();
          resetIdleTimer();
        } else if constexpr (std::is_same_v<S, gt::GuardTourError>) {
          qrScanner_->setProcessing(false);
          // A refused finish or quit may be tried again.
          if (endRequested_) {
            endRequested_ = false;
            update();
          }
          afterFrame([this] { coordinator_->onScanFlowComplete(false); });
        } else if constexpr (std::is_same_v<S, gt::GuardTourFinishSuccess> ||
                             std::is_same_v<S, gt::GuardTourQuitSuccess>) {
          afterFrame([this] {
            // Otherwise joining the same tour again would restore the scans of the finished run.
            pointsCache().remove(tourId_);
            // Copied out first, since leaving pops this page and its members may be gone by the
            // time the callback runs.
            const std::function<void()> reload = context_->onToursChanged;
            leaveTour();
            if (reload) reload();
          });
        } else {
          qrScanner_->setProcessing(false);
          afterFrame([this] { coordinator_->onScanFlowComplete(false); });
        }
      },
      state);
}

void GuardTourPointsViewState::openOptions(const gt::CheckpointScanDataValidationSuccess& accepted) {
  Navigator& navigator = Navigator::instance();
  // Forgets options that were closed some other way, such as by going back. Otherwise the next
  // read of that checkpoint would count as a repeat and be dropped.
  optionsPages_.removeIf([&navigator](const OptionsPage& page) { return !navigator.containsPage(page.key); });
  // A reader that sends a code twice (or a guard who reads it again) while its options are open
  // would stack a second page for the same checkpoint, whose Confirm records the scan twice.
  for (const OptionsPage& page : std::as_const(optionsPages_)) {
    if (page.checkpointId != accepted.checkpointId) continue;
    qCInfo(lcGuardTourPoints).noquote() << "The options of" << accepted.checkpointName
                                        << "are open already: the repeated read is dropped.";
    return;
  }
  // A copy, so that the checkpoint fields set below do not change this page's own context. The
  // state machine stays shared.
  GuardTourScreenArgument options = std::make_shared<GuardTourScreenContext>(*context_);
  options->config = currentConfig_;
  options->tourName = accepted.tourName.value_or(QString());
  options->checkpointId = accepted.checkpointId;
  options->checkpointName = accepted.checkpointName;
  // If the push is refused, nothing is recorded: the current key would then belong to another
  // page.
  if (!navigator.push(ScreenRequest{s("GuardTourPointOptionsView"), {}, QVariant::fromValue(options)})) return;
  optionsPages_.append({navigator.currentPageKey(), accepted.checkpointId});
}

void GuardTourPointsViewState::closeTopOptions() {
  Navigator& navigator = Navigator::instance();
  const quint64 top = navigator.currentPageKey();
  // Pops only a page that openOptions recorded. With keys 12 and 15 recorded, 15 on top is closed,
  // but 20 on top stays.
  const bool ours = std::any_of(optionsPages_.cbegin(), optionsPages_.cend(),
                                [top](const OptionsPage& page) { return page.key == top; });
  if (ours) navigator.pop();
  optionsPages_.removeIf([&navigator](const OptionsPage& page) { return !navigator.containsPage(page.key); });
}

void GuardTourPointsViewState::leaveTour() {
  // The options page may still lie above the tour: both go.
  const quint64 key = pageKey();
  // With the options above the tour this pops twice. A key of 0 means there is nothing to close,
  // and a refused pop ends the loop, which would otherwise not finish.
  while (key != 0 && Navigator::instance().containsPage(key)) {
    if (!Navigator::instance().pop()) break;
  }
}

// --- what the page shows ----------------------------------------------------------------------

QString GuardTourPointsViewState::title() const {
  if (!context_) return {};
  // An open scanner comes before the incident panel, and the panel before the tour; leadingButton
  // and selectedItem follow the same order.
  if (qrScannerOpen()) return gt::GuardTourStrings::get(currentConfig_.languageCode, s("gt_scan_checkpoint"));
  if (incidentPanel_) return gtText(reportedIncidents_ ? s("gt_reported_incidents") : s("gt_report_incident"));
  return context_->tourName + s(" (") + gtText(inOrder_ ? s("gt_in_order") : s("gt_no_order")) + u')';
}

// pressLeading compares these words to choose its action, so a change here needs one there.
QString GuardTourPointsViewState::leadingButton() const {
  if (qrScannerOpen()) return s("back");
  if (incidentPanel_) return reportedIncidents_ ? s("reportIncident") : s("viewIncidents");
  return s("map");
}

QString GuardTourPointsViewState::selectedItem() const {
  if (qrScannerOpen()) return s("scanQr");
  return incidentPanel_ ? s("incident") : s("checkpoints");
}

qint64 GuardTourPointsViewState::nextCheckpointId() const {
  return gt::TourPointsLogic::nextCheckpointId(statuses_, inOrder_);
}

QVariantList GuardTourPointsViewState::unscannedRows() const {
  if (!context_) return {};
  const QDateTime now = Clock::now();
  const qint64 next = nextCheckpointId();
  QHash<qint64, qsizetype> order;
  // Runs backwards so that the first position wins for a repeated id: with ids 5, 8, 5 the entry
  // for 5 is written as 2 and then overwritten with 0.
  for (qsizetype index = points_.size() - 1; index >= 0; --index) order.insert(points_[index].value(s("id")).toLongLong(), index);
  QVariantList rows;
  for (const QVariantMap& point : gt::TourPointsLogic::section(points_, statuses_, false, unscannedQuery_)) {
    // The section is filtered by the search, so the arrival time needs the checkpoint's place in
    // the full tour, looked up by id.
    const qint64 id = point.value(s("id")).toLongLong();
    // Counted from the opening of this screen along the tour's order.
    const std::optional<QDateTime> expected =
        gt::GuardTourArrivalTimes::expectedArrivalForCheckpoint(points_, order.value(id, -1), tourStartedAt_);
    gt::CheckpointCardInput input{
        .point = point, .showSchedule = true, .scanned = false, .isNext = id == next, .expectedAt = expected};
    QVariantMap row = gt::CheckpointCardModel::describe(input, context_->config, now).toVariantMap();
    row.insert(s("id"), id);
    rows.append(row);
  }
  return rows;
}

QVariantList GuardTourPointsViewState::scannedRows() const {
  if (!context_) return {};
  const QDateTime now = Clock::now();
  QVariantList rows;
  for (const QVariantMap& point : gt::TourPointsLogic::section(points_, statuses_, true, scannedQuery_)) {
    gt::CheckpointCardInput input{.point = point, .showSchedule = false, .scanned = true};
    QVariantMap row = gt::CheckpointCardModel::describe(input, context_->config, now).toVariantMap();
    row.insert(s("id"), point.value(s("id")));
    rows.append(row);
  }
  return rows;
}

// Both counts come from the statuses and not from the rows, so a search does not change them.
int GuardTourPointsViewState::unscannedCount() const { return gt::TourPointsLogic::unscannedCount(statuses_); }
int GuardTourPointsViewState::scannedCount() const { return gt::TourPointsLogic::scannedCount(statuses_); }

QString GuardTourPointsViewState::elapsedText() const {
  // Whole minutes only: 119 seconds give 1.
  return gt::TourPointsLogic::elapsedText(tourStartedAt_.secsTo(Clock::now()) / 60);
}

void GuardTourPointsViewState::setUnscannedQuery(const QString& text) {
  // Lowered once here, so "Gate" reaches the section filter as "gate".
  unscannedQuery_ = text.toLower();
  update();
}

void GuardTourPointsViewState::setScannedQuery(const QString& text) {
  scannedQuery_ = text.toLower();
  update();
}

void GuardTourPointsViewState::toggleUnscannedSearch() {
  // Changes only the visibility of the field; the query stays in force.
  showUnscannedSearch_ = !showUnscannedSearch_;
  update();
}

void GuardTourPointsViewState::toggleScannedSearch() {
  showScannedSearch_ = !showScannedSearch_;
  update();
}

// --- the bottom bar, the dialogs and back -------------------------------------------------------

void GuardTourPointsViewState::tapCheckpoints() {
  // Over an open scanner the tap only closes it: the panel, hidden meanwhile, comes back.
  if (qrScannerOpen()) {
    closeQrScanner();
    return;
  }
  if (!incidentPanel_) return;
  incidentPanel_ = false;
  // The next visit to the panel starts with the report form again, not with the list.
  reportedIncidents_ = false;
  update();
}

void GuardTourPointsViewState::tapIncident() {
  closeQrScanner();
  // The list is created on the first tap and then kept, so later taps do not configure it again.
  if (!reportedList_ && context_ && context_->incidentRepository) {
    reportedList_ = std::make_unique<gt::ReportedIncidentsListState>();
    reportedList_->configure(tourId_, context_->incidentRepository, runningOutboxWorker(), context_->config.languageCode);
  }
  incidentPanel_ = true;
  update();
}

void GuardTourPointsViewState::toggleIncidentView() {
  // An open scanner hides the panel, so switching its view then would go unseen.
  if (!incidentPanel_ || qrScannerOpen()) return;
  reportedIncidents_ = !reportedIncidents_;
  update();
  // Read again each time the list comes into view, so reports saved or changed meanwhile show up.
  if (reportedIncidents_) reloadReportedIncidents();
}

void GuardTourPointsViewState::reloadReportedIncidents() {
  if (!reportedList_) return;
  // The worker is fetched anew, since it may have started or stopped after the list was
  // configured.
  reportedList_->setWorker(runningOutboxWorker());
  reportedList_->reload();
}

void GuardTourPointsViewState::pressLeading() {
  const QString button = leadingButton();
  if (button == s("back")) {
    closeQrScanner();
  } else if (button == s("map")) {
    map_->toggleMapView();
  } else {
    // Reached for both incident buttons, as each switches to the other view.
    toggleIncidentView();
  }
}

void GuardTourPointsViewState::tapScanQr() {
  if (!context_ || !qrScanner_) return;
  if (qrScanner_->isOpen()) {
    qrScanner_->close();
    return;
  }
  context_->bloc->add(gt::CheckQRPermission{});
}

void GuardTourPointsViewState::retryCamera() {
  if (qrScanner_) qrScanner_->retry();
}

void GuardTourPointsViewState::closeQrScanner() {
  if (qrScanner_) qrScanner_->close();
}

void GuardTourPointsViewState::toggleTorch() {
  if (qrScanner_) qrScanner_->toggleTorch();
}

void GuardTourPointsViewState::setQrPreviewSink(QObject* sink) {
  // Kept for a scanner that is created later, whose hook reads it; the next line passes it to a
  // camera that exists already.
  qrPreviewSink_ = sink;
  setAppQrPreview(qrCamera(), sink);
}

void GuardTourPointsViewState::tapFinishOrQuit() {
  closeQrScanner();
  if (allPointsScanned_) {
    showFinishDialog();
  } else {
    showQuitDialog();
  }
}

void GuardTourPointsViewState::showFinishDialog() {
  // One dialog at a time, and none while a finish or quit awaits its answer. GuardTourError clears
  // endRequested_ and allows another try.
  if (!dialog_.isEmpty() || endRequested_) return;
  dialog_ = s("finish");
  update();
}

void GuardTourPointsViewState::showQuitDialog() {
  if (!dialog_.isEmpty() || endRequested_) return;
  dialog_ = s("quit");
  quitError_.clear();
  update();
}

void GuardTourPointsViewState::finishTour(const QString& note) {
  // One finish per tour: a second tap finds the dialog gone.
  if (dialog_ != s("finish") || endRequested_) return;
  dialog_.clear();
  endRequested_ = true;
  update();
  // The note may be empty here, whereas quitTour insists on a reason.
  context_->bloc->add(gt::FinishGuardTour{tourId_, note.trimmed()});
}

void GuardTourPointsViewState::quitTour(const QString& reason) {
  if (dialog_ != s("quit") || endRequested_) return;
  // A reason of spaces counts as empty: the dialog stays open with the error and nothing is sent.
  if (reason.trimmed().isEmpty()) {
    quitError_ = gtText(s("gt_note_required"));
    update();
    return;
  }
  dialog_.clear();
  quitError_.clear();
  endRequested_ = true;
  update();
  context_->bloc->add(gt::QuitGuardTour{tourId_, reason.trimmed()});
}

void GuardTourPointsViewState::closeDialog() {
  // The dialog for a deleted tour cannot be dismissed this way; exitDeletedTour answers it.
  if (dialog_ != s("finish") && dialog_ != s("quit")) return;
  dialog_.clear();
  quitError_.clear();
  update();
}

void GuardTourPointsViewState::checkDeletedDialog() {
  // deletedIds_ may hold no list at all. The flag lets the notice appear once per page, even if
  // later reloads name the tour again.
  if (deletedDialogShown_ || !isMounted() || !deletedIds_ || !deletedIds_->contains(tourId_)) return;
  deletedDialogShown_ = true;
  afterFrame([this] {
    // Takes the place of a finish or quit dialog that is open, since neither makes sense for a
    // deleted tour.
    dialog_ = s("deleted");
    update();
  });
}

void GuardTourPointsViewState::exitDeletedTour() {
  if (!isMounted() || dialog_ != s("deleted")) return;
  dialog_.clear();
  // The tour is gone on the server: nothing of it may stay running here.
  static_cast<void>(PreferenceHelper::instance().setString(s(KTRGuardTourBlocOverride::kInstanceIdKey), QString()));
  // Taken before leaveTour for the same reason as after a finish: the page may not survive the
  // pop.
  const std::function<void()> reload = context_->onToursChanged;
  leaveTour();
  if (reload) reload();
}

void GuardTourPointsViewState::back() {
  if (dialog_ == s("finish") || dialog_ == s("quit")) {
    closeDialog();
  } else if (dialog_ == s("deleted")) {
    // Swallowed: the guard has to acknowledge the deletion.
    return;
  } else if (qrScannerOpen()) {
    closeQrScanner();
  } else if (incidentPanel_) {
    tapCheckpoints();
  } else {
    // With nothing left to close, back does not leave the tour but asks to finish or quit it,
    // depending on allPointsScanned_.
    tapFinishOrQuit();
  }
}

}  // namespace ktr
