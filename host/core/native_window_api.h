#pragma once

#include <cstdint>
#include <string>

#include "host/core/geometry.h"
#include "vane/window_message.h"

namespace host {

class HostWindow;

// An opaque handle of a native window (HWND on Windows, a QWindow* under Qt).
using NativeHandle = void*;

// The window-system operations the host's window logic uses. The Windows build implements it
// over Win32, the Linux build over Qt, and tests over a fake that records every call.
//
// Contract for implementations: `createWindow` delivers `message::kNcCreate` to
// `HostWindow::windowProcedure` with the new handle and `creationParameter` before it returns,
// and afterwards every message of that window goes to `HostWindow::windowProcedure`.
class NativeWindowApi {
 public:
  virtual ~NativeWindowApi() = default;

  virtual bool registerWindowClass(const std::u16string& className) = 0;
  virtual void unregisterWindowClass(const std::u16string& className) = 0;

  // DPI of the monitor nearest to the point (x, y) in screen coordinates.
  virtual int monitorDpiNearest(int32_t x, int32_t y) = 0;

  // Creates a visible top-level window; null when it cannot be created.
  virtual NativeHandle createWindow(const std::u16string& className, const std::u16string& title,
                                    PixelRect rect, HostWindow* creationParameter) = 0;
  virtual void destroyWindow(NativeHandle window) = 0;

  // The per-window slot in which the window procedure finds its object.
  virtual void setUserData(NativeHandle window, HostWindow* object) = 0;
  virtual HostWindow* userData(NativeHandle window) = 0;

  // Lets the window system scale the title bar and borders with the monitor's DPI, where it can.
  virtual void enableNonClientDpiScaling(NativeHandle window) = 0;

  virtual PixelRect clientBounds(NativeHandle window) = 0;
  virtual void setParent(NativeHandle child, NativeHandle parent) = 0;
  // Moves and sizes a window (a child relative to its parent's client area), with repaint.
  virtual void moveWindow(NativeHandle window, PixelRect rect) = 0;
  // Moves and sizes a top-level window without changing its z-order or activation.
  virtual void setWindowPosition(NativeHandle window, PixelRect rect) = 0;
  virtual void setFocus(NativeHandle window) = 0;

  virtual void postQuitMessage(int exitCode) = 0;
  virtual intptr_t defaultWindowProcedure(NativeHandle window, const vane::WindowMessage& message) = 0;
};

}  // namespace host
