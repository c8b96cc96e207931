#pragma once

#include <functional>
#include <iosfwd>
#include <memory>

#include "host/core/host_window.h"
#include "vane/engine_project.h"
#include "vane/window_message.h"

namespace host {

// What the main window needs of the engine's view controller. The controller owns the engine
// and its view; destroying it shuts the engine down.
class EngineViewController {
 public:
  virtual ~EngineViewController() = default;
  virtual bool hasEngine() const = 0;
  // The view's native window, or null when the controller has no view.
  virtual NativeHandle viewNativeWindow() const = 0;
  // Offers a top-level window message to the engine and its plugins.
  virtual vane::MessageResult handleTopLevelWindowMessage(NativeHandle window,
                                                          const vane::WindowMessage& message) = 0;
  virtual void reloadSystemFonts() = 0;
};

// Creates the view controller of a client area's size over an engine made from the project;
// null when the engine or the controller cannot be created.
using ViewControllerFactory = std::function<std::unique_ptr<EngineViewController>(
    int32_t width, int32_t height, const vane::EngineProject& project)>;

// Registers the native plugins with the controller's engine.
using PluginRegistration = std::function<void(EngineViewController&)>;

// The main window: a HostWindow whose only content is the engine's view.
class VaneWindow : public HostWindow {
 public:
  VaneWindow(NativeWindowApi& api, vane::EngineProject project, ViewControllerFactory factory,
             PluginRegistration registerPlugins, std::ostream& errors);
  ~VaneWindow() override;

  EngineViewController* viewController() const { return controller_.get(); }
  const vane::EngineProject& project() const { return project_; }

 protected:
  intptr_t handleMessage(NativeHandle window, const vane::WindowMessage& message) override;
  bool afterOpen() override;
  void beforeClose() override;

 private:
  vane::EngineProject project_;
  ViewControllerFactory factory_;
  PluginRegistration registerPlugins_;
  std::ostream& errors_;
  std::unique_ptr<EngineViewController> controller_;
};

}  // namespace host
