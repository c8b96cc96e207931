/*
 * Keeps one process-wide object whose in-memory switch answers at once, while the preference store
 * carries the choice to the next start. Opening goes through demo_mode_utils, which hands the
 * opened handle back to this object.
 */
#include "keltrin2/demo_mode/demo_mode.h"

#include <exception>
#include <utility>

#include "keltrin2/demo_mode/demo_mode_utils.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"

namespace ktr {

const std::shared_ptr<DemoMode>& DemoMode::shared() {
  // The constructor is private, so std::make_shared could not call it.
  static const std::shared_ptr<DemoMode> demoMode(new DemoMode);
  return demoMode;
}

DemoMode& DemoMode::instance() { return *shared(); }

void DemoMode::install(Collaborators collaborators) {
  instance().collaborators_ = std::move(collaborators);
  DemoModeState::install(shared());
}

void DemoMode::reset() {
  // The object stays installed in DemoModeState; only its contents go back to their defaults.
  database_.reset();
  collaborators_ = {};
  enabled_ = true;
}

QCoro::Task<void> DemoMode::openDatabase() { return demo_mode_utils::loadDatabase(); }

QCoro::Task<bool> DemoMode::checkIsDemoMode() {
  const QString key = QString::fromLatin1(kPreference);
  bool enabled = true;
  try {
    const PreferenceHelper& preferences = PreferenceHelper::instance();
    if (preferences.contains(key)) enabled = preferences.getBool(key);
  } catch (const std::exception&) {
    // A store that cannot say leaves the reader in demo mode, as a fresh installation is.
    enabled = true;
  }
  enabled_ = enabled;
  co_return enabled;
}

QCoro::Task<void> DemoMode::setDemoMode() {
  // Set before the write is awaited, so requests made meanwhile already go to the demo history.
  enabled_ = true;
  QCoro::Task<bool> write = PreferenceHelper::instance().setBool(QString::fromLatin1(kPreference), true);
  co_await std::move(write);
}

QCoro::Task<void> DemoMode::clearDemoMode() {
  enabled_ = false;
  // Must follow exitDemoMode's emptying of the preferences: a missing key would read as true at
  // the next start.
  QCoro::Task<bool> write = PreferenceHelper::instance().setBool(QString::fromLatin1(kPreference), false);
  co_await std::move(write);
}

}  // namespace ktr
