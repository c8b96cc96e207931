#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/geometry.h"
#include "host/core/native_window_api.h"
#include "host/core/vane_window.h"
#include "vane/engine_project.h"

namespace host {

inline constexpr const char16_t* kMainWindowTitle = u"Keltrin";
inline constexpr WindowOrigin kMainWindowOrigin{10, 10};
inline constexpr WindowSize kMainWindowSize{1280, 720};

// The engine project for the folder "data" inside `programFolder`, the folder of the program file
// itself: a program must never load code from wherever it happened to be started, so the paths
// are whole rather than relative. `separator` is the platform's; a folder that already ends in
// one (a drive's root) gets no second.
vane::EngineProject engineProjectFor(std::string_view programFolder, char separator,
                                     std::vector<std::string> arguments);

// The program's run once its platform is up: opens the main window "Keltrin" with the engine's
// view in it, sets it to end the program when it closes, and runs `messageLoop` until that
// returns. The result is the loop's, or 1 when the window or the engine's view cannot be made;
// the loop then never runs. The main window is gone when this returns.
int runMainWindow(NativeWindowApi& api, vane::EngineProject project, ViewControllerFactory factory,
                  PluginRegistration registerPlugins, std::ostream& errors,
                  const std::function<int()>& messageLoop);

}  // namespace host
