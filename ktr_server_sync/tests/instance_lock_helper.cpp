// The instance lock tests' other copy of a reader.
//
//   ktr_instance_lock_helper <folder> hold
//     takes the folder's lock, reports "held <pid>" and, its threads writing to the disk as a
//     synchronisation does, runs until it is killed.
//   ktr_instance_lock_helper <folder> end-slowly
//     takes the folder's lock, reports "held <pid>" and ends as a killed process that is still
//     stopping does: its main thread ends at once, its last thread (holding the lock file open)
//     only a moment after another process has opened the lock file.
//   ktr_instance_lock_helper <folder> idle
//     reports "running <pid>" and runs until it is killed, holding nothing.

#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>

#include "ktr_server_sync/database/instance_lock.h"

namespace {

void report(const char* what) {
  std::printf("%s %lld\n", what, static_cast<long long>(QCoreApplication::applicationPid()));
  std::fflush(stdout);
}

[[noreturn]] void runUntilKilled() {
  for (;;) pause();
}

// Appends to a file of its own in `folder` and forces it to the disk, over and over.
void writeToDisk(const QString& folder, int index) {
  QFile file(QDir(folder).filePath(QStringLiteral("writes-%1").arg(index)));
  if (!file.open(QIODevice::WriteOnly)) return;
  const QByteArray block(16 * 1024, 'w');
  for (;;) {
    file.write(block);
    file.flush();
    fdatasync(file.handle());
    if (file.pos() > 1024 * 1024) file.seek(0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <folder> hold|end-slowly|idle\n", argv[0]);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const std::string mode = argv[2];
  if (mode == "idle") {
    report("running");
    runUntilKilled();
  }
  QString error;
  if (ktr::InstanceLock::acquire(folder, &error) != ktr::InstanceLock::Outcome::acquired) {
    std::fprintf(stderr, "the lock was not taken: %s\n", qPrintable(error));
    return 1;
  }
  if (mode == "hold") {
    for (int i = 0; i < 2; ++i) std::thread(writeToDisk, folder, i).detach();
    report("held");
    runUntilKilled();
  }
  if (mode != "end-slowly") return 2;
  const int watch = inotify_init1(IN_CLOEXEC);
  const QByteArray lockFile =
      QFile::encodeName(QDir(folder).filePath(QString::fromLatin1(ktr::InstanceLock::kFileName)));
  if (watch < 0 || inotify_add_watch(watch, lockFile.constData(), IN_OPEN) < 0) return 1;
  std::thread([watch] {
    char events[4096];
    (void)read(watch, events, sizeof events);
    // Long enough for a start that looks once to have looked and given up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    _exit(0);
  }).detach();
  report("held");
  // Ends this thread only; the process lives on in the thread above.
  syscall(SYS_exit, 0);
  return 0;
}
