/*
 * Builds a Qt Quick window on an engine's QML engine, runs the engine against it, and then passes
 * the host's window messages on to the engine.
 */
#include "vane/view_controller.h"

#include <QQuickView>

#include "vane/renderer_choice.h"

namespace vane {

std::unique_ptr<ViewController> ViewController::create(int width, int height, std::unique_ptr<Engine> engine,
                                                       QString* error) {
  if (!engine) {
    if (error) *error = QStringLiteral("No engine.");
    return nullptr;
  }
  // Before the view: Qt fixes how its windows draw when the first one is made.
  static const SceneGraphRenderer renderer = applySceneGraphRendererChoice();
  // Being static, the choice is made once per process and later calls reuse it.
  Q_UNUSED(renderer);
  std::unique_ptr<ViewController> controller(new ViewController);
  controller->engine_ = std::move(engine);
  controller->view_ = std::make_unique<QQuickView>(&controller->engine_->qmlEngine(), nullptr);
  controller->view_->setResizeMode(QQuickView::SizeRootObjectToView);
  controller->view_->resize(width, height);
  // On failure the controller's destructor runs here, so the caller loses the engine too.
  if (!controller->engine_->run(controller->view_.get(), error)) return nullptr;
  return controller;
}

ViewController::~ViewController() {
  // The view is destroyed before the engine, which must not be left pointing at it.
  if (engine_) engine_->view_ = nullptr;
}

QWindow* ViewController::viewNativeWindow() const { return view_.get(); }

MessageResult ViewController::handleTopLevelWindowMessage(void* window, const WindowMessage& message) {
  return engine_ ? engine_->handleTopLevelWindowMessage(window, message) : std::nullopt;
}

}  // namespace vane
