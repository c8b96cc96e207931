#pragma once

namespace ktr {

// The reader's run-time permissions, through the host's permissions plugin. A platform without
// that plugin grants nothing. One process-wide instance; UI thread only.
class PermissionHelper {
 public:
  static PermissionHelper& instance();

  // Whether the location permission is granted, asking the operating system for it when it is
  // not yet.
  bool requestLocationPermission();
  // Whether it is granted, without asking.
  bool isLocationPermissionGranted();

  // Notifications need no permission on this platform: both always answer true. The first is
  // for services, the second for screens.
  bool ensureNotificationPermissionSilently() { return true; }
  bool ensureNotificationPermission() { return true; }

  PermissionHelper(const PermissionHelper&) = delete;
  PermissionHelper& operator=(const PermissionHelper&) = delete;

 private:
  PermissionHelper() = default;
};

}  // namespace ktr
