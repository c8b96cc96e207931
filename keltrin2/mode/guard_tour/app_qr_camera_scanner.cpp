/*
 * Puts the program's camera behind the package's scanner interface, and the guard-tour timers
 * behind its clock. Detected codes travel from the source's signal, connected once in the
 * constructor, to the handler set at that moment. Start and torch results come from the source
 * itself.
 */
#include "keltrin2/mode/guard_tour/app_qr_camera_scanner.h"

#include <qcoro/qcorosignal.h>

#include <coroutine>

#include "keltrin2/common/clock.h"
#include "keltrin2/mode/guard_tour/guard_tour_session.h"

namespace ktr {

AppQrCameraScanner::AppQrCameraScanner(std::unique_ptr<QrCameraSource> source) : source_(std::move(source)) {
  QObject::connect(source_.get(), &QrCameraSource::codesDetected, source_.get(), [this](const QStringList& codes) {
    // Looked up at each detection, so the handler can be replaced without reconnecting; codes that
    // arrive while none is set are dropped.
    if (handler_) handler_(codes);
  });
}

AppQrCameraScanner::~AppQrCameraScanner() = default;

QCoro::Task<bool> AppQrCameraScanner::start() {
  // The source answers later, never within start(), and answers false when it goes first.
  QrCameraSource* source = source_.get();
  source->start();
  // No member is used after this wait, so the scanner itself may be gone when it resumes.
  const bool running = co_await qCoro(source, &QrCameraSource::startFinished);
  co_return running;
}

QCoro::Task<void> AppQrCameraScanner::stop() {
  source_->stop();
  co_return;
}

QCoro::Task<bool> AppQrCameraScanner::setTorch(bool on) { co_return source_->setTorch(on); }

void AppQrCameraScanner::setDetectionHandler(DetectionHandler handler) { handler_ = std::move(handler); }

void AppQrCameraScanner::setPreviewSink(QVideoSink* sink) { source_->setPreviewSink(sink); }

std::shared_ptr<gt::QrCameraScanner> makeAppQrCameraScanner(QObject* preview) {
  std::unique_ptr<QrCameraSource> source = QrCameraSources::make();
  if (!source) return nullptr;
  auto camera = std::make_shared<AppQrCameraScanner>(std::move(source));
  // The cast gives null for a missing preview and for an object that is not a QVideoSink.
  camera->setPreviewSink(qobject_cast<QVideoSink*>(preview));
  return camera;
}

void setAppQrPreview(const std::shared_ptr<gt::QrCameraScanner>& scanner, QObject* preview) {
  // A null scanner, or one of another class, is left alone.
  if (const auto camera = std::dynamic_pointer_cast<AppQrCameraScanner>(scanner)) {
    camera->setPreviewSink(qobject_cast<QVideoSink*>(preview));
  }
}

QDateTime GuardTourTimersClock::nowUtc() const { return Clock::nowUtc(); }

QCoro::Task<void> GuardTourTimersClock::sleep(std::chrono::milliseconds duration) {
  struct Wait {
    int ms;
    std::shared_ptr<void> timer;
    // A zero or negative wait goes straight on without starting a timer.
    bool await_ready() const noexcept { return ms <= 0; }
    void await_suspend(std::coroutine_handle<> handle) {
      // The timer's handle is kept in the awaiter, and so in the coroutine's frame, for as long as
      // the wait lasts.
      timer = GuardTourTimers::start(ms, false, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
  };
  co_await Wait{int(duration.count()), nullptr};
}

}  // namespace ktr
