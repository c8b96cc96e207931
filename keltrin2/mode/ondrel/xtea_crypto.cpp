/*
 * Turns a command text into hexadecimal ciphertext in one pass: the arguments are checked, the
 * hexadecimal key becomes four words, and the text becomes bytes enciphered eight at a time. Key
 * digits and data bytes are read by separate helpers, convertHexStringToUint and littleEndianWord,
 * which must keep the same byte order. No state outlives a call, so calls may come in any order.
 */
#include "keltrin2/mode/ondrel/xtea_crypto.h"

#include <stdexcept>

namespace ktr {
namespace {

constexpr quint32 kDelta = 0x9E3779B9u;
constexpr int kCycles = 32;
constexpr qsizetype kKeyDigits = 32;

// Each byte goes through quint8 first: where char is signed, a byte such as 0xFF would otherwise
// widen to 0xFFFFFFFF and overwrite the higher bytes.
quint32 littleEndianWord(const QByteArray& bytes, qsizetype at) {
  return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8 | quint32(quint8(bytes[at + 2])) << 16 |
         quint32(quint8(bytes[at + 3])) << 24;
}

void appendLittleEndian(QByteArray& bytes, quint32 word) {
  for (int shift = 0; shift < 32; shift += 8) bytes.append(char(quint8(word >> shift)));
}

}  // namespace

QString XTeaCrypto::encrypt(const QString& data, const QString& hexKey, qsizetype length) {
  if (data.isEmpty()) throw std::invalid_argument("Data must be at least 1 character in length.");
  if (length % 8 != 0) throw std::invalid_argument("Length must be divisible by 8.");
  const Key key = formatHexKey(hexKey);

  QByteArray bytes = data.toLatin1();
  // Nine bytes leave a rest of 1 and get 7 zeros, making 16; a whole number of blocks gets none.
  // The loop below relies on this to read eight bytes at every step.
  if (const qsizetype rest = bytes.size() % 8; rest != 0) bytes.append(8 - rest, '\0');
  QByteArray enciphered;
  enciphered.reserve(bytes.size());
  for (qsizetype at = 0; at < bytes.size(); at += 8) {
    const auto [y, z] = encipherWords(littleEndianWord(bytes, at), littleEndianWord(bytes, at + 4), key);
    appendLittleEndian(enciphered, y);
    appendLittleEndian(enciphered, z);
  }
  return byteArrayToHexString(enciphered);
}

QString XTeaCrypto::stringToHex(const QString& text) {
  QString hex;
  hex.reserve(text.size() * 2);
  for (const QChar character : text) hex += QString::number(character.unicode(), 16).rightJustified(2, u'0');
  return hex.toUpper();
}

XTeaCrypto::Key XTeaCrypto::formatHexKey(const QString& hexKey) {
  if (hexKey.size() < 2 || hexKey.size() > kKeyDigits) {
    throw std::invalid_argument("Key must be between 1 and 32 HEX characters in length.");
  }
  const QString padded = padRight(hexKey);
  Key key{};
  for (int word = 0; word < 4; ++word) key[size_t(word)] = convertHexStringToUint(padded.mid(word * 8, 8));
  return key;
}

QString XTeaCrypto::padRight(const QString& text) { return text.leftJustified(kKeyDigits, u'0'); }

quint32 XTeaCrypto::convertHexStringToUint(const QString& eightDigits) {
  // The first pair of digits is the least significant byte.
  QString reversed;
  // Walks the pairs from the back: "51574552" becomes "52455751", read as 0x52455751.
  for (qsizetype pair = eightDigits.size() - 2; pair >= 0; pair -= 2) reversed += eightDigits.mid(pair, 2);
  return reversed.toUInt(nullptr, 16);
}

QString XTeaCrypto::byteArrayToHexString(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()).toUpper(); }

std::pair<quint32, quint32> XTeaCrypto::encipherWords(quint32 y, quint32 z, const Key& key) {
  quint32 sum = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    // The order matters: y uses the sum before it advances, z uses the new y and the new sum.
    // Additions wrap at 32 bits, as the cipher requires.
    y += (((z << 4) ^ (z >> 5)) + z) ^ (sum + key[sum & 3]);
    sum += kDelta;
    z += (((y << 4) ^ (y >> 5)) + y) ^ (sum + key[(sum >> 11) & 3]);
  }
  return {y, z};
}

}  // namespace ktr
