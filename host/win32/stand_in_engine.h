#pragma once

#include <windows.h>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "host/core/vane_window.h"
#include "vane/engine_project.h"

namespace host::win32 {

class StandInReport;

// What a native plugin receives when it registers under its name: a place to publish the typed
// service through which an application would use it.
class StandInRegistrar {
 public:
  explicit StandInRegistrar(std::string pluginName) : pluginName_(std::move(pluginName)) {}

  const std::string& pluginName() const { return pluginName_; }

  template <class Service>
  void publish(std::shared_ptr<Service> service) {
    services_.emplace_back(std::type_index(typeid(Service)), std::move(service));
  }

  template <class Service>
  std::shared_ptr<Service> service() const {
    for (const auto& [type, service] : services_) {
      if (type == std::type_index(typeid(Service))) return std::static_pointer_cast<Service>(service);
    }
    return nullptr;
  }

 private:
  std::string pluginName_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> services_;
};

// The engine of the Windows build. Debian has no Qt for mingw-w64, so the engine that runs the
// application cannot be built for Windows here; this one stands in for it towards the host. It
// takes an EngineProject and checks its data as an engine does, shows a view that draws the
// program's name, hands out the plugins' registrars and answers the host's calls. It runs no
// application.
//
// Test mode: when KELTRIN_STAND_IN_REPORT names a file, the engine appends one JSON object per
// line to it: "shown" at the view's first paint (the arguments, the assets folder, the plugins
// registered, the view's size), "key" for each character typed into the view (not which: a badge
// reader types credentials), "shutdown" as the engine ends.
class StandInEngine {
 public:
  // Null, with the reason in `error`, when the project's assets folder, or a Unicode data file
  // it names, does not exist.
  static std::unique_ptr<StandInEngine> create(const vane::EngineProject& project,
                                               std::string* error = nullptr);
  ~StandInEngine();
  StandInEngine(const StandInEngine&) = delete;
  StandInEngine& operator=(const StandInEngine&) = delete;

  const vane::EngineProject& project() const { return project_; }

  // One registrar per plugin name, created on first request and kept in request order.
  StandInRegistrar& registrarForPlugin(std::string_view pluginName);
  std::vector<std::string> pluginNames() const;

  template <class Service>
  std::shared_ptr<Service> plugin() const {
    for (const auto& registrar : registrars_) {
      if (auto service = registrar->service<Service>()) return service;
    }
    return nullptr;
  }

  // The DPI of a monitor: its effective DPI where the system reports one per monitor, else the
  // system's.
  static int monitorDpi(HMONITOR monitor);
  // Lets the engine's output follow standard streams that the host reopened.
  static void resyncOutputStreams();

  StandInReport& report() const { return *report_; }

 private:
  explicit StandInEngine(vane::EngineProject project);

  vane::EngineProject project_;
  std::vector<std::unique_ptr<StandInRegistrar>> registrars_;
  std::unique_ptr<StandInReport> report_;
};

class StandInView;

// The engine's view controller: owns the engine and its view, a window that draws the program's
// name and takes the keyboard. Destroying it destroys the view and shuts the engine down.
class StandInViewController : public EngineViewController {
 public:
  // Null, with the reason in `error`, when the view cannot be created.
  static std::unique_ptr<StandInViewController> create(int32_t width, int32_t height,
                                                       std::unique_ptr<StandInEngine> engine,
                                                       std::string* error = nullptr);
  ~StandInViewController() override;

  bool hasEngine() const override { return engine_ != nullptr; }
  NativeHandle viewNativeWindow() const override;
  // The stand-in and its plugins take no top-level message for themselves: each goes on to the
  // host.
  vane::MessageResult handleTopLevelWindowMessage(NativeHandle window,
                                                  const vane::WindowMessage& message) override;
  void reloadSystemFonts() override;

  StandInEngine& engine() const { return *engine_; }

 private:
  StandInViewController(std::unique_ptr<StandInEngine> engine, std::unique_ptr<StandInView> view);

  std::unique_ptr<StandInEngine> engine_;
  std::unique_ptr<StandInView> view_;
};

// Creates the engine from the project and its view controller of the given size; the reason of
// a failure goes to `errors`.
ViewControllerFactory standInViewControllerFactory(std::ostream& errors);

}  // namespace host::win32
