/*
 * Brings the reader's data back to its set-up state by awaiting a chain of replaceable steps one
 * after another. standard() binds the steps to the application's services, and resetDataCore runs
 * them, going on after some failures and ending at others. resetDataCoreOnce wraps that chain: the
 * first caller publishes a shared ResetRun and does the work, while later callers wait on its
 * promise and then read its failure. The pointer behind runningReset() is the state that links
 * them, and it is empty while no reset is known to run.
 */
#include "keltrin2/device_lock/reset_data_core.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <QFuture>
#include <QLoggingCategory>
#include <QPromise>
#include <chrono>
#include <exception>
#include <memory>
#include <vector>

#include "keltrin2/database/database_helper.h"
#include "keltrin2/helpers/location/location_helper.h"
#include "keltrin2/helpers/preference/ktr_preference_helper.h"
#include "keltrin2/mdm/mdm_bridge.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/streams/app_streams.h"
#include "ktr_server_sync/helpers/text_literal.h"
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

// A write whose flag (whether it reached permanent storage) only goes to the console.
void noteUnstored(bool stored, const QString& what) {
  // A false flag ends here as a warning: it does not throw, so the reset goes on and step 8 does
  // not count it as a failure.
  if (!stored) qCWarning(lcReset).noquote() << what + s(" did not reach permanent storage");
}

// Key and value are taken by value because the write can still be pending after the list they came
// from is gone.
QCoro::Task<void> writeStandard(QString key, QVariant value) {
  PreferenceHelper& preferences = PreferenceHelper::instance();
  // The stored type picks the call: the one flag in the reset list goes through setBool, its texts
  // through setString.
  QCoro::Task<bool> write = value.typeId() == QMetaType::Bool ? preferences.setBool(key, value.toBool())
                                                                : preferences.setString(key, value.toString());
  const bool stored = co_await std::move(write);
  noteUnstored(stored, key);
}

QCoro::Task<void> clearStandardPreferences() {
  QCoro::Task<bool> clearing = KTRPreferenceHelper::resetData();
  const bool stored = co_await std::move(clearing);
  noteUnstored(stored, s("The preference reset"));
}

QCoro::Task<void> clearStandardServerDetails() {
  QCoro::Task<bool> clearing = ServerDetails::instance().clear();
  const bool stored = co_await std::move(clearing);
  noteUnstored(stored, s("The server settings' removal"));
}

QCoro::Task<void> clearNativeDeviceManagement() {
  QCoro::Task<bool> stopping = MdmService::instance().stopMDMService();
  // The returned flag is not looked at, so the payload is cleared whatever the stop answers; only
  // an exception from the stop skips the clearing.
  co_await std::move(stopping);
  QCoro::Task<void> clearing = MdmService::instance().clearLastApprovalPayload();
  co_await std::move(clearing);
}

// The reset under way, and how it ended for those who joined it.
struct ResetRun {
  // Finishing this promise only wakes the waiters. It carries no error, so they must look at
  // `failure` afterwards, which has to be set before the finish.
  QPromise<void> done;
  std::exception_ptr failure;
};

// Returned by reference so that callers can publish, compare and clear the one pointer. It has no
// lock and relies on the UI thread being its only user.
std::shared_ptr<ResetRun>& runningReset() {
  static std::shared_ptr<ResetRun> running;
  return running;
}

QCoro::Task<void> pauseBeforeDatabase() {
  // The sleep suspends the coroutine instead of blocking the thread, so the event loop keeps
  // running and other requests can arrive meanwhile.
  QCoro::Task<void> sleeping = QCoro::sleepFor(std::chrono::milliseconds(200));
  co_await std::move(sleeping);
}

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

// Services reached through instance() are wrapped in lambdas or functions, so each is looked up
// when its step runs, not when the list is built.
ResetDataSteps ResetDataSteps::standard() {
  ResetDataSteps steps;
  steps.resetPinnedCertificates = &PinnedHttp::reset;
  steps.clearDeviceManagementState = &clearNativeDeviceManagement;
  steps.stopReaderStream = &WebSocketHooks::runStopWebSocket;
  steps.stopServerStatus = [] { ServerStatusService::instance().stop(); };
  steps.stopLocationTracking = [] { LocationHelper::instance().updateLocationTracking(false); };
  steps.resetSynchronisation = &SyncViewModel::forceReset;
  steps.clearLastSyncStates = [] {
    ScanDisabledStream::instance().setScanState(false);
    NotifyLastSyncStream::instance().setNotifyLastSyncState(false);
  };
  steps.clearPreferences = &clearStandardPreferences;
  steps.writePreference = &writeStandard;
  steps.clearServerDetails = &clearStandardServerDetails;
  steps.closeWorkers = [] { Model::instance().closeIsolates(); };
  steps.pause = &pauseBeforeDatabase;
  steps.resetDatabase = &database_helper::resetDatabase;
  return steps;
}

// Every step's task is held by name before it is awaited: GCC 12 destroys the temporaries of a
// co_await operand while the awaited coroutine still runs.
QCoro::Task<void> resetDataCore(ResetDataSteps steps) {
  qCInfo(lcReset).noquote() << s("Resetting application data (core)...");
  try {
    // Only this entry and the next are tested before their call. Calling any other entry while it
    // is unset throws std::bad_function_call, so a test's own steps must fill them all.
    if (steps.resetPinnedCertificates) steps.resetPinnedCertificates();
    if (steps.clearDeviceManagementState) {
      QCoro::Task<void> clearing = steps.clearDeviceManagementState();
      co_await std::move(clearing);
    }
  } catch (...) {
    qCWarning(lcReset).noquote() << s("Error clearing native MDM state (core): ") +
                                        ReportedError(std::current_exception()).text;
  }
  {
    // From here to the preference writes nothing is caught: an exception leaves the coroutine and
    // the later steps, the database among them, do not run.
    QCoro::Task<void> stopping = steps.stopReaderStream();
    co_await std::move(stopping);
  }
  steps.stopServerStatus();
  steps.stopLocationTracking();
  steps.resetSynchronisation();
  steps.clearLastSyncStates();
  {
    QCoro::Task<void> clearing = steps.clearPreferences();
    co_await std::move(clearing);
  }
  {
    // Started together, then awaited, so a failing write is reported and the others still run.
    std::exception_ptr failure;
    std::vector<QCoro::Task<void>> writes;
    for (const auto& [key, value] : deviceManagementResetValues()) {
      try {
        // A step can throw before it returns a task, hence a try here as well as around the await
        // below. The remaining keys are still written.
        writes.push_back(steps.writePreference(key, value));
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    for (QCoro::Task<void>& write : writes) {
      try {
        co_await std::move(write);
      } catch (...) {
        // Only the first failure is kept; with two failing writes the second leaves no trace in
        // the report.
        if (!failure) failure = std::current_exception();
      }
    }
    if (failure) {
      ErrorReportingService::instance().error(ReportedError(failure), std::nullopt, s("mdm_setup"),
                                              s("Failed to clear MDM preferences during reset"));
    }
  }
  {
    QCoro::Task<void> clearing = steps.clearServerDetails();
    co_await std::move(clearing);
  }
  steps.closeWorkers();
  {
    QCoro::Task<void> pausing = steps.pause();
    co_await std::move(pausing);
  }
  {
    QCoro::Task<void> emptying = steps.resetDatabase();
    co_await std::move(emptying);
  }
  qCInfo(lcReset).noquote() << s("Core data reset complete.");
}

QCoro::Task<void> resetDataCoreOnce() {
  // The local copy of the pointer keeps the run alive after its owner has let go of it, so the
  // failure can still be read once the wait is over.
  if (const std::shared_ptr<ResetRun> running = runningReset()) {
    QFuture<void> finished = running->done.future();
    co_await finished;
    if (running->failure) std::rethrow_exception(running->failure);
    co_return;
  }
  // No co_await stands between the test above and the publishing below, so two requests on the UI
  // thread cannot both start a run.
  const auto run = std::make_shared<ResetRun>();
  run->done.start();
  runningReset() = run;
  try {
    QCoro::Task<void> resetting = resetDataCore();
    co_await std::move(resetting);
  } catch (...) {
    // Held back instead of rethrown at once, because the pointer must be cleared and the waiters
    // woken on failure too; otherwise they would wait for ever.
    run->failure = std::current_exception();
  }
  // The pointer may have been forgotten, or hold a newer run, since this one began; only its own
  // entry is removed. Clearing comes before the finish, so a waiter that asks again on waking
  // starts a new reset instead of joining the ended one.
  if (runningReset() == run) runningReset().reset();
  run->done.finish();
  if (run->failure) std::rethrow_exception(run->failure);
}

bool isResetDataCoreRunning() { return runningReset() != nullptr; }

void forgetResetDataCoreRun() { runningReset().reset(); }

}  // namespace ktr
