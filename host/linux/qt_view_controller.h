#pragma once

#include <memory>

#include "host/core/vane_window.h"
#include "vane/view_controller.h"

namespace host {

// The engine's view controller as the main window sees it.
class QtViewController : public EngineViewController {
 public:
  explicit QtViewController(std::unique_ptr<vane::ViewController> controller);

  bool hasEngine() const override;
  NativeHandle viewNativeWindow() const override;
  vane::MessageResult handleTopLevelWindowMessage(NativeHandle window, const vane::WindowMessage& message) override;
  void reloadSystemFonts() override;

  vane::Engine& engine() const { return *controller_->engine(); }

 private:
  std::unique_ptr<vane::ViewController> controller_;
};

// Creates the engine from the project and its view controller of the given device-pixel size;
// the reason of a failure goes to `errors`.
ViewControllerFactory qtViewControllerFactory(std::ostream& errors);

}  // namespace host
