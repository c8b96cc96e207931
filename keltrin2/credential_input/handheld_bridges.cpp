/*
 * Holds the process-wide instances behind the handheld devices' bridges, each a function-local
 * static built on its first use. The camera alone can be replaced: it sits in a shared pointer
 * that install swaps and current reads.
 */
#include "keltrin2/credential_input/handheld_bridges.h"

namespace ktr {

namespace {

std::shared_ptr<CameraDevice>& installedCamera() {
  static std::shared_ptr<CameraDevice> camera;
  return camera;
}

}  // namespace

// A null pointer, at the start or after installing null, is filled with a NullCamera here. The
// reference is borrowed from the shared pointer, so a later install can end its life.
CameraDevice& CameraDevice::current() {
  std::shared_ptr<CameraDevice>& camera = installedCamera();
  if (!camera) camera = std::make_shared<NullCamera>();
  return *camera;
}

void CameraDevice::install(std::shared_ptr<CameraDevice> camera) { installedCamera() = std::move(camera); }

RukkoXBarcodeOnOff& RukkoXBarcodeOnOff::instance() {
  static RukkoXBarcodeOnOff bridge;
  return bridge;
}

TandrelListener& TandrelListener::instance() {
  static TandrelListener listener;
  return listener;
}

TandrelStatus& TandrelStatus::instance() {
  static TandrelStatus status;
  return status;
}

LauncherHelper& LauncherHelper::instance() {
  static LauncherHelper helper;
  return helper;
}

PackageChecker& PackageChecker::instance() {
  static PackageChecker checker;
  return checker;
}

NfcHelper& NfcHelper::instance() {
  static NfcHelper helper;
  return helper;
}

}  // namespace ktr
