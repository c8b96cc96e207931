/*
 * Converts UTF-16 text to UTF-8, checks bytes for well-formed UTF-8, and builds argument lists
 * without the program's name from either form. The split command line goes through the converter
 * element by element, while argv bytes are only checked and then copied unchanged. Both paths turn
 * an unusable element into an empty string, so a caller cannot tell it from an argument that was
 * empty to begin with. The functions share no mutable state.
 */
#include "host/core/text.h"

#include <cstddef>
#include <cstdint>

namespace host {

namespace {

constexpr char32_t kHighSurrogateFirst = 0xD800;
constexpr char32_t kHighSurrogateLast = 0xDBFF;
constexpr char32_t kLowSurrogateFirst = 0xDC00;
constexpr char32_t kLowSurrogateLast = 0xDFFF;

bool isHighSurrogate(char32_t unit) {
  return unit >= kHighSurrogateFirst && unit <= kHighSurrogateLast;
}

bool isLowSurrogate(char32_t unit) {
  return unit >= kLowSurrogateFirst && unit <= kLowSurrogateLast;
}

// Picks the shortest form by size, so no overlong sequence arises. It does not reject surrogates
// or values above U+10FFFF; the caller must pass a valid code point.
void appendUtf8(std::string& out, char32_t codePoint) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

bool inRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

}  // namespace

std::string wideToUtf8(const char16_t* text) {
  // A view built from a null pointer is undefined behaviour, so null is answered before the other
  // overload is called.
  if (text == nullptr) {
    return {};
  }
  return wideToUtf8(std::u16string_view(text));
}

std::string wideToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t codePoint = text[i];
    if (isHighSurrogate(codePoint)) {
      // The end test comes first, so a high surrogate in last place never reads past the text.
      if (i + 1 == text.size() || !isLowSurrogate(text[i + 1])) {
        return {};
      }
      // Each half carries ten bits. For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which
      // is then written as F0 9F 98 80.
      codePoint = 0x10000 + ((codePoint - kHighSurrogateFirst) << 10) +
                  (text[i + 1] - kLowSurrogateFirst);
      // Skips the low half, which would otherwise be taken for an unpaired surrogate in the next
      // round.
      ++i;
    } else if (isLowSurrogate(codePoint)) {
      return {};
    }
    appendUtf8(out, codePoint);
  }
  return out;
}

bool isValidUtf8(std::string_view bytes) {
  // The well-formed byte sequences of the Unicode standard (table 3-7): the narrowed second-byte
  // ranges after E0, ED, F0 and F4 are what exclude overlong forms, surrogates and code points
  // above U+10FFFF.
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    if (inRange(lead, 0xC2, 0xDF)) {
      length = 2;
    } else if (lead == 0xE0) {
      length = 3;
      // E0 9F BF would spell U+07FF, which fits in two bytes.
      secondLow = 0xA0;
    } else if (inRange(lead, 0xE1, 0xEC) || inRange(lead, 0xEE, 0xEF)) {
      length = 3;
    } else if (lead == 0xED) {
      length = 3;
      // ED A0 80 would spell the surrogate U+D800.
      secondHigh = 0x9F;
    } else if (lead == 0xF0) {
      length = 4;
      secondLow = 0x90;
    } else if (inRange(lead, 0xF1, 0xF3)) {
      length = 4;
    } else if (lead == 0xF4) {
      length = 4;
      secondHigh = 0x8F;
    } else {
      // A stray continuation byte, C0/C1 (always overlong) or F5 and above.
      return false;
    }
    // Guards the reads below: a sequence cut off by the end of the text is invalid.
    if (bytes.size() - i < length) {
      return false;
    }
    if (!inRange(static_cast<unsigned char>(bytes[i + 1]), secondLow, secondHigh)) {
      return false;
    }
    for (std::size_t k = 2; k < length; ++k) {
      if (!inRange(static_cast<unsigned char>(bytes[i + k]), 0x80, 0xBF)) {
        return false;
      }
    }
    i += length;
  }
  return true;
}

std::vector<std::string> argumentsWithoutProgramName(
    const std::optional<std::vector<std::u16string>>& splitCommandLine) {
  std::vector<std::string> arguments;
  if (!splitCommandLine || splitCommandLine->empty()) {
    return arguments;
  }
  // The empty list has returned above, so the subtraction cannot wrap around.
  arguments.reserve(splitCommandLine->size() - 1);
  for (std::size_t i = 1; i < splitCommandLine->size(); ++i) {
    // An unconvertible argument keeps its place so later arguments keep their positions.
    arguments.push_back(wideToUtf8((*splitCommandLine)[i]));
  }
  return arguments;
}

std::vector<std::string> argumentsWithoutProgramName(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  if (argc <= 1 || argv == nullptr) {
    return arguments;
  }
  arguments.reserve(static_cast<std::size_t>(argc - 1));
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    // The null test must come first, since the validity check builds a view from the pointer.
    if (argument != nullptr && isValidUtf8(argument)) {
      arguments.emplace_back(argument);
    } else {
      arguments.emplace_back();
    }
  }
  return arguments;
}

}  // namespace host
