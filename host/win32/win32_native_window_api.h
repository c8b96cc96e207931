#pragma once

#include <windows.h>

#include <functional>

#include "host/core/native_window_api.h"

namespace host::win32 {

// NativeWindowApi over Win32: the host's window logic drives real windows, and every message of
// the host's window class reaches HostWindow::windowProcedure. One lives at a time; the window
// class's procedure goes through it.
class Win32NativeWindowApi : public NativeWindowApi {
 public:
  // The DPI of a monitor, as the engine reports it.
  using MonitorDpiQuery = std::function<int(HMONITOR)>;

  explicit Win32NativeWindowApi(MonitorDpiQuery monitorDpi);
  ~Win32NativeWindowApi() override;
  Win32NativeWindowApi(const Win32NativeWindowApi&) = delete;
  Win32NativeWindowApi& operator=(const Win32NativeWindowApi&) = delete;

  bool registerWindowClass(const std::u16string& className) override;
  void unregisterWindowClass(const std::u16string& className) override;
  int monitorDpiNearest(int32_t x, int32_t y) override;
  NativeHandle createWindow(const std::u16string& className, const std::u16string& title,
                            PixelRect rect, HostWindow* creationParameter) override;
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

 private:
  static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  MonitorDpiQuery monitorDpi_;
};

// The resource number of the program's icon.
inline constexpr int kProgramIconResource = 101;

// Runs the thread's message loop until the quit message arrives.
void runMessageLoop();

}  // namespace host::win32
