#include "ktr_server_sync/database/background_checkpointer.h"

#include <QLoggingCategory>

#include <exception>
#include <memory>
#include <utility>

#include "ktr_server_sync/database/database_log.h"

namespace ktr {

namespace {

// How far past its threshold the log may grow while a copy runs before the writer waits for it.
constexpr int kMostPagesPerThreshold = 4;

}  // namespace

BackgroundCheckpointer::BackgroundCheckpointer(DatabaseFfi::SiblingSpec spec, int pages)
    : spec_(std::move(spec)), pages_(pages), thread_([this] { run(); }) {}

BackgroundCheckpointer::~BackgroundCheckpointer() { stop(); }

void BackgroundCheckpointer::attach(DatabaseFfi& writer) {
  writer.setCheckpointDecision([this](int frames) { return afterCommit(frames); });
}

void BackgroundCheckpointer::stop(DatabaseFfi* writer) {
  if (writer != nullptr) writer->setCheckpointDecision({});
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

int BackgroundCheckpointer::backgroundCopies() const {
  const std::lock_guard lock(mutex_);
  return backgroundCopies_;
}

int BackgroundCheckpointer::writerCopies() const {
  const std::lock_guard lock(mutex_);
  return writerCopies_;
}

bool BackgroundCheckpointer::afterCommit(int frames) {
  std::unique_lock lock(mutex_);
  if (broken_ || stopping_) {
    copying_ = false;
    if (frames < pages_) return false;
    ++writerCopies_;
    return true;
  }
  if (!copying_) {
    if (frames < pages_) return false;
    copying_ = true;
    copied_ = false;
    requested_ = true;
    lock.unlock();
    wake_.notify_all();
    return false;
  }
  if (!copied_ && frames >= kMostPagesPerThreshold * pages_) wake_.wait(lock, [this] { return copied_; });
  if (!copied_) return false;
  // The copy has ended: the writer takes the tail it wrote meanwhile, so that its next
  // transaction finds every frame copied and starts the log again.
  copying_ = false;
  ++writerCopies_;
  return true;
}

void BackgroundCheckpointer::run() {
  std::unique_ptr<DatabaseFfi> connection;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return requested_ || stopping_; });
      if (stopping_) break;
      requested_ = false;
    }
    bool ok = true;
    try {
      // Opened here: keying a connection derives its key, which the writer need not wait for.
      if (!connection) connection = DatabaseFfi::openSibling(spec_);
      connection->rawQuery(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
    } catch (const std::exception& error) {
      ok = false;
      qCWarning(lcDatabase).noquote() << QStringLiteral("Background checkpoint failed, the writer copies its log itself: ") +
                                             QString::fromUtf8(error.what());
    }
    {
      const std::lock_guard lock(mutex_);
      copied_ = true;
      if (ok) {
        ++backgroundCopies_;
      } else {
        broken_ = true;
      }
    }
    wake_.notify_all();
  }
  // Closed on the thread that used it. It is never the file's last connection (the writer is
  // open), so closing copies nothing.
  connection.reset();
  const std::lock_guard lock(mutex_);
  copied_ = true;
}

}  // namespace ktr
