#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "ktr_server_sync/database/database_ffi.h"

namespace ktr {

// Copies a long writer's write-ahead log into the database on a thread and connection of its
// own, so the writer goes on committing meanwhile instead of copying (and enciphering) the log
// itself every `pages` pages.
//
// The engine starts the log again from its beginning only at a transaction that begins with
// every frame copied, which a copy running beside the writer never reaches by itself: when it
// has finished, the writer copies what it committed meanwhile (a short tail) at its next commit,
// and its transaction after that starts the log again. If the copy falls behind, the writer
// waits for it once the log holds 4 × `pages` pages, so the log stays bounded as before. A copy
// that cannot open its connection hands the checkpoints back to the writer, every `pages`
// pages, as the engine's automatic checkpoint would.
//
// Each commit stays as durable as before: copying moves committed pages and never decides what
// is committed.
class BackgroundCheckpointer {
 public:
  BackgroundCheckpointer(DatabaseFfi::SiblingSpec spec, int pages);
  // Stops and waits for a copy still running.
  ~BackgroundCheckpointer();
  BackgroundCheckpointer(const BackgroundCheckpointer&) = delete;
  BackgroundCheckpointer& operator=(const BackgroundCheckpointer&) = delete;

  // Makes it the checkpointer of `writer`'s log, until stop().
  void attach(DatabaseFfi& writer);
  // Detaches from the writer it was attached to (when given) and waits for a copy still running;
  // nothing is copied after it returns.
  void stop(DatabaseFfi* writer = nullptr);

  // The copies made on the checkpointer's own thread, and the tails copied by the writer, so
  // far.
  int backgroundCopies() const;
  int writerCopies() const;

 private:
  // The writer's decision after a commit that left `frames` frames in the log.
  bool afterCommit(int frames);
  void run();

  const DatabaseFfi::SiblingSpec spec_;
  const int pages_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool copying_ = false;    // a copy was asked for and the writer has not taken its tail yet
  bool requested_ = false;  // the thread is to start a copy
  bool copied_ = false;     // the copy asked for has ended
  bool broken_ = false;     // the thread's connection did not open or copy: the writer copies
  bool stopping_ = false;
  int backgroundCopies_ = 0;
  int writerCopies_ = 0;
  std::thread thread_;  // last: started once everything above is ready
};

}  // namespace ktr
