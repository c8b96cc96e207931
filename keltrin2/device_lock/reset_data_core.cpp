#include "keltrin2/device_lock/reset_data_core.h"

#include <qcoro/qcorotimer.h>

#include <QLoggingCategory>
#include <chrono>
#include <exception>
#include <vector>

#include "keltrin2/database/database_helper.h"
#include "keltrin2/helpers/location/location_helper.h"
#include "keltrin2/helpers/preference/ktr_preference_helper.h"
#include "keltrin2/mdm/mdm_bridge.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/streams/app_streams.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/cert_pinning.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/server_status_service.h"
#include "ktr_server_sync/server/websocket_hooks.h"
#include "ktr_server_sync/sync/sync_view_model.h"

namespace ktr {
namespace {

Q_LOGGING_CATEGORY(lcReset, "keltrin.app.reset")

QString s(const char* text) { return QString::fromLatin1(text); }

// A write whose flag (whether it reached permanent storage) only goes to the console.
QCoro::Task<void> noted(QCoro::Task<bool> write, QString what) {
  const bool stored = co_await std::move(write);
  if (!stored) qCWarning(lcReset).noquote() << what + s(" did not reach permanent storage");
}

QCoro::Task<void> writeStandard(QString key, QVariant value) {
  PreferenceHelper& preferences = PreferenceHelper::instance();
  QCoro::Task<void> write = value.typeId() == QMetaType::Bool ? noted(preferences.setBool(key, value.toBool()), key)
                                                                : noted(preferences.setString(key, value.toString()), key);
  co_await std::move(write);
}

QCoro::Task<void> pauseBeforeDatabase() { co_await QCoro::sleepFor(std::chrono::milliseconds(200)); }

}  // namespace

QList<std::pair<QString, QVariant>> deviceManagementResetValues() {
  return {{s("PENDING_APPROVAL_CTX"), QString()},
          {s("PENDING_APPROVED_CONNECT"), QString()},
          {s("MDM_LAST_APPROVAL_PAYLOAD"), QString()},
          {s("MDM_LAST_APPROVAL_STATUS"), QString()},
          {s("MDM_LAST_APPROVAL_DENIAL_REASON"), QString()},
          {s("ALLOW_MDM_AUTOCONNECT_ONCE"), false},
          {s("PENDING_MDM_QR_JSON"), QString()},
          {s("PROVISIONED_APK_URL"), QString()},
          {s("PROVISIONED_APK_VERSION"), QString()}};
}

ResetDataSteps ResetDataSteps::standard() {
  ResetDataSteps steps;
  steps.resetPinnedCertificates = &PinnedHttp::reset;
  steps.clearDeviceManagementState = []() -> QCoro::Task<void> {
    co_await MdmService::instance().stopMDMService();
    co_await MdmService::instance().clearLastApprovalPayload();
  };
  steps.stopReaderStream = &WebSocketHooks::runStopWebSocket;
  steps.stopServerStatus = [] { ServerStatusService::instance().stop(); };
  steps.stopLocationTracking = [] { LocationHelper::instance().updateLocationTracking(false); };
  steps.resetSynchronisation = &SyncViewModel::forceReset;
  steps.clearLastSyncStates = [] {
    ScanDisabledStream::instance().setScanState(false);
    NotifyLastSyncStream::instance().setNotifyLastSyncState(false);
  };
  steps.clearPreferences = [] { return noted(KTRPreferenceHelper::resetData(), s("The preference reset")); };
  steps.writePreference = &writeStandard;
  steps.clearServerDetails = [] { return noted(ServerDetails::instance().clear(), s("The server settings' removal")); };
  steps.closeWorkers = [] { Model::instance().closeIsolates(); };
  steps.pause = &pauseBeforeDatabase;
  steps.resetDatabase = &database_helper::resetDatabase;
  return steps;
}

QCoro::Task<void> resetDataCore(ResetDataSteps steps) {
  qCInfo(lcReset).noquote() << s("Resetting application data (core)...");
  try {
    if (steps.resetPinnedCertificates) steps.resetPinnedCertificates();
    if (steps.clearDeviceManagementState) co_await steps.clearDeviceManagementState();
  } catch (...) {
    qCWarning(lcReset).noquote() << s("Error clearing native MDM state (core): ") +
                                        ReportedError(std::current_exception()).text;
  }
  co_await steps.stopReaderStream();
  steps.stopServerStatus();
  steps.stopLocationTracking();
  steps.resetSynchronisation();
  steps.clearLastSyncStates();
  co_await steps.clearPreferences();
  {
    // Started together, then awaited, so a failing write is reported and the others still run.
    std::exception_ptr failure;
    std::vector<QCoro::Task<void>> writes;
    for (const auto& [key, value] : deviceManagementResetValues()) {
      try {
        writes.push_back(steps.writePreference(key, value));
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    for (QCoro::Task<void>& write : writes) {
      try {
        co_await std::move(write);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    if (failure) {
      ErrorReportingService::instance().error(ReportedError(failure), std::nullopt, s("mdm_setup"),
                                              s("Failed to clear MDM preferences during reset"));
    }
  }
  co_await steps.clearServerDetails();
  steps.closeWorkers();
  co_await steps.pause();
  co_await steps.resetDatabase();
  qCInfo(lcReset).noquote() << s("Core data reset complete.");
}

}  // namespace ktr
