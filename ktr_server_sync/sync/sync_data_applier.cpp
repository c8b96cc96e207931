#include "ktr_server_sync/sync/sync_data_applier.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include <qcoro/qcorofuture.h>

#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/database/tables/table_helper.h"
#include "ktr_server_sync/database/worker_checkpoints.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/logging/file_logger.h"
#include "ktr_server_sync/server/server_utils.h"
#include "ktr_server_sync/sync/sync_log.h"
#include "ktr_server_sync/sync/sync_table_import.h"
#include "ktr_server_sync/sync/sync_version_rules.h"

namespace ktr {

namespace {

std::atomic<int> activePassCount{0};

const QString kEmbeddingsTable = QStringLiteral("picture_embeddings");
const QString kMusterActivities = QStringLiteral("muster_activities");
const QString kCountSuffix = QStringLiteral("_count");
const QString kUserAccessCount = QStringLiteral("user_access_count");

// How often the UI thread passes a cancel of the run on to the worker.
constexpr int kCancelPollMs = 20;
// Pages the write-ahead log may grow by before they are copied into the database. Each
// committed batch rewrites the index pages its rows land on; copying after every 1,000 pages
// (the engine's default) copies, and enciphers, the same pages again and again. The copy runs
// beside the worker's writes (WorkerCheckpoints); the writer copies the short tail it committed
// meanwhile, and waits for a copy that falls behind once the log holds four times as many.
constexpr CheckpointLimits kWorkerCheckpoints{
    .workerPages = 10000, .ownPages = 4 * 10000, .rest = CheckpointLimits::Rest::Committer};

// The progress of a worker step, delivered on the UI thread while the step runs; messages that
// arrive after it has ended are dropped.
struct Relay {
  SyncPassControl* control = nullptr;
  bool open = true;  // UI thread only
};

class WorkerContext : public SyncWorkerContext {
 public:
  WorkerContext(std::shared_ptr<std::atomic_bool> stop, std::shared_ptr<Relay> relay)
      : stop_(std::move(stop)), relay_(std::move(relay)) {}

  bool stopRequested() const override { return *stop_; }
  void setProgress(const QString& text) override { post(&SyncPassControl::setProgress, text); }
  void setProgressText(const QString& text) override { post(&SyncPassControl::setProgressText, text); }
  void setProgressPrint(const QString& text) override { post(&SyncPassControl::setProgressPrint, text); }
  void verboseException(const QString& error) override { verboseLines.append({true, error}); }
  void verboseLog(const QString& line) override { verboseLines.append({false, line}); }

  // Read on the UI thread once the step has ended.
  QList<std::pair<bool, QString>> verboseLines;  // error or not, the line

 private:
  void post(void (SyncPassControl::*setter)(const QString&), const QString& text) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [relay = relay_, setter, text] {
          if (relay->open) (relay->control->*setter)(text);
        },
        Qt::QueuedConnection);
  }

  std::shared_ptr<std::atomic_bool> stop_;
  std::shared_ptr<Relay> relay_;
};

// The pass's own connection to the main database, opened by the first step that needs it (on
// the worker: keying a connection derives its key, which takes longer than a frame). The steps
// run one after the other, so it is never used by two threads at once.
class WorkerDatabase {
 public:
  explicit WorkerDatabase(DatabaseFfi::SiblingSpec spec) : spec_(std::move(spec)) {}
  DatabaseInterface& get() {
    if (!handle_) {
      handle_ = DatabaseFfi::openSibling(spec_);
      checkpointer_ = std::make_unique<WorkerCheckpoints>(spec_, kWorkerCheckpoints);
      checkpointer_->attach(*handle_);
    }
    return *handle_;
  }
  // Copies what the pass wrote into the database, here rather than at the next commit of the UI
  // thread's connection, and closes.
  void close() {
    if (!handle_) return;
    checkpointer_->stop(handle_.get());
    try {
      handle_->rawQuery(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
    } catch (const std::exception& error) {
      qCWarning(lcSync).noquote() << QStringLiteral("Checkpoint after the pass failed: ") + QString::fromUtf8(error.what());
    }
    handle_.reset();
  }

 private:
  DatabaseFfi::SiblingSpec spec_;
  // Before the handle, so it goes after it: the handle's commits call into it.
  std::unique_ptr<WorkerCheckpoints> checkpointer_;
  std::unique_ptr<DatabaseFfi> handle_;
};

// Runs `job` on a worker thread and gives its result; meanwhile its progress reaches `control`
// and a cancel of the run reaches the job. The job must not throw.
template <class Result>
QCoro::Task<Result> runOnWorker(SyncPassControl& control, std::function<Result(SyncWorkerContext&)> job) {
  auto stop = std::make_shared<std::atomic_bool>(control.isCancelled());
  auto relay = std::make_shared<Relay>(Relay{&control, true});
  auto context = std::make_shared<WorkerContext>(stop, relay);
  QFuture<Result> future = QtConcurrent::run([context, job = std::move(job)] { return job(*context); });
  QTimer watch;
  watch.setInterval(kCancelPollMs);
  QObject::connect(&watch, &QTimer::timeout, [&control, stop] {
    if (control.isCancelled()) *stop = true;
  });
  watch.start();
  Result result = co_await future;
  watch.stop();
  relay->open = false;
  for (const auto& [isError, line] : std::as_const(context->verboseLines)) {
    if (isError) {
      FileLogger::instance().verboseException(line);
    } else {
      FileLogger::instance().log(line);
    }
  }
  co_return result;
}

// The keys of headers.txt in their order, each once.
QStringList headerKeys(const QString& headers) {
  QStringList keys;
  for (const QString& pair : headers.split(u'&', Qt::SkipEmptyParts)) {
    const QString key = pair.section(u'=', 0, 0);
    if (!key.isEmpty() && !keys.contains(key)) keys << key;
  }
  return keys;
}

bool isCountKey(const QString& key) { return key.endsWith(kCountSuffix) && key != kUserAccessCount; }

// The rows a table's entry announces: nothing when headers.txt gives no count for it (or an
// empty one). Throws SyncPassError when the count is not an integer.
std::optional<qint64> rowCount(const QString& headers, const QString& table) {
  const QString key = table + kCountSuffix;
  if (!headers.contains(u'&' + key + u'=', Qt::CaseInsensitive)) return std::nullopt;
  const QString value = ServerUtils::parseURL(headers, key);
  if (value.isEmpty()) return std::nullopt;
  bool ok = false;
  const qint64 count = value.toLongLong(&ok);
  if (!ok) throw SyncPassError(QStringLiteral("Invalid count in header data: %1").arg(key).toStdString());
  return count;
}

// The UI thread's handle. While a pass writes, it leaves the checkpoints to the worker: each of
// its commits would otherwise ask for a copy of the thousands of pages the pass writes.
DatabaseFfi* mainDatabaseHandle() {
  try {
    return dynamic_cast<DatabaseFfi*>(&DatabaseUtils::instance().server());
  } catch (const std::exception&) {
    return nullptr;
  }
}

// What one table's worker step did.
struct TableStep {
  TableImport import;
  QList<qint64> musterUsers;  // users of the reader's own muster rows, removed
  std::optional<QString> failure;  // removing the reader's own rows failed
};

struct PassState {
  SyncPassContent content;
  SyncPassControl& control;
  std::shared_ptr<WorkerDatabase> database;
  SyncPassApplication applied;
  bool embeddingsApplied = false;
};

QCoro::Task<void> updatePictures(PassState& pass) {
  if (pass.content.images.isEmpty()) co_return;
  auto database = pass.database;
  const QString root = pass.content.folder;
  const QStringList images = pass.content.images;
  auto step = runOnWorker<bool>(pass.control, [database, root, images](SyncWorkerContext& context) {
    try {
      sync_import::updatePictures(database->get(), root, images, context);
    } catch (const std::exception& error) {
      qCWarning(lcSync).noquote() << QStringLiteral("Error processing images: ") + QString::fromUtf8(error.what());
      context.verboseException(QString::fromUtf8(error.what()));
    }
    return true;
  });
  co_await step;
}

QCoro::Task<void> processPictureEmbeddings(PassState& pass) {
  const QString path = QDir(pass.content.folder).filePath(kEmbeddingsTable + QStringLiteral(".csv"));
  if (!QFileInfo::exists(path)) co_return;
  auto database = pass.database;
  auto step = runOnWorker<bool>(pass.control, [database, path](SyncWorkerContext& context) {
    try {
      return sync_import::processPictureEmbeddings(database->get(), path, context);
    } catch (const std::exception& error) {
      qCWarning(lcSync).noquote() << QStringLiteral("[Embedding] Error processing picture embeddings: ") +
                                         QString::fromUtf8(error.what());
      context.verboseException(QString::fromUtf8(error.what()));
      return false;
    }
  });
  pass.embeddingsApplied = co_await step;
}

TableStep applyTableFile(DatabaseInterface& database, const QString& table, const QString& file,
                         const ColumnMap& columns, SyncWorkerContext& context) {
  TableStep step;
  if (context.stopRequested()) {
    step.import.stopped = true;
    return step;
  }
  try {
    if (SyncDataApplier::tablesWithLocalRows().contains(table)) {
      if (table == kMusterActivities) {
        for (const DbRow& row :
             database.rawQuery(QStringLiteral("SELECT user_id FROM muster_activities WHERE created_locally = 1"))) {
          step.musterUsers << row.value(QStringLiteral("user_id")).toLongLong();
        }
      }
      database.rawDelete(QStringLiteral("DELETE FROM ") + quoteIdentifier(table) +
                         QStringLiteral(" WHERE created_locally <> 0"));
    }
  } catch (const std::exception& error) {
    step.failure = QString::fromUtf8(error.what());
    return step;
  }
  step.import = sync_import::updateDatabaseFromCSVFile(database, file, table, columns, context);
  return step;
}

void reportSkippedRows(const QString& table, int skipped) {
  const QString message = QStringLiteral("%1 rows of the table %2 were left out: their lines have fewer cells than the header")
                              .arg(skipped)
                              .arg(table);
  qCWarning(lcSync).noquote() << message;
  FileLogger::instance().log(message);
  ErrorReportingService::instance().warning(ReportedError(message), std::nullopt, QStringLiteral("database"), message);
}

// One table: nothing when the run's cancel interrupted it.
QCoro::Task<std::optional<UpdateDBResult>> updateList(PassState& pass, const QString& table, const QString& file,
                                                      const SyncVersionRules& rules) {
  DatabaseUtils& utils = DatabaseUtils::instance();
  if (!utils.doesTableExist(table)) {
    co_return UpdateDBResult(QStringLiteral("Table ") + table + QStringLiteral(" does not exist"), false, table);
  }
  if (const std::optional<UpdateDBResult> refused = rules.check(table)) co_return *refused;

  std::optional<QString> failure;
  UpdateDBResult result(QString(), false, table);
  try {
    if (table == kEmbeddingsTable) {
      // The embeddings step has written the file's rows, as bytes; applying it again as a table
      // would overwrite them with their Base64 text.
      result.success = pass.embeddingsApplied;
      rules.record(table, result.success);
      co_return result;
    }
    pass.control.setProgressPrint(file.contains(QLatin1String("users.csv")) ? pass.content.usersRemainingText
                                                                            : QString());
    // A screen told of the progress may have ended the run: nothing more is written then.
    if (pass.control.isCancelled()) co_return std::nullopt;
    const ColumnMap columns = utils.getHashMapForCSV(table);
    auto database = pass.database;
    auto work = runOnWorker<TableStep>(pass.control, [database, table, file, columns](SyncWorkerContext& context) {
      try {
        return applyTableFile(database->get(), table, file, columns, context);
      } catch (const std::exception& error) {  // the connection did not open
        TableStep step;
        step.failure = QString::fromUtf8(error.what());
        return step;
      }
    });
    const TableStep step = co_await work;
    if (step.failure) throw std::runtime_error(step.failure->toStdString());
    if (step.import.skippedRows > 0) reportSkippedRows(table, step.import.skippedRows);
    // Rows written before the cancel stay, but the table is not complete: its version stays as
    // it was, so the next run asks for the same rows again. Nor does a table the step completed
    // as the run was cancelled get one: after a data reset, that would go to the new, empty
    // database.
    if (step.import.stopped || pass.control.isCancelled()) co_return std::nullopt;

    result = UpdateDBResult(step.import.error, step.import.success, table);
    result.inserted = step.import.inserted;
    result.deleted = step.import.deleted + step.musterUsers;
    result.skippedRows = step.import.skippedRows;
    if (result.success && SyncDataApplier::readerProfileTables().contains(table)) pass.applied.readerProfileChanged = true;
    rules.record(table, result.success);
    co_return result;
  } catch (const std::exception& error) {
    failure = QString::fromUtf8(error.what());
  }
  qCWarning(lcSync).noquote() << QStringLiteral("Error caught on table update: ") + table + QStringLiteral(" - Error: ") +
                                     *failure;
  FileLogger::instance().verboseException(*failure);
  if (pass.control.isCancelled()) co_return std::nullopt;
  try {
    rules.record(table, false);
  } catch (const std::exception&) {
  }
  co_return UpdateDBResult(QString(), false, table);
}

QCoro::Task<void> parseData(PassState& pass) {
  const QString& headers = pass.content.headers;
  const QStringList keys = headerKeys(headers);
  auto embeddings = processPictureEmbeddings(pass);
  co_await embeddings;
  if (pass.control.isCancelled()) co_return;

  const qsizetype total = std::count_if(keys.cbegin(), keys.cend(), [](const QString& key) { return !isCountKey(key); });
  const SyncVersionRules rules(DatabaseUtils::instance().getAllTableVersionsMap(), headers);
  const QDir folder(pass.content.folder);
  int position = 0;
  for (const QString& table : keys) {
    if (pass.control.isCancelled()) break;
    if (isCountKey(table)) continue;
    const std::optional<qint64> count = rowCount(headers, table);
    if (!count || *count <= 0) continue;
    ++position;
    if (!DatabaseUtils::instance().doesTableExist(table)) continue;
    if (table != kEmbeddingsTable && !SyncDataApplier::isSynchronisedTable(table)) {
      qCWarning(lcSync).noquote() << QStringLiteral("The table %1 is not synchronised from the server: its file is ignored")
                                         .arg(table);
      continue;
    }
    const QString file = folder.filePath(table + QStringLiteral(".csv"));
    if (!QFileInfo(file).isFile()) continue;
    pass.control.setProgressText(QStringLiteral("Updating ") + table);
    pass.control.setProgress(QString::number(position) + u'/' + QString::number(total));
    pass.control.setProgressPrint(QStringLiteral("Processing ") + table + QStringLiteral("..."));
    auto update = updateList(pass, table, file, rules);
    const std::optional<UpdateDBResult> result = co_await update;
    if (result) pass.applied.results << *result;
  }
}

}  // namespace

const QStringList& SyncDataApplier::tablesWithLocalRows() {
  static const QStringList tables{
      QStringLiteral("event_activities"), QStringLiteral("users"),        QStringLiteral("fingerprints"),
      QStringLiteral("users_last_zone"),  QStringLiteral("badges"),       QStringLiteral("groups_users"),
      QStringLiteral("users_udfs"),       QStringLiteral("issued_items"), QStringLiteral("items"),
      QStringLiteral("items_zones"),      QStringLiteral("issued_items_zone_dates"),
      QStringLiteral("lost_issued_items"), QStringLiteral("readers"),     kMusterActivities,
      kUserAccessCount};
  return tables;
}

const QStringList& SyncDataApplier::readerProfileTables() {
  static const QStringList tables{QStringLiteral("reader_profiles"), QStringLiteral("readers"),
                                  QStringLiteral("groups_readers"), QStringLiteral("mdm_profiles")};
  return tables;
}

bool SyncDataApplier::isSynchronisedTable(const QString& table) {
  for (const GenericTable& known : TableHelper::allTables()) {
    if (known.tableName() != table) continue;
    switch (known.syncCategory()) {
      case TableSyncCategory::versioned:
      case TableSyncCategory::inventory:
      case TableSyncCategory::blob:
        return true;
      case TableSyncCategory::local:
        return false;
    }
  }
  return false;
}

int SyncDataApplier::activeWorkers() { return activePassCount; }

QCoro::Task<SyncPassApplication> SyncDataApplier::apply(SyncPassContent content, SyncPassControl& control) {
  // Counted until the pass's connection has closed, which happens before this frame ends.
  struct Active {
    Active() { ++activePassCount; }
    ~Active() { --activePassCount; }
  } active;
  // Every count is checked before anything is written: a header the reader cannot read ends the
  // pass with nothing of it applied.
  for (const QString& key : headerKeys(content.headers)) {
    if (!isCountKey(key)) rowCount(content.headers, key);
  }
  PassState pass{std::move(content), control,
                 std::make_shared<WorkerDatabase>(DatabaseUtils::instance().workerConnectionSpec()), {}, false};
  const CheckpointsPaused checkpointsOnTheWorker(mainDatabaseHandle);
  auto pictures = updatePictures(pass);
  co_await pictures;
  if (!control.isCancelled()) {
    auto tables = parseData(pass);
    co_await tables;
  }
  // Closed on the worker as well, and before the pass counts as ended.
  auto close = runOnWorker<bool>(control, [database = pass.database](SyncWorkerContext&) {
    database->close();
    return true;
  });
  co_await close;
  co_return pass.applied;
}

}  // namespace ktr
