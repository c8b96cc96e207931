/*
 * Has the shell split a command line, copies the pieces into UTF-16 strings, and leaves conversion
 * and dropping the program's name to the shared text functions.
 */
#include "host/win32/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <optional>

#include "host/core/text.h"

namespace host::win32 {

// The pointer casts below rely on this.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 code units");

std::string wideToUtf8(const wchar_t* text) {
  return host::wideToUtf8(reinterpret_cast<const char16_t*>(text));
}

std::vector<std::string> argumentsFromCommandLine(const wchar_t* commandLine) {
  int count = 0;
  wchar_t** split = ::CommandLineToArgvW(commandLine, &count);
  if (split == nullptr) return argumentsWithoutProgramName(std::nullopt);
  std::vector<std::u16string> elements;
  elements.reserve(static_cast<std::size_t>(count));
  // Copied because the one LocalFree below releases the pointer array and its strings together.
  for (int i = 0; i < count; ++i) elements.emplace_back(reinterpret_cast<const char16_t*>(split[i]));
  ::LocalFree(split);
  return argumentsWithoutProgramName(elements);
}

std::vector<std::string> commandLineArgumentsUtf8() {
  return argumentsFromCommandLine(::GetCommandLineW());
}

}  // namespace host::win32
