#pragma once

#include <functional>
#include <string>

namespace host::win32 {

class StandInEngine;

// Opens web and mail addresses with the program the desktop has for them, and nothing else (see
// urlMayBeOpened). The service the "url_launcher" plugin publishes.
class UrlOpener {
 public:
  // Hands a checked address (UTF-16) to the desktop; true when a program took it.
  using Shell = std::function<bool(const std::wstring& url)>;

  explicit UrlOpener(Shell shell);

  bool canOpen(const std::string& url) const;
  bool open(const std::string& url) const;

 private:
  Shell shell_;
};

// The desktop's own shell: ShellExecuteW's "open" for the address.
UrlOpener::Shell desktopShell();

// Registers the native plugins with the engine, in the order of kNativePluginNames. Of their
// services, Windows offers only what the stand-in engine can use; each other plugin is registered
// under its name without one, so an application would find it not supported.
void registerNativePlugins(StandInEngine& engine, UrlOpener::Shell shell = desktopShell());

}  // namespace host::win32
