/*
 * Registers the native plugins under their names and gives the URL launcher a service that passes
 * an address to its shell function only after urlMayBeOpened accepts it.
 */
#include "host/win32/native_plugins.h"

#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <string_view>

#include "host/core/native_plugins.h"
#include "host/core/open_url.h"
#include "host/win32/stand_in_engine.h"

namespace host::win32 {

UrlOpener::UrlOpener(Shell shell) : shell_(std::move(shell)) {}

bool UrlOpener::canOpen(const std::string& url) const { return urlMayBeOpened(url); }

bool UrlOpener::open(const std::string& url) const {
  // An empty shell function counts as a refusal, since calling it would throw.
  if (!canOpen(url) || !shell_) return false;
  // Only ASCII passes the check, so each byte is one UTF-16 unit.
  return shell_(std::wstring(url.begin(), url.end()));
}

UrlOpener::Shell desktopShell() {
  return [](const std::wstring& url) {
    // ShellExecuteW returns a status number in a handle's type; values up to 32 are errors.
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
  };
}

void registerNativePlugins(StandInEngine& engine, UrlOpener::Shell shell) {
  for (const std::string_view name : kNativePluginNames) {
    StandInRegistrar& registrar = engine.registrarForPlugin(name);
    if (name == "url_launcher") registrar.publish<UrlOpener>(std::make_shared<UrlOpener>(shell));
  }
}

}  // namespace host::win32
