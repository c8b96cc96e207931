// The board protocol's texts: the challenge as the board's answer gives it, the command's
// plaintext and form body, the raw answer's split and the verdict read from the board's answer.

#include <QDateTime>

#include <gtest/gtest.h>

#include <optional>

#include "keltrin2/mode/ondrel/ondrel_auth_service.h"
#include "keltrin2/mode/ondrel/ondrel_raw_answer.h"
#include "keltrin2/mode/ondrel/ondrel_response_service.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

using ktr::s;

// An error word outranks the digits, so ERROR 12 fails although it holds a number. The range
// applies to the value and not to the count of digits: a long run of zeros before 42 passes, while
// 9223372036854775808, one above the largest qint64, is a format error. Zero is refused with its
// own message, which shows 0 even for 000.
TEST(BoardProtocolTest, TheChallengeIsTheAnswersDigitsAsANumberOtherThanZero) {
  const struct {
    const char* answer;
    std::optional<qint64> number;
    const char* error;
  } cases[] = {
      {"random=00123\r\n", 123, nullptr},
      {"random=0042\n", 42, nullptr},
      {"9223372036854775807", 9223372036854775807LL, nullptr},
      {"0000000000000000000000000000042", 42, nullptr},
      {"0", std::nullopt, "Invalid random number (0)"},
      {"random=000", std::nullopt, "Invalid random number (0)"},
      {"12345678901234567890", std::nullopt, "Invalid number format"},
      {"9223372036854775808", std::nullopt, "Invalid number format"},
      {"random=none", std::nullopt, "No valid number in response"},
      {"", std::nullopt, "No valid number in response"},
      {"ERROR 12", std::nullopt, "Response contains error"},
      {"random=12 (no Error)", std::nullopt, "Response contains error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const OndrelRandomResult result = OndrelAuthService::parseRandomNumber(s(c.answer));
    EXPECT_EQ(result.success, c.number.has_value());
    // A failure must leave the number unset, so that no caller can take a leftover value for a
    // challenge.
    EXPECT_EQ(result.number, c.number);
    EXPECT_EQ(result.error, c.error ? std::optional<QString>(s(c.error)) : std::nullopt);
  }
}

// The function takes the direction first, but the text begins with the reader's number. The two
// numbers differ, 1234567 and 123, so swapping them would show.
TEST(BoardProtocolTest, TheCommandCarriesItsFourFieldsInOrder) {
  EXPECT_EQ(OndrelAuthService::buildAuthData(s("exit"), 1234567, 123, s("0x1A0200C8")),
            s("r=1234567&random=123&direction=exit&wiegand=0x1A0200C8"));
  EXPECT_EQ(OndrelAuthService::buildPostData(s("04EABF51F7156B56")), s("auth=04EABF51F7156B56"));
}

TEST(BoardProtocolTest, TheReadersNumberIsTheMillisecondsModulo2To31Minus1) {
  // The remainder lies between 0 and 2147483646: a clock at 1700000000000 ms gives 1340435223. It
  // starts again from 0 about every 25 days.
  const qint64 before = QDateTime::currentMSecsSinceEpoch() % 2147483647;
  // Taken between two clock readings, so that the result can be bounded without replacing the
  // clock.
  const qint64 number = OndrelAuthService::generateRandomApplication();
  const qint64 after = QDateTime::currentMSecsSinceEpoch() % 2147483647;
  EXPECT_GE(number, 0);
  EXPECT_LT(number, 2147483647);
  // Unless the modulus wrapped in between, the number lies between the two readings.
  if (before <= after) {
    // The bounds are inclusive because all three readings can fall within the same millisecond.
    EXPECT_GE(number, before);
    EXPECT_LE(number, after);
  }
}

// The first blank line ends the header, and a second one, if there is any, ends the body: the
// trailer after relay=1 is dropped. Without a blank line everything received is header and the
// body is empty.
TEST(BoardProtocolTest, TheRawAnswerSplitsAtItsBlankLines) {
  const struct {
    const char* received;
    const char* header;
    const char* body;
    bool ok;
    bool complete;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\nresult=2\n", "HTTP/1.0 200 OK", "result=2\n", true, false},
      {"HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nresult=2\n", "HTTP/1.0 200 OK\r\nContent-Length: 9", "result=2\n",
       true, true},
      {"HTTP/1.0 200 OK\r\ncontent-length:12\r\n\r\nresult=2\n", "HTTP/1.0 200 OK\r\ncontent-length:12", "result=2\n",
       true, false},
      {"HTTP/1.1 200 OK\r\n\r\nrelay=1\r\n\r\ntrailer", "HTTP/1.1 200 OK", "relay=1", true, true},
      {"HTTP/1.0 403 Forbidden\r\nContent-Length: 9\r\n\r\nForbidden", "HTTP/1.0 403 Forbidden\r\nContent-Length: 9",
       "Forbidden", false, true},
      {"HTTP/1.0 200 OK\r\nContent-Len", "HTTP/1.0 200 OK\r\nContent-Len", "", true, false},
      {"HTTP/1.0 200 OK\r\nContent-Length: x\r\n\r\nresult=2", "HTTP/1.0 200 OK\r\nContent-Length: x", "result=2",
       true, false},
      {"", "", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.received);
    const OndrelRawAnswer answer = OndrelRawAnswer::split(QByteArray(c.received));
    EXPECT_EQ(answer.header, s(c.header));
    EXPECT_EQ(answer.body, s(c.body));
    // The status line alone decides this: an answer cut off inside its header is already ok, while
    // a 403 with its whole body is not.
    EXPECT_EQ(answer.ok, c.ok);
    // An answer is complete once a second blank line closes the body or the body has the announced
    // length. The body result=2 with its line feed is 9 bytes, so a length of 9 completes it and
    // 12 does not; a missing or unreadable length leaves it open.
    EXPECT_EQ(answer.complete, c.complete);
  }
  // One character per byte, whatever the bytes.
  EXPECT_EQ(OndrelRawAnswer::split(QByteArray("HTTP/1.0 200 OK\r\n\r\n\xe9", 20)).body, QString(QChar(0xe9)));
}

// The relay sense selects which part of the answer counts. With it on, relay=0 loses even beside
// result=2, and a failed finger check overrules relay=1; with it off, the finger result changes
// neither the verdict nor the text.
TEST(BoardProtocolTest, TheVerdictFollowsTheRelaySenseRule) {
  // In the last case both settings are empty, so the searched text is empty too: it is found at
  // position 0, and as the a of anything is no digit, the answer counts as a success.
  const struct {
    const char* name;
    bool fingerFailure;
    const char* body;
    const char* responseType;
    const char* successValue;
    bool relaySense;
    bool success;
    const char* fullResponse;
  } cases[] = {
      {"relay open", false, "relay=1", "result=", "2", true, true, "Finger:true\nrelay=1"},
      {"relay open, upper case", false, "RELAY=1\r\n", "result=", "2", true, true, "Finger:true\nRELAY=1\r\n"},
      {"relay shut", false, "relay=0\nresult=2", "result=", "2", true, false, "Finger:true\nrelay=0\nresult=2"},
      {"finger failed", true, "relay=1", "result=", "2", true, false, "Finger:false\nrelay=1"},
      {"success value", false, "result=2", "result=", "2", false, true, "result=2"},
      {"success value in upper case", false, "RESULT=2", "result=", "2", false, true, "RESULT=2"},
      {"settings in upper case", false, "result=2", "RESULT=", "2", false, true, "result=2"},
      {"within a line", false, "ok result=2\r\n", "result=", "2", false, true, "ok result=2\r\n"},
      {"a longer number", false, "ok result=25", "result=", "2", false, false, "ok result=25"},
      {"a later match", false, "result=25 result=2", "result=", "2", false, true, "result=25 result=2"},
      {"another value", false, "result=1", "result=", "2", false, false, "result=1"},
      {"finger ignored without relay sense", true, "result=2", "result=", "2", false, true, "result=2"},
      {"empty settings", false, "anything", "", "", false, true, "anything"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The comparison covers both fields, so each case also checks whether the Finger line was put
    // before the body.
    EXPECT_EQ(OndrelResponseService::parseResponse(c.fingerFailure, s(c.body), s(c.responseType), s(c.successValue),
                                                   c.relaySense),
              (OndrelResponseResult{c.success, s(c.fullResponse)}));
  }
}

}  // namespace
}  // namespace ktr
