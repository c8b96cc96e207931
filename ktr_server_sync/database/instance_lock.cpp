#include "ktr_server_sync/database/instance_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLockFile>

#include <map>
#include <memory>
#include <mutex>

#include <qcoro/qcorotimer.h>

namespace ktr {

namespace {

// How often a restarted copy looks whether the copy it replaces has ended. That copy only closes
// its window and its database: it is gone within a second or two.
constexpr std::chrono::milliseconds kEndingCheckInterval{50};

QString lockPath(const QString& folder) {
  return QDir(folder).absoluteFilePath(QString::fromLatin1(InstanceLock::kFileName));
}

std::mutex mutex;
// Never destroyed with the other statics: a lock let go at that point would report through
// message handlers whose state is gone already.
std::map<QString, std::unique_ptr<QLockFile>>& held() {
  static auto* locks = new std::map<QString, std::unique_ptr<QLockFile>>();
  return *locks;
}

// Lets go of every lock (removing their files) as the application object goes, while the rest of
// the process still stands. A process that crashed or was killed leaves its files, which the
// next start finds stale by their process id and takes over.
void releaseAll() {
  const std::lock_guard guard(mutex);
  held().clear();
}

}  // namespace

InstanceLock::Outcome InstanceLock::acquire(const QString& folder, QString* error) {
  const std::lock_guard guard(mutex);
  const QString path = lockPath(folder);
  if (held().count(path) != 0) return Outcome::acquired;
  auto lock = std::make_unique<QLockFile>(path);
  // Held for the life of the process: never stale by age, only when its holder is gone.
  lock->setStaleLockTime(0);
  if (lock->tryLock(0)) {
    if (held().empty() && QCoreApplication::instance()) qAddPostRoutine(&releaseAll);
    held().emplace(path, std::move(lock));
    return Outcome::acquired;
  }
  switch (lock->error()) {
    case QLockFile::LockFailedError:
      return Outcome::heldByAnother;
    case QLockFile::PermissionError:
      if (error) *error = QStringLiteral("the lock file %1 cannot be written").arg(path);
      return Outcome::unavailable;
    case QLockFile::NoError:
    case QLockFile::UnknownError:
      break;
  }
  if (error) *error = QStringLiteral("the lock file %1 cannot be made").arg(path);
  return Outcome::unavailable;
}

QCoro::Task<InstanceLock::Outcome> InstanceLock::acquireOnceEnded(QString folder, qint64 ending,
                                                                 std::chrono::milliseconds patience, QString* error) {
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    const Outcome outcome = acquire(folder, error);
    if (outcome != Outcome::heldByAnother) co_return outcome;
    // Between the attempt and this look the holder may have let go: nobody holding it is no
    // reason to give up, the next attempt takes it.
    const std::optional<qint64> holding = holder(folder);
    if (holding && *holding != ending) co_return Outcome::heldByAnother;
    if (waited.elapsed() >= patience.count()) co_return Outcome::heldByAnother;
    co_await QCoro::sleepFor(kEndingCheckInterval);
  }
}

std::optional<qint64> InstanceLock::holder(const QString& folder) {
  const QLockFile lock(lockPath(folder));
  qint64 pid = 0;
  if (!lock.getLockInfo(&pid, nullptr, nullptr) || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace ktr
