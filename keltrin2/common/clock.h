#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>

namespace ktr {

// The application's time. Everything that decides by the time of day or stamps a time reads it
// here, so a test can fix the moment (an interval's edge, a Sunday) instead of waiting for it.
// UI thread only.
class Clock {
 public:
  using Microseconds = std::chrono::sys_time<std::chrono::microseconds>;

  // The present moment in local time.
  static QDateTime now();
  // The present moment in UTC.
  static QDateTime nowUtc();
  // The present moment to the microsecond, for the time stamps that carry microseconds; a
  // source set as a QDateTime gives whole milliseconds.
  static Microseconds nowMicroseconds();

  // `source` gives the present moment (in any time zone or offset) from now on; an empty one restores
  // the system clock.
  static void setSource(std::function<QDateTime()> source);
  // The same for a source that knows the microseconds.
  static void setMicrosecondSource(std::function<Microseconds()> source);
};

}  // namespace ktr
