#pragma once

#include <QString>

namespace ktr::setup_code_cipher {

// What deciphering a reader setup code's payload gave: its setup text, or why there is none. The
// reasons name what was wrong, never the data (the text holds the device credential).
struct Deciphered {
  QString text;        // the setup text, trimmed; empty when refused
  QString keyProblem;  // why the setup key's digits could not be read; the key then counts as zeros
  QString failure;     // why the payload does not decipher
  QString rejection;   // why the deciphered text cannot be a setup code
};

// The payload of a setup code (the text after "KTRSETUP="), blanks around it ignored: Base64, then
// AES-256-CBC with PKCS#7 under the key that the hexadecimal digits of `setupKey` write, zero-filled
// to 32 bytes, the initialisation vector its first 16 bytes. The deciphered text is outside input:
// it is kept only as valid UTF-8 of printable characters naming an http(s) server and holding a
// device credential.
Deciphered decipher(const QString& payload, const QString& setupKey);

}  // namespace ktr::setup_code_cipher
