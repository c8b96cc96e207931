#include "ktr_server_sync/server/server_utils.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QLatin1String>
#include <QStandardPaths>

#include <array>

#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"
#include "ktr_server_sync/server/server_details.h"

namespace ktr {
namespace {

// The server decodes the form digest's input as UTF-16LE, whatever the host's byte order.
QByteArray utf16LittleEndian(const QString& text) {
  QByteArray bytes;
  bytes.reserve(text.size() * 2);
  for (const QChar c : text) {
    const char16_t unit = c.unicode();
    bytes.append(static_cast<char>(unit & 0xFF));
    bytes.append(static_cast<char>(unit >> 8));
  }
  return bytes;
}

QString digestPrefix() { return BuildSecrets::current().digestPrefix; }

// Throws PreferencesNotInitialized before the store is loaded rather than signing with an empty
// credential: the server would answer "invalid credential", which wipes the reader.
QString storedCredential() { return ServerDetails::instance().getReaderCredential(); }

}  // namespace

QString ServerUtils::addCredentials(const QString& text) {
  if (ReaderProfileModel::safeGetBool(QStringLiteral("send_only_sha256_credential"))) return text;
  return text + QLatin1String("&credential=") + generateHash(digestPrefix() + storedCredential() + text);
}

QString ServerUtils::generateHash(const QString& text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(utf16LittleEndian(text), QCryptographicHash::Md5).toBase64());
}

QString ServerUtils::generateSHA256Hash(const QString& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toBase64());
}

QString ServerUtils::buildCredential2ForBody(const QString& body, const std::optional<QString>& credential) {
  const QString used = credential.has_value() ? *credential : storedCredential();
  return generateSHA256Hash(digestPrefix() + used + body);
}

QString ServerUtils::formatBytes(qint64 bytes) {
  if (bytes < 1) return QStringLiteral("0 B");
  // The unit is chosen with integers: a floating logarithm lands just below a whole number at
  // exact powers of 1024 and would write 1048576 as "1024.00 KB".
  static constexpr std::array<const char*, 9> kUnits = {"B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  std::size_t index = 0;
  qint64 unit = 1;
  while (index + 1 < kUnits.size() && bytes / unit >= 1024) {
    unit *= 1024;
    ++index;
  }
  // Whole units exactly, the remainder as a fraction: a 64-bit count does not fit a double.
  const double value =
      static_cast<double>(bytes / unit) + static_cast<double>(bytes % unit) / static_cast<double>(unit);
  return QString::number(value, 'f', 2) + u' ' + QLatin1String(kUnits[index]);
}

QCoro::Task<QString> ServerUtils::getOutZipFolder() {
  co_return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1String("/outzip/");
}

}  // namespace ktr
