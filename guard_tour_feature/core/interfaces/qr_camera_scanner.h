#pragma once

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>

namespace gt {

// A camera that reads QR codes, as the host offers it to the package's screens. One instance
// runs one camera session: started, stopped, then dropped. UI thread only.
class QrCameraScanner {
 public:
  // The raw texts of the codes found in one camera frame, in the order found; a code without a
  // text is an empty string.
  using DetectionHandler = std::function<void(const QStringList& codes)>;

  virtual ~QrCameraScanner() = default;
  // True once the camera delivers frames, false when it cannot be started.
  virtual QCoro::Task<bool> start() = 0;
  virtual QCoro::Task<void> stop() = 0;
  // True when the torch is now as asked; false when the camera has none or refused.
  virtual QCoro::Task<bool> setTorch(bool on) = 0;
  // Every later frame's codes go to `handler`.
  virtual void setDetectionHandler(DetectionHandler handler) = 0;
};

}  // namespace gt
