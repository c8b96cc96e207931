#pragma once

#include <QDateTime>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace gt {

// The package's time: the present moment and waits. Everything that stamps a time or waits
// (the NFC loop's pauses) goes through it, so a test moves time instead of waiting for it.
class GuardTourClock {
 public:
  virtual ~GuardTourClock() = default;
  // The present moment in UTC, to the millisecond at least.
  virtual QDateTime nowUtc() const = 0;
  // Completes once `duration` of this clock's time has passed.
  virtual QCoro::Task<void> sleep(std::chrono::milliseconds duration) = 0;
};

// The system's clock and the event loop's timers.
class SystemGuardTourClock final : public GuardTourClock {
 public:
  QDateTime nowUtc() const override;
  QCoro::Task<void> sleep(std::chrono::milliseconds duration) override;
};

}  // namespace gt
