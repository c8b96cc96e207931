#pragma once

#include <QPointer>
#include <QVariantMap>

#include <memory>

#include "guard_tour_feature/presentation/inline_qr_scanner.h"
#include "keltrin2/base/page_state.h"
#include "keltrin2/mode/guard_tour/guard_tour_session.h"

namespace ktr {

// The full-screen camera page of checkpoint mode, pushed by the checkpoint list once the state
// machine grants QR scanning. It shares the tour's inline scanner (three camera starts, the
// camera error with Retry Camera, the first non-empty code of a frame while none is validated)
// and stays open between scans: the point options open over it. The state machine hears
// ExitQRScanView once, however the page is left (its back arrow, the system's back, the opener's
// pop); a page that merely goes with its stack tells nobody. UI thread only.
class GuardTourQRScanPageState : public PageState {
  Q_OBJECT
  // A code is being validated: detections are ignored and the page says so.
  Q_PROPERTY(bool processing READ processing NOTIFY changed)
  // The camera's error after its last attempt; "" while the camera runs or starts.
  Q_PROPERTY(QString cameraError READ cameraError NOTIFY changed)
  Q_PROPERTY(QString languageCode READ languageCode NOTIFY changed)
  // The package's texts in the page's language, by key.
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)

 public:
  explicit GuardTourQRScanPageState(QObject* parent = nullptr);
  ~GuardTourQRScanPageState() override;

  Mode getRecordMode() const override { return Mode::checkpoint; }
  // Takes its context from the Navigator's argument unless one was given.
  void start(GuardTourScreenArgument context = {});
  void componentComplete() override { start(); }

  bool processing() const { return scanner_ && scanner_->isProcessing(); }
  QString cameraError() const { return scanner_ ? scanner_->cameraError() : QString(); }
  QString languageCode() const { return context_ ? context_->config.languageCode : QString(); }
  QVariantMap texts() const;
  bool exitHandled() const { return exitHandled_; }
  // The camera session; null once the page has been left.
  std::shared_ptr<gt::QrCameraScanner> camera() const { return scanner_ ? scanner_->scanner() : nullptr; }

  Q_INVOKABLE void retryCamera();
  // The app bar's back arrow: the state machine leaves the scan view, the camera stops, then the
  // page closes with true.
  Q_INVOKABLE void requestClose();
  // The system's back: the page closes, and the pop tells the state machine.
  Q_INVOKABLE void systemBack();
  Q_INVOKABLE void setPreviewSink(QObject* sink);

 private:
  QCoro::Task<void> handleExitIfNeeded();
  static QCoro::Task<void> closeThenPop(QPointer<GuardTourQRScanPageState> self);
  void update() { Q_EMIT changed(); }

  GuardTourScreenArgument context_;
  std::unique_ptr<gt::InlineQrScanner> scanner_;
  QPointer<QObject> previewSink_;
  // Set once ExitQRScanView has been sent; never cleared.
  bool exitHandled_ = false;
  vane::EventStream<gt::GuardTourState>::Subscription blocSubscription_;
};

}  // namespace ktr
