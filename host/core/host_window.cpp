#include "host/core/host_window.h"

#include <utility>

namespace host {

namespace {

// Whether the window class is registered with the window system. Created on first use and never
// freed, so a window object destroyed during static destruction still finds it.
struct WindowClassRegistry {
  bool registered = false;

  static WindowClassRegistry& instance() {
    static auto* registry = new WindowClassRegistry();
    return *registry;
  }
};

int& liveWindows() {
  static int count = 0;
  return count;
}

// Child windows are placed relative to their parent's client area, whose origin is (0, 0)
// whatever the window system reports as the client rectangle's position.
PixelRect clientArea(NativeWindowApi& api, NativeHandle window) {
  const PixelRect client = api.clientBounds(window);
  return PixelRect{0, 0, client.width, client.height};
}

}  // namespace

HostWindow::HostWindow(NativeWindowApi& api) : api_(api) {
  ++liveWindows();
}

HostWindow::~HostWindow() {
  // Counted out first, so that the last window's close() below unregisters the class.
  --liveWindows();
  // Virtual calls made while a destructor runs reach this class's own functions: a derived
  // window's parts are gone already, so close() runs HostWindow's hooks and a derived window
  // releases what it holds in its own destructor.
  close();
}

int HostWindow::liveWindowCount() {
  return liveWindows();
}

bool HostWindow::windowClassRegistered() {
  return WindowClassRegistry::instance().registered;
}

bool HostWindow::open(const std::u16string& title, WindowOrigin origin, WindowSize size) {
  if (window_ != nullptr) {
    // Replacing the window is not closing it: a quit posted here would end the message loop the
    // new window is opened for.
    const bool exitOnClose = std::exchange(exitOnClose_, false);
    close();
    exitOnClose_ = exitOnClose;
  }

  WindowClassRegistry& registry = WindowClassRegistry::instance();
  if (!registry.registered) {
    if (!api_.registerWindowClass(kWindowClassName)) {
      return false;
    }
    registry.registered = true;
  }

  const int dpi = api_.monitorDpiNearest(origin.x, origin.y);
  const PixelRect rect = scaleWindowRect(origin, size, dpi);
  // The window procedure stores the handle in window_ while creation delivers kNcCreate.
  if (api_.createWindow(kWindowClassName, title, rect, this) == nullptr) {
    // A window system may have delivered kNcCreate before failing; that handle is not a window.
    window_ = nullptr;
    return false;
  }
  return afterOpen();
}

void HostWindow::close() {
  beforeClose();
  content_ = nullptr;
  if (window_ != nullptr) {
    // The handle is forgotten before the window is destroyed: Win32 delivers kDestroy from
    // inside DestroyWindow, and handleMessage recognises a destroyed window that is no longer
    // this object's as the echo of this call, whose cleanup happens here.
    api_.destroyWindow(std::exchange(window_, nullptr));
  }
  // Only now that the window is gone: a window system refuses to unregister a class that still
  // has windows.
  unregisterClassIfUnused();
}

PixelRect HostWindow::clientBounds() const {
  if (window_ == nullptr) {
    return {};
  }
  return api_.clientBounds(window_);
}

void HostWindow::attachContent(NativeHandle content) {
  content_ = content;
  api_.setParent(content, window_);
  api_.moveWindow(content, clientArea(api_, window_));
  api_.setFocus(content);
}

void HostWindow::setExitOnClose(bool exitOnClose) {
  exitOnClose_ = exitOnClose;
}

intptr_t HostWindow::windowProcedure(NativeWindowApi& api, NativeHandle window,
                                     const vane::WindowMessage& message,
                                     HostWindow* creationParameter) {
  if (message.id == vane::message::kNcCreate) {
    api.setUserData(window, creationParameter);
    api.enableNonClientDpiScaling(window);
    if (creationParameter != nullptr) {
      creationParameter->window_ = window;
    }
    return api.defaultWindowProcedure(window, message);
  }
  if (HostWindow* object = api.userData(window)) {
    return object->handleMessage(window, message);
  }
  return api.defaultWindowProcedure(window, message);
}

intptr_t HostWindow::handleMessage(NativeHandle window, const vane::WindowMessage& message) {
  switch (message.id) {
    case vane::message::kDestroy:
      // A window that is no longer this object's was destroyed by close(), which has already
      // released everything and unregisters the class once the window is really gone.
      if (window != nullptr && window == window_) {
        window_ = nullptr;
        content_ = nullptr;
        beforeClose();
        unregisterClassIfUnused();
      }
      if (exitOnClose_) {
        api_.postQuitMessage(0);
      }
      return 0;

    case vane::message::kDpiChanged:
      if (message.lparam != 0) {
        const auto* suggested = reinterpret_cast<const vane::NativeRect*>(message.lparam);
        api_.setWindowPosition(window, PixelRect{suggested->left, suggested->top,
                                                 suggested->right - suggested->left,
                                                 suggested->bottom - suggested->top});
      }
      return 0;

    case vane::message::kSize:
      if (content_ != nullptr) {
        api_.moveWindow(content_, clientArea(api_, window));
      }
      return 0;

    case vane::message::kActivate:
      if (content_ != nullptr) {
        api_.setFocus(content_);
      }
      return 0;

    default:
      return api_.defaultWindowProcedure(window, message);
  }
}

void HostWindow::unregisterClassIfUnused() {
  WindowClassRegistry& registry = WindowClassRegistry::instance();
  if (liveWindows() == 0 && registry.registered) {
    api_.unregisterWindowClass(kWindowClassName);
    registry.registered = false;
  }
}

}  // namespace host
