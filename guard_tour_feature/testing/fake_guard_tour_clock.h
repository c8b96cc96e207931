#pragma once

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <coroutine>
#include <vector>

#include "guard_tour_feature/core/interfaces/guard_tour_clock.h"

namespace gt::testing {

// A clock that stands still until the test moves it. Waits complete, in the order of their
// deadlines, as advance() passes them; a wait of 0 completes at once. A test must let every
// wait it started end (advance far enough) before the clock goes.
class FakeGuardTourClock final : public GuardTourClock {
 public:
  explicit FakeGuardTourClock(QDateTime now = QDateTime(QDate(2025, 9, 1), QTime(8, 0), QTimeZone::utc()))
      : now_(now.toUTC()) {}

  QDateTime nowUtc() const override { return now_; }
  void setNow(const QDateTime& now) { now_ = now.toUTC(); }

  QCoro::Task<void> sleep(std::chrono::milliseconds duration) override {
    co_await Wait{this, now_.addMSecs(duration.count())};
  }

  // Moves the time on by `duration`, completing each wait whose deadline is passed at its
  // deadline (a wait started by a completed one is completed too when it falls in the span).
  void advance(std::chrono::milliseconds duration) {
    const QDateTime target = now_.addMSecs(duration.count());
    for (;;) {
      auto next = std::min_element(waits_.begin(), waits_.end(),
                                   [](const Sleeper& a, const Sleeper& b) { return a.deadline < b.deadline; });
      if (next == waits_.end() || next->deadline > target) break;
      const Sleeper due = *next;
      waits_.erase(next);
      now_ = std::max(now_, due.deadline);
      due.handle.resume();
    }
    now_ = target;
  }

  // Waits not completed yet.
  std::size_t pendingWaits() const { return waits_.size(); }

 private:
  struct Sleeper {
    QDateTime deadline;
    std::coroutine_handle<> handle;
  };
  struct Wait {
    FakeGuardTourClock* clock;
    QDateTime deadline;
    bool await_ready() const noexcept { return deadline <= clock->now_; }
    void await_suspend(std::coroutine_handle<> handle) { clock->waits_.push_back({deadline, handle}); }
    void await_resume() const noexcept {}
  };

  QDateTime now_;
  std::vector<Sleeper> waits_;
};

}  // namespace gt::testing
