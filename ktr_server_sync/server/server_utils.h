#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

#include <qcoro/qcorotask.h>

namespace ktr {

// Stateless helpers shared by every exchange with the server.
//
// The reader never sends its device credential: each request carries digests computed from the
// deployment's digest prefix (BuildSecrets), the stored credential and the request's own text, so
// the server, which knows the credential, can recompute them. Neither the prefix nor a digest is
// ever logged.
class ServerUtils {
 public:
  // The value of `key` in "&key=value&..." text: matched without regard to case, cut from the
  // original text, trimmed. A key at the very start (no "&" before it) is not found; the first
  // occurrence wins; absent gives an empty text. Defined here, so that the setup codes' cipher
  // builds on its own for its fuzz target.
  static QString parseURL(const QString& text, const QString& key) {
    // Matched in the original text: an upper-cased copy can be longer than the original ("ß"
    // becomes "SS"), and an index found there would cut the original in the wrong place.
    const QString needle = u'&' + key + u'=';
    const qsizetype found = text.indexOf(needle, 0, Qt::CaseInsensitive);
    if (found < 0) return {};
    const qsizetype start = found + needle.size();
    qsizetype end = text.indexOf(u'&', start);
    if (end < 0) end = text.size();
    return text.mid(start, end - start).trimmed();
  }

  // `text` + "&credential=" + the form digest of prefix + stored credential + text, or `text`
  // unchanged when the reader profile's sendOnlySHA256Credential is on.
  static QString addCredentials(const QString& text);

  // Base64 of MD5 over the UTF-16LE code units (no byte-order mark): 24 characters.
  static QString generateHash(const QString& text);
  // Base64 of SHA-256 over the UTF-8 bytes: 44 characters.
  static QString generateSHA256Hash(const QString& text);

  // The header digest (credential_2 / Credential-2) of `body` exactly as sent. Without a given
  // credential the stored one is used (empty when none); a given empty credential is used as is.
  static QString buildCredential2ForBody(const QString& body,
                                         const std::optional<QString>& credential = std::nullopt);

  // "0 B" below 1, else the value in the largest unit it reaches, with two decimals:
  // 1536 → "1.50 KB", 1048575 → "1024.00 KB", 1048576 → "1.00 MB".
  static QString formatBytes(qint64 bytes);

  // The application support folder + "/outzip/": where the synchronisation extracts its archives.
  // Only named here.
  static QCoro::Task<QString> getOutZipFolder();
};

}  // namespace ktr
