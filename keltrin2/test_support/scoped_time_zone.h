#pragma once

#include <QByteArray>

namespace ktr::app_testing {

// The test process's time zone for one test (a TZ value such as "UTC0"); the previous one comes
// back after it.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) : had_(qEnvironmentVariableIsSet("TZ")), previous_(qgetenv("TZ")) {
    qputenv("TZ", zone);
  }
  ~ScopedTimeZone() { had_ ? qputenv("TZ", previous_) : qunsetenv("TZ"); }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool had_;
  QByteArray previous_;
};

}  // namespace ktr::app_testing
