#pragma once

#include <memory>

#include "vane/engine.h"

class QQuickView;
class QWindow;

namespace vane {

// Owns an engine and the Qt Quick window it renders into. Creating it starts the engine;
// destroying it destroys the view and shuts the engine down.
class ViewController {
 public:
  // Takes the engine over; null, with the reason in `error`, when the engine cannot start.
  static std::unique_ptr<ViewController> create(int width, int height, std::unique_ptr<Engine> engine,
                                                QString* error = nullptr);
  ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  Engine* engine() const { return engine_.get(); }
  QQuickView* view() const { return view_.get(); }
  // The window a host embeds: the view itself.
  QWindow* viewNativeWindow() const;

  MessageResult handleTopLevelWindowMessage(void* window, const WindowMessage& message);

 private:
  ViewController() = default;

  // Declared first so it is destroyed last: the view renders with the engine's QML engine.
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<QQuickView> view_;
};

}  // namespace vane
