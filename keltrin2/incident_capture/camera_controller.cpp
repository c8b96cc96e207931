/*
 * Runs a camera for a capture page from listing to release. initCameras picks the cameras and
 * hands one to initCamera, which switching reuses; the current camera sits in one shared pointer
 * that the torch, focus and leaving steps read. The steps that wait are coroutines, and the page
 * can close or the camera change meanwhile, so each holds a weak pointer to the state and checks
 * it before touching the state again. Leaving takes the camera out first and pops the page on a
 * later pass of the event loop.
 */
#include "keltrin2/incident_capture/camera_controller.h"

#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>

#include "guard_tour_feature/helpers/guard_tour_errors.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/navigation/navigator.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

Q_LOGGING_CATEGORY(lcIncidentCapture, "keltrin.incident_capture")

std::shared_ptr<gt::GuardTourClock>& sharedClock() {
  static std::shared_ptr<gt::GuardTourClock> clock = std::make_shared<gt::SystemGuardTourClock>();
  return clock;
}

}  // namespace

// The page key is read once, here, so the state must be created while its own page is the current
// one. The clock is copied too: a later setClock reaches only states created after it.
CameraControllerMixin::CameraControllerMixin(Settings settings, QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      facility_(CameraFacilities::current()),
      clock_(sharedClock()),
      pageKey_(Navigator::instance().currentPageKey()) {}

CameraControllerMixin::~CameraControllerMixin() { disposeCameras(); }

// Null puts the system clock back.
void CameraControllerMixin::setClock(std::shared_ptr<gt::GuardTourClock> clock) {
  sharedClock() = clock ? std::move(clock) : std::make_shared<gt::SystemGuardTourClock>();
}

// The outer loop runs over the lens directions, so the result is ordered back then front whatever
// the input order: front A, back B, back C gives B, A.
QList<CameraDescription> CameraControllerMixin::pickPrimaryBackAndFront(const QList<CameraDescription>& cameras) {
  QList<CameraDescription> picked;
  for (const LensDirection lens : {LensDirection::back, LensDirection::front}) {
    const auto found = std::find_if(cameras.begin(), cameras.end(),
                                    [lens](const CameraDescription& camera) { return camera.lens == lens; });
    if (found != cameras.end()) picked << *found;
  }
  return picked;
}

bool CameraControllerMixin::isFrontCamera() const {
  return cameraController_ && cameraController_->description().lens == LensDirection::front;
}

QSizeF CameraControllerMixin::previewSize() const {
  return cameraController_ ? QSizeF(cameraController_->previewSize()) : QSizeF();
}

void CameraControllerMixin::setPreviewSink(QObject* sink) {
  // An object that is not a video sink becomes null. The sink is remembered even with no camera,
  // because initCamera hands it to the next one.
  previewSink_ = qobject_cast<QVideoSink*>(sink);
  if (cameraController_) cameraController_->setPreviewSink(previewSink_);
  Q_EMIT changed();
}

// Frames of 1280 by 720 in an area of 360 by 800 give 720 by 1280. Equal sides count as upright,
// so unknown frames give 1 by 1.
QSizeF CameraControllerMixin::previewBox(qreal areaWidth, qreal areaHeight) const {
  const QSizeF frames = previewSize();
  const qreal width = frames.width() > 0 ? frames.width() : 1;
  const qreal height = frames.height() > 0 ? frames.height() : 1;
  const bool framesWide = width > height;
  const bool areaWide = areaWidth > areaHeight;
  return framesWide == areaWide ? QSizeF(width, height) : QSizeF(height, width);
}

// Key 0 skips the Navigator check; such a state counts as shown until it is disposed.
bool CameraControllerMixin::mounted() const {
  return !disposed_ && (pageKey_ == 0 || Navigator::instance().containsPage(pageKey_));
}

void CameraControllerMixin::log(const QString& line) const {
  qCInfo(lcIncidentCapture).noquote() << u'[' + settings_.logTag + s("] ") + line;
}

// A CameraError with a key is translated and one without gives its own words. A null pointer and
// other exceptions fall through to the general error text.
QString CameraControllerMixin::failureText(const std::exception_ptr& failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const CameraError& error) {
    if (!error.key().isEmpty()) return AppLocalizations::translate(error.key());
    return QString::fromUtf8(error.what());
  } catch (...) {
  }
  return gt::errorText(failure);
}

void CameraControllerMixin::setCameraError(const QString& text) {
  cameraError_ = text;
  Q_EMIT changed();
}

void CameraControllerMixin::reportCameraFailure(const QString& step, const std::exception_ptr& failure,
                                                const CaptureCamera& camera) {
  // A camera let go on purpose (the page leaves, another camera opens) has not failed.
  if (camera.isClosed()) return;
  log(step + failureText(failure));
  if (mounted()) setCameraError(failureText(failure));
}

// --- choosing and opening --------------------------------------------------------------------------

QCoro::Task<void> CameraControllerMixin::initCameras() {
  QPointer self(this);
  std::exception_ptr failure;
  try {
    // Thrown inside the try so that a missing facility takes the same path to the error view as a
    // failed listing.
    if (!facility_) throw CameraError(s("This device offers no camera."), s("camera_not_supported"));
    const QList<CameraDescription> available = co_await facility_->availableCameras();
    // A page that left while the cameras were listed opens none.
    if (!self || !mounted()) co_return;
    log(s("Available cameras: ") + QString::number(available.size()));
    cameras_ = pickPrimaryBackAndFront(available);
    log(s("Filtered to ") + QString::number(cameras_.size()) + s(" primary cameras"));
    Q_EMIT changed();
    if (cameras_.isEmpty()) {
      // The camera's own words are English in every language.
      setCameraError(s("No cameras found."));
      co_return;
    }
    const auto back = std::find_if(cameras_.begin(), cameras_.end(),
                                   [](const CameraDescription& camera) { return camera.lens == LensDirection::back; });
    selectedCameraIndex_ = back == cameras_.end() ? 0 : int(back - cameras_.begin());
    co_await initCamera(cameras_.at(selectedCameraIndex_));
  } catch (...) {
    // Only a local is touched here: the state may have been destroyed during the wait, so self is
    // checked before anything is logged or shown.
    failure = std::current_exception();
  }
  if (!failure || !self) co_return;
  log(s("Init error: ") + failureText(failure));
  if (mounted()) setCameraError(failureText(failure));
}

QCoro::Task<void> CameraControllerMixin::initCamera(CameraDescription description) {
  QPointer self(this);
  // The member is emptied before the old camera is closed, and a closed camera's late failures are
  // dropped by reportCameraFailure.
  if (const auto previous = std::exchange(cameraController_, nullptr)) previous->close();
  // The local pointer keeps this camera alive through the waits below, even when the member moves
  // on to another one.
  const auto camera = facility_->createCamera(description, settings_.recordsAudio);
  cameraController_ = camera;
  camera->setPreviewSink(previewSink_);
  Q_EMIT changed();
  std::exception_ptr failure;
  try {
    co_await camera->open();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    reportCameraFailure(s("Camera init error: "), failure, *camera);
    co_return;
  }
  // switchCameraTask turns the mode off before it comes here, so this applies when a camera is
  // opened with the torch still chosen.
  if (flashMode_ == FlashMode::torch) {
    try {
      co_await camera->setFlashMode(FlashMode::torch);
    } catch (...) {
      // The torch the user chose stays chosen; the camera that cannot light it still opens.
    }
    if (!self) co_return;
  }
  // While this camera was opening, another initCamera or releaseAndPop may have replaced it;
  // marking the state ready would then describe the wrong camera.
  if (!mounted() || cameraController_ != camera) co_return;
  isCameraReady_ = true;
  cameraError_.reset();
  Q_EMIT changed();
}

QCoro::Task<void> CameraControllerMixin::switchCameraTask() {
  if (cameras_.size() < 2 || isSwitchingCamera_) co_return;
  QPointer self(this);
  isSwitchingCamera_ = true;
  isCameraReady_ = false;
  // Wraps around: with two cameras, index 1 becomes (1 + 1) % 2 = 0.
  selectedCameraIndex_ = (selectedCameraIndex_ + 1) % int(cameras_.size());
  flashMode_ = FlashMode::off;
  Q_EMIT changed();
  co_await initCamera(cameras_.at(selectedCameraIndex_));
  if (!self || !mounted()) co_return;
  // Reached after a failed opening too, since initCamera reports that failure itself, so the user
  // can switch back.
  isSwitchingCamera_ = false;
  Q_EMIT changed();
}

void CameraControllerMixin::switchCamera() { detach(switchCameraTask()); }

// --- torch and focus ----------------------------------------------------------------------------------

QCoro::Task<void> CameraControllerMixin::toggleFlashTask() {
  const auto camera = cameraController_;
  if (!camera || !camera->isOpened()) co_return;
  QPointer self(this);
  // The mode changes only after the camera has accepted it, so a failed toggle leaves torchOn as
  // it was.
  const FlashMode wanted = flashMode_ == FlashMode::off ? FlashMode::torch : FlashMode::off;
  std::exception_ptr failure;
  try {
    co_await camera->setFlashMode(wanted);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    log(s("Flash toggle error: ") + failureText(failure));
  } else {
    flashMode_ = wanted;
  }
  if (mounted()) Q_EMIT changed();
}

void CameraControllerMixin::toggleFlash() { detach(toggleFlashTask()); }

QCoro::Task<void> CameraControllerMixin::handleTapToFocusTask(QPointF position, QSizeF area) {
  const auto camera = cameraController_;
  if (!camera || !camera->isOpened() || area.width() <= 0 || area.height() <= 0) co_return;
  QPointer self(this);
  // Turns the tap into fractions of the area: (90, 400) in 360 by 800 gives (0.25, 0.5). Taps
  // outside are clamped to the edge, and the size check above rules out a division by zero.
  const QPointF point(std::clamp(position.x() / area.width(), 0.0, 1.0), std::clamp(position.y() / area.height(), 0.0, 1.0));
  std::exception_ptr failure;
  try {
    co_await camera->setFocusPoint(point);
    co_await camera->setExposurePoint(point);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  // The ring shows where the user tapped, also when the camera could not focus there.
  if (failure) log(s("Focus error: ") + failureText(failure));
  if (!mounted()) co_return;
  // Kept in the area's own coordinates, unlike the fractions sent to the camera.
  focusPoint_ = position;
  // A second tap 500 ms after the first takes a new number, so the first wait ends at 800 ms, sees
  // the mismatch and leaves the newer ring alone.
  const quint64 ring = ++focusTimer_;
  Q_EMIT changed();
  const std::shared_ptr<gt::GuardTourClock> clock = clock_;
  co_await clock->sleep(kFocusRingTime);
  if (!self || !mounted() || focusTimer_ != ring) co_return;
  focusPoint_.reset();
  Q_EMIT changed();
}

void CameraControllerMixin::handleTapToFocus(qreal x, qreal y, qreal maxWidth, qreal maxHeight) {
  detach(handleTapToFocusTask(QPointF(x, y), QSizeF(maxWidth, maxHeight)));
}

// --- leaving ------------------------------------------------------------------------------------------

void CameraControllerMixin::releaseAndPop(std::optional<QString> path) {
  // Taking the camera out first makes isCameraOpened false before changed is emitted, so the view
  // can drop its preview while the camera is still alive in the lambda.
  const std::shared_ptr<CaptureCamera> camera = std::exchange(cameraController_, nullptr);
  if (camera) camera->pausePreview();
  isCameraReady_ = false;
  Q_EMIT changed();
  // After the frame that no longer draws the preview.
  QTimer::singleShot(0, this, [this, camera, path = std::move(path)] {
    if (camera) camera->close();
    // Popping only while this page is on top keeps it from closing a page opened above it.
    if (!mounted() || Navigator::instance().currentPageKey() != pageKey_) return;
    Navigator::instance().pop(path ? QVariant(*path) : QVariant());
  });
}

// May run more than once: a derived destructor calls it and the base destructor calls it again,
// when no camera is left to close.
void CameraControllerMixin::disposeCameras() {
  disposed_ = true;
  ++focusTimer_;
  if (const auto camera = std::exchange(cameraController_, nullptr)) camera->close();
}

}  // namespace ktr
