#pragma once

#include <functional>
#include <memory>
#include <optional>

namespace gt {

struct GuardTourPosition {
  double latitude = 0;
  double longitude = 0;
};

// The device's position as the host offers it to the package's screens: the platform's
// location service, or a replay of recorded positions. UI thread only.
class GuardTourPositionSource {
 public:
  using PositionHandler = std::function<void(const GuardTourPosition& position)>;

  virtual ~GuardTourPositionSource() = default;
  // The platform has a location service and it is on.
  virtual bool isLocationServiceEnabled() const = 0;
  // Checks the location permission, asks for it when it is denied; whether it is granted now.
  virtual bool ensurePermission() = 0;
  // One answer, later: the current position, or none when it cannot be had.
  virtual void requestCurrentPosition(std::function<void(std::optional<GuardTourPosition>)> done) = 0;
  // Every position at the best accuracy, until the returned handle is dropped; `lost` runs when
  // the source can deliver none (refused access, or no device behind it after all). The handle is
  // an object for as long as the watch runs; null when nothing can be watched.
  virtual std::shared_ptr<void> watchPositions(PositionHandler handler, std::function<void()> lost) = 0;
};

}  // namespace gt
