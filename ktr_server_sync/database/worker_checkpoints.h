#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "ktr_server_sync/database/database_ffi.h"

namespace ktr {

// Takes the automatic checkpoints of one read-write connection (the committing one) off the
// thread that commits: once a commit leaves `workerPages` pages in the write-ahead log, a worker
// thread copies them into the database file with a connection of its own (PASSIVE: it never
// waits for, nor blocks, a reader or a writer). On the committing thread such a copy of 1,000
// pages, with the file's syncs, took 12-20 ms, and more on a loaded machine: a frame or more of
// a screen, or the enciphering of the same pages again and again in a long writer's place.
//
// The engine starts the log again from its beginning only at a transaction that begins with
// every frame copied, which a copy running beside commits does not reach by itself. What was
// committed meanwhile goes as `CheckpointLimits::rest` says: the worker copies it in further,
// smaller copies and starts the log again itself when nothing was committed since (for a
// thread that must not wait for the disk), or the committing thread copies that short tail at
// its next commit (for a writer that commits without pause, so its next transaction starts the
// log again).
//
// The log stays bounded: should commits outrun the worker up to `ownPages`, the committing
// thread waits for the copy under way and copies the rest itself; a worker that cannot open its
// connection (or whose copy fails) hands every copy back to the committing thread, at
// `workerPages`, as the engine's automatic checkpoint would.
//
// Nothing changes for a crash: the worker's connection syncs as the committing one does
// (synchronous NORMAL), the log before its pages are copied and the file before the log is
// reused, so what a commit wrote survives as it would after the engine's own checkpoint.
class WorkerCheckpoints {
 public:
  WorkerCheckpoints(DatabaseFfi::SiblingSpec file, CheckpointLimits limits);
  // Stops and waits for a copy still running.
  ~WorkerCheckpoints();
  WorkerCheckpoints(const WorkerCheckpoints&) = delete;
  WorkerCheckpoints& operator=(const WorkerCheckpoints&) = delete;

  // Makes it the checkpointer of `committing`'s log (replacing the engine's automatic one),
  // until stop(). `committing` must be open, on the file this was made for.
  void attach(DatabaseFfi& committing);
  // Detaches from the connection it was attached to (when given) and waits for a copy still
  // running; nothing is copied after it returns. The worker's connection is closed.
  void stop(DatabaseFfi* committing = nullptr);

  // Nested: while paused, commits start no copy at all (another connection writes in bulk and
  // copies its own pages at its own pace). Resuming more often than pausing does nothing.
  void pause();
  void resume();
  // Returns once no copy is under way on the worker.
  void waitForIdle();

  // The copies the worker made, and those the committing thread made itself, so far.
  quint64 workerCopies() const;
  quint64 committerCopies() const;

  // The decision after a commit that left `pages` pages in the log: whether the committing
  // thread copies them now. Called on the committing thread, inside its commit.
  bool afterCommit(int pages);

 private:
  void run();
  // One copy with the worker's connection, opened on first use; false when it failed.
  bool copy(std::unique_ptr<SqliteConnection>& connection);

  const DatabaseFfi::SiblingSpec file_;
  const CheckpointLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  int paused_ = 0;
  // The log's length after the last commit, and when a copy was last asked for (0: none since
  // the log started again).
  int logPages_ = 0;
  int askedAt_ = 0;
  bool requested_ = false;  // the worker is to start a copy
  bool running_ = false;    // a copy was asked for and has not ended yet
  bool restPending_ = false;  // a copy ended; the committing thread takes what came after it
  bool broken_ = false;     // the worker's connection did not open or copy: the committer copies
  bool stopping_ = false;
  quint64 workerCopies_ = 0;
  quint64 committerCopies_ = 0;
  std::thread thread_;  // started with the first copy asked for
};

}  // namespace ktr
