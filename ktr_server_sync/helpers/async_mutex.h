#pragma once

#include <coroutine>
#include <deque>

#include <QTimer>

namespace ktr {

// A lock for coroutines on one thread: `co_await mutex.lock()` suspends until the lock is free,
// and waiters get it in the order they asked. The guard it returns unlocks when destroyed.
// Never blocks the thread: while one holder awaits network I/O, the event loop keeps running.
class AsyncMutex {
 public:
  class Guard {
   public:
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    Guard(Guard&& other) noexcept : mutex_(other.mutex_) { other.mutex_ = nullptr; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (mutex_) mutex_->unlock();
    }

   private:
    AsyncMutex* mutex_;
  };

  class LockAwaiter {
   public:
    explicit LockAwaiter(AsyncMutex* mutex) : mutex_(mutex) {}
    bool await_ready() {
      if (mutex_->locked_) return false;
      mutex_->locked_ = true;
      return true;
    }
    void await_suspend(std::coroutine_handle<> waiter) { mutex_->waiters_.push_back(waiter); }
    Guard await_resume() { return Guard(mutex_); }

   private:
    AsyncMutex* mutex_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  [[nodiscard]] LockAwaiter lock() { return LockAwaiter(this); }
  bool isLocked() const { return locked_; }
  std::size_t waiting() const { return waiters_.size(); }

 private:
  void unlock() {
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // The lock passes straight to the next waiter, which resumes from the event loop rather than
    // inside the releasing coroutine's frame.
    const std::coroutine_handle<> next = waiters_.front();
    waiters_.pop_front();
    QTimer::singleShot(0, [next] { next.resume(); });
  }

  bool locked_ = false;
  std::deque<std::coroutine_handle<>> waiters_;
};

}  // namespace ktr
