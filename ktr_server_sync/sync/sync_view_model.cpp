#include "ktr_server_sync/sync/sync_view_model.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <exception>
#include <optional>
#include <utility>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/logging/file_logger.h"
#include "ktr_server_sync/logging/redaction.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/server_status.h"
#include "ktr_server_sync/server/server_utils.h"
#include "ktr_server_sync/sync/sync_archive.h"
#include "ktr_server_sync/sync/sync_data_applier.h"
#include "ktr_server_sync/sync/sync_log.h"
#include "ktr_server_sync/sync/sync_reader_profile.h"
#include "ktr_server_sync/sync/sync_version_rules.h"
#include "vane/engine.h"
#include "vane/platform_services.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcSync, "keltrin.sync")

namespace {

enum Field { kProgress, kProgressText, kProgressPrint };

const QString kConnectionFailed = QStringLiteral("Connection failed");
const QString kViewCancelled = QStringLiteral("Cancelled");
const QString kPleaseWait = QStringLiteral("Please wait...");

// A flight is the time the single-flight flag is set; a result ends only its own flight, so a
// reset in between cannot have an old result clear a new run's flags.
quint64 nextFlight() {
  static std::atomic<quint64> counter{0};
  return ++counter;
}

QString what(const std::exception& error) { return redactSecrets(QString::fromUtf8(error.what())); }

// The database settings a pass changes, as they were before it.
struct PassTuning {
  std::optional<qint64> cacheSize;
  std::optional<qint64> tempStore;
};

std::optional<qint64> pragmaValue(DatabaseInterface& database, const QString& name) {
  return DatabaseInterface::firstIntValue(database.rawQuery(QStringLiteral("PRAGMA ") + name));
}

// A pass works with an 8 MB page cache (never a smaller one than the database already has) and
// temporary tables in memory; afterwards the settings the database had come back, so a larger
// cache of the main handle is not lost to the sync. The database works without either, so a
// failure is ignored.
PassTuning tuneForPass() {
  PassTuning before;
  try {
    DatabaseInterface& database = DatabaseUtils::instance().server();
    before.cacheSize = pragmaValue(database, QStringLiteral("cache_size"));
    before.tempStore = pragmaValue(database, QStringLiteral("temp_store"));
    // Negative sizes are KiB; a positive one counts pages.
    if (!before.cacheSize || *before.cacheSize > -8000) {
      database.execute(QStringLiteral("PRAGMA cache_size = -8000"));
    }
    database.execute(QStringLiteral("PRAGMA temp_store = MEMORY"));
  } catch (const std::exception&) {
  }
  return before;
}

void restoreAfterPass(const PassTuning& before) {
  try {
    DatabaseInterface& database = DatabaseUtils::instance().server();
    database.execute(QStringLiteral("PRAGMA cache_size = ") + QString::number(before.cacheSize.value_or(-2000)));
    database.execute(QStringLiteral("PRAGMA temp_store = ") + QString::number(before.tempStore.value_or(0)));
  } catch (const std::exception&) {
  }
}

// The working directories this process still works in or is removing, each with the number of
// their users: a sweep of leftovers leaves them alone. UI thread.
QHash<QString, int>& directoriesInUse() {
  static QHash<QString, int> inUse;
  return inUse;
}

// Marks a directory as in use for its life.
class DirectoryInUse {
 public:
  explicit DirectoryInUse(QString directory) : directory_(std::move(directory)) { ++directoriesInUse()[directory_]; }
  ~DirectoryInUse() {
    if (--directoriesInUse()[directory_] <= 0) directoriesInUse().remove(directory_);
  }
  DirectoryInUse(const DirectoryInUse&) = delete;
  DirectoryInUse& operator=(const DirectoryInUse&) = delete;

 private:
  QString directory_;
};

// Removes a pass's working directory: renamed at once, so it is gone for everybody, and deleted
// on a worker thread (unlinking large files can take longer than a frame); then the clean-up of
// the UI thread, which finds nothing left or reports what could not be removed.
QCoro::Task<void> removeWorkingDirectory(QString directory) {
  if (directory.isEmpty()) co_return;
  QString doomed = directory;
  if (!directory.endsWith(SyncArchive::kRemovingSuffix)) {
    doomed = directory + SyncArchive::kRemovingSuffix;
    if (!QDir().rename(directory, doomed)) doomed = directory;
  }
  const DirectoryInUse removing(doomed);
  QFuture<void> removal = QtConcurrent::run([doomed] { QDir(doomed).removeRecursively(); });
  co_await removal;
  SyncArchive::cleanupSyncArtifacts(doomed);
}

std::optional<int> engineBatteryLevel() {
  const vane::Engine* engine = vane::Engine::running();
  const auto battery = engine ? engine->plugin<vane::Battery>() : nullptr;
  if (!battery) return std::nullopt;
  const auto state = battery->state();
  return state ? std::optional<int>(state->level) : std::nullopt;
}

template <class Callback, class... Args>
void callQuietly(const Callback& callback, const Args&... args) {
  if (!callback) return;
  try {
    callback(args...);
  } catch (...) {
  }
}

}  // namespace

struct SyncViewModel::Subscriber {
  SyncCallbacks callbacks;
  // Asked while a run was going on: that run's result answers it, but the run it causes is the
  // one that fetches what it asked for.
  bool joined = false;
  // Its result has been delivered: it stays only to hear what the run it caused applies.
  bool answered = false;
};

// One run: its passes until its result. Retired (cancelled) when a cancel stops it, a forced
// reset drops it or the coordinator is reset: its pass stops at its next check and writes nothing
// more (what a reset drops belongs to the data the reset removes: a table or version written now
// would land in the emptied database and claim rows it never received). No longer the current
// run, it publishes no progress, delivers no result and starts no further pass.
struct SyncCoordinator::Run {
  QPointer<SyncViewModel> instance;  // the instance it runs on, while that lives
  // Shared with the extracting thread, which holds nothing else of the run.
  std::shared_ptr<std::atomic_bool> cancelled = std::make_shared<std::atomic_bool>(false);
  QString workingDirectory;
  bool syncReaderProfile = false;
  bool readerProfileChanged = false;
};

struct SyncCoordinator::State {
  Collaborators collaborators;
  QList<QPointer<SyncViewModel>> instances;
  QList<std::shared_ptr<SyncViewModel::Subscriber>> subscribers;
  bool syncInProgress = false;
  bool resyncPending = false;
  // A request that joined asked for the profile re-read: the re-run honours it too.
  bool pendingSyncReaderProfile = false;
  quint64 flight = nextFlight();
  std::shared_ptr<Run> current;

  bool lastSyncing = false;
  QString lastProgress;
  QString lastProgressText = kPleaseWait;
  QString lastProgressPrint;
};

struct SyncCoordinator::PassOutcome {
  bool morePasses = false;  // the server reported more data
  bool success = false;
  QString message;

  static PassOutcome failure(QString message = QStringLiteral("")) { return {false, false, std::move(message)}; }
  // The run was cancelled or reset: whoever did it has dealt with the result.
  static PassOutcome retired() { return failure(); }
};

class SyncCoordinator::PassControl : public SyncPassControl {
 public:
  PassControl(SyncCoordinator& coordinator, std::shared_ptr<Run> run)
      : coordinator_(coordinator), run_(std::move(run)) {}

  bool isCancelled() const override { return *run_->cancelled; }
  void setProgress(const QString& value) override { publish(kProgress, value); }
  void setProgressText(const QString& value) override { publish(kProgressText, value); }
  void setProgressPrint(const QString& value) override { publish(kProgressPrint, value); }

  // Ends the pass with an error heading: the progress figure is cleared, the message (when any)
  // becomes the heading and goes to the verbose log, and the detail says the sync failed.
  void showSyncError(const QString& message) {
    setProgress(QString());
    if (!message.isEmpty()) {
      FileLogger::instance().log(message);
      setProgressText(message);
    }
    setProgressPrint(QStringLiteral("Handheld Sync Failed"));
  }

 private:
  void publish(int field, const QString& value) {
    if (!isCancelled() && coordinator_.isCurrent(run_)) coordinator_.publish(field, value);
  }

  SyncCoordinator& coordinator_;
  std::shared_ptr<Run> run_;
};

// ---------------------------------------------------------------------------------------------
// Coordinator

SyncCoordinator::SyncCoordinator() : state_(std::make_unique<State>()) {}

SyncCoordinator& SyncCoordinator::instance() {
  static SyncCoordinator coordinator;
  return coordinator;
}

void SyncCoordinator::setCollaborators(Collaborators collaborators) {
  state_->collaborators = std::move(collaborators);
}

void SyncCoordinator::reset() {
  if (state_->current) *state_->current->cancelled = true;
  state_ = std::make_unique<State>();
}

bool SyncCoordinator::syncInProgress() const { return state_->syncInProgress; }
bool SyncCoordinator::resyncPending() const { return state_->resyncPending; }
qsizetype SyncCoordinator::subscriberCount() const { return state_->subscribers.size(); }

QString SyncCoordinator::currentWorkingDirectory() const {
  return state_->current ? state_->current->workingDirectory : QString();
}

bool SyncCoordinator::isCurrent(const std::shared_ptr<Run>& run) const { return state_->current == run; }

void SyncCoordinator::publish(int field, const QString& value) {
  State& state = *state_;
  QString SyncViewModel::*member = &SyncViewModel::progress_;
  switch (field) {
    case kProgress:
      state.lastProgress = value;
      break;
    case kProgressText:
      state.lastProgressText = value;
      member = &SyncViewModel::progressText_;
      break;
    default:
      state.lastProgressPrint = value;
      member = &SyncViewModel::progressPrint_;
      break;
  }
  // A listener may close its screen (and dispose its instance) while it is told.
  const QList<QPointer<SyncViewModel>> instances = state.instances;
  for (const QPointer<SyncViewModel>& instance : instances) {
    if (!instance || instance->cancelled_) continue;
    (*instance).*member = value;
    if (instance->listening()) Q_EMIT instance->changed();
  }
}

void SyncCoordinator::setConnectionStatus(bool connected) {
  const QList<QPointer<SyncViewModel>> instances = state_->instances;
  for (const QPointer<SyncViewModel>& instance : instances) {
    if (instance && !instance->cancelled_ && instance->listening()) Q_EMIT instance->connectionStatusChanged(connected);
  }
}

void SyncCoordinator::setSyncing(bool syncing) {
  setConnectionStatus(syncing);
  state_->lastSyncing = syncing;
  const QList<QPointer<SyncViewModel>> instances = state_->instances;
  for (const QPointer<SyncViewModel>& instance : instances) {
    if (!instance) continue;
    instance->syncing_ = syncing;
    if (instance->listening()) Q_EMIT instance->changed();
  }
}

void SyncCoordinator::deliverResult(bool success, const QString& message) {
  QString delivered = message;
  if (success) {
    try {
      delivered = ServerDetails::instance().getServerVersion();
    } catch (const std::exception&) {
      delivered = QStringLiteral("");
    }
  }
  const auto subscribers = std::exchange(state_->subscribers, {});
  for (const auto& subscriber : subscribers) {
    // The tables and the reader profile that the re-run applies are news to those who asked
    // during this run: without them nobody takes up a profile that only the re-run brought.
    if (subscriber->joined && state_->resyncPending) {
      subscriber->joined = false;
      state_->subscribers.append(subscriber);
    }
    if (std::exchange(subscriber->answered, true) || !subscriber->callbacks.onResult) continue;
    try {
      subscriber->callbacks.onResult(success, delivered);
    } catch (const std::exception& error) {
      qCWarning(lcSync).noquote() << QStringLiteral("Error notifying subscriber: ") + what(error);
      FileLogger::instance().verboseException(what(error));
    } catch (...) {
      qCWarning(lcSync).noquote() << QStringLiteral("Error notifying subscriber: unknown error");
    }
  }
}

void SyncCoordinator::notifyTablesUpdated(const QList<UpdateDBResult>& tables) {
  const auto subscribers = state_->subscribers;
  for (const auto& subscriber : subscribers) callQuietly(subscriber->callbacks.onTablesUpdated, tables);
}

void SyncCoordinator::notifyUpdateReaderProfile() {
  const auto subscribers = state_->subscribers;
  for (const auto& subscriber : subscribers) callQuietly(subscriber->callbacks.onUpdateReaderProfile);
}

void SyncCoordinator::notifyWipeData() {
  const auto subscribers = state_->subscribers;
  for (const auto& subscriber : subscribers) callQuietly(subscriber->callbacks.onWipeData);
}

QCoro::Task<void> SyncCoordinator::performSync(QPointer<SyncViewModel> instance) {
  if (state_->syncInProgress) {
    state_->resyncPending = true;
    co_return;
  }
  state_->syncInProgress = true;
  state_->flight = nextFlight();
  if (FileLogger::instance().isVerboseLogEnabled()) FileLogger::instance().init();
  co_await executeRun(instance);
}

QCoro::Task<void> SyncCoordinator::executeRun(QPointer<SyncViewModel> instance) {
  for (;;) {
    auto run = std::make_shared<Run>();
    run->instance = instance;
    run->syncReaderProfile = (instance && instance->syncReaderProfile_) || state_->pendingSyncReaderProfile;
    state_->pendingSyncReaderProfile = false;
    state_->current = run;

    PassOutcome outcome;
    for (;;) {
      outcome = co_await runPass(run);
      // A cancel or reset retired this run and has dealt with its subscribers.
      if (!isCurrent(run)) co_return;
      setSyncing(false);
      if (!outcome.morePasses) break;
    }
    state_->current.reset();
    const bool again = co_await setResult(run->instance, outcome.success, outcome.message);
    if (!again) co_return;
  }
}

QCoro::Task<bool> SyncCoordinator::setResult(QPointer<SyncViewModel> instance, bool success, QString message) {
  if (instance) instance->syncing_ = false;
  const State* owner = state_.get();
  const quint64 flight = state_->flight;
  if (!state_->resyncPending) {
    setConnectionStatus(false);
    ServerStatusStream::instance().setServerStatus(ServerStatus::DOWNLOADING_COMPLETE);
  }
  deliverResult(success, message);

  // Requests in this pause still join the ending run and cause its one re-run.
  co_await QCoro::sleepFor(state_->collaborators.resultPause);
  if (state_.get() != owner || state_->flight != flight) co_return false;
  if (state_->resyncPending) {
    state_->resyncPending = false;
    co_return true;
  }
  state_->syncInProgress = false;
  // No run follows for those kept to hear one.
  state_->subscribers.removeIf([](const auto& subscriber) { return subscriber->answered; });
  co_return false;
}

QCoro::Task<void> SyncCoordinator::deliverAndContinue(QPointer<SyncViewModel> instance, bool success, QString message) {
  const bool again = co_await setResult(instance, success, message);
  if (again) co_await executeRun(instance);
}

QCoro::Task<void> SyncCoordinator::removeLeftoverWorkingDirectories() {
  auto folder = outZipFolder();
  const QString outZip = co_await folder;
  const QStringList inUse = directoriesInUse().keys();
  for (const QString& leftover : SyncArchive::leftoverWorkingDirectories(outZip, inUse)) {
    qCInfo(lcSync).noquote() << "[CLEANUP] Removing the working folder of an earlier pass: " + QFileInfo(leftover).fileName();
    co_await removeWorkingDirectory(leftover);
  }
}

QCoro::Task<QString> SyncCoordinator::outZipFolder() {
  // A copy: QCoro's co_return moves out of any non-const lvalue, which would empty the setting
  // after the first pass.
  QString configured = state_->collaborators.outZipFolder;
  if (!configured.isEmpty()) co_return configured;
  auto folder = ServerUtils::getOutZipFolder();
  co_return co_await folder;
}

QCoro::Task<void> SyncCoordinator::stopRun(QPointer<SyncViewModel> instance) {
  QString directory;
  if (const auto run = state_->current) {
    directory = run->workingDirectory;
    *run->cancelled = true;
    state_->current.reset();
  }
  if (directory.isEmpty()) {
    // Completes at once: the folder is only named, so the cancel still delivers synchronously.
    auto folder = outZipFolder();
    const QString outZip = co_await folder;
    SyncArchive::cleanupSyncArtifacts(outZip);
  } else {
    // The pass may still be reading its files.
    auto removal = removeWorkingDirectory(directory);
    Q_UNUSED(removal);
  }
  if (!state_->syncInProgress && state_->subscribers.isEmpty()) co_return;
  // This result ends the flight: one that was already pausing after its own result must not
  // re-run or clear the flags as well.
  state_->flight = nextFlight();
  setSyncing(false);
  co_await deliverAndContinue(instance, false, kViewCancelled);
}

QString SyncCoordinator::buildBody() {
  ServerDetails& details = ServerDetails::instance();
  DatabaseUtils& database = DatabaseUtils::instance();
  const QString syncType = details.getSyncType().trimmed();

  lists_request::FormValues values;
  if (syncType.toLower() == QLatin1String("versioned_tables")) {
    QStringList names = versionedSyncBootstrapTables();
    names << QStringLiteral("users_pictures") << QStringLiteral("picture_embeddings");
    const QMap<QString, QString> recorded = database.getAllTableVersionsMap();
    auto batch = database.server().batch();
    bool seeded = false;
    for (const QString& name : std::as_const(names)) {
      if (recorded.contains(name)) continue;
      batch->execute(QStringLiteral("INSERT OR REPLACE INTO versions (name, version) VALUES (?, ?)"),
                     {name, QStringLiteral("")});
      seeded = true;
    }
    if (seeded) batch->commit(false, true);
    values.versions = database.getAllTableVersions();
  }
  const Collaborators& collaborators = state_->collaborators;
  values.readerId = details.getReaderId();
  values.readerGuid = details.getDeviceId();
  values.random = lists_request::randomText(collaborators.random ? collaborators.random()
                                                                 : QRandomGenerator::global()->generateDouble());
  values.appVersion = details.getAppVersion();
  values.usersOffset = database.getTableVersion(QStringLiteral("users_offset"));
  values.syncType = syncType;
  if (details.sendBatteryLevelToServer()) {
    values.batteryLevel = collaborators.batteryLevel ? collaborators.batteryLevel() : engineBatteryLevel();
  }
  return lists_request::buildBody(values);
}

QCoro::Task<SyncCoordinator::PassOutcome> SyncCoordinator::runPass(std::shared_ptr<Run> run) {
  PassControl control(*this, run);
  if (run->instance) {
    run->instance->cancelled_ = false;
    run->instance->dismissed_ = false;
  }
  auto folder = outZipFolder();
  const QString outZip = co_await folder;
  if (control.isCancelled()) co_return PassOutcome::retired();
  // A pass that was killed left its folder, with the server's files in it.
  co_await removeLeftoverWorkingDirectories();
  if (control.isCancelled()) co_return PassOutcome::retired();
  std::optional<DirectoryInUse> working;
  try {
    run->workingDirectory = SyncArchive::createSyncOutZipDir(outZip);
    working.emplace(run->workingDirectory);
  } catch (const std::exception& error) {
    qCWarning(lcSync).noquote() << what(error);
    FileLogger::instance().verboseException(what(error));
    co_return PassOutcome::failure(kConnectionFailed);
  }
  // A forced reset may have let this pass go while it prepared: the flag is then the next run's,
  // and this pass, which never clears it, must not set it.
  if (isCurrent(run)) setSyncing(true);

  PassOutcome outcome;
  if (!DatabaseUtils::instance().isDatabaseInitialized()) {
    outcome = PassOutcome::failure(QString::fromUtf8(DatabaseNotInitialized().what()));
  } else {
    const PassTuning tuning = tuneForPass();
    control.setProgressText(QStringLiteral("Preparing Connection..."));
    if (!state_->lastProgressPrint.toLower().contains(QLatin1String("remaining"))) control.setProgressPrint(QString());
    control.setProgress(QString());
    outcome = co_await exchange(run, control);
    restoreAfterPass(tuning);
  }
  // Whatever happened, nothing of the pass stays on disk.
  auto removal = removeWorkingDirectory(run->workingDirectory);
  co_await removal;
  run->workingDirectory.clear();
  co_return control.isCancelled() ? PassOutcome::retired() : outcome;
}

QCoro::Task<SyncCoordinator::PassOutcome> SyncCoordinator::exchange(std::shared_ptr<Run> run, PassControl& control) {
  ServerDetails& details = ServerDetails::instance();
  QUrl url;
  QString body;
  QList<QPair<QByteArray, QByteArray>> headers;
  try {
    body = ServerUtils::addCredentials(buildBody());
    url = lists_request::listsUrl(details.getServerUrl());
    headers = lists_request::requestHeaders(body, details.getAppVersion());
  } catch (const std::exception& error) {
    qCWarning(lcSync).noquote() << what(error);
    FileLogger::instance().verboseException(what(error));
    co_return PassOutcome::failure(kConnectionFailed);
  }

  qCInfo(lcSync).noquote() << QStringLiteral("Starting zip file Download....");
  control.setProgressText(QStringLiteral("Please wait.."));
  control.setProgress(QString());
  const QString zipPath = QDir(run->workingDirectory).filePath(QStringLiteral("all.zip"));
  auto download = lists_request::download(url, body, headers, zipPath, control, state_->collaborators.requestOptions);
  const lists_request::DownloadResult received = co_await download;
  if (control.isCancelled()) co_return PassOutcome::retired();

  using Outcome = lists_request::DownloadResult::Outcome;
  switch (received.outcome) {
    case Outcome::cancelled:
      co_return PassOutcome::retired();
    case Outcome::connectionFailed:
      qCWarning(lcSync).noquote() << QStringLiteral("Lists request failed: ") + received.error;
      FileLogger::instance().verboseException(received.error);
      co_return PassOutcome::failure(kConnectionFailed);
    case Outcome::invalidCredential:
      qCWarning(lcSync).noquote() << QStringLiteral("The server refused the reader's credential");
      if (isCurrent(run)) notifyWipeData();
      co_return PassOutcome::failure();
    case Outcome::saveFailed:
      qCWarning(lcSync).noquote() << QStringLiteral("Saving the archive failed: ") + received.error;
      control.showSyncError(QStringLiteral("Error saving zip file"));
      co_return PassOutcome::failure();
    case Outcome::truncated:
      // The archive is incomplete: nothing of it is applied and every version stays as it was.
      qCWarning(lcSync).noquote() << received.error;
      control.showSyncError(QStringLiteral("Error: ") + received.error);
      co_return PassOutcome::failure();
    case Outcome::archive:
      break;
  }
  auto apply = applyArchive(run, control, zipPath);
  co_return co_await apply;
}

QCoro::Task<SyncCoordinator::PassOutcome> SyncCoordinator::applyArchive(std::shared_ptr<Run> run,
                                                                       PassControl& control, QString zipPath) {
  if (!QFileInfo::exists(zipPath)) {
    control.showSyncError(QStringLiteral("Error on downloading zip file"));
    co_return PassOutcome::failure();
  }
  if (control.isCancelled()) co_return PassOutcome::retired();
  control.setProgressText(QStringLiteral("Extracting Files..."));

  // Progress from the extracting thread reaches the UI thread queued; once the extraction has
  // ended, late messages are dropped so they cannot overwrite what the pass shows next.
  struct Relay {
    PassControl* control = nullptr;
    bool open = true;  // UI thread only
  };
  auto relay = std::make_shared<Relay>(Relay{&control, true});
  SyncArchive::ProgressFn progress = [relay](SyncArchive::ProgressField field, const QString& value) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [relay, field, value] {
          if (!relay->open) return;
          if (field == SyncArchive::ProgressField::progress) {
            relay->control->setProgress(value);
          } else {
            relay->control->setProgressText(value);
          }
        },
        Qt::QueuedConnection);
  };
  struct Extraction {
    ExtractionResult result;
    std::optional<QString> writeError;
  };
  const QString folder = run->workingDirectory;
  const QByteArray password = ServerDetails::instance().getReaderCredential().toUtf8();
  QFuture<Extraction> future = QtConcurrent::run([zipPath, folder, password, cancelled = run->cancelled, progress]() {
    Extraction extraction;
    try {
      extraction.result = SyncArchive::extract(zipPath, folder, password, *cancelled, progress);
    } catch (const std::exception& error) {
      extraction.writeError = QString::fromUtf8(error.what());
    }
    return extraction;
  });
  const Extraction extraction = co_await future;
  relay->open = false;
  for (const QString& line : extraction.result.verboseLines) FileLogger::instance().log(line);

  if (control.isCancelled()) co_return PassOutcome::retired();
  if (extraction.writeError) {
    qCWarning(lcSync).noquote() << QStringLiteral("Extraction failed: ") + *extraction.writeError;
    FileLogger::instance().verboseException(*extraction.writeError);
    control.showSyncError(QStringLiteral("Error on unzipping"));
    co_return PassOutcome::failure();
  }
  switch (extraction.result.status) {
    case ExtractionResult::Status::cancelled:
      co_return PassOutcome::retired();
    case ExtractionResult::Status::failed:
      qCWarning(lcSync).noquote() << extraction.result.error;
      control.showSyncError(extraction.result.error);
      co_return PassOutcome::failure();
    case ExtractionResult::Status::extracted:
      break;
  }

  // The header file: the server's identity, the remaining counts and the table versions.
  QFile headersFile(QDir(folder).filePath(QStringLiteral("headers.txt")));
  QString headers;
  if (headersFile.open(QIODevice::ReadOnly)) headers = sync_headers::normalize(QString::fromUtf8(headersFile.readAll()));
  if (headers.isEmpty()) {
    qCWarning(lcSync).noquote() << QStringLiteral("Parse error! Header data is empty");
    control.showSyncError(QStringLiteral("Error on parsing header data"));
    co_return PassOutcome::failure();
  }
  if (headers.trimmed() == QLatin1String("REPLACE DATABASE")) {
    qCInfo(lcSync).noquote() << QStringLiteral("Server requested database replacement");
  }
  ServerDetails& details = ServerDetails::instance();
  auto storeVersion = details.setServerVersion(ServerUtils::parseURL(headers, QStringLiteral("server_version")));
  co_await storeVersion;
  if (control.isCancelled()) co_return PassOutcome::retired();
  auto storeType = details.setServerType(ServerUtils::parseURL(headers, QStringLiteral("server_type")));
  co_await storeType;
  if (control.isCancelled()) co_return PassOutcome::retired();

  const int moreUsers = sync_headers::moreData(headers, QStringLiteral("more_user_data"));
  const int moreItems = sync_headers::moreData(headers, QStringLiteral("more_item_data"));
  const int moreCatalogItems = sync_headers::moreData(headers, QStringLiteral("more_catalog_item_data"));
  const bool moreData = moreUsers > 0 || moreItems > 0 || moreCatalogItems > 0;
  const QString usersRemaining = moreUsers >= 1 ? QStringLiteral("Users remaining") : QString();
  if (SyncViewModel* instance = run->instance) {
    instance->moreUserData_ = moreUsers;
    instance->moreItemData_ = moreItems;
    instance->moreCatalogItemData_ = moreCatalogItems;
    instance->usersRemainingText_ = usersRemaining;
  }
  if (moreData) control.setProgressPrint(QStringLiteral("Download Complete: More Data Available "));

  static const auto databaseApplier = std::make_shared<SyncDataApplier>();
  const std::shared_ptr<SyncTableApplier> applier =
      state_->collaborators.applier ? state_->collaborators.applier : databaseApplier;
  SyncPassApplication applied;
  std::optional<QString> passError;  // the applier's own account of why nothing was applied
  std::optional<QString> failure;
  try {
    auto applying = applier->apply(SyncPassContent{folder, headers, extraction.result.images, usersRemaining}, control);
    applied = co_await applying;
  } catch (const SyncPassError& error) {
    passError = what(error);
  } catch (const std::exception& error) {
    failure = what(error);
  }
  auto removal = removeWorkingDirectory(folder);
  co_await removal;
  if (passError) {
    qCWarning(lcSync).noquote() << *passError;
    FileLogger::instance().verboseException(*passError);
    if (control.isCancelled()) co_return PassOutcome::retired();
    control.showSyncError(*passError);
    co_return PassOutcome::failure();
  }
  if (failure) {
    qCWarning(lcSync).noquote() << QStringLiteral("Applying the archive failed: ") + *failure;
    FileLogger::instance().verboseException(*failure);
    control.showSyncError(QStringLiteral("Error on unzipping"));
    co_return PassOutcome::failure();
  }
  if (control.isCancelled()) co_return PassOutcome::retired();

  QList<UpdateDBResult> succeeded;
  for (const UpdateDBResult& result : std::as_const(applied.results)) {
    if (result.success) succeeded << result;
  }
  // The subscribers are those of the current run: a pass let go by a forced reset tells them nothing.
  if (!succeeded.isEmpty() && isCurrent(run)) notifyTablesUpdated(succeeded);
  if (applied.readerProfileChanged) {
    run->readerProfileChanged = true;
    if (run->instance) run->instance->readerProfileChanged_ = true;
  }
  if (listsOutcome(applied.results) == LISTS::LIST_ERROR) {
    FileLogger::instance().log(QStringLiteral("LIST UPDATE ERROR"));
    control.showSyncError(QStringLiteral("Error"));
    co_return PassOutcome::failure();
  }

  if (moreData) {
    QString lines;
    if (moreUsers > 0) lines += QStringLiteral("Users remaining - %1\n").arg(moreUsers);
    if (moreItems > 0) lines += QStringLiteral("Items remaining - %1\n").arg(moreItems);
    if (moreCatalogItems > 0) lines += QStringLiteral("Catalog Items remaining - %1\n").arg(moreCatalogItems);
    control.setProgressPrint(lines);
    co_return PassOutcome{true, false, {}};
  }

  control.setProgressText(QStringLiteral("Downloaded"));
  control.setProgressPrint(QStringLiteral("Handheld Sync Complete"));
  const bool profileChanged = run->readerProfileChanged || (run->instance && run->instance->readerProfileChanged_);
  if (profileChanged && run->syncReaderProfile) {
    try {
      // The copy waits its turn and writes in steps: one the run no longer wants stops there.
      auto copy = SyncReaderProfile::instance().extractReaderProfileSettings(
          [cancelled = run->cancelled] { return !*cancelled; });
      co_await copy;
    } catch (const std::exception& error) {
      qCWarning(lcSync).noquote() << QStringLiteral("Copying the reader profile failed: ") + what(error);
      control.showSyncError(QStringLiteral("Error on unzipping"));
      co_return PassOutcome::failure();
    }
    if (control.isCancelled()) co_return PassOutcome::retired();
    if (isCurrent(run)) notifyUpdateReaderProfile();
  }
  co_return PassOutcome{false, true, {}};
}

// ---------------------------------------------------------------------------------------------
// View model

SyncViewModel::SyncViewModel(QObject* parent) : QObject(parent) {
  SyncCoordinator::instance().state_->instances.append(this);
  hydrateFromSnapshot();
}

SyncViewModel::~SyncViewModel() { dispose(); }

void SyncViewModel::hydrateFromSnapshot() {
  const auto& state = *SyncCoordinator::instance().state_;
  syncing_ = state.lastSyncing;
  progress_ = state.lastProgress;
  progressText_ = state.lastProgressText;
  progressPrint_ = state.lastProgressPrint;
}

void SyncViewModel::notifyListeners() {
  if (!disposed_) Q_EMIT changed();
}

QCoro::Task<void> SyncViewModel::syncTables(SyncCallbacks callbacks) { return request(std::move(callbacks), true); }

QCoro::Task<void> SyncViewModel::synchronizeLists(SyncCallbacks callbacks, bool syncReaderProfile) {
  return request(std::move(callbacks), syncReaderProfile);
}

QCoro::Task<void> SyncViewModel::request(SyncCallbacks callbacks, bool syncReaderProfile) {
  SyncCoordinator& coordinator = SyncCoordinator::instance();
  auto subscriber = std::make_shared<Subscriber>(Subscriber{std::move(callbacks)});
  subscriber_ = subscriber;
  syncReaderProfile_ = syncReaderProfile;
  SyncCoordinator::State& state = *coordinator.state_;
  state.subscribers.append(subscriber);
  if (syncing_ || state.syncInProgress) {
    subscriber->joined = true;
    state.resyncPending = true;
    if (syncReaderProfile) {
      state.pendingSyncReaderProfile = true;
      if (state.current) state.current->syncReaderProfile = true;
    }
    dismissed_ = false;
    hydrateFromSnapshot();
    notifyListeners();
    co_return;
  }
  auto run = coordinator.performSync(QPointer<SyncViewModel>(this));
  co_await run;
}

void SyncViewModel::cancel(bool stopRun) {
  dismissed_ = true;
  SyncCoordinator& coordinator = SyncCoordinator::instance();
  if (stopRun) {
    cancelled_ = true;
    // Delivers at once; the pause and a re-run asked for meanwhile follow on their own.
    coordinator.stopRun(QPointer<SyncViewModel>(this));
  }
  if (subscriber_) {
    coordinator.state_->subscribers.removeAll(subscriber_);
    subscriber_.reset();
  }
  notifyListeners();
}

void SyncViewModel::forceReset() {
  SyncCoordinator& coordinator = SyncCoordinator::instance();
  SyncCoordinator::State& state = *coordinator.state_;
  // The running pass is let go: it ends at its next check without writing anything more, and
  // removes its working directory on its way out.
  if (state.current) *state.current->cancelled = true;
  state.current.reset();
  state.syncInProgress = false;
  state.resyncPending = false;
  state.pendingSyncReaderProfile = false;
  state.flight = nextFlight();
  // Nothing of the dropped run is shown again: not its "remaining" lines, which a next run would
  // otherwise keep showing until its users table.
  state.lastSyncing = false;
  state.lastProgress.clear();
  state.lastProgressText = kPleaseWait;
  state.lastProgressPrint.clear();
  const QList<QPointer<SyncViewModel>> instances = state.instances;
  for (const QPointer<SyncViewModel>& instance : instances) {
    if (!instance) continue;
    instance->hydrateFromSnapshot();
    instance->cancelled_ = false;
    instance->notifyListeners();
  }
  qCInfo(lcSync).noquote() << QStringLiteral("SyncViewModel: forceReset — all sync flags cleared");
  // Last, on a state that is idle again: a progress dialog waiting for the run closes with this.
  coordinator.deliverResult(false, QString::fromLatin1(kStoppedByDataReset));
}

void SyncViewModel::dispose() {
  if (disposed_) return;
  disposed_ = true;
  SyncCoordinator::instance().state_->instances.removeAll(QPointer<SyncViewModel>(this));
  // The listeners go; a pass running on this instance goes on for the others.
  disconnect(this, nullptr, nullptr, nullptr);
}

}  // namespace ktr
