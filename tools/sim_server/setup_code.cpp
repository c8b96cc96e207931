/*
 * Turns a reader's connection details into a setup code in two steps: one function joins them into
 * plain text, the other enciphers a text with OpenSSL and encodes it. Neither calls the other, so
 * the caller carries the text across. No state is kept between calls.
 */
#include "tools/sim_server/setup_code.h"

#include <openssl/evp.h>

#include <QUrl>

#include <memory>

namespace keltrin::sim {
namespace {

constexpr int kKeyBytes = 32;
constexpr int kBlockBytes = 16;

QByteArray keyBytes(const QString& hex, int length, bool* ok) {
  QByteArray bytes(length, '\0');
  *ok = hex.size() % 2 == 0;
  // A pair that is not hexadecimal clears `*ok`, which ends the loop. "0aff" sets bytes 0x0A and
  // 0xFF and leaves the rest zero; digits beyond `length` bytes are not parsed.
  for (qsizetype i = 0; *ok && i < std::min<qsizetype>(hex.size() / 2, length); ++i) {
    const uint value = QStringView(hex).mid(i * 2, 2).toUInt(ok, 16);
    bytes[i] = static_cast<char>(value);
  }
  return bytes;
}

struct ContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

}  // namespace

QString makeSetupCode(const QString& plain, const QString& setupKeyHex) {
  bool ok = false;
  const QByteArray key = keyBytes(setupKeyHex, kKeyBytes, &ok);
  if (!ok) return {};
  // `ok` needs no second check: these 16 bytes are a prefix of the 32 just parsed.
  const QByteArray iv = keyBytes(setupKeyHex, kBlockBytes, &ok);
  const QByteArray input = plain.toUtf8();
  QByteArray output(input.size() + kBlockBytes, '\0');
  int written = 0;
  int last = 0;
  std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter> context(EVP_CIPHER_CTX_new());
  // `&&` runs the steps in order, so the final call sees the `written` that the update set.
  const bool enciphered =
      context &&
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
      EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(output.data()), &written,
                        reinterpret_cast<const unsigned char*>(input.data()), static_cast<int>(input.size())) == 1 &&
      EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(output.data()) + written, &last) == 1;
  if (!enciphered) return {};
  // Padding adds 1 to 16 bytes: 20 bytes of input fill 32 of the 36 reserved.
  output.truncate(written + last);
  return QStringLiteral("KTRSETUP=") + QString::fromLatin1(output.toBase64());
}

QString setupText(const QString& baseUrl, const QString& fingerprint, const QString& readerName,
                  const QString& credential, qint64 readerId) {
  QString text = baseUrl;
  if (!fingerprint.isEmpty()) {
    // Encoded so that a reserved character, such as ':' (%3A), cannot break up the query.
    text += QStringLiteral("?server_certificate=") + QString::fromLatin1(QUrl::toPercentEncoding(fingerprint));
  }
  return text + QStringLiteral("&name=") + readerName + QStringLiteral("&credential=") + credential +
         QStringLiteral("&readerid=") + QString::number(readerId);
}

}  // namespace keltrin::sim
