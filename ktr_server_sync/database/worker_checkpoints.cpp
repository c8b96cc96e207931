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

// Starts the log again once all of its `inLog` pages are in the file. The worker's connection
// has no busy handler, so it never waits: a writer or a reader in the way leaves the log as it
// is. It holds the writer's lock only for the check, as nothing is left to copy (unless a commit
// slipped in just now: then for its pages too). BUSY is no failure.
int restartLog(sqlite3* db) {
  const int rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
  return rc == SQLITE_BUSY ? SQLITE_OK : rc;
}

}  // namespace

WorkerCheckpoints::WorkerCheckpoints(DatabaseFfi::SiblingSpec file, CheckpointLimits limits)
    : file_(std::move(file)), limits_(limits) {}

WorkerCheckpoints::~WorkerCheckpoints() { stop(); }

void WorkerCheckpoints::attach(DatabaseFfi& committing) {
  committing.setCheckpointDecision([this](int pages) { return afterCommit(pages); });
}

void WorkerCheckpoints::stop(DatabaseFfi* committing) {
  if (committing != nullptr) committing->setCheckpointDecision({});
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void WorkerCheckpoints::pause() {
  const std::lock_guard lock(mutex_);
  ++paused_;
}

void WorkerCheckpoints::resume() {
  const std::lock_guard lock(mutex_);
  if (paused_ > 0) --paused_;
}

void WorkerCheckpoints::waitForIdle() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return !running_; });
}

quint64 WorkerCheckpoints::workerCopies() const {
  const std::lock_guard lock(mutex_);
  return workerCopies_;
}

quint64 WorkerCheckpoints::committerCopies() const {
  const std::lock_guard lock(mutex_);
  return committerCopies_;
}

bool WorkerCheckpoints::afterCommit(int pages) {
  std::unique_lock lock(mutex_);
  logPages_ = pages;
  // A log shorter than when a copy was last asked for has started again: nothing is left over.
  if (pages < askedAt_) {
    askedAt_ = 0;
    restPending_ = false;
  }
  if (paused_ > 0) return false;
  if (broken_ || stopping_) {
    restPending_ = false;
    if (pages < limits_.workerPages) return false;
    ++committerCopies_;
    return true;
  }
  if (pages >= limits_.ownPages) {
    // Commits outran the worker: its copy ends first (it never waits for this connection, which
    // holds no lock here), so this one is not refused for it, and copies only what is left.
    wake_.wait(lock, [this] { return !running_; });
    restPending_ = false;
    ++committerCopies_;
    return true;
  }
  // A copy under way is left to finish.
  if (running_) return false;
  if (restPending_) {
    // The copy has ended: this thread takes the tail it committed meanwhile, so that its next
    // transaction finds every frame copied and starts the log again.
    restPending_ = false;
    ++committerCopies_;
    return true;
  }
  if (pages < limits_.workerPages) return false;
  // After a copy that could not start the log again (commits went on meanwhile), the next one
  // waits for some new pages, instead of one copy, with its syncs, per commit.
  const int followUp = std::max(1, limits_.workerPages / kFollowUpShare);
  if (limits_.rest == CheckpointLimits::Rest::Worker && askedAt_ > 0 && pages < askedAt_ + followUp) return false;
  askedAt_ = pages;
  running_ = true;
  requested_ = true;
  // Started with the first copy: a handle whose log never fills keeps no thread.
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  lock.unlock();
  wake_.notify_all();
  return false;
}

bool WorkerCheckpoints::copy(std::unique_ptr<SqliteConnection>& connection) {
  try {
    if (!connection) {
      // Opened here: keying a connection derives its key, which the committing thread need not
      // wait for.
      connection = SqliteConnection::open(file_.path, SqliteConnection::Mode::ReadWrite, file_.scheme, file_.password);
      // Syncs as the committing handle does: the log before its pages are copied, the file
      // before the log is reused.
      connection->exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
      // A first read opens the log (and shows a wrong key now rather than as a silent no-op).
      connection->query(QStringLiteral("SELECT count(*) FROM sqlite_schema"));
    }
    int inLog = 0;
    int copied = 0;
    int rc = sqlite3_wal_checkpoint_v2(connection->handle(), "main", SQLITE_CHECKPOINT_PASSIVE, &inLog, &copied);
    // BUSY: another checkpoint runs; this one is simply not needed now.
    if (rc == SQLITE_BUSY) return true;
    if (rc == SQLITE_OK && limits_.rest == CheckpointLimits::Rest::Worker && inLog > 0 && copied == inLog) {
      // Everything is in the file: when nothing was committed meanwhile, the log starts again
      // from its beginning. A writer does that itself only when no copy was under way as its
      // transaction began, which during a series of commits may not happen for a long time.
      bool unchanged = false;
      {
        const std::lock_guard lock(mutex_);
        unchanged = logPages_ == inLog;
      }
      if (unchanged) rc = restartLog(connection->handle());
    }
    if (rc != SQLITE_OK) throw DatabaseException(rc, QString::fromUtf8(sqlite3_errstr(rc)));
    return true;
  } catch (const std::exception& error) {
    connection.reset();
    qCWarning(lcDatabase).noquote() << QStringLiteral("Checkpoint on the worker failed, the committing thread copies its log itself: ") +
                                           QString::fromUtf8(error.what());
    return false;
  }
}

void WorkerCheckpoints::run() {
  std::unique_ptr<SqliteConnection> connection;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return requested_ || stopping_; });
      if (stopping_) break;
      requested_ = false;
    }
    const bool ok = copy(connection);
    {
      const std::lock_guard lock(mutex_);
      running_ = false;
      if (ok) {
        ++workerCopies_;
        restPending_ = limits_.rest == CheckpointLimits::Rest::Committer;
      } else {
        broken_ = true;
      }
    }
    wake_.notify_all();
  }
  // Closed on the thread that used it. It is never the file's last connection (the committing
  // one is open), so closing copies nothing.
  connection.reset();
  {
    const std::lock_guard lock(mutex_);
    running_ = false;
    requested_ = false;
  }
  wake_.notify_all();
}

}  // namespace ktr
