/*
 * Runs a camera scanning session whose changeable data sits in one shared State, so that callbacks
 * and coroutines can hold it weakly and outlast the object. open() makes the camera and schedules
 * the start loop; detections pass through detect(), which blocks further codes by setting
 * processing until setProcessing(false), a close or a new open lifts it. Closing goes through
 * takeClosed(), which resets the state first, and then stopAndExit(), which stops the camera. The
 * session number ties each start loop to the opening that launched it.
 */
#include "guard_tour_feature/presentation/inline_qr_scanner.h"

#include <QTimer>

#include "guard_tour_feature/helpers/detached_task.h"

namespace gt {
InlineQrScanner::InlineQrScanner(Hooks hooks, std::shared_ptr<GuardTourClock> clock) : state_(std::make_shared<State>()) {
  state_->hooks = std::move(hooks);
  state_->clock = clock ? std::move(clock) : std::make_shared<SystemGuardTourClock>();
}

InlineQrScanner::~InlineQrScanner() {
  // The screen went with the scanner open: its camera stops, and nobody is told.
  if (const std::shared_ptr<QrCameraScanner> scanner = std::exchange(state_->scanner, nullptr)) {
    scanner->setDetectionHandler({});
    // The coroutine receives its own shared pointer, which keeps the camera alive until its stop
    // has finished, although this object is gone by then.
    runDetached(stopAndExit(scanner, {}));
  }
}

void InlineQrScanner::open() {
  if (state_->open) return;
  state_->scanner = state_->hooks.makeScanner ? state_->hooks.makeScanner() : nullptr;
  if (state_->scanner) {
    // The state owns the camera, so a handler with a strong reference to the state would let the
    // two keep each other alive.
    state_->scanner->setDetectionHandler([weak = std::weak_ptr<State>(state_)](const QStringList& codes) {
      if (const std::shared_ptr<State> state = weak.lock()) detect(*state, codes);
    });
  }
  state_->open = true;
  state_->processing = false;
  state_->cameraError.clear();
  // Opening, closing and opening again before the timer fires gives sessions 1, 2 and 3: the first
  // timer still carries 1 and ends at once, the second carries 3 and starts the camera.
  const quint64 session = ++state_->session;
  state_->notify();
  // After the frame that shows the scanner's area.
  QTimer::singleShot(0, [weak = std::weak_ptr<State>(state_), session] {
    runDetached(startWithRetry(weak, session));
  });
}

void InlineQrScanner::retry() {
  if (!state_->open) return;
  state_->cameraError.clear();
  state_->notify();
  runDetached(startWithRetry(state_, state_->session));
}

QCoro::Task<void> InlineQrScanner::startWithRetry(std::weak_ptr<State> weak, quint64 session) {
  // Must be asked again after every wait, since the scanner may have been closed, reopened or
  // destroyed meanwhile; null means this loop has to end without touching anything.
  const auto current = [&weak, session]() -> std::shared_ptr<State> {
    std::shared_ptr<State> state = weak.lock();
    return state && state->open && state->session == session ? state : nullptr;
  };
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    std::shared_ptr<State> state = current();
    if (!state) co_return;
    const std::shared_ptr<QrCameraScanner> scanner = state->scanner;
    // The strong reference is given up before the wait, so a slow camera start does not prolong
    // the state's life. The local scanner pointer keeps the camera itself alive.
    state.reset();
    bool started = true;
    if (scanner) {
      try {
        started = co_await scanner->start();
      } catch (...) {
        started = false;
      }
    }
    state = current();
    if (!state) co_return;
    if (started) {
      if (!state->cameraError.isEmpty()) {
        state->cameraError.clear();
        state->notify();
      }
      co_return;
    }
    if (attempt == kAttempts) {
      state->cameraError = QString::fromLatin1(kCameraErrorText);
      state->notify();
      co_return;
    }
    // The clock is copied out because the state is released before the sleep. The last attempt has
    // already returned above, so no wait follows it.
    const std::shared_ptr<GuardTourClock> clock = state->clock;
    state.reset();
    co_await clock->sleep(std::chrono::milliseconds(250 * attempt));
  }
}

// Every field is reset before notify(), so a listener that reads the scanner from there finds it
// closed. The new session number ends pending start loops, and the emptied scanner pointer makes a
// pending torch result count for nothing.
std::shared_ptr<QrCameraScanner> InlineQrScanner::takeClosed() {
  std::shared_ptr<QrCameraScanner> scanner = std::exchange(state_->scanner, nullptr);
  if (scanner) scanner->setDetectionHandler({});
  state_->open = false;
  state_->processing = false;
  state_->torchOn = false;
  state_->cameraError.clear();
  ++state_->session;
  state_->notify();
  return scanner;
}

void InlineQrScanner::close() { runDetached(closeAndWait()); }

QCoro::Task<void> InlineQrScanner::closeAndWait() {
  if (!state_->open) co_return;
  // The fields are cleared before the first wait: a second close finds the scanner closed. Only
  // the arguments are used after it, so this object may go meanwhile.
  QCoro::Task<void> stopping = stopAndExit(takeClosed(), state_->hooks.sendExit);
  co_await std::move(stopping);
}

void InlineQrScanner::closeAccepted() {
  if (!state_->open) return;
  runDetached(stopAndExit(takeClosed(), {}));
}

QCoro::Task<void> InlineQrScanner::stopAndExit(std::shared_ptr<QrCameraScanner> scanner,
                                               std::function<void()> sendExit) {
  if (scanner) {
    try {
      co_await scanner->stop();
    } catch (...) {
      // A camera that fails to stop is dropped all the same.
    }
    // This reference to the camera is dropped before the exit is sent, so the receiver is called
    // only after the stop was tried.
    scanner.reset();
  }
  if (sendExit) sendExit();
}

void InlineQrScanner::setProcessing(bool processing) {
  if (!state_->open || state_->processing == processing) return;
  state_->processing = processing;
  state_->notify();
}

void InlineQrScanner::onDetect(const QStringList& codes) { detect(*state_, codes); }

void InlineQrScanner::detect(State& state, const QStringList& codes) {
  // Only the frame's first code counts, and only while no code is being validated.
  if (state.processing || !state.open || codes.isEmpty() || codes.first().isEmpty()) return;
  // Set before the callbacks run, so a detection that arrives from inside notify() or sendScan is
  // already ignored.
  state.processing = true;
  state.notify();
  if (state.hooks.sendScan) state.hooks.sendScan(codes.first());
}

void InlineQrScanner::toggleTorch() {
  if (!state_->open || !state_->scanner) return;
  runDetached(toggleTorch(state_, state_->scanner, !state_->torchOn));
}

QCoro::Task<void> InlineQrScanner::toggleTorch(std::weak_ptr<State> weak, std::shared_ptr<QrCameraScanner> scanner,
                                               bool on) {
  bool switched = false;
  try {
    switched = co_await scanner->setTorch(on);
  } catch (...) {
    switched = false;
  }
  const std::shared_ptr<State> state = weak.lock();
  // After a close the state's scanner is null, or another camera after a reopening, so a late
  // torch result cannot mark the wrong session.
  if (!switched || !state || state->scanner != scanner) co_return;
  state->torchOn = on;
  state->notify();
}

}  // namespace gt
