/*
 * Implements what the Wiegand layer shares: strict integer parsing, the lookup of a format's
 * field, and the writing of badge text from a template. OutputFormatter::fromTemplate cuts a
 * template into literal and variable pieces once; format later resolves each variable against a
 * card's decoded values. A variable's name may end in a suffix that pads, cuts or trims the value.
 * A mistake in a suffix therefore shows only when a badge text is written, as a WiegandError.
 */
#include "keltrin2/wiegand/wiegand_format.h"

#include "keltrin2/wiegand/wiegand_log.h"

#include <limits>

namespace ktr {

Q_LOGGING_CATEGORY(lcWiegand, "keltrin.wiegand")

namespace {

// A badge text is a few dozen characters; a template asking for more digits than this is a
// broken definition, refused before it can ask for gigabytes of zeros.
constexpr qint64 kMaxOutputDigits = 1024;

QString quoted(const QString& text) { return u'\'' + text + u'\''; }

// The integer after the first "=" of a variable; `missingMessage` when there is none or the "="
// ends the name.
qint64 digitCount(const QString& variable, const QString& formatName, const QString& missingMessage) {
  const qsizetype equals = variable.indexOf(u'=');
  if (equals < 0 || equals == variable.size() - 1) throw WiegandError(missingMessage);
  const std::optional<qint64> count = parseWiegandInteger(QStringView(variable).mid(equals + 1));
  if (!count) {
    throw WiegandError(QStringLiteral("cannot parse integer followed by '=' in ") + quoted(variable) +
                       QStringLiteral(" for output format of wiegand format ") + quoted(formatName));
  }
  // Negative counts have to stop here, because QString::left and QString::right return the whole
  // text for them.
  if (*count < 0 || *count > kMaxOutputDigits) {
    throw WiegandError(QStringLiteral("the number of digits in ") + quoted(variable) +
                       QStringLiteral(" for output format of wiegand format ") + quoted(formatName) +
                       QStringLiteral(" must lie between 0 and %1").arg(kMaxOutputDigits));
  }
  return *count;
}

// The value fitted to `count` digits: padded with zeros on the left, or its last `count`
// characters.
QString fitRight(const QString& value, qint64 count) {
  // '123' with 5 becomes '00123' and '12345' with 3 becomes '345'; an empty value becomes all
  // zeros.
  if (value.size() < count) return QString(count - value.size(), u'0') + value;
  return value.right(count);
}

QString withoutLeadingZeros(const QString& text) {
  // '00420' gives '420', and a text of zeros alone gives an empty text.
  qsizetype first = 0;
  while (first < text.size() && text[first] == u'0') ++first;
  return text.mid(first);
}

QString resolveVariable(const QString& variable, const QHash<QString, QString>& values, const QString& formatName) {
  const QString name = variable.toLower();
  const QStringList parts = name.split(u'_');
  const qsizetype partCount = parts.size();
  // The last two words reveal a two-word suffix: 'FACILITY_CODE_DIGITS_RIGHT=3' has the tail
  // 'digits_right=3', and dropping two words leaves the key 'facility_code'.
  // 'EMPLOYEE_NO_DIGITS=5' has a one-word suffix, so only one word is dropped.
  const QString tail = partCount >= 2 ? parts[partCount - 2] + u'_' + parts[partCount - 1] : parts.last();
  const auto keyWithout = [&](qsizetype dropped) { return parts.mid(0, qMax<qsizetype>(0, partCount - dropped)).join(u'_'); };

  if (tail.startsWith(u"digits_right")) {
    const qint64 count = digitCount(
        variable, formatName,
        QStringLiteral("include a '=' followed by a number when providing the number of digits of a variable "
                       "string in an output format"));
    return fitRight(values.value(keyWithout(2)), count);
  }
  if (tail.startsWith(u"digits_left")) {
    const qint64 count = digitCount(
        variable, formatName,
        QStringLiteral("include a '=' followed by a number when using 'digits_left' in an output format"));
    const QString value = values.value(keyWithout(2));
    // Cut but not padded: '12345' with 3 gives '123', while '12' stays '12'.
    return value.size() > count ? value.left(count) : value;
  }
  if (parts.last().startsWith(u"digits=")) {
    const qint64 count = digitCount(
        variable, formatName,
        QStringLiteral("include a '=' followed by a number when using '_DIGITS' in an output format"));
    return fitRight(values.value(keyWithout(1)), count);
  }
  if (parts.last().startsWith(u"trim")) {
    qCDebug(lcWiegand).noquote() << QStringLiteral("trimming variable ") + name;
    return withoutLeadingZeros(values.value(keyWithout(1)));
  }
  if (name.contains(u'=')) throw WiegandError(QString());
  // A name that has no value in the hash resolves to an empty text, not to an error.
  return values.value(name);
}

// The digits are a view into the caller's text, which must outlive this value.
struct IntegerText {
  bool negative = false;
  QStringView digits;
};

// The sign and the digits of a decimal integer text, or nothing when the text is not one.
std::optional<IntegerText> integerText(QStringView text) {
  IntegerText parts{false, text.trimmed()};
  if (!parts.digits.isEmpty() && (parts.digits.front() == u'+' || parts.digits.front() == u'-')) {
    parts.negative = parts.digits.front() == u'-';
    parts.digits = parts.digits.mid(1);
  }
  if (parts.digits.isEmpty()) return std::nullopt;
  // Compared with '0' and '9' because QChar::isDigit also accepts digits of other scripts, which
  // the arithmetic in parseWiegandInteger could not convert.
  for (const QChar c : parts.digits) {
    if (c < u'0' || c > u'9') return std::nullopt;
  }
  return parts;
}

}  // namespace

QString describeBadgeText(const QString& kind, const QString& text) {
  return QStringLiteral("%1 text of %2 characters").arg(kind).arg(text.size());
}

bool isWiegandIntegerText(QStringView text) { return integerText(text).has_value(); }

std::optional<qint64> parseWiegandInteger(QStringView text) {
  const std::optional<IntegerText> parts = integerText(text);
  if (!parts) return std::nullopt;
  // Accumulated as a negative number, whose range holds every 64-bit integer.
  qint64 value = 0;
  for (const QChar c : parts->digits) {
    const int digit = c.unicode() - u'0';
    // Tests before multiplying that value * 10 - digit stays in range. The division rounds toward
    // zero: at -922337203685477580 a digit 8 passes and gives the minimum, while a digit 9 is
    // refused.
    if (value < (std::numeric_limits<qint64>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (parts->negative) return value;
  // Without a minus sign the minimum stands for 9223372036854775808, one more than qint64 can
  // hold.
  if (value == std::numeric_limits<qint64>::min()) return std::nullopt;
  return -value;
}

OutputFormatter OutputFormatter::fromTemplate(const QString& outputTemplate) {
  const QStringList split = outputTemplate.split(u'%');
  // n pieces come from n - 1 separators.
  if ((split.size() - 1) % 2 != 0) {
    throw WiegandError(QStringLiteral("the separation '%' must exist an even number of times when extracting from "
                                      "string ") +
                       quoted(outputTemplate));
  }
  OutputFormatter formatter;
  for (qsizetype i = 0; i < split.size(); ++i) {
    // 'ID-%EMPLOYEE_NO%' splits into 'ID-', 'EMPLOYEE_NO' and an empty last piece, so variables
    // stand at the odd indexes.
    const bool isVariable = i % 2 == 1;
    if (isVariable) {
      formatter.pieces_.push_back({split[i].trimmed(), true});
    } else if (!split[i].isEmpty()) {
      formatter.pieces_.push_back({split[i], false});
    }
  }
  return formatter;
}

QString OutputFormatter::format(const QHash<QString, QString>& values, const QString& formatName,
                                bool trimOutput) const {
  QString result;
  for (const Extract& piece : pieces_) {
    result += piece.isVariable ? resolveVariable(piece.text, values, formatName) : piece.text;
  }
  // Trimming works on the joined text, so zeros at the front of a leading literal go too.
  return trimOutput ? withoutLeadingZeros(result) : result;
}

const WiegandField* WiegandFormat::field(const QString& key) const {
  for (const WiegandField& candidate : fields) {
    if (candidate.key == key) return &candidate;
  }
  return nullptr;
}

}  // namespace ktr
