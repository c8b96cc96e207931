#pragma once

#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace corvitag {

// The package's time: the wall clock and one-shot timers. Every wait of the package (request
// time-outs, reconnect pauses and retries, the battery's time-out) runs on one of these, so tests
// move time on instead of waiting for it.
class BleClock {
 public:
  virtual ~BleClock() = default;

  // Local wall-clock time in milliseconds since the Unix epoch.
  virtual qint64 nowMs() const = 0;
  // The same in microseconds, for what measures spans finer than whole milliseconds.
  virtual qint64 nowUs() const = 0;

  // A started timer; dropping it cancels it, also from inside its own callback.
  class Timer {
   public:
    virtual ~Timer() = default;
  };
  [[nodiscard]] virtual std::unique_ptr<Timer> startTimer(qint64 ms, std::function<void()> fire) = 0;

  // The real clock and Qt's timers, one for the process.
  static std::shared_ptr<BleClock> system();
};

// A clock that only moves when told: tests.
class ManualBleClock final : public BleClock {
 public:
  explicit ManualBleClock(qint64 startMs = 1'700'000'000'000);
  ~ManualBleClock() override;

  // Fires every timer still running, soonest first, so that nothing is left waiting on this
  // clock: what waits on it keeps it, so a test ends its waits this way before it lets it go.
  // The destructor does the same.
  void finishAll();

  qint64 nowMs() const override { return now_; }
  qint64 nowUs() const override { return now_ * 1000 + fractionUs_; }
  [[nodiscard]] std::unique_ptr<Timer> startTimer(qint64 ms, std::function<void()> fire) override;

  // Moves time on by `ms`, firing every timer that falls due on the way at its own time, in the
  // order they fall due (timers started meanwhile included).
  void advance(qint64 ms);
  // Moves time on by `us` microseconds, firing the timers due on the way as advance() does.
  void advanceUs(qint64 us);
  // Moves time without firing anything (the wall clock jumping).
  void setNow(qint64 ms) {
    now_ = ms;
    fractionUs_ = 0;
  }
  // How long each running timer has left, soonest first.
  std::vector<qint64> pendingDelays() const;

 private:
  class ManualTimer;
  struct Entry {
    qint64 due = 0;
    std::function<void()> fire;
  };
  qint64 now_;
  // Microseconds past now_, 0 to 999.
  qint64 fractionUs_ = 0;
  quint64 nextId_ = 1;
  // Keyed by id, which orders timers due at the same time by their start.
  std::map<quint64, Entry> timers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace corvitag
