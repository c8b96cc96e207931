#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace ktr::sync_csv {

// The server's CSV files of the table synchronisation. They are not RFC 4180:
//
// - One row a line; a line ends with LF, CR LF or CR, and an empty line is no row.
// - The header line is ordinary CSV (cells in double quotes may hold commas and doubled quotes);
//   each name is trimmed.
// - Data cells are separated by ","; a cell that begins with "<<<" runs to the next ">>>" and
//   may hold commas (protected cell). There is no other quoting: a double quote is an ordinary
//   character. Every cell stays text; an empty cell is the empty text.
// - Inside a cell the server writes "," as "0x2C", a line feed as "0x0A" and a carriage return
//   as "0x0D". The reader turns them back, except in a protected column (see isProtectedColumn)
//   and in a cell that looks like Base64 data, where such a text is part of the value.
// - Then a cell that reads "true" or "false" (any case, blanks around) becomes "1" or "0".
//
// Everything here works on bytes and is safe on any thread.

// Cuts a buffer into lines, any of the three line ends; the views point into the buffer.
class LineReader {
 public:
  explicit LineReader(QByteArrayView text) : text_(text) {}
  // The next line without its line end; nothing at the end of the buffer. A buffer that ends
  // with a line end has no empty last line.
  std::optional<QByteArrayView> next();
  // Where the next line starts.
  qsizetype position() const { return position_; }

 private:
  QByteArrayView text_;
  qsizetype position_ = 0;
  // The next LF and CR at or after position_ (the text's size when there is none), kept between
  // calls so that a file of one kind of line end is scanned once, not once a line.
  qsizetype nextLf_ = -1;
  qsizetype nextCr_ = -1;
};

// The number of lines LineReader gives for `text`; with `nonEmptyOnly`, of those not empty.
qsizetype countLines(QByteArrayView text, bool nonEmptyOnly);

// The cells of a header line, trimmed (ordinary CSV: "," separated, double quotes optional).
QStringList parseHeader(QByteArrayView line);

// One cell of a data line as split: its bytes, or where they lie in the line.
struct RawCell {
  QByteArrayView view;  // into the line, when `joined` is empty
  QByteArray joined;    // a protected cell with text after its ">>>": the two parts together

  QByteArrayView bytes() const { return joined.isEmpty() ? view : QByteArrayView(joined); }
};

// Splits a data line into `cells` (cleared first). An empty line gives one empty cell.
void splitDataLine(QByteArrayView line, QList<RawCell>& cells);

// Whether the server's codes stay as they are in this column: a name (in lower case) that is
// ba_image, query_sql, reference_points or google_map_json, or contains embedding, license or
// polygon.
bool isProtectedColumn(const QString& name);

// At least 64 characters, a multiple of 4, and only A-Z a-z 0-9 + / = CR LF.
bool looksLikeBase64Payload(QByteArrayView cell);

// The value a cell stands for. `cell` is returned itself (shared, not copied) when nothing
// changes, so a caller that keeps the bytes of a mapped file keeps pointing into them.
QByteArray convertCell(const QByteArray& cell, bool protectedColumn);

// The cell's text trimmed and read as a decimal integer (an optional sign); nothing otherwise.
std::optional<qint64> parseInteger(QByteArrayView cell);

// An ordinary CSV file (RFC 4180: "," separated, cells in double quotes may hold commas, line
// ends and doubled quotes), as the embeddings file is written, with any of the three line ends.
class PlainCsvReader {
 public:
  explicit PlainCsvReader(QByteArrayView text) : text_(text) {}
  // The next record's cells; nothing at the end. Empty lines are skipped.
  std::optional<QList<QByteArray>> next();

 private:
  QByteArrayView text_;
  qsizetype position_ = 0;
};

}  // namespace ktr::sync_csv
