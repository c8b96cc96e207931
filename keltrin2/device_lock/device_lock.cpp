/*
 * Points three application hooks at the last-sync rules and the data reset; the reset hook goes
 * through resetDataCoreOnce, so a page's request joins a run already under way.
 */
#include "keltrin2/device_lock/device_lock.h"

#include "keltrin2/base/page_hooks.h"
#include "keltrin2/device_lock/last_sync_rules.h"
#include "keltrin2/device_lock/reset_data_core.h"
#include "keltrin2/navigation/navigation_hooks.h"

namespace ktr {

void installDeviceLock() {
  NavigationHooks::instance().checkLastSyncTime = &last_sync_rules::checkLastSyncTime;
  PageHooks& page = PageHooks::instance();
  page.timeSinceLastSync = &last_sync_rules::getTimeSinceLastSync;
  page.resetDataCore = [] { return resetDataCoreOnce(); };
}

}  // namespace ktr
