#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "guard_tour_feature/core/interfaces/guard_tour_clock.h"
#include "guard_tour_feature/core/interfaces/qr_camera_scanner.h"

namespace gt {

// The camera QR scanner that the active tour shows in place of its list: opened once the state
// machine grants QR scanning, started with up to three attempts (250 ms after the first failure,
// 500 ms after the second) before it shows the camera error with Retry Camera, and handing on
// the first non-empty code of a detection while no other code is being validated. Closing it by
// the screen's own means tells the state machine once; the acceptance of a code closes it
// silently. A start that completes after the scanner was closed, or after this object went,
// changes nothing. UI thread only.
class InlineQrScanner {
 public:
  struct Hooks {
    // A camera session with the host's defaults; none counts as a camera that started.
    std::function<std::shared_ptr<QrCameraScanner>()> makeScanner;
    // The code's raw text for validation (SendScanData).
    std::function<void(const QString& code)> sendScan;
    // The scanner was closed by the screen (ExitQRScanView).
    std::function<void()> sendExit;
    // Anything shown changed.
    std::function<void()> changed;
  };

  static constexpr int kAttempts = 3;
  // Shown after the last failed attempt, in English whatever the language of the texts around
  // it: a fixed message of the scanner, not one of the package's texts.
  static constexpr const char* kCameraErrorText = "Unable to access camera. Please close and reopen scanner.";

  explicit InlineQrScanner(Hooks hooks, std::shared_ptr<GuardTourClock> clock = nullptr);
  ~InlineQrScanner();
  InlineQrScanner(const InlineQrScanner&) = delete;
  InlineQrScanner& operator=(const InlineQrScanner&) = delete;

  bool isOpen() const { return state_->open; }
  bool isProcessing() const { return state_->processing; }
  bool isTorchOn() const { return state_->torchOn; }
  // Empty while the camera runs or is starting.
  QString cameraError() const { return state_->cameraError; }
  // The running camera session; null while closed.
  std::shared_ptr<QrCameraScanner> scanner() const { return state_->scanner; }

  // Opens the scanner and starts the camera after the current frame; nothing while open.
  void open();
  // Retry Camera: clears the error and starts the camera again.
  void retry();
  // Closes the scanner, stops its camera and then sends the exit; nothing while closed.
  void close();
  // The same, completing once the exit has been sent (at once while closed).
  QCoro::Task<void> closeAndWait();
  // A code was accepted: the scanner closes without the exit.
  void closeAccepted();
  // The validation's progress as the state machine reports it, while the scanner is open.
  void setProcessing(bool processing);
  // One camera frame's codes.
  void onDetect(const QStringList& codes);
  void toggleTorch();

 private:
  struct State {
    Hooks hooks;
    std::shared_ptr<GuardTourClock> clock;
    std::shared_ptr<QrCameraScanner> scanner;
    bool open = false;
    bool processing = false;
    bool torchOn = false;
    QString cameraError;
    // Bumped by each open and close: a start loop of an earlier session stops at its next step.
    quint64 session = 0;
    void notify() const {
      if (hooks.changed) hooks.changed();
    }
  };
  // The coroutines hold the state weakly: it goes with this object.
  static QCoro::Task<void> startWithRetry(std::weak_ptr<State> weak, quint64 session);
  // Stops the camera (a failure is ignored), drops it, then sends the exit when given one.
  static QCoro::Task<void> stopAndExit(std::shared_ptr<QrCameraScanner> scanner, std::function<void()> sendExit);
  static void detect(State& state, const QStringList& codes);
  static QCoro::Task<void> toggleTorch(std::weak_ptr<State> weak, std::shared_ptr<QrCameraScanner> scanner, bool on);
  // Takes the session's camera and resets what the scanner shows.
  std::shared_ptr<QrCameraScanner> takeClosed();

  std::shared_ptr<State> state_;
};

}  // namespace gt
