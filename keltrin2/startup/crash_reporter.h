#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

namespace ktr {

// The crash-reporting and analytics service. This desktop build has none: its placeholder only
// notes in the file log that reporting is disabled.
class CrashReporter {
 public:
  virtual ~CrashReporter() = default;
  virtual QCoro::Task<void> initialize() = 0;
  virtual QCoro::Task<void> setCollectionEnabled(bool enabled) = 0;

  // The service of this build: the placeholder.
  static std::unique_ptr<CrashReporter> create();
};

}  // namespace ktr
