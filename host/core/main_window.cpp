#include "host/core/main_window.h"

#include <utility>

namespace host {

vane::EngineProject engineProjectFor(std::string_view programFolder, char separator,
                                     std::vector<std::string> arguments) {
  std::string data(programFolder);
  if (data.empty() || data.back() != separator) data.push_back(separator);
  data += "data";
  data.push_back(separator);

  vane::EngineProject project;
  project.assetsPath = data + "vane_assets";
  project.icuDataPath = data + "icudtl.dat";
  project.aotLibraryPath = data + "app.so";
  project.entrypointArguments = std::move(arguments);
  return project;
}

int runMainWindow(NativeWindowApi& api, vane::EngineProject project, ViewControllerFactory factory,
                  PluginRegistration registerPlugins, std::ostream& errors,
                  const std::function<int()>& messageLoop) {
  VaneWindow window(api, std::move(project), std::move(factory), std::move(registerPlugins), errors);
  // A window that failed half-way (shown, but without the engine's view) is destroyed with the
  // object on the way out; it posts no quit, as exit-on-close is set only once it is complete.
  if (!window.open(kMainWindowTitle, kMainWindowOrigin, kMainWindowSize)) return 1;
  window.setExitOnClose(true);
  return messageLoop();
}

}  // namespace host
