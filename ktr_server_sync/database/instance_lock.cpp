#include "ktr_server_sync/database/instance_lock.h"

#include <QDir>
#include <QLockFile>

#include <map>
#include <memory>
#include <mutex>

namespace ktr {

InstanceLock::Outcome InstanceLock::acquire(const QString& folder, QString* error) {
  // Released (the file removed) when the process ends normally; a crashed process leaves its
  // file, which the next start finds stale by its process id and takes over.
  static std::mutex mutex;
  static std::map<QString, std::unique_ptr<QLockFile>> held;
  const std::lock_guard guard(mutex);

  const QString path = QDir(folder).absoluteFilePath(QString::fromLatin1(kFileName));
  if (held.count(path) != 0) return Outcome::acquired;
  auto lock = std::make_unique<QLockFile>(path);
  // Held for the life of the process: never stale by age, only when its holder is gone.
  lock->setStaleLockTime(0);
  if (lock->tryLock(0)) {
    held.emplace(path, std::move(lock));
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
