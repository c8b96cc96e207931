#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <utility>

namespace ktr {

// The cipher of the door-controller board's relay command: XTEA (64-bit blocks, 128-bit key, 32
// cycles) in the board's byte order. The key's bytes and each block's bytes are read as
// little-endian 32-bit words and the enciphered words are written back little-endian; the data
// is padded with zero bytes to whole blocks and every block is enciphered on its own (no IV, no
// chaining): that is what the board deciphers.
//
// The key is given as hexadecimal text (stringToHex of the key text). Stateless.
class XTeaCrypto {
 public:
  using Key = std::array<quint32, 4>;

  // The ciphertext of `data` (one byte per character) under `hexKey`, in upper-case hexadecimal,
  // 16 digits per started 8 characters. `length` is only checked: 0 or a multiple of 8. Throws
  // std::invalid_argument "Data must be at least 1 character in length." for empty data,
  // "Length must be divisible by 8." and "Key must be between 1 and 32 HEX characters in length.".
  static QString encrypt(const QString& data, const QString& hexKey, qsizetype length);

  // Every character's code in hexadecimal, at least two digits each, upper case: "K" gives "4B".
  static QString stringToHex(const QString& text);

  // The four key words of a hexadecimal key of 2 to 32 digits: padded with "0" to 32 digits, cut
  // into four groups of eight, each group's digit pairs read as bytes, least significant first.
  static Key formatHexKey(const QString& hexKey);
  static QString padRight(const QString& text);
  static quint32 convertHexStringToUint(const QString& eightDigits);
  static QString byteArrayToHexString(const QByteArray& bytes);

  // The 32 cycles on one block's two words.
  static std::pair<quint32, quint32> encipherWords(quint32 y, quint32 z, const Key& key);
};

}  // namespace ktr
