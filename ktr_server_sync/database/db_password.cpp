/*
 * Keeps a database's password in the secure store, wrapped with AES-128-GCM, and remembers which
 * files have already changed cipher. retrievePassword reads the three entries and unwraps them;
 * only when that yields nothing and no database exists does it generate a password, store it and
 * read it back. With a database present it throws instead, since a new password could not open the
 * old data. The cipher markers are only a shortcut, so store errors around them are swallowed.
 */
#include "ktr_server_sync/database/db_password.h"

#include <QByteArray>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <optional>

#include "ktr_server_sync/database/database_log.h"
#include "vane/secure_store.h"

namespace ktr {
namespace {

// The usual GCM nonce size of 96 bits; sealing and opening must agree on it.
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
constexpr int kPasswordLength = 64;
// Counted in characters: each generated one is a single byte in UTF-8, so 16 of them fill the
// AES-128 key exactly.
constexpr int kWrappingKeyLength = 16;

QByteArray randomBytes(int count) {
  QByteArray bytes(count, Qt::Uninitialized);
  // The array starts uninitialized, so a failed fill has to throw: its contents must not be used
  // as a key or nonce.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1) {
    throw std::runtime_error("The secure random source failed.");
  }
  return bytes;
}

// Frees the context on every way out, the throws included.
struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// AES-128-GCM: ciphertext followed by the 16-byte tag.
QByteArray seal(const QByteArray& key, const QByteArray& nonce, const QByteArray& plain) {
  CipherContext context(EVP_CIPHER_CTX_new());
  // GCM does not pad, so the ciphertext is as long as the plain text: a 64-byte password gives 80
  // bytes, with the tag at offset 64.
  QByteArray out(plain.size() + kTagBytes, Qt::Uninitialized);
  int length = 0;
  int finalLength = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  // The order matters: the cipher is chosen first, then the nonce length, then key and nonce are
  // set, and the tag exists only after the final call. The key must hold 16 bytes and the nonce
  // 12, because OpenSSL reads that many from the pointers.
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                         reinterpret_cast<const unsigned char*>(nonce.constData())) != 1 ||
      EVP_EncryptUpdate(context.get(), bytes, &length, reinterpret_cast<const unsigned char*>(plain.constData()),
                        int(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), bytes + length, &finalLength) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, bytes + plain.size()) != 1) {
    throw std::runtime_error("The database password cannot be wrapped.");
  }
  return out;
}

QByteArray open(const QByteArray& key, const QByteArray& nonce, const QByteArray& sealed) {
  // These values come from the store and may have any length. Checking first keeps OpenSSL from
  // reading past a short key or nonce and keeps plainSize from going negative.
  if (key.size() != 16 || nonce.size() != kNonceBytes || sealed.size() < kTagBytes) {
    throw PasswordError("The stored database password is damaged.");
  }
  const qsizetype plainSize = sealed.size() - kTagBytes;
  CipherContext context(EVP_CIPHER_CTX_new());
  QByteArray plain(plainSize, Qt::Uninitialized);
  QByteArray tag = sealed.right(kTagBytes);
  int length = 0;
  int finalLength = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(plain.data());
  // DecryptUpdate writes its output before anything is authenticated; the final call compares the
  // tag, which must be set by then. So `plain` is returned only if the whole chain succeeds.
  const bool opened =
      context && EVP_DecryptInit_ex(context.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                         reinterpret_cast<const unsigned char*>(nonce.constData())) == 1 &&
      EVP_DecryptUpdate(context.get(), bytes, &length, reinterpret_cast<const unsigned char*>(sealed.constData()),
                        int(plainSize)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context.get(), bytes + length, &finalLength) == 1;
  if (!opened) {
    throw PasswordError("The stored database password does not unwrap: its key or its entry has changed.");
  }
  return plain;
}

QString ivEntry(const QString& entryName) { return entryName + QStringLiteral("_iv"); }

}  // namespace

// Base64 turns three bytes into four characters, so `length` random bytes always give enough text:
// 16 bytes make 24 characters, cut to 16 before the padding. The result holds only letters,
// digits, "-" and "_".
QString generateSecureKey(int length) {
  const QByteArray encoded = randomBytes(length).toBase64(QByteArray::Base64UrlEncoding);
  return QString::fromLatin1(encoded.left(length));
}

// The password the three entries give; nothing when one of them is missing. PasswordError when
// they do not unwrap.
QCoro::Task<std::optional<QString>> readStoredPassword(vane::SecureStore& store, QString entryName) {
  // A missing entry and an empty one are treated alike. `entryName` is taken by value to survive
  // the suspensions, while `store` must outlive the task.
  const QString wrappingKey = (co_await store.read(QString::fromLatin1(kWrappingKeyEntry))).value_or(QString());
  const QString sealed = (co_await store.read(entryName)).value_or(QString());
  const QString nonce = (co_await store.read(ivEntry(entryName))).value_or(QString());
  if (wrappingKey.isEmpty() || sealed.isEmpty() || nonce.isEmpty()) co_return std::nullopt;
  const auto decode = [](const QString& text) {
    // Strict decoding reports a damaged entry instead of skipping its bad characters. The wrapping
    // key is not decoded, because its text is itself the key.
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result) throw PasswordError("The stored database password is damaged.");
    return *result;
  };
  co_return QString::fromUtf8(open(wrappingKey.toUtf8(), decode(nonce), decode(sealed)));
}

QCoro::Task<void> storePassword(vane::SecureStore& store, QString entryName, QString password) {
  // A fresh key and nonce for each call, because GCM must not use the same pair for two different
  // messages.
  const QString wrappingKey = generateSecureKey(kWrappingKeyLength);
  const QByteArray nonce = randomBytes(kNonceBytes);
  const QByteArray sealed = seal(wrappingKey.toUtf8(), nonce, password.toUtf8());
  co_await store.write(QString::fromLatin1(kWrappingKeyEntry), wrappingKey);
  co_await store.write(entryName, QString::fromLatin1(sealed.toBase64()));
  co_await store.write(ivEntry(entryName), QString::fromLatin1(nonce.toBase64()));
  // Three writes are not one: only entries read back whole let a database be keyed with the
  // password. A store that lost or mixed a write fails here, before any file depends on it.
  std::optional<QString> stored;
  try {
    stored = co_await readStoredPassword(store, entryName);
  } catch (const PasswordError&) {
  }
  // `stored` is still empty after a PasswordError or a missing entry, and an empty optional
  // differs from any password, so those cases end here too.
  if (stored != password) {
    throw vane::SecureStoreError("The database password did not reach the secure store intact.");
  }
}

QCoro::Task<QString> retrievePassword(vane::SecureStore& store, QString entryName, bool databaseFileExists) {
  try {
    if (const std::optional<QString> stored = co_await readStoredPassword(store, entryName)) co_return *stored;
  } catch (const PasswordError&) {
    // Rethrown so the entries stay as they are: a new password would overwrite them and still not
    // open the existing file.
    if (databaseFileExists) throw;
    // Entries that do not unwrap while no database exists (a start cut short between its writes
    // of a new password) key nothing: a new password replaces them rather than failing every
    // start from now on.
    qCWarning(lcDatabase).noquote() << "The stored database password does not unwrap and no database exists; a new one is made";
  }
  if (databaseFileExists) {
    throw PasswordError("The database password is missing from the secure store, and the existing database "
                        "cannot be opened without it.");
  }
  const QString password = generateSecureKey(kPasswordLength);
  // Stored and verified before it is returned, so no database is created under a password that
  // exists only in memory.
  co_await storePassword(store, entryName, password);
  co_return password;
}

// Base64url makes any path usable as a key: "/a" gives "cipher_migrated_chacha20_L2E=". The key
// follows the path's text, so two spellings of one file have separate markers.
QString cipherMigratedKey(const QString& path) {
  return QStringLiteral("cipher_migrated_chacha20_") +
         QString::fromLatin1(path.toUtf8().toBase64(QByteArray::Base64UrlEncoding));
}

// Anything but a readable "true" counts as not migrated, including a store that fails.
QCoro::Task<bool> isCipherMigrated(vane::SecureStore& store, QString path) {
  try {
    const auto marker = co_await store.read(cipherMigratedKey(path));
    co_return marker.has_value() && *marker == QStringLiteral("true");
  } catch (const std::exception&) {
    co_return false;
  }
}

// Nothing here inspects the file, so call it only for one that already uses the current cipher.
QCoro::Task<void> markCipherMigrated(vane::SecureStore& store, QString path) {
  try {
    co_await store.write(cipherMigratedKey(path), QStringLiteral("true"));
  } catch (const std::exception&) {
    // Without the marker the next start probes the file again, which finds it in ChaCha20.
  }
}

}  // namespace ktr
