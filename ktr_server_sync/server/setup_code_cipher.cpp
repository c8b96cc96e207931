#include "ktr_server_sync/server/setup_code_cipher.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <QByteArray>
#include <QStringDecoder>

#include <algorithm>
#include <memory>
#include <optional>

namespace ktr::setup_code_cipher {
namespace {

constexpr int kAesBlockBytes = 16;
constexpr int kSetupKeyBytes = 32;

// The bytes the setup key's digits write, two hexadecimal digits each, in a zero-filled buffer of
// `length` bytes. A key text that cannot be converted leaves the buffer all zeros, with the
// reason in `problem` (never the digits themselves: they are the key).
QByteArray setupKeyBytes(const QString& keyText, int length, QString& problem) {
  QByteArray buffer(length, '\0');
  if (keyText.size() % 2 != 0) {
    problem = QStringLiteral("the setup key has an odd number of digits");
    return buffer;
  }
  const qsizetype count = std::min<qsizetype>(keyText.size() / 2, length);
  for (qsizetype i = 0; i < count; ++i) {
    bool ok = false;
    const uint byte = QStringView(keyText).mid(i * 2, 2).toUInt(&ok, 16);
    if (!ok) {
      problem = QStringLiteral("the setup key is not hexadecimal");
      return QByteArray(length, '\0');
    }
    buffer[i] = static_cast<char>(byte);
  }
  return buffer;
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// AES-256-CBC with PKCS#7, as the server enciphers setup codes. Nothing on failure, with the
// reason in `failure`.
std::optional<QByteArray> decipherPayload(const QByteArray& cipherText, const QByteArray& key, const QByteArray& iv,
                                          QString& failure) {
  if (cipherText.isEmpty() || cipherText.size() % kAesBlockBytes != 0) {
    failure = QStringLiteral("the payload is not a whole number of cipher blocks");
    return std::nullopt;
  }
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
  QByteArray plain(cipherText.size() + kAesBlockBytes, '\0');
  int written = 0;
  int last = 0;
  const bool ok =
      context &&
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.constData()),
                         reinterpret_cast<const unsigned char*>(iv.constData())) == 1 &&
      EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                        reinterpret_cast<const unsigned char*>(cipherText.constData()),
                        static_cast<int>(cipherText.size())) == 1 &&
      EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plain.data()) + written, &last) == 1;
  ERR_clear_error();
  if (!ok) {
    failure = QStringLiteral("the last block is not valid PKCS#7 padding");
    return std::nullopt;
  }
  plain.truncate(written + last);
  return plain;
}

}  // namespace

Deciphered decipher(const QString& payload, const QString& setupKey) {
  Deciphered result;
  const auto decoded = QByteArray::fromBase64Encoding(
      payload.trimmed().toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  // A character outside Latin-1 becomes "?", which is not Base64 either.
  if (!decoded) {
    result.failure = QStringLiteral("the payload is not valid Base64");
    return result;
  }
  const QByteArray key = setupKeyBytes(setupKey, kSetupKeyBytes, result.keyProblem);
  const QByteArray iv = setupKeyBytes(setupKey, kAesBlockBytes, result.keyProblem);
  const std::optional<QByteArray> plain = decipherPayload(*decoded, key, iv, result.failure);
  if (!plain) return result;

  // A byte-order mark at the start is part of the text as written.
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
  const QString text = utf8(*plain);
  if (utf8.hasError()) {
    result.failure = QStringLiteral("the setup text is not valid UTF-8");
    return result;
  }
  result.text = text;
  return result;
}

}  // namespace ktr::setup_code_cipher
