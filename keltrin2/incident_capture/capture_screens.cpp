/*
 * Drives one photo or one video on top of the shared camera handling. Both screens start opening a
 * camera on construction, run each action as a coroutine that ignores presses while it is busy,
 * and hand the file's path to releaseAndPop. The video screen adds a ticker that counts the
 * seconds and, at the limit, goes through the same path as the record button.
 */
#include "keltrin2/incident_capture/capture_screens.h"

#include <QScopeGuard>

#include "keltrin2/common/guarded_zone.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {

// --- PhotoCaptureScreenState ---------------------------------------------------------------------

PhotoCaptureScreenState::PhotoCaptureScreenState(QObject* parent)
    : CameraControllerMixin({s("PhotoCapture"), false, s("photo_camera")}, parent) {
  detach(initCameras());
}

QCoro::Task<void> PhotoCaptureScreenState::capturePhotoTask() {
  const auto camera = cameraController();
  // After a successful picture isCapturing_ stays true, so the shutter does nothing more while the
  // page closes; only a failure frees it.
  if (!camera || !camera->isOpened() || isCapturing_) co_return;
  QPointer self(this);
  isCapturing_ = true;
  Q_EMIT changed();
  std::exception_ptr failure;
  try {
    // Never the camera's automatic flash: the torch as the user set it, or none.
    co_await camera->setFlashMode(flashMode() == FlashMode::torch ? FlashMode::torch : FlashMode::off);
    const QString path = co_await camera->takePicture();
    if (!self || !mounted()) co_return;
    releaseAndPop(path);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure || !self) co_return;
  // Cleared before the report, whose changed signal then also tells the view that the shutter is
  // free.
  isCapturing_ = false;
  reportCameraFailure(s("Capture error: "), failure, *camera);
}

void PhotoCaptureScreenState::capturePhoto() { detach(capturePhotoTask()); }

// --- VideoRecordingScreenState -------------------------------------------------------------------

VideoRecordingScreenState::VideoRecordingScreenState(QObject* parent)
    : CameraControllerMixin({s("VideoRec"), true, s("videocam_off")}, parent) {
  detach(initCameras());
}

VideoRecordingScreenState::~VideoRecordingScreenState() {
  cancelRecordingTimer();
  disposeCameras();
}

// 75 seconds give "01:15"; 3725 seconds are 62 minutes and 5 seconds and give "02:05".
QString VideoRecordingScreenState::fmt(std::chrono::seconds duration) {
  const qint64 seconds = duration.count();
  return s("%1:%2").arg((seconds / 60) % 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void VideoRecordingScreenState::setMaxDurationSeconds(int seconds) {
  // The ticker reads the limit at each tick, so a change also applies to a recording under way.
  maxDuration_ = std::chrono::seconds(seconds);
  Q_EMIT changed();
}

QCoro::Task<void> VideoRecordingScreenState::onRecordPressedTask() {
  const auto camera = cameraController();
  if (!camera || !camera->isOpened() || recordBusy_) co_return;
  QPointer self(this);
  // Held through the whole start or stop; a press in between returns at the check above.
  recordBusy_ = true;
  if (isRecording_) {
    co_await stopRecording(camera);
  } else {
    co_await startRecording(camera);
  }
  if (self) recordBusy_ = false;
}

QCoro::Task<void> VideoRecordingScreenState::startRecording(std::shared_ptr<CaptureCamera> camera) {
  QPointer self(this);
  std::exception_ptr failure;
  try {
    co_await camera->startVideoRecording();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    reportCameraFailure(s("Start error: "), failure, *camera);
    co_return;
  }
  if (!mounted()) co_return;
  // Set only once the camera has started, so a failed start leaves the screen as it was and no
  // ticker runs.
  isRecording_ = true;
  elapsed_ = std::chrono::seconds(0);
  Q_EMIT changed();
  // The new number also retires any older ticker still asleep.
  detach(runRecordingTimer(++recordingTimer_));
}

QCoro::Task<void> VideoRecordingScreenState::stopRecording(std::shared_ptr<CaptureCamera> camera) {
  QPointer self(this);
  // No tick runs while the recording stops.
  cancelRecordingTimer();
  QString path;
  std::exception_ptr failure;
  try {
    path = co_await camera->stopVideoRecording();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    // The video of a failed stop is not handed on.
    isRecording_ = false;
    // With isRecording_ false again, the close button and the back gesture can leave the page.
    reportCameraFailure(s("Stop error: "), failure, *camera);
    co_return;
  }
  // isRecording_ stays true here, which keeps close, back and switch inactive until the page goes
  // with its video.
  if (mounted()) releaseAndPop(path);
}

void VideoRecordingScreenState::onRecordPressed() { detach(onRecordPressedTask()); }

namespace {
int tickersAsleep = 0;  // UI thread only
}  // namespace

int VideoRecordingScreenState::recordingTickersAsleep() { return tickersAsleep; }

QCoro::Task<void> VideoRecordingScreenState::runRecordingTimer(quint64 timer) {
  ++tickersAsleep;
  // Counts down on every way out, including an exception or the destruction of the coroutine's
  // frame.
  const auto awake = qScopeGuard([] { --tickersAsleep; });
  QPointer self(this);
  const std::shared_ptr<gt::GuardTourClock> clock = this->clock();
  for (;;) {
    co_await clock->sleep(kTick);
    // self comes first, because the other two checks read the state itself.
    if (!self || !mounted() || recordingTimer_ != timer) co_return;
    const std::chrono::seconds next = elapsed_ + kTick;
    // With the default of 300 seconds, the tick after 299 makes next 300 and stops the recording,
    // so "04:59" is the last time shown.
    if (next >= maxDuration_) {
      // The last tick stops the recording: the longest time shown is one tick short of the limit.
      co_await onRecordPressedTask();
      co_return;
    }
    elapsed_ = next;
    Q_EMIT changed();
  }
}

void VideoRecordingScreenState::switchCamera() {
  // recordBusy_ covers the wait for a start, when isRecording_ is still false.
  if (isRecording_ || recordBusy_) return;
  CameraControllerMixin::switchCamera();
}

void VideoRecordingScreenState::close() {
  // While recording, the page is left through the record button, which keeps the video.
  if (!isRecording_) releaseAndPop(std::nullopt);
}

void VideoRecordingScreenState::backGesture() {
  if (!isRecording_) releaseAndPop(std::nullopt);
}

}  // namespace ktr
