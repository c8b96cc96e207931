#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <memory>

#include "ktr_server_sync/helpers/mode.h"

namespace ktr {

// The camera that scans barcodes for the scan options. This desktop has none (NullCamera); a
// test puts a fake in place. UI thread only.
class CameraDevice {
 public:
  virtual ~CameraDevice() = default;
  virtual QCoro::Task<bool> isAvailable() = 0;
  // The text of one barcode read for a screen of `mode`; empty or "-1" when the operator closed
  // the scanner without a read.
  virtual QCoro::Task<QString> scanBarcode(Mode mode) = 0;

  static CameraDevice& current();
  // Null: the desktop's, without a camera.
  static void install(std::shared_ptr<CameraDevice> camera);
};

class NullCamera final : public CameraDevice {
 public:
  QCoro::Task<bool> isAvailable() override { co_return false; }
  QCoro::Task<QString> scanBarcode(Mode /*mode*/) override { co_return QString(); }
};

// The bridges to the handheld devices' own hardware. This desktop has none of it: each answers
// as a device without the feature does, so that its callers work unchanged. Each is one
// process-wide instance. UI thread only.

// The fingerprint reader is one bridge for enrolment and live validation: FingerprintListener
// (keltrin2/services/fingerprint_listener.h).

// The handheld's built-in barcode engine, switched off while another component takes the scanner.
class RukkoXBarcodeOnOff {
 public:
  static RukkoXBarcodeOnOff& instance();
  // Whether the engine is off now: never here, and nothing is switched.
  QCoro::Task<bool> isRukkoXBarcodeOff() { co_return false; }
  QCoro::Task<void> restartRukkoXBarcode() { co_return; }
};

// The key-wedge input service of the handhelds.
class TandrelListener {
 public:
  static TandrelListener& instance();
  void onForeground() {}
  void onBackground() {}

  bool active = false;
  QString lastText;
  QDateTime lastTime = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
};

class TandrelStatus {
 public:
  static TandrelStatus& instance();
  QCoro::Task<bool> isServiceInstalled() { co_return false; }
  QCoro::Task<bool> isServiceRunning() { co_return false; }
};

class LauncherHelper {
 public:
  static LauncherHelper& instance();
  QCoro::Task<bool> isDefaultLauncher() { co_return false; }
};

class PackageChecker {
 public:
  static PackageChecker& instance();
  void checkPackages() {}
};

class KioskHelper {
 public:
  KioskHelper() = delete;
  static bool isKioskModeActive() { return false; }
};

class NfcHelper {
 public:
  static NfcHelper& instance();
  void init() {}
};

}  // namespace ktr
