#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

#include "vane/platform_services.h"

namespace ktr {

// The reader profile's location settings, kept as a JSON object in the preference
// "location_tracking_settings".
struct LocationTrackingSettings {
  bool includeLocationOnBadgeScanActivity = false;
  double locationUpdateInterval = 0;  // read, not used on this platform
  QString locationFilter;             // read, not used on this platform

  // An absent key takes its default; an empty text, or one that is not a JSON object, gives
  // every default (the feature off).
  static LocationTrackingSettings fromJson(const QString& text);
};

// The reader's position: the tracking that the profile switches on and off, and single position
// requests through the host's geolocation plugin. This platform tracks nothing, so no position is
// ever recorded by tracking; a single request answers when the machine has a position service
// and the location permission. One process-wide instance; UI thread only.
class LocationHelper {
 public:
  // The longest a single request waits for the position service before it answers none.
  static constexpr std::chrono::milliseconds kPositionWait{std::chrono::seconds(30)};

  static LocationHelper& instance();
  // The usual wait again, as in a new process.
  void reset();

  // Starts tracking, or stops it with its timer.
  void updateLocationTracking(bool enable);
  // Tracking is not supported here: it says so and starts nothing.
  void startLocationUpdates();
  // End the position subscription, and the update timer with it; here there are none.
  void stopListeningToLocationChanges();
  void stopLocationUpdateTimer();

  // Whether badge-scan activities carry the last known position: tracking on, and the settings
  // ask for it.
  bool includeLocationOnBadgeScanActivity() const;
  // The last position tracking recorded; none while tracking has delivered none, which on this
  // platform is always.
  std::optional<vane::GeoPosition> lastKnownPosition() const { return std::nullopt; }

  // The current position, or none: when the machine has no position service, the location
  // permission is refused, the service finds no position, or it gives no answer in time.
  QCoro::Task<std::optional<vane::GeoPosition>> getCurrentLocation();

  // For tests: how long getCurrentLocation waits for the position service.
  void setPositionWait(std::chrono::milliseconds wait) { positionWait_ = wait; }

  LocationHelper(const LocationHelper&) = delete;
  LocationHelper& operator=(const LocationHelper&) = delete;

 private:
  LocationHelper() = default;

  std::chrono::milliseconds positionWait_ = kPositionWait;
};

// Whether the current door follows the device's position: the current mode is one of the
// entry/exit modes and both location tracking and "set_doors_based_on_handheld_gps_location" are
// on.
bool isDoorBasedOnGPSLocation();

}  // namespace ktr
