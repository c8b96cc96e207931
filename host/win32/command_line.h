#pragma once

#include <string>
#include <vector>

namespace host::win32 {

// Strict UTF-16 to UTF-8 for the system's wide texts: null, or text that is not valid UTF-16 (an
// unpaired surrogate), gives an empty text.
std::string wideToUtf8(const wchar_t* text);

// The engine's arguments from a whole command line split by the shell's rules: every argument
// after the program's name, in order, each as UTF-8 (one that cannot be converted stays as an
// empty text in its place). A line the shell cannot split gives none.
std::vector<std::string> argumentsFromCommandLine(const wchar_t* commandLine);

// The same for the process's own command line.
std::vector<std::string> commandLineArgumentsUtf8();

}  // namespace host::win32
