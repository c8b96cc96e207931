// The settings frame: its bytes against vectors computed apart from this code, what the decoder
// refuses, the fragmentation of a long serial transmission and the joining of fragments.

#include <gtest/gtest.h>

#include <stdexcept>

#include "corvitag_ble/settings/settings_codec.h"

namespace corvitag {
namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// An answer's data: the ok status, then `text`.
QByteArray okThen(const char* text) { return QByteArray(1, '\0') + text; }

// The value 0x29B1 for the nine digits is the published check value of the CCITT CRC-16 that
// starts from 0xFFFF. Empty input gives that start value back, so nothing is XORed into the result
// at the end; a final inversion would pass neither line.
TEST(SettingsCodecTest, CrcHasTheCheckValueOfItsStandard) {
  EXPECT_EQ(settings_codec::crc16Ccitt("123456789"), 0x29B1);
  EXPECT_EQ(settings_codec::crc16Ccitt(""), 0xFFFF);
}

// Read byte by byte: start AA, version 01, flags 01, sequence 00, opcode 02, two length bytes 00
// 00, two CRC bytes 81 8F, end 55. With no data that makes ten bytes, the shortest whole frame.
TEST(SettingsCodecTest, APingRequestHasItsKnownBytes) {
  EXPECT_EQ(settings_codec::buildRequest(SettingsOpcode::ping, {}, 0), hex("AA 01 01 00 02 00 00 81 8F 55"));
}

// The length field reads 0 although one byte, the status 00 at index 7, stands between it and the
// CRC. A decoder that trusted the length alone would look for the CRC one byte too early. The
// status counts as part of data() but not of responsePayload(), so data() has one byte here and
// the payload none.
TEST(SettingsCodecTest, AnOkAnswerDecodesWithItsStatusByteOutsideItsLength) {
  const auto frame = settings_codec::decodeFrame(hex("AA 01 09 00 02 00 00 00 25 EC 55"));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->version(), 1);
  EXPECT_EQ(frame->flags(), 0x09);
  EXPECT_EQ(frame->sequenceNumber(), 0);
  EXPECT_EQ(frame->opcode(), 0x02);
  EXPECT_EQ(frame->data(), hex("00"));
  EXPECT_EQ(frame->status(), SettingsStatus::ok);
  EXPECT_TRUE(frame->responsePayload().isEmpty());
  EXPECT_EQ(frame->requestOpcode(), SettingsOpcode::ping);
  EXPECT_EQ(frame->toString(), QStringLiteral("SettingsFrame(op=0x2, seq=0, flags=0x9, payload=1B)"));
}

TEST(SettingsCodecTest, EncodedFramesDecodeToWhatWasEncoded) {
  const QByteArray data = hex("10 20 30");
  // The arguments go in as flags, opcode, data, sequence number. Each of the three numbers is
  // deliberately wider than a byte: 0x103 becomes 0x03, 0x1F0 becomes 0xF0 and 0x1FF becomes 0xFF.
  const auto frame = settings_codec::decodeFrame(settings_codec::encodeFrame(0x103, 0x1F0, data, 0x1FF));
  ASSERT_TRUE(frame);
  // Flags, opcode and sequence number travel as their low eight bits.
  EXPECT_EQ(frame->flags(), 0x03);
  EXPECT_EQ(frame->opcode(), 0xF0);
  EXPECT_EQ(frame->sequenceNumber(), 0xFF);
  EXPECT_EQ(frame->data(), data);
  // Flags 0x03 lack 0x08, which the answers in these tests carry. The frame then gives neither a
  // status nor a response payload, although its three data bytes are there in data().
  EXPECT_FALSE(frame->status());
  EXPECT_TRUE(frame->responsePayload().isEmpty());
}

TEST(SettingsCodecTest, TheDecoderRefusesWhatIsNotOneWholeFrame) {
  const QByteArray good = hex("AA 01 09 00 02 00 00 00 25 EC 55");
  // Works on a copy, so every row departs from the good frame in the one byte named and a refusal
  // can be put down to that byte.
  const auto changed = [&good](int at, char value) {
    QByteArray bytes = good;
    bytes[at] = value;
    return bytes;
  };
  QByteArray crcFlip = good;
  // Index 8 is the first CRC byte, 0x25, which becomes 0x24. The XOR is done in int, hence the
  // cast back to char.
  crcFlip[8] = char(crcFlip[8] ^ 0x01);
  QByteArray dataFlip = good;
  // Index 7 is the status byte. It lies outside the frame's length field, so this row shows that
  // the CRC covers it all the same.
  dataFlip[7] = char(dataFlip[7] ^ 0x80);
  const struct {
    const char* why;
    QByteArray bytes;
  } refused[] = {
      {"nine bytes", good.left(9)},
      {"a start other than AA", changed(0, char(0xAB))},
      {"a version other than 1", changed(1, 0x02)},
      {"an end other than 55", changed(10, 0x56)},
      {"a length beyond the input", changed(5, 0x05)},
      {"a CRC one bit off", crcFlip},
      {"data one bit off", dataFlip},
      {"nothing", QByteArray()},
  };
  for (const auto& entry : refused) EXPECT_FALSE(settings_codec::decodeFrame(entry.bytes)) << entry.why;
  // Bytes after a whole frame are left alone.
  EXPECT_TRUE(settings_codec::decodeFrame(QByteArray(good + hex("AA 01 FF"))));
}

// The exact code has to be tried first because some opcodes have bit 7 set themselves: 0xF0 is
// saveSettings as it stands, and clearing the bit at once would look up 0x70 instead. 0x82 matches
// nothing exactly and becomes 0x02, ping. 0x7F and 0x00 match neither way and give no opcode.
TEST(SettingsCodecTest, OpcodesResolveExactlyFirstThenWithoutTheAnswerBit) {
  const struct {
    int code;
    std::optional<SettingsOpcode> expected;
  } table[] = {
      {0x02, SettingsOpcode::ping},           {0x82, SettingsOpcode::ping},
      {0xE1, SettingsOpcode::serialRx},       {0xF0, SettingsOpcode::saveSettings},
      {0xF1, SettingsOpcode::loadDefaults},   {0xF2, SettingsOpcode::factoryReset},
      {0x35, SettingsOpcode::accessFeedback}, {0x7F, std::nullopt},
      {0x00, std::nullopt},
  };
  for (const auto& entry : table) EXPECT_EQ(settings_opcode::fromCode(entry.code), entry.expected) << entry.code;
  EXPECT_EQ(settings_opcode::toString(SettingsOpcode::saveSettings), QStringLiteral("SettingsOpcode.saveSettings"));
}

// Unlike opcodes, a status gets no second try without bit 7: 0x86 is not read as 6. The code just
// past fragLost, 11, gives no status either.
TEST(SettingsCodecTest, StatusesResolveOnlyByTheirExactCode) {
  EXPECT_EQ(settings_status::fromCode(6), SettingsStatus::invalidParam);
  EXPECT_EQ(settings_status::fromCode(10), SettingsStatus::fragLost);
  EXPECT_FALSE(settings_status::fromCode(11));
  EXPECT_FALSE(settings_status::fromCode(0x86));
  EXPECT_EQ(settings_status::message(SettingsStatus::persistFail), QStringLiteral("NVS write failed"));
  EXPECT_EQ(settings_status::toString(SettingsStatus::busy), QStringLiteral("SettingsStatus.busy"));
}

TEST(SettingsCodecTest, ALongSerialTransmissionIsCutIntoNumberedFragments) {
  QByteArray payload(250, '\0');
  // Neighbouring bytes all differ, 0 to 249 without a repeat, so fragments that were swapped,
  // overlapped or lost a byte could not join to the same payload.
  for (int i = 0; i < payload.size(); ++i) payload[i] = char(i);
  // At most 234 data bytes go into a frame, so 250 are cut into 234 and 16. Numbering starts at
  // 255 so that the second fragment has to wrap to 0.
  const QList<QByteArray> frames = settings_codec::fragmentPayload(234, payload, 255);
  ASSERT_EQ(frames.size(), 2);
  const auto first = settings_codec::decodeFrame(frames[0]);
  const auto second = settings_codec::decodeFrame(frames[1]);
  ASSERT_TRUE(first && second);
  // In the flags, 0x01 marks the first fragment and 0x02 says that more follow. The first of
  // several therefore has 0x03, a middle one 0x02, the last 0x00, and a message in one piece 0x01.
  EXPECT_EQ(std::tuple(first->sequenceNumber(), first->flags(), first->data().size()), std::tuple(255, 0x03, qsizetype(234)));
  EXPECT_EQ(std::tuple(second->sequenceNumber(), second->flags(), second->data().size()), std::tuple(0, 0x00, qsizetype(16)));
  EXPECT_EQ(first->opcode(), 0x60);
  EXPECT_EQ(first->data() + second->data(), payload);

  // Three: first, middle, last.
  const QList<QByteArray> three = settings_codec::fragmentPayload(4, "abcdefghij", 7);
  ASSERT_EQ(three.size(), 3);
  EXPECT_EQ(settings_codec::decodeFrame(three[1])->flags(), 0x02);
  EXPECT_EQ(settings_codec::decodeFrame(three[2])->sequenceNumber(), 9);
  // What fits is one ordinary request.
  const QList<QByteArray> one = settings_codec::fragmentPayload(234, QByteArray(234, 'x'), 3);
  ASSERT_EQ(one.size(), 1);
  EXPECT_EQ(settings_codec::decodeFrame(one[0])->flags(), 0x01);
  // A fragment size of zero could never use up the payload, so it is refused with an exception
  // instead of being cut.
  EXPECT_THROW(settings_codec::fragmentPayload(0, "x", 0), std::invalid_argument);
}

class FragmentAssemblerTest : public ::testing::Test {
 protected:
  // The default opcode 0xB2 is 0x32 with the answer bit. Callers pass flags with 0x08 set, as on
  // an answer: 0x0B for the first fragment, 0x0A for a middle one, 0x08 for the last.
  static SettingsFrame fragment(int flags, int sequence, const QByteArray& data, int opcode = 0xB2) {
    return SettingsFrame(1, flags, sequence, opcode, data);
  }

  // Microseconds.
  qint64 now_ = 1'700'000'000'000'000;
  QList<SettingsFrame> joined_;
  // The first callback takes the joined frame, the second supplies the time. Because the time is
  // read from now_, a test moves it by adding to the field and never has to wait.
  FragmentAssembler assembler_{[this](const SettingsFrame& frame) { joined_ << frame; }, [this] { return now_; }};
};

// The status byte is in the first fragment alone, so plain joining leaves one status in front of
// "abcdef". The joined frame gets flags 0x09, those of an answer in one piece, and the sequence
// number 255 of the first fragment, though the later ones came as 0 and 1.
TEST_F(FragmentAssemblerTest, ThreeFragmentsMakeOneFrameUnderTheFirstsNumber) {
  EXPECT_TRUE(assembler_.addFrame(fragment(0x0B, 255, okThen("ab"))));
  now_ += 500'000;
  EXPECT_TRUE(assembler_.addFrame(fragment(0x0A, 0, "cd")));
  // The third fragment comes a full second after the first and is still accepted: the limit of 500
  // ms runs from the fragment before, not from the start of the message. A gap of exactly 500 ms
  // is within it.
  now_ += 500'000;
  EXPECT_TRUE(assembler_.addFrame(fragment(0x08, 1, "ef")));
  ASSERT_EQ(joined_.size(), 1);
  EXPECT_EQ(joined_[0], SettingsFrame(1, 0x09, 255, 0xB2, okThen("abcdef")));
  EXPECT_EQ(joined_[0].status(), SettingsStatus::ok);
  EXPECT_FALSE(assembler_.inProgress());
}

TEST_F(FragmentAssemblerTest, AGapOfMoreThan500MsDropsThePartialMessage) {
  EXPECT_TRUE(assembler_.addFrame(fragment(0x0B, 4, okThen("ab"))));
  now_ += 501'000;
  // A false return tells the caller that the frame was not taken. The late fragment is not kept as
  // the start of something new either.
  EXPECT_FALSE(assembler_.addFrame(fragment(0x08, 5, "cd")));
  EXPECT_TRUE(joined_.isEmpty());
  EXPECT_FALSE(assembler_.inProgress());
}

// The gap is cut to whole milliseconds after it is measured: where in its millisecond the first
// fragment came does not matter, so 500.99 ms after it the message is still whole.
TEST_F(FragmentAssemblerTest, TheGapIsMeasuredThenCutToWholeMilliseconds) {
  const struct {
    qint64 firstAtUs;  // past a whole millisecond
    qint64 gapUs;
    // Cutting both times to milliseconds before subtracting would give other results. In the row
    // {950, 500'100} the fragments come at 950 us and 501'050 us: cut first, that is 501 - 0 = 501
    // ms and too late; measured first, it is 500'100 us, cut to 500 ms, and kept.
    bool kept;
  } table[] = {
      {0, 500'000, true},     {950, 500'100, true},  {999, 500'990, true}, {500, 500'999, true},
      {999, 499'002, true},   {0, 501'000, false},   {1, 501'000, false},  {900, 501'200, false},
      {999, 600'000, false},
  };
  for (const auto& entry : table) {
    joined_.clear();
    assembler_.reset();
    now_ = 1'700'000'000'000'000 + entry.firstAtUs;
    ASSERT_TRUE(assembler_.addFrame(fragment(0x0B, 4, okThen("ab"))));
    now_ += entry.gapUs;
    const std::string row = std::to_string(entry.firstAtUs) + " us past, gap " + std::to_string(entry.gapUs) + " us";
    EXPECT_EQ(assembler_.addFrame(fragment(0x08, 5, "cd")), entry.kept) << row;
    EXPECT_EQ(joined_.size(), entry.kept ? 1 : 0) << row;
    if (entry.kept && !joined_.isEmpty()) {
      EXPECT_EQ(joined_[0].data(), okThen("abcd")) << row;
    }
    EXPECT_FALSE(assembler_.inProgress()) << row;
  }
}

// After the first fragment, number 4, the assembler expects opcode 0xB2 with number 5. Each row
// breaks one of the two, and the partial message is dropped along with the refusal.
TEST_F(FragmentAssemblerTest, AMismatchResetsAndIsLeftToTheCaller) {
  const struct {
    const char* why;
    SettingsFrame next;
  } table[] = {
      {"another opcode", fragment(0x08, 5, "cd", 0xB1)},
      {"a sequence number skipped", fragment(0x08, 6, "cd")},
  };
  for (const auto& entry : table) {
    ASSERT_TRUE(assembler_.addFrame(fragment(0x0B, 4, okThen("ab"))));
    EXPECT_FALSE(assembler_.addFrame(entry.next)) << entry.why;
    EXPECT_FALSE(assembler_.inProgress()) << entry.why;
  }
  EXPECT_TRUE(joined_.isEmpty());
  // Frames whole in themselves, and continuations with no message begun, are the caller's.
  EXPECT_FALSE(assembler_.addFrame(fragment(0x09, 1, okThen(""))));
  EXPECT_FALSE(assembler_.addFrame(fragment(0x08, 2, "x")));
}

// A frame with the first-fragment flag is taken even while a message is under way. "old" is
// discarded without being reported, and numbering and data go on from the new fragment: 9, then
// 10.
TEST_F(FragmentAssemblerTest, ANewFirstFragmentStartsAgain) {
  ASSERT_TRUE(assembler_.addFrame(fragment(0x0B, 4, okThen("old"))));
  ASSERT_TRUE(assembler_.addFrame(fragment(0x0B, 9, okThen("new"))));
  ASSERT_TRUE(assembler_.addFrame(fragment(0x08, 10, "er")));
  ASSERT_EQ(joined_.size(), 1);
  EXPECT_EQ(joined_[0].data(), okThen("newer"));
  EXPECT_EQ(joined_[0].sequenceNumber(), 9);
}

}  // namespace
}  // namespace corvitag
