#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/host_window.h"
#include "host/core/native_window_api.h"
#include "vane/window_message.h"

namespace host::testing {

inline std::string messageName(uint32_t id) {
  switch (id) {
    case vane::message::kDestroy: return "kDestroy";
    case vane::message::kSize: return "kSize";
    case vane::message::kActivate: return "kActivate";
    case vane::message::kClose: return "kClose";
    case vane::message::kFontChange: return "kFontChange";
    case vane::message::kNcCreate: return "kNcCreate";
    case vane::message::kDpiChanged: return "kDpiChanged";
    default: {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%04x", static_cast<unsigned>(id));
      return hex;
    }
  }
}

inline std::string rectText(PixelRect rect) {
  return "{" + std::to_string(rect.x) + ", " + std::to_string(rect.y) + ", " +
         std::to_string(rect.width) + ", " + std::to_string(rect.height) + "}";
}

// A window system that behaves like Win32 where the host's window logic depends on it, and
// records every call in order as a readable line such as "moveWindow(view1, {0, 0, 800, 600})".
//
// Like Win32 it delivers kNcCreate from createWindow and kDestroy from destroyWindow, destroys
// a window in the default processing of kClose, refuses to register a registered class and
// refuses to unregister a class while windows of it exist.
class FakeNativeWindowApi : public NativeWindowApi {
 public:
  // Returned by defaultWindowProcedure, so a test sees whether a result came from it.
  static constexpr intptr_t kDefaultResult = 0xDEF;

  // Test controls.
  bool failRegisterWindowClass = false;
  bool failCreateWindow = false;
  int dpi = kBaseDpi;
  PixelRect client{0, 0, 800, 600};

  ~FakeNativeWindowApi() override = default;

  // A handle named `<prefix><n>`, for windows the test creates itself (an engine's view).
  NativeHandle newHandle(const std::string& prefix) {
    auto* handle = reinterpret_cast<NativeHandle>(static_cast<uintptr_t>(0x10000 + 0x10 * ++handles_));
    names_[handle] = prefix + std::to_string(++prefixCounts_[prefix]);
    return handle;
  }

  // The handle logged under `name`, or null.
  NativeHandle handleNamed(const std::string& name) const {
    for (const auto& [handle, named] : names_) {
      if (named == name) return handle;
    }
    return nullptr;
  }

  std::string name(NativeHandle handle) const {
    if (handle == nullptr) return "null";
    const auto it = names_.find(handle);
    return it == names_.end() ? "unknown" : it->second;
  }

  // Delivers a message the way the window system would: through the window procedure.
  intptr_t deliver(NativeHandle window, const vane::WindowMessage& message,
                   HostWindow* creationParameter = nullptr) {
    record("message(" + name(window) + ", " + messageName(message.id) + ")");
    return HostWindow::windowProcedure(*this, window, message, creationParameter);
  }
  intptr_t deliver(NativeHandle window, uint32_t id) { return deliver(window, {id, 0, 0}); }

  // Lets test doubles outside the window system write into the same ordered log.
  void record(std::string line) { calls_.push_back(std::move(line)); }

  const std::vector<std::string>& calls() const { return calls_; }
  // The calls without the named ones, e.g. without the "userData" look-ups of every message.
  std::vector<std::string> callsWithout(std::initializer_list<std::string_view> names) const {
    std::vector<std::string> kept;
    for (const std::string& call : calls_) {
      const std::string_view callName = std::string_view(call).substr(0, call.find('('));
      bool drop = false;
      for (std::string_view excluded : names) drop = drop || callName == excluded;
      if (!drop) kept.push_back(call);
    }
    return kept;
  }
  std::vector<std::string> actions() const { return callsWithout({"userData"}); }
  int count(std::string_view prefix) const {
    int n = 0;
    for (const std::string& call : calls_) n += call.starts_with(prefix) ? 1 : 0;
    return n;
  }
  void clearCalls() { calls_.clear(); }

  bool classRegistered() const { return classRegistered_; }
  bool isWindow(NativeHandle window) const { return liveWindows_.contains(window); }

  // NativeWindowApi
  bool registerWindowClass(const std::u16string& className) override {
    record("registerWindowClass(" + narrow(className) + ")");
    if (failRegisterWindowClass || classRegistered_) return false;
    classRegistered_ = true;
    return true;
  }

  void unregisterWindowClass(const std::u16string& className) override {
    record("unregisterWindowClass(" + narrow(className) + ")");
    if (liveWindows_.empty()) classRegistered_ = false;
    else record("  refused: the class has windows");
  }

  int monitorDpiNearest(int32_t x, int32_t y) override {
    record("monitorDpiNearest(" + std::to_string(x) + ", " + std::to_string(y) + ")");
    return dpi;
  }

  NativeHandle createWindow(const std::u16string& className, const std::u16string& title,
                            PixelRect rect, HostWindow* creationParameter) override {
    record("createWindow(" + narrow(className) + ", \"" + narrow(title) + "\", " + rectText(rect) +
           ")");
    if (failCreateWindow || !classRegistered_) return nullptr;
    NativeHandle window = newHandle("w");
    liveWindows_.insert(window);
    deliver(window, {vane::message::kNcCreate, 0, 0}, creationParameter);
    return window;
  }

  void destroyWindow(NativeHandle window) override {
    record("destroyWindow(" + name(window) + ")");
    if (!liveWindows_.contains(window)) return;
    deliver(window, vane::message::kDestroy);
    liveWindows_.erase(window);
    userData_.erase(window);
  }

  void setUserData(NativeHandle window, HostWindow* object) override {
    record("setUserData(" + name(window) + ", " + (object ? "object" : "null") + ")");
    userData_[window] = object;
  }

  HostWindow* userData(NativeHandle window) override {
    record("userData(" + name(window) + ")");
    const auto it = userData_.find(window);
    return it == userData_.end() ? nullptr : it->second;
  }

  void enableNonClientDpiScaling(NativeHandle window) override {
    record("enableNonClientDpiScaling(" + name(window) + ")");
  }

  PixelRect clientBounds(NativeHandle window) override {
    record("clientBounds(" + name(window) + ")");
    return client;
  }

  void setParent(NativeHandle child, NativeHandle parent) override {
    record("setParent(" + name(child) + ", " + name(parent) + ")");
  }

  void moveWindow(NativeHandle window, PixelRect rect) override {
    record("moveWindow(" + name(window) + ", " + rectText(rect) + ")");
  }

  void setWindowPosition(NativeHandle window, PixelRect rect) override {
    record("setWindowPosition(" + name(window) + ", " + rectText(rect) + ")");
  }

  void setFocus(NativeHandle window) override { record("setFocus(" + name(window) + ")"); }

  void postQuitMessage(int exitCode) override {
    record("postQuitMessage(" + std::to_string(exitCode) + ")");
  }

  intptr_t defaultWindowProcedure(NativeHandle window,
                                  const vane::WindowMessage& message) override {
    record("defaultWindowProcedure(" + name(window) + ", " + messageName(message.id) + ")");
    if (message.id == vane::message::kClose) destroyWindow(window);
    return kDefaultResult;
  }

 private:
  // Names in the log are ASCII; anything else would only make a failure message harder to read.
  static std::string narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
  }

  std::vector<std::string> calls_;
  std::map<NativeHandle, std::string> names_;
  std::map<std::string, int> prefixCounts_;
  std::map<NativeHandle, HostWindow*> userData_;
  std::set<NativeHandle> liveWindows_;
  int handles_ = 0;
  bool classRegistered_ = false;
};

}  // namespace host::testing
