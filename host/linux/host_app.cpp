#include "host/linux/host_app.h"

#include <QDir>

namespace host {

vane::EngineProject engineProjectFor(const QString& programFolder, std::vector<std::string> arguments) {
  const QDir data(QDir(programFolder).absoluteFilePath(QStringLiteral("data")));
  vane::EngineProject project;
  project.assetsPath = data.filePath(QStringLiteral("vane_assets")).toStdString();
  // No Unicode data file: Qt links the system's ICU.
  project.aotLibraryPath = data.filePath(QStringLiteral("app.so")).toStdString();
  project.entrypointArguments = std::move(arguments);
  return project;
}

bool displayAvailable(std::string* explanation) {
  // A platform chosen explicitly (offscreen, wayland, xcb with its own display) is the user's call.
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
      !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    return true;
  }
  if (explanation) {
    *explanation =
        "Keltrin needs a graphical display, and this session has none (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
        "On a machine without a screen, run it on a virtual display:\n"
        "  xvfb-run -a -s \"-screen 0 1600x1000x24\" build/bin/keltrin\n";
  }
  return false;
}

}  // namespace host
