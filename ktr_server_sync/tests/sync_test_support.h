#pragma once

// A synchronisation world for each test: the server-link world of server_test_support.h, a main
// database of the full schema in the test's own program-data folder, the shared run reset with
// a fake table step, and the simulator serving all_lists.

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <qcoro/qcorotimer.h>

#include <memory>
#include <utility>

#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/database/tables/table_helper.h"
#include "ktr_server_sync/server/server_utils.h"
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
  bool throwError = false;
  // Sees each pass's files while they are there.
  std::function<void(const SyncPassContent&)> inspect;

  QCoro::Task<SyncPassApplication> apply(SyncPassContent content, SyncPassControl& control) override {
    Call call{content, {}};
    QDirIterator files(content.folder, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) call.files << QDir(content.folder).relativeFilePath(files.next());
    call.files.sort();
    calls.append(call);
    if (inspect) inspect(content);
    if (delay.count() > 0) co_await QCoro::sleepFor(delay);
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
      UpdateDBResult result(QString(), !failingTables.contains(table), table);
      rules.record(table, result.success);
      applied.results << result;
    }
    co_return applied;
  }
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
