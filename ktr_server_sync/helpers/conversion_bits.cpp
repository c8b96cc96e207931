// The hexadecimal and binary conversions of Conversion. They need Qt alone, so that the Wiegand
// decoder's fuzz targets build them without the rest of the library.

#include <QList>
#include <QLoggingCategory>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "ktr_server_sync/helpers/conversion_helpers.h"

namespace ktr {
namespace {

Q_LOGGING_CATEGORY(lcConversionBits, "keltrin.conversion")

// The value of a hexadecimal digit (0-9, A-F, a-f); -1 for any other character.
int hexDigitValue(QChar c) {
  if (c >= u'0' && c <= u'9') return c.unicode() - u'0';
  if (c >= u'A' && c <= u'F') return c.unicode() - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c.unicode() - u'a' + 10;
  return -1;
}

}  // namespace

QString Conversion::dec2hex(qint64 n) {
  if (n == 0) return QStringLiteral("0");
  // Unsigned, so that the most negative number has an absolute value too.
  const quint64 magnitude = n < 0 ? quint64(0) - quint64(n) : quint64(n);
  const QString digits = QString::number(magnitude, 16).toUpper();
  return n < 0 ? QString(u'-' + digits) : digits;
}

QString Conversion::bin2hex(const QString& bits) {
  static constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";
  for (const QChar bit : bits) {
    if (bit != u'0' && bit != u'1') {
      qCWarning(lcConversionBits) << "bin2hex: a bit text of" << bits.size()
                              << "characters holds other characters than 0 and 1";
      return {};
    }
  }
  const QString padded = QString((4 - bits.size() % 4) % 4, u'0') + bits;
  QString hex;
  hex.reserve(padded.size() / 4);
  for (qsizetype group = 0; group < padded.size(); group += 4) {
    int value = 0;
    for (qsizetype i = group; i < group + 4; ++i) value = value * 2 + (padded[i] == u'1' ? 1 : 0);
    hex += QChar(kHexDigits[value]);
  }
  return hex;
}

QString Conversion::hexToBin(const QString& hex) {
  QString bits;
  bits.reserve(hex.size() * 4);
  for (const QChar c : hex) {
    const int value = std::max(hexDigitValue(c), 0);
    for (int bit = 3; bit >= 0; --bit) bits += (value >> bit) & 1 ? u'1' : u'0';
  }
  return bits;
}

QByteArray Conversion::hexStringToByteArray(const QString& text) {
  QList<int> digits;
  digits.reserve(text.size());
  for (const QChar c : text) {
    const int value = hexDigitValue(c);
    if (value >= 0) digits << value;
  }
  if (digits.size() % 2 != 0) {
    throw std::invalid_argument("Hex string must have even length but got " + std::to_string(digits.size()));
  }
  QByteArray bytes;
  bytes.reserve(digits.size() / 2);
  for (qsizetype i = 0; i < digits.size(); i += 2) bytes += char(digits[i] * 16 + digits[i + 1]);
  return bytes;
}

}  // namespace ktr
