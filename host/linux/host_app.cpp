#include "host/linux/host_app.h"

#include <cstdlib>
#include <iostream>

namespace host {

namespace {

constexpr const char* kVirtualDisplayHint =
    "On a machine without a screen, run it on a virtual display:\n"
    "  xvfb-run -a -s \"-screen 0 1600x1000x24\" build/bin/keltrin\n";

QtMessageHandler previousHandler = nullptr;

// Names the display settings in effect, so the message says which one could not be reached.
std::string displaySettings() {
  std::string settings;
  for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
    if (qEnvironmentVariableIsEmpty(name)) continue;
    if (!settings.empty()) settings += ", ";
    settings += std::string(name) + "=\"" + qEnvironmentVariable(name).toStdString() + '"';
  }
  return settings;
}

void platformStartHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    // Qt's own reasons (which display it tried) stay visible above the program's message.
    if (previousHandler) previousHandler(type, context, message);
    return;
  }
  std::cerr << "Keltrin cannot open its window: the window system cannot be reached (" << displaySettings()
            << ").\n"
            << kVirtualDisplayHint;
  // Inside the half-built application object: nothing more may run, not even static destructors.
  std::_Exit(1);
}

}  // namespace

QStringList qtArguments(const std::vector<std::string>& arguments) {
  QStringList list;
  list.reserve(qsizetype(arguments.size()));
  for (const auto& argument : arguments) list.append(QString::fromUtf8(argument.data(), qsizetype(argument.size())));
  return list;
}

bool displayAvailable(std::string* explanation) {
  // A platform chosen explicitly (offscreen, wayland, xcb with its own display) is the user's call.
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
      !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    return true;
  }
  if (explanation) {
    *explanation =
        std::string("Keltrin needs a graphical display, and this session has none (neither DISPLAY nor "
                    "WAYLAND_DISPLAY is set).\n") +
        kVirtualDisplayHint;
  }
  return false;
}

PlatformStartGuard::PlatformStartGuard() : previous_(qInstallMessageHandler(platformStartHandler)) {
  previousHandler = previous_;
}

PlatformStartGuard::~PlatformStartGuard() {
  qInstallMessageHandler(previous_);
  previousHandler = nullptr;
}

}  // namespace host
