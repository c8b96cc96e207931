// The server's side of the credential digests. Deliberately shares nothing with the reader's
// code: the bytes are built by hand from the UTF-16 code units and hashed with OpenSSL, so a
// mistake in the reader's encoding or hashing shows up as a mismatch instead of being repeated.

#include <openssl/evp.h>

#include <memory>

#include "tools/sim_server/sim_server.h"

namespace keltrin::sim {

namespace {

struct MdContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

QByteArray digestOf(const EVP_MD* algorithm, const QByteArray& bytes) {
  std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), bytes.constData(), static_cast<size_t>(bytes.size())) != 1 ||
      EVP_DigestFinal_ex(context.get(), out, &length) != 1) {
    return {};
  }
  return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(length));
}

QString base64(const QByteArray& bytes) {
  QByteArray out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.constData()),
                                      static_cast<int>(bytes.size()));
  out.truncate(written);
  return QString::fromLatin1(out);
}

// Two bytes per code unit, low byte first, no byte-order mark; a surrogate pair stays a pair.
QByteArray utf16le(const QString& text) {
  QByteArray out;
  out.reserve(text.size() * 2);
  for (const QChar unit : text) {
    const char16_t value = unit.unicode();
    out.append(static_cast<char>(value & 0xFF));
    out.append(static_cast<char>(value >> 8));
  }
  return out;
}

// UTF-8 from the code units; a lone surrogate becomes U+FFFD, as any conforming encoder does.
QByteArray utf8(const QString& text) {
  QByteArray out;
  out.reserve(text.size() * 3);
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t point = text[i].unicode();
    if (point >= 0xD800 && point <= 0xDBFF && i + 1 < text.size()) {
      const char32_t low = text[i + 1].unicode();
      if (low >= 0xDC00 && low <= 0xDFFF) {
        point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (point >= 0xD800 && point <= 0xDFFF) point = 0xFFFD;
    if (point < 0x80) {
      out.append(static_cast<char>(point));
    } else if (point < 0x800) {
      out.append(static_cast<char>(0xC0 | (point >> 6)));
      out.append(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
      out.append(static_cast<char>(0xE0 | (point >> 12)));
      out.append(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
      out.append(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
      out.append(static_cast<char>(0xF0 | (point >> 18)));
      out.append(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
      out.append(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
      out.append(static_cast<char>(0x80 | (point & 0x3F)));
    }
  }
  return out;
}

}  // namespace

QString SimServer::formDigest(const QString& signedText) const {
  const Options& own = options();
  return base64(digestOf(EVP_md5(), utf16le(own.digestPrefix + own.deviceCredential + signedText)));
}

QString SimServer::headerDigest(const QString& signedText) const {
  const Options& own = options();
  return base64(digestOf(EVP_sha256(), utf8(own.digestPrefix + own.deviceCredential + signedText)));
}

QByteArray SimServer::headerDigestOfBody(const QByteArray& body) const {
  const Options& own = options();
  // The body is signed as it went on the wire: its bytes are hashed as they are, never
  // decoded and re-encoded.
  return base64(digestOf(EVP_sha256(), utf8(own.digestPrefix + own.deviceCredential) + body)).toLatin1();
}

}  // namespace keltrin::sim
