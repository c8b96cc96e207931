#pragma once

#include <memory>

#include "guard_tour_feature/bloc/incident/incident_bloc_override.h"
#include "guard_tour_feature/bloc/incident/incident_event.h"
#include "guard_tour_feature/bloc/incident/incident_state.h"
#include "guard_tour_feature/repository/incident_repository.h"
#include "vane/event_stream.h"

namespace gt {

namespace detail {
struct IncidentBlocCore;
}

// The state machine behind the incident screens: the form reports a new incident or saves
// changes to one, with its media, and the lists show a user's incidents. Storing, queuing media
// and sending are the hook's work; lists are read through the repository's IncidentDao.
//
// A report or update ends in a state with success and the new incident, or with the error; after
// a success the reporter's reported and assigned lists are read again. Every state is made from
// the current one (IncidentState::copyWith), so it clears the error and the success flag unless
// it sets them; a state equal to the current one is not published again. The outcome of each
// report and update is the exception: it carries one more in its count of outcomes, so a failure
// that repeats the last one is published again and a form waiting for it never waits forever.
//
// Reports and updates go to the hook one at a time, in the order added, since the hook keeps the
// context of the one it handles; list reads run at once. States reach the stream's listeners in a
// turn of the event loop of their own, in order; state() is the last state emitted. A report
// still running when the state machine is closed or destroyed finishes without publishing.
//
// UI thread only.
class IncidentBloc {
 public:
  IncidentBloc(std::shared_ptr<IncidentBlocOverride> hook, std::shared_ptr<IncidentRepository> repository);
  ~IncidentBloc();
  IncidentBloc(const IncidentBloc&) = delete;
  IncidentBloc& operator=(const IncidentBloc&) = delete;

  // Ignored once closed.
  void add(IncidentEvent event);
  const IncidentState& state() const;
  vane::EventStream<IncidentState>& stream();
  // The repository the incident screens below the state machine's screen read through.
  const std::shared_ptr<IncidentRepository>& repository() const;
  void close();
  bool isClosed() const;

 private:
  std::shared_ptr<detail::IncidentBlocCore> core_;
};

}  // namespace gt
