#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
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
// look-ups through the host's geolocation plugin. This platform tracks nothing, so no position is
// ever recorded by tracking. A look-up never waits: it answers at once with what the machine's
// position service has, and none when it has nothing (or there is no service or permission).
// One process-wide instance; UI thread only.
class LocationHelper {
 public:
  static LocationHelper& instance();
  // No position known, as in a new process.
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

  // The current position, at once, or none. The position service is asked each time: a fix it
  // gives at once is the answer; one it finds later is kept and answers the next look-up, so the
  // caller never waits for the service. None without a service or the location permission, and
  // while the service has found nothing.
  QCoro::Task<std::optional<vane::GeoPosition>> getCurrentLocation();

  LocationHelper(const LocationHelper&) = delete;
  LocationHelper& operator=(const LocationHelper&) = delete;

 private:
  LocationHelper() = default;

  // The service's latest fix, shared with its pending answers (which may come after a reset).
  std::shared_ptr<std::optional<vane::GeoPosition>> latest_ = std::make_shared<std::optional<vane::GeoPosition>>();
};

// Whether the current door follows the device's position: the current mode is one of the
// entry/exit modes and both location tracking and "set_doors_based_on_handheld_gps_location" are
// on.
bool isDoorBasedOnGPSLocation();

}  // namespace ktr
