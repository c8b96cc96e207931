#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

#include "guard_tour_feature/core/interfaces/guard_tour_position_source.h"

namespace gt {

// Passes on a position only once it lies at least `metres` from the last one passed on, so a
// guard standing still does not redraw the map at every fix.
class PositionDistanceFilter {
 public:
  explicit PositionDistanceFilter(double metres = 2.0) : metres_(metres) {}
  bool accept(const GuardTourPosition& position);
  void reset() { last_.reset(); }
  // Great-circle distance on a sphere of the earth's mean radius.
  static double distanceMetres(const GuardTourPosition& from, const GuardTourPosition& to);

 private:
  double metres_;
  std::optional<GuardTourPosition> last_;
};

// Follows the user's position while the active tour's map is shown: one current position, then
// the stream, filtered to moves of 2 metres. Without a location service or permission it follows
// nothing and says so. A position of a stopped or restarted tracking is never delivered. UI
// thread only.
class GuardTourLocationTracker {
 public:
  // `lost` runs when a started source turns out to deliver nothing.
  GuardTourLocationTracker(std::shared_ptr<GuardTourPositionSource> source, GuardTourPositionSource::PositionHandler deliver,
                           std::function<void()> lost = {});
  ~GuardTourLocationTracker();

  // Whether positions now follow.
  bool start();
  void stop();
  // From a start that followed until stop(), or until the source said it can deliver nothing.
  bool isTracking() const { return state_->tracking; }

 private:
  struct State {
    std::shared_ptr<GuardTourPositionSource> source;
    GuardTourPositionSource::PositionHandler deliver;
    std::function<void()> lost;
    std::shared_ptr<void> subscription;
    bool tracking = false;
    PositionDistanceFilter filter;
    quint64 generation = 0;
  };
  std::shared_ptr<State> state_;
};

}  // namespace gt
