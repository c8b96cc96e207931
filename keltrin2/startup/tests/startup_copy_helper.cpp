// One copy of the reader's start-up, without a window, for the test that starts several copies
// at the same moment:
//
//   keltrin_startup_copy_helper <go file> <preferences file> <secure store folder> <assets folder>
//
// waits until the go file exists, runs the application's start-up on the data folder of
// $ProgramData with the file secure store of the folder given, prints one line and ends as the
// program would: "started" (status 0), "refused" (the status the start-up chose) or "failed"
// (status 2, with the failure on the error output).

#include <QFileInfo>
#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "host/linux/file_secure_store.h"
#include "keltrin2/startup/app_startup.h"
#include "keltrin2/startup/keltrin_app_state.h"
#include "keltrin2/startup/startup_hooks.h"
#include "tools/testing/coro_wait.h"
#include "vane/engine.h"

int main(int argc, char** argv) {
  if (argc != 5) return 64;
  QGuiApplication application(argc, argv);
  const QString goFile = QString::fromLocal8Bit(argv[1]);
  while (!QFileInfo::exists(goFile)) std::this_thread::sleep_for(std::chrono::microseconds(200));

  ktr::AppEnvironment environment;
  environment.preferencesFile = QString::fromLocal8Bit(argv[2]);
  environment.secureStore = std::make_shared<host::FileSecureStore>(QString::fromLocal8Bit(argv[3]));
  environment.assetsFolder = QString::fromLocal8Bit(argv[4]);
  // What the copies compete for is the data folder, not the sound device.
  ktr::StartupHooks::instance().initSoundPlayer = []() -> QCoro::Task<void> { co_return; };
  keltrin::testing::waitFor(ktr::runStartup(environment));

  const ktr::KeltrinAppState& root = ktr::KeltrinAppState::instance();
  int status = 0;
  if (root.alreadyRunning()) {
    std::printf("refused\n");
    status = vane::exitStatus().value_or(0);
  } else if (root.startupFailed()) {
    std::printf("failed\n");
    status = 2;
  } else {
    std::printf("started\n");
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // The first-route decision runs on; the process ends here as a killed one would, leaving its
  // lock file for the next copy to find stale.
  std::_Exit(status);
}
