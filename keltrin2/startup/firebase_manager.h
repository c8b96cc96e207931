#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

namespace ktr {

// The crash-reporting and analytics service. This desktop build has none: its placeholder only
// notes in the file log that reporting is disabled.
class FirebaseManager {
 public:
  virtual ~FirebaseManager() = default;
  virtual QCoro::Task<void> initialize() = 0;
  virtual QCoro::Task<void> setCrashlyticsCollectionEnabled() = 0;
};

class FirebaseManagerFactory {
 public:
  FirebaseManagerFactory() = delete;
  // The service of this build: the placeholder.
  static std::unique_ptr<FirebaseManager> create();
};

}  // namespace ktr
