/*
 * Decodes one known card text and variants of it, and compares the fields, the trace and the error
 * messages. The variants derive from kFascn by adding, cutting or replacing digits, so the
 * expected fields differ only where the change strikes. Messages are compared in full, so
 * rewording one in the parser fails here.
 */
#include "keltrin2/wiegand/fascn_parser.h"

#include <gtest/gtest.h>

#include "keltrin2/wiegand/tests/wiegand_test_support.h"
#include "keltrin2/wiegand/wiegand_format.h"

namespace ktr {
namespace {

using testing::str;

// The FASC-N of agency 0032, system 0001, credential 092446, series 0, issue 1, person
// 1112223333, organization category 1, organization 1223, association 2, with its check
// character, in 40 five-bit characters.
const QString kFascn = QStringLiteral("D0439458210C2C19A0846D83685A1082108CE73984108CA3FC");

// Joins the fields in card order with a bar, so that one comparison covers the nine and shows a
// digit that slipped into a neighbouring field.
QString fields(const FascnParser& p) {
  return QStringList{p.agencyCode, p.systemCode, p.credentialNumber, p.credentialSeries, p.individualCredentialIssue,
                     p.personIdentifier, p.organizationCategory, p.organizationIdentifier,
                     p.personOrganizationAssociation}
      .join(u'|');
}

// `hex` with the five bits of character `index` replaced by `group`.
QString withCharacter(const QString& hex, int index, int group) {
  QString bits;
  // Four places per digit, leading zeros included: 1 must become 0001, or the later characters
  // would shift.
  for (const QChar digit : hex) bits += QString::number(QString(digit).toInt(nullptr, 16), 2).rightJustified(4, u'0');
  // Character 2 occupies bits 10 to 14. A replacement of equal length keeps the total at 200 bits,
  // which divides into whole hexadecimal digits again.
  bits.replace(index * 5, 5, QString::number(group, 2).rightJustified(5, u'0'));
  QString result;
  for (qsizetype i = 0; i < bits.size(); i += 4) result += QString::number(bits.mid(i, 4).toInt(nullptr, 2), 16).toUpper();
  return result;
}

TEST(FascnParser, DecodesTheNineFields) {
  const FascnParser parser(kFascn);
  EXPECT_EQ(str(fields(parser)), "0032|0001|092446|0|1|1112223333|1|1223|2");
  EXPECT_EQ(parser.values().value(QStringLiteral("credential_number")), QStringLiteral("092446"));
  EXPECT_EQ(parser.values().size(), 9);
}

TEST(FascnParser, TextsThatDecodeAlike) {
  struct Case {
    const char* what;
    QString text;
  };
  // The prefixed text loses its first four characters and the 52-digit one its last two, which
  // leaves the same 50 digits to decode.
  const Case cases[] = {
      {"the card's hexadecimal text", QStringLiteral("0xC8") + kFascn},
      {"lower-case digits", kFascn.toLower()},
      {"digits past the 50th", kFascn + QStringLiteral("AB")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(str(fields(FascnParser(c.text))), "0032|0001|092446|0|1|1112223333|1|1223|2");
  }
}

TEST(FascnParser, TrimmingTheExtraDigitsIsTraced) {
  keltrin::testing::LogCapture log(QStringLiteral("keltrin.wiegand"));
  const FascnParser parser(kFascn + QStringLiteral("AB"));
  EXPECT_EQ(log.lines, QStringList{QStringLiteral("FASC-N hex text of 52 digits, trimming extra bytes")});
}

TEST(FascnParser, AGroupOutsideTheCodeBecomesAQuestionMarkInItsField) {
  keltrin::testing::LogCapture log(QStringLiteral("keltrin.wiegand"));
  // Character 2 is the agency code's second digit; 00000 has a wrong parity bit, 00011 is no
  // character at all.
  for (const int group : {0b00000, 0b00011}) {
    // The capture spans both rounds; without this the second comparison would also see the first
    // round's line.
    log.clear();
    const FascnParser parser(withCharacter(kFascn, 2, group));
    EXPECT_EQ(str(parser.agencyCode), "0?32");
    EXPECT_EQ(str(parser.systemCode), "0001");
    // The trace names the character's place, never its bits.
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("Invalid BCD segment: character 2")});
  }
}

TEST(FascnParser, TextsThatFail) {
  struct Case {
    const char* what;
    QString text;
    QString error;
  };
  // 45 digits are 180 bits, hence 36 characters. The bad digit sits at index 20 of an otherwise
  // full text, so its error cannot come from the length.
  const Case cases[] = {
      {"45 digits make 36 characters", kFascn.left(45), QStringLiteral("fascnConverted too short: length=36")},
      {"nothing", QString(), QStringLiteral("fascnConverted too short: length=0")},
      {"only the prefix", QStringLiteral("0xC8"), QStringLiteral("fascnConverted too short: length=0")},
      {"a character that is no digit", kFascn.left(20) + u'G' + kFascn.mid(21),
       QStringLiteral("FASC-N text holds a character that is not a hexadecimal digit")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      const FascnParser parser(c.text);
      ADD_FAILURE() << "decoded";
    } catch (const WiegandError& error) {
      EXPECT_EQ(str(error.message()), str(c.error));
    }
  }
}

TEST(FascnParser, ThirtyEightCharactersAreEnough) {
  // 48 digits are 192 bits: 38 whole characters, the check character and the end sentinel lost.
  const FascnParser parser(kFascn.left(48));
  // Character 37 is the last one cut; one digit less would give 188 bits and 37 characters, which
  // throws.
  EXPECT_EQ(str(parser.personOrganizationAssociation), "2");
}

}  // namespace
}  // namespace ktr
