// Model.static: the start-up loads of the application's services, in their order.

#include <QLoggingCategory>

#include <exception>
#include <utility>

#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/demo_mode/demo_mode_state.h"
#include "keltrin2/helpers/device/device_helper.h"
#include "keltrin2/helpers/location/location_helper.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/services/battery_level_update_service.h"
#include "keltrin2/sounds/media_player.h"
#include "keltrin2/startup/startup_hooks.h"
#include "keltrin2/ui_kit/custom_colors_helper.h"
#include "keltrin2/wiegand/wiegand_format_factory.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/server_details.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcStartup, "keltrin.app.startup")

StartupHooks& StartupHooks::instance() {
  static StartupHooks hooks;
  return hooks;
}

void StartupHooks::reset() { instance() = StartupHooks(); }

namespace {

QCoro::Task<void> initMediaPlayer() {
  MediaPlayer::instance().init();
  co_return;
}

// The device facts are read at once; a failure reaches the awaiting start-up like the others'.
QCoro::Task<void> loadDeviceFacts() {
  DeviceHelper::instance().load();
  co_return;
}

// Awaits every load, so none is left running behind a failure; then the first failure, if any,
// goes on to the caller.
QCoro::Task<void> awaitAll(std::vector<QCoro::Task<void>> loads) {
  std::exception_ptr firstFailure;
  for (QCoro::Task<void>& load : loads) {
    try {
      co_await std::move(load);
    } catch (...) {
      if (!firstFailure) firstFailure = std::current_exception();
    }
  }
  if (firstFailure) std::rethrow_exception(firstFailure);
}

// A stored file that does not load leaves the formats as they were; start-up goes on. The load is
// work start-up does not wait for, so its failure is reported as the guarded zone reports any such
// error.
void loadWiegandFormats(const QString& base64) {
  QString error;
  try {
    if (WiegandFormatFactory::loadFromBase64(base64, &error)) return;
  } catch (const std::exception& failure) {
    error = QString::fromUtf8(failure.what());
  }
  qCWarning(lcStartup).noquote() << s("Exception in WiegandFormat Parsing: ") + error;
  reportUncaughtError(std::make_exception_ptr(WiegandError(error)));
}

}  // namespace

QCoro::Task<void> Model::staticLoad() {
  PreferenceHelper& preferences = PreferenceHelper::instance();
  co_await preferences.init();
  const StartupHooks& hooks = StartupHooks::instance();
  if (hooks.loadCustomColors) {
    hooks.loadCustomColors();
  } else {
    CustomColorsHelper::instance().loadColors();
  }

  // Four loads at once: each task starts as it is made.
  std::vector<QCoro::Task<void>> loads;
  loads.push_back(database_helper::load());
  loads.push_back(ServerDetails::instance().init());
  loads.push_back(loadDeviceFacts());
  loads.push_back(hooks.initSoundPlayer ? hooks.initSoundPlayer() : initMediaPlayer());
  co_await awaitAll(std::move(loads));

  const bool demoMode = co_await DemoModeState::current().determine();
  if (demoMode || preferences.getBool(s("ondrel_standalone_enabled"))) {
    qCInfo(lcStartup).noquote() << (demoMode ? s("Demo mode: location, battery and Wiegand services not started")
                                             : s("Stand-alone board mode: location, battery and Wiegand services not started"));
    co_return;
  }
  initializeIsolates();
  LocationHelper::instance().updateLocationTracking(preferences.getBool(s("enable_location_tracking")));
  BatteryLevelUpdateService::instance().checkBatteryLevelUpdate(
      preferences.getBool(s("enable_battery_level_update")), preferences.getString(s("battery_level_update_settings")));
  loadWiegandFormats(preferences.getString(s("wiegand_file_b64")));
}

}  // namespace ktr
