/*
 * Turns each guard-tour event into published states, reading routes and checkpoints from the
 * repository and leaving side effects to the hook. Handlers are free functions over one shared
 * core; those that wait are coroutines, the others finish inside add(). Confirmed scans are
 * remembered in the core per tour, so a reload of the points can mark them again; joining,
 * finishing, quitting or leaving a tour empties that record. Exceptions from the repository or the
 * hook end as an error state, except in the permission and normalisation steps, which carry on
 * regardless.
 */
#include "guard_tour_feature/bloc/guard_tour/guard_tour_bloc.h"

#include <QHash>
#include <QRandomGenerator>
#include <QSet>

#include <type_traits>

#include "guard_tour_feature/helpers/detached_task.h"
#include "guard_tour_feature/helpers/guard_tour_errors.h"
#include "guard_tour_feature/helpers/guard_tour_log.h"

namespace gt {

// What the state machine and its running handlers share: a handler keeps it alive, so one that
// is still waiting for the hook when the state machine goes can finish safely.
namespace detail {
struct GuardTourBlocCore {
  std::shared_ptr<GuardTourBlocOverride> hook;
  std::shared_ptr<GuardTourRepository> repository;
  GuardTourBloc::Options options;
  GuardTourState state = GuardTourInitial{};
  vane::EventStream<GuardTourState> stream{false, vane::EventStream<GuardTourState>::Delivery::queued};
  bool closed = false;
  // Tour id -> the checkpoints whose scans were confirmed in the running tour.
  QHash<qint64, QSet<qint64>> confirmedScans;

  // The state is stored before it is queued, so state() can already be ahead of what a listener is
  // being told. Once closed, neither changes, which silences handlers that resume late.
  void emit(const GuardTourState& next) {
    if (closed) return;
    state = next;
    stream.add(next);
  }
  void emitError(const QString& message) { emit(GuardTourError{message}); }
};
}  // namespace detail

namespace {

using TourCore = std::shared_ptr<detail::GuardTourBlocCore>;

QList<QVariantMap> routeMaps(const QList<GuardTourRouteModel>& routes) {
  QList<QVariantMap> maps;
  for (const GuardTourRouteModel& route : routes) maps.append(route.toJson());
  return maps;
}

QList<QVariantMap> checkpointMaps(const QList<CheckpointModel>& checkpoints) {
  QList<QVariantMap> maps;
  for (const CheckpointModel& checkpoint : checkpoints) maps.append(checkpoint.toJson());
  return maps;
}

quint32 systemRandomBelow(quint32 bound) { return QRandomGenerator::global()->bounded(bound); }

// Fisher-Yates over the source: every order equally likely when the source is uniform.
QList<qint64> shuffled(QList<qint64> ids, const std::function<quint32(quint32)>& randomBelow) {
  // Each pass fixes position i by swapping in an entry from 0..i, so the bound is i + 1. With [10,
  // 20, 30] and draws 0 then 1: i = 2 swaps ends to [30, 20, 10], i = 1 swaps 20 with itself.
  // Empty and one-entry lists skip the loop.
  for (qsizetype i = ids.size() - 1; i > 0; --i) {
    const qsizetype j = static_cast<qsizetype>(randomBelow(static_cast<quint32>(i + 1)));
    ids.swapItemsAt(i, j);
  }
  return ids;
}

// A publisher for the hook that stops publishing when the handler that made it completes; it
// also notes the end of a tour, which starts the record of confirmed scans afresh.
class EmitterScope {
 public:
  explicit EmitterScope(TourCore core) : core_(std::move(core)) {}
  // Emitters share this flag, so copies the hook has kept go quiet too.
  ~EmitterScope() { *valid_ = false; }
  EmitterScope(const EmitterScope&) = delete;
  EmitterScope& operator=(const EmitterScope&) = delete;

  GuardTourEmitter emitter() const {
    // Weak: a hook that keeps the emitter must not keep the state machine alive with it.
    return GuardTourEmitter(
        [weak = std::weak_ptr(core_)](const GuardTourState& state) {
          const TourCore core = weak.lock();
          if (!core) return;
          // Only a successful end passes here, so a failed finish or quit keeps the record and the
          // tour can go on. Clearing comes before publishing, so a reload prompted by the state
          // starts from nothing. Records of all tours go, not just the ended one.
          if (std::holds_alternative<GuardTourFinishSuccess>(state) || std::holds_alternative<GuardTourQuitSuccess>(state)) {
            core->confirmedScans.clear();
          }
          core->emit(state);
        },
        valid_);
  }

 private:
  TourCore core_;
  std::shared_ptr<bool> valid_ = std::make_shared<bool>(true);
};

void onReloadPointsView(const TourCore& core) { core->emit(PointsReloaded{}); }

void onLoadGuardTours(const TourCore& core, const LoadGuardTours& event) {
  core->emit(GuardTourLoading{});
  try {
    core->emit(GuardToursLoaded{routeMaps(core->repository->guardTourRouteDao().getAllGuardTourRoutes()),
                                event.deletedRouteIds});
  } catch (...) {
    core->emitError(errorText(std::current_exception()));
  }
}

void onLoadGuardTourPoints(const TourCore& core, const LoadGuardTourPoints& event) {
  core->emit(GuardTourLoading{});
  try {
    const GuardTourRepository& repository = *core->repository;
    const QList<qint64> ids = repository.guardTourCheckpointDao().getCheckpointIds(event.tourId);
    // The travel time belongs to the link between route and checkpoint, not to the checkpoint row,
    // so it is collected by checkpoint id and merged into the point maps at the end.
    QHash<qint64, qint64> secondsToNext;
    for (const GuardTourCheckpointModel& link :
         repository.guardTourCheckpointDao().getRouteCheckpointsForTour(event.tourId)) {
      secondsToNext.insert(link.checkpointId, link.secondsToNext);
    }

    // A route may name a checkpoint whose row is gone: it is no point of the tour.
    QList<CheckpointModel> points;
    for (const qint64 id : ids) {
      if (std::optional<CheckpointModel> checkpoint = repository.checkpointDao().getCheckpointById(id)) {
        points.append(std::move(*checkpoint));
      }
    }

    // Rebuilds the scanned map from the record and trims the record to points still in the tour.
    // With 1 and 4 confirmed and points 1, 2, 3 now loaded, the map reads 1→1, 2→0, 3→0 and the
    // record shrinks to {1}. A tour without a record yields an empty set, so every point starts at
    // 0.
    const QSet<qint64> confirmed = core->confirmedScans.value(event.tourId);
    QSet<qint64> stillConfirmed;
    ScannedMap scannedMap;
    for (const CheckpointModel& point : points) {
      const bool done = confirmed.contains(point.id);
      if (done) stillConfirmed.insert(point.id);
      scannedMap.set(point.id, done ? 1 : 0);
    }
    core->confirmedScans.insert(event.tourId, stillConfirmed);

    // Stays false for a tour without order and for an unknown order type, which is logged and
    // still loads. A shuffled tour counts as ordered: the drawn sequence is then binding.
    bool inOrder = false;
    const qint64 orderType = repository.guardTourRouteDao().getGuardTourOrderType(event.tourId);
    if (orderType == GuardTourRouteModel::inOrder) {
      inOrder = true;
    } else if (orderType == GuardTourRouteModel::shuffledOrder) {
      inOrder = true;
      const auto& randomBelow = core->options.randomBelow ? core->options.randomBelow : systemRandomBelow;
      ScannedMap reordered;
      QList<CheckpointModel> reorderedPoints;
      // The map and the points are rebuilt from the same shuffled ids because they must agree:
      // validation takes the next checkpoint from the map's order, while the screen gets the
      // points. Values move with their ids, so a confirmed point stays confirmed wherever it
      // lands. The order is drawn anew at every load.
      for (const qint64 id : shuffled(scannedMap.ids(), randomBelow)) {
        reordered.set(id, scannedMap.value(id));
        for (const CheckpointModel& point : points) {
          if (point.id == id) {
            reorderedPoints.append(point);
            break;
          }
        }
      }
      scannedMap = reordered;
      points = reorderedPoints;
    } else if (orderType != GuardTourRouteModel::noOrder) {
      qCWarning(lcGuardTour) << "Invalid order type for guard tour checkpoints";
    }

    QList<QVariantMap> pointMaps;
    for (const CheckpointModel& point : points) {
      QVariantMap map = point.toJson();
      // A point without a link entry gets 0 seconds.
      map.insert(QStringLiteral("seconds_to_next"), secondsToNext.value(point.id, 0));
      pointMaps.append(map);
    }
    core->emit(GuardTourPointsLoaded{pointMaps, scannedMap, inOrder});
  } catch (...) {
    core->emitError(errorText(std::current_exception()));
  }
}

void onLoadCheckpoints(const TourCore& core) {
  core->emit(GuardTourLoading{});
  try {
    core->emit(CheckpointsLoaded{checkpointMaps(core->repository->checkpointDao().getAllCheckpoints())});
  } catch (...) {
    core->emitError(errorText(std::current_exception()));
  }
}

// The waiting handlers take the core and the event by value: the coroutine frame then owns them,
// whereas references could dangle once add() has returned.
QCoro::Task<void> onCheckQRPermission(TourCore core) {
  if (core->options.requestCameraPermission) {
    try {
      co_await core->options.requestCameraPermission();
    } catch (...) {
      // The host checks the camera itself next; whatever the platform answered does not matter.
      qCDebug(lcGuardTour).noquote() << "Camera permission request failed:" << errorText(std::current_exception());
    }
  }
  // Reached with no callback set, after a completed request and after a failed one, so the scanner
  // flow always moves on to the host's own check.
  core->emit(CheckRukkoBarcode{});
}

QCoro::Task<void> onSendScanData(TourCore core, SendScanData event) {
  QString scanCode = event.rawData;
  try {
    scanCode = co_await core->hook->normalizeScanData(event.rawData);
  } catch (...) {
    qCDebug(lcGuardTour).noquote().nospace() << "GuardTour scan normalization failed, using raw value: " << errorText(std::current_exception());
    scanCode = event.rawData;
  }
  core->emit(ScanDataSent{scanCode});
}

// The order rules of a scan; the error text of a refused one, else the success state.
std::variant<GuardTourError, CheckpointScanDataValidationSuccess> validate(const GuardTourRepository& repository,
                                                                           const ValidateScannedData& event) {
  const std::optional<CheckpointModel> checkpoint =
      repository.checkpointDao().getCheckpointByScanCode(event.scanCode);
  if (!checkpoint) return GuardTourError{QStringLiteral("Scanned checkpoint is not a registered checkpoint.")};
  // If even one of the three is missing, the order rules can't be applied and the scan counts as
  // checkpoint mode: being registered is enough, and the tour name is empty rather than none.
  if (!event.tourId || !event.scannedMap || !event.inOrder) {
    return CheckpointScanDataValidationSuccess{checkpoint->id, QString(), checkpoint->name};
  }

  const ScannedMap& scannedMap = *event.scannedMap;
  const bool inOrder = *event.inOrder;
  const std::optional<QString> tourName = repository.guardTourRouteDao().getGuardTourName(*event.tourId);
  // The rules below with a map of 5→1, 7→0, 9→0 in order: the next id is 7. Scanning 7 succeeds, 5
  // is refused as already scanned, 9 is refused with the name of 7, and 12 is refused as not part
  // of the tour. Without a fixed order, 9 succeeds as well.
  const qint64 nextId = scannedMap.nextCheckpointId();
  const std::optional<QString> nextName = nextId == ScannedMap::kNoNextCheckpoint
                                              ? std::nullopt
                                              : repository.checkpointDao().getCheckpointName(nextId);

  if (!scannedMap.contains(checkpoint->id)) {
    // With no next checkpoint left to name, the plain refusal says all there is to say.
    if (checkpoint->id != nextId && inOrder && nextName) {
      return GuardTourError{QStringLiteral("Checkpoint is not part of this guard tour. The next checkpoint is ") +
                            *nextName};
    }
    return GuardTourError{QStringLiteral("Checkpoint is not part of this guard tour.")};
  }
  // Tested before the order rule, since a finished point is never the next one and would otherwise
  // be answered with a misleading call to scan in order.
  if (scannedMap.value(checkpoint->id) == 1) {
    return GuardTourError{QStringLiteral("Checkpoint: ") + checkpoint->name + QStringLiteral(" has already been scanned.")};
  }
  if (checkpoint->id != nextId && inOrder) {
    // No name means the lookup of the next checkpoint found none, so the refusal goes out without
    // it.
    if (!nextName) return GuardTourError{QStringLiteral("Please scan points in order.")};
    return GuardTourError{QStringLiteral("Please scan points in order. The next checkpoint is ") + *nextName +
                          QStringLiteral(".")};
  }
  return CheckpointScanDataValidationSuccess{checkpoint->id, tourName, checkpoint->name};
}

void onValidateScannedData(const TourCore& core, const ValidateScannedData& event) {
  core->emit(GuardTourScanDataLoading{});
  try {
    // Each alternative of the outcome is itself a state, so visiting converts whichever is held
    // and publishes it.
    std::visit([&core](const auto& outcome) { core->emit(outcome); }, validate(*core->repository, event));
  } catch (const FormatError& error) {
    // A format error's message is shown as it stands; other failures are wrapped in the connection
    // text below.
    core->emitError(QString::fromUtf8(error.what()));
  } catch (...) {
    core->emitError(QStringLiteral("Failed to connect due to ") + errorText(std::current_exception()) +
                    QStringLiteral(", please try again"));
  }
}

QCoro::Task<void> onConfirmScan(TourCore core, ConfirmScan event) {
  core->emit(GuardTourLoading{});
  try {
    co_await core->hook->onConfirmScan(event.tourId, event.checkpointId, event.incidentId);
    // Recorded only after the hook has completed without throwing, and before the confirmation is
    // published, so a reload answering that state already sees the scan. Checkpoint mode has no
    // tour to record under.
    if (event.tourId) core->confirmedScans[*event.tourId].insert(event.checkpointId);
    core->emit(GuardTourScanConfirmed{event.checkpointId});
  } catch (...) {
    core->emitError(errorText(std::current_exception()));
  }
}

void onCancelScan(const TourCore& core) {
  core->emit(GuardTourLoading{});
  core->emit(GuardTourScanCancelled{});
}

QCoro::Task<void> onJoinGuardTour(TourCore core, JoinGuardTour event) {
  core->emit(GuardTourLoading{});
  // Cleared before the hook is asked, so the old progress is gone even when joining fails.
  core->confirmedScans.clear();
  // Lives in the coroutine frame across the wait, keeping the emitter valid until this handler
  // ends. The success state comes from the hook through that emitter; only an escaping exception
  // is published here.
  EmitterScope scope(core);
  try {
    co_await core->hook->onJoinGuardTour(event.tourId, scope.emitter());
  } catch (...) {
    core->emitError(errorText(std::current_exception()));
  }
}

// Leaves the confirmed scans alone; the emitter clears them once the hook reports success.
QCoro::Task<void> onFinishGuardTour(TourCore core, FinishGuardTour event) {
  core->emit(GuardTourLoading{});
  EmitterScope scope(core);
  try {
    co_await core->hook->onFinishGuardTour(event.tourId, event.notes, scope.emitter());
  } catch (...) {
    core->emitError(errorText(std::current_exception()));
  }
}

QCoro::Task<void> onQuitGuardTour(TourCore core, QuitGuardTour event) {
  core->emit(GuardTourLoading{});
  EmitterScope scope(core);
  try {
    co_await core->hook->onQuitGuardTour(event.tourId, event.notes, scope.emitter());
  } catch (...) {
    core->emitError(errorText(std::current_exception()));
  }
}

void onExitGuardTourFromSync(const TourCore& core) {
  // No emitter is involved on this path, so the record must be cleared here by hand.
  core->confirmedScans.clear();
  core->emit(GuardTourQuitSuccess{});
}

}  // namespace

GuardTourBloc::GuardTourBloc(std::shared_ptr<GuardTourBlocOverride> hook, std::shared_ptr<GuardTourRepository> repository,
                             Options options)
    : core_(std::make_shared<detail::GuardTourBlocCore>()) {
  core_->hook = std::move(hook);
  core_->repository = std::move(repository);
  core_->options = std::move(options);
}

// Running handlers hold the core themselves and may outlive this object; closing makes them finish
// silently.
GuardTourBloc::~GuardTourBloc() { close(); }

void GuardTourBloc::add(GuardTourEvent event) {
  if (core_->closed) return;
  // The event is this function's own copy and is visited by mutable reference, so waiting handlers
  // can move its contents into their frames, while the immediate ones just borrow it.
  std::visit(
      [this](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, GuardTourResetEvent>) {
          onReloadPointsView(core_);
        } else if constexpr (std::is_same_v<E, LoadGuardTours>) {
          onLoadGuardTours(core_, e);
        } else if constexpr (std::is_same_v<E, LoadGuardTourPoints>) {
          onLoadGuardTourPoints(core_, e);
        } else if constexpr (std::is_same_v<E, LoadCheckpoints>) {
          onLoadCheckpoints(core_);
        } else if constexpr (std::is_same_v<E, CheckQRPermission>) {
          runDetached(onCheckQRPermission(core_));
        } else if constexpr (std::is_same_v<E, GrantQRPermission>) {
          core_->emit(QRPermissionGranted{});
        } else if constexpr (std::is_same_v<E, ExitQRScanView>) {
          core_->emit(ExitedQRScanView{});
        } else if constexpr (std::is_same_v<E, SendScanData>) {
          runDetached(onSendScanData(core_, std::move(e)));
        } else if constexpr (std::is_same_v<E, ValidateScannedData>) {
          onValidateScannedData(core_, e);
        } else if constexpr (std::is_same_v<E, ConfirmScan>) {
          runDetached(onConfirmScan(core_, std::move(e)));
        } else if constexpr (std::is_same_v<E, CancelScan>) {
          onCancelScan(core_);
        } else if constexpr (std::is_same_v<E, JoinGuardTour>) {
          runDetached(onJoinGuardTour(core_, std::move(e)));
        } else if constexpr (std::is_same_v<E, FinishGuardTour>) {
          runDetached(onFinishGuardTour(core_, std::move(e)));
        } else if constexpr (std::is_same_v<E, QuitGuardTour>) {
          runDetached(onQuitGuardTour(core_, std::move(e)));
        } else {
          // Makes the build fail when an event type is added to the variant without a branch here.
          static_assert(std::is_same_v<E, ExitGuardTourFromSync>);
          onExitGuardTourFromSync(core_);
        }
      },
      event);
}

// Refers to the core's live state, which the next emit overwrites; copy it to keep it.
const GuardTourState& GuardTourBloc::state() const { return core_->state; }

vane::EventStream<GuardTourState>& GuardTourBloc::stream() { return core_->stream; }

// Only sets the flag and may be called repeatedly. A hook call in progress is not cancelled and
// its side effects still happen; just its states are dropped.
void GuardTourBloc::close() { core_->closed = true; }

bool GuardTourBloc::isClosed() const { return core_->closed; }

}  // namespace gt
