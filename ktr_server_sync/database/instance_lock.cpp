#include "ktr_server_sync/database/instance_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QLockFile>

#include <map>
#include <memory>
#include <mutex>

namespace ktr {

namespace {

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
  const QString path = QDir(folder).absoluteFilePath(QString::fromLatin1(kFileName));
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

}  // namespace ktr
