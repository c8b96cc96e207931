#include "keltrin2/mode/guard_tour/qr_scan_page_state.h"

#include "guard_tour_feature/core/config/guard_tour_strings.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/mode/guard_tour/app_qr_camera_scanner.h"
#include "keltrin2/navigation/navigator.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {

// The page's QML reads the context while it is built: it is taken from the Navigator at once.
GuardTourQRScanPageState::GuardTourQRScanPageState(QObject* parent)
    : PageState(Mode::checkpoint, parent),
      context_(Navigator::instance().currentArgument().value<GuardTourScreenArgument>()) {}

// The camera stops without waiting, and the state machine is not told: only leaving tells it.
GuardTourQRScanPageState::~GuardTourQRScanPageState() { scanner_.reset(); }

QVariantMap GuardTourQRScanPageState::texts() const { return gt::GuardTourStrings::textMap(languageCode()); }

void GuardTourQRScanPageState::start(GuardTourScreenArgument context) {
  if (context) context_ = std::move(context);
  initState();
  update();
  if (!context_ || !context_->bloc) return;
  const QPointer<GuardTourQRScanPageState> self(this);
  scanner_ = std::make_unique<gt::InlineQrScanner>(
      gt::InlineQrScanner::Hooks{
          .makeScanner = [self] { return makeAppQrCameraScanner(self ? self->previewSink_.data() : nullptr); },
          .sendScan = [self](const QString& code) {
            if (self && self->isMounted()) self->context_->bloc->add(gt::SendScanData{code});
          },
          // The page sends the exit itself, before the camera stops.
          .sendExit = {},
          .changed = [self] { if (self) self->update(); },
      },
      std::make_shared<GuardTourTimersClock>());
  // Every state counts: only a validation under way keeps the detections out.
  blocSubscription_ = context_->bloc->stream().listen([self](const gt::GuardTourState& state) {
    if (self && self->isMounted() && self->scanner_) {
      self->scanner_->setProcessing(std::holds_alternative<gt::GuardTourScanDataLoading>(state));
    }
  });
  // Whoever pops the page, the state machine leaves its scan view.
  connect(&Navigator::instance(), &Navigator::popRequested, this, [this] {
    if (pageKey() != 0 && !Navigator::instance().containsPage(pageKey())) detach(handleExitIfNeeded());
  });
  // The camera starts after the page's first frame.
  scanner_->open();
}

QCoro::Task<void> GuardTourQRScanPageState::handleExitIfNeeded() {
  if (exitHandled_ || !scanner_) co_return;
  exitHandled_ = true;
  context_->bloc->add(gt::ExitQRScanView{});
  // Stops the camera and clears the processing; nothing of this object is used after the wait.
  QCoro::Task<void> closing = scanner_->closeAndWait();
  co_await std::move(closing);
}

void GuardTourQRScanPageState::requestClose() { detach(closeThenPop(QPointer(this))); }

QCoro::Task<void> GuardTourQRScanPageState::closeThenPop(QPointer<GuardTourQRScanPageState> self) {
  if (!self || !self->isMounted()) co_return;
  QCoro::Task<void> leaving = self->handleExitIfNeeded();
  co_await std::move(leaving);
  // A second tap finds the page already gone: nothing under it is closed.
  if (self) self->navigateWhenReturned([] { Navigator::instance().pop(true); });
}

void GuardTourQRScanPageState::systemBack() {
  navigateWhenReturned([] { Navigator::instance().pop(); });
}

void GuardTourQRScanPageState::retryCamera() {
  if (scanner_) scanner_->retry();
}

void GuardTourQRScanPageState::setPreviewSink(QObject* sink) {
  previewSink_ = sink;
  setAppQrPreview(camera(), sink);
}

}  // namespace ktr
