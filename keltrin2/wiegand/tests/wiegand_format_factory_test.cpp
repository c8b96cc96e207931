/*
 * Pins down how a definitions text becomes the list of enabled Wiegand formats, and how an output
 * template turns decoded values into text. Three degrees of failure are kept apart: a text that
 * fails as a whole leaves the previous list in force, an unusable bit count drops one section, and
 * a faulty entry costs only that entry or its field and is reported in the log. The list is static
 * state of the factory, so the tests of a failed load first load Std26 and then look for it again.
 * Reports and errors are compared by their wording.
 */
#include "keltrin2/wiegand/wiegand_format_factory.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "keltrin2/wiegand/tests/wiegand_test_support.h"

namespace ktr {
namespace {

using testing::str;
using testing::WiegandTest;

// Returns the sections of a text as formats, disabled ones included. A text that fails is recorded
// as a test failure with the parser's message and gives an empty vector; the test goes on after
// that, so a caller must assert the size before it indexes the result.
std::vector<WiegandFormat> parsed(const QString& text) {
  QString error;
  std::optional<std::vector<WiegandFormat>> formats = WiegandFormatFactory::parseWiegandFormats(text, &error);
  EXPECT_TRUE(formats.has_value()) << str(error);
  return formats.value_or(std::vector<WiegandFormat>{});
}

// The three required keys of a section "F". It ends in a line feed, so lines appended to it become
// further entries of the same section, and the expected reports name 'F'.
const QString kHead = QStringLiteral("[F]\nenabled=true\nreverse byte order=true\nnumber bits=26\n");

// The keys in the order the format stores its fields, so a comparison checks the order as well as
// the names.
QStringList keys(const WiegandFormat& format) {
  QStringList result;
  for (const WiegandField& field : format.fields) result << field.key;
  return result;
}

// ---- The built-in definitions -------------------------------------------------------------------

TEST_F(WiegandTest, BuiltInDefinitionsLoadEveryFormatEnabledInOrder) {
  // Fatal on failure, because the lines below read the first element of the list.
  ASSERT_TRUE(WiegandFormatFactory::loadFromAssets());
  EXPECT_EQ(enabledNames(), (QStringList{"Wiegand26", "CSN32", "Wiegand34", "Corporate35", "Wiegand37",
                                         "Corporate48", "PIV200"}));
  EXPECT_TRUE(log.lines.isEmpty()) << str(log.lines.join(u'\n'));

  // Ranges include their start and exclude their end: 17 to 25 is the eight bits 17 to 24. The
  // parity ranges cover twelve bits each, 1 to 12 and 13 to 24, and leave bits 0 and 25 outside.
  const WiegandFormat& w26 = WiegandFormatFactory::wiegandFormatsEnabled()->front();
  EXPECT_TRUE(w26.reverseByteOrder);
  EXPECT_EQ(w26.numberBits, 26);
  EXPECT_EQ(keys(w26), (QStringList{"parity_even", "facility_code", "employee_no", "parity_odd"}));
  EXPECT_EQ(w26.field(QStringLiteral("facility_code"))->pieces,
            (std::vector<FieldPiece>{{{17, 25}, ReadDirection::leftToRight}}));
  EXPECT_EQ(w26.parityEvenRange, (IntRangeIE{13, 25}));
  EXPECT_EQ(w26.parityOddRange, (IntRangeIE{1, 13}));
}

TEST_F(WiegandTest, AnAssetThatCannotBeReadKeepsTheList) {
  // Gives the list something to lose: without an earlier load, a kept list and an emptied one
  // would look the same.
  load(testing::standard26(true));
  const QTemporaryDir folder;
  // The folder is new and empty, so a file of this name cannot exist in it.
  WiegandFormatFactory::setAssetPath(folder.filePath(QStringLiteral("missing")));
  EXPECT_FALSE(WiegandFormatFactory::loadFromAssets());
  EXPECT_EQ(enabledNames(), QStringList{"Std26"});
  // Only the start of the report is compared, and exactly one such report is expected.
  ASSERT_EQ(log.linesStartingWith(QStringLiteral("Error loading Wiegand formats from assets: ")).size(), 1);
}

// ---- Sources of a text ----------------------------------------------------------------------------

TEST_F(WiegandTest, Base64TextLoadsAndBadTextKeepsThePreviousList) {
  const QString good = QString::fromLatin1(testing::standard26(true).toUtf8().toBase64());
  QString error;
  ASSERT_TRUE(WiegandFormatFactory::loadFromBase64(good, &error)) << str(error);
  EXPECT_EQ(enabledNames(), QStringList{"Std26"});

  struct Case {
    const char* what;
    QString base64;
    QString error;
  };
  // One case for each stage in turn: "!" is outside the Base64 alphabet, the bytes FF and FE never
  // occur in UTF-8, and the last text decodes but lacks a key, since the blank before "=" keeps
  // "enabled" from being recognised.
  const Case cases[] = {
      {"not Base64", QStringLiteral("W0Zd!!"), QStringLiteral("The Wiegand definitions are not Base64 text")},
      {"not UTF-8", QString::fromLatin1(QByteArray("[\xff\xfe]").toBase64()),
       QStringLiteral("The Wiegand definitions are not UTF-8 text")},
      {"does not parse", QString::fromLatin1(QByteArray("[A]\nenabled = true\n").toBase64()),
       QStringLiteral("Missing required key 'enabled' in 'A'")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the message of the round before, so that a load which fails without setting one is
    // noticed.
    error.clear();
    EXPECT_FALSE(WiegandFormatFactory::loadFromBase64(c.base64, &error));
    EXPECT_EQ(str(error), str(c.error));
    EXPECT_EQ(enabledNames(), QStringList{"Std26"});
  }

  // No text at all counts as a success and leaves the list as it is, unlike a text whose formats
  // are all disabled.
  EXPECT_TRUE(WiegandFormatFactory::loadFromBase64(QString()));
  EXPECT_EQ(enabledNames(), QStringList{"Std26"});
}

TEST_F(WiegandTest, OnlyEnabledFormatsEnterTheListAndAllDisabledEmptiesIt) {
  // The spellings "FALSE" and "True" are accepted too: the letter case of a boolean does not
  // matter.
  load(testing::standard26(true) + QStringLiteral("[Off]\nenabled=FALSE\nreverse byte order=True\nnumber bits=26\n"));
  EXPECT_EQ(enabledNames(), QStringList{"Std26"});
  // Parsing alone still returns the disabled format; it is the loading that leaves it out.
  const std::vector<WiegandFormat> all = parsed(QStringLiteral("[Off]\nenabled=false\nreverse byte order=true\nnumber bits=26\n"));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_FALSE(all[0].enabled);

  // This text is valid, so it replaces the list, here with an empty one. Keeping the old list is
  // reserved for texts that fail.
  load(QStringLiteral("[Off]\nenabled=false\nreverse byte order=true\nnumber bits=26\n"));
  EXPECT_TRUE(enabledNames().isEmpty());
}

TEST_F(WiegandTest, TheBoardModeResetEmptiesTheList) {
  load(testing::standard26(true));
  WiegandFormatFactory::clearWiegandFormatsEnabled();
  EXPECT_TRUE(WiegandFormatFactory::wiegandFormatsEnabled()->empty());
}

// ---- The two repairs ------------------------------------------------------------------------------

TEST(WiegandRepairs, ContinuationLinesJoinTheLineBefore) {
  struct Case {
    const char* what;
    QString text;
    QString repaired;
  };
  // A line joins the one before when it has no "=" and is neither blank, a header nor a comment.
  // Its leading blanks and the line end go, and nothing is put in between: "16" and ",
  // LEFT_TO_RIGHT" give "16, LEFT_TO_RIGHT". The line before may itself be blank, so "b" ends up
  // behind the two blanks of the kept line. A first line has nothing to join and stays.
  const Case cases[] = {
      {"comma-led continuation", QStringLiteral("field 1=Employee No, 1, 16\r\n   , LEFT_TO_RIGHT, HEX\nx=1"),
       QStringLiteral("field 1=Employee No, 1, 16, LEFT_TO_RIGHT, HEX\nx=1")},
      {"a line with = is kept", QStringLiteral("a=1\n  b=2"), QStringLiteral("a=1\n  b=2")},
      {"headers and comments are kept", QStringLiteral("a=1\n[S]\n;c\n#d"), QStringLiteral("a=1\n[S]\n;c\n#d")},
      {"nothing kept yet", QStringLiteral("lonely\na=1"), QStringLiteral("lonely\na=1")},
      {"empty lines are kept", QStringLiteral("a=1\n\n  \nb"), QStringLiteral("a=1\n\n  b")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(str(WiegandFormatFactory::fixContinuationLines(c.text)), str(c.repaired));
  }
}

TEST(WiegandRepairs, RepeatedSectionsAreNumbered) {
  // The first header keeps its name and the repeats count from 2. A trailing blank is tolerated
  // and preserved, but a header with a blank in front is not treated as one and stays "[W]".
  EXPECT_EQ(str(WiegandFormatFactory::fixDuplicateSections(
                QStringLiteral("[W]\na=1\n[X]\n[W]\n[W] \n [W]"))),
            str(QStringLiteral("[W]\na=1\n[X]\n[W_2]\n[W_3] \n [W]")));
}

TEST_F(WiegandTest, TwoSectionsOfOneNameBecomeTwoFormats) {
  load(testing::standard26(true, {}, QStringLiteral("Wiegand26")) + testing::standard26(false, {}, QStringLiteral("Wiegand26")));
  EXPECT_EQ(enabledNames(), (QStringList{"Wiegand26", "Wiegand26_2"}));
  // The two sections differ in byte order, which shows that the second format has the second
  // section's values and is not a copy of the first.
  EXPECT_FALSE(WiegandFormatFactory::wiegandFormatsEnabled()->at(1).reverseByteOrder);
}

// ---- Texts that fail as a whole -------------------------------------------------------------------

TEST_F(WiegandTest, TextsThatFailAsAWholeKeepThePreviousList) {
  load(testing::standard26(true));
  struct Case {
    const char* what;
    QString text;
    QString error;
  };
  // Booleans and read directions are strict wherever they stand. A boolean may not carry blanks,
  // although an integer may, and a bad boolean or direction fails the whole text even in a section
  // that its bit count would have skipped. A bad "enabled" is reported ahead of the missing keys
  // after it. "[unclosed" starts like a header, so the continuation repair leaves it on its own
  // line and the reader rejects it. The name "default" is refused in any letter case.
  const Case cases[] = {
      {"spaces around = leave enabled unset", QStringLiteral("[A]\nenabled = true\nreverse byte order=true\nnumber bits=26\n"),
       QStringLiteral("Missing required key 'enabled' in 'A'")},
      {"no byte order", QStringLiteral("[A]\nenabled=true\nnumber bits=26\n"),
       QStringLiteral("Missing required key 'reverse byte order' in 'A'")},
      {"no bit count", QStringLiteral("[A]\nenabled=true\nreverse byte order=true\n"),
       QStringLiteral("Missing required key 'number bits' in 'A'")},
      {"a boolean of another spelling", kHead + QStringLiteral("trim output=yes\n"),
       QStringLiteral("'yes' is not a valid bool")},
      {"a boolean with blanks", QStringLiteral("[A]\nenabled=true \n"), QStringLiteral("'true ' is not a valid bool")},
      {"a boolean after the bit count that skips its section",
       QStringLiteral("[A]\nnumber bits=0\nenabled=maybe\nreverse byte order=true\n") + testing::standard26(true),
       QStringLiteral("'maybe' is not a valid bool")},
      {"a read direction in a skipped section",
       QStringLiteral("[A]\nenabled=true\nreverse byte order=true\nnumber bits=x\nfield 1=A, 1, 2, UP\n"),
       QStringLiteral("invalid read direction 'UP'. Must be either 'LEFT_TO_RIGHT' or 'RIGHT_TO_LEFT'")},
      {"a read direction", kHead + QStringLiteral("field 1=Employee No, 1, 16, left_to_right\n"),
       QStringLiteral("invalid read direction 'left_to_right'. Must be either 'LEFT_TO_RIGHT' or 'RIGHT_TO_LEFT'")},
      {"an odd number of %", kHead + QStringLiteral("output format=%EMPLOYEE_NO\n"),
       QStringLiteral("the separation '%' must exist an even number of times when extracting from string "
                      "'%EMPLOYEE_NO'")},
      {"a line that is nothing", kHead + QStringLiteral("[unclosed\n"), QStringLiteral("Unrecognized line: \"[unclosed\"")},
      {"a section named default", QStringLiteral("[DeFault]\n"), QStringLiteral("Invalid section name: \"DeFault\"")},
      {"a header without a name", QStringLiteral("[ ]\n"), QStringLiteral("Unrecognized line: \"[ ]\"")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QString error;
    EXPECT_FALSE(WiegandFormatFactory::loadFromText(c.text, &error));
    EXPECT_EQ(str(error), str(c.error));
    // Checked after each case, so a text that failed only after changing the list would show up at
    // the case that did it.
    EXPECT_EQ(enabledNames(), QStringList{"Std26"});
  }
}

// ---- Entries that are reported and skipped -----------------------------------------------------

TEST_F(WiegandTest, EntryProblemsAreReportedAndSkipped) {
  struct Case {
    const char* what;
    QString lines;
    QStringList reports;
    QStringList fields;
  };
  // A field entry has four to six parts: name, start, length and direction, then optionally a
  // value format and an offset; three and seven are refused. In the range case each number fits 64
  // bits but start plus length, 18000000000000000000, does not. An unreadable parity end gives two
  // reports, one for the number and one for the pair it leaves incomplete. Pieces 1 and 3 without
  // a 2 drop the whole field, not just the stray piece. "Not Defined" is recognised before its
  // parts are counted, so it raises no report.
  const Case cases[] = {
      {"too few parts", QStringLiteral("field 1=Employee No, 1, 16\n"),
       {QStringLiteral("Invalid field length in 'F': 'Employee No, 1, 16'")}, {}},
      {"too many parts", QStringLiteral("field 1=A, 1, 2, LEFT_TO_RIGHT, HEX, 0, 7\n"),
       {QStringLiteral("Invalid field length in 'F': 'A, 1, 2, LEFT_TO_RIGHT, HEX, 0, 7'")}, {}},
      {"piece number 0", QStringLiteral("field 1=A (0), 1, 2, LEFT_TO_RIGHT\n"),
       {QStringLiteral("Invalid field placement in 'F': 'A (0), 1, 2, LEFT_TO_RIGHT'")}, {}},
      {"piece number not a number", QStringLiteral("field 1=A (x), 1, 2, LEFT_TO_RIGHT\n"),
       {QStringLiteral("Invalid field placement in 'F': 'A (x), 1, 2, LEFT_TO_RIGHT'")}, {}},
      {"start not a number", QStringLiteral("field 1=A, one, 2, LEFT_TO_RIGHT\n"),
       {QStringLiteral("Invalid start/length in 'F': 'A, one, 2, LEFT_TO_RIGHT'")}, {}},
      {"range past 64 bits", QStringLiteral("field 1=A, 9000000000000000000, 9000000000000000000, LEFT_TO_RIGHT\n"),
       {QStringLiteral("Invalid start/length in 'F': 'A, 9000000000000000000, 9000000000000000000, LEFT_TO_RIGHT'")}, {}},
      {"a parity start alone", QStringLiteral("parity even start=1\n"),
       {QStringLiteral("Incomplete parity definition in 'F'")}, {}},
      {"an unreadable parity end", QStringLiteral("parity even start=1\nparity even end=x\nparity odd start=1\nparity odd end=2\n"),
       {QStringLiteral("Invalid int for 'parity even end' in 'F': 'x'"), QStringLiteral("Incomplete parity definition in 'F'")},
       {}},
      {"pieces 1 and 3", QStringLiteral("field 1=Employee No (1), 1, 8, LEFT_TO_RIGHT\nfield 2=Employee No (3), 9, 8, LEFT_TO_RIGHT\n"),
       {QStringLiteral("Non-consecutive field indices in 'F' for 'employee_no'")}, {}},
      {"Not Defined is silent whatever follows", QStringLiteral("field 1=Not Defined, x\nfield 2=A, 1, 2, LEFT_TO_RIGHT\n"),
       {}, {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    const std::vector<WiegandFormat> formats = parsed(kHead + c.lines);
    // The section itself survives in each case; only the entry is lost.
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(keys(formats[0]), c.fields);
    EXPECT_FALSE(formats[0].parityEvenRange.has_value());
    QStringList reports;
    for (const QString& report : c.reports) reports << QStringLiteral("Wiegand format error: ") + report;
    // Comparing the joined lines checks the number and order of the reports too, and that the
    // silent case logs nothing.
    EXPECT_EQ(str(log.lines.join(u'\n')), str(reports.join(u'\n')));
  }
}

TEST_F(WiegandTest, AnUnusableBitCountSkipsOnlyItsSection) {
  for (const QString& bits : {QStringLiteral("0"), QStringLiteral("twenty")}) {
    SCOPED_TRACE(str(bits));
    // Leaves only the current round's reports in the log, which the check after the loop depends
    // on as well.
    log.clear();
    // A good section follows the bad one, to show that parsing goes on behind a skipped section.
    const std::vector<WiegandFormat> formats =
        parsed(QStringLiteral("[Bad]\nenabled=true\nreverse byte order=true\nnumber bits=%1\n").arg(bits) +
               testing::standard26(true));
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(str(formats[0].name), "Std26");
    EXPECT_EQ(str(log.lines.last()),
              str(QStringLiteral("Wiegand format error: Invalid or zero 'number bits' in 'Bad': '%1'. Skipping format.").arg(bits)));
  }
  // The log still holds the last round's lines, so this needs "twenty" to be the last value of the
  // loop. A text that is no number is reported twice, first as a bad integer and then as the
  // reason for skipping; the check in the loop reads the second report.
  EXPECT_EQ(str(log.lines.first()), "Wiegand format error: Invalid int for 'number bits' in 'Bad': 'twenty'");
}

// ---- What a section holds -------------------------------------------------------------------------

TEST_F(WiegandTest, SectionKeysAndFieldParts) {
  // Entries before the first header and unknown keys are ignored, and key names match in any
  // letter case. The word after "field" only makes the key distinct: "card" and "card 1" both feed
  // employee_no, whose name and piece number come from the value.
  const std::vector<WiegandFormat> formats = parsed(QStringLiteral(
      "ignored=before any section\n"
      "[Full]\n"
      "Enabled=True\n"
      "REVERSE BYTE ORDER=false\n"
      "number bits= 37 \n"
      "parity even start=18\nparity even end=35\nparity odd start=1\nparity odd end=18\n"
      "trim output=TRUE\n"
      "required_facility_codes= 1, ,22 ,\n"
      "output format=ID-%FACILITY_CODE%/%EMPLOYEE_NO_DIGITS=6%\n"
      "field card=Employee No (2), 1, 10, RIGHT_TO_LEFT, hex, -3\n"
      "field fc=Facility Code, 20, 16, LEFT_TO_RIGHT, Dec\n"
      "field card 1=Employee No( +1 ), 11, 9, LEFT_TO_RIGHT, octal\n"
      "field extra=Site Id, 36, 1, LEFT_TO_RIGHT\n"
      "field extra=Site Id, 0, 1, LEFT_TO_RIGHT\n"
      "unknown key=whatever\n"));
  ASSERT_EQ(formats.size(), 1u);
  const WiegandFormat& format = formats[0];
  EXPECT_TRUE(format.enabled);
  EXPECT_FALSE(format.reverseByteOrder);
  EXPECT_EQ(format.numberBits, 37);
  EXPECT_TRUE(format.trimOutput);
  // The text gives the last bit of a parity range, the range the bit after it: 18 to 35 becomes
  // {18, 36}.
  EXPECT_EQ(format.parityEvenRange, (IntRangeIE{18, 36}));
  EXPECT_EQ(format.parityOddRange, (IntRangeIE{1, 19}));
  // Blanks around a code are dropped and so are empty parts: " 1, ,22 ," leaves "1" and "22".
  EXPECT_EQ(format.requiredFacilityCodes, (QStringList{"1", "22"}));
  // The numbered pieces come in number order and go after the fields that were there already.
  EXPECT_EQ(keys(format), (QStringList{"facility_code", "site_id", "employee_no"}));
  // Start and length become start and end: piece 1 is 11 + 9 = 20, piece 2 is 1 + 10 = 11. Piece 1
  // comes first although it stands later in the text, and each piece keeps its own read direction.
  EXPECT_EQ(format.field(QStringLiteral("employee_no"))->pieces,
            (std::vector<FieldPiece>{{{11, 20}, ReadDirection::leftToRight}, {{1, 11}, ReadDirection::rightToLeft}}));
  // A repeated key keeps its last value.
  EXPECT_EQ(format.field(QStringLiteral("site_id"))->pieces, (std::vector<FieldPiece>{{{0, 1}, ReadDirection::leftToRight}}));
  // The value format belongs to the field, not to a piece. "hex" from piece 2 stands, because the
  // unknown word "octal" in piece 1 does not displace it.
  EXPECT_EQ(format.fieldValueFormats.value(QStringLiteral("employee_no")), FieldValueFormat::hex);
  EXPECT_EQ(format.fieldValueFormats.value(QStringLiteral("facility_code")), FieldValueFormat::decimal);
  // The offset is kept as text, under the field's key with "_offset" added; a field without one
  // has no entry.
  EXPECT_EQ(format.fieldOffsets, (QHash<QString, QString>{{QStringLiteral("employee_no_offset"), QStringLiteral("-3")}}));
  ASSERT_TRUE(format.outputFormatter.has_value());
  // The flag tells a variable from literal text. A variable is stored as written, with its letter
  // case and its "_DIGITS=6"; the form is worked out only when the template is applied.
  EXPECT_EQ(format.outputFormatter->pieces(),
            (std::vector<Extract>{{QStringLiteral("ID-"), false},
                                  {QStringLiteral("FACILITY_CODE"), true},
                                  {QStringLiteral("/"), false},
                                  {QStringLiteral("EMPLOYEE_NO_DIGITS=6"), true}}));
}

TEST_F(WiegandTest, NumberedPiecesReplaceASinglePieceFieldInItsPlace) {
  const std::vector<WiegandFormat> formats = parsed(kHead + QStringLiteral(
      "field 1=Employee No, 1, 16, LEFT_TO_RIGHT\n"
      "field 2=Facility Code, 17, 8, LEFT_TO_RIGHT\n"
      "field 3=Employee No (2), 1, 8, LEFT_TO_RIGHT\n"
      "field 4=Employee No (1), 9, 8, LEFT_TO_RIGHT\n"));
  ASSERT_EQ(formats.size(), 1u);
  // Field 1 first made employee_no a single piece at the front. The numbered pieces take over that
  // place, whereas a field known only by numbered pieces is added behind the others.
  EXPECT_EQ(keys(formats[0]), (QStringList{"employee_no", "facility_code"}));
  EXPECT_EQ(formats[0].fields[0].pieces.size(), 2u);
  // Piece 1 comes from field 4, 9 + 8 = 17; the single piece {1, 17} of field 1 is gone.
  EXPECT_EQ(formats[0].fields[0].pieces[0].range, (IntRangeIE{9, 17}));
}

TEST_F(WiegandTest, AnIndentedEntryJoinsTheLineBefore) {
  const std::vector<WiegandFormat> formats =
      parsed(kHead + QStringLiteral("output format=%EMPLOYEE_NO%\n   trim output=true\n"));
  ASSERT_EQ(formats.size(), 1u);
  // The continuation repair leaves an indented line with "=" alone, so this join happens later,
  // when the entries are read. The setting is therefore never seen as a key: trimming stays off
  // and its text becomes the literal end of the template.
  EXPECT_FALSE(formats[0].trimOutput);
  EXPECT_EQ(formats[0].outputFormatter->pieces().back(), (Extract{QStringLiteral("trim output=true"), false}));
}

TEST_F(WiegandTest, LinesEndAtLineFeedCarriageReturnOrBoth) {
  // A lone carriage return must end a line, or "enabled" would get the rest of the next entry as
  // its value and fail as a boolean. The indented note shows that a comment is not joined to the
  // line before.
  const std::vector<WiegandFormat> formats = parsed(
      QStringLiteral("[A]\r\nenabled=true\rreverse byte order=true\r\n; note\r  # indented note\nnumber bits=26\r\n\r\n"));
  ASSERT_EQ(formats.size(), 1u);
  EXPECT_EQ(formats[0].numberBits, 26);
}

// ---- Output templates --------------------------------------------------------------------------

TEST(WiegandOutputFormat, VariablesResolveByTheirForm) {
  const QHash<QString, QString> values{{QStringLiteral("employee_no"), QStringLiteral("12345")},
                                       {QStringLiteral("facility_code"), QStringLiteral("007")},
                                       {QStringLiteral("long"), QStringLiteral("1234567890")}};
  struct Case {
    QString outputTemplate;
    bool trimOutput;
    QString result;
  };
  // DIGITS and DIGITS_RIGHT keep the last digits and fill up with zeros in front: 12345 at 8 is
  // 00012345, 1234567890 at 8 is 34567890. DIGITS_LEFT keeps the first digits and never fills up.
  // Names match in any letter case and with blanks around them, while blanks in literal text stay.
  // An unknown or empty variable gives nothing. Trimming the output works on the assembled text
  // and removes leading zeros only: "007" and "0" make "0070", which becomes "70".
  const Case cases[] = {
      {QStringLiteral("%EMPLOYEE_NO_DIGITS=8%"), false, QStringLiteral("00012345")},
      {QStringLiteral("%LONG_DIGITS=8%"), false, QStringLiteral("34567890")},
      {QStringLiteral("%EMPLOYEE_NO_DIGITS=10%"), false, QStringLiteral("0000012345")},
      {QStringLiteral("%EMPLOYEE_NO_DIGITS_RIGHT=8%"), false, QStringLiteral("00012345")},
      {QStringLiteral("%LONG_DIGITS_RIGHT=3%"), false, QStringLiteral("890")},
      {QStringLiteral("%EMPLOYEE_NO_DIGITS_LEFT=3%"), false, QStringLiteral("123")},
      {QStringLiteral("%EMPLOYEE_NO_DIGITS_LEFT=9%"), false, QStringLiteral("12345")},
      {QStringLiteral("%FACILITY_CODE_TRIM%-%Facility_Code%"), false, QStringLiteral("7-007")},
      {QStringLiteral(" FC %FACILITY_CODE% : % employee_no %"), false, QStringLiteral(" FC 007 : 12345")},
      {QStringLiteral("%MISSING%%%x"), false, QStringLiteral("x")},
      {QStringLiteral("%FACILITY_CODE_DIGITS=0%%EMPLOYEE_NO%"), true, QStringLiteral("12345")},
      {QStringLiteral("000"), true, QString()},
      {QStringLiteral("%FACILITY_CODE%0"), true, QStringLiteral("70")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(str(c.outputTemplate));
    EXPECT_EQ(str(OutputFormatter::fromTemplate(c.outputTemplate).format(values, QStringLiteral("F"), c.trimOutput)),
              str(c.result));
  }
}

TEST(WiegandOutputFormat, TrimmingIsTraced) {
  keltrin::testing::LogCapture log(QStringLiteral("keltrin.wiegand"));
  // The values are empty, so the trace does not depend on the variable having a value; it shows
  // the name in lower case.
  OutputFormatter::fromTemplate(QStringLiteral("%Employee_No_Trim%")).format({}, QStringLiteral("F"), false);
  EXPECT_EQ(log.lines, QStringList{QStringLiteral("trimming variable employee_no_trim")});
}

TEST(WiegandOutputFormat, VariablesThatCannotBeResolvedFail) {
  struct Case {
    QString variable;
    QString error;
  };
  // A missing number, an unreadable one and one out of range are told apart. The bounds 0 to 1024
  // hold for DIGITS_LEFT as well, although that form adds no zeros.
  const Case cases[] = {
      {QStringLiteral("EMPLOYEE_NO_DIGITS_RIGHT"),
       QStringLiteral("include a '=' followed by a number when providing the number of digits of a variable string in an "
                      "output format")},
      {QStringLiteral("EMPLOYEE_NO_DIGITS_RIGHT="),
       QStringLiteral("include a '=' followed by a number when providing the number of digits of a variable string in an "
                      "output format")},
      {QStringLiteral("EMPLOYEE_NO_DIGITS_LEFT"),
       QStringLiteral("include a '=' followed by a number when using 'digits_left' in an output format")},
      {QStringLiteral("EMPLOYEE_NO_DIGITS="),
       QStringLiteral("include a '=' followed by a number when using '_DIGITS' in an output format")},
      {QStringLiteral("EMPLOYEE_NO_DIGITS=8x"),
       QStringLiteral("cannot parse integer followed by '=' in 'EMPLOYEE_NO_DIGITS=8x' for output format of wiegand "
                      "format 'F'")},
      {QStringLiteral("EMPLOYEE_NO=3"), QString()},
      {QStringLiteral("EMPLOYEE_NO_DIGITS=-1"),
       QStringLiteral("the number of digits in 'EMPLOYEE_NO_DIGITS=-1' for output format of wiegand format 'F' must lie "
                      "between 0 and 1024")},
      {QStringLiteral("EMPLOYEE_NO_DIGITS_LEFT=2000000000"),
       QStringLiteral("the number of digits in 'EMPLOYEE_NO_DIGITS_LEFT=2000000000' for output format of wiegand format "
                      "'F' must lie between 0 and 1024")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(str(c.variable));
    // Outside the try block, because building the template must accept these variables; the error
    // belongs to applying it.
    const OutputFormatter formatter = OutputFormatter::fromTemplate(u'%' + c.variable + u'%');
    try {
      // The variable's value is present, so the error comes from the form and not from a missing
      // value.
      formatter.format({{QStringLiteral("employee_no"), QStringLiteral("12345")}}, QStringLiteral("F"), false);
      ADD_FAILURE() << "no error";
    } catch (const WiegandError& error) {
      EXPECT_EQ(str(error.message()), str(c.error));
    }
  }
}

TEST(WiegandIntegers, DecimalWithSignAndBlanksWithin64Bits) {
  EXPECT_EQ(parseWiegandInteger(u" 26 "), 26);
  EXPECT_EQ(parseWiegandInteger(u"+7"), 7);
  // Both ends of the 64-bit range are valid results, so failure has to be an empty optional and
  // cannot be a reserved number.
  EXPECT_EQ(parseWiegandInteger(u"-9223372036854775808"), std::numeric_limits<qint64>::min());
  EXPECT_EQ(parseWiegandInteger(u"9223372036854775807"), std::numeric_limits<qint64>::max());
  // One past the largest value is refused instead of wrapping round. Blanks are allowed around the
  // number but not inside it, hexadecimal is not read, and digits of other scripts do not count,
  // even though Unicode classes them as decimal digits.
  for (const char16_t* bad : {u"", u"-", u"9223372036854775808", u"1A", u"0x10", u"1 2", u"١٢"}) {
    EXPECT_FALSE(parseWiegandInteger(bad).has_value()) << str(QString::fromUtf16(bad));
  }
}

}  // namespace
}  // namespace ktr
