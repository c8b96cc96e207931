/*
 * Turns the board's challenge into the form body of the relay command, in text steps that keep no
 * state between calls. The challenge is parsed first, then joined with the reader's own number,
 * the direction and the badge's hex into one plaintext, which is enciphered and prefixed for
 * posting.
 */
#include "keltrin2/mode/ondrel/ondrel_auth_service.h"

#include <QDateTime>

#include "keltrin2/mode/ondrel/xtea_crypto.h"

namespace ktr {

OndrelRandomResult OndrelAuthService::parseRandomNumber(const QString& text) {
  if (text.contains(QLatin1String("error"), Qt::CaseInsensitive)) {
    return OndrelRandomResult::failed(QStringLiteral("Response contains error"));
  }
  QString digits;
  for (const QChar character : text) {
    // Digits that stand apart are joined: "a1b2" gives 12. A minus sign is dropped like any other
    // character, so the number cannot be negative, and leading zeros do no harm.
    if (character >= u'0' && character <= u'9') digits += character;
  }
  if (digits.isEmpty()) return OndrelRandomResult::failed(QStringLiteral("No valid number in response"));
  bool fits = false;
  const qint64 number = digits.toLongLong(&fits);
  if (!fits) return OndrelRandomResult::failed(QStringLiteral("Invalid number format"));
  if (number == 0) return OndrelRandomResult::failed(QStringLiteral("Invalid random number (0)"));
  return OndrelRandomResult::succeeded(number);
}

qint64 OndrelAuthService::generateRandomApplication() {
  // Not the application clock: this is the board's nonce, not a time of day or a stamp.
  return QDateTime::currentMSecsSinceEpoch() % 2147483647;
}

QString OndrelAuthService::buildAuthData(const QString& direction, qint64 readerNumber, qint64 challenge,
                                         const QString& wiegandHex) {
  return QStringLiteral("r=") + QString::number(readerNumber) + QStringLiteral("&random=") + QString::number(challenge) +
         QStringLiteral("&direction=") + direction + QStringLiteral("&wiegand=") + wiegandHex;
}

QString OndrelAuthService::encryptAuthData(const QString& plaintext, const QString& key) {
  const QString hexKey = XTeaCrypto::stringToHex(key);
  // The next multiple of 8 strictly above the text's size: 40 characters give 48, and 45 also give
  // 48. A text that already fills its blocks still gets one more.
  const qsizetype length = plaintext.size() / 8 * 8 + 8;
  return XTeaCrypto::encrypt(plaintext, hexKey, length).toUpper();
}

QString OndrelAuthService::buildPostData(const QString& ciphertext) { return QStringLiteral("auth=") + ciphertext; }

}  // namespace ktr
