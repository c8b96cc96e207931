/*
 * Supplies a stateless stub whose calls each write one info line to the file log and finish
 * without suspending.
 */
#include "keltrin2/startup/firebase_manager.h"

#include "ktr_server_sync/logging/file_logger.h"

namespace ktr {
namespace {

class FirebaseManagerStub final : public FirebaseManager {
 public:
  QCoro::Task<void> initialize() override {
    FileLogger::instance().info(QStringLiteral("Firebase is disabled - skipping initialization"));
    // Makes the body a coroutine, so no task has to be returned by hand.
    co_return;
  }
  QCoro::Task<void> setCrashlyticsCollectionEnabled() override {
    FileLogger::instance().info(QStringLiteral("Firebase is disabled - skipping Crashlytics setup"));
    co_return;
  }
};

}  // namespace

std::unique_ptr<FirebaseManager> FirebaseManagerFactory::create() { return std::make_unique<FirebaseManagerStub>(); }

}  // namespace ktr
