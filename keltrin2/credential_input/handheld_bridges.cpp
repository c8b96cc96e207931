#include "keltrin2/credential_input/handheld_bridges.h"

#include <stdexcept>

namespace ktr {

namespace {

std::shared_ptr<CameraDevice>& installedCamera() {
  static std::shared_ptr<CameraDevice> camera;
  return camera;
}

}  // namespace

CameraDevice& CameraDevice::current() {
  std::shared_ptr<CameraDevice>& camera = installedCamera();
  if (!camera) camera = std::make_shared<NullCamera>();
  return *camera;
}

void CameraDevice::install(std::shared_ptr<CameraDevice> camera) { installedCamera() = std::move(camera); }

FingerprintListener& FingerprintListener::instance() {
  static FingerprintListener listener;
  return listener;
}

QCoro::Task<QVariantMap> FingerprintListener::startFingerPrintEnrollment() {
  throw std::runtime_error("Fingerprint enrollment is only available on Android");
  co_return {};
}

QCoro::Task<QVariantMap> FingerprintListener::startOneToOneFingerPrintMatch(qint64 /*userId*/,
                                                                          QStringList /*templates*/) {
  co_return QVariantMap{{QStringLiteral("status"), QStringLiteral("error")},
                        {QStringLiteral("message"),
                         QStringLiteral("Fingerprint functionality is only available on Android")}};
}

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
