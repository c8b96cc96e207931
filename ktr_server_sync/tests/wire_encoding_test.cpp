#include "ktr_server_sync/server/wire_encoding.h"

#include <QString>
#include <QUrl>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace ktr::wire {
namespace {

struct EncodingCase {
  const char* input;  // UTF-8
  const char* expected;
};

// Expected values computed with Python's urllib.parse.quote(s, safe="-_.!~*'()") and
// quote_plus(s, safe="-._~"), the encoders the server's own tooling uses.
TEST(WireEncodingTest, EscapeFieldValueEscapesOnlyWhatCouldEndTheValue) {
  const EncodingCase cases[] = {
      {"1&user_id=9\r\n&request=ACCESS", "1%26user_id=9%0D%0A%26request=ACCESS"},
      // Everything else, "%" and "=" included, goes byte for byte as before.
      {"Zo\xC3\xAB O'Brien 100% a=b+c/d", "Zo\xC3\xAB O'Brien 100% a=b+c/d"},
      {"\xF0\x9F\x94\x91 key", "\xF0\x9F\x94\x91 key"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeFieldValue(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
  }
}

// What a recorded message shows: the three escapes undone, every other "%" left as it is.
TEST(WireEncodingTest, UnescapeFieldValueUndoesOnlyTheFieldEscapes) {
  const EncodingCase cases[] = {
      {"1%26user_id=9%0D%0A%26request=ACCESS", "1&user_id=9\r\n&request=ACCESS"},
      {"Safety %26 induction missing", "Safety & induction missing"},
      {"100% sure %2 %2G %0a%0d", "100% sure %2 %2G \n\r"},
      {"%", "%"},
      {"%2", "%2"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unescapeFieldValue(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
  }
  // Whatever a field held comes back from its escaped form.
  for (const char* value : {"1&user_id=9\r\n&request=ACCESS", "Zo\xC3\xAB O'Brien a=b", "&&\n"}) {
    EXPECT_EQ(unescapeFieldValue(escapeFieldValue(QString::fromUtf8(value))), QString::fromUtf8(value)) << value;
  }
}

TEST(WireEncodingTest, EncodeUriComponentTable) {
  const EncodingCase cases[] = {
      {"a b", "a%20b"},
      {"Zo\xC3\xAB", "Zo%C3%AB"},
      {"-_.!~*'()", "-_.!~*'()"},
      {"a+b=c&d/e?f#", "a%2Bb%3Dc%26d%2Fe%3Ff%23"},
      {"\xF0\x9F\x94\x91", "%F0%9F%94%91"},
      {"100%", "100%25"},
      {"a\r\nb", "a%0D%0Ab"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeUriComponent(QString::fromUtf8(c.input)), QString::fromLatin1(c.expected)) << c.input;
  }
}

TEST(WireEncodingTest, EncodeFormValueTable) {
  const EncodingCase cases[] = {
      {"a b", "a+b"},
      {"Zo\xC3\xAB", "Zo%C3%AB"},
      {"-._~", "-._~"},
      {"!*'()", "%21%2A%27%28%29"},
      {"a+b=c&d/e?f#", "a%2Bb%3Dc%26d%2Fe%3Ff%23"},
      {"\xF0\x9F\x94\x91", "%F0%9F%94%91"},
      {"100%", "100%25"},
      {"a\r\nb", "a%0D%0Ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeFormValue(QString::fromUtf8(c.input)), QString::fromLatin1(c.expected)) << c.input;
  }
}

// Every printable ASCII character and a few beyond it survive a standard decoder unchanged.
TEST(WireEncodingTest, StandardDecodersGiveBackTheOriginal) {
  QString original;
  for (char16_t c = 0x20; c < 0x7F; ++c) original += QChar(c);
  original += QString::fromUtf8("\xC3\x9F\xC3\xAB\xE2\x82\xAC\xF0\x9F\x94\x91\r\n");

  EXPECT_EQ(QUrl::fromPercentEncoding(encodeUriComponent(original).toLatin1()), original);

  // A form parser reads "+" as a space; a literal "+" was sent as %2B.
  QString form = encodeFormValue(original);
  static const QRegularExpression kFormAlphabet(QStringLiteral("^[A-Za-z0-9._~%+-]*$"));
  EXPECT_TRUE(kFormAlphabet.match(form).hasMatch()) << form.toStdString();
  EXPECT_EQ(QUrl::fromPercentEncoding(form.replace(u'+', u' ').toLatin1()), original);
}

}  // namespace
}  // namespace ktr::wire
