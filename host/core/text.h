#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// Strict UTF-16 to UTF-8: a null pointer, an empty text or any unpaired surrogate gives an
// empty text, never a replacement character.
std::string wideToUtf8(const char16_t* text);
std::string wideToUtf8(std::u16string_view text);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The engine's argument list from a split command line whose first element is the program's
// own name: every later element converted to UTF-8, in order, an unconvertible one as an empty
// text in its place. A failed split (nullopt) gives an empty list.
std::vector<std::string> argumentsWithoutProgramName(
    const std::optional<std::vector<std::u16string>>& splitCommandLine);

// The same for a POSIX argv, whose elements are bytes: an element that is not valid UTF-8
// becomes an empty text in its place.
std::vector<std::string> argumentsWithoutProgramName(int argc, const char* const* argv);

}  // namespace host
