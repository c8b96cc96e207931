#include "ktr_server_sync/database/instance_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <qcoro/qcorotimer.h>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace ktr {

namespace {

// How often a restarted copy looks whether the copy it replaces has ended. That copy only closes
// its window and its database: it is gone within a second or two.
constexpr std::chrono::milliseconds kEndingCheckInterval{50};

QString lockPath(const QString& folder) {
  return QDir(folder).absoluteFilePath(QString::fromLatin1(InstanceLock::kFileName));
}

std::mutex mutex;

#ifdef Q_OS_WIN

// Never destroyed with the other statics: a lock let go at that point would report through
// message handlers whose state is gone already.
std::map<QString, std::unique_ptr<QLockFile>>& held() {
  static auto* locks = new std::map<QString, std::unique_ptr<QLockFile>>();
  return *locks;
}

// Lets go of every lock (removing their files) as the application object goes, while the rest of
// the process still stands. The file of a process that crashed or was killed is no longer open
// (the system closes it with the process), and the next start takes it over.
void releaseAll() {
  const std::lock_guard guard(mutex);
  held().clear();
}

#else

// The lock is the system's lock on the open file, not the process id written in it: the system
// lets go of it when the holder's last thread has ended, whatever becomes of its id. An id names
// a process no longer once it has ended, and this machine gives it to the next process or thread
// soon (a killed copy's id, taken by a thread of the very copy that starts again, made that copy
// refuse itself). The id in the file only says who holds the lock, while it is held.
//
// The lock is taken with flock, as QLockFile takes the lock of its file: a copy of an earlier
// build, which holds its lock file through QLockFile, and a later one see each other's lock. The
// file holds what QLockFile writes there, so such a copy also reads it as the lock of a running
// process.

// The open lock files of this process, by path; never destroyed with the other statics.
std::map<QString, int>& held() {
  static auto* locks = new std::map<QString, int>();
  return *locks;
}

// Lets go of every lock as the application object goes: the file is removed while still locked,
// so a start that opened it meanwhile finds its lock on a file that is no longer the lock file
// and opens the path again.
void releaseAll() {
  const std::lock_guard guard(mutex);
  for (const auto& [path, fd] : held()) {
    ::unlink(QFile::encodeName(path).constData());
    ::close(fd);
  }
  held().clear();
}

// How long a start waits for a holder that is ending: a killed copy lets go of its files only
// once every thread of it has stopped, and a thread inside a write to the disk stops only when
// that write is done.
constexpr std::chrono::seconds kEndingHolderPatience{10};
constexpr std::chrono::milliseconds kEndingHolderCheckInterval{5};

// What QLockFile writes into its file: the process, the program, the machine and its boot.
QByteArray lockContents() {
  const QString program =
      QCoreApplication::instance() ? QFileInfo(QCoreApplication::applicationFilePath()).fileName() : QString();
  return QByteArray::number(QCoreApplication::applicationPid()) + '\n' + program.toUtf8() + '\n' +
         QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId() +
         '\n';
}

bool writeAll(int fd, const QByteArray& bytes) {
  if (::ftruncate(fd, 0) != 0) return false;
  qsizetype written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.constData() + written, size_t(bytes.size() - written), off_t(written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += n;
  }
  return true;
}

// The process the file names; nothing for a file that names none.
std::optional<qint64> namedProcess(const QString& path) {
  const QLockFile lock(path);
  qint64 pid = 0;
  if (!lock.getLockInfo(&pid, nullptr, nullptr) || pid <= 0) return std::nullopt;
  return pid;
}

// Whether the process `pid` is ending: gone, killed (the kill not yet carried out by all of its
// threads), or its threads ending (its main thread may already wait to be collected while the
// others still stop).
bool isEnding(qint64 pid) {
  if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) return true;
#ifdef Q_OS_LINUX
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  // The state and the flags follow the program's name in brackets, which may hold anything.
  const QByteArray line = stat.readAll();
  const qsizetype close = line.lastIndexOf(')');
  if (close < 0) return false;
  const QList<QByteArray> fields = line.mid(close + 2).split(' ');
  if (fields.size() < 7) return false;
  const char state = fields.at(0).isEmpty() ? char(0) : fields.at(0).at(0);
  if (state == 'Z' || state == 'X' || state == 'x') return true;
  constexpr qulonglong kExiting = 0x4;  // the kernel's PF_EXITING
  if ((fields.at(6).toULongLong() & kExiting) != 0) return true;
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return true;
  constexpr qulonglong kKill = qulonglong(1) << (SIGKILL - 1);
  for (const QByteArray& entry : status.readAll().split('\n')) {
    if (!entry.startsWith("SigPnd:") && !entry.startsWith("ShdPnd:")) continue;
    bool ok = false;
    const qulonglong pending = entry.mid(entry.indexOf(':') + 1).trimmed().toULongLong(&ok, 16);
    if (ok && (pending & kKill) != 0) return true;
  }
  return false;
#else
  return false;
#endif
}

enum class Attempt { taken, held, failed };

// One attempt at the lock of `path`: on `taken`, `fd` holds it.
Attempt tryTake(const QString& path, int* fd, QString* error) {
  const QByteArray name = QFile::encodeName(path);
  // A few times at most: each further attempt follows a holder's removal of the file.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int opened = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (opened < 0) {
      const int cause = errno;
      if (error) {
        *error = cause == EACCES || cause == EROFS || cause == EPERM
                     ? QStringLiteral("the lock file %1 cannot be written").arg(path)
                     : QStringLiteral("the lock file %1 cannot be made").arg(path);
      }
      return Attempt::failed;
    }
    int locked = 0;
    do {
      locked = ::flock(opened, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      const int cause = errno;
      ::close(opened);
      if (cause == EWOULDBLOCK) return Attempt::held;
      if (error) *error = QStringLiteral("the lock file %1 cannot be locked").arg(path);
      return Attempt::failed;
    }
    // Locked: still the file at the path, or one its holder removed as it let go after this
    // start had opened it?
    struct stat ours {};
    struct stat atPath {};
    if (::fstat(opened, &ours) == 0 && ::stat(name.constData(), &atPath) == 0 && ours.st_dev == atPath.st_dev &&
        ours.st_ino == atPath.st_ino) {
      if (!writeAll(opened, lockContents())) {
        ::close(opened);
        if (error) *error = QStringLiteral("the lock file %1 cannot be written").arg(path);
        return Attempt::failed;
      }
      *fd = opened;
      return Attempt::taken;
    }
    ::close(opened);
  }
  if (error) *error = QStringLiteral("the lock file %1 cannot be made").arg(path);
  return Attempt::failed;
}

#endif

}  // namespace

InstanceLock::Outcome InstanceLock::acquire(const QString& folder, QString* error) {
  const std::lock_guard guard(mutex);
  const QString path = lockPath(folder);
  if (held().count(path) != 0) return Outcome::acquired;
#ifdef Q_OS_WIN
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
#else
  // A holder that is ending (killed a moment ago) is waited for: a start right after a crash
  // runs. A holder that runs on keeps the lock at once.
  QElapsedTimer waited;
  waited.start();
  int runningLooks = 0;
  for (;;) {
    int fd = -1;
    switch (tryTake(path, &fd, error)) {
      case Attempt::taken:
        if (held().empty() && QCoreApplication::instance()) qAddPostRoutine(&releaseAll);
        held().emplace(path, fd);
        return Outcome::acquired;
      case Attempt::failed:
        return Outcome::unavailable;
      case Attempt::held:
        break;
    }
    // The holder names itself right after it has taken the lock: a file that names nobody yet,
    // or still the process before it, is looked at again. A holder is taken to run on only when
    // it looked so twice, a moment apart: between the kill and the end of its first thread, a
    // killed one may look so once.
    const std::optional<qint64> holding = namedProcess(path);
    if (holding && !isEnding(*holding)) {
      if (++runningLooks >= 2) return Outcome::heldByAnother;
    } else {
      runningLooks = 0;
    }
    if (waited.elapsed() >= std::chrono::milliseconds(kEndingHolderPatience).count()) return Outcome::heldByAnother;
    std::this_thread::sleep_for(kEndingHolderCheckInterval);
  }
#endif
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
  const QString path = lockPath(folder);
#ifdef Q_OS_WIN
  const QLockFile lock(path);
  qint64 pid = 0;
  if (!lock.getLockInfo(&pid, nullptr, nullptr) || pid <= 0) return std::nullopt;
  return pid;
#else
  {
    const std::lock_guard guard(mutex);
    if (held().count(path) != 0) return QCoreApplication::applicationPid();
  }
  // The file of a holder that has ended names it still: held is only what nobody else can lock.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
  ::close(fd);
  if (free) return std::nullopt;
  return namedProcess(path);
#endif
}

}  // namespace ktr
