/*
 * Supplies a stateless crash reporter whose calls each write one info line to the file log and
 * finish without suspending.
 */
#include "keltrin2/startup/crash_reporter.h"

#include "ktr_server_sync/logging/file_logger.h"

namespace ktr {
namespace {

class DisabledCrashReporter final : public CrashReporter {
 public:
  QCoro::Task<void> initialize() override {
    FileLogger::instance().info(QStringLiteral("Crash reporting is disabled - skipping initialization"));
    co_return;
  }
  // The flag is ignored: true and false log the same line.
  QCoro::Task<void> setCollectionEnabled(bool) override {
    FileLogger::instance().info(QStringLiteral("Crash reporting is disabled - skipping crash collection setup"));
    co_return;
  }
};

}  // namespace

std::unique_ptr<CrashReporter> CrashReporter::create() { return std::make_unique<DisabledCrashReporter>(); }

}  // namespace ktr
