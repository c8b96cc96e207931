#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QVariantMap>
#include <QVideoSink>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "guard_tour_feature/core/interfaces/guard_tour_clock.h"
#include "keltrin2/services/capture_camera.h"

namespace ktr {

// The camera handling both capture screens share: the cameras offered (the first back and the
// first front one), the open camera with its preview, tap to focus, the torch, the switch between
// the two cameras, the error view's text and the way out (release the camera first, then close
// the page with its result). A screen's state derives from it and gives its own settings.
//
// The page is "still shown" while this state has not been disposed and its page is on the
// Navigator's stack: every step after a wait looks at that before touching what is shown.
// UI thread only.
class CameraControllerMixin : public QObject {
  Q_OBJECT
  Q_PROPERTY(int cameraCount READ cameraCount NOTIFY changed)
  Q_PROPERTY(bool isCameraReady READ isCameraReady NOTIFY changed)
  // The open camera has finished opening (the preview and its controls may show).
  Q_PROPERTY(bool isCameraOpened READ isCameraOpened NOTIFY changed)
  Q_PROPERTY(bool isSwitchingCamera READ isSwitchingCamera NOTIFY changed)
  Q_PROPERTY(QString cameraError READ cameraError NOTIFY changed)
  Q_PROPERTY(bool hasCameraError READ hasCameraError NOTIFY changed)
  Q_PROPERTY(bool torchOn READ torchOn NOTIFY changed)
  Q_PROPERTY(bool isFrontCamera READ isFrontCamera NOTIFY changed)
  Q_PROPERTY(bool hasFocusPoint READ hasFocusPoint NOTIFY changed)
  Q_PROPERTY(QPointF focusPoint READ focusPoint NOTIFY changed)
  Q_PROPERTY(QSizeF previewSize READ previewSize NOTIFY changed)
  // The preview item's sink, which the open camera's frames reach.
  Q_PROPERTY(QObject* previewSink READ previewSink WRITE setPreviewSink NOTIFY changed)
  Q_PROPERTY(QString errorIcon READ errorIcon CONSTANT)

 public:
  struct Settings {
    // The word in square brackets at the start of each log line.
    QString logTag;
    bool recordsAudio = false;
    // The error view's icon (a GtIcon name).
    QString errorIcon;
  };
  static constexpr std::chrono::milliseconds kFocusRingTime{800};

  ~CameraControllerMixin() override;

  // The first back camera, then the first front one, each only when there is one.
  static QList<CameraDescription> pickPrimaryBackAndFront(const QList<CameraDescription>& cameras);
  // The time the screens wait on (the focus ring, the recording's ticks); the system's by default.
  static void setClock(std::shared_ptr<gt::GuardTourClock> clock);

  int cameraCount() const { return int(cameras_.size()); }
  const QList<CameraDescription>& cameras() const { return cameras_; }
  int selectedCameraIndex() const { return selectedCameraIndex_; }
  bool isCameraReady() const { return isCameraReady_; }
  bool isCameraOpened() const { return cameraController_ && cameraController_->isOpened(); }
  bool isSwitchingCamera() const { return isSwitchingCamera_; }
  QString cameraError() const { return cameraError_.value_or(QString()); }
  bool hasCameraError() const { return cameraError_.has_value(); }
  FlashMode flashMode() const { return flashMode_; }
  bool torchOn() const { return flashMode_ == FlashMode::torch; }
  bool isFrontCamera() const;
  bool hasFocusPoint() const { return focusPoint_.has_value(); }
  QPointF focusPoint() const { return focusPoint_.value_or(QPointF()); }
  QSizeF previewSize() const;
  QObject* previewSink() const { return previewSink_; }
  void setPreviewSink(QObject* sink);
  QString errorIcon() const { return settings_.errorIcon; }
  const std::shared_ptr<CaptureCamera>& cameraController() const { return cameraController_; }

  // The box the preview is drawn in before it is scaled to cover an area of that size: the
  // frames' size, its sides swapped only when the frames and the area are not both upright or
  // both wide (a side that is not known counts 1).
  Q_INVOKABLE QSizeF previewBox(qreal areaWidth, qreal areaHeight) const;

  QCoro::Task<void> initCameras();
  QCoro::Task<void> initCamera(CameraDescription description);
  QCoro::Task<void> switchCameraTask();
  QCoro::Task<void> toggleFlashTask();
  QCoro::Task<void> handleTapToFocusTask(QPointF position, QSizeF area);
  Q_INVOKABLE virtual void switchCamera();
  Q_INVOKABLE void toggleFlash();
  Q_INVOKABLE void handleTapToFocus(qreal x, qreal y, qreal maxWidth, qreal maxHeight);
  // The error view's Go Back: leaves with no result.
  Q_INVOKABLE void goBack() { releaseAndPop(std::nullopt); }
  // Lets the camera go, then, after the next frame, closes the page with `path` as its result
  // (nothing without one).
  void releaseAndPop(std::optional<QString> path);
  // The focus ring's timer stops and the camera goes; nothing shown changes any more.
  void disposeCameras();

 Q_SIGNALS:
  void changed();

 protected:
  CameraControllerMixin(Settings settings, QObject* parent);

  // Whether the page is still shown (see the class comment).
  bool mounted() const;
  // "[tag] " + line, to the debug log.
  void log(const QString& line) const;
  // The text a failure is shown with: the facility's texts in the operator's language, the
  // platform's as they are.
  static QString failureText(const std::exception_ptr& failure);
  void setCameraError(const QString& text);
  // A failure of `camera` at a step ("Capture error: "): logged, and shown in the error view while
  // the page is shown; nothing at all when the page let that camera go itself.
  void reportCameraFailure(const QString& step, const std::exception_ptr& failure, const CaptureCamera& camera);
  const std::shared_ptr<gt::GuardTourClock>& clock() const { return clock_; }

 private:
  Settings settings_;
  std::shared_ptr<CameraFacility> facility_;
  std::shared_ptr<gt::GuardTourClock> clock_;
  quint64 pageKey_ = 0;
  bool disposed_ = false;

  QList<CameraDescription> cameras_;
  int selectedCameraIndex_ = 0;
  std::shared_ptr<CaptureCamera> cameraController_;
  bool isCameraReady_ = false;
  bool isSwitchingCamera_ = false;
  std::optional<QString> cameraError_;
  FlashMode flashMode_ = FlashMode::off;
  std::optional<QPointF> focusPoint_;
  // Each new ring's number: a ring's timer clears only its own ring.
  quint64 focusTimer_ = 0;
  QPointer<QVideoSink> previewSink_;
};

}  // namespace ktr
