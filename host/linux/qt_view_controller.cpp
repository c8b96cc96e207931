/*
 * Passes the main window's requests on to the engine's view controller and supplies the factory
 * that builds the pair. The wrapper owns the view controller, which takes over the engine.
 * hasEngine() and viewNativeWindow() accept a null controller; the other calls need a live one.
 */
#include "host/linux/qt_view_controller.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <ostream>

namespace host {

QtViewController::QtViewController(std::unique_ptr<vane::ViewController> controller)
    : controller_(std::move(controller)) {}

bool QtViewController::hasEngine() const { return controller_ && controller_->engine(); }

NativeHandle QtViewController::viewNativeWindow() const {
  return controller_ ? controller_->viewNativeWindow() : nullptr;
}

vane::MessageResult QtViewController::handleTopLevelWindowMessage(NativeHandle window,
                                                                  const vane::WindowMessage& message) {
  return controller_->handleTopLevelWindowMessage(window, message);
}

void QtViewController::reloadSystemFonts() { controller_->engine()->reloadSystemFonts(); }

ViewControllerFactory qtViewControllerFactory(std::ostream& errors) {
  return [&errors](int32_t width, int32_t height,
                   const vane::EngineProject& project) -> std::unique_ptr<EngineViewController> {
    QString reason;
    auto engine = vane::Engine::create(project, &reason);
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The size comes in device pixels and is divided by the screen's ratio: 1280 at 1.5 gives
    // 853.33, cut to 853.
    const qreal ratio = screen ? screen->devicePixelRatio() : 1;
    auto controller = engine ? vane::ViewController::create(int(std::trunc(width / ratio)),
                                                            int(std::trunc(height / ratio)), std::move(engine), &reason)
                             : nullptr;
    // A failed engine also leaves this null, so one check reports either reason.
    if (!controller) {
      errors << reason.toStdString() << '\n';
      return nullptr;
    }
    return std::make_unique<QtViewController>(std::move(controller));
  };
}

}  // namespace host
