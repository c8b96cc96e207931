/*
 * Builds timed pauses, a coroutine lock and fire-and-forget tasks on the one-shot completions that
 * coroutines await.
 */
#include "corvitag_ble/utils/ble_async.h"

#include "corvitag_ble/utils/crash_logger.h"

namespace corvitag {

QCoro::Task<void> sleepFor(std::shared_ptr<BleClock> clock, qint64 ms) {
  const auto elapsed = Signal::create();
  // Held in the frame across the wait, since dropping the handle would cancel the timer.
  const std::unique_ptr<BleClock::Timer> timer = clock->startTimer(ms, [elapsed] { elapsed->complete({}); });
  co_await elapsed->wait();
}

QCoro::Task<AsyncMutex::Lock> AsyncMutex::lock() {
  if (locked_) {
    const auto turn = Signal::create();
    waiting_.push_back(turn);
    // The one that unlocks hands the mutex on as it is: it stays locked for this waiter.
    co_await turn->wait();
  }
  locked_ = true;
  co_return Lock(this);
}

void AsyncMutex::unlock() {
  if (waiting_.empty()) {
    locked_ = false;
    return;
  }
  const std::shared_ptr<Signal> next = waiting_.front();
  // Leaves the queue before it is completed: complete() resumes the waiter right here, and that
  // one may lock or unlock again.
  waiting_.pop_front();
  next->complete({});
}

namespace {

// Takes the context by value, as its frame can outlive the caller's string.
QCoro::Task<void> guarded(QCoro::Task<void> task, QString context) {
  try {
    co_await std::move(task);
  } catch (...) {
    CrashLogger::instance().recordError(context, std::current_exception());
  }
}

}  // namespace

void detachTask(QCoro::Task<void> task, const QString& context) { guarded(std::move(task), context); }

}  // namespace corvitag
