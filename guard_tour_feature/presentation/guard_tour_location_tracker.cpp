/*
 * Hands positions from a source to a handler and drops those of a run that has ended. Each run has
 * a generation number; the callbacks keep that number and a weak reference to the shared state, so
 * one that arrives after stop, a restart or destruction does nothing.
 */
#include "guard_tour_feature/presentation/guard_tour_location_tracker.h"

#include <QtGlobal>

#include <cmath>

namespace gt {

double PositionDistanceFilter::distanceMetres(const GuardTourPosition& from, const GuardTourPosition& to) {
  constexpr double kEarthRadius = 6371008.8;
  const double toRadians = M_PI / 180;
  const double dLat = (to.latitude - from.latitude) * toRadians;
  const double dLng = (to.longitude - from.longitude) * toRadians;
  const double h = std::sin(dLat / 2) * std::sin(dLat / 2) + std::cos(from.latitude * toRadians) *
                                                                 std::cos(to.latitude * toRadians) *
                                                                 std::sin(dLng / 2) * std::sin(dLng / 2);
  // Rounding can lift the root just above 1 for points on opposite sides of the globe, where asin
  // would give NaN.
  return 2 * kEarthRadius * std::asin(std::min(1.0, std::sqrt(h)));
}

bool PositionDistanceFilter::accept(const GuardTourPosition& position) {
  // The comparison is with the last accepted position, so small steps add up: at 2 metres, a fix
  // 1.5 m away is dropped, and the next one, 3 m away, passes.
  if (last_ && distanceMetres(*last_, position) < metres_) return false;
  last_ = position;
  return true;
}

GuardTourLocationTracker::GuardTourLocationTracker(std::shared_ptr<GuardTourPositionSource> source,
                                                   GuardTourPositionSource::PositionHandler deliver,
                                                   std::function<void()> lost)
    : state_(std::make_shared<State>()) {
  state_->source = std::move(source);
  state_->deliver = std::move(deliver);
  state_->lost = std::move(lost);
}

GuardTourLocationTracker::~GuardTourLocationTracker() { stop(); }

bool GuardTourLocationTracker::start() {
  GuardTourPositionSource* source = state_->source.get();
  // These checks come before stop(), so a refused start leaves a running tracking untouched.
  if (!source || !source->isLocationServiceEnabled() || !source->ensurePermission()) return false;
  stop();
  // Read after stop(), which raises it; an earlier value would make the new callbacks stale from
  // the outset.
  const quint64 generation = state_->generation;
  const std::weak_ptr<State> weak = state_;
  // The single position bypasses the filter and isn't remembered there, so the first fix of the
  // stream is delivered even from the same spot.
  source->requestCurrentPosition([weak, generation](std::optional<GuardTourPosition> position) {
    const auto state = weak.lock();
    if (!state || state->generation != generation || !position) return;
    state->deliver(*position);
  });
  state_->filter.reset();
  state_->subscription = source->watchPositions(
      [weak, generation](const GuardTourPosition& position) {
        const auto state = weak.lock();
        if (!state || state->generation != generation || !state->filter.accept(position)) return;
        state->deliver(position);
      },
      [weak, generation] {
        const auto state = weak.lock();
        if (!state || state->generation != generation) return;
        state->tracking = false;
        if (state->lost) state->lost();
      });
  // A source that hands back no handle watches nothing.
  state_->tracking = state_->subscription != nullptr;
  return state_->tracking;
}

void GuardTourLocationTracker::stop() {
  // Raised before the subscription is released, so a callback that fires during the release is
  // already stale.
  ++state_->generation;
  state_->tracking = false;
  state_->subscription.reset();
}

}  // namespace gt
