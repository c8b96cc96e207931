/*
 * Takes a screen's request for a synchronisation from its checks to its reported outcome.
 * startTableSync tests the network and the server, stores the sync type, starts the activity
 * upload and hands a progress dialog state to the host, with callbacks built by wrapCallbacks. The
 * outcome returns through the state's onClosed into dialogClosed, or straight to the caller when
 * no mounted dialog is left. running_ and starting_ turn away overlapping requests, while
 * generation_ lets work begun before a reset recognise itself as stale. The loader functions share
 * one process-wide record with a generation counter of its own.
 */
#include "ktr_server_sync/sync/sync_tables.h"

#include <QDateTime>
#include <QTimer>

#include <utility>

#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/server/server_checker.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/server_status_service.h"
#include "ktr_server_sync/sync/sync_log.h"
#include "ktr_server_sync/sync/sync_reader_profile.h"

namespace ktr {

namespace {

// dialogClosed compares result messages with this text, so it must stay equal to the message a
// stopped run delivers.
const QString kCancelled = QStringLiteral("Cancelled");
const QString kConnecting = QStringLiteral("Connecting...");

struct Loader {
  bool shown = false;
  quint64 generation = 0;
  std::function<void()> close;
  // The context of the delayed closes: a reset drops those still pending with it.
  QObject* delayedCloses = nullptr;
};

Loader& loader() {
  static Loader state;
  return state;
}

// Where no window shows the dialogs: the run goes on unseen, and as nobody is left to close a
// dialog for, its outcome reaches the caller directly.
class UnseenDialogHost final : public SyncDialogHost {
 public:
  // False sends the wrapped onResult down its direct branch, which also frees the dialog state.
  bool isMounted() const override { return false; }
  void openProgressDialog(SyncProgressDialogState* state) override { state->start(); }
  // With no window to close, closing the loader simply runs onClosed.
  std::function<void()> openLoaderDialog(const QString&, std::function<void()> onClosed) override {
    return onClosed;
  }
};

// The store starts at once and is not awaited, so stamping holds up no callback.
void stampLastSynced() {
  auto stamp = ServerDetails::instance().setLastSyncedTime(QDateTime::currentMSecsSinceEpoch());
  Q_UNUSED(stamp);
}

}  // namespace

void showLoaderDialog(SyncDialogHost& host) {
  Loader& state = loader();
  const quint64 generation = ++state.generation;
  // Set before the host is called: if the loader closes during that call, the false written by
  // onClosed stands, and closeLoader then ignores the closer assigned afterwards.
  state.shown = true;
  state.close = host.openLoaderDialog(kConnecting, [generation] {
    Loader& current = loader();
    // A late close of loader 1 finds generation 2 once another has opened, and leaves the newer
    // loader's state alone.
    if (current.generation != generation) return;
    current.shown = false;
    current.close = {};
  });
}

void closeLoader() {
  Loader& state = loader();
  if (!state.shown || !state.close) return;
  // The closer is moved out before it runs, because closing can call onClosed, which clears
  // state.close and would otherwise destroy the function while it executes.
  const std::function<void()> close = std::exchange(state.close, {});
  state.shown = false;
  close();
}

void closeLoaderDialog() {
  Loader& state = loader();
  if (!state.delayedCloses) state.delayedCloses = new QObject;
  QTimer::singleShot(1000, state.delayedCloses, [] { closeLoader(); });
}

bool isLoaderShown() { return loader().shown; }

SyncTables& SyncTables::instance() {
  static SyncTables tables;
  return tables;
}

void SyncTables::setCollaborators(Collaborators collaborators) { collaborators_ = std::move(collaborators); }

std::shared_ptr<SyncDialogHost> SyncTables::dialogHost() const {
  if (collaborators_.dialogHost) return collaborators_.dialogHost;
  // Lives as long as the process, so the weak pointer that wrapCallbacks takes of it can still be
  // locked.
  static const auto unseen = std::make_shared<UnseenDialogHost>();
  return unseen;
}

void SyncTables::reset() {
  collaborators_ = {};
  running_ = false;
  starting_ = false;
  ++generation_;
  // Deletes the view models of callAllListUpdate with it, as they are its children.
  delete background_;
  background_ = new QObject;
  // Must precede the assignment of a fresh Loader below, which would discard the closer and leave
  // the dialog open.
  closeLoader();
  delete loader().delayedCloses;
  loader() = Loader{};
}

// `dialog` is still empty here, since the state is constructed from these callbacks; they look it
// up when called, by which time startTableSync has filled it in.
SyncCallbacks SyncTables::wrapCallbacks(const std::shared_ptr<SyncDialogHost>& host, const SyncCallbacks& callbacks,
                                        const std::shared_ptr<QPointer<SyncProgressDialogState>>& dialog) {
  // Held weakly so that a long run does not keep the screen's host alive; a host that is gone
  // counts as unmounted.
  const std::weak_ptr<SyncDialogHost> screen = host;
  const quint64 generation = generation_;
  SyncCallbacks wrapped;
  wrapped.onResult = [this, screen, dialog, generation, onResult = callbacks.onResult](bool success,
                                                                                      const QString& message) {
    if (!running_ || generation != generation_) return;
    SyncProgressDialogState* open = *dialog;
    // After a cancel the dialog is closing without a result: the run's "Cancelled" is not its.
    if (open && open->isCancelling()) return;
    const std::shared_ptr<SyncDialogHost> asker = screen.lock();
    if (!open || !open->isOpen() || !asker || !asker->isMounted()) {
      // Nobody is left to close the dialog for: the caller hears directly.
      running_ = false;
      if (open) {
        open->dismiss();
        open->deleteLater();
      }
      if (onResult) onResult(success, message);
      return;
    }
    // running_ stays set: the caller hears from dialogClosed once the state reports its closing.
    open->close(SyncDialogResult{success, message});
  };
  wrapped.onTablesUpdated = [onTablesUpdated = callbacks.onTablesUpdated](const QList<UpdateDBResult>& tables) {
    if (onTablesUpdated) onTablesUpdated(tables);
    stampLastSynced();
  };
  wrapped.onUpdateReaderProfile = [onUpdateReaderProfile = callbacks.onUpdateReaderProfile] {
    if (onUpdateReaderProfile) onUpdateReaderProfile();
    stampLastSynced();
  };
  wrapped.onWipeData = callbacks.onWipeData;
  return wrapped;
}

void SyncTables::dialogClosed(std::optional<SyncDialogResult> result, const SyncCallbacks& callbacks,
                              const std::function<void()>& onCancel) {
  // Cleared before the callbacks, so that a caller may ask for a new synchronisation from inside
  // one.
  running_ = false;
  if (!result) {
    if (onCancel) onCancel();
  } else if (result->message == kCancelled && onCancel) {
    // A result of (false, "Cancelled") comes here only when the caller gave an onCancel; without
    // one it goes to onResult like a failure.
    onCancel();
  } else if (callbacks.onResult) {
    callbacks.onResult(result->success, result->message);
  }
}

QCoro::Task<void> SyncTables::startTableSync(std::shared_ptr<SyncDialogHost> host, SyncCallbacks callbacks,
                                             QString syncType, SyncStartOptions options) {
  // An ignored request gets no callback at all.
  if (running_ || starting_) co_return;
  if (!host) host = dialogHost();
  starting_ = true;
  const quint64 generation = generation_;
  const auto fail = [this, generation, &callbacks](const char* message) {
    // After a reset the flag may already belong to a later request, so only a request of the
    // current generation clears it; the caller is told in both cases.
    if (generation == generation_) starting_ = false;
    if (callbacks.onResult) callbacks.onResult(false, QString::fromLatin1(message));
  };
  try {
    if (!ServerStatusService::instance().checkInternetConnection()) {
      closeLoaderDialog();
      fail(kNoNetwork);
      co_return;
    }
    auto check = collaborators_.serverCheck ? collaborators_.serverCheck()
                                            : ServerChecker::instance().checkServerConnection();
    const bool reachable = co_await check;
    if (!reachable) {
      closeLoaderDialog();
      fail(kCanNotConnect);
      co_return;
    }
    closeLoader();
    const QString type = syncType.trimmed();
    if (!type.isEmpty()) {
      // Awaited before the dialog opens, because the run's buildBody reads the stored type into
      // its request.
      auto store = ServerDetails::instance().setSyncType(type);
      co_await store;
    }
    // A reset during the waits above has cleared the flags already; this request ends without a
    // dialog or a callback.
    if (generation != generation_) co_return;
    // Queued activities go up before the tables come down; nothing waits for the upload.
    auto upload = PostDataToServer::instance().postNow();
    Q_UNUSED(upload);

    auto dialog = std::make_shared<QPointer<SyncProgressDialogState>>();
    SyncProgressDialogOptions dialogOptions{wrapCallbacks(host, callbacks, dialog), options.onCancel,
                                            options.stringResources, options.allowBackground};
    auto* state = new SyncProgressDialogState(
        std::move(dialogOptions),
        collaborators_.screenAwake ? collaborators_.screenAwake : DesktopScreenAwake::shared());
    *dialog = state;
    state->onClosed = [this, state, generation, callbacks, onCancel = options.onCancel](
                          std::optional<SyncDialogResult> result) {
      // The state has no other owner, so it is released even when a reset has made its result
      // stale. Deletion is deferred because the state is still calling this function.
      state->deleteLater();
      if (generation != generation_) return;
      dialogClosed(std::move(result), callbacks, onCancel);
    };
    starting_ = false;
    // Set before the dialog opens: the unseen host starts the run inside that call, and a result
    // arriving while running_ is false would be dropped.
    running_ = true;
    host->openProgressDialog(state);
  } catch (const TlsHandshakeError& error) {
    qCWarning(lcSync).noquote() << QStringLiteral("Catch error ") + QString::fromUtf8(error.what());
    fail(kHandshakeError);
    running_ = false;
  } catch (const std::exception& error) {
    qCWarning(lcSync).noquote() << QStringLiteral("Catch error ") + QString::fromUtf8(error.what());
    fail(kConnectionError);
    // An exception from openProgressDialog arrives with running_ already set.
    running_ = false;
  }
}

// Touches neither running_ nor starting_, so it is not held back by an open dialog; if a run is
// going on, the model's request joins it.
void SyncTables::callAllListUpdate(std::function<void(const QList<UpdateDBResult>&)> onTablesUpdated,
                                   std::function<void()> onUpdateReaderProfile, std::function<void()> onWipeData) {
  auto* model = new SyncViewModel(background_);
  const QPointer<SyncViewModel> owned(model);
  SyncCallbacks callbacks{[owned](bool, const QString&) {
                            // Deferred because the result is delivered while the model may still
                            // be in use; the guarded pointer covers a reset that deleted it first.
                            if (owned) owned->deleteLater();
                          },
                          std::move(onTablesUpdated), std::move(onUpdateReaderProfile), std::move(onWipeData)};
  auto request = model->synchronizeLists(std::move(callbacks), true);
  Q_UNUSED(request);
}

QCoro::Task<void> SyncTables::updateReaderProfile() {
  auto copy = SyncReaderProfile::instance().extractReaderProfileSettings();
  co_await copy;
}

// `database` is held by reference across the wait, so the caller must keep it alive until the task
// completes.
QCoro::Task<void> SyncTables::updateDemoModeReaderProfile(DatabaseInterface& database) {
  auto copy = SyncReaderProfile::instance().extractDemoModeReaderProfile(database);
  co_await copy;
}

QCoro::Task<void> SyncTables::clearReaderProfileData() {
  auto clear = PreferenceHelper::instance().clear();
  co_await clear;
}

}  // namespace ktr
