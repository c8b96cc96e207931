#include "keltrin2/database/activity_log_wipe.h"

#include <qcoro/qcorofuture.h>

#include <QElapsedTimer>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "keltrin2/database/app_database_log.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/demo_mode/demo_mode_state.h"
#include "ktr_server_sync/database/database_ffi.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr::database_helper {

namespace {

// A batch is one transaction, committed at once: a badge read's write that finds it holding the
// lock waits for the rest of it and its commit, never for more. The rows of the next batch
// follow the time the last one took, commit included, within these bounds: what a row costs
// depends on the cipher, the indexes and the machine. Every commit writes again the pages of the
// user index its rows were in (they lie in another order than their times), about one page for
// every two rows at a million rows; so shorter batches cost more in all.
constexpr std::chrono::microseconds kBatchTime(5000);
constexpr int kFirstBatchRows = 256;
constexpr int kFewestBatchRows = 32;
constexpr int kMostBatchRows = 8192;
// As the table synchronisation's writer: the log holds many copies of the same pages, so it is
// copied into the file only every 10,000 pages, on a worker beside the wipe; the wipe copies the
// short tail itself at its next commit, so that its next batch starts the log again.
constexpr CheckpointLimits kWipeCheckpoints{
    .workerPages = 10000, .ownPages = 4 * 10000, .rest = CheckpointLimits::Rest::Committer};

// The worker's result, with its failures as text: they are reported on the UI thread.
struct WorkerOutcome {
  ActivityLogWipe wipe;
  QString countError;
  QString deleteError;
};

// The handle of the database in use: the demo database in demo mode, else the main database.
DatabaseFfi& databaseHandleInUse() {
  DemoModeState& demo = DemoModeState::current();
  if (!demo.isEnabled()) return dynamic_cast<DatabaseFfi&>(DatabaseUtils::instance().server());
  auto* database = dynamic_cast<DatabaseFfi*>(demo.database());
  if (!database) throw DatabaseNotInitialized();
  return *database;
}

// The database's version as this connection last saw it; it changes with every commit of another
// connection (never with its own).
qint64 dataVersion(DatabaseFfi& database) {
  return DatabaseInterface::firstIntValue(database.rawQuery(s("PRAGMA data_version"))).value_or(0);
}

// Returns once another connection has committed since `seen`: the writer that waited for the
// wipe's batch is in and done (the lock would otherwise go straight to the wipe's next batch
// while it sleeps between its tries). Or after a while in any case: a writer that gave up, or
// one that a loaded machine does not run, holds the wipe up no longer.
void letWaitingWriterIn(DatabaseFfi& database, qint64 seen) {
  QElapsedTimer waited;
  waited.start();
  while (dataVersion(database) == seen && waited.elapsed() < 50) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

// At most twice or half the rows of the last batch: one batch that a busy machine held up does
// not shrink the next ones to nothing.
int nextBatchRows(int rows, std::chrono::nanoseconds took) {
  const double scale = double(std::chrono::nanoseconds(kBatchTime).count()) / double(std::max<qint64>(took.count(), 1));
  return std::clamp(int(rows * std::clamp(scale, 0.5, 2.0)), kFewestBatchRows, kMostBatchRows);
}

struct Batch {
  int deleted = 0;
  bool waitedFor = false;  // another connection waited for the lock meanwhile
  qint64 dataVersion = 0;  // the database's version during the batch
  std::chrono::nanoseconds held{0};  // how long it held the lock, its commit included
};

// One batch in a transaction of its own: the `rows` oldest rows before the cut-off, in the order
// of the time-stamp index (time, then id, so the rows of one time stamp may be split between two
// batches without one being missed). The batch is the key range up to its last row, which the
// deletion walks through the same index. Fewer than `rows` deleted: no older ones are left.
Batch deleteOldestBatch(DatabaseFfi& database, const QString& cutoff, int rows) {
  database.execute(s("BEGIN IMMEDIATE"));
  // Counted from here: the wipe's own wait for the lock lets nobody in.
  const quint64 waitsBefore = SqliteConnection::lockWaits();
  QElapsedTimer holding;
  holding.start();
  try {
    Batch batch;
    batch.dataVersion = dataVersion(database);
    const DbRows last = database.rawQuery(
        s("SELECT timestamp, id FROM activity_log WHERE timestamp < ? ORDER BY timestamp, id LIMIT 1 OFFSET ?"),
        {cutoff, rows - 1});
    if (last.isEmpty()) {
      batch.deleted = database.rawDelete(s("DELETE FROM activity_log WHERE timestamp < ?"), {cutoff});
    } else {
      batch.deleted = database.rawDelete(s("DELETE FROM activity_log WHERE (timestamp, id) <= (?, ?)"),
                                         {last.first().value(s("timestamp")), last.first().value(s("id"))});
    }
    database.execute(s("COMMIT"));
    batch.waitedFor = SqliteConnection::lockWaits() != waitsBefore;
    batch.held = std::chrono::nanoseconds(holding.nsecsElapsed());
    return batch;
  } catch (...) {
    try {
      database.execute(s("ROLLBACK"));
    } catch (const std::exception&) {
      // A failed COMMIT may have ended the transaction already.
    }
    throw;
  }
}

WorkerOutcome wipeOnWorker(const DatabaseFfi::SiblingSpec& spec, const QString& cutoff) {
  WorkerOutcome outcome;
  std::unique_ptr<DatabaseFfi> database;
  try {
    database = DatabaseFfi::openSibling(spec);
    const DbRows table = database->rawQuery(s("SELECT name FROM sqlite_master WHERE type='table' AND name = ? LIMIT 1"),
                                            {s("activity_log")});
    if (table.isEmpty()) return outcome;
    outcome.wipe.count =
        DatabaseInterface::firstIntValue(database->rawQuery(s("SELECT COUNT(*) FROM activity_log"))).value_or(0);
  } catch (const std::exception& error) {
    outcome.wipe.count = 0;
    outcome.countError = QString::fromUtf8(error.what());
    return outcome;
  }
  if (outcome.wipe.count == 0) return outcome;
  // The oldest rows first, each batch committed at once. Each batch that a writer waited for is
  // followed by a pause until it has committed.
  try {
    database->checkpointOnWorker(kWipeCheckpoints);
    for (int rows = kFirstBatchRows;;) {
      const Batch batch = deleteOldestBatch(*database, cutoff, rows);
      outcome.wipe.deleted += batch.deleted;
      if (batch.deleted < rows) break;
      rows = nextBatchRows(rows, batch.held);
      if (batch.waitedFor) letWaitingWriterIn(*database, batch.dataVersion);
    }
  } catch (const std::exception& error) {
    outcome.wipe.deleted = -1;
    outcome.deleteError = QString::fromUtf8(error.what());
  }
  // What the last batches left in the log goes into the file now, not at a badge read's commit
  // (rows deleted before a failure stay deleted, and are in the log too). A copy that fails
  // leaves it to the UI thread's handle, whose copies resume now.
  if (outcome.wipe.deleted != 0) {
    try {
      database->waitForWorkerCheckpoints();
      database->rawQuery(s("PRAGMA wal_checkpoint(PASSIVE)"));
    } catch (const std::exception&) {
      // The UI thread's handle copies it at one of its next commits.
    }
  }
  return outcome;
}

}  // namespace

QCoro::Task<ActivityLogWipe> wipeActivityLogBefore(QString cutoff) {
  DatabaseFfi::SiblingSpec spec;
  try {
    spec = databaseHandleInUse().siblingSpec();
  } catch (const std::exception& error) {
    reportWarning(error, s("getCount failed on activity_log"));
    co_return ActivityLogWipe{};
  }
  // While the wipe writes, the UI thread's handle leaves the copies of the log to the wipe: a
  // badge read's commit would otherwise find the log the wipe filled and ask for a copy of it,
  // or copy it itself once it is long.
  const CheckpointsPaused checkpointsOnTheWipe([]() -> DatabaseFfi* {
    try {
      return &databaseHandleInUse();
    } catch (const std::exception&) {
      return nullptr;
    }
  });
  QFuture<WorkerOutcome> work =
      QtConcurrent::run([spec = std::move(spec), cutoff = std::move(cutoff)] { return wipeOnWorker(spec, cutoff); });
  const WorkerOutcome outcome = co_await work;
  if (!outcome.countError.isEmpty()) {
    reportWarning(std::runtime_error(outcome.countError.toStdString()), s("getCount failed on activity_log"));
  }
  if (!outcome.deleteError.isEmpty()) {
    logFailure(s("Error clearing activity logs: "), std::runtime_error(outcome.deleteError.toStdString()));
  }
  co_return outcome.wipe;
}

}  // namespace ktr::database_helper
