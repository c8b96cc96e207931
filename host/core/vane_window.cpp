#include "host/core/vane_window.h"

#include <ostream>
#include <utility>

namespace host {

VaneWindow::VaneWindow(NativeWindowApi& api, vane::EngineProject project,
                       ViewControllerFactory factory, PluginRegistration registerPlugins,
                       std::ostream& errors)
    : HostWindow(api),
      project_(std::move(project)),
      factory_(std::move(factory)),
      registerPlugins_(std::move(registerPlugins)),
      errors_(errors) {}

VaneWindow::~VaneWindow() {
  // The engine's view is a child of the native window, which the base destructor destroys next.
  controller_.reset();
}

bool VaneWindow::afterOpen() {
  if (!HostWindow::afterOpen()) {
    return false;
  }
  const PixelRect client = clientBounds();
  std::unique_ptr<EngineViewController> controller;
  if (factory_) {
    controller = factory_(client.width, client.height, project_);
  }
  if (!controller) {
    errors_ << "Failed to create view controller.\n";
  }
  controller_ = std::move(controller);
  if (!controller_ || !controller_->hasEngine() || controller_->viewNativeWindow() == nullptr) {
    return false;
  }
  if (registerPlugins_) {
    registerPlugins_(*controller_);
  }
  attachContent(controller_->viewNativeWindow());
  return true;
}

intptr_t VaneWindow::handleMessage(NativeHandle window, const vane::WindowMessage& message) {
  // The engine and its plugins see every top-level message first; one they handle is theirs.
  if (controller_) {
    if (const vane::MessageResult result =
            controller_->handleTopLevelWindowMessage(window, message)) {
      return *result;
    }
  }
  if (message.id == vane::message::kFontChange && controller_) {
    controller_->reloadSystemFonts();
  }
  return HostWindow::handleMessage(window, message);
}

void VaneWindow::beforeClose() {
  // Destroying the controller shuts the engine down while its view still has a parent.
  controller_.reset();
  HostWindow::beforeClose();
}

}  // namespace host
