/*
 * Drives a camera connection through awaitable steps, once over Qt Multimedia and once as a
 * scripted fake that writes real JPEG files and has ffmpeg make its clips. In both, callbacks
 * store what happened and emit the shared signal settled(); a waiting coroutine then looks again
 * at its own condition and at whether the connection was closed or failed. close() raises the
 * closed flag and emits the same signal, which lets the waits end. A facility lists the cameras
 * and creates unopened connections, and one process-wide facility is handed to the callers.
 */
#include "keltrin2/services/capture_camera.h"

#include <QAudioInput>
#include <QCamera>
#include <QCameraDevice>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageCapture>
#include <QLoggingCategory>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QProcess>
#include <QStandardPaths>
#include <QTransform>
#include <QUrl>

#include <qcoro/qcorosignal.h>

#include <algorithm>

#include "guard_tour_feature/services/incident_media_service.h"
#include "keltrin2/services/qr_camera_source.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

Q_LOGGING_CATEGORY(lcCaptureCamera, "keltrin.services.capture_camera")

constexpr QFileDevice::Permissions kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr int kOpenTimeoutMs = 10000;
// ffmpeg makes a fake clip in about a second; one that takes a minute is stuck.
constexpr int kFakeClipTimeoutMs = 60000;

// Steps on a closed connection and waits cut short by close() fail with this one error, so a
// caller can tell them by the key camera_closed whichever step was under way.
CameraError closedError() { return CameraError(s("The camera was closed."), s("camera_closed")); }

// A new file in the incident's private capture folder.
QString newCaptureFile(const QString& prefix, const QString& extension) {
  return gt::media_capture_folder::newFilePath(prefix, extension, QDateTime::currentMSecsSinceEpoch());
}

LensDirection lensOf(QCameraDevice::Position position) {
  switch (position) {
    case QCameraDevice::BackFace:
      return LensDirection::back;
    // A desktop's webcam says nothing of its side: it looks at whoever sits at the screen.
    case QCameraDevice::FrontFace:
    case QCameraDevice::UnspecifiedPosition:
      return LensDirection::front;
  }
  return LensDirection::external;
}

QString lensName(LensDirection lens) {
  switch (lens) {
    case LensDirection::back:
      return s("back");
    case LensDirection::front:
      return s("front");
    case LensDirection::external:
      break;
  }
  return s("external");
}

}  // namespace

// --- CaptureCamera -------------------------------------------------------------------------------

void CaptureCamera::close() {
  if (closed_) return;
  // The flag goes up before doClose(), because stopping the device can itself emit settled(), and
  // a waiter woken then must already find the connection closed. It also makes a nested or
  // repeated close() return at once.
  closed_ = true;
  opened_ = false;
  doClose();
  // Wakes waits that no platform signal would end, such as one for a picture that will not come
  // now.
  Q_EMIT settled();
}

void CaptureCamera::throwIfClosed() const {
  if (closed_) throw closedError();
}

// Any settled() ends this wait, whichever step it belongs to, so callers test their own condition
// again, usually in a loop. The camera must outlive the wait, since the coroutine goes on using
// it.
QCoro::Task<void> CaptureCamera::nextSettle() { co_await qCoro(this, &CaptureCamera::settled); }

// --- Qt Multimedia -------------------------------------------------------------------------------

namespace {

class QtCaptureCamera final : public CaptureCamera {
 public:
  QtCaptureCamera(const QCameraDevice& device, CameraDescription description, bool recordsAudio)
      : CaptureCamera(std::move(description), recordsAudio), camera_(std::make_unique<QCamera>(device)) {
    // The largest picture the camera offers; the frame rate and pixel format are its own choice.
    const QList<QCameraFormat> formats = device.videoFormats();
    // Compares by pixel count, in 64 bits so that the product cannot overflow an int: 1920x1080
    // gives 2073600 and beats 1280x960 with 1228800. Of equal areas the first one listed stays.
    const auto largest = std::max_element(formats.begin(), formats.end(), [](const QCameraFormat& a, const QCameraFormat& b) {
      return qint64(a.resolution().width()) * a.resolution().height() < qint64(b.resolution().width()) * b.resolution().height();
    });
    // A device that lists no formats, such as the null one createCamera() has for an unknown id,
    // keeps the camera's default format.
    if (largest != formats.end()) camera_->setCameraFormat(*largest);
    session_.setCamera(camera_.get());
    session_.setImageCapture(&imageCapture_);
    session_.setRecorder(&recorder_);
    if (recordsAudio) {
      audioInput_ = std::make_unique<QAudioInput>();
      session_.setAudioInput(audioInput_.get());
    }
    QMediaFormat format(QMediaFormat::MPEG4);
    format.setVideoCodec(QMediaFormat::VideoCodec::H264);
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    recorder_.setMediaFormat(format);
    recorder_.setQuality(QMediaRecorder::HighQuality);

    openTimeout_.setSingleShot(true);
    openTimeout_.setInterval(kOpenTimeoutMs);
    connect(&openTimeout_, &QTimer::timeout, this, [this] {
      // The timer only leaves a mark; open() throws when it wakes, so the failure reaches whoever
      // awaits it.
      timedOut_ = true;
      Q_EMIT settled();
    });
    connect(camera_.get(), &QCamera::activeChanged, this, &CaptureCamera::settled);
    connect(camera_.get(), &QCamera::errorOccurred, this, [this](QCamera::Error, const QString& text) {
      error_ = text;
      Q_EMIT settled();
    });
    connect(&imageCapture_, &QImageCapture::imageSaved, this, [this](int id, const QString& fileName) {
      // Only the picture asked for last counts: a late file from an earlier request does not end
      // the wait of a newer one.
      if (id == pictureId_) savedPicture_ = fileName;
      Q_EMIT settled();
    });
    connect(&imageCapture_, &QImageCapture::errorOccurred, this, [this](int id, QImageCapture::Error, const QString& text) {
      // An id of -1 names no capture request, so its error is taken as the failure of the current
      // one.
      if (id == pictureId_ || id == -1) error_ = text;
      Q_EMIT settled();
    });
    connect(&recorder_, &QMediaRecorder::recorderStateChanged, this, &CaptureCamera::settled);
    connect(&recorder_, &QMediaRecorder::errorOccurred, this, [this](QMediaRecorder::Error, const QString& text) {
      error_ = text;
      Q_EMIT settled();
    });
  }
  // close() is called here and not in the base destructor, where doClose() would no longer reach
  // this class. The members it stops still exist at this point.
  ~QtCaptureCamera() override { close(); }

  QSize previewSize() const override { return camera_->cameraFormat().resolution(); }

  void setPreviewSink(QVideoSink* sink) override {
    // Drops the destroyed connection of the previous sink; otherwise the end of that sink would
    // later take the preview away from the new one.
    if (sink_) sink_->disconnect(this);
    sink_ = sink;
    // A page's preview may go before its camera: the session never keeps a sink that is gone.
    if (sink) connect(sink, &QObject::destroyed, this, [this] { session_.setVideoSink(nullptr); });
    if (!paused_) session_.setVideoSink(sink);
  }

  QCoro::Task<void> open() override {
    throwIfClosed();
    // A failure left over from an earlier step would otherwise be thrown at the first wake.
    error_.clear();
    timedOut_ = false;
    openTimeout_.start();
    camera_->start();
    // A change of the active state, an error, the timeout and close() all wake this loop. A closed
    // connection or a reported error is thrown before the timeout is considered, so the more exact
    // cause wins.
    while (!camera_->isActive()) {
      co_await nextSettle();
      throwFailure();
      if (timedOut_) throw CameraError(s("The camera did not open in time."), s("camera_open_timeout"));
    }
    openTimeout_.stop();
    setOpened(true);
  }

  QCoro::Task<void> setFlashMode(FlashMode mode) override {
    throwIfClosed();
    const QCamera::TorchMode torch = mode == FlashMode::torch ? QCamera::TorchOn : QCamera::TorchOff;
    if (!camera_->isTorchModeSupported(torch)) {
      // A camera without a torch is already as dark as asked.
      if (mode == FlashMode::torch) throw CameraError(s("This camera has no torch."), s("camera_no_torch"));
    } else {
      camera_->setTorchMode(torch);
    }
    // The flash is separate from the torch: even in torch mode it is switched off where the camera
    // allows it, so a picture is lit by the torch alone.
    if (camera_->isFlashModeSupported(QCamera::FlashOff)) camera_->setFlashMode(QCamera::FlashOff);
    co_return;
  }

  QCoro::Task<void> setFocusPoint(QPointF point) override {
    throwIfClosed();
    if (!camera_->supportedFeatures().testFlag(QCamera::Feature::CustomFocusPoint)) {
      throw CameraError(s("This camera cannot focus on a point."), s("camera_no_focus_point"));
    }
    camera_->setCustomFocusPoint(point);
    co_return;
  }

  // Qt's camera meters the whole picture and offers no point to meter on: there is nothing to set.
  QCoro::Task<void> setExposurePoint(QPointF) override {
    throwIfClosed();
    co_return;
  }

  QCoro::Task<QString> takePicture() override {
    throwIfClosed();
    error_.clear();
    savedPicture_.clear();
    // captureToFile() returns the request's id, which the handlers set up in the constructor
    // compare with. A negative id means that the capture did not start, so there is nothing to
    // wait for.
    pictureId_ = imageCapture_.captureToFile(newCaptureFile(s("photo_"), s(".jpg")));
    if (pictureId_ < 0) throw CameraError(imageCapture_.errorString());
    // The imageSaved handler sets the name, so the loop ends once the file is written, not when
    // the picture is exposed.
    while (savedPicture_.isEmpty()) {
      co_await nextSettle();
      throwFailure();
    }
    QFile::setPermissions(savedPicture_, kOwnerFile);
    co_return QString(savedPicture_);
  }

  QCoro::Task<void> startVideoRecording() override {
    throwIfClosed();
    error_.clear();
    recorder_.setOutputLocation(QUrl::fromLocalFile(newCaptureFile(s("video_"), s(".mp4"))));
    recorder_.record();
    // record() only asks for the start; the state changes when the recorder really runs. A refusal
    // arrives as an error and ends the loop through throwFailure().
    while (recorder_.recorderState() != QMediaRecorder::RecordingState) {
      co_await nextSettle();
      throwFailure();
    }
  }

  QCoro::Task<QString> stopVideoRecording() override {
    throwIfClosed();
    error_.clear();
    recorder_.stop();
    while (recorder_.recorderState() != QMediaRecorder::StoppedState) {
      co_await nextSettle();
      throwFailure();
    }
    // Needed when the recorder was already stopped or stops within stop(): the loop above then
    // never runs, and an error raised during stop() would go unseen.
    throwFailure();
    // The recorder may settle on a location other than the one asked for, so the path comes from
    // actualLocation(). A stop that reports no error but leaves no file still counts as a failure.
    const QString path = recorder_.actualLocation().toLocalFile();
    if (path.isEmpty() || !QFileInfo::exists(path)) {
      throw CameraError(s("The video could not be written."), s("camera_video_not_written"));
    }
    QFile::setPermissions(path, kOwnerFile);
    co_return path;
  }

  void pausePreview() override {
    paused_ = true;
    session_.setVideoSink(nullptr);
  }

 protected:
  void doClose() override {
    openTimeout_.stop();
    // The recording is stopped before the camera that feeds it; its file is not waited for here.
    if (recorder_.recorderState() != QMediaRecorder::StoppedState) recorder_.stop();
    session_.setVideoSink(nullptr);
    camera_->stop();
  }

 private:
  void throwFailure() {
    throwIfClosed();
    // std::exchange empties error_ as it throws, so one failure is reported once and does not hit
    // the next wait.
    if (!error_.isEmpty()) throw CameraError(std::exchange(error_, {}));
  }

  std::unique_ptr<QCamera> camera_;
  std::unique_ptr<QAudioInput> audioInput_;
  QImageCapture imageCapture_;
  QMediaRecorder recorder_;
  // Declared after the camera, the audio input, the image capture and the recorder, so it is
  // destroyed before them and is never left pointing at a part that is gone.
  QMediaCaptureSession session_;
  QPointer<QVideoSink> sink_;
  QTimer openTimeout_;
  QString error_;
  QString savedPicture_;
  int pictureId_ = -1;
  bool timedOut_ = false;
  bool paused_ = false;
};

}  // namespace

QCoro::Task<QList<CameraDescription>> QtCameraFacility::availableCameras() {
  QList<CameraDescription> cameras;
  for (const QCameraDevice& device : QMediaDevices::videoInputs()) {
    cameras << CameraDescription{QString::fromUtf8(device.id()), device.description(), lensOf(device.position())};
  }
  co_return cameras;
}

std::shared_ptr<CaptureCamera> QtCameraFacility::createCamera(const CameraDescription& description, bool recordsAudio) {
  QCameraDevice device;
  for (const QCameraDevice& candidate : QMediaDevices::videoInputs()) {
    // The device list is read afresh, so a camera unplugged since the listing matches nothing and
    // leaves a null device. The connection is made all the same; this call reports no failure.
    if (QString::fromUtf8(candidate.id()) == description.id) device = candidate;
  }
  return std::make_shared<QtCaptureCamera>(device, description, recordsAudio);
}

// --- the fake ------------------------------------------------------------------------------------

namespace {

class FakeCaptureCamera final : public CaptureCamera {
 public:
  FakeCaptureCamera(std::shared_ptr<FakeCameraFacility> facility, CameraDescription description, bool recordsAudio)
      : CaptureCamera(std::move(description), recordsAudio), facility_(std::move(facility)) {
    QImage picture = facility_->script().picture;
    // A front camera shows the scene as a mirror does.
    if (this->description().lens == LensDirection::front) picture = picture.mirrored(true, false);
    picture_ = picture;
    frames_.setInterval(100);
    connect(&frames_, &QTimer::timeout, this, &FakeCaptureCamera::showFrame);
  }
  ~FakeCaptureCamera() override { close(); }

  void finishOpening() {
    // The release is remembered, so finishOpening() may come before open(), which then does not
    // wait.
    released_ = true;
    Q_EMIT settled();
  }

  QSize previewSize() const override { return picture_.size(); }

  void setPreviewSink(QVideoSink* sink) override {
    sink_ = sink;
    showFrame();
  }

  QCoro::Task<void> open() override {
    throwIfClosed();
    facility_->note(s("open ") + lensName(description().lens) + (recordsAudio() ? s(" with sound") : QString()));
    // Without holdOpening the release comes from the event loop, so open() completes
    // asynchronously, as it does with a device. With it, only finishOpening() or close() ends the
    // wait.
    if (!facility_->script().holdOpening) QTimer::singleShot(0, this, [this] { finishOpening(); });
    while (!released_) {
      co_await nextSettle();
      throwIfClosed();
    }
    failIfScripted(facility_->script().openError);
    // showFrame() draws only on an opened camera, so the flag must be set before the first frame.
    setOpened(true);
    frames_.start();
    showFrame();
  }

  QCoro::Task<void> setFlashMode(FlashMode mode) override {
    throwIfClosed();
    facility_->note(mode == FlashMode::torch ? s("flash torch") : s("flash off"));
    failIfScripted(facility_->script().torchError);
    co_return;
  }

  QCoro::Task<void> setFocusPoint(QPointF point) override {
    throwIfClosed();
    facility_->note(s("focus %1,%2").arg(point.x(), 0, 'f', 2).arg(point.y(), 0, 'f', 2));
    failIfScripted(facility_->script().focusError);
    co_return;
  }

  QCoro::Task<void> setExposurePoint(QPointF point) override {
    throwIfClosed();
    facility_->note(s("exposure %1,%2").arg(point.x(), 0, 'f', 2).arg(point.y(), 0, 'f', 2));
    co_return;
  }

  QCoro::Task<QString> takePicture() override {
    throwIfClosed();
    facility_->note(s("picture"));
    // The file comes later, as a camera's does: a second tap meanwhile finds the first under way.
    co_await nextTurn();
    failIfScripted(facility_->script().pictureError);
    const QString path = newCaptureFile(s("photo_"), s(".jpg"));
    if (picture_.isNull() || !picture_.save(path, "JPG", 90)) {
      throw CameraError(s("The picture could not be written."), s("camera_picture_not_written"));
    }
    QFile::setPermissions(path, kOwnerFile);
    co_return path;
  }

  QCoro::Task<void> startVideoRecording() override {
    throwIfClosed();
    facility_->note(s("record"));
    co_await nextTurn();
    failIfScripted(facility_->script().startError);
    recording_.start();
  }

  QCoro::Task<QString> stopVideoRecording() override {
    throwIfClosed();
    facility_->note(s("stop"));
    co_await nextTurn();
    failIfScripted(facility_->script().stopError);
    // Whole seconds, kept between 1 and 300: 400 ms gives 0 and becomes 1, 12700 ms gives 12, and
    // 400 s becomes 300. A stop without a running recording also yields 1.
    const qint64 seconds = std::clamp<qint64>(recording_.isValid() ? recording_.elapsed() / 1000 : 0, 1, 300);
    recording_.invalidate();
    co_return co_await makeClip(int(seconds));
  }

  void pausePreview() override {
    facility_->note(s("pause"));
    paused_ = true;
    frames_.stop();
  }

 protected:
  void doClose() override {
    facility_->note(s("close"));
    frames_.stop();
    // makeClip() watches the process and not the closed flag, so the kill is what ends its wait
    // early.
    if (clipMaker_) clipMaker_->kill();
  }

 private:
  void showFrame() {
    // The timer, open() and setPreviewSink() all call this without checking first, so a missing
    // sink, an unopened or paused camera and a null picture are sorted out here.
    if (sink_ && isOpened() && !paused_ && !picture_.isNull()) sink_->setVideoFrame(videoFrameOf(picture_));
  }
  void failIfScripted(const QString& error) const {
    throwIfClosed();
    if (!error.isEmpty()) throw CameraError(error);
  }
  // One pass of the event loop, ended early by close().
  QCoro::Task<void> nextTurn() {
    QTimer::singleShot(0, this, [this] { Q_EMIT settled(); });
    co_await nextSettle();
    throwIfClosed();
  }

  // The picture for `seconds`, with a tone: a video with sound, as the recorder makes. ffmpeg
  // runs with an argument list; no shell ever sees a path.
  QCoro::Task<QString> makeClip(int seconds) {
    const QString ffmpeg = QStandardPaths::findExecutable(s("ffmpeg"));
    if (ffmpeg.isEmpty()) throw CameraError(s("Recording needs ffmpeg, which is not installed."), s("camera_fake_needs_ffmpeg"));
    const QString frame = newCaptureFile(s("frame_"), s(".png"));
    QImage picture = picture_.isNull() ? QImage(320, 240, QImage::Format_RGB32) : picture_;
    if (picture_.isNull()) picture.fill(Qt::darkGray);
    // Even sides, as the video encoder wants them.
    picture = picture.copy(0, 0, picture.width() & ~1, picture.height() & ~1);
    if (!picture.save(frame, "PNG")) throw CameraError(s("The video could not be written."), s("camera_video_not_written"));
    const QString path = newCaptureFile(s("video_"), s(".mp4"));
    // Held as a member so that doClose() can kill it while this coroutine waits.
    clipMaker_ = std::make_unique<QProcess>();
    clipMaker_->setProgram(ffmpeg);
    // Ten frames a second keep ffmpeg's work small.
    clipMaker_->setArguments({s("-nostdin"), s("-hide_banner"), s("-loglevel"), s("error"), s("-loop"), s("1"),
                              s("-framerate"), s("10"), s("-i"), frame, s("-f"), s("lavfi"), s("-i"),
                              s("sine=frequency=440:sample_rate=44100"), s("-t"), QString::number(seconds),
                              s("-c:v"), s("libx264"), s("-pix_fmt"), s("yuv420p"), s("-c:a"), s("aac"),
                              s("-ac"), s("2"), s("-shortest"), path});
    QProcess* process = clipMaker_.get();
    connect(process, &QProcess::finished, this, &CaptureCamera::settled);
    // A process that fails to start emits errorOccurred but not finished, so without this
    // connection the loop below could go on waiting.
    connect(process, &QProcess::errorOccurred, this, &CaptureCamera::settled);
    QTimer limit;
    limit.setSingleShot(true);
    // A killed process counts as a crash exit, so running into the time limit ends in the same
    // failure as a bad encode.
    connect(&limit, &QTimer::timeout, process, &QProcess::kill);
    limit.start(kFakeClipTimeoutMs);
    process->start();
    while (process->state() != QProcess::NotRunning) co_await nextSettle();
    // The frame is removed before the outcome is looked at, so it goes whether the clip was made,
    // failed or was cut short by close().
    QFile::remove(frame);
    // The file's size is checked as well, because after a failed start the exit status and code
    // can still read as normal and 0.
    const bool made = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0 && QFileInfo(path).size() > 0;
    if (!made) qCWarning(lcCaptureCamera).noquote() << "ffmpeg could not make the clip:" << process->readAllStandardError();
    clipMaker_.reset();
    // A kill from close() also leaves the clip unmade, so the closed check comes first and the
    // caller gets camera_closed rather than a write failure.
    throwIfClosed();
    if (!made) {
      QFile::remove(path);
      throw CameraError(s("The video could not be written."), s("camera_video_not_written"));
    }
    QFile::setPermissions(path, kOwnerFile);
    co_return path;
  }

  std::shared_ptr<FakeCameraFacility> facility_;
  QImage picture_;
  QPointer<QVideoSink> sink_;
  QTimer frames_;
  QElapsedTimer recording_;
  std::unique_ptr<QProcess> clipMaker_;
  bool released_ = false;
  bool paused_ = false;
};

}  // namespace

FakeCameraFacility::FakeCameraFacility(Script script) : script_(std::move(script)) {}

// Offers two cameras, back and front, over the same picture; the front one shows it mirrored.
std::shared_ptr<FakeCameraFacility> FakeCameraFacility::showing(const QImage& picture) {
  Script script;
  script.cameras = {{s("fake-back"), s("Fake back camera"), LensDirection::back},
                    {s("fake-front"), s("Fake front camera"), LensDirection::front}};
  script.picture = picture;
  return std::make_shared<FakeCameraFacility>(std::move(script));
}

QCoro::Task<QList<CameraDescription>> FakeCameraFacility::availableCameras() {
  note(s("list"));
  if (!script_.listError.isEmpty()) throw CameraError(script_.listError);
  // A copy: QCoro's co_return moves from what it is given, and the script lists them again next time.
  co_return QList<CameraDescription>(script_.cameras);
}

std::shared_ptr<CaptureCamera> FakeCameraFacility::createCamera(const CameraDescription& description, bool recordsAudio) {
  // The camera keeps its facility: the script and the journal outlive whoever made it.
  auto camera = std::make_shared<FakeCaptureCamera>(shared_from_this(), description, recordsAudio);
  // A weak entry: the camera owns a share of its facility, so a strong one here would make a cycle
  // that keeps both alive.
  cameras_ << QPointer<CaptureCamera>(camera.get());
  return camera;
}

void FakeCameraFacility::finishOpening() {
  // Only createCamera() fills the list, and with nothing but FakeCaptureCamera, which makes the
  // cast valid. A camera not yet opened is released too, so its later open() does not wait.
  for (const QPointer<CaptureCamera>& camera : cameras_) {
    if (camera) static_cast<FakeCaptureCamera*>(camera.data())->finishOpening();
  }
}

// --- the program's facility ----------------------------------------------------------------------

namespace {
std::shared_ptr<CameraFacility>& currentFacility() {
  // Null until set() is called. Replacing it leaves existing connections working: a fake one holds
  // its own facility, and a Qt one needs none.
  static std::shared_ptr<CameraFacility> facility;
  return facility;
}
}  // namespace

std::shared_ptr<CameraFacility> CameraFacilities::current() { return currentFacility(); }

void CameraFacilities::set(std::shared_ptr<CameraFacility> facility) { currentFacility() = std::move(facility); }

std::shared_ptr<CameraFacility> CameraFacilities::forEnvironment(const QString& fakePicturePath) {
  if (fakePicturePath.isEmpty()) return std::make_shared<QtCameraFacility>();
  const QImage picture(fakePicturePath);
  // An unreadable picture is only logged, and the fake is used all the same: its preview stays
  // empty, takePicture() fails, and a video shows a dark grey frame of 320x240. The real cameras
  // are not a fallback.
  if (picture.isNull()) qCWarning(lcCaptureCamera).noquote() << "The fake camera's picture cannot be read:" << fakePicturePath;
  return FakeCameraFacility::showing(picture);
}

}  // namespace ktr
