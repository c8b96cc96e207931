/*
 * Reads Wiegand definitions written as INI text into WiegandFormat values and keeps the enabled
 * ones in one list for the whole process. Text from the asset file or from Base64 is decoded as
 * UTF-8 and goes to loadFromText; parseWiegandFormats then repairs it, cuts it into sections and
 * gives each to a SectionReader. A WiegandError fails the whole text and leaves the current list
 * in place, while smaller mistakes are logged and cost only a field, the parity ranges or one
 * format. The list is replaced whole under a mutex.
 */
#include "keltrin2/wiegand/wiegand_format_factory.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QStringDecoder>

#include <limits>
#include <map>
#include <utility>

#include "keltrin2/wiegand/wiegand_log.h"

namespace ktr {
namespace {

const QString kDefaultAssetPath = QStringLiteral(":/assets/wf_ini");

// The mutex guards both other members. The list is never null and is not changed once published; a
// new load puts another one in its place.
struct SharedState {
  QMutex mutex;
  WiegandFormatFactory::FormatList enabled = std::make_shared<const std::vector<WiegandFormat>>();
  QString assetPath = kDefaultAssetPath;
};

SharedState& shared() {
  static SharedState state;
  return state;
}

QString quotedText(const QString& text) { return u'\'' + text + u'\''; }

void report(const QString& message) {
  qCWarning(lcWiegand).noquote() << QStringLiteral("Wiegand format error: ") + message;
}

bool isSpace(QChar c) { return c.isSpace(); }

QString withoutLeadingSpace(const QString& line) {
  qsizetype first = 0;
  while (first < line.size() && isSpace(line[first])) ++first;
  return line.mid(first);
}

// Lines as they end at LF, CR LF or CR.
QStringList splitLines(const QString& text, bool loneCarriageReturnEnds) {
  QStringList lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'\n') {
      // The CR of a CR LF is cut off here. Testing i > start first keeps text[i - 1] from reaching
      // index -1 when the text opens with a LF.
      const qsizetype end = i > start && text[i - 1] == u'\r' ? i - 1 : i;
      lines << text.mid(start, end - start);
      start = i + 1;
    } else if (loneCarriageReturnEnds && text[i] == u'\r' && (i + 1 == text.size() || text[i + 1] != u'\n')) {
      lines << text.mid(start, i - start);
      start = i + 1;
    }
  }
  lines << text.mid(start);
  return lines;
}

// ---- The INI reader ---------------------------------------------------------------------------

struct IniSection {
  QString name;
  // In the order of their first appearance; a repeated key keeps its last value.
  std::vector<std::pair<QString, QString>> entries;
};

// The name of a section header line, or nothing when the line is not one.
std::optional<QString> headerName(const QString& line) {
  if (!line.startsWith(u'[')) return std::nullopt;
  const qsizetype close = line.lastIndexOf(u']');
  if (close < 1) return std::nullopt;
  for (qsizetype i = close + 1; i < line.size(); ++i) {
    if (!isSpace(line[i])) return std::nullopt;
  }
  return line.mid(1, close - 1);
}

std::vector<IniSection> readIni(const QString& text) {
  QStringList logical;
  for (const QString& line : splitLines(text, /*loneCarriageReturnEnds=*/true)) {
    const QString stripped = withoutLeadingSpace(line);
    if (stripped.isEmpty() || stripped.startsWith(u';') || stripped.startsWith(u'#')) continue;
    // An indented line continues the one before it, joined without a separator. Continuations that
    // hold an '=' rely on this, since fixContinuationLines leaves them alone. Blank and comment
    // lines are already dropped, so they may stand in between.
    if (isSpace(line[0]) && !logical.isEmpty()) {
      logical.last() += stripped;
      continue;
    }
    logical << line;
  }

  // Section names and, for the last section, where each of its keys stands in its entries: a
  // text of many sections or keys reads in time linear in its size.
  QSet<QString> names;
  QHash<QString, size_t> positions;
  std::vector<IniSection> sections;
  for (const QString& line : logical) {
    if (const std::optional<QString> name = headerName(line); name && !name->trimmed().isEmpty()) {
      if (name->compare(u"default", Qt::CaseInsensitive) == 0) {
        throw WiegandError(QStringLiteral("Invalid section name: \"") + *name + u'"');
      }
      // Repeated headers were numbered by fixDuplicateSections, but a number can meet a written
      // name: '[A]', '[A]', '[A_2]' yields 'A_2' twice and fails here.
      if (names.contains(*name)) throw WiegandError(QStringLiteral("Duplicate section: \"") + *name + u'"');
      names.insert(*name);
      sections.push_back({*name, {}});
      positions.clear();
      continue;
    }
    // The first '=' divides the line, so a value may hold more of them, as in 'output
    // format=%EMPLOYEE_NO_DIGITS=5%'. Neither side is trimmed: 'enabled =true' gives the key
    // 'enabled ', which readEntry does not know.
    const qsizetype equals = line.indexOf(u'=');
    if (equals < 0) throw WiegandError(QStringLiteral("Unrecognized line: \"") + line + u'"');
    // Entries before the first section belong to none and are not read.
    if (sections.empty()) continue;
    std::vector<std::pair<QString, QString>>& entries = sections.back().entries;
    QString key = line.left(equals);
    // Keys are compared as written here. 'Enabled' and 'enabled' make two entries, and as
    // readEntry gets both in lower case, the one standing later takes effect.
    if (const auto found = positions.constFind(key); found != positions.cend()) {
      entries[*found].second = line.mid(equals + 1);
    } else {
      positions.insert(key, entries.size());
      entries.emplace_back(std::move(key), line.mid(equals + 1));
    }
  }
  return sections;
}

// ---- One section ------------------------------------------------------------------------------

bool parseBool(const QString& value) {
  // Other spellings, such as 'yes', '1' or a value with a space around it, throw and fail the
  // whole text.
  if (value == u"True" || value == u"true" || value == u"TRUE") return true;
  if (value == u"False" || value == u"false" || value == u"FALSE") return false;
  throw WiegandError(quotedText(value) + QStringLiteral(" is not a valid bool"));
}

ReadDirection parseDirection(const QString& value) {
  if (value == u"LEFT_TO_RIGHT") return ReadDirection::leftToRight;
  if (value == u"RIGHT_TO_LEFT") return ReadDirection::rightToLeft;
  throw WiegandError(QStringLiteral("invalid read direction '") + value +
                     QStringLiteral("'. Must be either 'LEFT_TO_RIGHT' or 'RIGHT_TO_LEFT'"));
}

// The end of a range whose last position is `inclusiveEnd`.
qint64 exclusiveEnd(qint64 inclusiveEnd) {
  return inclusiveEnd == std::numeric_limits<qint64>::max() ? inclusiveEnd : inclusiveEnd + 1;
}

// Collects one section into a format. Entries are taken in text order, while parity and numbered
// pieces wait in parity_ and numbered_ until all entries have been seen. Call read() once per
// reader, as it moves the format out, and keep the section alive meanwhile, as only a reference to
// it is held.
class SectionReader {
 public:
  explicit SectionReader(const IniSection& section) : section_(section) { format_.name = section.name; }

  // The section's format, or nothing when the section is skipped. Throws WiegandError when the
  // section fails the whole text.
  std::optional<WiegandFormat> read() {
    // A skipped section is still read to its end: a value that fails the whole text fails it
    // there too.
    bool skipped = false;
    for (const auto& [key, value] : section_.entries) {
      if (!readEntry(key.toLower(), key, value)) skipped = true;
    }
    // Leaves before the required keys are checked, so a skipped section does not fail the text for
    // a missing one.
    if (skipped) return std::nullopt;
    finishParity();
    // Has to follow the plain fields: a numbered field replaces a plain one of the same key in its
    // place, or else comes after them.
    finishNumberedPieces();
    if (!hasEnabled_) missing(QStringLiteral("enabled"));
    if (!hasReverseByteOrder_) missing(QStringLiteral("reverse byte order"));
    if (!hasNumberBits_) missing(QStringLiteral("number bits"));
    return std::move(format_);
  }

 private:
  [[noreturn]] void missing(const QString& key) const {
    throw WiegandError(QStringLiteral("Missing required key ") + quotedText(key) + QStringLiteral(" in ") +
                       quotedText(section_.name));
  }

  std::optional<qint64> integer(const QString& key, const QString& value) const {
    const std::optional<qint64> number = parseWiegandInteger(value);
    if (!number) {
      report(QStringLiteral("Invalid int for ") + quotedText(key) + QStringLiteral(" in ") + quotedText(section_.name) +
             QStringLiteral(": ") + quotedText(value));
    }
    return number;
  }

  // False when the section is to be skipped.
  bool readEntry(const QString& key, const QString& writtenKey, const QString& value) {
    if (key == u"enabled") {
      format_.enabled = parseBool(value);
      hasEnabled_ = true;
    } else if (key == u"reverse byte order") {
      format_.reverseByteOrder = parseBool(value);
      hasReverseByteOrder_ = true;
    } else if (key == u"number bits") {
      const std::optional<qint64> bits = integer(writtenKey, value);
      if (!bits || *bits == 0) {
        report(QStringLiteral("Invalid or zero 'number bits' in ") + quotedText(section_.name) + QStringLiteral(": ") +
               quotedText(value) + QStringLiteral(". Skipping format."));
        return false;
      }
      format_.numberBits = *bits;
      hasNumberBits_ = true;
    } else if (key == u"parity even start") {
      parity_[0] = integer(writtenKey, value);
    } else if (key == u"parity even end") {
      parity_[1] = integer(writtenKey, value);
    } else if (key == u"parity odd start") {
      parity_[2] = integer(writtenKey, value);
    } else if (key == u"parity odd end") {
      parity_[3] = integer(writtenKey, value);
    } else if (key == u"trim output") {
      format_.trimOutput = parseBool(value);
    } else if (key == u"output format") {
      format_.outputFormatter = OutputFormatter::fromTemplate(value);
    } else if (key == u"required_facility_codes") {
      // Codes stay text with their leading zeros, and empty parts are left out: '007, ,12' gives
      // '007' and '12'. A key without any code still sets the list, empty, which differs from
      // having no key at all.
      QStringList codes;
      for (const QString& code : value.split(u',')) {
        if (!code.trimmed().isEmpty()) codes << code.trimmed();
      }
      format_.requiredFacilityCodes = codes;
    } else if (key.startsWith(u"field ")) {
      // The number after 'field ' is not looked at; the order in the text decides, so 'field 2'
      // written above 'field 1' comes first.
      readField(value);
    }
    return true;
  }

  // Reads name, first position, bit count, direction and, if given, value format and offset.
  // 'Facility Code, 17, 8, LEFT_TO_RIGHT' becomes the key facility_code with the range [17, 25). A
  // faulty field is reported and left out while the format still loads; an unknown direction
  // throws instead.
  void readField(const QString& value) {
    QStringList parts = value.split(u',');
    for (QString& part : parts) part = part.trimmed();
    // Tested before the number of parts, so that 'Not Defined' may stand alone and is passed over
    // without a warning.
    if (parts.first() == u"Not Defined") return;
    const auto invalid = [&](const char* what) {
      report(QString::fromLatin1(what) + quotedText(section_.name) + QStringLiteral(": ") + quotedText(value));
    };
    if (parts.size() < 4 || parts.size() > 6) return invalid("Invalid field length in ");

    QString name = parts[0];
    std::optional<qint64> pieceNumber;
    if (name.endsWith(u')') && name.contains(u'(')) {
      const qsizetype open = name.lastIndexOf(u'(');
      // 'Employee No (2)' is piece 2 of employee_no: size 15, less the '(' at 12, less 2 leaves
      // one character, the '2'.
      pieceNumber = parseWiegandInteger(QStringView(name).mid(open + 1, name.size() - open - 2));
      if (!pieceNumber || *pieceNumber < 1) return invalid("Invalid field placement in ");
      name = name.left(open).trimmed();
    }
    const std::optional<qint64> first = parseWiegandInteger(parts[1]);
    const std::optional<qint64> count = parseWiegandInteger(parts[2]);
    qint64 end = 0;
    if (!first || !count || __builtin_add_overflow(*first, *count, &end)) return invalid("Invalid start/length in ");

    // Gives the spelling used by wiegand_keys and by output templates once in lower case:
    // 'Employee No' becomes 'employee_no'.
    const QString key = name.toLower().replace(u' ', u'_');
    const FieldPiece piece{{*first, end}, parseDirection(parts[3])};
    if (parts.size() >= 5) {
      const QString valueFormat = parts[4].toUpper();
      if (valueFormat == u"HEX") format_.fieldValueFormats.insert(key, FieldValueFormat::hex);
      if (valueFormat == u"DEC") format_.fieldValueFormats.insert(key, FieldValueFormat::decimal);
    }
    if (parts.size() == 6) format_.fieldOffsets.insert(key + QStringLiteral("_offset"), parts[5]);

    if (pieceNumber) {
      auto found = numbered_.find(key);
      if (found == numbered_.end()) {
        numberedOrder_.push_back(key);
        found = numbered_.emplace(key, std::map<qint64, FieldPiece>{}).first;
      }
      found->second.insert_or_assign(*pieceNumber, piece);
      return;
    }
    setField({key, {piece}});
  }

  // A field replaces one of the same key in its place; a new key goes to the end.
  void setField(WiegandField field) {
    // Keeps one field per key, so the first match in WiegandFormat::field is the only one. Fields
    // are replaced or appended but not removed, which keeps the stored positions right.
    if (const auto found = fieldPositions_.constFind(field.key); found != fieldPositions_.cend()) {
      format_.fields[*found] = std::move(field);
      return;
    }
    fieldPositions_.insert(field.key, format_.fields.size());
    format_.fields.push_back(std::move(field));
  }

  void finishParity() {
    int given = 0;
    for (const auto& value : parity_) given += value.has_value() ? 1 : 0;
    // All four or none: with fewer, neither range is set and the format loads without them. A
    // start of 13 and an inclusive end of 24 become [13, 25), twelve bits.
    if (given == 4) {
      format_.parityEvenRange = IntRangeIE{*parity_[0], exclusiveEnd(*parity_[1])};
      format_.parityOddRange = IntRangeIE{*parity_[2], exclusiveEnd(*parity_[3])};
    } else if (given > 0) {
      report(QStringLiteral("Incomplete parity definition in ") + quotedText(section_.name));
    }
  }

  void finishNumberedPieces() {
    for (const QString& key : numberedOrder_) {
      const std::map<qint64, FieldPiece>& pieces = numbered_.at(key);
      WiegandField field{key, {}};
      qint64 expected = 1;
      for (const auto& [number, piece] : pieces) {
        // The map runs in rising order, so the pieces must count 1, 2, 3. With 1 and 3 the loop
        // stops at 3 with one piece of two kept, and the size test below drops the whole numbered
        // field.
        if (number != expected++) break;
        field.pieces.push_back(piece);
      }
      if (field.pieces.size() != pieces.size()) {
        report(QStringLiteral("Non-consecutive field indices in ") + quotedText(section_.name) + QStringLiteral(" for ") +
               quotedText(key));
        continue;
      }
      setField(std::move(field));
    }
  }

  const IniSection& section_;
  WiegandFormat format_;
  bool hasEnabled_ = false;
  bool hasReverseByteOrder_ = false;
  bool hasNumberBits_ = false;
  // Even start, even end, odd start, odd end.
  std::optional<qint64> parity_[4];
  // Where each field key stands in the format's fields.
  QHash<QString, size_t> fieldPositions_;
  std::map<QString, std::map<qint64, FieldPiece>> numbered_;
  std::vector<QString> numberedOrder_;
};

void replaceEnabled(const std::vector<WiegandFormat>& formats) {
  // Built before the lock is taken, so readers wait only for the pointer to change.
  auto enabled = std::make_shared<std::vector<WiegandFormat>>();
  for (const WiegandFormat& format : formats) {
    if (format.enabled) enabled->push_back(format);
  }
  SharedState& state = shared();
  const QMutexLocker lock(&state.mutex);
  state.enabled = std::move(enabled);
}

std::optional<QString> decodeUtf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8);
  // Naming QString matters: the decoder's call returns a proxy that decodes on conversion, so with
  // auto hasError() would be asked before any decoding.
  QString text = decoder(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

bool fail(QString* error, const QString& message) {
  if (error) *error = message;
  return false;
}

}  // namespace

WiegandFormatFactory::FormatList WiegandFormatFactory::wiegandFormatsEnabled() {
  SharedState& state = shared();
  const QMutexLocker lock(&state.mutex);
  // Hands out a copy of the pointer, so a caller's list stays the same through later loads.
  return state.enabled;
}

void WiegandFormatFactory::clearWiegandFormatsEnabled() { replaceEnabled({}); }

// Joins lines broken without indentation: 'field 2=Facility Code, 17,' followed by '8,
// LEFT_TO_RIGHT' becomes one line. A line that holds an '=' or opens like a header or comment
// stays on its own. CR LF ends become LF, on which fixDuplicateSections splits.
QString WiegandFormatFactory::fixContinuationLines(const QString& text) {
  QStringList kept;
  for (const QString& line : splitLines(text, /*loneCarriageReturnEnds=*/false)) {
    const QString tested = withoutLeadingSpace(line);
    const bool continues = !kept.isEmpty() && !tested.isEmpty() && !tested.startsWith(u'[') &&
                           !tested.startsWith(u';') && !tested.startsWith(u'#') && !tested.contains(u'=');
    if (continues) {
      kept.last() += tested;
    } else {
      kept << line;
    }
  }
  return kept.join(u'\n');
}

// A second '[Std26]' becomes '[Std26_2]' and a third '[Std26_3]', so that readIni does not refuse
// the text for a repeated name.
QString WiegandFormatFactory::fixDuplicateSections(const QString& text) {
  QStringList lines = text.split(u'\n');
  QHash<QString, int> seen;
  for (QString& line : lines) {
    if (!line.startsWith(u'[')) continue;
    const qsizetype close = line.indexOf(u']');
    if (close < 0) continue;
    const QString name = line.mid(1, close - 1);
    const int count = ++seen[name];
    if (count > 1) line.insert(close, u'_' + QString::number(count));
  }
  return lines.join(u'\n');
}

std::optional<std::vector<WiegandFormat>> WiegandFormatFactory::parseWiegandFormats(const QString& text,
                                                                                      QString* error) {
  try {
    const std::vector<IniSection> sections = readIni(fixDuplicateSections(fixContinuationLines(text)));
    std::vector<WiegandFormat> formats;
    for (const IniSection& section : sections) {
      if (std::optional<WiegandFormat> format = SectionReader(section).read()) formats.push_back(std::move(*format));
    }
    return formats;
  } catch (const WiegandError& failure) {
    if (error) *error = failure.message();
    return std::nullopt;
  }
}

// The list changes only after the whole text has been read. A text without sections is no failure:
// it loads zero formats and so empties the list.
bool WiegandFormatFactory::loadFromText(const QString& text, QString* error) {
  const std::optional<std::vector<WiegandFormat>> formats = parseWiegandFormats(text, error);
  if (!formats) return false;
  replaceEnabled(*formats);
  return true;
}

bool WiegandFormatFactory::loadFromBase64(const QString& base64, QString* error) {
  // Nothing to load counts as success and, unlike an empty text given to loadFromText, keeps the
  // current list.
  if (base64.isEmpty()) return true;
  const QByteArray::FromBase64Result bytes =
      QByteArray::fromBase64Encoding(base64.toUtf8(), QByteArray::AbortOnBase64DecodingErrors);
  if (!bytes) return fail(error, QStringLiteral("The Wiegand definitions are not Base64 text"));
  const std::optional<QString> text = decodeUtf8(*bytes);
  if (!text) return fail(error, QStringLiteral("The Wiegand definitions are not UTF-8 text"));
  return loadFromText(*text, error);
}

bool WiegandFormatFactory::loadFromAssets() {
  QString path;
  {
    // The lock ends with this block. loadFromText takes the same mutex in replaceEnabled, and
    // QMutex is not recursive, so holding it longer would deadlock.
    SharedState& state = shared();
    const QMutexLocker lock(&state.mutex);
    path = state.assetPath;
  }
  QString error;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    error = QStringLiteral("cannot open ") + path + QStringLiteral(": ") + file.errorString();
  } else if (const std::optional<QString> text = decodeUtf8(file.readAll()); !text) {
    error = path + QStringLiteral(" is not UTF-8 text");
  } else if (loadFromText(*text, &error)) {
    return true;
  }
  qCWarning(lcWiegand).noquote() << QStringLiteral("Error loading Wiegand formats from assets: ") + error;
  return false;
}

void WiegandFormatFactory::setAssetPath(const QString& path) {
  SharedState& state = shared();
  const QMutexLocker lock(&state.mutex);
  state.assetPath = path;
}

void WiegandFormatFactory::reset() {
  SharedState& state = shared();
  const QMutexLocker lock(&state.mutex);
  // An empty list rather than null, so that the result of wiegandFormatsEnabled() can be
  // dereferenced without a test.
  state.enabled = std::make_shared<const std::vector<WiegandFormat>>();
  state.assetPath = kDefaultAssetPath;
}

}  // namespace ktr
