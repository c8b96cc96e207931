/*
 * Turns loosely typed values from rows and messages into dates, numbers and text, and back into
 * text where a format is needed. A `DatePattern` is split into tokens once, in its constructor,
 * and both `parse` and `format` then walk those tokens from left to right. `getDateTime` chooses
 * one pattern from the position of the separators and falls back to a second text, while
 * `tryParseFlexibleDate` tries ISO 8601 first and then a fixed list of patterns. Pattern errors
 * travel as an optional error text, the safe parsers report failure through -1 or an empty text,
 * and `base64toString` throws.
 */
#include "ktr_server_sync/helpers/conversion_helpers.h"

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>

#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/logging/error_reporting_service.h"

namespace ktr {
namespace {

// The category name is the one the hexadecimal conversions log under, so a single filter rule
// governs both.
Q_LOGGING_CATEGORY(lcConversion, "keltrin.conversion")

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }
// Letters outside ASCII do not count, so in a `DatePattern` they are literal text and not an
// unsupported field.
bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Local wall-clock time as a moment. Qt 6.4 gives an invalid QDateTime for a time that a
// daylight-saving jump skips; such a time is read with the offset in force before the jump,
// which lands it as far after the jump as it was after the jump's start (so a skipped local
// midnight becomes the first moment of that day).
QDateTime localMoment(QDate date, QTime time) {
  const QDateTime local(date, time, Qt::LocalTime);
  // Only a valid date with a valid time goes on to the repair below; anything else is returned
  // invalid for the caller to test.
  if (local.isValid() || !date.isValid() || !time.isValid()) return local;
  // A day before is safely before the jump and after any earlier one.
  const int offsetBefore = QDateTime(date, time, Qt::UTC).addDays(-1).toLocalTime().offsetFromUtc();
  // With a jump from 02:00 to 03:00 and +01:00 before it, the skipped 02:30 is 01:30 UTC, which
  // reads as 03:30 in the new offset.
  return QDateTime(date, time, Qt::OffsetFromUTC, offsetBefore).toLocalTime();
}

// Surrounding blanks, then an optional sign and decimal digits only, within 64 bits.
std::optional<qint64> parseWholeNumber(const QString& input) {
  const QString text = input.trimmed();
  qsizetype start = 0;
  if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) start = 1;
  // Refuses both the empty text and a lone sign; from here on the text has a first character to
  // look at.
  if (start == text.size()) return std::nullopt;
  // Every character after the sign must be a digit, so "+-5" is refused here, before its plus is
  // removed, and the conversion to Latin-1 loses nothing.
  for (qsizetype i = start; i < text.size(); ++i) {
    if (!isAsciiDigit(text[i])) return std::nullopt;
  }
  // from_chars takes a "-" but not a "+".
  const QByteArray digits = (text.front() == u'+' ? text.mid(1) : text).toLatin1();
  qint64 value = 0;
  // A number beyond 64 bits comes back as an error status, not as a wrapped value:
  // 9223372036854775807 is read, 9223372036854775808 is not.
  const auto [end, status] = std::from_chars(digits.constData(), digits.constData() + digits.size(), value);
  if (status != std::errc() || end != digits.constData() + digits.size()) return std::nullopt;
  return value;
}

// A real number as the reader has always shown one: the shortest digits that read back as the
// same number, in plain notation with at least one fraction digit from 1e-6 up to 1e21
// ("42.0", "12.5", "0.000001"), otherwise in exponent notation ("1e+21", "1.5e-7").
QString realText(double value) {
  if (std::isnan(value)) return QStringLiteral("NaN");
  if (std::isinf(value)) return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
  // Zero needs its own case because -0.0 < 0 is false, so the sign test at the end would lose its
  // minus.
  if (value == 0.0) return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

  // Without a precision `to_chars` writes the shortest digits that read back the same, far fewer
  // than 64 characters for a double, so the conversion cannot run out of room.
  char buffer[64];
  const auto converted =
      std::to_chars(std::begin(buffer), std::end(buffer), std::fabs(value), std::chars_format::scientific);
  const QString scientific = QString::fromLatin1(buffer, converted.ptr - buffer);  // "1.2345e+02"
  const qsizetype e = scientific.indexOf(u'e');
  // The digits without their point and the exponent are all that the layout needs: "1.2345e+02"
  // gives "12345" and 2, so the point goes after 3 digits and the text is "123.45".
  const QString digits = scientific.left(e).remove(u'.');
  const int exponent = scientific.mid(e + 1).toInt();
  const int point = exponent + 1;  // digits before the decimal point

  QString text;
  // The limits in numbers: 1e-6 has point -5 and stays plain, 1e-7 has -6 and does not; 1e20 has
  // point 21 and stays plain, 1e21 has 22 and does not.
  if (point > -6 && point <= 21) {
    if (point <= 0) {
      text = QStringLiteral("0.") + QString(-point, u'0') + digits;
    } else if (point >= digits.size()) {
      // Fills up with zeros to the decimal point: 1200 has the digits "12" and point 4, which
      // gives "1200.0".
      text = digits + QString(point - digits.size(), u'0') + QStringLiteral(".0");
    } else {
      text = digits.left(point) + u'.' + digits.mid(point);
    }
  } else {
    text = digits.left(1);
    if (digits.size() > 1) text += u'.' + digits.mid(1);
    // A negative exponent brings its own minus, so only the plus is added. Going through the
    // integer also drops the leading zero of "e-07".
    text += u'e' + QString(exponent >= 0 ? QStringLiteral("+") : QString()) + QString::number(exponent);
  }
  return value < 0 ? QString(u'-' + text) : text;
}

bool isRealNumber(const QVariant& value) {
  const int type = value.typeId();
  return type == QMetaType::Double || type == QMetaType::Float;
}

bool isNone(const QVariant& value) { return !value.isValid() || value.isNull(); }

// How a value that failed to convert is described in the log: its type and size, never its
// content, since row values include badge numbers and other credentials.
QString describeValue(const QVariant& value) {
  // The size is that of the value's text; a type that has no text form is reported with 0
  // characters.
  return QStringLiteral("%1 of %2 characters")
      .arg(QString::fromLatin1(value.metaType().name()))
      .arg(value.toString().size());
}

// An ISO 8601 date or date-time: the date with or without "-", then optionally "T" or a blank,
// the hour and optionally minutes, seconds and a fraction (with or without ":"), and a zone
// "Z" or an offset, optionally after a blank.
std::optional<QDateTime> parseIso8601(const QString& text) {
  // The back reference makes the second date separator equal the first: "2024-01-31" and
  // "20240131" match, "2024-0131" does not. A zone can only follow an hour.
  static const QRegularExpression iso(QStringLiteral(
      "^([0-9]{4})(-?)([0-9]{2})\\2([0-9]{2})"
      "(?:[T ]([0-9]{2})(?::?([0-9]{2})(?::?([0-9]{2})(?:[.,]([0-9]+))?)?)?"
      "(?: ?(?:([Zz])|([+-])([0-9]{2})(?::?([0-9]{2}))?))?)?$"));
  const QRegularExpressionMatch match = iso.match(text);
  if (!match.hasMatch()) return std::nullopt;
  // A group that took no part reads as 0, so a date alone means midnight and "T10" means 10:00:00.
  const auto number = [&match](int group) { return match.capturedView(group).toInt(); };

  const QDate date(number(1), number(3), number(4));
  // Milliseconds: the first three fraction digits; finer digits are dropped.
  const int milliseconds = match.hasCaptured(8) ? QString(match.captured(8) + QStringLiteral("00")).left(3).toInt() : 0;
  // The pattern checks only the number of digits; the ranges are checked here, so hour 24 and
  // second 60 are refused. A fraction ".5" arrives as 500 milliseconds.
  const QTime time(number(5), number(6), number(7), milliseconds);
  if (!date.isValid() || !time.isValid()) return std::nullopt;

  if (match.hasCaptured(9)) return QDateTime(date, time, Qt::UTC);
  if (match.hasCaptured(10)) {
    const int hours = number(11);
    const int minutes = number(12);
    if (hours > 23 || minutes > 59) return std::nullopt;
    // The offset is what local time is ahead of UTC, so "10:00+02:00" has 7200 seconds and becomes
    // 08:00 UTC.
    const int offset = (hours * 3600 + minutes * 60) * (match.capturedView(10) == u"-" ? -1 : 1);
    return QDateTime(date, time, Qt::OffsetFromUTC, offset).toUTC();
  }
  // Without a zone the text means local time and the result stays local, whereas the two cases
  // above return UTC.
  const QDateTime local = localMoment(date, time);
  return local.isValid() ? std::optional<QDateTime>(local) : std::nullopt;
}

}  // namespace

// ---- DatePattern ------------------------------------------------------------------------------

DatePattern::DatePattern(QString pattern) : pattern_(std::move(pattern)) {
  // Each round takes one run: either all characters up to the next letter, as one literal, or one
  // letter repeated, as one field.
  for (qsizetype i = 0; i < pattern_.size();) {
    const QChar letter = pattern_[i];
    qsizetype end = i + 1;
    if (!isAsciiLetter(letter)) {
      while (end < pattern_.size() && !isAsciiLetter(pattern_[end])) ++end;
      tokens_.push_back({Field::Literal, 0, pattern_.mid(i, end - i)});
      i = end;
      continue;
    }
    while (end < pattern_.size() && pattern_[end] == letter) ++end;
    const int letters = int(end - i);
    Field field = Field::Literal;
    int maxLetters = 2;
    switch (letter.unicode()) {
      case u'y': field = Field::Year; maxLetters = 4; break;
      case u'M': field = Field::Month; break;
      case u'd': field = Field::Day; break;
      case u'H': field = Field::Hour24; break;
      case u'h': field = Field::Hour12; break;
      case u'm': field = Field::Minute; break;
      case u's': field = Field::Second; break;
      case u'a': field = Field::Marker; maxLetters = 1; break;
      default: break;
    }
    // A year takes exactly four letters, the marker one and the other fields one or two, so "yy"
    // and "MMM" are refused. An unknown letter has left the field at Literal, which is refused as
    // well.
    const bool countFits = field == Field::Year ? letters == 4 : letters <= maxLetters;
    if (field == Field::Literal || !countFits) {
      patternError_ = QStringLiteral("the pattern \"%1\" has the unsupported field \"%2\"")
                          .arg(pattern_, pattern_.mid(i, letters));
      // Tokens found before the error are dropped, so that a pattern is never applied in part.
      tokens_.clear();
      return;
    }
    // The letter count matters only to `format`, as the width to pad to; `parse` reads "3" for
    // "MM" just as for "M".
    tokens_.push_back({field, letters, {}});
    i = end;
  }
}

// Walks the tokens with one position in the text and stops at the first that does not fit, leaving
// the reason in `error` if it is given. Text after the last token is not looked at.
std::optional<QDateTime> DatePattern::parse(QStringView text, Qt::TimeSpec timeSpec, QString* error) const {
  const auto fail = [error](QString why) -> std::optional<QDateTime> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  if (!isValid()) return fail(patternError_);
  if (timeSpec != Qt::UTC && timeSpec != Qt::LocalTime) {
    return fail(QStringLiteral("dates are read as UTC or local time only"));
  }

  // A field that the pattern lacks keeps its value from here, so a pattern with only a date gives
  // midnight.
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  bool twelveHour = false;
  bool afternoon = false;
  qsizetype position = 0;
  for (const Token& token : tokens_) {
    const QStringView rest = text.mid(position);
    if (token.field == Field::Literal) {
      if (!rest.startsWith(token.literal)) {
        return fail(QStringLiteral("expected \"%1\" at position %2 for \"%3\"")
                        .arg(token.literal)
                        .arg(position)
                        .arg(pattern_));
      }
      position += token.literal.size();
      continue;
    }
    if (token.field == Field::Marker) {
      const QStringView marker = rest.left(2);
      if (marker.compare(u"AM", Qt::CaseInsensitive) == 0) {
        afternoon = false;
      } else if (marker.compare(u"PM", Qt::CaseInsensitive) == 0) {
        afternoon = true;
      } else {
        return fail(QStringLiteral("expected AM or PM at position %1 for \"%2\"").arg(position).arg(pattern_));
      }
      position += 2;
      continue;
    }
    // Digits are taken greedily up to the maximum, which is how fields without separators come
    // apart: "01312024" under "MMddyyyy" gives 01, 31 and 2024. At most four digits also keep
    // `value` from overflowing.
    const qsizetype minDigits = token.field == Field::Year ? 4 : 1;
    const qsizetype maxDigits = token.field == Field::Year ? 4 : 2;
    qsizetype digits = 0;
    int value = 0;
    while (digits < maxDigits && digits < rest.size() && isAsciiDigit(rest[digits])) {
      value = value * 10 + (rest[digits].unicode() - u'0');
      ++digits;
    }
    if (digits < minDigits) {
      return fail(QStringLiteral("expected %1 digit(s) at position %2 for \"%3\"")
                      .arg(minDigits)
                      .arg(position)
                      .arg(pattern_));
    }
    position += digits;
    // Values are stored unchecked, since whether a day exists depends on the month and year, which
    // may come later in the pattern.
    switch (token.field) {
      case Field::Year: year = value; break;
      case Field::Month: month = value; break;
      case Field::Day: day = value; break;
      case Field::Hour24: hour = value; break;
      case Field::Hour12: hour = value; twelveHour = true; break;
      case Field::Minute: minute = value; break;
      case Field::Second: second = value; break;
      case Field::Literal:
      case Field::Marker: break;
    }
  }

  // Done after the loop because the marker may follow the hour. 12 AM becomes 0, 12 PM stays 12
  // and 3 PM becomes 15; without a marker the hour counts as AM.
  if (twelveHour) {
    if (hour < 1 || hour > 12) return fail(QStringLiteral("the hour %1 is not on a 12-hour clock").arg(hour));
    hour = hour % 12 + (afternoon ? 12 : 0);
  }
  const QDate date(year, month, day);
  if (!date.isValid()) return fail(QStringLiteral("there is no date %1-%2-%3").arg(year).arg(month).arg(day));
  const QTime time(hour, minute, second);
  if (!time.isValid()) return fail(QStringLiteral("there is no time %1:%2:%3").arg(hour).arg(minute).arg(second));

  const QDateTime moment = timeSpec == Qt::UTC ? QDateTime(date, time, Qt::UTC) : localMoment(date, time);
  if (!moment.isValid()) return fail(QStringLiteral("the local time cannot be represented"));
  return moment;
}

// Writes the date and time as `moment` itself shows them, in its own time zone; a caller who wants
// another zone converts first.
QString DatePattern::format(const QDateTime& moment) const {
  if (!moment.isValid() || !isValid()) return {};
  const QDate date = moment.date();
  const QTime time = moment.time();
  // Pads but never cuts: minute 5 is "05" for "mm" and "5" for "m", and minute 12 is "12" for
  // both.
  const auto padded = [](int value, int width) { return QString::number(value).rightJustified(width, u'0'); };
  QString text;
  for (const Token& token : tokens_) {
    switch (token.field) {
      case Field::Literal: text += token.literal; break;
      case Field::Year: text += padded(date.year(), 4); break;
      case Field::Month: text += padded(date.month(), token.letters); break;
      case Field::Day: text += padded(date.day(), token.letters); break;
      case Field::Hour24: text += padded(time.hour(), token.letters); break;
      // A 12-hour clock has no hour 0: midnight and noon both show 12, and 13 shows 1.
      case Field::Hour12: text += padded(time.hour() % 12 == 0 ? 12 : time.hour() % 12, token.letters); break;
      case Field::Minute: text += padded(time.minute(), token.letters); break;
      case Field::Second: text += padded(time.second(), token.letters); break;
      case Field::Marker: text += time.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"); break;
    }
  }
  return text;
}

// ---- Conversion -------------------------------------------------------------------------------

const DatePattern& Conversion::formatterStandard() {
  static const DatePattern pattern(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  return pattern;
}

const DatePattern& Conversion::formatterDate() {
  static const DatePattern pattern(QStringLiteral("dd-MM-yyyy"));
  return pattern;
}

const DatePattern& Conversion::formatterLegacy() {
  // One letter per field means no padding when written, as in "1/5/2024 3:07:09 PM"; two digits
  // are still read.
  static const DatePattern pattern(QStringLiteral("M/d/yyyy h:mm:ss a"));
  return pattern;
}

// Reads `value` as UTC. If it is empty, has no known shape or does not parse, `fallback` is read
// instead, which must have the form of `formatterStandard`; if that fails too, the result is an
// invalid date.
QDateTime Conversion::getDateTime(const QString& value, const QString& fallback, bool keepTime) {
  const auto readFallback = [&fallback]() -> QDateTime {
    QString error;
    const auto parsed = formatterStandard().parse(fallback, Qt::UTC, &error);
    if (!parsed) {
      qCWarning(lcConversion).noquote() << "Error in getDateTime: the fallback" << fallback
                                        << "does not read:" << error;
      return {};
    }
    return *parsed;
  };
  if (value.isEmpty()) return readFallback();

  // The first dash tells day-first from year-first: index 2 in "31-01-2024", index 4 in
  // "2024-01-31 10:00:00". The slash and year-first patterns demand a time, so a bare "2024-01-31"
  // ends at the fallback. A text of no known shape gets there without a warning.
  const DatePattern* pattern = nullptr;
  if (value.contains(u'/')) {
    pattern = &formatterLegacy();
  } else if (const qsizetype dash = value.indexOf(u'-'); dash == 2) {
    pattern = &formatterDate();
  } else if (dash == 4) {
    pattern = &formatterStandard();
  }

  std::optional<QDateTime> parsed;
  if (pattern) {
    QString error;
    parsed = pattern->parse(value, Qt::UTC, &error);
    if (!parsed) qCWarning(lcConversion).noquote() << "Error in getDateTime:" << value << "does not read:" << error;
  }
  const QDateTime moment = parsed ? *parsed : readFallback();
  if (!moment.isValid()) return {};
  // With the time kept, the moment is converted: at UTC+1, "2024-01-31 23:30:00" becomes 00:30 on
  // 1 February.
  if (keepTime) return moment.toLocalTime();
  // Without the time, the calendar date is carried over unconverted, so the same text gives local
  // midnight of 31 January and no zone can shift the day.
  return localMoment(moment.date(), QTime(0, 0));
}

std::optional<QDateTime> Conversion::tryParseFlexibleDate(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const QString trimmed = text.trimmed();
  // ISO goes first, and eight digits are ambiguous: "01312024" would be year 0131, month 20, which
  // does not exist, so it passes on to "MMddyyyy". Years from 1900 to 2099 all fail ISO in this
  // way.
  if (const auto iso = parseIso8601(trimmed)) return iso;
  // "yyyy-MM-dd" is here although ISO covers it, because it also reads single digits, as in
  // "2024-1-5".
  static const DatePattern patterns[] = {
      DatePattern(QStringLiteral("MM/dd/yyyy")), DatePattern(QStringLiteral("yyyy-MM-dd")),
      DatePattern(QStringLiteral("MMddyyyy")),   DatePattern(QStringLiteral("yyyyMMdd")),
      DatePattern(QStringLiteral("MM-dd-yyyy")),
  };
  for (const DatePattern& pattern : patterns) {
    if (const auto parsed = pattern.parse(trimmed, Qt::LocalTime)) return parsed;
  }
  return std::nullopt;
}

// The qualification selects the free function above; an unqualified name would find this member
// and call itself without end.
std::optional<QDateTime> Conversion::parseIso8601(const QString& text) { return ktr::parseIso8601(text); }

// Each date is taken in its own time zone, so one instant held as UTC and as local time can count
// as two days.
bool Conversion::isSameDate(const QDateTime& a, const QDateTime& b) { return a.date() == b.date(); }

// The test is that the first byte counts the bytes after it: "03AABBCC" has 3 and three more.
// Characters that are not hexadecimal digits are skipped by the conversion, and an odd number of
// digits throws, which is reported and answered with false.
bool Conversion::looksLikePinTemplate(const QString& text) {
  try {
    const QByteArray bytes = hexStringToByteArray(text);
    // The cast to unsigned keeps a first byte of 0x80 or more from turning into a negative count.
    return !bytes.isEmpty() && qsizetype(quint8(bytes[0])) + 1 == bytes.size();
  } catch (const std::invalid_argument& error) {
    ErrorReportingService::instance().warning(error, std::nullopt, QStringLiteral("database"),
                                              QStringLiteral("Failed to inspect pin template bytes"));
    return false;
  }
}

QString Conversion::base64toString() {
  const QByteArray base64 = BuildSecrets::current().demoDatabaseKey.toLatin1();
  // Strict: Qt would also read a text without its padding, and a key read loosely is another key.
  const auto bytes = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
  // The decoder accepts missing padding even in its strict mode, hence the separate check for a
  // multiple of four.
  if (base64.isEmpty() || base64.size() % 4 != 0 || !bytes) {
    throw std::invalid_argument("The demo database key is not standard Base64.");
  }
  // Stateless makes a sequence cut off at the end an error; otherwise the decoder would hold it
  // back for a next call.
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  const QString key = utf8(*bytes);
  // Decoding runs when the result is turned into the QString above, so the error can be asked for
  // only after that.
  if (utf8.hasError()) throw std::invalid_argument("The demo database key is not UTF-8.");
  return key;
}

// ---- StringExtension --------------------------------------------------------------------------

bool StringExtension::hasValidData(const QString& text) {
  // The texts "null" and "-1" count as no data. Nothing is trimmed, so a text of blanks passes
  // here, unlike in `hasValidBadgeData`.
  return !text.isEmpty() && text != u"null" && text != u"-1";
}

bool StringExtension::hasValidBadgeData(const QString& text) {
  const QString trimmed = text.trimmed();
  return !trimmed.isEmpty() && trimmed != u"null" && trimmed != u"-1" && !trimmed.contains(u'\'') &&
         !trimmed.contains(u'"');
}

// Removes quotes and nothing else, so the result can be empty or "null" and still needs
// `hasValidBadgeData`.
QString StringExtension::filterBadBadgeData(const QString& text) {
  QString filtered = text;
  filtered.remove(u'\'');
  filtered.remove(u'"');
  return filtered;
}

// ---- DateTimeExtension ------------------------------------------------------------------------

bool DateTimeExtension::isBeforeOrEqual(const QDateTime& moment, const QDateTime& other) { return moment <= other; }

bool DateTimeExtension::isAfterOrEqual(const QDateTime& moment, const QDateTime& other) { return moment >= other; }

// Both ends belong to the range; with `start` after `end` nothing lies in it.
bool DateTimeExtension::isBetween(const QDateTime& moment, const QDateTime& start, const QDateTime& end) {
  return isAfterOrEqual(moment, start) && isBeforeOrEqual(moment, end);
}

// ---- DateFormatExtension ----------------------------------------------------------------------

const DatePattern& DateFormatExtension::getDateFormat() {
  static const DatePattern pattern(QStringLiteral("dd-MM-yyyy hh:mm:ss a"));
  return pattern;
}

// ---- Safe parsers -----------------------------------------------------------------------------

qint64 parseIntSafely(const QVariant& value) {
  // An absent value gives -1 without a warning, so a caller cannot tell it from a stored -1 or
  // from a failed conversion.
  if (isNone(value)) return -1;
  std::optional<qint64> result;
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Long:
    case QMetaType::LongLong:
      result = value.toLongLong();
      break;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
      // An unsigned value above the signed maximum leaves `result` empty and ends as -1 with a
      // warning, where a plain cast would give some other negative number.
      if (const quint64 unsignedValue = value.toULongLong();
          unsignedValue <= quint64(std::numeric_limits<qint64>::max())) {
        result = qint64(unsignedValue);
      }
      break;
    // Everything else goes through its text, so " 42 " gives 42, while a bool arrives as "true" or
    // "false" and gives -1.
    default:
      // A real number's text is never a whole number, even for 3.0.
      if (!isRealNumber(value) && value.canConvert<QString>()) result = parseWholeNumber(value.toString());
      break;
  }
  if (!result) {
    qCWarning(lcConversion).noquote() << "Error parsing int:" << describeValue(value);
    return -1;
  }
  return *result;
}

QString parseStringSafely(const QVariant& value) {
  if (isNone(value)) return {};
  // Text is passed on as it is, blanks included.
  if (value.typeId() == QMetaType::QString) return value.toString();
  // Must come before the general conversion, which would write 42.0 as "42". A float is widened
  // first, so its text shows the digits of the double: 0.1f gives "0.10000000149011612".
  if (isRealNumber(value)) return realText(value.toDouble());
  if (!value.canConvert<QString>()) {
    qCWarning(lcConversion).noquote() << "Error parsing string:" << QString::fromLatin1(value.metaType().name());
    return {};
  }
  return value.toString();
}

}  // namespace ktr
