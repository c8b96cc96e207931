#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "guard_tour_feature/bloc/guard_tour/guard_tour_bloc_override.h"
#include "guard_tour_feature/bloc/guard_tour/guard_tour_event.h"
#include "guard_tour_feature/bloc/guard_tour/guard_tour_state.h"
#include "guard_tour_feature/repository/guard_tour_repository.h"
#include "vane/event_stream.h"

namespace gt {

namespace detail {
struct GuardTourBlocCore;
}

// What a GuardTourBloc takes from its platform besides the hook and the repository.
struct GuardTourBlocOptions {
  // Asks the platform for the camera permission and completes whatever the answer; none
  // asks nothing.
  std::function<QCoro::Task<void>()> requestCameraPermission{};
  // A uniformly distributed integer in [0, bound), for the shuffled order; none uses the
  // system's random source.
  std::function<quint32(quint32 bound)> randomBelow{};
};

// The state machine behind every guard-tour screen: the tour list, the points of a running tour,
// the checkpoint list of checkpoint mode, the QR scanner's permission steps, the life of one scan
// (normalise, validate against the tour's order rules, confirm or cancel), and joining,
// finishing and quitting a tour. Screens add events and redraw on states. It reads through the
// repository and leaves every side effect to the hook.
//
// Each event's handler starts when the event is added; handlers interleave at their waits (the
// hook's calls), so a state of a later event can arrive before the last one of an earlier event.
// States reach the stream's listeners in a turn of the event loop of their own, in the order
// emitted; state() is the last state emitted. A handler still running when the state machine is
// closed or destroyed finishes without publishing anything.
//
// The scanned map belongs to the screen; but a reload of a tour's points keeps the checkpoints
// whose scans this state machine confirmed in that tour as scanned, as long as they are still
// part of it, so that a reload after a synchronisation does not lose a running tour's progress.
// Joining a tour, finishing, quitting or leaving it starts that record afresh.
//
// UI thread only.
class GuardTourBloc {
 public:
  using Options = GuardTourBlocOptions;

  GuardTourBloc(std::shared_ptr<GuardTourBlocOverride> hook, std::shared_ptr<GuardTourRepository> repository,
                Options options = {});
  ~GuardTourBloc();
  GuardTourBloc(const GuardTourBloc&) = delete;
  GuardTourBloc& operator=(const GuardTourBloc&) = delete;

  // Ignored once closed.
  void add(GuardTourEvent event);
  const GuardTourState& state() const;
  vane::EventStream<GuardTourState>& stream();
  // No event is handled and no state published from now on.
  void close();
  bool isClosed() const;

 private:
  std::shared_ptr<detail::GuardTourBlocCore> core_;
};

}  // namespace gt
