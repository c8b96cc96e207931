// The Keltrin program for Windows: opens the main window, starts the engine inside it, registers
// the native plugins and runs the message loop until the window is closed.

#include <windows.h>
#include <objbase.h>

#include <iostream>
#include <string>

#include "host/core/main_window.h"
#include "host/win32/command_line.h"
#include "host/win32/console.h"
#include "host/win32/native_plugins.h"
#include "host/win32/stand_in_engine.h"
#include "host/win32/win32_native_window_api.h"

namespace {

// The folder of the program file itself, as UTF-8; empty when it cannot be told.
std::string programFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    // Cut short: a longer path than the buffer (long paths reach 32767 units).
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
  const auto separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return {};
  return host::win32::wideToUtf8(path.substr(0, separator).c_str());
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  host::win32::attachConsoleAtStart(&host::win32::StandInEngine::resyncOutputStreams);
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  // The data folder is looked up beside the program, whatever the working directory: a relative
  // "data" would load whatever a folder of that name holds where the program was started.
  const std::string folder = programFolder();
  int status = 1;
  if (folder.empty()) {
    std::cerr << "Keltrin cannot tell the folder of its own program file.\n";
  } else {
    host::win32::Win32NativeWindowApi windowSystem(&host::win32::StandInEngine::monitorDpi);
    status = host::runMainWindow(
        windowSystem, host::engineProjectFor(folder, '\\', host::win32::commandLineArgumentsUtf8()),
        host::win32::standInViewControllerFactory(std::cerr),
        [](host::EngineViewController& controller) {
          host::win32::registerNativePlugins(
              static_cast<host::win32::StandInViewController&>(controller).engine());
        },
        std::cerr, [] {
          host::win32::runMessageLoop();
          return 0;
        });
  }

  if (SUCCEEDED(com)) ::CoUninitialize();
  return status;
}
