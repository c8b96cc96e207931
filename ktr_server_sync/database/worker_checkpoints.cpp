#include "ktr_server_sync/database/worker_checkpoints.h"

#include <sqlite3.h>

#include <QLoggingCategory>

#include <algorithm>
#include <exception>
#include <utility>

#include "ktr_server_sync/database/database_log.h"

namespace ktr {
namespace {

// A copy after one that could not start the log again waits for this share of the worker's
// limit in new pages: small copies, each more likely to end while nothing commits.
constexpr int kFollowUpShare = 8;

}  // namespace

// What the worker thread owns. One copy at a time: `running` is set by the committing thread
// before it hands a copy over and cleared by the worker when the copy is done.
struct WorkerCheckpoints::Worker {
  DatabaseFfi::SiblingSpec file;
  std::atomic<bool> running{false};
  // The worker could not open its connection: the committing thread checkpoints as the engine
  // would, so the log stays bounded.
  std::atomic<bool> failed{false};
  std::atomic<quint64> started{0};
  // The log's length after the committing thread's last commit.
  std::atomic<int> logPages{0};
  std::unique_ptr<SqliteConnection> connection;  // the worker's, kept open for the next copy

  // Copies what the log holds into the file, with this connection's syncs; the pages in the log
  // when all of it was copied, else 0 (a reader still needs part of it, or another checkpoint
  // runs).
  int copy() {
    int inLog = 0;
    int copied = 0;
    const int rc = sqlite3_wal_checkpoint_v2(connection->handle(), "main", SQLITE_CHECKPOINT_PASSIVE, &inLog, &copied);
    report(rc);
    return rc == SQLITE_OK && copied == inLog ? inLog : 0;
  }

  // Starts the log again once all of its `inLog` pages are in the file. This connection has no
  // busy handler, so it never waits: a writer or a reader in the way leaves the log as it is. It
  // holds the writer's lock only for the check, as nothing is left to copy (unless a commit
  // slipped in just now: then for its pages too).
  void restart(int inLog) {
    if (logPages.load() != inLog) return;
    report(sqlite3_wal_checkpoint_v2(connection->handle(), "main", SQLITE_CHECKPOINT_RESTART, nullptr, nullptr));
  }

  // BUSY: another checkpoint, or something in the way of the restart.
  static void report(int rc) {
    if (rc == SQLITE_OK || rc == SQLITE_BUSY) return;
    qCWarning(lcDatabase).noquote() << QStringLiteral("Checkpoint on the worker failed: ") +
                                           QString::fromUtf8(sqlite3_errstr(rc));
  }

  void checkpoint() {
    try {
      if (!connection) {
        connection = SqliteConnection::open(file.path, SqliteConnection::Mode::ReadWrite, file.scheme, file.password);
        // Syncs as the committing handle does: the log before its pages are copied, the file
        // before the log is reused.
        connection->exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
        // A first read opens the log (and shows a wrong key now rather than as a silent no-op).
        connection->query(QStringLiteral("SELECT count(*) FROM sqlite_schema"));
      }
      // Copies the log and, when nothing was committed meanwhile, starts it again from its
      // beginning. A writer does that itself only when no copy was under way as its transaction
      // began, which during a series of commits may not happen for a long time.
      const int inLog = copy();
      if (inLog > 0) restart(inLog);
    } catch (const std::exception& error) {
      connection.reset();
      failed = true;
      qCWarning(lcDatabase).noquote() << QStringLiteral("Checkpoints stay on the committing thread: ") +
                                             QString::fromUtf8(error.what());
    }
  }
};

WorkerCheckpoints::WorkerCheckpoints(sqlite3* committing, DatabaseFfi::SiblingSpec file, CheckpointLimits limits)
    : committing_(committing), limits_(limits), worker_(std::make_shared<Worker>()) {
  worker_->file = std::move(file);
  pool_.setMaxThreadCount(1);
  // Replaces the engine's automatic checkpoint of this connection.
  sqlite3_wal_hook(committing_, &WorkerCheckpoints::onCommit, this);
}

WorkerCheckpoints::~WorkerCheckpoints() {
  sqlite3_wal_hook(committing_, nullptr, nullptr);
  pool_.waitForDone();
  worker_->connection.reset();
}

void WorkerCheckpoints::pause() { ++paused_; }

void WorkerCheckpoints::resume() {
  if (paused_ > 0) --paused_;
}

void WorkerCheckpoints::waitForIdle() { pool_.waitForDone(); }

quint64 WorkerCheckpoints::workerCheckpoints() const { return worker_->started.load(); }

int WorkerCheckpoints::onCommit(void* self, sqlite3* db, const char* schema, int pages) {
  auto& checkpoints = *static_cast<WorkerCheckpoints*>(self);
  checkpoints.worker_->logPages = pages;
  // A log shorter than when a copy was last asked for has started again.
  if (pages < checkpoints.askedAt_) checkpoints.askedAt_ = 0;
  if (checkpoints.paused_ > 0 || pages < checkpoints.limits_.workerPages) return SQLITE_OK;
  if (checkpoints.worker_->failed || pages >= checkpoints.limits_.ownPages) {
    // Commits outran the worker: its copy ends first (it never waits for this connection, which
    // holds no lock here), so this one is not refused for it.
    checkpoints.pool_.waitForDone();
    sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
  }
  // A copy under way is left to finish. After one, the log normally starts again; when it could
  // not (commits went on meanwhile), the next copy waits for some new pages, instead of one
  // copy, with its syncs, per commit.
  if (checkpoints.worker_->running) return SQLITE_OK;
  const int followUp = std::max(1, checkpoints.limits_.workerPages / kFollowUpShare);
  if (checkpoints.askedAt_ > 0 && pages < checkpoints.askedAt_ + followUp) return SQLITE_OK;
  checkpoints.askedAt_ = pages;
  checkpoints.startOnWorker();
  return SQLITE_OK;
}

void WorkerCheckpoints::startOnWorker() {
  if (worker_->running.exchange(true)) return;
  ++worker_->started;
  pool_.start([worker = worker_] {
    worker->checkpoint();
    worker->running = false;
  });
}

}  // namespace ktr
