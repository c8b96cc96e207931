/*
 * Checks how sync_csv cuts CSV text into lines, cells and numbers. Two dialects are covered: the
 * server's data lines, where <<< and >>> protect a cell and double quotes mean nothing, and
 * ordinary CSV, where double quotes group. The helper lines drains a LineReader and cells chains
 * splitDataLine with convertCell, so that tests can compare plain lists of text; the other
 * functions are called directly. The tests share no state.
 */
#include <gtest/gtest.h>

#include "ktr_server_sync/sync/sync_csv.h"

namespace ktr {
namespace {

using namespace sync_csv;

QStringList lines(QByteArrayView text) {
  QStringList result;
  // An empty line is a value of its own for next(); only the missing value at the end of the text
  // stops the loop.
  LineReader reader(text);
  while (const auto line = reader.next()) result << QString::fromUtf8(*line);
  return result;
}

// The cells of a data line, each converted as a cell of `column` is.
QStringList cells(QByteArrayView line, const QString& column = QStringLiteral("name")) {
  QList<RawCell> raw;
  splitDataLine(line, raw);
  QStringList result;
  for (const RawCell& cell : raw) {
    result << QString::fromUtf8(convertCell(cell.bytes().toByteArray(), isProtectedColumn(column)));
  }
  return result;
}

TEST(SyncCsvTest, DataLinesOfTheServersDialect) {
  // Fifteen times four characters plus the four of 0x0A make 64, and 0x0A itself consists of
  // Base64 characters. Without its first character the text has 63, so the same ending is then
  // decoded to a line feed.
  const QString base64 = QStringLiteral("QUJD").repeated(15) + QStringLiteral("0x0A");  // 64 characters
  struct Case {
    const char* name;
    QByteArray line;
    QString column;
    QStringList expected;
  };
  // Codes are decoded before the test for a boolean, which ignores blanks and line ends around the
  // word: 0x0Atrue0x0D becomes 1. In 0x0x2C the first 0x starts no code and stays, and the 0x2C
  // after it becomes a comma. A protected column skips the decoding but still turns true into 1.
  const Case cases[] = {
      {"plain cells", "1,Ada,Abbott", {}, {"1", "Ada", "Abbott"}},
      {"a protected cell holds commas", "1,<<<Brennan, Jr.>>>,x", {}, {"1", "Brennan, Jr.", "x"}},
      {"text after a protected cell joins it", "<<<a,b>>>c,d", {}, {"a,bc", "d"}},
      {"an unclosed protected cell runs to the end", "1,<<<a,b", {}, {"1", "a,b"}},
      {"\"<<<\" inside a cell is an ordinary text", "a<<<b,c>>>", {}, {"a<<<b", "c>>>"}},
      {"double quotes are ordinary characters", "\"x,y\",\"z\"", {}, {"\"x", "y\"", "\"z\""}},
      {"empty cells and a trailing separator", ",,a,", {}, {"", "", "a", ""}},
      {"an empty line is one empty cell", "", {}, {""}},
      {"the three codes", "a0x2Cb,line0x0Anext0x0Dend", {}, {"a,b", "line\nnext\rend"}},
      {"codes overlapping an ordinary 0x", "0x0x2C,0x2c,x0A", {}, {"0x,", "0x2c", "x0A"}},
      {"a protected column keeps its codes", "SELECT a0x2Cb FROM t", QStringLiteral("query_sql"), {"SELECT a0x2Cb FROM t"}},
      {"a column containing polygon keeps its codes", "1 0x2C 2", QStringLiteral("zone_polygon_json"), {"1 0x2C 2"}},
      {"a Base64 payload keeps its codes", base64.toUtf8(), {}, {base64}},
      {"one character short of Base64 is decoded", base64.mid(1).toUtf8(), {}, {base64.mid(1).replace(QStringLiteral("0x0A"), QStringLiteral("\n"))}},
      {"booleans in any case with blanks", " TRUE ,False,true", {}, {"1", "0", "1"}},
      {"a protected column's boolean too", "true", QStringLiteral("ba_image"), {"1"}},
      {"a text beginning with true stays", "trueish,falsey,not true", {}, {"trueish", "falsey", "not true"}},
      {"a decoded boolean", "0x0Atrue0x0D", {}, {"1"}},
      {"numbers stay text", "007,1.50", {}, {"007", "1.50"}},
      {"UTF-8 passes through", "Dąbrowski,Zoë", {}, {"Dąbrowski", "Zoë"}},
  };
  for (const Case& c : cases) {
    // The column "name" is not protected, so a case without a column has its codes decoded.
    EXPECT_EQ(cells(c.line, c.column.isEmpty() ? QStringLiteral("name") : c.column), c.expected) << c.name;
  }
}

TEST(SyncCsvTest, ProtectedColumnsAndBase64Payloads) {
  for (const char* name : {"ba_image", "BA_IMAGE", "query_sql", "reference_points", "google_map_json", "face_embedding",
                           "driver_license_no", "polygon"}) {
    EXPECT_TRUE(isProtectedColumn(QString::fromLatin1(name))) << name;
  }
  for (const char* name : {"image", "name", "query", "map_json"}) EXPECT_FALSE(isProtectedColumn(QString::fromLatin1(name))) << name;

  EXPECT_TRUE(looksLikeBase64Payload(QByteArray(64, 'A')));
  EXPECT_TRUE(looksLikeBase64Payload(QByteArray(QByteArray(60, 'A') + "+/==")));
  // 62 characters and the two of the line end make 64, so CR and LF count towards the length and
  // are accepted as characters.
  EXPECT_TRUE(looksLikeBase64Payload(QByteArray(QByteArray(62, 'A') + "\r\n")));
  EXPECT_FALSE(looksLikeBase64Payload(QByteArray(60, 'A')));        // too short
  EXPECT_FALSE(looksLikeBase64Payload(QByteArray(65, 'A')));        // not a multiple of 4
  EXPECT_FALSE(looksLikeBase64Payload(QByteArray(QByteArray(63, 'A') + ",")));  // a character outside the set
}

TEST(SyncCsvTest, EveryLineEnd) {
  EXPECT_EQ(lines("h\na\r\nb\rc\n\nd"), (QStringList{"h", "a", "b", "c", "", "d"}));
  EXPECT_EQ(lines("a\r\n"), QStringList{"a"});
  // A CR takes only a directly following LF with it. Here the first CR ends "a" and the CR LF
  // after it ends an empty line; LF followed by CR is likewise two line ends.
  EXPECT_EQ(lines("a\r\r\nb"), (QStringList{"a", "", "b"}));
  EXPECT_EQ(lines("a\n\rb"), (QStringList{"a", "", "b"}));
  EXPECT_EQ(lines("only"), QStringList{"only"});
  EXPECT_EQ(lines(""), QStringList{});
  // A file of CR line ends only reads as many lines as it has.
  QByteArray crOnly;
  for (int i = 0; i < 1000; ++i) crOnly += QByteArray::number(i) + '\r';
  const QStringList crLines = lines(crOnly);
  ASSERT_EQ(crLines.size(), 1000);
  EXPECT_EQ(crLines.last(), QStringLiteral("999"));
  // The text holds "a", an empty line and "b", and the final line end opens no further line. The
  // flag leaves the empty line out, hence 3 and 2.
  EXPECT_EQ(countLines("a\n\nb\r\n", false), 3);
  EXPECT_EQ(countLines("a\n\nb\r\n", true), 2);
}

TEST(SyncCsvTest, HeaderIsOrdinaryCsvTrimmed) {
  // The separator at the end adds an empty name, so each name keeps the position of its column.
  EXPECT_EQ(parseHeader(" id , first_name,\"last, name\",\"say \"\"hi\"\"\","),
            (QStringList{"id", "first_name", "last, name", "say \"hi\"", ""}));
}

TEST(SyncCsvTest, Integers) {
  EXPECT_EQ(parseInteger(" 42 "), 42);
  EXPECT_EQ(parseInteger("-7"), -7);
  EXPECT_EQ(parseInteger("+7"), 7);
  EXPECT_EQ(parseInteger("9223372036854775807"), std::numeric_limits<qint64>::max());
  EXPECT_EQ(parseInteger("-9223372036854775808"), std::numeric_limits<qint64>::min());
  // The last text is one above the largest qint64 and must be refused, not wrapped or clamped.
  for (const char* text : {"", " ", "-", "1.0", "12a", "0x1F", "9223372036854775808"}) {
    EXPECT_FALSE(parseInteger(text)) << text;
  }
}

TEST(SyncCsvTest, PlainCsvRecordsWithAnyLineEnd) {
  // The empty line between the two data records must yield no record.
  const QByteArray crlf = "id,embedding\r\n1,\"QUJD\"\r\n\r\n2,\"a,\"\"b\"\"\r\nc\"\r\n";
  QByteArray lf = crlf;
  lf.replace("\r\n", "\n");
  for (const QByteArray& text : {crlf, lf}) {
    PlainCsvReader reader(text);
    EXPECT_EQ(reader.next(), (QList<QByteArray>{"id", "embedding"}));
    EXPECT_EQ(reader.next(), (QList<QByteArray>{"1", "QUJD"}));
    const auto quoted = reader.next();
    ASSERT_TRUE(quoted);
    EXPECT_EQ(quoted->at(0), "2");
    // The line end inside the quotes differs between the two texts, so only the part before it is
    // compared.
    EXPECT_TRUE(quoted->at(1).startsWith("a,\"b\"")) << quoted->at(1).constData();
    EXPECT_FALSE(reader.next());
  }
  // The last record has no line end and is still returned.
  PlainCsvReader crOnly("a,b\rc,d");
  EXPECT_EQ(crOnly.next(), (QList<QByteArray>{"a", "b"}));
  EXPECT_EQ(crOnly.next(), (QList<QByteArray>{"c", "d"}));
}

}  // namespace
}  // namespace ktr
