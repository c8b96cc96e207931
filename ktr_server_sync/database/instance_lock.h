#pragma once

#include <QString>

#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

namespace ktr {

// One running reader per data folder. A second copy started beside the first would draw a
// database password of its own on a fresh installation (one copy's key then ends on the file,
// another's in the secure store) or write the same database at the same time, so the first copy
// holds a lock file in the folder for the rest of its process and a later one finds it held.
// The lock of a copy that crashed or was killed is taken over by the next start, also one made
// right after: the lock ends with the process that held it, whatever becomes of its id.
class InstanceLock {
 public:
  enum class Outcome {
    acquired,       // this process holds the folder's lock (also when it took it before)
    heldByAnother,  // another running process holds it
    unavailable,    // the lock file cannot be made (`error` says why)
  };

  // The lock file's name in the data folder.
  static constexpr const char* kFileName = "keltrin.lock";

  // Takes the lock of `folder` for the rest of the process. A holder that is ending (killed a
  // moment ago, its last threads still stopping) is waited for, a few seconds at most.
  static Outcome acquire(const QString& folder, QString* error = nullptr);

  // Takes the lock of `folder` once the process `ending` has let go of it: a restarted copy is
  // started while the copy it replaces still ends. Held by any other process, or still held by
  // `ending` after `patience`, it is held by another. `error` must outlive the wait.
  static QCoro::Task<Outcome> acquireOnceEnded(QString folder, qint64 ending, std::chrono::milliseconds patience,
                                               QString* error = nullptr);

  // The process that holds the lock of `folder`; nothing when nobody does.
  static std::optional<qint64> holder(const QString& folder);
};

}  // namespace ktr
