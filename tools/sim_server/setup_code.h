#pragma once

#include <QByteArray>
#include <QString>

namespace keltrin::sim {

// A reader setup code as the server prints it: "KTRSETUP=" and the Base64 of `plain` enciphered
// with AES-256-CBC and PKCS#7 padding. The key is the bytes that the setup key's hexadecimal
// digits write (at most 32), zero-filled to 32 bytes; the initialisation vector its first 16 of
// them. Empty when the key is not hexadecimal or the cipher fails.
QString makeSetupCode(const QString& plain, const QString& setupKeyHex);

// The plain setup text the server enciphers: the server's address (with the expected certificate
// fingerprint in its query when given), then the reader's name, credential and reader id.
QString setupText(const QString& baseUrl, const QString& fingerprint, const QString& readerName,
                  const QString& credential, qint64 readerId);

}  // namespace keltrin::sim
