#pragma once

#include <QWindow>

#include "host/core/native_window_api.h"

namespace host {

// `frame` moved and, where it must, shrunk to lie inside `area` (unchanged when `area` is empty).
QRect fitFrameToArea(QRect frame, QRect area);

// NativeWindowApi over Qt windows. Rectangles are device pixels, like the native window
// system's; Qt geometry is in device-independent pixels, so every rectangle is divided by the
// screen's pixel ratio on the way in and multiplied on the way out.
//
// Qt already keeps geometry device-independent across monitors and handles the title bar's
// scaling itself, so this api never delivers a DPI change; nor does it deliver font changes,
// which Qt applies to every item on its own.
class QtNativeWindowApi : public NativeWindowApi {
 public:
  bool registerWindowClass(const std::u16string& className) override;
  void unregisterWindowClass(const std::u16string& className) override;
  int monitorDpiNearest(int32_t x, int32_t y) override;
  NativeHandle createWindow(const std::u16string& className, const std::u16string& title, PixelRect rect,
                            HostWindow* creationParameter) override;
  void destroyWindow(NativeHandle window) override;
  void setUserData(NativeHandle window, HostWindow* object) override;
  HostWindow* userData(NativeHandle window) override;
  void enableNonClientDpiScaling(NativeHandle window) override;
  PixelRect clientBounds(NativeHandle window) override;
  void setParent(NativeHandle child, NativeHandle parent) override;
  void moveWindow(NativeHandle window, PixelRect rect) override;
  void setWindowPosition(NativeHandle window, PixelRect rect) override;
  void setFocus(NativeHandle window) override;
  void postQuitMessage(int exitCode) override;
  intptr_t defaultWindowProcedure(NativeHandle window, const vane::WindowMessage& message) override;
};

}  // namespace host
