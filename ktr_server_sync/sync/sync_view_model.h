#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "ktr_server_sync/sync/lists_request.h"
#include "ktr_server_sync/sync/sync_table_applier.h"
#include "ktr_server_sync/sync/update_db_result.h"

namespace ktr {

// The four callbacks of one synchronisation request. Each may be empty. They run on the UI
// thread in registration order; one that throws is skipped and the others still run.
struct SyncCallbacks {
  std::function<void(bool success, const QString& message)> onResult;
  std::function<void(const QList<UpdateDBResult>& tables)> onTablesUpdated;
  std::function<void()> onUpdateReaderProfile;
  std::function<void()> onWipeData;
};

class SyncViewModel;

// The process-wide synchronisation run that every SyncViewModel shares: the single flight, the
// subscribers waiting for its result and the progress snapshot.
//
// A run is one or more passes; each posts the reader's versions to the server's `all_lists`,
// downloads the password-protected archive, extracts it on a worker thread and hands the files
// to the SyncTableApplier, and another pass follows while the server reports more data. A
// request during a run registers its callbacks, receives that run's result and causes exactly
// one further run afterwards, however many such requests came; it also hears the tables and the
// changed reader profile that further run applies.
//
// The run's flags are cleared on every path, after its result has been delivered, and the
// result goes to every subscriber still registered, whichever instance ran it and whether that
// instance was dismissed or disposed meanwhile. A cancel that stops the run, or a forced reset,
// retires the running pass: it stops at its next check and touches no shared state again, so a
// new run never shares its flags, subscribers or progress with a pass still winding down.
//
// Successful runs deliver the server version the pass stored; failures "Connection failed",
// "Cancelled", "Database has not been initialized." or an empty message (the progress heading
// then says what failed). The request body, the digests and the archive password are never
// logged. UI thread only.
class SyncCoordinator {
 public:
  struct Collaborators {
    // Applies the extracted files to the local database; a SyncDataApplier when empty.
    std::shared_ptr<SyncTableApplier> applier;
    // The battery level in percent, when the reader reports it and the device has a battery;
    // the running engine's battery plugin when empty.
    std::function<std::optional<int>()> batteryLevel;
    // A number between 0 and 1 for the form's "r" field; a random one when empty.
    std::function<double()> random;
    lists_request::Options requestOptions;
    // Where the passes make their working directories; the application support folder's
    // "outzip" when empty.
    QString outZipFolder;
    // How long a finished run keeps its flags before it ends or re-runs.
    std::chrono::milliseconds resultPause{200};
  };

  static SyncCoordinator& instance();

  void setCollaborators(Collaborators collaborators);
  // Forgets the collaborators, the run and the subscribers, as in a new process. A pass still
  // running stops at its next check.
  void reset();

  bool syncInProgress() const;
  bool resyncPending() const;
  qsizetype subscriberCount() const;
  // The working directory of the running pass; empty between passes.
  QString currentWorkingDirectory() const;
  // Removes the working directories that earlier passes left in the sync folder (a process killed
  // during a pass leaves its folder, holding the server's files): every one that no pass of this
  // process still uses. Each pass does it first; the start-up does it once.
  QCoro::Task<void> removeLeftoverWorkingDirectories();

  SyncCoordinator(const SyncCoordinator&) = delete;
  SyncCoordinator& operator=(const SyncCoordinator&) = delete;

 private:
  friend class SyncViewModel;
  struct State;
  struct Run;
  class PassControl;
  struct PassOutcome;

  SyncCoordinator();

  QCoro::Task<void> performSync(QPointer<SyncViewModel> instance);
  QCoro::Task<void> executeRun(QPointer<SyncViewModel> instance);
  // Retires the running pass, deletes its working directory and delivers "Cancelled".
  QCoro::Task<void> stopRun(QPointer<SyncViewModel> instance);
  QCoro::Task<QString> outZipFolder();
  QCoro::Task<PassOutcome> runPass(std::shared_ptr<Run> run);
  QCoro::Task<PassOutcome> exchange(std::shared_ptr<Run> run, PassControl& control);
  QCoro::Task<PassOutcome> applyArchive(std::shared_ptr<Run> run, PassControl& control, QString zipPath);
  // Ends a run: delivers the result, pauses, and tells whether a re-run is due (then the flags
  // stay set for it); otherwise clears them.
  QCoro::Task<bool> setResult(QPointer<SyncViewModel> instance, bool success, QString message);
  QCoro::Task<void> deliverAndContinue(QPointer<SyncViewModel> instance, bool success, QString message);

  QString buildBody();
  // A pass starts or ends: every instance shows it, and hears of the exchange with the server.
  void setSyncing(bool syncing);
  void setConnectionStatus(bool connected);
  void publish(int field, const QString& text);
  void deliverResult(bool success, const QString& message);
  void notifyTablesUpdated(const QList<UpdateDBResult>& tables);
  void notifyUpdateReaderProfile();
  void notifyWipeData();
  bool isCurrent(const std::shared_ptr<Run>& run) const;

  std::unique_ptr<State> state_;
};

// One requester's view of the shared synchronisation run: its progress texts (the same on every
// instance), its request and its cancel. Every requester makes its own instance; a screen
// disposes of its instance when it closes, background requesters keep theirs.
//
// An instance made during a run starts with `syncing` set and the run's current progress.
class SyncViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool syncing READ syncing NOTIFY changed)
  Q_PROPERTY(QString progress READ progress NOTIFY changed)
  Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
  Q_PROPERTY(QString progressPrint READ progressPrint NOTIFY changed)

 public:
  // The failure every request waiting for a run receives when the application's data reset drops
  // that run.
  static constexpr char kStoppedByDataReset[] = "Synchronisation stopped: the reader's data was reset";

  explicit SyncViewModel(QObject* parent = nullptr);
  ~SyncViewModel() override;

  // A request that re-reads the reader profile after a complete run. Completes at once when a
  // run is going on (the callbacks then receive that run's result), otherwise when the run it
  // started has ended, its re-run included.
  QCoro::Task<void> syncTables(SyncCallbacks callbacks);
  // The same, with the re-read of the profile chosen by the caller.
  QCoro::Task<void> synchronizeLists(SyncCallbacks callbacks, bool syncReaderProfile);

  // Leaves the run: this instance's listeners hear no more of it and its callbacks are
  // unregistered. With `stopRun` the run stops, its working directory is deleted and every
  // waiting subscriber (this instance's too) receives (false, "Cancelled") at once; without it
  // the run goes on for the others.
  void cancel(bool stopRun);
  // For the application's data reset: clears the single-flight state and the progress shown, so a
  // new request starts a run at once, and ends every waiting request with (false,
  // kStoppedByDataReset), so no progress dialog stays open. A running pass is let go: it writes
  // nothing more (no server details, tables, versions or profile), removes its working directory
  // and ends, with no progress, result or further pass.
  static void forceReset();
  // Leaves the shared run without stopping it; the instance tells nobody anything afterwards.
  void dispose();

  bool syncing() const { return syncing_; }
  const QString& progress() const { return progress_; }
  const QString& progressText() const { return progressText_; }
  const QString& progressPrint() const { return progressPrint_; }
  bool readerProfileChanged() const { return readerProfileChanged_; }
  int moreUserData() const { return moreUserData_; }
  int moreItemData() const { return moreItemData_; }
  int moreCatalogItemData() const { return moreCatalogItemData_; }
  const QString& usersRemainingText() const { return usersRemainingText_; }
  bool isDisposed() const { return disposed_; }
  bool isDismissed() const { return dismissed_; }
  bool isCancelled() const { return cancelled_; }

  // Tells the listeners, unless disposed.
  void notifyListeners();

 Q_SIGNALS:
  // Any of the values above changed.
  void changed();
  // The run started or ended its exchange with the server.
  void connectionStatusChanged(bool connected);

 private:
  friend class SyncCoordinator;
  struct Subscriber;

  QCoro::Task<void> request(SyncCallbacks callbacks, bool syncReaderProfile);
  void hydrateFromSnapshot();
  bool listening() const { return !disposed_ && !dismissed_; }

  bool syncing_ = false;
  QString progress_;
  QString progressText_ = QStringLiteral("Please wait...");
  QString progressPrint_;
  bool readerProfileChanged_ = false;
  int moreUserData_ = 0;
  int moreItemData_ = 0;
  int moreCatalogItemData_ = 0;
  QString usersRemainingText_;
  std::shared_ptr<Subscriber> subscriber_;
  bool syncReaderProfile_ = false;
  bool disposed_ = false;
  bool dismissed_ = false;
  bool cancelled_ = false;
};

}  // namespace ktr
