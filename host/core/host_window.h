#pragma once

#include <cstdint>
#include <string>

#include "host/core/geometry.h"
#include "host/core/native_window_api.h"

namespace host {

// A top-level window bound to a window procedure: the lifecycle and message handling of the
// host's main window, independent of the window system (see NativeWindowApi).
class HostWindow {
 public:
  static constexpr const char16_t* kWindowClassName = u"VANE_RUNNER_WIN32_WINDOW";

  explicit HostWindow(NativeWindowApi& api);
  virtual ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  // Creates and shows the native window, scaled to the DPI of the monitor nearest to `origin`,
  // then runs AfterOpen. False when the window cannot be created or AfterOpen fails.
  bool open(const std::u16string& title, WindowOrigin origin, WindowSize size);
  // Runs BeforeClose, destroys the native window, and unregisters the window class once no
  // window object remains.
  void close();

  PixelRect clientBounds() const;
  void attachContent(NativeHandle content);
  void setExitOnClose(bool exitOnClose);

  NativeHandle nativeWindow() const { return window_; }
  NativeHandle content() const { return content_; }
  bool exitOnClose() const { return exitOnClose_; }

  // The window procedure every native window of the class is bound to.
  static intptr_t windowProcedure(NativeWindowApi& api, NativeHandle window,
                                  const vane::WindowMessage& message, HostWindow* creationParameter);

  // Number of HostWindow objects alive.
  static int liveWindowCount();
  // Whether the window class is registered at the moment.
  static bool windowClassRegistered();

 protected:
  virtual intptr_t handleMessage(NativeHandle window, const vane::WindowMessage& message);
  virtual bool afterOpen() { return true; }
  virtual void beforeClose() {}

  NativeWindowApi& api() const { return api_; }

 private:
  void unregisterClassIfUnused();

  NativeWindowApi& api_;
  NativeHandle window_ = nullptr;
  NativeHandle content_ = nullptr;
  bool exitOnClose_ = false;
};

}  // namespace host
