#include "keltrin2/login/lock_screen_page_state.h"

#include <QLoggingCategory>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/navigation/route_manager.h"

namespace ktr {

Q_DECLARE_LOGGING_CATEGORY(lcLogin)

namespace {

// A count rather than a flag: a lock screen that replaces another lives a moment beside it, and
// the old one's end must not clear the new one's mark.
int& liveLockScreens() {
  static int count = 0;
  return count;
}

}  // namespace

LockScreenPageState::LockScreenPageState(QObject* parent) : PageState(Mode::settings, parent) {}

LockScreenPageState::~LockScreenPageState() { release(); }

int LockScreenPageState::liveCount() { return liveLockScreens(); }

void LockScreenPageState::start() {
  if (counted_) return;
  counted_ = true;
  ++liveLockScreens();
  base_utils::setLockScreenShowing(true);
  RouteManager::noteLockShown();
  initState();
  Model::instance().currentMode = Mode::settings;
}

void LockScreenPageState::release() {
  if (!counted_) return;
  counted_ = false;
  if (--liveLockScreens() <= 0) {
    liveLockScreens() = 0;
    base_utils::setLockScreenShowing(false);
  }
}

void LockScreenPageState::unlock() {
  if (unlocked_) return;
  unlocked_ = true;
  Q_EMIT unlockedChanged();
  qCInfo(lcLogin).noquote() << "Unlocked!";
  RouteManager::noteUnlocked();
  // The slider's own signal handler runs now: the page leaves once it has returned. The lock
  // screen's settings mode has no screen of its own: the reader opens on its start-up screen, or
  // on the login screen, in the start-up screen's mode, while it asks for an operator.
  navigateWhenReturned([] { navigation::showReadingScreen(); });
}

}  // namespace ktr
