/*
 * Checks the strict conversion of UTF-16 to UTF-8, the test for valid UTF-8, and the building of
 * an argument list from either form of command line. Tables give known bytes and malformed input,
 * and a sweep over code points feeds the converter's output to the validator, so the two check
 * each other. Malformed text converts to an empty string as a whole, and the argument tests build
 * on this: a bad argument turns blank but keeps its place.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/core/text.h"

namespace host {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One row of the conversion table. An expected empty string stands both for empty input and for
// input that is refused, as the converter reports no separate error.
struct ConversionCase {
  const char* name;
  std::u16string input;
  std::string expected;
};

// GoogleTest finds this by argument lookup and prints the row's name in place of the struct's raw
// bytes.
void PrintTo(const ConversionCase& c, std::ostream* out) { *out << c.name; }

class WideToUtf8Test : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(WideToUtf8Test, ConvertsStrictly) {
  const ConversionCase& c = GetParam();
  // The explicit view selects the form that knows its length; the call below passes a bare pointer
  // and has to find the end itself.
  EXPECT_EQ(wideToUtf8(std::u16string_view(c.input)), c.expected);
  // The pointer form stops at the first null unit; no case contains one.
  EXPECT_EQ(wideToUtf8(c.input.c_str()), c.expected);
}

// A single unpaired surrogate empties the whole result: "lone_high" loses its "a" and "b" too.
// Those inputs are built from numeric units because a literal may not name a surrogate. In
// "astral_pair" the expected text is split before "b", which would otherwise be read as a further
// hex digit of \x80. The names become part of the test names, so they may hold only letters,
// digits and underscores and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Table, WideToUtf8Test,
    ::testing::Values(
        ConversionCase{"empty", u"", ""},
        ConversionCase{"ascii", u"--port=8443", "--port=8443"},
        ConversionCase{"two_byte", u"caf\u00e9 \u00df", "caf\xc3\xa9 \xc3\x9f"},
        ConversionCase{"last_two_byte", u"\u07ff", "\xdf\xbf"},
        ConversionCase{"three_byte", u"\u65e5\u672c", "\xe6\x97\xa5\xe6\x9c\xac"},
        ConversionCase{"euro", u"12 \u20ac", "12 \xe2\x82\xac"},
        ConversionCase{"last_before_surrogates", u"\ud7ff", "\xed\x9f\xbf"},
        ConversionCase{"first_after_surrogates", u"\ue000\uffff", "\xee\x80\x80\xef\xbf\xbf"},
        ConversionCase{"astral_pair", u"a\U0001F600b", "a\xf0\x9f\x98\x80" "b"},
        ConversionCase{"highest_code_point", u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
        ConversionCase{"lone_high", std::u16string{u'a', char16_t(0xD83D), u'b'}, ""},
        ConversionCase{"lone_low", std::u16string{u'a', char16_t(0xDE00), u'b'}, ""},
        ConversionCase{"high_at_end", std::u16string{u'a', u'b', char16_t(0xD83D)}, ""},
        ConversionCase{"low_then_high", std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, ""},
        ConversionCase{"two_highs", std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
                       ""},
        ConversionCase{"valid_pair_then_lone_low",
                       std::u16string{char16_t(0xD83D), char16_t(0xDE00), char16_t(0xDE00)}, ""}),
    [](const ::testing::TestParamInfo<ConversionCase>& param) { return param.param.name; });

TEST(WideToUtf8, NullPointerGivesEmptyText) {
  // The cast picks the pointer form; a bare nullptr names no character type.
  EXPECT_EQ(wideToUtf8(static_cast<const char16_t*>(nullptr)), "");
}

TEST(WideToUtf8, EveryConvertedTextIsValidUtf8) {
  // Every code point outside the surrogates, so an encoder slip at a range boundary shows.
  for (char32_t cp = 1; cp <= 0x10FFFF; cp += (cp < 0x10000 ? 1 : 0x3F)) {
    // Surrogates are no characters and would convert to an empty text. Above 0xFFFF the loop moves
    // in steps of 0x3F, so it samples that range and last visits 0x10FFFC; the table covers
    // 0x10FFFF.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::u16string text;
    if (cp < 0x10000) {
      text.push_back(static_cast<char16_t>(cp));
    } else {
      // Splits the code point into a pair. For 0x1F600 the offset is 0xF600: its upper bits are
      // 0x3D, giving 0xD83D, and its lower ten bits are 0x200, giving 0xDE00.
      text.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
    const std::string utf8 = wideToUtf8(text);
    // The length has to be checked apart from validity, since an empty result is valid UTF-8 and a
    // refused code point would otherwise pass.
    const std::size_t expectedLength = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    ASSERT_EQ(utf8.size(), expectedLength) << std::hex << static_cast<uint32_t>(cp);
    ASSERT_TRUE(isValidUtf8(utf8)) << std::hex << static_cast<uint32_t>(cp);
  }
}

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
};

void PrintTo(const Utf8Case& c, std::ostream* out) { *out << c.name; }

class IsValidUtf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(IsValidUtf8Test, Classifies) {
  EXPECT_EQ(isValidUtf8(GetParam().bytes), GetParam().valid);
}

// The refused rows sit right beside accepted ones. E0 9F BF would spell 0x7FF, which fits two
// bytes, while E0 A0 80 is 0x800, the first that needs three. ED A0 80 would be the surrogate
// 0xD800, and F4 90 80 80 would be 0x110000, one past the last code point. The row with a NUL
// gives its length of 3, as the literal alone would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, IsValidUtf8Test,
    ::testing::Values(
        Utf8Case{"empty", "", true},
        Utf8Case{"ascii", "reader-7", true},
        Utf8Case{"embedded_nul", std::string("a\0b", 3), true},
        Utf8Case{"two_byte", "\xc3\xa9", true},
        Utf8Case{"three_byte", "\xe6\x97\xa5", true},
        Utf8Case{"four_byte", "\xf0\x9f\x98\x80", true},
        Utf8Case{"lowest_three_byte", "\xe0\xa0\x80", true},
        Utf8Case{"lowest_four_byte", "\xf0\x90\x80\x80", true},
        Utf8Case{"highest_code_point", "\xf4\x8f\xbf\xbf", true},
        Utf8Case{"just_below_surrogates", "\xed\x9f\xbf", true},
        Utf8Case{"just_above_surrogates", "\xee\x80\x80", true},
        Utf8Case{"overlong_two_byte_c0", "\xc0\xaf", false},
        Utf8Case{"overlong_two_byte_c1", "\xc1\xbf", false},
        Utf8Case{"overlong_three_byte", "\xe0\x80\xaf", false},
        Utf8Case{"overlong_three_byte_max", "\xe0\x9f\xbf", false},
        Utf8Case{"overlong_four_byte", "\xf0\x8f\xbf\xbf", false},
        Utf8Case{"surrogate_low_end", "\xed\xa0\x80", false},
        Utf8Case{"surrogate_high_end", "\xed\xbf\xbf", false},
        Utf8Case{"above_max", "\xf4\x90\x80\x80", false},
        Utf8Case{"lead_f5", "\xf5\x80\x80\x80", false},
        Utf8Case{"lead_ff", "\xff", false},
        Utf8Case{"stray_continuation", "a\x80" "b", false},
        Utf8Case{"truncated_two_byte", "\xc3", false},
        Utf8Case{"truncated_three_byte", "\xe6\x97", false},
        Utf8Case{"truncated_four_byte", "\xf0\x9f\x98", false},
        Utf8Case{"truncated_then_ascii", "\xe6\x97" "a", false},
        Utf8Case{"bad_third_byte", "\xe6\x97\x41", false},
        Utf8Case{"bad_fourth_byte", "\xf0\x9f\x98\xc0", false}),
    [](const ::testing::TestParamInfo<Utf8Case>& param) { return param.param.name; });

TEST(ArgumentsWithoutProgramName, KeepsOrderAfterTheProgramName) {
  const std::vector<std::u16string> split{u"C:\\Keltrin\\keltrin.exe", u"--site", u"Nord\u00e9",
                                          u"\U0001F511"};
  EXPECT_THAT(argumentsWithoutProgramName(split),
              ElementsAre("--site", "Nord\xc3\xa9", "\xf0\x9f\x94\x91"));
}

TEST(ArgumentsWithoutProgramName, UnconvertibleArgumentBecomesEmptyInItsPlace) {
  // The last unit of the second argument is a low surrogate without its partner. The result must
  // still have three entries: if the bad one were dropped, "last" would move up and could be taken
  // for the value of another option.
  const std::vector<std::u16string> split{u"keltrin.exe", u"first",
                                          std::u16string{u'x', char16_t(0xDC00)}, u"last"};
  EXPECT_THAT(argumentsWithoutProgramName(split), ElementsAre("first", "", "last"));
}

TEST(ArgumentsWithoutProgramName, FailedSplitGivesNoArguments) {
  // An empty optional stands for a command line that could not be split; it gives an empty list,
  // not an error.
  EXPECT_THAT(argumentsWithoutProgramName(std::nullopt), IsEmpty());
}

TEST(ArgumentsWithoutProgramName, ProgramStartedWithoutArgumentsGivesNone) {
  EXPECT_THAT(argumentsWithoutProgramName(std::vector<std::u16string>{u"keltrin.exe"}), IsEmpty());
  // With no entries at all there is not even a program name to skip, so skipping the first one
  // blindly would run past the end.
  EXPECT_THAT(argumentsWithoutProgramName(std::vector<std::u16string>{}), IsEmpty());
}

TEST(ArgumentsWithoutProgramName, ArgvKeepsValidArgumentsInOrderAndBlanksInvalidOnes) {
  // The count passed below is 5 and leaves out the closing null. "bad\xc3" ends in a lead byte
  // without its continuation, so it is blanked although the bytes before it are fine.
  const char* argv[] = {"/opt/keltrin/bin/keltrin", "--site", "Nord\xc3\xa9", "bad\xc3", "last",
                        nullptr};
  EXPECT_THAT(argumentsWithoutProgramName(5, argv),
              ElementsAre("--site", "Nord\xc3\xa9", "", "last"));
}

TEST(ArgumentsWithoutProgramName, ArgvWithoutArgumentsGivesNone) {
  const char* argv[] = {"keltrin", nullptr};
  EXPECT_THAT(argumentsWithoutProgramName(1, argv), IsEmpty());
  // A count of 0 must not be reduced to -1 arguments, and in the next line a null array must not
  // be read even though the count says 3.
  EXPECT_THAT(argumentsWithoutProgramName(0, argv), IsEmpty());
  EXPECT_THAT(argumentsWithoutProgramName(3, nullptr), IsEmpty());
}

}  // namespace
}  // namespace host
