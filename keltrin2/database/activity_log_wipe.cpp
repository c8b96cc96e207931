#include "keltrin2/database/activity_log_wipe.h"

#include <qcoro/qcorofuture.h>

#include <QElapsedTimer>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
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

// Rows per statement: a millisecond or two of work. A badge read's write that finds the wipe
// holding the lock waits at most that long before the wipe commits and lets it in.
constexpr int kRowsPerStep = 500;
// A transaction also ends after this long: its commit writes every page it changed, and a write
// that arrives just before it waits for all of that. Every transaction costs about one more
// writing of the user index (its rows lie in another order than their times): at one million
// rows, transactions of 100 ms made the wipe cost twice the bare DELETE; of a second, about 1.1.
constexpr std::chrono::milliseconds kLongestTransaction(1000);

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

// Returns once no connection has tried for a lock for a few milliseconds, so the writers that
// waited for the wipe's transaction have had their turn; or after a while in any case, when
// other connections keep waiting for each other.
void letWaitingWritersIn() {
  QElapsedTimer waited;
  waited.start();
  for (quint64 waits = SqliteConnection::lockWaits(); waited.elapsed() < 50;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    const quint64 now = SqliteConnection::lockWaits();
    if (now == waits) return;
    waits = now;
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
  // The oldest rows first, through the time-stamp index. One transaction for as long as no other
  // connection waits for the lock, so the wipe costs about what one bare DELETE does; as soon as
  // one waits, the step running ends, the transaction commits and the wipe waits for the other
  // writer to be done.
  const QString step = s("DELETE FROM activity_log WHERE id IN (SELECT id FROM activity_log WHERE timestamp < ? "
                         "ORDER BY timestamp LIMIT %1)")
                           .arg(kRowsPerStep);
  try {
    for (bool more = true; more;) {
      database->execute(s("BEGIN IMMEDIATE"));
      const quint64 waitsBefore = SqliteConnection::lockWaits();
      QElapsedTimer open;
      open.start();
      int deleted = 0;
      try {
        bool contended = false;
        do {
          const int rows = database->rawDelete(step, {cutoff});
          deleted += rows;
          more = rows == kRowsPerStep;
          contended = SqliteConnection::lockWaits() != waitsBefore;
        } while (more && !contended && open.elapsed() < kLongestTransaction.count());
        database->execute(s("COMMIT"));
        outcome.wipe.deleted += deleted;
        if (contended) letWaitingWritersIn();
      } catch (...) {
        try {
          database->execute(s("ROLLBACK"));
        } catch (const std::exception&) {
          // A failed COMMIT may have ended the transaction already.
        }
        throw;
      }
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
