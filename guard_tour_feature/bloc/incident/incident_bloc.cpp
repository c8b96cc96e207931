/*
 * Incident events come in through add() and leave as states on the stream, all working on one
 * shared core. List events read the repository synchronously, inside add() itself. Reports and
 * updates go into a queue that a detached coroutine hands to the hook, one at a time. The
 * coroutine holds the core by shared pointer, so it can outlast the IncidentBloc; the closed flag
 * then keeps it from publishing.
 */
#include "guard_tour_feature/bloc/incident/incident_bloc.h"

#include <type_traits>

#include "guard_tour_feature/helpers/detached_task.h"
#include "guard_tour_feature/helpers/guard_tour_errors.h"

namespace gt {

namespace detail {
struct IncidentBlocCore {
  std::shared_ptr<IncidentBlocOverride> hook;
  std::shared_ptr<IncidentRepository> repository;
  IncidentState state;
  // Lets the first state through even when it equals the default one, for example when the first
  // LoadAllIncidents finds no rows.
  bool emitted = false;
  bool closed = false;
  vane::EventStream<IncidentState> stream{false, vane::EventStream<IncidentState>::Delivery::queued};
  // The users of the last list reads, for the refresh events.
  std::optional<qint64> myIncidentsUser;
  std::optional<qint64> assignedIncidentsUser;
  // Reports and updates waiting for the hook, and whether one is with it.
  QList<std::variant<ReportIncidentEvent, UpdateIncidentEvent>> hookEvents;
  bool hookBusy = false;

  void emit(const IncidentState& next) {
    if (closed || (emitted && next == state)) return;
    state = next;
    emitted = true;
    stream.add(next);
  }
  void emitWith(const IncidentState::Changes& changes) { emit(state.copyWith(changes)); }
  // The end of a report or an update: always published, also when it equals the last outcome.
  void emitOutcome(const IncidentState::Changes& changes) {
    IncidentState next = state.copyWith(changes);
    // With two failures of the same text in a row the count goes from 1 to 2, so the equality test
    // in emit() cannot drop the second.
    next.outcomes = state.outcomes + 1;
    emit(next);
  }
};
}  // namespace detail

namespace {

using IncidentCore = std::shared_ptr<detail::IncidentBlocCore>;

void loadMyIncidents(const IncidentCore& core, qint64 userId) {
  // Remembered before the read, so a refresh event can retry for this user even when the read
  // fails.
  core->myIncidentsUser = userId;
  core->emitWith({.isLoadingMyIncidents = true});
  try {
    // The DAO call runs while the argument is being built. If it throws, this state is never
    // emitted, and the catch block turns the loading flag off and leaves the old list in place.
    core->emitWith({.isLoadingMyIncidents = false,
                    .myIncidents = core->repository->incidentDao().getIncidentsByUser(userId)});
  } catch (...) {
    core->emitWith({.isLoadingMyIncidents = false,
                    .errorMessage = QStringLiteral("Failed to load your incidents: ") +
                                    errorText(std::current_exception())});
  }
}

void loadAssignedIncidents(const IncidentCore& core, qint64 userId) {
  core->assignedIncidentsUser = userId;
  core->emitWith({.isLoadingAssignedIncidents = true});
  try {
    core->emitWith({.isLoadingAssignedIncidents = false,
                    .assignedIncidents = core->repository->incidentDao().getIncidentsAssignedToUser(userId)});
  } catch (...) {
    core->emitWith({.isLoadingAssignedIncidents = false,
                    .errorMessage = QStringLiteral("Failed to load assigned incidents: ") +
                                    errorText(std::current_exception())});
  }
}

// Has no loading flag and remembers nothing, so it publishes a single state: the list or the
// error.
void loadAllIncidents(const IncidentCore& core) {
  try {
    core->emitWith({.allIncidents = core->repository->incidentDao().getIncidents()});
  } catch (...) {
    core->emitWith(
        {.errorMessage = QStringLiteral("Failed to load all incidents: ") + errorText(std::current_exception())});
  }
}

// After a stored report or update: the reporter's lists as they are now.
void refreshListsOf(const IncidentCore& core, qint64 userId) {
  // Both loads also store this user for later refresh events. Their loading states reset success
  // to false, so the outcome shows only in its own stream state and state() has already moved past
  // it.
  loadMyIncidents(core, userId);
  loadAssignedIncidents(core, userId);
}

QCoro::Task<void> onReportIncident(IncidentCore core, ReportIncidentEvent event) {
  try {
    core->hook->setReportContext(event, core->repository);
    // Clears what the previous call left; otherwise its error would be read as the result of this
    // one.
    core->hook->setResult();
    co_await core->hook->onReportIncident();
    // The core may have been closed while the hook was suspended. emit() would drop the states
    // anyway, but the return also saves the list reads.
    if (core->closed) co_return;
    if (const std::optional<QString>& error = core->hook->resultError()) {
      core->emitOutcome({.errorMessage = *error, .success = false});
      co_return;
    }
    const std::optional<IncidentModel> incident = core->hook->resultIncident();
    core->emitOutcome({.newIncident = incident, .success = true});
    // Without an incident from the hook, the event names the reporter: requestedBy 7 there reloads
    // both lists for user 7.
    refreshListsOf(core, incident ? incident->requestedBy : event.incident.requestedBy);
  } catch (...) {
    // Failures must end here as an outcome. An exception that got out would skip the reset of
    // hookBusy in runHookEvents, and later events would stay in the queue.
    core->emitOutcome(
        {.errorMessage = QStringLiteral("Incident report failed: ") + errorText(std::current_exception()),
         .success = false});
  }
}

QCoro::Task<void> onUpdateIncident(IncidentCore core, UpdateIncidentEvent event) {
  try {
    core->hook->setUpdateContext(event, core->repository);
    core->hook->setResult();
    co_await core->hook->onUpdateIncident();
    if (core->closed) co_return;
    if (const std::optional<QString>& error = core->hook->resultError()) {
      core->emitOutcome({.errorMessage = *error, .success = false});
      co_return;
    }
    // Unlike a report, an update without a result incident publishes the event's own, so
    // newIncident always matches the incident just updated.
    const IncidentModel incident = core->hook->resultIncident().value_or(event.incident);
    core->emitOutcome({.newIncident = incident, .success = true});
    refreshListsOf(core, incident.requestedBy);
  } catch (...) {
    core->emitOutcome(
        {.errorMessage = QStringLiteral("Incident update failed: ") + errorText(std::current_exception()),
         .success = false});
  }
}

// Hands the waiting reports and updates to the hook one after the other.
QCoro::Task<void> runHookEvents(IncidentCore core) {
  // Set before the first suspension, so an add() during a hook call only appends and starts no
  // second loop.
  core->hookBusy = true;
  while (!core->hookEvents.isEmpty() && !core->closed) {
    // Taken out as a copy owned by this coroutine, since add() may change the list while the hook
    // is awaited.
    const std::variant<ReportIncidentEvent, UpdateIncidentEvent> next = core->hookEvents.takeFirst();
    if (const auto* report = std::get_if<ReportIncidentEvent>(&next)) {
      co_await onReportIncident(core, *report);
    } else {
      co_await onUpdateIncident(core, std::get<UpdateIncidentEvent>(next));
    }
  }
  // Nothing suspends between the last loop test and this line, so an event is either seen by the
  // loop or finds hookBusy false and starts a new one.
  core->hookBusy = false;
}

}  // namespace

IncidentBloc::IncidentBloc(std::shared_ptr<IncidentBlocOverride> hook, std::shared_ptr<IncidentRepository> repository)
    : core_(std::make_shared<detail::IncidentBlocCore>()) {
  core_->hook = std::move(hook);
  core_->repository = std::move(repository);
}

// Closing marks the shared core, which a running report may still hold.
IncidentBloc::~IncidentBloc() { close(); }

void IncidentBloc::add(IncidentEvent event) {
  if (core_->closed) return;
  std::visit(
      [this](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, LoadMyIncidents>) {
          loadMyIncidents(core_, e.userId);
        } else if constexpr (std::is_same_v<E, LoadAssignedIncidents>) {
          loadAssignedIncidents(core_, e.userId);
        } else if constexpr (std::is_same_v<E, RefreshMyIncidents>) {
          if (core_->myIncidentsUser) loadMyIncidents(core_, *core_->myIncidentsUser);
        } else if constexpr (std::is_same_v<E, RefreshAssignedIncidents>) {
          if (core_->assignedIncidentsUser) loadAssignedIncidents(core_, *core_->assignedIncidentsUser);
        } else if constexpr (std::is_same_v<E, ReportIncidentEvent> || std::is_same_v<E, UpdateIncidentEvent>) {
          core_->hookEvents.append(std::move(e));
          if (!core_->hookBusy) runDetached(runHookEvents(core_));
        } else {
          // A new event type without a branch above fails to compile here instead of being loaded
          // as LoadAllIncidents.
          static_assert(std::is_same_v<E, LoadAllIncidents>);
          loadAllIncidents(core_);
        }
      },
      event);
}

// Refers to the live state, whose contents change with the next emit; copy it to keep a snapshot.
const IncidentState& IncidentBloc::state() const { return core_->state; }

vane::EventStream<IncidentState>& IncidentBloc::stream() { return core_->stream; }

const std::shared_ptr<IncidentRepository>& IncidentBloc::repository() const { return core_->repository; }

// Only sets the flag: a hook call under way runs to its end, and events still queued are not
// started.
void IncidentBloc::close() { core_->closed = true; }

bool IncidentBloc::isClosed() const { return core_->closed; }

}  // namespace gt
