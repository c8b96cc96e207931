/*
 * Takes camera pictures to QR texts and manages the start and stop of the camera behind them.
 * Frames reach a video sink, either the preview's or the source's own, and from there go to the
 * decoder, which reads them on its worker thread and signals the texts back on the UI thread. The
 * base class keeps the pending and running state, while the derived cameras do the device work in
 * doStart() and doStop() and report through finishStart(). A static factory slot decides which
 * camera the program gets.
 */
#include "keltrin2/services/qr_camera_source.h"

#include <QCamera>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QtConcurrent/QtConcurrentRun>

// Texts as UTF-8, the form the library moves to.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <cstring>

namespace ktr {
namespace {
Q_LOGGING_CATEGORY(lcQrCamera, "keltrin.services.qr_camera")
}  // namespace

// 32-bit BGRA in memory order, which Format_ARGB32 is on this little-endian platform.
QVideoFrame videoFrameOf(const QImage& picture) {
  const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  QVideoFrame frame(QVideoFrameFormat(image.size(), QVideoFrameFormat::Format_BGRA8888));
  // A frame that cannot be mapped comes back as an invalid one, which submit() ignores.
  if (!frame.map(QVideoFrame::WriteOnly)) return {};
  // The two buffers may pad their rows differently; copying the shorter length stays inside both.
  const qsizetype row = std::min<qsizetype>(image.bytesPerLine(), frame.bytesPerLine(0));
  for (int y = 0; y < image.height(); ++y) std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), image.constScanLine(y), row);
  frame.unmap();
  return frame;
}

// --- QrFrameDecoder ----------------------------------------------------------------------------

QrFrameDecoder::QrFrameDecoder(QObject* parent) : QObject(parent) { pool_.setMaxThreadCount(1); }

QrFrameDecoder::~QrFrameDecoder() { pool_.waitForDone(); }

QStringList QrFrameDecoder::decode(const QImage& image) {
  if (image.isNull()) return {};
  const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
  // The view borrows the pixels, so the grey image has to outlive the read. The row length is
  // passed because QImage pads rows to four bytes: a picture 241 pixels wide has rows of 244.
  const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                              int(grey.bytesPerLine()));
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryRotate(true);
  QStringList codes;
  try {
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
      if (result.isValid()) codes << QString::fromStdString(result.text());
    }
  } catch (const std::exception& error) {
    // A frame the reader chokes on is a frame without a code; the next one is read afresh.
    qCDebug(lcQrCamera) << "A frame could not be read:" << error.what();
    return {};
  }
  return codes;
}

void QrFrameDecoder::submit(const QVideoFrame& frame) {
  // busy_ is read and written on the UI thread only, so it needs no lock.
  if (busy_ || !frame.isValid()) return;
  busy_ = true;
  auto* watcher = new QFutureWatcher<QStringList>(this);
  connect(watcher, &QFutureWatcher<QStringList>::finished, this, [this, watcher] {
    // Cleared before the signal goes out, so a slot that submits another frame is not turned away.
    busy_ = false;
    const QStringList codes = watcher->result();
    watcher->deleteLater();
    if (!codes.isEmpty()) Q_EMIT decoded(codes);
  });
  // The frame is captured by value to keep it alive for the worker, and its conversion to an
  // image, costly for large frames, happens there too.
  watcher->setFuture(QtConcurrent::run(&pool_, [frame] { return decode(frame.toImage()); }));
}

// --- QrCameraSource ----------------------------------------------------------------------------

QrCameraSource::QrCameraSource(QObject* parent) : QObject(parent) {
  connect(&decoder_, &QrFrameDecoder::decoded, this, [this](const QStringList& codes) {
    // Checked again here because a read begun while running can end after stop().
    if (running_) Q_EMIT codesDetected(codes);
  });
  // Connects the source's own sink, so frames are read without a preview. A virtual call from this
  // constructor does not reach a derived frameSinkChanged().
  setPreviewSink(nullptr);
}

QrCameraSource::~QrCameraSource() {
  // Whoever waits for the start hears of it before the camera goes.
  if (std::exchange(pending_, false)) Q_EMIT startFinished(false);
}

void QrCameraSource::start() {
  if (pending_) return;
  if (running_) {
    finishStart(true);
    return;
  }
  pending_ = true;
  doStart();
}

void QrCameraSource::stop() {
  running_ = false;
  doStop();
  // This answer is emitted within the call, unlike those of finishStart(); the flag is cleared
  // first, so a slot sees no start pending.
  if (std::exchange(pending_, false)) Q_EMIT startFinished(false);
}

void QrCameraSource::finishStart(bool running) {
  // Queued, so the answer comes from the event loop after start() has returned. With this object
  // as the context, a call still queued when it is destroyed is dropped.
  QMetaObject::invokeMethod(
      this,
      [this, running] {
        // A start that stop() has already answered finds the flag cleared here, so start()
        // followed by stop() gives a single false.
        if (!std::exchange(pending_, false)) return;
        running_ = running;
        Q_EMIT startFinished(running);
      },
      Qt::QueuedConnection);
}

QVideoSink* QrCameraSource::frameSink() const { return preview_ ? preview_.data() : const_cast<QVideoSink*>(&ownSink_); }

void QrCameraSource::setPreviewSink(QVideoSink* sink) {
  // Drops the former sink first, or its frames would still be read beside the new one's. On the
  // first call there is no connection and this does nothing.
  disconnect(frames_);
  preview_ = sink;
  frames_ = connect(frameSink(), &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
    if (running_) decoder_.submit(frame);
  });
  frameSinkChanged();
}

// --- CameraQrSource ----------------------------------------------------------------------------

CameraQrSource::CameraQrSource(QObject* parent)
    : QrCameraSource(parent), session_(std::make_unique<QMediaCaptureSession>()) {
  startTimeout_.setSingleShot(true);
  startTimeout_.setInterval(10000);
  connect(&startTimeout_, &QTimer::timeout, this, [this] {
    qCWarning(lcQrCamera) << "The camera did not start in time";
    // The camera is let go before the failure is reported, so it cannot become active afterwards.
    doStop();
    finishStart(false);
  });
  // Needed here because the base constructor ran before the session existed.
  session_->setVideoSink(frameSink());
}

// Has to happen in this class: by the time the base destructor runs, the camera, session and timer
// are gone. The base then answers a start still pending.
CameraQrSource::~CameraQrSource() { doStop(); }

void CameraQrSource::doStart() {
  // A camera that failed before is let go first.
  doStop();
  const QCameraDevice device = QMediaDevices::defaultVideoInput();
  if (device.isNull()) {
    qCInfo(lcQrCamera) << "No camera on this machine";
    finishStart(false);
    return;
  }
  camera_ = std::make_unique<QCamera>(device);
  connect(camera_.get(), &QCamera::activeChanged, this, [this](bool active) {
    if (!active) return;
    startTimeout_.stop();
    finishStart(true);
  });
  connect(camera_.get(), &QCamera::errorOccurred, this, [this](QCamera::Error, const QString& message) {
    qCWarning(lcQrCamera).noquote() << "The camera failed:" << message;
    startTimeout_.stop();
    finishStart(false);
  });
  session_->setCamera(camera_.get());
  // Armed before the camera starts: if it became active within start(), the handler would
  // otherwise stop a timer not yet running, and the timer would later shut down a working camera.
  startTimeout_.start();
  camera_->start();
}

void CameraQrSource::doStop() {
  startTimeout_.stop();
  if (!camera_) return;
  // Disconnected first so that nothing the camera signals while stopping reaches the handlers; the
  // session then lets go of it before it is destroyed.
  camera_->disconnect(this);
  camera_->stop();
  session_->setCamera(nullptr);
  camera_.reset();
}

void CameraQrSource::frameSinkChanged() {
  if (session_) session_->setVideoSink(frameSink());
}

bool CameraQrSource::setTorch(bool on) {
  if (!camera_ || !camera_->isActive() || !camera_->isTorchModeSupported(on ? QCamera::TorchOn : QCamera::TorchOff)) {
    return false;
  }
  camera_->setTorchMode(on ? QCamera::TorchOn : QCamera::TorchOff);
  return true;
}

// --- FakeQrCameraSource ------------------------------------------------------------------------

FakeQrCameraSource::FakeQrCameraSource(QList<bool> startResults, QImage picture, int intervalMs, QObject* parent)
    : QrCameraSource(parent), startResults_(std::move(startResults)), picture_(std::move(picture)) {
  repeat_.setInterval(intervalMs);
  // Reads picture_ at each tick, so setPicture() takes effect from the next one.
  connect(&repeat_, &QTimer::timeout, this, [this] { show(picture_); });
}

void FakeQrCameraSource::doStart() {
  ++starts_;
  // Results are used from the front: with {false} the first start fails and later ones succeed.
  const bool running = startResults_.isEmpty() ? true : startResults_.takeFirst();
  if (running && repeat_.interval() > 0) repeat_.start();
  finishStart(running);
}

void FakeQrCameraSource::doStop() {
  ++stops_;
  repeat_.stop();
  torch_ = false;
}

bool FakeQrCameraSource::setTorch(bool on) {
  if (!isRunning()) return false;
  torch_ = on;
  return true;
}

void FakeQrCameraSource::show(const QImage& picture) {
  if (!isRunning() || picture.isNull()) return;
  frameSink()->setVideoFrame(videoFrameOf(picture));
}

// --- QrCameraSources -----------------------------------------------------------------------------

namespace {
QrCameraSources::Factory& factory() {
  static QrCameraSources::Factory instance;
  return instance;
}
}  // namespace

std::unique_ptr<QrCameraSource> QrCameraSources::make() { return factory() ? factory()() : nullptr; }

bool QrCameraSources::isOffered() { return bool(factory()); }

void QrCameraSources::setFactory(Factory make) { factory() = std::move(make); }

QrCameraSources::Factory QrCameraSources::forEnvironment(const QString& fakePicturePath) {
  if (fakePicturePath.isEmpty()) return [] { return std::make_unique<CameraQrSource>(); };
  const QImage picture(fakePicturePath);
  if (picture.isNull()) qCWarning(lcQrCamera).noquote() << "The fake camera's picture cannot be read:" << fakePicturePath;
  // An unreadable picture still gives a fake camera: it starts, but show() skips the null image,
  // so no frame appears.
  return [picture] { return std::make_unique<FakeQrCameraSource>(QList<bool>{}, picture, 1000); };
}

}  // namespace ktr
