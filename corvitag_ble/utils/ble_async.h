#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "corvitag_ble/utils/ble_clock.h"

namespace corvitag {

// A wait that gave up. `durationMs` is how long it waited.
class BleTimeoutError : public std::runtime_error {
 public:
  BleTimeoutError(const QString& message, qint64 durationMs)
      : std::runtime_error(message.toStdString()), durationMs_(durationMs) {}
  qint64 durationMs() const { return durationMs_; }

 private:
  qint64 durationMs_;
};

// A result that coroutines wait for and something else supplies once: a reply, a timer, a
// cancellation, a disposal. The waiters resume inside the call that completes it; later
// completions are ignored. Made with create() and shared between the two sides.
template <class T>
class Completer : public std::enable_shared_from_this<Completer<T>> {
 public:
  static std::shared_ptr<Completer> create() { return std::shared_ptr<Completer>(new Completer()); }

  bool isCompleted() const { return completed_; }

  // False when it was completed already.
  bool complete(T value) {
    if (completed_) return false;
    value_.emplace(std::move(value));
    return settle();
  }
  bool completeError(std::exception_ptr error) {
    if (completed_) return false;
    error_ = std::move(error);
    return settle();
  }

  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<Completer> completer) : completer_(std::move(completer)) {}
    bool await_ready() const noexcept { return completer_->completed_; }
    void await_suspend(std::coroutine_handle<> waiter) { completer_->waiters_.push_back(waiter); }
    T await_resume() const {
      if (completer_->error_) std::rethrow_exception(completer_->error_);
      return *completer_->value_;
    }

   private:
    std::shared_ptr<Completer> completer_;
  };
  // co_await completer->wait()
  Awaiter wait() { return Awaiter(this->shared_from_this()); }

 private:
  Completer() = default;

  bool settle() {
    completed_ = true;
    // A waiter that ends may drop the last other owner.
    const std::shared_ptr<Completer> keep = this->shared_from_this();
    for (std::coroutine_handle<> waiter : std::exchange(waiters_, {})) waiter.resume();
    return true;
  }

  bool completed_ = false;
  std::optional<T> value_;
  std::exception_ptr error_;
  std::vector<std::coroutine_handle<>> waiters_;
};

// A completion without a value.
struct Done {};
using Signal = Completer<Done>;

// Waits for `completer` at most `ms` on `clock`; on time-out completes it with `timeoutError`
// (so that its other waiters see the same) and throws that.
template <class T>
QCoro::Task<T> waitWithTimeout(std::shared_ptr<Completer<T>> completer, std::shared_ptr<BleClock> clock, qint64 ms,
                               std::function<std::exception_ptr()> timeoutError) {
  const std::unique_ptr<BleClock::Timer> timer =
      clock->startTimer(ms, [weak = std::weak_ptr<Completer<T>>(completer), timeoutError = std::move(timeoutError)] {
        if (const auto pending = weak.lock()) pending->completeError(timeoutError());
      });
  co_return co_await completer->wait();
}

// Resumes after `ms` on `clock`.
QCoro::Task<void> sleepFor(std::shared_ptr<BleClock> clock, qint64 ms);

// One holder at a time; the others wait in the order they came. UI thread only.
class AsyncMutex {
 public:
  // Held while it lives.
  class Lock {
   public:
    Lock() = default;
    explicit Lock(AsyncMutex* mutex) : mutex_(mutex) {}
    Lock(Lock&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Lock& operator=(Lock&& other) noexcept {
      if (this != &other) {
        release();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() { release(); }
    void release() {
      if (AsyncMutex* mutex = std::exchange(mutex_, nullptr)) mutex->unlock();
    }

   private:
    AsyncMutex* mutex_ = nullptr;
  };

  // The mutex must outlive every holder and waiter.
  QCoro::Task<Lock> lock();
  bool isLocked() const { return locked_; }

 private:
  void unlock();

  bool locked_ = false;
  std::deque<std::shared_ptr<Signal>> waiting_;
};

// Runs `task` on without waiting for it. What escapes it goes to CrashLogger under `context`.
void detachTask(QCoro::Task<void> task, const QString& context);

}  // namespace corvitag
