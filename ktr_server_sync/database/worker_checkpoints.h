#pragma once

#include <QString>
#include <QThreadPool>

#include <atomic>
#include <memory>

#include "ktr_server_sync/database/database_ffi.h"

struct sqlite3;

namespace ktr {

// Takes the automatic checkpoints of one read-write connection (the UI thread's) off the thread
// that commits: once a commit leaves `workerPages` pages in the log, a worker thread copies them
// with a connection of its own (PASSIVE: it never waits for, nor blocks, a reader or a writer),
// and starts the log again from its beginning when nothing was committed meanwhile (else a writer
// does so at its next transaction after a whole copy, or a later, smaller copy). On the
// committing thread such a copy of 1,000 pages, with the file's syncs, took 12-20 ms, and more on
// a loaded machine: a frame or more of the screen. Should commits ever outrun the worker up to
// `ownPages`, the committing thread copies, so the log stays bounded.
//
// Nothing changes for a crash: the worker's connection syncs as the handle's does (synchronous
// NORMAL), the log before its pages are copied and the file before the log is reused, so what a
// commit wrote survives as it would after the engine's own checkpoint.
//
// Made and ended on the committing connection's thread, while that connection is open. Ending
// waits for a copy under way and closes the worker's connection.
class WorkerCheckpoints {
 public:
  WorkerCheckpoints(sqlite3* committing, DatabaseFfi::SiblingSpec file, CheckpointLimits limits);
  ~WorkerCheckpoints();
  WorkerCheckpoints(const WorkerCheckpoints&) = delete;
  WorkerCheckpoints& operator=(const WorkerCheckpoints&) = delete;

  // Nested: while paused, commits start no checkpoint at all (another connection writes in bulk
  // and copies its own pages at its own pace).
  void pause();
  void resume();
  // Returns once no copy is under way.
  void waitForIdle();
  // Copies started on the worker, for tests and benchmarks.
  quint64 workerCheckpoints() const;

 private:
  struct Worker;
  static int onCommit(void* self, sqlite3* db, const char* schema, int pages);
  void startOnWorker();

  sqlite3* committing_;
  CheckpointLimits limits_;
  int paused_ = 0;
  // The log's length when a copy was last asked for (0: none since it started again).
  int askedAt_ = 0;
  std::shared_ptr<Worker> worker_;
  QThreadPool pool_;
};

}  // namespace ktr
