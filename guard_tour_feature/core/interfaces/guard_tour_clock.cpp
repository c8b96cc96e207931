/*
 * Takes the time from the system clock and waits on a Qt timer without blocking the thread.
 */
#include "guard_tour_feature/core/interfaces/guard_tour_clock.h"

#include <qcoro/qcorotimer.h>

namespace gt {

QDateTime SystemGuardTourClock::nowUtc() const { return QDateTime::currentDateTimeUtc(); }

QCoro::Task<void> SystemGuardTourClock::sleep(std::chrono::milliseconds duration) {
  co_await QCoro::sleepFor(duration);
}

}  // namespace gt
