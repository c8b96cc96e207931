/*
 * Puts a row of checks in front of a synchronisation and turns its outcome into toasts, log lines
 * and stream events. An operator's request enters at updateData, which tests network, server
 * status, certificate pin and a busy server checker in that order before startSync, where a flag
 * and a mutex let one run through while later requests wait for it. The background list update
 * looks at the server status alone. Both paths take their reactions from callbacks(), and a
 * non-empty collaborator replaces the real step.
 */
#include "keltrin2/server_link/sync_manager.h"

#include <QLoggingCategory>
#include <QUrl>

#include <exception>
#include <utility>

#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/localization/locale_helper.h"
#include "keltrin2/navigation/navigation_hooks.h"
#include "keltrin2/streams/app_streams.h"
#include "keltrin2/ui_kit/ui_services.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/server/cert_pinning.h"
#include "ktr_server_sync/server/server_checker.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/server_status.h"
#include "ktr_server_sync/server/server_status_service.h"
#include "ktr_server_sync/sync/sync_tables.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcSyncManager, "keltrin.sync_manager")

namespace {

// The text of the error being handled, for the console.
QString errorText(const std::exception_ptr& error) { return ReportedError(error).text; }

}  // namespace

SyncManager& SyncManager::instance() {
  static SyncManager manager;
  return manager;
}

void SyncManager::setCollaborators(Collaborators collaborators) { collaborators_ = std::move(collaborators); }

void SyncManager::reset() { collaborators_ = {}; }

void SyncManager::toast(const QString& text) {
  if (collaborators_.toast) {
    collaborators_.toast(text);
  } else {
    UiServices::current().showToast(text);
  }
}

// The callbacks are called after this returns, so `manual` is captured by value. A success is only
// logged, and a failure without a message raises no toast.
SyncCallbacks SyncManager::callbacks(bool manual) {
  SyncCallbacks callbacks;
  callbacks.onResult = [this](bool success, const QString& message) {
    qCInfo(lcSyncManager).noquote() << s("_handleSyncFinished: success: ") + (success ? s("true") : s("false")) +
                                           s(" - message: ") + message;
    if (!success && !message.isEmpty()) toast(LocaleHelper::localizedSyncMessage(message));
  };
  callbacks.onTablesUpdated = [](const QList<UpdateDBResult>& tables) {
    TablesUpdatedStream::instance().setTablesUpdated(tables);
    // Device management's reaction to written tables does nothing on the desktop.
  };
  callbacks.onUpdateReaderProfile = [manual] {
    if (manual) qCInfo(lcSyncManager).noquote() << "onUpdateReaderProfile";
    if (const auto& apply = NavigationHooks::instance().applyReaderProfile) detach(apply(true));
  };
  callbacks.onWipeData = [] {
    qCInfo(lcSyncManager).noquote() << "onWipeData";
    DeviceCredentialChangeStream::instance().onCredentialChanged(CredentialChangeStatus::WIPE_DATA);
  };
  return callbacks;
}

QCoro::Task<void> SyncManager::updateData() {
  if (!ServerStatusService::instance().checkInternetConnection()) {
    toast(AppLocalizations::translate("no_network_connection"));
    co_return;
  }
  ServerDetails& details = ServerDetails::instance();
  const QString serverUrl = details.getServerUrl();
  const std::optional<ServerStatus> status = ServerStatusStream::instance().lastStatus();
  // No status yet counts as disconnected. A certificate still pending for this address lets the
  // request through all the same; otherwise it would end here, before the pin check below.
  if ((!status || *status == ServerStatus::DISCONNECTED) && !CertPinningHelper::hasPendingForBaseUrlSync(serverUrl)) {
    toast(AppLocalizations::translate("can_not_connect_to_server"));
    co_return;
  }
  const QUrl url(serverUrl);
  const bool https = url.scheme() == QLatin1String("https");
  // An address that names no port gets 443 under https and 80 otherwise; one that names 8080 keeps
  // it.
  const int port = url.port(https ? 443 : 80);
  try {
    // A failure here is logged and the request goes on to the pin check, whereas a failure of that
    // check ends the request.
    CertPinningHelper::applyOverrideForBaseUrl(serverUrl);
  } catch (...) {
    qCWarning(lcSyncManager).noquote() << "Error during cert pinning override: " + errorText(std::current_exception());
  }
  try {
    QCoro::Task<bool> ensuring = collaborators_.ensurePinned
                                     ? collaborators_.ensurePinned(url.host(), port, https)
                                     : CertPinningHelper::ensurePinnedAndOverride(url.host(), port, https, https, true);
    if (!co_await std::move(ensuring)) co_return;
  } catch (...) {
    qCWarning(lcSyncManager).noquote() << "Error during cert pinning check: " + errorText(std::current_exception());
    co_return;
  }
  // Tested after the pin check, which may have suspended for a while, so a server check begun in
  // the meantime is noticed.
  if (ServerChecker::instance().isBusy()) {
    qCInfo(lcSyncManager).noquote() << "Server check in progress already, ignoring";
    co_return;
  }
  try {
    QCoro::Task<void> syncing = startSync();
    co_await std::move(syncing);
  } catch (...) {
    // Taken inside the handler, where the current exception is still set. A run that throws "disk
    // full" toasts the translated prefix, a space and "disk full".
    const QString error = errorText(std::current_exception());
    qCWarning(lcSyncManager).noquote() << "Error during sync: " + error;
    toast(AppLocalizations::translate("sync_failed_") + u' ' + error);
  }
}

QCoro::Task<void> SyncManager::startSync() {
  if (running_) {
    // Joins the running synchronisation: waits for its end and starts nothing.
    AsyncMutex::Guard waited = co_await mutex_.lock();
    co_return;
  }
  AsyncMutex::Guard held = co_await mutex_.lock();
  running_ = true;
  // Declared after the guard and therefore destroyed before it: the flag is down by the time the
  // mutex lets a waiting request go, whether the run returns or throws.
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clearOnExit{running_};

  ServerDetails& details = ServerDetails::instance();
  QString syncType = details.getSyncType().trimmed();
  // A kind made of spaces is empty after the trim. The default is stored before the run starts, so
  // the next run finds it.
  if (syncType.isEmpty()) {
    syncType = s("versioned_tables");
    QCoro::Task<bool> storing = details.setSyncType(syncType);
    co_await std::move(storing);
  }
  if (collaborators_.startTableSync) {
    QCoro::Task<void> syncing = collaborators_.startTableSync(callbacks(true), syncType);
    co_await std::move(syncing);
    co_return;
  }
  SyncStartOptions options;
  options.stringResources = LocaleHelper::getStringResourcesForSync();
  QCoro::Task<void> syncing = SyncTables::instance().startTableSync(nullptr, callbacks(true), syncType, std::move(options));
  co_await std::move(syncing);
}

QCoro::Task<void> SyncManager::callAllListsUpdate(bool force) {
  // An absent status differs from CONNECTED too, so an unforced update also does nothing before
  // the first status arrives.
  if (!force && ServerStatusStream::instance().lastStatus() != ServerStatus::CONNECTED) co_return;
  ServerStatusStream& stream = ServerStatusStream::instance();
  // This replaces CONNECTED as the last status, so the next unforced update returns early until
  // CONNECTED is published again.
  stream.setServerStatus(ServerStatus::DOWNLOADING);
  try {
    if (collaborators_.callAllListUpdate) {
      collaborators_.callAllListUpdate(callbacks(false));
    } else {
      SyncCallbacks background = callbacks(false);
      // Three callbacks are handed over and onResult is dropped, so the outcome of a background
      // run raises no toast from here.
      SyncTables::instance().callAllListUpdate(std::move(background.onTablesUpdated),
                                               std::move(background.onUpdateReaderProfile),
                                               std::move(background.onWipeData));
    }
  } catch (...) {
    stream.setServerStatus(ServerStatus::DOWNLOADING_COMPLETE);
    throw;
  }
  // Published once the run has started, not when it ends: only the status icon reads it.
  stream.setServerStatus(ServerStatus::DOWNLOADING_COMPLETE);
  co_return;
}

}  // namespace ktr
