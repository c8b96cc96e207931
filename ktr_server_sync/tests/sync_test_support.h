#pragma once

// A synchronisation world for each test: the server-link world of server_test_support.h, a main
// database of the full schema in the test's own program-data folder, the shared run reset with
// a fake table step, and the simulator serving all_lists.

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <qcoro/qcorotimer.h>

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/database/tables/table_helper.h"
#include "ktr_server_sync/server/server_utils.h"
#include "ktr_server_sync/sync/sync_data_applier.h"
#include "ktr_server_sync/sync/sync_version_rules.h"
#include "ktr_server_sync/sync/sync_view_model.h"
#include "ktr_server_sync/tests/server_test_support.h"
#include "tools/sim_server/lists_endpoint.h"

namespace ktr::testing {

inline const DbParams kSyncDatabase{QStringLiteral("keltrin_db.db3"), 19, QStringLiteral("db_password")};

// The table step as a double: for every table that headers.txt lists with rows and whose file
// arrived, the version rules decide and the version is recorded as if the rows had been
// written; no row is written. Tables named in `failingTables` fail. Records every pass it saw.
class FakeTableApplier : public SyncTableApplier {
 public:
  struct Call {
    SyncPassContent content;
    QStringList files;  // every file of the working directory, relative, sorted
  };

  QList<Call> calls;
  QStringList failingTables;
  bool reportProfileChanged = false;
  std::chrono::milliseconds delay{0};  // holds each pass this long before applying
  // Holds each pass before it applies for as long as this answers true.
  std::function<bool(const SyncPassContent&)> holdWhile;
  bool throwError = false;
  // Sees each pass's files while they are there.
  std::function<void(const SyncPassContent&)> inspect;

  // Passes still applying: one a cancel retired may still be holding.
  int applying = 0;

  QCoro::Task<SyncPassApplication> apply(SyncPassContent content, SyncPassControl& control) override {
    struct Applying {
      int& count;
      explicit Applying(int& counter) : count(counter) { ++count; }
      ~Applying() { --count; }
    } counted(applying);
    Call call{content, {}};
    QDirIterator files(content.folder, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) call.files << QDir(content.folder).relativeFilePath(files.next());
    call.files.sort();
    calls.append(call);
    if (inspect) inspect(content);
    if (delay.count() > 0) co_await QCoro::sleepFor(delay);
    while (holdWhile && holdWhile(content)) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    if (throwError) throw std::runtime_error("the table step failed");

    SyncPassApplication applied;
    applied.readerProfileChanged = reportProfileChanged;
    const SyncVersionRules rules(DatabaseUtils::instance().getAllTableVersionsMap(), content.headers);
    QStringList seen;
    for (const QString& pair : content.headers.split(u'&', Qt::SkipEmptyParts)) {
      const QString table = pair.section(u'=', 0, 0);
      if (seen.contains(table)) continue;
      seen << table;
      if (control.isCancelled()) break;
      if (ServerUtils::parseURL(content.headers, table + QStringLiteral("_count")).toInt() <= 0) continue;
      if (!TableHelper::isKnownTable(table) || !QFile::exists(QDir(content.folder).filePath(table + ".csv"))) continue;
      if (const auto refused = rules.check(table)) {
        applied.results << *refused;
        continue;
      }
      // As the database's applier tells the dialog.
      control.setProgressText(QStringLiteral("Updating ") + table);
      UpdateDBResult result(QString(), !failingTables.contains(table), table);
      rules.record(table, result.success);
      applied.results << result;
    }
    co_return applied;
  }
};

// Every statement the engine runs on connections opened while it lives (not on those opened
// before), as the text it was prepared from, once per run. The engine calls it on the thread of
// the connection.
class StatementRecorder {
 public:
  StatementRecorder() {
    active() = this;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&StatementRecorder::attach));
  }
  ~StatementRecorder() {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&StatementRecorder::attach));
    active() = nullptr;
  }
  StatementRecorder(const StatementRecorder&) = delete;
  StatementRecorder& operator=(const StatementRecorder&) = delete;

  QStringList statements() const {
    std::lock_guard lock(mutex_);
    return statements_;
  }
  // The statements that begin with `prefix`.
  QStringList startingWith(const QString& prefix) const {
    QStringList found;
    for (const QString& statement : statements()) {
      if (statement.startsWith(prefix)) found << statement;
    }
    return found;
  }
  // The statements that name `table` (quoted, as the applier writes names).
  QStringList naming(const QString& table) const {
    QStringList found;
    for (const QString& statement : statements()) {
      if (statement.contains(u'"' + table + u'"')) found << statement;
    }
    return found;
  }

 private:
  static StatementRecorder*& active() {
    static StatementRecorder* recorder = nullptr;
    return recorder;
  }
  static int attach(sqlite3* db, const char**, const void*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &StatementRecorder::trace, nullptr);
    return SQLITE_OK;
  }
  static int trace(unsigned, void*, void* statement, void*) {
    if (StatementRecorder* recorder = active()) {
      const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
      std::lock_guard lock(recorder->mutex_);
      recorder->statements_ << QString::fromUtf8(sql ? sql : "");
    }
    return 0;
  }

  mutable std::mutex mutex_;
  QStringList statements_;
};

// Holds the first statement that begins with `prefix` and runs on a thread other than the test's
// until release(): a worker stopped at a known point of its step for as long as the test needs.
// Held where the statement starts, before it takes any lock. Only connections opened while the
// gate exists are watched.
class StatementGate {
 public:
  explicit StatementGate(QString prefix) : prefix_(std::move(prefix)) {
    active().store(this);
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&StatementGate::attach));
  }
  ~StatementGate() {
    release();
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&StatementGate::attach));
    active().store(nullptr);
    // A worker that is still leaving the callback holds the mutex until it has.
    std::lock_guard lock(mutex_);
  }
  StatementGate(const StatementGate&) = delete;
  StatementGate& operator=(const StatementGate&) = delete;

  bool holding() const {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  static std::atomic<StatementGate*>& active() {
    static std::atomic<StatementGate*> gate{nullptr};
    return gate;
  }
  static int attach(sqlite3* db, const char**, const void*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &StatementGate::trace, nullptr);
    return SQLITE_OK;
  }
  static int trace(unsigned, void*, void* statement, void*) {
    StatementGate* gate = active().load();
    if (!gate || QThread::currentThread() == QCoreApplication::instance()->thread()) return 0;
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (!sql || !QString::fromUtf8(sql).startsWith(gate->prefix_)) return 0;
    std::unique_lock lock(gate->mutex_);
    if (gate->used_) return 0;
    gate->used_ = true;
    gate->holding_ = true;
    gate->opened_.wait(lock, [gate] { return gate->open_; });
    gate->holding_ = false;
    return 0;
  }

  const QString prefix_;
  mutable std::mutex mutex_;
  std::condition_variable opened_;
  bool used_ = false;
  bool holding_ = false;
  bool open_ = false;
};

// A pass's view of its run for tests that apply files without a run: progress kept, cancel at
// the test's word.
class RecordingPassControl : public SyncPassControl {
 public:
  bool isCancelled() const override {
    return cancelled || (cancelAfterFigures > 0 && progress.size() >= cancelAfterFigures);
  }
  void setProgress(const QString& text) override { progress << text; }
  void setProgressText(const QString& text) override { progressText << text; }
  void setProgressPrint(const QString& text) override { progressPrint << text; }

  bool cancelled = false;
  int cancelAfterFigures = 0;  // cancelled once this many progress figures have been shown
  QStringList progress;
  QStringList progressText;
  QStringList progressPrint;
};

// Keeps every thread of the global pool busy until it is destroyed, so that work handed to the
// pool meanwhile waits in its queue: a pass's step on a worker (removing the folders of killed
// passes, extracting the archive) waits there, not yet begun.
class PoolGate {
 public:
  PoolGate() : threads_(QThreadPool::globalInstance()->maxThreadCount()) {
    for (int i = 0; i < threads_; ++i) QThreadPool::globalInstance()->start([open = open_] { open->acquire(); });
  }
  ~PoolGate() { open_->release(threads_); }
  PoolGate(const PoolGate&) = delete;
  PoolGate& operator=(const PoolGate&) = delete;

 private:
  const int threads_;
  std::shared_ptr<QSemaphore> open_ = std::make_shared<QSemaphore>();
};

// What the callbacks of one request received.
struct SyncRecorder {
  QList<std::pair<bool, QString>> results;
  QList<QStringList> tablesUpdated;  // the table names of each notice
  int profileUpdates = 0;
  int wipes = 0;

  SyncCallbacks callbacks() {
    return {
        [this](bool success, const QString& message) { results.append({success, message}); },
        [this](const QList<UpdateDBResult>& tables) {
          QStringList names;
          for (const UpdateDBResult& table : tables) names << table.tableName;
          tablesUpdated.append(names);
        },
        [this] { ++profileUpdates; },
        [this] { ++wipes; },
    };
  }
};

class SyncTest : public ServerLinkTest {
 protected:
  void SetUp() override {
    ServerLinkTest::SetUp();
    previousProgramData_ = qgetenv("ProgramData");
    qputenv("ProgramData", programData_.path().toUtf8());
    DatabaseUtils::instance().reset();
    DatabaseUtils::instance().setCollaborators({secureStore_, {}});
    run(DatabaseUtils::instance().load(kSyncDatabase, {}));

    SyncCoordinator::instance().reset();
    configureRun();

    server_ = startSimulator();
    lists_ = std::make_unique<keltrin::sim::ListsEndpoint>(*server_, listsConfig());
    pointAt(*server_);
    run(details().setServerDeviceId(7));
  }

  void TearDown() override {
    // A run a test left going ends first: cut short by the reset below, its suspended steps would
    // wait for ever, and stay behind as leaks.
    spinUntil([] { return !SyncCoordinator::instance().syncInProgress(); }, 5000);
    // A pass that was cancelled may still be finishing its last unit of work.
    EXPECT_TRUE(spinUntil([this] { return SyncDataApplier::activeWorkers() == 0 && applier_->applying == 0; }, 30000));
    SyncCoordinator::instance().reset();
    lists_.reset();
    server_.reset();
    DatabaseUtils::instance().reset();
    qputenv("ProgramData", previousProgramData_);
    ServerLinkTest::TearDown();
  }

  // The data set of every test unless it replaces the endpoint.
  virtual keltrin::sim::ListsEndpoint::Config listsConfig() const {
    keltrin::sim::ListsEndpoint::Config config;
    config.people = 30;
    config.maxPictures = 5;
    return config;
  }

  // The shared run's collaborators: this world's table step, battery, folder, and a short pause
  // after each result unless the test needs a longer one.
  void configureRun(std::chrono::milliseconds resultPause = std::chrono::milliseconds(20)) {
    SyncCoordinator::Collaborators collaborators;
    collaborators.applier = applier_;
    collaborators.batteryLevel = [this] { return batteryLevel_; };
    collaborators.random = [] { return 0.25; };
    collaborators.outZipFolder = outZipFolder();
    collaborators.resultPause = resultPause;
    SyncCoordinator::instance().setCollaborators(collaborators);
  }

  QString outZipFolder() const { return QDir(programData_.path()).filePath(QStringLiteral("outzip")); }
  // Every file and folder left in the working folder.
  QStringList leftovers() const {
    QStringList found;
    QDirIterator entries(outZipFolder(), QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext()) found << entries.next();
    return found;
  }

  // Runs one request on `model` to its end: until its result came and the run is idle.
  void syncAndWait(SyncViewModel& model, SyncRecorder& recorder, bool syncReaderProfile = true, int limitMs = 10000) {
    auto request = model.synchronizeLists(recorder.callbacks(), syncReaderProfile);
    Q_UNUSED(request);
    ASSERT_TRUE(spinUntil([&] { return !recorder.results.isEmpty() && !SyncCoordinator::instance().syncInProgress(); },
                          limitMs));
  }

  QTemporaryDir programData_;
  QByteArray previousProgramData_;
  std::shared_ptr<FakeTableApplier> applier_ = std::make_shared<FakeTableApplier>();
  std::optional<int> batteryLevel_;
  std::unique_ptr<keltrin::sim::SimServer> server_;
  std::unique_ptr<keltrin::sim::ListsEndpoint> lists_;
};

}  // namespace ktr::testing
