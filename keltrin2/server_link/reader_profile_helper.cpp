#include "keltrin2/server_link/reader_profile_helper.h"

#include <QLoggingCategory>

#include <exception>
#include <utility>

#include "keltrin2/badge_layout/badge_layout_helper.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/demo_mode/demo_mode_state.h"
#include "keltrin2/helpers/location/location_helper.h"
#include "keltrin2/localization/locale_helper.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/services/activity_wipe_service.h"
#include "keltrin2/services/battery_level_update_service.h"
#include "keltrin2/ui_kit/custom_colors_helper.h"
#include "keltrin2/wiegand/wiegand_format_factory.h"
#include "ktr_server_sync/helpers/screen_awake.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/server_status_service.h"
#include "ktr_server_sync/server/websocket_service.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcReaderProfile, "keltrin.reader_profile")

namespace {

// The stored value of a server setting, or its fallback when absent.
qint64 storedInt(const QLatin1String& key, qint64 fallback) {
  PreferenceHelper& preferences = PreferenceHelper::instance();
  return preferences.contains(key) ? preferences.getInt(key) : fallback;
}

// A running stream moves to the new port at once. One not started yet (the first synchronisation
// of a reader being set up, or enrolled again, brought the profile) is left to the start of the
// server link, which sets its listener and its device report up before it connects: started here
// it would meet its first version frame without them.
QCoro::Task<void> resetStartedStream() {
  WebSocketService& stream = WebSocketService::instance();
  if (!stream.isStarted()) co_return;
  QCoro::Task<void> resetting = stream.resetWebSocket();
  co_await std::move(resetting);
}

}  // namespace

ReaderProfileHelper& ReaderProfileHelper::instance() {
  static ReaderProfileHelper helper;
  return helper;
}

void ReaderProfileHelper::setCollaborators(Collaborators collaborators) { collaborators_ = std::move(collaborators); }

void ReaderProfileHelper::setMusterSiteAction(std::function<void(const ReaderProfileModel& profile)> action) {
  musterSiteAction_ = std::move(action);
}

void ReaderProfileHelper::reset() {
  if (screenHeld_ && !collaborators_.keepScreenOn) DesktopScreenAwake::shared()->release();
  screenHeld_ = false;
  collaborators_ = {};
  musterSiteAction_ = {};
}

void ReaderProfileHelper::keepScreenOn(bool keepOn) {
  if (collaborators_.keepScreenOn) {
    collaborators_.keepScreenOn(keepOn);
    return;
  }
  // One hold at most: a profile applied twice must not need two releases.
  if (keepOn == screenHeld_) return;
  try {
    const std::shared_ptr<ScreenAwake> awake = DesktopScreenAwake::shared();
    keepOn ? awake->hold() : awake->release();
    screenHeld_ = keepOn;
  } catch (...) {
    qCWarning(lcReaderProfile).noquote() << (keepOn ? "Wakelock enable skipped (background)"
                                                    : "Wakelock disable skipped (background)");
  }
}

void ReaderProfileHelper::onHandleReaderProfileChange(bool fromSync) {
  qCInfo(lcReaderProfile).noquote() << "onHandleReaderProfileChange";
  const ReaderProfileModel model;

  if (model.isWiegandFileB64Updated()) {
    qCInfo(lcReaderProfile).noquote() << "WiegandFileUpdated..........";
    QString error;
    // The formats loaded before stay in force when the new file does not load. The load is work
    // nobody waits for, so its failure is reported as the guarded zone reports any such error.
    if (!WiegandFormatFactory::loadFromBase64(model.sWiegandFileb64(), &error)) {
      qCWarning(lcReaderProfile).noquote() << "Exception WiegandFormat Parsing: " + error;
      reportUncaughtError(std::make_exception_ptr(WiegandError(error)));
    }
  }
  LocationHelper::instance().updateLocationTracking(model.enableLocationTracking());
  BatteryLevelUpdateService::instance().checkBatteryLevelUpdate(model.enableBatteryLevelUpdate(),
                                                                model.batteryLevelUpdateSettings());
  ErrorReportingService::instance().applySettings(ErrorReportingSettings::fromJson(model.errorReportingSettings()));
  if (musterSiteAction_) musterSiteAction_(model);
  keepScreenOn(model.keepDeviceScreenOn());
  detach(BadgeLayoutHelper::instance().setBadgeLayoutData(model.customBadgeLayoutIds()));
  CustomColorsHelper::instance().loadColors();
  ActivityWipeService::instance().applyWipeTime(model.activityWipeTime());

  if (!DemoModeState::current().isEnabled()) {
    detach(checkWebSocketChange(model));
    detach(startServerCheck(model));
  }
  if (fromSync) {
    if (collaborators_.applyLanguage) {
      detach(collaborators_.applyLanguage(model.cultureCode()));
    } else {
      detach(LocaleHelper::checkAndSetLocaleIfNeeded(model.cultureCode()));
    }
  }
}

QCoro::Task<void> ReaderProfileHelper::checkWebSocketChange(ReaderProfileModel model) {
  const qint64 port = ReaderProfileModel::webSocketPort();
  const bool tls = model.webSocketSsl();
  ServerDetails& details = ServerDetails::instance();
  if (port == details.getSocketPort() && tls == details.webSocketSsL()) co_return;
  qCInfo(lcReaderProfile).noquote() << "Web socket details changed.. Resetting web socket connection!";
  QCoro::Task<bool> storing = details.setWebSocketData(tls, port);
  co_await std::move(storing);
  QCoro::Task<void> resetting =
      collaborators_.resetReaderStream ? collaborators_.resetReaderStream() : resetStartedStream();
  co_await std::move(resetting);
}

QCoro::Task<void> ReaderProfileHelper::startServerCheck(ReaderProfileModel model) {
  const qint64 storedInterval =
      storedInt(server_keys::kConnectionCheckInterval, ServerDetails::kDefaultConnectionCheckInterval);
  // A profile that does not say (-1) keeps the stored interval; only 0 switches the checks off.
  const qint64 profileInterval = model.serverConnectionCheckTimeInterval();
  const qint64 interval = profileInterval < 0 ? storedInterval : profileInterval;
  // Likewise the clock tolerance: stored as -1, no clock would ever agree and the reader would stay
  // disconnected for good. A -1 an earlier profile left stored gives way to the default.
  const qint64 storedMaxDifference =
      storedInt(server_keys::kMaxTimeDifference, ServerDetails::kDefaultMaxTimeDifferenceMs);
  const qint64 profileMaxDifference = model.deviceTimeSyncMaxDifference();
  const qint64 maxDifference = profileMaxDifference >= 0 ? profileMaxDifference
                               : storedMaxDifference >= 0 ? storedMaxDifference
                                                          : ServerDetails::kDefaultMaxTimeDifferenceMs;
  const qint64 reAuthTime = ReaderProfileModel::reAuthenticationTime();
  if (storedInterval == interval && storedMaxDifference == maxDifference &&
      storedInt(server_keys::kReAuthTime, ServerDetails::kDefaultReAuthTime) == reAuthTime) {
    co_return;
  }
  qCInfo(lcReaderProfile).noquote() << "Server Connection Check values changed... Restart the ServerStatusService!";
  ServerDetails& details = ServerDetails::instance();
  // Readable at once; the writes finish on their own.
  detach([](QCoro::Task<bool> a, QCoro::Task<bool> b, QCoro::Task<bool> c) -> QCoro::Task<void> {
    co_await std::move(a);
    co_await std::move(b);
    co_await std::move(c);
  }(details.setServerConnectionCheckTimeInterval(interval), details.setMaxTimeDifference(maxDifference),
    details.setReAuthTime(reAuthTime)));
  if (collaborators_.restartServerCheck) {
    QCoro::Task<void> restarting = collaborators_.restartServerCheck();
    co_await std::move(restarting);
    co_return;
  }
  ServerStatusService::instance().stop();
  QCoro::Task<void> starting = navigation::setServerCheckService();
  co_await std::move(starting);
}

}  // namespace ktr
