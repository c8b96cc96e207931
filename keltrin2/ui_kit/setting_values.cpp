/*
 * Reads settings texts in two independent steps: one splits a text into keys and raw values, the
 * other turns such a value into a checked integer.
 */
#include "keltrin2/ui_kit/setting_values.h"

#include <limits>

namespace ktr {

QHash<QString, QString> settingPieces(const QString& text) {
  QHash<QString, QString> values;
  for (const QString& piece : text.split(QLatin1Char('&'))) {
    const qsizetype equals = piece.indexOf(QLatin1Char('='));
    if (equals < 0) continue;
    // For "&a=1&b=x=y&c" this stores a as "1" and b as "x=y"; the empty first piece and c were
    // skipped.
    values.insert(piece.left(equals), piece.mid(equals + 1));
  }
  return values;
}

std::optional<qint64> parseSettingInteger(const QString& text) {
  QStringView digits = QStringView(text).trimmed();
  bool negative = false;
  if (digits.startsWith(QLatin1Char('-')) || digits.startsWith(QLatin1Char('+'))) {
    negative = digits.front() == QLatin1Char('-');
    digits = digits.mid(1);
  }
  int base = 10;
  if (digits.startsWith(QLatin1String("0x")) || digits.startsWith(QLatin1String("0X"))) {
    base = 16;
    digits = digits.mid(2);
  }
  // toULongLong accepts its own signs and blanks; the checks above already took ours.
  if (digits.isEmpty() || !digits.front().isLetterOrNumber()) return std::nullopt;
  bool ok = false;
  const qulonglong magnitude = digits.toULongLong(&ok, base);
  if (!ok) return std::nullopt;
  if (negative) {
    // The negative side reaches one further, to -9223372036854775808, whose magnitude does not fit
    // a qint64. Subtracting in unsigned arithmetic avoids signed overflow: "-0x10" gives -16.
    if (magnitude > qulonglong(std::numeric_limits<qint64>::max()) + 1) return std::nullopt;
    return qint64(0ULL - magnitude);
  }
  if (magnitude > qulonglong(std::numeric_limits<qint64>::max())) return std::nullopt;
  return qint64(magnitude);
}

}  // namespace ktr
