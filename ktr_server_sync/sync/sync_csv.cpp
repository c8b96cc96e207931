/*
 * Turns the bytes of CSV files into cells and values, in two separate paths. For table files,
 * LineReader cuts the buffer into lines, the first is split by the quote-aware header parser,
 * later ones by splitDataLine, and a caller passes the cells through convertCell to decode codes
 * and booleans. The embeddings format goes through PlainCsvReader instead, which keeps its own
 * position because a quoted cell may span lines. Both paths share the helpers at the top, which
 * use the text's size as "not found" and advance a position given by reference.
 */
#include "ktr_server_sync/sync/sync_csv.h"

#include <cstring>
#include <limits>

namespace ktr::sync_csv {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

QByteArrayView trimmed(QByteArrayView text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.sliced(begin, end - begin);
}

// Gives the text's size when `c` is absent, so callers can slice up to the result without a
// separate case. The early return also keeps memchr from being called on an empty range.
qsizetype find(QByteArrayView text, char c, qsizetype from) {
  if (from >= text.size()) return text.size();
  const void* found = std::memchr(text.data() + from, c, size_t(text.size() - from));
  return found ? static_cast<const char*>(found) - text.data() : text.size();
}

// Where the server's code "0x2C", "0x0A" or "0x0D" begins at `at` (which holds an "x"), its
// character; nothing otherwise.
std::optional<char> codeAt(QByteArrayView cell, qsizetype x) {
  // The bounds come first, since an "x" may be the first byte or one of the last two. The match is
  // case-sensitive: "0x2c" is not a code and stays as text.
  if (x < 1 || x + 2 >= cell.size() || cell[x - 1] != '0') return std::nullopt;
  const char high = cell[x + 1];
  const char low = cell[x + 2];
  if (high == '2' && low == 'C') return ',';
  if (high == '0' && low == 'A') return '\n';
  if (high == '0' && low == 'D') return '\r';
  return std::nullopt;
}

bool hasCode(QByteArrayView cell) {
  for (qsizetype x = find(cell, 'x', 0); x < cell.size(); x = find(cell, 'x', x + 1)) {
    if (codeAt(cell, x)) return true;
  }
  return false;
}

// Copies the stretches between codes and puts one character in place of each four-byte code. In
// "a0x2Cb" the "x" is at 2: "a" is appended, then ",", and `copied` becomes 5, so the tail adds
// "b". A single pass reads only the original bytes, so a code that decoding happens to form is not
// decoded again: "0x0x2C" gives "0x,".
QByteArray decodeCodes(QByteArrayView cell) {
  QByteArray decoded;
  decoded.reserve(cell.size());
  qsizetype copied = 0;
  for (qsizetype x = find(cell, 'x', 0); x < cell.size(); x = find(cell, 'x', x + 1)) {
    const std::optional<char> code = codeAt(cell, x);
    if (!code || x - 1 < copied) continue;
    decoded.append(cell.sliced(copied, x - 1 - copied));
    decoded.append(*code);
    copied = x + 3;
    x += 2;
  }
  decoded.append(cell.sliced(copied));
  return decoded;
}

// `word` must be in lower case, because only the letters of `text` are folded.
bool equalsIgnoringCase(QByteArrayView text, const char* word) {
  const qsizetype length = qsizetype(std::strlen(word));
  if (text.size() != length) return false;
  for (qsizetype i = 0; i < length; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// Consumes the line end at `position` (CR LF, CR or LF); false when there is none.
bool skipLineEnd(QByteArrayView text, qsizetype& position) {
  if (position >= text.size()) return false;
  if (text[position] == '\r') {
    ++position;
    if (position < text.size() && text[position] == '\n') ++position;
    return true;
  }
  if (text[position] == '\n') {
    ++position;
    return true;
  }
  return false;
}

// One RFC 4180 field from `position`, which is left on the separator or line end after it.
QByteArray plainField(QByteArrayView text, qsizetype& position) {
  QByteArray field;
  if (position < text.size() && text[position] == '"') {
    ++position;
    for (;;) {
      const qsizetype quote = find(text, '"', position);
      field.append(text.sliced(position, quote - position));
      position = quote;
      if (quote >= text.size()) break;  // never closed: the rest belongs to the field
      // A doubled quote stands for one and the field goes on after both, so "" inside quotes never
      // ends it.
      if (quote + 1 < text.size() && text[quote + 1] == '"') {
        field.append('"');
        position = quote + 2;
        continue;
      }
      position = quote + 1;
      break;
    }
  }
  // Unquoted text, or what follows a closing quote before the separator.
  const qsizetype start = position;
  // The quoted part is already in `field`, so text after the closing quote is joined to it: "ab"cd
  // gives abcd.
  while (position < text.size() && text[position] != ',' && text[position] != '\r' && text[position] != '\n') {
    ++position;
  }
  field.append(text.sliced(start, position - start));
  return field;
}

}  // namespace

std::optional<QByteArrayView> LineReader::next() {
  const qsizetype size = text_.size();
  if (position_ >= size) return std::nullopt;
  // A remembered position is searched again only once the reader has passed it; the initial -1
  // forces the first search. For "a\r\nb" the first call finds LF at 2 and CR at 1, returns "a"
  // and moves to 3; both are then stale, and the second call finds neither and returns "b".
  if (nextLf_ < position_) nextLf_ = find(text_, '\n', position_);
  if (nextCr_ < position_) nextCr_ = find(text_, '\r', position_);
  const qsizetype end = std::min(nextLf_, nextCr_);
  const QByteArrayView line = text_.sliced(position_, end - position_);
  position_ = end;
  if (!skipLineEnd(text_, position_)) position_ = size;
  return line;
}

qsizetype countLines(QByteArrayView text, bool nonEmptyOnly) {
  LineReader lines(text);
  qsizetype count = 0;
  while (const auto line = lines.next()) {
    if (!nonEmptyOnly || !line->isEmpty()) ++count;
  }
  return count;
}

QStringList parseHeader(QByteArrayView line) {
  QStringList names;
  qsizetype position = 0;
  for (;;) {
    names << QString::fromUtf8(plainField(line, position)).trimmed();
    // A comma always announces another name, so a header ending in one yields an empty last name,
    // which keeps names and data cells aligned by index.
    if (position >= line.size() || line[position] != ',') break;
    ++position;
  }
  return names;
}

void splitDataLine(QByteArrayView line, QList<RawCell>& cells) {
  cells.clear();
  qsizetype position = 0;
  for (;;) {
    RawCell cell;
    if (line.sliced(position).startsWith("<<<")) {
      const qsizetype start = position + 3;
      const qsizetype close = line.indexOf(QByteArrayView(">>>"), start);
      // Setting the position to the line's size ends the loop, so commas in the unclosed cell do
      // not split it.
      if (close < 0) {
        // Never closed: the rest of the line is the cell.
        cell.view = line.sliced(start);
        position = line.size();
      } else {
        cell.view = line.sliced(start, close - start);
        position = close + 3;
        const qsizetype separator = find(line, ',', position);
        // The two parts are not adjacent in the line, so one view cannot cover them and they are
        // copied together: <<<a,b>>>c,d gives the cells "a,bc" and "d".
        if (separator > position) {
          cell.joined = cell.view.toByteArray() + line.sliced(position, separator - position).toByteArray();
        }
        position = separator;
      }
    } else {
      const qsizetype separator = find(line, ',', position);
      cell.view = line.sliced(position, separator - position);
      position = separator;
    }
    cells.append(std::move(cell));
    if (position >= line.size()) break;
    ++position;  // the separator; a line that ends with one has an empty last cell
  }
}

bool isProtectedColumn(const QString& name) {
  const QString lower = name.toLower();
  return lower == QLatin1String("ba_image") || lower == QLatin1String("query_sql") ||
         lower == QLatin1String("reference_points") || lower == QLatin1String("google_map_json") ||
         lower.contains(QLatin1String("embedding")) || lower.contains(QLatin1String("license")) ||
         lower.contains(QLatin1String("polygon"));
}

// Tests the shape only and decodes nothing. The codes consist of Base64 characters themselves, so
// a payload may contain one by chance, and replacing it would corrupt the data.
bool looksLikeBase64Payload(QByteArrayView cell) {
  if (cell.size() < 64 || cell.size() % 4 != 0) return false;
  for (const char c : cell) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                         c == '/' || c == '=' || c == '\r' || c == '\n';
    if (!allowed) return false;
  }
  return true;
}

QByteArray convertCell(const QByteArray& cell, bool protectedColumn) {
  static const QByteArray one = QByteArrayLiteral("1");
  static const QByteArray zero = QByteArrayLiteral("0");
  QByteArray value = cell;
  // The cell is replaced only when it really holds a code; otherwise `value` goes on sharing the
  // caller's bytes.
  if (!protectedColumn && hasCode(cell) && !looksLikeBase64Payload(cell)) value = decodeCodes(cell);
  // Trimming comes after decoding, so "true0x0A" becomes "1". It serves the comparison alone: any
  // other value keeps its blanks. Protected columns take part in this step too.
  const QByteArrayView word = trimmed(value);
  if (equalsIgnoringCase(word, "true")) return one;
  if (equalsIgnoringCase(word, "false")) return zero;
  return value;
}

std::optional<qint64> parseInteger(QByteArrayView cell) {
  const QByteArrayView text = trimmed(cell);
  qsizetype i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // Empty text and a lone sign have no digits and are not numbers.
  if (i == text.size()) return std::nullopt;
  quint64 magnitude = 0;
  const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1 : quint64(std::numeric_limits<qint64>::max());
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const quint64 digit = quint64(c - '0');
    // Tests for overflow before multiplying. With the positive limit 9223372036854775807 and a
    // magnitude of 922337203685477580, a digit 7 passes, while 8 lowers the bound to
    // 922337203685477579 and is refused. The negative limit is one higher, so there 8 passes.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  // The smallest qint64 has a magnitude that qint64 cannot hold, so it is returned directly
  // instead of being negated.
  if (negative) return magnitude == quint64(std::numeric_limits<qint64>::max()) + 1 ? std::numeric_limits<qint64>::min()
                                                                                      : -qint64(magnitude);
  return qint64(magnitude);
}

std::optional<QList<QByteArray>> PlainCsvReader::next() {
  // Skipping happens only between records; line ends inside quotes are consumed by plainField and
  // stay in the cell.
  while (position_ < text_.size() && (text_[position_] == '\r' || text_[position_] == '\n')) {
    skipLineEnd(text_, position_);
  }
  if (position_ >= text_.size()) return std::nullopt;
  QList<QByteArray> cells;
  for (;;) {
    cells << plainField(text_, position_);
    if (position_ < text_.size() && text_[position_] == ',') {
      ++position_;
      continue;
    }
    // The field stopped at a line end or at the end of the text; in the latter case this does
    // nothing and the next call returns nothing.
    skipLineEnd(text_, position_);
    return cells;
  }
}

}  // namespace ktr::sync_csv
