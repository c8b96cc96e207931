#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <optional>
#include <vector>

// Small stateless conversions shared by the validators, the Wiegand decoder, the enrolment
// screens, the shared records and the server link: dates read from loosely formatted texts,
// hexadecimal and bit texts of badge data, safe readers of loosely typed row values, and the
// checks of badge texts. None of them consults the system or default locale: numbers are ASCII
// digits, and the AM/PM markers are always the English "AM" and "PM".
namespace ktr {

// A date pattern of the usual letters, read and written without any locale:
//   yyyy  the year, exactly 4 digits
//   MM M  the month (1-12), dd d the day, HH H the hour 0-23, hh h the hour 1-12,
//   mm m  the minutes, ss s the seconds
//   a     the marker AM or PM (read in any case, written upper case)
// Every other character is matched literally; an ASCII letter outside this list makes the
// pattern invalid. Reading is lenient in the ways the stored texts need: a field of one or two
// letters takes one or two digits ("5/1/2024" reads with "MM/dd/yyyy", and "05012024" with
// "MMddyyyy" since no field takes more than two), and characters left over after the last field
// are ignored. It is strict about everything else: a month 13, 30 February, hour 24 or an hour 0
// or 13 with `h` fail instead of rolling over into another date.
class DatePattern {
 public:
  explicit DatePattern(QString pattern);

  const QString& pattern() const { return pattern_; }
  bool isValid() const { return patternError_.isEmpty(); }

  // The moment `text` names, its fields read as UTC (Qt::UTC) or as local wall-clock time
  // (Qt::LocalTime). A local time that a daylight-saving jump skips is moved forward by the
  // jump, as clocks do (02:30 on the night of a one-hour jump reads as 03:30). On failure,
  // nothing, and `error` (when given) says why.
  std::optional<QDateTime> parse(QStringView text, Qt::TimeSpec timeSpec,
                                 QString* error = nullptr) const;
  // The fields of `moment` in its own time zone; the empty text for an invalid moment.
  QString format(const QDateTime& moment) const;

 private:
  enum class Field { Literal, Year, Month, Day, Hour24, Hour12, Minute, Second, Marker };
  struct Token {
    Field field = Field::Literal;
    int letters = 0;
    QString literal;
  };
  QString pattern_;
  std::vector<Token> tokens_;
  QString patternError_;
};

class Conversion {
 public:
  Conversion() = delete;

  // The shared formats, created on first use and kept for the process.
  static const DatePattern& formatterStandard();  // "yyyy-MM-dd HH:mm:ss"
  static const DatePattern& formatterDate();      // "dd-MM-yyyy"
  static const DatePattern& formatterLegacy();    // "M/d/yyyy h:mm:ss a"

  // A user's or badge's validity date as stored, read by its shape: a value with "/" in the
  // legacy form, otherwise one whose part before the first "-" has 2 characters as a
  // day-first date and one with 4 as the standard form; all as UTC. A value that has no
  // shape or does not read gives the fallback (read in the standard form, as UTC).
  // - An empty value gives the fallback's UTC moment as it is, whatever `keepTime` says.
  // - Otherwise with `keepTime` the local-time view of that moment; without it local midnight
  //   of the UTC value's calendar date (the first moment of that day where a daylight-saving
  //   jump skips midnight).
  // An invalid QDateTime only when the fallback itself does not read.
  static QDateTime getDateTime(const QString& value, const QString& fallback, bool keepTime);

  // An identity document's date, however it was typed: an ISO 8601 date or date-time
  // ("2024-05-01", "20240501", "2024-05-01 13:27:00", "2024-05-01T13:27:00Z"), else the first
  // of "MM/dd/yyyy", "yyyy-MM-dd", "MMddyyyy", "yyyyMMdd", "MM-dd-yyyy" that reads, in local
  // time. Surrounding blanks are ignored. An ISO text with "Z" or an offset gives a UTC
  // moment; everything else local time.
  static std::optional<QDateTime> tryParseFlexibleDate(const QString& text);
  // An ISO 8601 date or date-time alone (the first form above): "Z" or an offset gives a UTC
  // moment, no zone local time; nothing for any other text.
  static std::optional<QDateTime> parseIso8601(const QString& text);

  // Same year, month and day, each read in its own time zone.
  static bool isSameDate(const QDateTime& a, const QDateTime& b);

  // Upper-case hexadecimal digits without leading zeros, "-" before those of a negative
  // number's absolute value; "0" for 0.
  static QString dec2hex(qint64 n);
  // A text of "0" and "1", first padded on the left with "0" to a multiple of 4, as upper-case
  // hexadecimal digits ("101" gives "5"). The empty text for the empty text, and also for a
  // text holding any other character, which no reader produces.
  static QString bin2hex(const QString& bits);
  // Every character as 4 bits, most significant first: its value for 0-9, A-F and a-f,
  // "0000" for anything else.
  static QString hexToBin(const QString& hex);
  // The bytes of a hexadecimal text, each pair of digits one byte; every character other than
  // 0-9, A-F and a-f is skipped ("0a:ff" gives 0x0A 0xFF). An odd number of digits throws
  // std::invalid_argument "Hex string must have even length but got " and that number.
  static QByteArray hexStringToByteArray(const QString& text);
  // Whether hexadecimal data is a stored PIN or biometric template: a length byte followed by
  // exactly that many bytes. False for no bytes, and for a text that does not decode, which is
  // also reported as a warning.
  static bool looksLikePinTemplate(const QString& text);

  // The key of the demo database: the build's Base64 text (BuildSecrets::demoDatabaseKey)
  // decoded, its bytes read as UTF-8. Throws std::invalid_argument for an empty text, one that
  // is not standard padded Base64 or bytes that are not UTF-8: such a key cannot be the one the
  // asset was enciphered with, and an empty one would open the file without any cipher.
  static QString base64toString();
};

// Checks and filters of badge texts as they come from readers, rows and forms.
class StringExtension {
 public:
  StringExtension() = delete;

  // False for a missing (null) or empty text, "null" and "-1".
  static bool hasValidData(const QString& text);
  // Trimmed, false when empty, "null", "-1", or holding a single (') or double (") quote.
  static bool hasValidBadgeData(const QString& text);
  // The text without its single and double quotes.
  static QString filterBadBadgeData(const QString& text);
};

// Comparisons of moments, whatever the time zones they are expressed in.
class DateTimeExtension {
 public:
  DateTimeExtension() = delete;

  static bool isBeforeOrEqual(const QDateTime& moment, const QDateTime& other);
  static bool isAfterOrEqual(const QDateTime& moment, const QDateTime& other);
  // Both ends included.
  static bool isBetween(const QDateTime& moment, const QDateTime& start, const QDateTime& end);
};

class DateFormatExtension {
 public:
  DateFormatExtension() = delete;

  // "dd-MM-yyyy hh:mm:ss a" with the English AM/PM markers: the form of the access-count times.
  static const DatePattern& getDateFormat();
};

// A loosely typed row value as a whole number: -1 for none; an integer as it is; any other
// value's text form read as a decimal whole number (surrounding blanks ignored). A real number
// (3.0 too), a text such as "12.5", or a number out of the 64-bit range is logged and gives -1.
qint64 parseIntSafely(const QVariant& value);

// A loosely typed row value as text: the empty text for none; a text as it is; any other
// value's text form (a real number always keeps a fraction digit: "42.0"). A value without a
// text form is logged and gives the empty text.
QString parseStringSafely(const QVariant& value);

}  // namespace ktr
