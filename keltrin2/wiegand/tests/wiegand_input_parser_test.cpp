/*
 * Checks how card reads are decoded into a badge number, a facility code and a formatted text, and
 * how a badge number is encoded into hexadecimal card text. Typically a test loads format
 * definitions as text, passes a read to the parser and compares the results, often together with
 * the lines it logged. The first byte of a hexadecimal read is the card's bit count, and field
 * positions count from 0 at the card's lowest bit. The format list and the log outlive a single
 * call, so tables that depend on them reload or clear them for each row.
 */
#include "keltrin2/wiegand/wiegand_input_parser.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

#include "keltrin2/wiegand/tests/wiegand_test_support.h"

namespace ktr {
namespace {

using testing::standard26;
using testing::str;
using testing::WiegandTest;
using INPUT_TYPE = WiegandInputParser::INPUT_TYPE;

// Fifty hexadecimal digits, that is 200 bits, without prefix and bit count; tests put 0xC8 (200)
// in front to make a full read. A FASC-N packs 40 characters of 5 bits each, so the length
// matters: a text cut to 45 digits fails among the hostile reads below.
const QString kFascnText = QStringLiteral("D0439458210C2C19A0846D83685A1082108CE73984108CA3FC");

struct Decoded {
  QString badgeNo;
  // -1 stands for no facility code, the value a parser has before anything is decoded. Plain
  // numbers start from 1 instead, so a 1 does not prove that a format matched: 70000 below fits
  // none and still reports 1.
  qint64 facilityCode;
  // Empty when no format accepted the read, which tells such a read from a decoded one even where
  // the badge number looks ordinary.
  QString formatted;
};

// The EXPECT macros do not stop at a failure, so a broken row reports all its differing values and
// a loop over a table goes on to the next row. The caller's SCOPED_TRACE text names the row in the
// message.
void expectDecoded(const WiegandInputParser& parser, const Decoded& expected) {
  EXPECT_EQ(str(parser.sBadgeNo()), str(expected.badgeNo));
  EXPECT_EQ(parser.iResultFacilityCode(), expected.facilityCode);
  EXPECT_EQ(str(parser.sFormattedOutput()), str(expected.formatted));
}

// ---- The built-in formats -----------------------------------------------------------------------

TEST_F(WiegandTest, BuiltInFormatsDecodeTheirCards) {
  struct Case {
    const char* format;
    // Worked example: in 0x1A02026073 the byte 0x1A is 26 bits and the card is 0x2026073. Shifting
    // out the lowest bit gives 0x1013039, whose low 16 bits, 0x3039, are 12345; the 8 bits above
    // them give the facility code 1.
    QString read;
    Decoded decoded;
  };
  // Each card carries parity bits as a reader sends them; decoding does not check them.
  const Case cases[] = {
      {"Wiegand26", QStringLiteral("0x1A02026073"), {"12345", 1, "12345"}},
      {"Wiegand26", QStringLiteral("0x1A00F623AE"), {"4567", 123, "4567"}},
      {"Wiegand26, the 'x' completed", QStringLiteral("x1A02026073"), {"12345", 1, "12345"}},
      {"Wiegand26, cut at the comma", QStringLiteral("0X1A02026073,FFFFFF"), {"12345", 1, "12345"}},
      {"Wiegand26, a number", QStringLiteral("12345"), {"12345", 1, "12345"}},
      {"CSN32", QStringLiteral("0x20DEADBEEF"), {"3735928559", -1, "3735928559"}},
      {"Wiegand34", QStringLiteral("0x220009A5BBAB"), {"56789", 1234, "56789"}},
      {"Corporate35", QStringLiteral("0x23027D03C481"), {"123456", 1000, "123456"}},
      {"Wiegand37", QStringLiteral("0x2511234927C1"), {"300000", 4660, "300000"}},
      {"Corporate48", QStringLiteral("0x30ADC6C0989681"), {"5000000", 3000000, "5000000"}},
      {"PIV200", QStringLiteral("0xC8") + kFascnText, {"00320001092446", -1, "00320001092446"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // The list is empty: the decoder loads the built-in definitions itself.
    WiegandFormatFactory::reset();
    expectDecoded(WiegandInputParser::create(c.read), c.decoded);
    // The table has at least one row for each of the seven formats. The count also shows that the
    // parser filled the list again after the reset, so it has to change together with the built-in
    // definitions.
    EXPECT_EQ(enabledNames().size(), 7);
  }
}

// Points the loader at a folder that was never created, so loading fails and no format is
// available. The read then serves as its own badge number, after the cut at the comma. The log is
// checked before badgeNumberToWiegandHex is called, so whatever that call logs does not count
// towards the single error line.
TEST_F(WiegandTest, WithoutAnyFormatAReadIsItsOwnBadgeNumber) {
  const QTemporaryDir folder;
  WiegandFormatFactory::setAssetPath(folder.filePath(QStringLiteral("missing")));
  expectDecoded(WiegandInputParser::create(QStringLiteral("0x1A02026073,12")), {"0x1A02026073", -1, ""});
  EXPECT_EQ(log.linesStartingWith(QStringLiteral("Error loading Wiegand formats from assets: ")).size(), 1);
  EXPECT_EQ(WiegandInputParser::badgeNumberToWiegandHex(12345, 1), QString());
}

// ---- Kinds of input -------------------------------------------------------------------------------

TEST_F(WiegandTest, InputKindsAndWhatTheyDecodeTo) {
  // One definition serves the whole table: 26 bits, with 16 for the employee number and 8 for the
  // facility code.
  load(standard26(true));
  struct Case {
    const char* what;
    QString read;
    INPUT_TYPE type;
    Decoded decoded;
  };
  // The kind depends on prefix and length: 0x with 12 characters is a card, with 11 it is text. A
  // leading x is completed to 0x even when the result stays text. 70000 is above 65535, the most
  // that 16 bits hold, so it keeps its digits as badge number; 0012345 loses its zeros because its
  // badge number is read back from the encoded bits. The bit count 0x2A is 42, which the loaded
  // format does not have.
  const Case cases[] = {
      {"hexadecimal", QStringLiteral("0x1a02026073"), INPUT_TYPE::HEX, {"12345", 1, "12345"}},
      {"11 characters are text", QStringLiteral("0x1A0202607"), INPUT_TYPE::STRING, {"0x1A0202607", -1, ""}},
      {"text, cut at the comma", QStringLiteral("x12,34"), INPUT_TYPE::STRING, {"0x12", -1, ""}},
      {"text", QStringLiteral("ABC-12"), INPUT_TYPE::STRING, {"ABC-12", -1, ""}},
      {"a negative number is text", QStringLiteral("-12345"), INPUT_TYPE::STRING, {"-12345", -1, ""}},
      {"0d is not decoded", QStringLiteral("0D1234"), INPUT_TYPE::DEC, {"", -1, ""}},
      {"a number", QStringLiteral("0012345"), INPUT_TYPE::NUMERIC_ID, {"12345", 1, "12345"}},
      {"a number above the format's maximum", QStringLiteral("70000"), INPUT_TYPE::NUMERIC_ID, {"70000", 1, ""}},
      {"a number beyond 64 bits", QStringLiteral("99999999999999999999"), INPUT_TYPE::NUMERIC_ID,
       {"99999999999999999999", 1, ""}},
      {"no format of 42 bits", QStringLiteral("0x2A0000000001,7"), INPUT_TYPE::HEX, {"0x2A0000000001", -1, ""}},
      {"a bit count of 0", QStringLiteral("0x0012345678"), INPUT_TYPE::HEX, {"0x0012345678", -1, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WiegandInputParser parser = WiegandInputParser::create(c.read);
    EXPECT_EQ(parser.inputType(), c.type);
    // The raw input keeps the part after the comma, although the badge number is taken from the
    // text before it.
    EXPECT_EQ(str(parser.sRawInput()), str(c.read));
    expectDecoded(parser, c.decoded);
  }
}

TEST_F(WiegandTest, AnEmptyReadKeepsEveryInitialValue) {
  const WiegandInputParser parser = WiegandInputParser::create(QString());
  expectDecoded(parser, {"", -1, ""});
  EXPECT_TRUE(parser.sHexString().isEmpty());
  // An empty list shows that the empty read ended before the step that loads the built-in
  // definitions, as that step would have filled it.
  EXPECT_TRUE(enabledNames().isEmpty());
}

// Compares the whole list of error lines, so a second error for the same read would fail the test
// too. The bit count is the leading byte 00 of the read.
TEST_F(WiegandTest, ABitCountOfZeroIsReported) {
  load(standard26(true));
  WiegandInputParser::create(QStringLiteral("0x0012345678"));
  EXPECT_EQ(log.linesStartingWith(QStringLiteral("ERROR: ")),
            QStringList{QStringLiteral("ERROR: Invalid bit length: 0. Cannot proceed with format matching.")});
}

// ---- Choosing the format ----------------------------------------------------------------------

TEST_F(WiegandTest, NumbersTryFormatsWithAFacilityCodeFirstHexadecimalReadsTheListOrder) {
  // Both formats read the same 16 bits, so the number is 12345 either way and only the prefix A or
  // B tells which format was used. NoFc comes first in the list, which decides for the card; the
  // number prefers the standard layout because that one has a facility code field.
  load(QStringLiteral("[NoFc]\nenabled=true\nreverse byte order=true\nnumber bits=26\n"
                      "field 1=Employee No, 1, 16, LEFT_TO_RIGHT\noutput format=A%EMPLOYEE_NO%\n") +
       standard26(true, QStringLiteral("output format=B%EMPLOYEE_NO%\n")));
  EXPECT_EQ(str(WiegandInputParser::create(QStringLiteral("12345")).sFormattedOutput()), "B12345");
  EXPECT_EQ(str(WiegandInputParser::create(QStringLiteral("0x1A02026073")).sFormattedOutput()), "A12345");
}

TEST_F(WiegandTest, RequiredFacilityCodesAcceptOrRefuseAFormat) {
  struct Case {
    const char* what;
    QString required;
    QString read;
    Decoded decoded;
    int rejections;  // traced lines of a format refused by its list
  };
  // The facility code 1 comes from the card or, for a number, from the default. With 7 required,
  // the number is refused once and accepted on its second try. The card falls back to the raw read
  // without that traced line, yet the facility code 1 it carried stays in the result. A list of
  // only blanks and commas counts as empty.
  const Case cases[] = {
      {"number, code listed", QStringLiteral("3, 1"), QStringLiteral("12345"), {"12345", 1, "12345"}, 0},
      // A number tries the format twice; the second try starts from the raw input the first left.
      {"number, code not listed", QStringLiteral("7"), QStringLiteral("12345"), {"12345", 1, "12345"}, 1},
      {"card, code listed", QStringLiteral("1"), QStringLiteral("0x1A02026073"), {"12345", 1, "12345"}, 0},
      {"card, code not listed", QStringLiteral("7"), QStringLiteral("0x1A02026073"), {"0x1A02026073", 1, ""}, 0},
      {"an empty list requires nothing", QStringLiteral(" , "), QStringLiteral("0x1A02026073"), {"12345", 1, "12345"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load(standard26(true, QStringLiteral("required_facility_codes=") + c.required + u'\n'));
    // Emptied after loading and before the read, so that only lines written by the read are
    // counted.
    log.clear();
    expectDecoded(WiegandInputParser::create(c.read), c.decoded);
    // filter matches parts of lines, so whatever precedes this text in the line does not matter.
    EXPECT_EQ(log.lines.filter(QStringLiteral(" failed facility code validation")).size(), c.rejections);
  }
}

// ---- Fields -----------------------------------------------------------------------------------------

TEST_F(WiegandTest, FieldValuesOffsetsAndTemplates) {
  struct Case {
    const char* what;
    // What follows the field's name in a definition: start bit, width, direction, then optionally
    // DEC or HEX and an offset that is added to the value.
    QString employeeField;
    QString extra;
    Decoded decoded;
  };
  // The card's 16 bits are 0x3039. Read RIGHT_TO_LEFT, 0011000000111001 becomes 1001110000001100,
  // which is 39948. Offsets are signed: 12345 - 20000 is -7655, and a negative hexadecimal result
  // keeps a minus sign instead of wrapping. An offset that is no number counts as 0. In the last
  // row the lowest three bits, 011, turn into 110 and print as 6, while the piece of no bits at 99
  // adds nothing.
  const Case cases[] = {
      {"hexadecimal", QStringLiteral("1, 16, LEFT_TO_RIGHT, hex"), {}, {"3039", 1, "3039"}},
      {"an offset", QStringLiteral("1, 16, LEFT_TO_RIGHT, DEC, 5"), {}, {"12350", 1, "12350"}},
      {"a negative result", QStringLiteral("1, 16, LEFT_TO_RIGHT, DEC, -20000"), {}, {"-7655", 1, "-7655"}},
      {"an offset that is no number", QStringLiteral("1, 16, LEFT_TO_RIGHT, DEC, abc"), {}, {"12345", 1, "12345"}},
      {"a hexadecimal offset result", QStringLiteral("1, 16, LEFT_TO_RIGHT, HEX, -12346"), {}, {"-1", 1, "-1"}},
      {"read the other way", QStringLiteral("1, 16, RIGHT_TO_LEFT"), {}, {"39948", 1, "39948"}},
      {"a template", QStringLiteral("1, 16, LEFT_TO_RIGHT"), QStringLiteral("output format=%EMPLOYEE_NO_DIGITS=10%\n"),
       {"12345", 1, "0000012345"}},
      {"a template of other fields", QStringLiteral("1, 16, LEFT_TO_RIGHT"),
       QStringLiteral("output format=%FACILITY_CODE%-%PARITY_EVEN%%PARITY_ODD%\n"), {"12345", 1, "1-11"}},
      // A piece of no bits reads nothing, wherever it lies: the field has no value.
      {"a field of no bits outside the card", QStringLiteral("1, 16, LEFT_TO_RIGHT"),
       QStringLiteral("field 5=Spare, 40, 0, LEFT_TO_RIGHT\noutput format=%EMPLOYEE_NO%/%SPARE%\n"),
       {"12345", 1, "12345/"}},
      {"a piece of no bits outside the card", QStringLiteral("1, 16, LEFT_TO_RIGHT"),
       QStringLiteral("field 5=Spare (1), 0, 3, RIGHT_TO_LEFT\nfield 6=Spare (2), 99, 0, LEFT_TO_RIGHT\n"
                      "output format=%EMPLOYEE_NO%/%SPARE%\n"),
       {"12345", 1, "12345/6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share this 26-bit layout and vary field 3 and the lines after field 4. Both parity
    // bits of the card are 1, hence the 11 that ends the row with a template of other fields.
    load(QStringLiteral("[F]\nenabled=true\nreverse byte order=true\nnumber bits=26\n"
                        "field 1=Parity Even, 25, 1, LEFT_TO_RIGHT\n"
                        "field 2=Facility Code, 17, 8, LEFT_TO_RIGHT\n"
                        "field 3=Employee No, ") +
         c.employeeField + QStringLiteral("\nfield 4=Parity Odd, 0, 1, LEFT_TO_RIGHT\n") + c.extra);
    expectDecoded(WiegandInputParser::create(QStringLiteral("0x1A02026073")), c.decoded);
  }
}

// The pieces are joined by their common name, although they stand under the keys field 3 and field
// 5. Bits 9 to 16 give 0x30; the low byte 0x39, 00111001, read the other way is 10011100, or 0x9C.
// Together 0x309C is 12444. QString::replace changes nothing when its search text is absent, so a
// reworded standard layout would show up here as 12345.
TEST_F(WiegandTest, AFieldOfSeveralPiecesIsTheirBitsSideBySide) {
  // Piece 1 holds the high byte as it stands, piece 2 the low byte read the other way.
  load(standard26(true, {}, QStringLiteral("Split")).replace(
      QStringLiteral("field 3=Employee No, 1, 16, LEFT_TO_RIGHT\n"),
      QStringLiteral("field 3=Employee No (1), 9, 8, LEFT_TO_RIGHT\nfield 5=Employee No (2), 1, 8, RIGHT_TO_LEFT\n")));
  expectDecoded(WiegandInputParser::create(QStringLiteral("0x1A02026073")), {"12444", 1, "12444"});
  // Encoding writes the pieces the same way: the same bits as 12345 in one piece.
  EXPECT_EQ(str(WiegandInputParser::badgeNumberToWiegandHex(12444, 1)), "0x1A0026072");
}

TEST_F(WiegandTest, FieldsWiderThan64BitsDecodeExactly) {
  // 0x64 is 100, and 25 hexadecimal digits follow for the 100 bits. The value is far beyond 64
  // bits, so it has to stay exact up to the text; the offset 1 of Raw turns the ending C45 into
  // C46.
  const QString read = QStringLiteral("0x64DBDE5C0994164D8399F767C45");
  // Builds a definition whose fields overlap: Employee No and Raw both cover the whole card, and
  // the facility code takes the given start and width. Each field is read from the card on its
  // own, so overlapping is allowed.
  const auto wide = [](const char* facilityCode) -> QString {
    return QStringLiteral("[Wide]\nenabled=true\nreverse byte order=true\nnumber bits=100\n"
                          "field 1=Employee No, 0, 100, LEFT_TO_RIGHT\nfield 2=Raw, 0, 100, LEFT_TO_RIGHT, HEX, 1\n"
                          "field 3=Facility Code, ") +
           QString::fromLatin1(facilityCode) + QStringLiteral(", LEFT_TO_RIGHT\noutput format=%RAW%\n");
  };
  // The facility code is the card's top 60 bits.
  load(wide("40, 60"));
  expectDecoded(WiegandInputParser::create(read),
                {"1088736533075791039887641574469", 990200108459058392, "DBDE5C0994164D8399F767C46"});

  // A facility code that does not fit 64 bits refuses the format: the read is its own badge
  // number. What counts is the value, not the width of the field.
  load(wide("4, 96"));
  // The facility code of the refused read is not compared; the raw badge number and the empty text
  // are what show the refusal.
  const WiegandInputParser refused = WiegandInputParser::create(read);
  EXPECT_EQ(str(refused.sBadgeNo()), str(read));
  EXPECT_EQ(str(refused.sFormattedOutput()), "");
  load(wide("0, 100"));
  // The facility code field is as wide as the card, yet it holds only 7. Raw prints 7 plus its
  // offset 1, so 8.
  expectDecoded(WiegandInputParser::create(QStringLiteral("0x640000000000000000000000007")), {"7", 7, "8"});

  // The ends of the 64-bit range still fit, reached by offsets from the codes 1 and 0.
  const auto offsetFacilityCode = [](const char* offset) -> QString {
    return standard26(true).replace(QStringLiteral("Facility Code, 17, 8, LEFT_TO_RIGHT"),
                                    QStringLiteral("Facility Code, 17, 8, LEFT_TO_RIGHT, DEC, ") + QString::fromLatin1(offset));
  };
  // The card's code 1 plus 9223372036854775806 is 9223372036854775807, the largest qint64.
  load(offsetFacilityCode("9223372036854775806"));
  expectDecoded(WiegandInputParser::create(QStringLiteral("0x1A02026073")),
                {"12345", std::numeric_limits<qint64>::max(), "12345"});
  load(offsetFacilityCode("-9223372036854775808"));
  // Bits 17 to 24 of this card are 0, so the result is the offset itself, the smallest qint64. The
  // employee number still reads 0x3039.
  expectDecoded(WiegandInputParser::create(QStringLiteral("0x1A00006073")),
                {"12345", std::numeric_limits<qint64>::min(), "12345"});
}

// ---- FASC-N cards -----------------------------------------------------------------------------------

TEST_F(WiegandTest, FascnCardsAreComposedByTheirTemplate) {
  // These definitions have no field lines: the parser cuts the card into named parts itself, and
  // the text made from the template serves both as badge number and as formatted output.
  struct Case {
    const char* what;
    QString definition;
    Decoded decoded;
  };
  const QString head = QStringLiteral("[PIV]\nenabled=true\nnumber bits=200\n");
  const QString read = QStringLiteral("0xC8") + kFascnText;
  // A FASC-N card yields no facility code, so a definition that requires one cannot accept it.
  // This card's credential series is the single digit 0; trimming leaves an empty text, which
  // counts as a refusal. In the refused rows the raw read remains as badge number.
  const Case cases[] = {
      {"the person", head + QStringLiteral("reverse byte order=true\noutput format=%PERSON_IDENTIFIER%-%ORGANIZATION_IDENTIFIER%\n"),
       {"1112223333-1223", -1, "1112223333-1223"}},
      {"no template", head + QStringLiteral("reverse byte order=true\n"), {read, -1, ""}},
      {"a required facility code", head + QStringLiteral("reverse byte order=true\noutput format=%AGENCY_CODE%\nrequired_facility_codes=1\n"),
       {read, -1, ""}},
      {"trimmed to nothing", head + QStringLiteral("reverse byte order=true\ntrim output=true\noutput format=%CREDENTIAL_SERIES%\n"),
       {read, -1, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load(c.definition);
    expectDecoded(WiegandInputParser::create(read), c.decoded);
  }
}

// ---- Encoding for the board ----------------------------------------------------------------------

TEST_F(WiegandTest, TheEncoderWritesTheParityTheBoardExpects) {
  struct Case {
    bool reverseByteOrder;
    qint64 badge;
    qint64 facilityCode;
    QString hex;
  };
  // Layout for 12345 with code 1: (1 << 17) + (12345 << 1) is 0x26072, written as seven digits
  // after the bit count 0x1A, with parity bits at 25 and 0. With reverseByteOrder false, the bytes
  // 00 02 60 72 come out as 72 60 02 00, in eight digits. In the 4567 row each range holds seven
  // ones, so the even bit is 0 and the odd bit 1; in the last row each holds twelve, which gives 1
  // and 0.
  const Case cases[] = {
      // Both parity bits 0: the even range holds three ones, the odd range four.
      {true, 12345, 1, QStringLiteral("0x1A0026072")},
      {false, 12345, 1, QStringLiteral("0x1A72600200")},
      // The even bit is 1 when its 12 bits hold an even number of ones: 5 ones, then 6.
      {true, 0, 31, QStringLiteral("0x1A03E0000")},
      {true, 0, 63, QStringLiteral("0x1A27E0000")},
      // The odd bit is 1 when its 12 bits hold an odd number of ones: 3 ones, then 2.
      {true, 7, 0, QStringLiteral("0x1A200000F")},
      {true, 3, 0, QStringLiteral("0x1A2000006")},
      {true, 4567, 123, QStringLiteral("0x1A0F623AF")},
      {true, 65535, 255, QStringLiteral("0x1A3FFFFFE")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(str(c.hex));
    load(standard26(c.reverseByteOrder));
    EXPECT_EQ(str(WiegandInputParser::badgeNumberToWiegandHex(c.badge, c.facilityCode)), str(c.hex));
  }
}

TEST_F(WiegandTest, ANumberIsEncodedThenDecodedByItsFormat) {
  load(standard26(true));
  const WiegandInputParser parser = WiegandInputParser::create(QStringLiteral("12345"));
  // For a number, sHexString holds the card it was encoded into, with facility code 1, and not the
  // text that was read.
  EXPECT_EQ(str(parser.sHexString()), "0x1A0026072");
  // Exactly 26 characters with the leading zeros kept, so a character's place still tells its bit:
  // the first one is bit 25.
  EXPECT_EQ(str(parser.sBinaryString()), "00000000100110000001110010");

  // Through a format that reverses the byte order the number does not come back: the byte-order
  // step reorders the bits the decoder reads.
  load(standard26(false));
  // The encoded bytes are 72 60 02 00. Bits 1 to 16 of them hold 0x0100, which is 256, and bits 17
  // to 24 hold 0x30, which is 48. The decoded 48 replaces the default facility code 1.
  expectDecoded(WiegandInputParser::create(QStringLiteral("12345")), {"256", 48, "256"});

  // A given facility code is the result's, whatever the card says.
  load(standard26(true));
  expectDecoded(WiegandInputParser::createWithFacilityCode(QStringLiteral("0x1A02026073"), 9), {"12345", 9, "12345"});
}

// Failure is reported as an empty text, not as an exception or a partial card; where a reason is
// expected, it is looked up in the log.
TEST_F(WiegandTest, BadgesNoFormatCanEncodeGiveNoBoardText) {
  struct Case {
    const char* what;
    QString definitions;
    qint64 badge;
    qint64 facilityCode;
    QString logged;
  };
  // A well-formed layout, but of 37 bits. Text for the board needs a 26-bit format, so this one
  // alone yields nothing.
  const QString only37 = QStringLiteral("[W37]\nenabled=true\nreverse byte order=true\nnumber bits=37\n"
                                        "field 1=Employee No, 1, 19, LEFT_TO_RIGHT\n");
  // Eight bits end at 255, so the facility code 300 does not fit, and sixteen bits end at 65535,
  // so 70000 does not either. The logged range in the last row is half-open: start 1 and width 30
  // give [1, 31), past the card's 26 bits.
  const Case cases[] = {
      {"no 26-bit format", only37, 12345, 1, {}},
      {"a facility code wider than its field", standard26(true), 12345, 300,
       QStringLiteral("CreateBinaryFromFormat error: Facility code > allotted Wiegand bits")},
      {"a negative facility code", standard26(true), 12345, -1,
       QStringLiteral("ERROR: Exception in parseRawInput: a negative number cannot be written into a Wiegand card")},
      {"a negative badge number", standard26(true), -5, 1, {}},
      {"a number above the format's maximum", standard26(true), 70000, 1, {}},
      {"a badge field wider than the card",
       standard26(true).replace(QStringLiteral("Employee No, 1, 16"), QStringLiteral("Employee No, 1, 30")), 12345, 1,
       QStringLiteral("CreateBinaryFromFormat error: field 'employee_no' lies outside the card: [1, 31)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load(c.definitions);
    log.clear();
    EXPECT_EQ(str(WiegandInputParser::badgeNumberToWiegandHex(c.badge, c.facilityCode)), "");
    // Rows without a logged text make no statement about the log. For the others, contains on a
    // string list compares whole lines, so the expected text has to be complete, prefix included.
    if (!c.logged.isEmpty()) {
      EXPECT_TRUE(log.lines.contains(c.logged)) << str(log.lines.join(u'\n'));
    }
  }
}

// The required list decides whether a format accepts the result, not whether the card can be
// written. Code 1 is not on the list, but the bits are already encoded by then and are returned,
// the same as without a list.
TEST_F(WiegandTest, AFormatThatEncodedButRefusedTheFacilityCodeStillGivesItsText) {
  load(standard26(true, QStringLiteral("required_facility_codes=7\n")));
  EXPECT_EQ(str(WiegandInputParser::badgeNumberToWiegandHex(12345, 1)), "0x1A0026072");
}

// ---- Hostile definitions and reads ---------------------------------------------------------------

// Definitions and reads come from outside. Whatever they hold, the decoder reads nothing outside
// the card and ends without success: the raw read (or no badge number) for the caller to look the
// holder up by.
TEST_F(WiegandTest, HostileDefinitionsAndReadsEndWithoutSuccess) {
  const QString head26 = QStringLiteral("[H]\nenabled=true\nreverse byte order=true\nnumber bits=26\n");
  const QString card = QStringLiteral("0x1A02026073");
  struct Case {
    const char* what;
    QString definitions;
    QString read;
    // The raw read when the format refused the card or did not match it. When an exception ended
    // the parse, it is what had been decoded until then: nothing for the short FASC-N card, 12345
    // for the oversized template.
    QString badgeNo;
    QString logged;
  };
  // Logged ranges run from start to start plus width, so a width of -3 from 5 prints [5, 2). The
  // bit count is only a claim: 0xFF says 255, but the ten digits of that read make 40 bits, and
  // the check uses those 40. 9223372036854775807 plus the card's code 1 is one beyond the 64-bit
  // range. The bit count of 99999999999 must not be cut down to 255, or the format would become a
  // candidate for the 0xFF read.
  const Case cases[] = {
      {"a field past the end of the card", head26 + QStringLiteral("field 1=Employee No, 20, 20, LEFT_TO_RIGHT\n"), card,
       card, QStringLiteral("Format H cannot decode the card: field 'employee_no' reads the bits [20, 40) of a card of 26 bits")},
      {"a read shorter than its bit count",
       QStringLiteral("[H]\nenabled=true\nreverse byte order=true\nnumber bits=255\nfield 1=Employee No, 0, 64, LEFT_TO_RIGHT\n"),
       QStringLiteral("0xFF12345678"), QStringLiteral("0xFF12345678"),
       QStringLiteral("Format H cannot decode the card: field 'employee_no' reads the bits [0, 64) of a card of 40 bits")},
      {"a negative start", head26 + QStringLiteral("field 1=Employee No, -5, 10, LEFT_TO_RIGHT\n"), card, card,
       QStringLiteral("Format H cannot decode the card: field 'employee_no' reads the bits [-5, 5) of a card of 26 bits")},
      {"a negative width", head26 + QStringLiteral("field 1=Employee No, 5, -3, LEFT_TO_RIGHT\n"), card, card,
       QStringLiteral("Format H cannot decode the card: field 'employee_no' reads the bits [5, 2) of a card of 26 bits")},
      {"an offset beyond 64 bits", head26 + QStringLiteral("field 1=Employee No, 1, 16, LEFT_TO_RIGHT, DEC, 99999999999999999999\n"),
       card, card, QStringLiteral("Format H cannot decode the card: the offset of 'employee_no' does not fit 64 bits")},
      {"a negative offset beyond 64 bits",
       head26 + QStringLiteral("field 1=Employee No, 1, 16, LEFT_TO_RIGHT, HEX, -9223372036854775809\n"), card, card,
       QStringLiteral("Format H cannot decode the card: the offset of 'employee_no' does not fit 64 bits")},
      {"a facility code pushed beyond 64 bits by its offset",
       head26 + QStringLiteral("field 1=Employee No, 1, 16, LEFT_TO_RIGHT\n"
                               "field 2=Facility Code, 17, 8, LEFT_TO_RIGHT, DEC, 9223372036854775807\n"),
       card, card, QStringLiteral("Format H cannot decode the card: the facility code does not fit 64 bits")},
      {"a field of no bits", head26 + QStringLiteral("field 1=Employee No, 3, 0, LEFT_TO_RIGHT\n"),
       QStringLiteral("0x1A02026073"), QStringLiteral("0x1A02026073"), QString()},
      {"a number field wider than 63 bits", head26 + QStringLiteral("field 1=Employee No, 1, 64, LEFT_TO_RIGHT\n"),
       QStringLiteral("12345"), QStringLiteral("12345"),
       QStringLiteral("DEBUG: The number is above the maximum of format H")},
      {"a facility code field outside the card",
       head26 + QStringLiteral("field 1=Employee No, 1, 16, LEFT_TO_RIGHT\nfield 2=Facility Code, 20, 20, LEFT_TO_RIGHT\n"),
       QStringLiteral("12345"), QStringLiteral("12345"),
       QStringLiteral("CreateBinaryFromFormat error: field 'facility_code' lies outside the card: [20, 40)")},
      {"a parity bit outside the card",
       head26 + QStringLiteral("field 1=Employee No, 1, 16, LEFT_TO_RIGHT\nfield 2=Parity Even, 30, 1, LEFT_TO_RIGHT\n"),
       QStringLiteral("12345"), QStringLiteral("12345"),
       QStringLiteral("CreateBinaryFromFormat error: parity bit 30 lies outside the card")},
      {"a parity range outside the card",
       head26 + QStringLiteral("field 1=Employee No, 1, 16, LEFT_TO_RIGHT\nparity even start=0\nparity even end=99\n"
                               "parity odd start=-4\nparity odd end=2\n"),
       QStringLiteral("12345"), QStringLiteral("12345"),
       QStringLiteral("CreateBinaryFromFormat error: odd parity range outside the card")},
      {"a template of a billion digits",
       head26 + QStringLiteral("field 1=Employee No, 1, 16, LEFT_TO_RIGHT\noutput format=%EMPLOYEE_NO_DIGITS=1000000000%\n"),
       // The number stands as decoded before the template failed; no badge text is made.
       QStringLiteral("0x1A02026073"), QStringLiteral("12345"),
       QStringLiteral("ERROR: Exception in parseRawInput: the number of digits in 'EMPLOYEE_NO_DIGITS=1000000000' for "
                      "output format of wiegand format 'H' must lie between 0 and 1024")},
      {"a FASC-N card too short",
       QStringLiteral("[P]\nenabled=true\nreverse byte order=true\nnumber bits=200\noutput format=%AGENCY_CODE%\n"),
       QStringLiteral("0xC8") + kFascnText.left(45), QString(),
       QStringLiteral("ERROR: Exception in parseRawInput: fascnConverted too short: length=37")},
      {"a FASC-N format without template",
       QStringLiteral("[P]\nenabled=true\nreverse byte order=true\nnumber bits=200\n"),
       QStringLiteral("0xC8") + kFascnText, QStringLiteral("0xC8") + kFascnText, QStringLiteral("No formatter defined for PIV200")},
      {"a bit count no card has",
       QStringLiteral("[Huge]\nenabled=true\nreverse byte order=false\nnumber bits=99999999999\n"
                      "field 1=Employee No, 0, 99999999999, LEFT_TO_RIGHT\n"),
       QStringLiteral("0xFF00000000000000"), QStringLiteral("0xFF00000000000000"),
       QStringLiteral("DEBUG: 0 candidate formats for 255 bits")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load(c.definitions);
    log.clear();
    const WiegandInputParser parser = WiegandInputParser::create(c.read);
    // Only the badge number and the log are compared. A refused format can leave its facility code
    // behind, as the rows on required codes show.
    EXPECT_EQ(str(parser.sBadgeNo()), str(c.badgeNo));
    if (!c.logged.isEmpty()) {
      EXPECT_TRUE(log.lines.contains(c.logged)) << str(log.lines.join(u'\n'));
    }
  }
}

// A broken definition refuses only its own format: the search goes on to the next one, for a card
// and for a number alike.
TEST_F(WiegandTest, AFormatThatCannotDecodeGivesWayToTheNextOne) {
  struct Case {
    const char* what;
    QString brokenLines;  // added to a copy of the standard layout, replacing its line of that key
  };
  // The first two rows break only an extra field that the template never uses, which shows that
  // one unreadable field refuses the whole format. The other two push a field that is used beyond
  // 64 bits.
  const Case cases[] = {
      {"a field past the end of the card", QStringLiteral("field 5=Extra, 20, 20, LEFT_TO_RIGHT\n")},
      {"a field of negative width", QStringLiteral("field 5=Extra, 5, -3, LEFT_TO_RIGHT\n")},
      {"an offset beyond 64 bits", QStringLiteral("field 3=Employee No, 1, 16, LEFT_TO_RIGHT, DEC, 99999999999999999999\n")},
      {"a facility code beyond 64 bits",
       QStringLiteral("field 2=Facility Code, 17, 8, LEFT_TO_RIGHT, DEC, 9223372036854775807\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both formats have the same bit count and layout, and Broken is listed first, so it is tried
    // before the intact one. The prefix in the formatted text tells which of them gave the result.
    load(standard26(true, c.brokenLines + QStringLiteral("output format=BROKEN%EMPLOYEE_NO%\n"), QStringLiteral("Broken")) +
         standard26(true, QStringLiteral("output format=OK%EMPLOYEE_NO%\n")));
    // The card is decoded directly, while the number is first encoded with facility code 1 and
    // then decoded, so both paths have to move on to the next format.
    for (const QString& read : {QStringLiteral("0x1A02026073"), QStringLiteral("12345")}) {
      SCOPED_TRACE(str(read));
      expectDecoded(WiegandInputParser::create(read), {"12345", 1, "OK12345"});
    }
  }
}

// ---- The trace ----------------------------------------------------------------------------------

TEST_F(WiegandTest, TheTraceNamesTheKindAndLengthOfAReadNeverItsContent) {
  load(standard26(true, QStringLiteral("output format=%EMPLOYEE_NO_TRIM%\n")));
  // A decoded card, a number, plain text, a 42-bit card that has no format and a 0d text: each
  // takes its own way through the parser and writes its own trace.
  for (const QString& read : {QStringLiteral("0x1A02026073"), QStringLiteral("12345"), QStringLiteral("QWERTY-98765"),
                              QStringLiteral("0x2A0000098765"), QStringLiteral("0d98765")}) {
    log.clear();
    WiegandInputParser::create(read);
    // With an empty log the loop below would pass without having checked anything.
    EXPECT_FALSE(log.lines.isEmpty());
    for (const QString& line : log.lines) {
      // Fragments instead of whole reads, so that a partly printed read is found as well. 0026072
      // is the card encoded for 12345; it counts as content because the number can be worked out
      // from it.
      for (const QString& secret : {QStringLiteral("2026073"), QStringLiteral("12345"), QStringLiteral("98765"),
                                    QStringLiteral("QWERTY"), QStringLiteral("0026072")}) {
        EXPECT_FALSE(line.contains(secret)) << str(line);
      }
    }
  }
  log.clear();
  WiegandInputParser::create(QStringLiteral("0x2A0000098765"));
  // The fallback line gives the kind, HEX, and the length: 0x2A0000098765 has 14 characters,
  // prefix included.
  EXPECT_TRUE(log.lines.contains(QStringLiteral("DEBUG: Fallback - Using raw input as badge number: HEX text of 14 characters")))
      << str(log.lines.join(u'\n'));
}

}  // namespace
}  // namespace ktr
