#include "keltrin2/database/activity_log_wipe.h"

#include <qcoro/qcorofuture.h>

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <memory>
#include <stdexcept>

#include "keltrin2/database/app_database_log.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/demo_mode/demo_mode_state.h"
#include "ktr_server_sync/database/database_ffi.h"
#include "ktr_server_sync/database/database_utils.h"

namespace ktr::database_helper {

namespace {

QString s(const char* text) { return QString::fromLatin1(text); }

// Rows per transaction: a few milliseconds of work, so a write of the screen waits at most that.
constexpr int kRowsPerTransaction = 4000;

// The worker's result, with its failures as text: they are reported on the UI thread.
struct WorkerOutcome {
  ActivityLogWipe wipe;
  QString countError;
  QString deleteError;
};

// Where a worker connects to: the demo database in demo mode, else the main database.
DatabaseFfi::SiblingSpec databaseInUse() {
  DemoModeState& demo = DemoModeState::current();
  if (!demo.isEnabled()) return DatabaseUtils::instance().workerConnectionSpec();
  const auto* database = dynamic_cast<const DatabaseFfi*>(demo.database());
  if (!database) throw DatabaseNotInitialized();
  return database->siblingSpec();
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
  // The oldest rows first, through the time-stamp index; each statement is its own transaction.
  const QString where =
      s("id IN (SELECT id FROM activity_log WHERE timestamp < ? ORDER BY timestamp LIMIT %1)").arg(kRowsPerTransaction);
  try {
    for (;;) {
      const int deleted = database->remove(s("activity_log"), where, {cutoff});
      outcome.wipe.deleted += deleted;
      if (deleted < kRowsPerTransaction) break;
    }
  } catch (const std::exception& error) {
    outcome.wipe.deleted = -1;
    outcome.deleteError = QString::fromUtf8(error.what());
  }
  return outcome;
}

}  // namespace

QCoro::Task<ActivityLogWipe> wipeActivityLogBefore(QString cutoff) {
  DatabaseFfi::SiblingSpec spec;
  try {
    spec = databaseInUse();
  } catch (const std::exception& error) {
    reportWarning(error, s("getCount failed on activity_log"));
    co_return ActivityLogWipe{};
  }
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
