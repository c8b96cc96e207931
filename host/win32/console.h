#pragma once

#include <functional>

namespace host::win32 {

// Gives the program's diagnostic output a console at start-up: the console of the process that
// started it (a command prompt), or, failing that and only under a debugger, a console of its own.
// Started from the desktop, the program has none. `resyncEngineStreams` lets the engine follow
// when the standard streams are reopened.
void attachConsoleAtStart(const std::function<void()>& resyncEngineStreams);

// Creates a console for the process and points standard output and standard error at it.
void attachDebugConsole(const std::function<void()>& resyncEngineStreams);

}  // namespace host::win32
