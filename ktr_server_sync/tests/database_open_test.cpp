#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "ktr_server_sync/database/database_ffi.h"
#include "ktr_server_sync/database/db_password.h"
#include "ktr_server_sync/tests/database_test_support.h"
#include "tools/testing/coro_wait.h"
#include "vane/secure_store.h"

namespace ktr {
namespace {

using testing::fixtureNames;
using testing::makeFixture;
using testing::opensWith;
using testing::readBytes;
using testing::writeBytes;

const QStringList kFixtureNames = {QStringLiteral("person 1"), QStringLiteral("person 2"), QStringLiteral("person 3")};

// --- the password and its entries ------------------------------------------------------------

TEST(SecureKeyTest, DrawsTheRequestedNumberOfUrlSafeCharacters) {
  const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]*$"));
  for (const int length : {16, 64}) {
    const QString first = generateSecureKey(length);
    EXPECT_EQ(first.size(), length);
    EXPECT_TRUE(alphabet.match(first).hasMatch()) << first.toStdString();
    EXPECT_NE(generateSecureKey(length), first);
  }
}

TEST(PasswordTest, StoredPasswordIsWrappedAndReadBack) {
  vane::MemorySecureStore store;
  const QString password = QStringLiteral("it's a pässword");
  keltrin::testing::waitFor(storePassword(store, QStringLiteral("db_password"), password));

  const QString wrappingKey = store.entries().value(QStringLiteral("encryption_key"));
  EXPECT_EQ(wrappingKey.size(), 16);
  const QByteArray sealed = QByteArray::fromBase64(store.entries().value(QStringLiteral("db_password")).toLatin1());
  EXPECT_EQ(sealed.size(), password.toUtf8().size() + 16);
  EXPECT_FALSE(sealed.contains(password.toUtf8()));
  EXPECT_EQ(QByteArray::fromBase64(store.entries().value(QStringLiteral("db_password_iv")).toLatin1()).size(), 12);

  EXPECT_EQ(keltrin::testing::waitFor(retrievePassword(store, QStringLiteral("db_password"), true)), password);
}

TEST(PasswordTest, NewInstallationGetsANewPassword) {
  vane::MemorySecureStore store;
  const QString password = keltrin::testing::waitFor(retrievePassword(store, QStringLiteral("db_password"), false));
  EXPECT_EQ(password.size(), 64);
  EXPECT_EQ(store.entries().size(), 3);
  EXPECT_EQ(keltrin::testing::waitFor(retrievePassword(store, QStringLiteral("db_password"), true)), password);
}

TEST(PasswordTest, EntriesThatCannotGiveThePasswordFailWithoutMakingANewOne) {
  struct Case {
    const char* name;
    std::function<void(QHash<QString, QString>&)> damage;
    bool fileExists;
  };
  const Case cases[] = {
      {"wrapping key replaced", [](auto& e) { e[QStringLiteral("encryption_key")] = QStringLiteral("AAAAAAAAAAAAAAAA"); }, false},
      {"wrapped password altered",
       [](auto& e) {
         QByteArray sealed = QByteArray::fromBase64(e[QStringLiteral("db_password")].toLatin1());
         sealed[0] = char(sealed[0] ^ 1);
         e[QStringLiteral("db_password")] = QString::fromLatin1(sealed.toBase64());
       },
       false},
      {"nonce not Base64", [](auto& e) { e[QStringLiteral("db_password_iv")] = QStringLiteral("*not base64*"); }, false},
      {"wrapped password missing while the file exists", [](auto& e) { e.remove(QStringLiteral("db_password")); }, true},
      {"wrapping key missing while the file exists", [](auto& e) { e.remove(QStringLiteral("encryption_key")); }, true},
      {"nonce missing while the file exists", [](auto& e) { e.remove(QStringLiteral("db_password_iv")); }, true},
  };
  for (const auto& c : cases) {
    vane::MemorySecureStore store;
    keltrin::testing::waitFor(storePassword(store, QStringLiteral("db_password"), QStringLiteral("secret")));
    c.damage(store.entries());
    const auto before = store.entries();
    EXPECT_THROW(keltrin::testing::waitFor(retrievePassword(store, QStringLiteral("db_password"), c.fileExists)), PasswordError)
        << c.name;
    EXPECT_EQ(store.entries(), before) << c.name << ": nothing may be replaced";
  }
}

TEST(PasswordTest, AnUnreadableStoreFailsTheRetrieval) {
  vane::MemorySecureStore store;
  store.setFailReads(true);
  EXPECT_THROW(keltrin::testing::waitFor(retrievePassword(store, QStringLiteral("db_password"), false)), vane::SecureStoreError);
}

TEST(CipherMarkerTest, MarksThePathAndReadsOnlyExactlyTrue) {
  vane::MemorySecureStore store;
  const QString path = QStringLiteral("/data/Keltrin/keltrin_db.db3");
  EXPECT_EQ(cipherMigratedKey(path),
            QStringLiteral("cipher_migrated_chacha20_") + QString::fromLatin1(path.toUtf8().toBase64(QByteArray::Base64UrlEncoding)));
  EXPECT_FALSE(keltrin::testing::waitFor(isCipherMigrated(store, path)));
  store.entries().insert(cipherMigratedKey(path), QStringLiteral("TRUE"));
  EXPECT_FALSE(keltrin::testing::waitFor(isCipherMigrated(store, path)));
  keltrin::testing::waitFor(markCipherMigrated(store, path));
  EXPECT_TRUE(keltrin::testing::waitFor(isCipherMigrated(store, path)));

  store.setFailReads(true);
  EXPECT_FALSE(keltrin::testing::waitFor(isCipherMigrated(store, path)));
  store.setFailWrites(true);
  EXPECT_NO_THROW(keltrin::testing::waitFor(markCipherMigrated(store, QStringLiteral("/other"))));
}

// --- opening a handle ------------------------------------------------------------------------

class OpenTest : public ::testing::Test {
 protected:
  QString path() const { return folder_.filePath(QStringLiteral("keltrin_db.db3")); }
  QString backup() const { return path() + QStringLiteral(".cipher_backup"); }

  // Opens a read-write handle; the create hook records its version.
  std::unique_ptr<DatabaseFfi> openHandle(const QString& password, bool readOnly = false) {
    auto handle = std::make_unique<DatabaseFfi>(path(), password, readOnly, store_);
    keltrin::testing::waitFor(handle->open(
        [this](DatabaseInterface& db, int version) {
          createdWith_ = version;
          userVersionInHook_ = *DatabaseInterface::firstIntValue(db.rawQuery(QStringLiteral("PRAGMA user_version")));
          db.execute(QStringLiteral("CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT)"));
        },
        [](DatabaseInterface&, int, int) {}, DbParams{QStringLiteral("keltrin_db.db3"), 19, QStringLiteral("db_password")}));
    return handle;
  }

  bool marked() { return keltrin::testing::waitFor(isCipherMigrated(store_, path())); }

  QTemporaryDir folder_;
  vane::MemorySecureStore store_;
  int createdWith_ = -1;
  qint64 userVersionInHook_ = -1;
  const QString password_ = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
};

TEST_F(OpenTest, NewFileIsCreatedInChaCha20WithTheSchemaAndMarked) {
  auto db = openHandle(password_);
  EXPECT_TRUE(db->isOpen());
  EXPECT_EQ(createdWith_, 19);
  EXPECT_EQ(userVersionInHook_, 0);
  EXPECT_TRUE(marked());
  EXPECT_EQ(db->rawQuery(QStringLiteral("PRAGMA user_version")).first().values().first().toInt(), 19);
  EXPECT_EQ(db->rawQuery(QStringLiteral("PRAGMA journal_mode")).first().values().first().toString(), QStringLiteral("wal"));
  db->close();

  EXPECT_FALSE(opensWith(path(), CipherScheme::Plain, {}));
  EXPECT_FALSE(opensWith(path(), CipherScheme::SqlCipher4, password_));
  EXPECT_TRUE(opensWith(path(), CipherScheme::ChaCha20, password_));
  EXPECT_FALSE(readBytes(path()).startsWith("SQLite format 3"));
}

TEST_F(OpenTest, PasswordWithQuotesAndNonAsciiKeysAndReopens) {
  const QString password = QStringLiteral("it''s 'quoted' — ü");
  openHandle(password)->rawInsert(QStringLiteral("INSERT INTO people (name) VALUES (?)"), {QStringLiteral("kept")});
  auto again = openHandle(password);
  EXPECT_EQ(again->rawQuery(QStringLiteral("SELECT name FROM people")).first().value(QStringLiteral("name")).toString(),
            QStringLiteral("kept"));
  EXPECT_FALSE(opensWith(path(), CipherScheme::ChaCha20, QStringLiteral("it's 'quoted' — ü")));
}

TEST_F(OpenTest, OlderSchemeIsMigratedInPlaceWithItsDataAndNoBackupLeft) {
  makeFixture(path(), CipherScheme::SqlCipher4, password_);
  auto db = openHandle(password_);
  EXPECT_FALSE(db->cipherMigrationFailed());
  EXPECT_EQ(createdWith_, -1) << "an existing file is not created again";
  EXPECT_TRUE(marked());
  EXPECT_FALSE(QFileInfo::exists(backup()));
  db->close();
  EXPECT_EQ(fixtureNames(path(), CipherScheme::ChaCha20, password_), kFixtureNames);
  EXPECT_FALSE(opensWith(path(), CipherScheme::SqlCipher4, password_));
}

TEST_F(OpenTest, OlderSchemeInWalModeKeepsTheRowsStillInItsLog) {
  {
    auto connection = SqliteConnection::open(path(), SqliteConnection::Mode::ReadWriteCreate, CipherScheme::SqlCipher4, password_);
    connection->query(QStringLiteral("PRAGMA journal_mode = WAL"));
    connection->exec(QStringLiteral("CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT); PRAGMA user_version = 19"));
    connection->query(QStringLiteral("PRAGMA wal_autocheckpoint = 0"));
    connection->query(QStringLiteral("INSERT INTO people (name) VALUES ('in the log')"));
    // The process dies here: the row is only in the -wal file.
    QFile::copy(path(), path() + QStringLiteral(".crash"));
    QFile::copy(path() + QStringLiteral("-wal"), path() + QStringLiteral(".crash-wal"));
  }
  QFile::remove(path());
  QFile::rename(path() + QStringLiteral(".crash"), path());
  QFile::rename(path() + QStringLiteral(".crash-wal"), path() + QStringLiteral("-wal"));

  auto db = openHandle(password_);
  EXPECT_TRUE(marked());
  EXPECT_EQ(db->rawQuery(QStringLiteral("SELECT name FROM people")).size(), 1);
}

TEST_F(OpenTest, BackupThatCannotBeMadeLeavesTheFileUsableInTheOlderScheme) {
  makeFixture(path(), CipherScheme::SqlCipher4, password_);
  QDir().mkpath(backup());  // a folder where the copy must go
  {
    auto db = openHandle(password_);
    EXPECT_TRUE(db->cipherMigrationFailed());
    EXPECT_FALSE(marked());
    EXPECT_EQ(db->rawQuery(QStringLiteral("SELECT count(*) AS n FROM people")).first().value(QStringLiteral("n")).toInt(), 3);
  }
  EXPECT_TRUE(opensWith(path(), CipherScheme::SqlCipher4, password_));

  // The next start tries again.
  QDir(backup()).removeRecursively();
  auto db = openHandle(password_);
  EXPECT_FALSE(db->cipherMigrationFailed());
  EXPECT_TRUE(marked());
  db->close();
  EXPECT_EQ(fixtureNames(path(), CipherScheme::ChaCha20, password_), kFixtureNames);
}

TEST_F(OpenTest, PlaintextLeftByAnInterruptedMigrationIsEncryptedAndItsBackupRemoved) {
  makeFixture(path(), CipherScheme::Plain, {});
  writeBytes(backup(), "an older copy");
  auto db = openHandle(password_);
  EXPECT_FALSE(db->cipherMigrationFailed());
  EXPECT_TRUE(marked());
  EXPECT_FALSE(QFileInfo::exists(backup()));
  db->close();
  EXPECT_EQ(fixtureNames(path(), CipherScheme::ChaCha20, password_), kFixtureNames);
  EXPECT_FALSE(opensWith(path(), CipherScheme::Plain, {}));
}

TEST_F(OpenTest, FileNoSchemeOpensFailsTheOpenAndStaysAsItWas) {
  const QByteArray foreign = QByteArray(8192, 'x');
  writeBytes(path(), foreign);
  EXPECT_THROW(openHandle(password_), DatabaseException);
  EXPECT_EQ(readBytes(path()), foreign);
  EXPECT_FALSE(marked());
  EXPECT_EQ(createdWith_, -1);
}

TEST_F(OpenTest, FileKeyedWithAnotherPasswordFailsAsNotADatabase) {
  makeFixture(path(), CipherScheme::ChaCha20, QStringLiteral("another password"));
  const QByteArray before = readBytes(path());
  try {
    openHandle(password_);
    FAIL() << "opened with the wrong password";
  } catch (const DatabaseException& error) {
    EXPECT_EQ(error.primaryCode(), 26 /* SQLITE_NOTADB */);
    EXPECT_FALSE(error.message().contains(password_));
  }
  EXPECT_EQ(readBytes(path()), before);
}

TEST_F(OpenTest, ReadOnlyHandlePicksItsSchemeByTheMarker) {
  struct Case {
    const char* name;
    CipherScheme fileScheme;
    bool marker;
    bool opens;
  };
  const Case cases[] = {
      {"marked ChaCha20 file", CipherScheme::ChaCha20, true, true},
      {"unmarked file in the older scheme", CipherScheme::SqlCipher4, false, true},
      {"unmarked ChaCha20 file is read with the older scheme", CipherScheme::ChaCha20, false, false},
  };
  for (const auto& c : cases) {
    QFile::remove(path());
    store_.entries().clear();
    makeFixture(path(), c.fileScheme, password_);
    if (c.marker) keltrin::testing::waitFor(markCipherMigrated(store_, path()));
    if (c.opens) {
      auto db = openHandle(password_, true);
      EXPECT_TRUE(db->readOnly()) << c.name;
      EXPECT_EQ(db->rawQuery(QStringLiteral("SELECT name FROM people")).size(), 3) << c.name;
      EXPECT_THROW(db->rawInsert(QStringLiteral("INSERT INTO people (name) VALUES ('x')"), {}), DatabaseException) << c.name;
    } else {
      EXPECT_THROW(openHandle(password_, true), DatabaseException) << c.name;
    }
  }
}

TEST_F(OpenTest, EmptyPasswordOpensWithoutEncryption) {
  auto db = openHandle({});
  db->close();
  EXPECT_TRUE(readBytes(path()).startsWith("SQLite format 3"));
  EXPECT_FALSE(marked());
}

}  // namespace
}  // namespace ktr
