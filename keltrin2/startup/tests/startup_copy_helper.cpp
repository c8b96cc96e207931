// One copy of the reader's start-up, without a window, for the tests that start several copies
// at the same moment or restart one:
//
//   keltrin_startup_copy_helper <go file> <preferences file> <secure store folder> <assets folder>
//                               [<journal file> [<end file>]]
//
// waits until the go file exists, runs the application's start-up on the data folder of
// $ProgramData with the file secure store of the folder given, prints one line and ends as the
// program would: "started" (status 0), "refused" (the status the start-up chose) or "failed"
// (status 2, with the failure on the error output).
//
// With a journal file, each line it prints and each message it logs is also added to that file,
// after its process id: a copy the helper starts itself has no output its test could read.
//
// With an end file as well, a copy that started restarts the program through the desktop's
// restart facility (the new copy gets the first five arguments: it runs, and restarts nothing)
// and then, as a program that takes its time to end, keeps its data folder until the end file
// exists.

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "host/linux/desktop_services.h"
#include "host/linux/file_secure_store.h"
#include "keltrin2/startup/app_startup.h"
#include "keltrin2/startup/keltrin_app_state.h"
#include "keltrin2/startup/startup_hooks.h"
#include "tools/testing/coro_wait.h"
#include "vane/engine.h"

namespace {

QString& journalPath() {
  static QString path;
  return path;
}

void addToJournal(const QString& line) {
  static std::mutex mutex;
  const std::lock_guard guard(mutex);
  QFile journal(journalPath());
  if (!journal.open(QIODevice::WriteOnly | QIODevice::Append)) return;
  journal.write(QString::number(QCoreApplication::applicationPid()).toUtf8() + ' ' + line.toUtf8() + '\n');
}

void journalMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
  std::fputs(qUtf8Printable(message + u'\n'), stderr);
  addToJournal(message);
}

void say(const char* line) {
  std::printf("%s\n", line);
  if (!journalPath().isEmpty()) addToJournal(QString::fromLatin1(line));
}

void waitForFile(const QString& path) {
  while (!QFileInfo::exists(path)) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 7) return 64;
  QGuiApplication application(argc, argv);
  const QStringList arguments = application.arguments().mid(1);
  waitForFile(arguments.at(0));
  if (arguments.size() > 4) {
    journalPath() = arguments.at(4);
    qInstallMessageHandler(&journalMessage);
  }

  ktr::AppEnvironment environment;
  environment.preferencesFile = arguments.at(1);
  environment.secureStore = std::make_shared<host::FileSecureStore>(arguments.at(2));
  environment.assetsFolder = arguments.at(3);
  // What the copies compete for is the data folder, not the sound device.
  ktr::StartupHooks::instance().initSoundPlayer = []() -> QCoro::Task<void> { co_return; };
  keltrin::testing::waitFor(ktr::runStartup(environment));

  const ktr::KeltrinAppState& root = ktr::KeltrinAppState::instance();
  int status = 0;
  if (root.alreadyRunning()) {
    say("refused");
    status = vane::exitStatus().value_or(0);
  } else if (root.startupFailed()) {
    say("failed");
    status = 2;
  } else {
    say("started");
    if (arguments.size() > 5) {
      // The program's own way: the restart ends the event loop of the copy that asked for it.
      host::DesktopAppRestart restart(QCoreApplication::applicationFilePath(), arguments.mid(0, 5));
      bool restarted = false;
      QTimer::singleShot(0, [&restart, &restarted] {
        restarted = restart.restart();
        if (!restarted) QCoreApplication::exit(3);
      });
      QCoreApplication::exec();
      if (!restarted) {
        say("restart failed");
        status = 3;
      }
      waitForFile(arguments.at(5));
    }
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // The first-route decision runs on; the process ends here as a killed one would, leaving its
  // lock file for the next copy to find stale.
  std::_Exit(status);
}
