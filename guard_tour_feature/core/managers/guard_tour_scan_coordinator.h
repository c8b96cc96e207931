#pragma once

#include <functional>
#include <memory>

#include "guard_tour_feature/core/managers/guard_tour_scan_manager.h"

namespace gt {

// Ties the points screen's processing overlay and idle timer to its scan manager, so that one
// scan is processed at a time and scanning resumes when a scan flow ends. The three callbacks are
// the screen's: show the overlay and arm its time-out, hide it and un-pause the manager, restart
// the inactivity timer.
class GuardTourScanCoordinator {
 public:
  GuardTourScanCoordinator(std::shared_ptr<GuardTourScanManager> scanManager, std::function<void()> setProcessingActive,
                           std::function<void()> clearProcessing, std::function<void()> resetIdleTimer);

  void onPointsLoaded();
  void onPointsReloaded();
  // `restored`: the screen took the tour's points from its cache instead of loading them; only
  // then does scanning start here (otherwise the coming onPointsLoaded starts it).
  void onTourJoined(bool restored);
  // After a confirmed scan with resetIdleTimer true, after an error with false.
  void onScanFlowComplete(bool resetIdleTimer = true);
  // Shows the processing overlay unless the screen shows points already.
  void onGuardTourLoading(bool hasPoints);
  void onScanDataLoading();
  void stop();

 private:
  std::shared_ptr<GuardTourScanManager> scanManager_;
  std::function<void()> setProcessingActive_;
  std::function<void()> clearProcessing_;
  std::function<void()> resetIdleTimer_;
};

}  // namespace gt
