// The Keltrin program: opens the main window, starts the engine with the application inside it,
// registers the native plugins and runs the event loop until the window is closed.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStandardPaths>

#include <iostream>
#include <optional>

#include "host/core/main_window.h"
#include "host/core/text.h"
#include "host/linux/host_app.h"
#include "host/linux/native_plugins.h"
#include "host/linux/qt_native_window_api.h"
#include "host/linux/qt_view_controller.h"
#include "vane/engine.h"

int main(int argc, char** argv) {
  // The arguments are the application's. Qt sees only the program's name: it would otherwise
  // act on options of its own among them (-platform, -qwindowtitle, -qwindowgeometry, ...).
  std::vector<std::string> arguments = host::argumentsWithoutProgramName(argc, argv);
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};

  std::string noDisplay;
  if (!host::displayAvailable(&noDisplay)) {
    std::cerr << noDisplay;
    return 1;
  }

  std::optional<host::PlatformStartGuard> platformStart(std::in_place);
  QGuiApplication application(qtArgc, qtArgv);
  platformStart.reset();
  QCoreApplication::setOrganizationName(QStringLiteral("com.quillbrook"));
  QCoreApplication::setApplicationName(QStringLiteral("Keltrin"));
  // Only the main window's end stops the loop, never some other window closing.
  QGuiApplication::setQuitOnLastWindowClosed(false);

  vane::EngineProject project = host::engineProjectFor(
      QCoreApplication::applicationDirPath().toStdString(), '/', std::move(arguments));
  const QString stateFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);

  host::QtNativeWindowApi windowSystem;
  return host::runMainWindow(
      windowSystem, std::move(project), host::qtViewControllerFactory(std::cerr),
      [&stateFolder](host::EngineViewController& controller) {
        host::registerNativePlugins(static_cast<host::QtViewController&>(controller).engine(), stateFolder);
      },
      std::cerr, [] {
        const int loopStatus = QGuiApplication::exec();
        // The application may have decided how the program ends (a second copy refused to run).
        return vane::exitStatus().value_or(loopStatus);
      });
}
