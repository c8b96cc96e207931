#include "keltrin2/demo_mode/demo_mode_state.h"

#include <utility>

#include "keltrin2/demo_mode/demo_mode_utils.h"
#include "ktr_server_sync/server/activity_upload.h"

namespace ktr {
namespace {

// Demo mode as it is until the start-up installs it: never on.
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
  // Asks the state installed at the time of each request, so switching demo mode on or off
  // needs nothing more here.
  ServerEnqueueRequests::instance().setDemoModeSink([](const ServerRequest& request, const EnqueueOptions& options) {
    if (!current().isEnabled()) return false;
    demo_mode_utils::demoInsertRecord(request, options);
    return true;
  });
}

}  // namespace ktr
