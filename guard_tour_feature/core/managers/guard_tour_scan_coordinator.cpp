/*
 * Turns the points screen's events into calls on its scan manager and the three callbacks. Loading
 * events raise the processing state; each later event lowers it first, then restarts scanning or
 * the idle timer where the event calls for it.
 */
#include "guard_tour_feature/core/managers/guard_tour_scan_coordinator.h"

namespace gt {

GuardTourScanCoordinator::GuardTourScanCoordinator(std::shared_ptr<GuardTourScanManager> scanManager,
                                                   std::function<void()> setProcessingActive,
                                                   std::function<void()> clearProcessing,
                                                   std::function<void()> resetIdleTimer)
    : scanManager_(std::move(scanManager)),
      setProcessingActive_(std::move(setProcessingActive)),
      clearProcessing_(std::move(clearProcessing)),
      resetIdleTimer_(std::move(resetIdleTimer)) {}

void GuardTourScanCoordinator::onPointsLoaded() {
  clearProcessing_();
  // start() leaves the paused flag as it is, so the callback that un-pauses has to run as well, or
  // scanned texts would still be dropped.
  scanManager_->start();
  resetIdleTimer_();
}

void GuardTourScanCoordinator::onPointsReloaded() { clearProcessing_(); }

void GuardTourScanCoordinator::onTourJoined(bool restored) {
  clearProcessing_();
  if (restored) scanManager_->start();
  resetIdleTimer_();
}

void GuardTourScanCoordinator::onScanFlowComplete(bool resetIdleTimer) {
  clearProcessing_();
  // Runs after errors too; start() replaces the old subscription, so repeated calls don't deliver
  // a text twice.
  scanManager_->start();
  if (resetIdleTimer) resetIdleTimer_();
}

void GuardTourScanCoordinator::onGuardTourLoading(bool hasPoints) {
  if (!hasPoints) setProcessingActive_();
}

void GuardTourScanCoordinator::onScanDataLoading() { setProcessingActive_(); }

void GuardTourScanCoordinator::stop() { scanManager_->stop(); }

}  // namespace gt
