/*
 * Answers whether the location permission is granted, through the host's permissions plugin, which
 * is looked up on each call; a missing plugin counts as not granted.
 */
#include "keltrin2/helpers/device/permission_helper.h"

#include "keltrin2/helpers/platform_plugins.h"
#include "vane/platform_services.h"

namespace ktr {

PermissionHelper& PermissionHelper::instance() {
  static PermissionHelper helper;
  return helper;
}

bool PermissionHelper::requestLocationPermission() {
  const auto permissions = PlatformPlugins::get<vane::Permissions>();
  if (!permissions) return false;
  // A permission already granted needs no request; otherwise the result of the request decides the
  // answer.
  if (permissions->status(vane::Permission::Location) == vane::PermissionStatus::Granted) return true;
  return permissions->request(vane::Permission::Location) == vane::PermissionStatus::Granted;
}

bool PermissionHelper::isLocationPermissionGranted() {
  const auto permissions = PlatformPlugins::get<vane::Permissions>();
  return permissions && permissions->status(vane::Permission::Location) == vane::PermissionStatus::Granted;
}

}  // namespace ktr
