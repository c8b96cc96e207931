#pragma once

#include <QString>

namespace ktr::setup_code_cipher {

// What deciphering a reader setup code's payload gave: its setup text, or why there is none. The
// reasons name what was wrong, never the data (the text holds the device credential).
struct Deciphered {
  QString text;        // the setup text as the server wrote it; empty when the payload failed
  QString keyProblem;  // why the setup key's digits could not be read; the key then counts as zeros
  QString failure;     // why the payload does not decipher
};

// The payload of a setup code (the text after "KTRSETUP="), blanks around it ignored: Base64, then
// AES-256-CBC with PKCS#7 under the key that the hexadecimal digits of `setupKey` write, zero-filled
// to 32 bytes, the initialisation vector its first 16 bytes, then UTF-8. The text is given as it
// deciphers: the setup flow reads its server and parameters and refuses what it cannot use.
Deciphered decipher(const QString& payload, const QString& setupKey);

}  // namespace ktr::setup_code_cipher
