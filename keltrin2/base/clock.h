#pragma once

#include <QDateTime>

#include <functional>

namespace ktr {

// The application's time. Everything that decides by the time of day or stamps a time reads it
// here, so a test can fix the moment (an interval's edge, a Sunday) instead of waiting for it.
// UI thread only.
class Clock {
 public:
  // The present moment in local time.
  static QDateTime now();
  // The present moment in UTC.
  static QDateTime nowUtc();

  // `source` gives the present moment (in any time spec) from now on; an empty one restores
  // the system clock.
  static void setSource(std::function<QDateTime()> source);
};

}  // namespace ktr
