#include "keltrin2/demo_mode/demo_mode_state.h"

#include <chrono>
#include <utility>

#include "keltrin2/base/clock.h"
#include "keltrin2/database/database_helper.h"
#include "ktr_server_sync/server/activity_upload.h"

namespace ktr {
namespace {

// Demo mode as it is until the demo-mode area installs itself: never on.
class DemoModeOff final : public DemoModeState {
 public:
  bool isEnabled() const override { return false; }
  DatabaseInterface* database() override { return nullptr; }
  QCoro::Task<bool> determine() override { co_return false; }
  QCoro::Task<void> openDatabase() override { co_return; }
};

std::shared_ptr<DemoModeState>& installed() {
  static std::shared_ptr<DemoModeState> state = std::make_shared<DemoModeOff>();
  return state;
}

}  // namespace

DemoModeState& DemoModeState::current() { return *installed(); }

void DemoModeState::install(std::shared_ptr<DemoModeState> state) {
  installed() = state ? std::move(state) : std::make_shared<DemoModeOff>();
}

qint64 demoInsertRecord(const ServerRequest& request) {
  const auto now = std::chrono::sys_time<std::chrono::milliseconds>(
      std::chrono::milliseconds(Clock::nowUtc().toMSecsSinceEpoch()));
  const QString timestamp = ServerEnqueueRequests::formatQueueTimestamp(now);
  return database_helper::insertRecord(QStringLiteral("activity_log"),
                                       ServerEnqueueRequests::queueRow(request, timestamp));
}

}  // namespace ktr
