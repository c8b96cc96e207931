#pragma once

#include <QPointer>
#include <QVideoSink>

#include <memory>

#include "guard_tour_feature/core/interfaces/qr_camera_scanner.h"
#include "guard_tour_feature/core/interfaces/guard_tour_clock.h"
#include "keltrin2/services/qr_camera_source.h"

namespace ktr {

// The package's camera scanner over the program's camera (QrCameraSources): one camera session,
// shown in the screen's preview. UI thread only.
class AppQrCameraScanner final : public gt::QrCameraScanner {
 public:
  explicit AppQrCameraScanner(std::unique_ptr<QrCameraSource> source);
  ~AppQrCameraScanner() override;

  QCoro::Task<bool> start() override;
  QCoro::Task<void> stop() override;
  QCoro::Task<bool> setTorch(bool on) override;
  void setDetectionHandler(DetectionHandler handler) override;
  void setPreviewSink(QVideoSink* sink);
  QrCameraSource* source() const { return source_.get(); }

 private:
  std::unique_ptr<QrCameraSource> source_;
  DetectionHandler handler_;
};

// A camera session over the program's camera, drawn into `preview` (a CameraPreview's sink) when
// there is one; none when the program offers no camera.
std::shared_ptr<gt::QrCameraScanner> makeAppQrCameraScanner(QObject* preview);
// Draws the session's frames into `preview` from now on.
void setAppQrPreview(const std::shared_ptr<gt::QrCameraScanner>& scanner, QObject* preview);

// The package's waits over the guard-tour pages' timers (GuardTourTimers), which a test steps.
class GuardTourTimersClock final : public gt::GuardTourClock {
 public:
  QDateTime nowUtc() const override;
  QCoro::Task<void> sleep(std::chrono::milliseconds duration) override;
};

}  // namespace ktr
