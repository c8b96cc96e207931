#pragma once

#include <QString>

#include <optional>

namespace ktr {

// A challenge as the board's /random answer gave it: the number, or why there is none.
struct OndrelRandomResult {
  bool success = false;
  std::optional<qint64> number;
  std::optional<QString> error;

  static OndrelRandomResult succeeded(qint64 number) { return {true, number, std::nullopt}; }
  static OndrelRandomResult failed(QString error) { return {false, std::nullopt, std::move(error)}; }
};

// The relay command's text and its form body. The plaintext is
//   r=<the reader's number>&random=<the board's challenge>&direction=<entry|exit>&wiegand=<hex>
// enciphered with XTeaCrypto under the board key and sent as "auth=" and the ciphertext. The
// plaintext, the key and the ciphertext are never logged. Stateless.
class OndrelAuthService {
 public:
  // The board's challenge from its answer: every character but 0-9 is dropped, and the digits
  // must give a signed 64-bit number other than 0. An answer that holds "error" in any letter
  // case is refused.
  static OndrelRandomResult parseRandomNumber(const QString& text);
  // The reader's own number of a command: the milliseconds since the Unix epoch modulo
  // 2^31 - 1, afresh for every command.
  static qint64 generateRandomApplication();
  static QString buildAuthData(const QString& direction, qint64 readerNumber, qint64 challenge,
                               const QString& wiegandHex);
  // The ciphertext of `plaintext` under the key text, in upper case. Throws
  // std::invalid_argument as XTeaCrypto::encrypt does (a key of more than 16 one-byte
  // characters among them).
  static QString encryptAuthData(const QString& plaintext, const QString& key);
  static QString buildPostData(const QString& ciphertext);
};

}  // namespace ktr
