#include "host/win32/console.h"

#include <windows.h>

#include <io.h>

#include <cstdio>
#include <ios>

namespace host::win32 {

namespace {

bool hasHandle(DWORD stream) {
  const HANDLE handle = ::GetStdHandle(stream);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

void resyncStandardStreams(const std::function<void()>& resyncEngineStreams) {
  // The C++ streams write through the C streams just reopened.
  std::ios::sync_with_stdio(true);
  if (resyncEngineStreams) resyncEngineStreams();
}

}  // namespace

void attachDebugConsole(const std::function<void()>& resyncEngineStreams) {
  if (!::AllocConsole()) return;
  FILE* reopened = nullptr;
  if (::freopen_s(&reopened, "CONOUT$", "w", stdout) != 0) {
    ::_dup2(::_fileno(stdout), 1);
  }
  if (::freopen_s(&reopened, "CONOUT$", "w", stderr) != 0) {
    ::_dup2(::_fileno(stdout), 2);
  }
  resyncStandardStreams(resyncEngineStreams);
}

void attachConsoleAtStart(const std::function<void()>& resyncEngineStreams) {
  // A window program started from a command prompt inherits no standard handles unless they are
  // redirected; a redirected one (to a file, a pipe) stays where it points.
  const bool hadOutput = hasHandle(STD_OUTPUT_HANDLE);
  const bool hadErrors = hasHandle(STD_ERROR_HANDLE);
  if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
    // Attaching alone writes nothing there: the C streams were set up, without a handle, before
    // the program ran, and "Failed to create view controller." would be lost.
    FILE* reopened = nullptr;
    if (!hadOutput) ::freopen_s(&reopened, "CONOUT$", "w", stdout);
    if (!hadErrors) ::freopen_s(&reopened, "CONOUT$", "w", stderr);
    if (!hadOutput || !hadErrors) resyncStandardStreams(resyncEngineStreams);
    return;
  }
  if (::IsDebuggerPresent()) attachDebugConsole(resyncEngineStreams);
}

}  // namespace host::win32
