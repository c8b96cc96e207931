#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "ktr_server_sync/database/database_ffi.h"
#include "ktr_server_sync/database/db_password.h"
#include "ktr_server_sync/tests/child_process.h"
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

int openModeOf(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

QString firstText(DatabaseInterface& db, const char* sql) {
  return db.rawQuery(QString::fromLatin1(sql)).value(0).values().value(0).toString();
}

qint64 intPragma(DatabaseInterface& db, const char* pragma) {
  return DatabaseInterface::firstIntValue(db.rawQuery(QStringLiteral("PRAGMA ") + QLatin1String(pragma))).value_or(-1);
}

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

// While a database exists, entries that do not give its password fail and stay as they are: a
// new password would lock the file out for good. Without a database they key nothing (a start
// cut short between its writes of a new password leaves them so), and a new password replaces
// them instead of failing every start from then on.
TEST(PasswordTest, EntriesThatCannotGiveThePasswordFailOnlyWhileADatabaseExists) {
  struct Case {
    const char* name;
    std::function<void(QHash<QString, QString>&)> damage;
  };
  const Case cases[] = {
      {"wrapping key replaced", [](auto& e) { e[QStringLiteral("encryption_key")] = QStringLiteral("AAAAAAAAAAAAAAAA"); }},
      {"wrapped password altered",
       [](auto& e) {
         QByteArray sealed = QByteArray::fromBase64(e[QStringLiteral("db_password")].toLatin1());
         sealed[0] = char(sealed[0] ^ 1);
         e[QStringLiteral("db_password")] = QString::fromLatin1(sealed.toBase64());
       }},
      {"nonce not Base64", [](auto& e) { e[QStringLiteral("db_password_iv")] = QStringLiteral("*not base64*"); }},
      {"wrapped password missing", [](auto& e) { e.remove(QStringLiteral("db_password")); }},
      {"wrapping key missing", [](auto& e) { e.remove(QStringLiteral("encryption_key")); }},
      {"nonce missing", [](auto& e) { e.remove(QStringLiteral("db_password_iv")); }},
  };
  for (const auto& c : cases) {
    for (const bool fileExists : {true, false}) {
      SCOPED_TRACE(::testing::Message() << c.name << (fileExists ? ", database exists" : ", no database"));
      vane::MemorySecureStore store;
      keltrin::testing::waitFor(storePassword(store, QStringLiteral("db_password"), QStringLiteral("secret")));
      c.damage(store.entries());
      const auto before = store.entries();
      if (fileExists) {
        EXPECT_THROW(keltrin::testing::waitFor(retrievePassword(store, QStringLiteral("db_password"), true)), PasswordError);
        EXPECT_EQ(store.entries(), before) << "nothing may be replaced";
        continue;
      }
      const QString made = keltrin::testing::waitFor(retrievePassword(store, QStringLiteral("db_password"), false));
      EXPECT_EQ(made.size(), 64);
      EXPECT_NE(store.entries(), before);
      EXPECT_EQ(keltrin::testing::waitFor(retrievePassword(store, QStringLiteral("db_password"), true)), made);
    }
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
  // NORMAL: in WAL mode a commit survives a crash of the process; OFF would risk the file itself.
  EXPECT_EQ(intPragma(*db, "synchronous"), 1);
  db->close();

  EXPECT_FALSE(opensWith(path(), CipherScheme::Plain, {}));
  EXPECT_FALSE(opensWith(path(), CipherScheme::SqlCipher4, password_));
  EXPECT_TRUE(opensWith(path(), CipherScheme::ChaCha20, password_));
  EXPECT_FALSE(readBytes(path()).startsWith("SQLite format 3"));
}

// The key derivation of an enciphered file takes tens of milliseconds: the opening thread (the
// UI thread at start-up) goes on meanwhile, and the schema hooks still run on it.
TEST_F(OpenTest, TheOpeningThreadRunsOnDuringTheKeyDerivationAndRunsTheHooks) {
  for (const bool fileExists : {false, true}) {
    SCOPED_TRACE(fileExists ? "existing file" : "new file");
    bool timerFired = false;
    bool timerFiredBeforeHook = false;
    QThread* hookThread = nullptr;
    QTimer::singleShot(0, [&timerFired] { timerFired = true; });
    auto handle = std::make_unique<DatabaseFfi>(path(), password_, false, store_);
    keltrin::testing::waitFor(handle->open(
        [&](DatabaseInterface& db, int) {
          hookThread = QThread::currentThread();
          timerFiredBeforeHook = timerFired;
          db.execute(QStringLiteral("CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT)"));
        },
        [&](DatabaseInterface&, int, int) {
          hookThread = QThread::currentThread();
          timerFiredBeforeHook = timerFired;
        },
        DbParams{QStringLiteral("keltrin_db.db3"), fileExists ? 20 : 19, QStringLiteral("db_password")}));
    EXPECT_TRUE(timerFiredBeforeHook);
    EXPECT_EQ(hookThread, QThread::currentThread());
    EXPECT_EQ(intPragma(*handle, "user_version"), fileExists ? 20 : 19);
    handle->close();
  }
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

TEST_F(OpenTest, TheFileIsReadableByThisAccountOnly) {
  {
    auto db = openHandle(password_);
    db->rawInsert(QStringLiteral("INSERT INTO people (name) VALUES ('x')"), {});
    EXPECT_EQ(openModeOf(path()), 0600);
    // The engine gives its log the mode of the database.
    EXPECT_EQ(openModeOf(path() + QStringLiteral("-wal")), 0600);
  }
  // As an earlier build left it.
  ASSERT_TRUE(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                                QFileDevice::ReadOther));
  auto db = openHandle(password_);
  EXPECT_EQ(openModeOf(path()), 0600);
}

TEST_F(OpenTest, ABackupLeftBesideAMigratedFileIsRemoved) {
  // The run that migrated the file ended between the rekey's commit and the backup's removal.
  makeFixture(backup(), CipherScheme::SqlCipher4, password_);
  makeFixture(path(), CipherScheme::ChaCha20, password_, 4);
  auto db = openHandle(password_);
  EXPECT_FALSE(QFileInfo::exists(backup()));
  EXPECT_TRUE(marked());
  EXPECT_EQ(db->rawQuery(QStringLiteral("SELECT name FROM people")).size(), 4);
}

// What a run cut short can leave, an earlier build's restore among it. The backup holds the data
// in the older scheme.
TEST_F(OpenTest, AMissingOrDamagedFileIsRestoredFromItsBackup) {
  constexpr int kRows = 300;  // several pages, so a file cut short still has its first
  QStringList names;
  for (int i = 1; i <= kRows; ++i) names << QStringLiteral("person %1").arg(i);
  const struct {
    const char* name;
    std::function<void(const QString& file)> damage;
  } cases[] = {
      {"no file", [](const QString& file) { QFile::remove(file); }},
      {"an empty file", [](const QString& file) { QFile::resize(file, 0); }},
      {"a file cut short", [](const QString& file) { QFile::resize(file, 4096); }},
      {"a file of other bytes", [](const QString& file) { writeBytes(file, QByteArray(16384, 'x')); }},
      {"a copy of the backup cut short beside a whole file",
       [](const QString& file) { writeBytes(file + QStringLiteral(".cipher_restore"), QByteArray(100, 'y')); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(folder_.path()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder_.path()));
    store_.entries().clear();
    makeFixture(backup(), CipherScheme::SqlCipher4, password_, kRows);
    ASSERT_TRUE(QFile::copy(backup(), path()));
    c.damage(path());

    auto db = openHandle(password_);
    EXPECT_FALSE(db->cipherMigrationFailed());
    EXPECT_EQ(createdWith_, -1) << "no new, empty file";
    db->close();
    EXPECT_EQ(fixtureNames(path(), CipherScheme::ChaCha20, password_), names);
    for (const char* left : {".cipher_backup", ".cipher_restore", "-journal"}) {
      EXPECT_FALSE(QFileInfo::exists(path() + QLatin1String(left))) << left;
    }
    createdWith_ = -1;
  }
}

TEST_F(OpenTest, ABackupThatDoesNotOpenEitherLeavesEverythingAsItWas) {
  makeFixture(backup(), CipherScheme::SqlCipher4, QStringLiteral("another password"));
  const QByteArray foreign(16384, 'x');
  writeBytes(path(), foreign);
  const QByteArray backupBytes = readBytes(backup());
  EXPECT_THROW(openHandle(password_), DatabaseException);
  EXPECT_EQ(readBytes(path()), foreign);
  EXPECT_EQ(readBytes(backup()), backupBytes);
}

// A migrated file that opens but fails its integrity check, beside a backup that does not open
// with this password either: neither is the last good state for sure, so neither replaces or
// removes the other.
TEST_F(OpenTest, ADamagedFileBesideAnUnreadableBackupKeepsBoth) {
  makeFixture(path(), CipherScheme::ChaCha20, password_, 2000);
  // A page beyond the first: the schema still reads, a full check does not.
  QByteArray damaged = readBytes(path());
  ASSERT_GT(damaged.size(), 4 * 4096);
  for (int i = 0; i < 64; ++i) damaged[3 * 4096 + 100 + i] = char(damaged[3 * 4096 + 100 + i] ^ 0x5a);
  writeBytes(path(), damaged);
  ASSERT_TRUE(opensWith(path(), CipherScheme::ChaCha20, password_));
  makeFixture(backup(), CipherScheme::SqlCipher4, QStringLiteral("another password"), 5);
  const QByteArray backupBytes = readBytes(backup());

  try {
    openHandle(password_)->close();
  } catch (const DatabaseException&) {
    // The damaged file may be refused; what matters is what stays on the disk.
  }
  EXPECT_EQ(readBytes(backup()), backupBytes);
  EXPECT_NE(readBytes(path()), backupBytes);
  EXPECT_TRUE(opensWith(path(), CipherScheme::ChaCha20, password_));
}

// --- a migration killed at any moment --------------------------------------------------------

const QString kCrashPassword = QStringLiteral("migration crash test password");
// Large enough that the rekey takes a few hundred milliseconds, so that kills land inside it.
constexpr int kCrashRows = 120000;
const QString kCrashFill = QString(160, QLatin1Char('.'));

// The rows of the large fixture that are still exactly as they were written.
qint64 intactRows(DatabaseInterface& db) {
  return DatabaseInterface::firstIntValue(
             db.rawQuery(QStringLiteral("SELECT count(*) FROM entries WHERE payload = printf('row %d ', id) || ?"),
                         {kCrashFill}))
      .value_or(-1);
}

class MigrationCrashTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pristineFolder_ = new QTemporaryDir;
    auto connection = SqliteConnection::open(pristine(), SqliteConnection::Mode::ReadWriteCreate,
                                             CipherScheme::SqlCipher4, kCrashPassword);
    connection->exec(QStringLiteral("CREATE TABLE entries (id INTEGER PRIMARY KEY, payload TEXT NOT NULL); "
                                    "PRAGMA user_version = 19"));
    connection->query(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                                     "INSERT INTO entries SELECT i, printf('row %d ', i) || ? FROM n"),
                      {kCrashRows, kCrashFill});
  }
  static void TearDownTestSuite() {
    delete pristineFolder_;
    pristineFolder_ = nullptr;
  }
  static QString pristine() { return pristineFolder_->filePath(QStringLiteral("pristine.db3")); }

  QString path() const { return folder_.filePath(QStringLiteral("keltrin_db.db3")); }
  QString backup() const { return path() + QStringLiteral(".cipher_backup"); }
  QString journal() const { return path() + QStringLiteral("-journal"); }
  QString restoreCopy() const { return path() + QStringLiteral(".cipher_restore"); }
  static qint64 pristineSize() { return QFileInfo(pristine()).size(); }

  // The file in the older scheme again, with nothing beside it.
  void startOver() {
    for (const QString& file : QDir(folder_.path()).entryList(QDir::Files)) QFile::remove(folder_.filePath(file));
    ASSERT_TRUE(QFile::copy(pristine(), path()));
  }

  // The reader's open of its main database, in a process of its own; with a size limit no file
  // may grow past it, so the rekey's journal fails as on a full disk.
  std::unique_ptr<testing::ChildProcess> startMigration(std::optional<qint64> sizeLimit = std::nullopt) {
    std::vector<std::string> arguments{KTR_DB_CRASH_HELPER_PATH, path().toStdString(), kCrashPassword.toStdString(),
                                       "migrate"};
    if (sizeLimit) arguments.push_back(std::to_string(*sizeLimit));
    return std::make_unique<testing::ChildProcess>(arguments);
  }

  // The next start: its open succeeds, migrates the file and finds every row as written.
  void expectTheNextStartMigratesEveryRow() {
    vane::MemorySecureStore store;
    DatabaseFfi db(path(), kCrashPassword, false, store);
    const DbParams params{QStringLiteral("keltrin_db.db3"), 19, QStringLiteral("db_password")};
    keltrin::testing::waitFor(db.open({}, {}, params));
    EXPECT_FALSE(db.cipherMigrationFailed());
    EXPECT_EQ(intactRows(db), kCrashRows);
    EXPECT_EQ(firstText(db, "PRAGMA quick_check"), QStringLiteral("ok"));
    db.close();
    EXPECT_TRUE(opensWith(path(), CipherScheme::ChaCha20, kCrashPassword));
    for (const QString& left : {backup(), journal(), restoreCopy()}) {
      EXPECT_FALSE(QFileInfo::exists(left)) << left.toStdString();
    }
  }

  static inline QTemporaryDir* pristineFolder_ = nullptr;
  QTemporaryDir folder_;
  vane::MemorySecureStore store_;
};

TEST_F(MigrationCrashTest, AKillAnywhereInTheMigrationLosesNoRowAndTheNextStartMigrates) {
  using testing::fileState;
  using testing::pollUntil;
  using namespace std::chrono;
  const auto journalExists = [this] { return fileState(journal()).size > 0; };

  // An undisturbed run first: how long the rekey's journal lives.
  startOver();
  std::chrono::steady_clock::duration rekey{};
  {
    auto child = startMigration();
    ASSERT_TRUE(pollUntil(journalExists, seconds(120)));
    const auto started = steady_clock::now();
    ASSERT_TRUE(pollUntil([&] { return !fileState(journal()).exists; }, seconds(120)));
    rekey = steady_clock::now() - started;
    ASSERT_EQ(child->readLine(seconds(120)), std::optional<std::string>("opened"));
  }
  expectTheNextStartMigratesEveryRow();
  RecordProperty("rekey_ms", std::to_string(duration_cast<milliseconds>(rekey).count()));
  ASSERT_GT(rekey, milliseconds(50)) << "the file is too small for kills inside the rekey";

  enum class At { BackupBegun, BackupMade, Rekeying, Rekeyed };
  const struct {
    At at;
    double fractionOfRekey;
  } runs[] = {{At::BackupBegun, 0}, {At::BackupMade, 0},   {At::Rekeying, 0},   {At::Rekeying, 0.25},
              {At::Rekeying, 0.5},  {At::Rekeying, 0.75}, {At::Rekeyed, 0}};
  int killedInTheRekey = 0;  // a hot journal was left
  int run = 0;
  for (const auto& r : runs) {
    SCOPED_TRACE("run " + std::to_string(run++));
    startOver();
    auto child = startMigration();
    switch (r.at) {
      case At::BackupBegun:
        ASSERT_TRUE(pollUntil([&] { return fileState(backup()).exists; }, seconds(120)));
        break;
      case At::BackupMade:
        ASSERT_TRUE(pollUntil([&] { return fileState(backup()).size == pristineSize(); }, seconds(120)));
        break;
      case At::Rekeying:
        ASSERT_TRUE(pollUntil(journalExists, seconds(120)));
        std::this_thread::sleep_for(duration_cast<microseconds>(rekey * r.fractionOfRekey));
        break;
      case At::Rekeyed:
        ASSERT_TRUE(pollUntil(journalExists, seconds(120)));
        ASSERT_TRUE(pollUntil([&] { return !fileState(journal()).exists; }, seconds(120)));
        break;
    }
    // A run faster than the measured one may have ended already; the next start must cope with
    // that as well.
    if (!child->killHard()) {
      EXPECT_EQ(child->readLine(seconds(1)), std::optional<std::string>("opened"));
    }
    if (journalExists()) ++killedInTheRekey;
    expectTheNextStartMigratesEveryRow();
  }
  // Otherwise no kill left the state the read-only checks cannot judge.
  EXPECT_GE(killedInTheRekey, 2);
  RecordProperty("killed_in_the_rekey", killedInTheRekey);
}

TEST_F(MigrationCrashTest, AFailedRekeyRestoresTheBackupAndAKillDuringTheRestoreLosesNoRow) {
  using testing::fileState;
  using testing::pollUntil;
  using namespace std::chrono;
  // Room for the file and its copies, not for the rekey's journal, which holds every page and more.
  const qint64 sizeLimit = pristineSize() + 4096;

  startOver();
  {
    auto child = startMigration(sizeLimit);
    ASSERT_EQ(child->readLine(seconds(120)), std::optional<std::string>("opened"));
    EXPECT_EQ(child->wait(), 0);
  }
  // Restored: the older scheme, every row, nothing left beside it.
  {
    DatabaseFfi db(path(), kCrashPassword, true, store_);
    db.openForTesting(CipherScheme::SqlCipher4, 0);
    EXPECT_EQ(intactRows(db), kCrashRows);
  }
  for (const QString& left : {backup(), journal(), restoreCopy()}) {
    EXPECT_FALSE(QFileInfo::exists(left)) << left.toStdString();
  }
  expectTheNextStartMigratesEveryRow();

  // The restore begins once the rekey has failed: its copy appears, or the file goes.
  const auto restoring = [this] { return fileState(restoreCopy()).exists || !fileState(path()).exists; };
  int killedInTheRestore = 0;  // its copy, or no file, was left
  for (const double copied : {0.0, 0.25, 0.5}) {
    SCOPED_TRACE(::testing::Message() << "killed with " << copied << " of the backup copied");
    startOver();
    auto child = startMigration(sizeLimit);
    // A small file's restore may come and go between two looks, and the run end with it.
    ASSERT_TRUE(pollUntil([&] { return restoring() || child->ended(); }, seconds(120)));
    if (copied > 0) {
      pollUntil([&] { return fileState(restoreCopy()).size >= qint64(pristineSize() * copied); }, seconds(10));
    }
    if (!child->killHard()) {
      EXPECT_EQ(child->readLine(seconds(1)), std::optional<std::string>("opened"));
    }
    if (restoring()) ++killedInTheRestore;
    expectTheNextStartMigratesEveryRow();
  }
  EXPECT_GE(killedInTheRestore, 1);
  RecordProperty("killed_in_the_restore", killedInTheRestore);
}

// A ChaCha20 file whose marker was lost (the secure store refused the write) and whose last write
// was cut short: the keys tried before its own must leave the journal to it.
TEST_F(MigrationCrashTest, AnUnmarkedFileKilledMidWriteIsRolledBackByItsOwnKey) {
  using namespace std::chrono;
  constexpr int kRowsPerBatch = 4000;
  QSet<qint64> committed;
  {
    testing::ChildProcess child({KTR_DB_CRASH_HELPER_PATH, path().toStdString(), kCrashPassword.toStdString(), "delete",
                                 std::to_string(kRowsPerBatch)});
    for (int line = 0; line < 2; ++line) {
      const auto text = child.readLine(seconds(60));
      ASSERT_TRUE(text && text->rfind("committed ", 0) == 0);
      committed.insert(std::stoll(text->substr(10)));
    }
    ASSERT_TRUE(testing::pollUntil([this] { return testing::fileState(journal()).size > 0; }, seconds(60)));
    ASSERT_TRUE(child.killHard());
  }
  ASSERT_GT(testing::fileState(journal()).size, 0) << "the kill did not land inside a write";

  vane::MemorySecureStore store;  // no marker
  DatabaseFfi db(path(), kCrashPassword, false, store);
  const DbParams params{QStringLiteral("keltrin_db.db3"), 1, QStringLiteral("db_password")};
  keltrin::testing::waitFor(db.open({}, {}, params));
  EXPECT_FALSE(db.cipherMigrationFailed());
  EXPECT_EQ(firstText(db, "PRAGMA integrity_check"), QStringLiteral("ok"));
  QSet<qint64> present;
  for (const DbRow& row : db.rawQuery(QStringLiteral("SELECT batch, count(*) AS n FROM entries GROUP BY batch"))) {
    present.insert(row.value(QStringLiteral("batch")).toLongLong());
    EXPECT_EQ(row.value(QStringLiteral("n")).toLongLong(), kRowsPerBatch);
  }
  for (const qint64 batch : std::as_const(committed)) EXPECT_TRUE(present.contains(batch)) << batch;
  EXPECT_TRUE(keltrin::testing::waitFor(isCipherMigrated(store, path())));
}

// The backup is what a failed migration returns to: rows that were only in the write-ahead log
// must be in it.
TEST_F(MigrationCrashTest, TheBackupHoldsTheRowsStillInTheWriteAheadLog) {
  const QString walFile = path() + QStringLiteral("-wal");
  const auto makeFile = [&](const QString& file) {
    auto connection = SqliteConnection::open(file, SqliteConnection::Mode::ReadWriteCreate, CipherScheme::SqlCipher4,
                                             kCrashPassword);
    connection->query(QStringLiteral("PRAGMA journal_mode = WAL"));
    // Larger than the engine's 32 KiB index of the log, which the limit below must leave room for.
    connection->exec(QStringLiteral("CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT); "
                                    "PRAGMA user_version = 19; CREATE TABLE filler (bytes BLOB); "
                                    "INSERT INTO filler VALUES (zeroblob(200000))"));
    connection->query(QStringLiteral("PRAGMA wal_autocheckpoint = 0"));
    for (int i = 1; i <= 3; ++i) {
      connection->query(QStringLiteral("INSERT INTO people (name) VALUES (?)"), {QStringLiteral("person %1").arg(i)});
    }
    // The process dies here: the rows are only in the log.
    QFile::copy(file, file + QStringLiteral(".crash"));
    QFile::copy(file + QStringLiteral("-wal"), file + QStringLiteral(".crash-wal"));
  };
  makeFile(path());
  QFile::remove(path());
  QFile::rename(path() + QStringLiteral(".crash"), path());
  QFile::rename(path() + QStringLiteral(".crash-wal"), walFile);
  ASSERT_GT(QFileInfo(walFile).size(), 0);

  // The size of the file with its log folded in, on a copy: the limit leaves room for that,
  // and not for the rekey's journal.
  const QString twin = folder_.filePath(QStringLiteral("twin.db3"));
  ASSERT_TRUE(QFile::copy(path(), twin));
  ASSERT_TRUE(QFile::copy(walFile, twin + QStringLiteral("-wal")));
  SqliteConnection::open(twin, SqliteConnection::Mode::ReadWrite, CipherScheme::SqlCipher4, kCrashPassword)
      ->query(QStringLiteral("PRAGMA journal_mode = DELETE"));
  const qint64 folded = QFileInfo(twin).size();

  auto child = startMigration(folded + 256);
  ASSERT_EQ(child->readLine(std::chrono::seconds(60)), std::optional<std::string>("opened"));
  EXPECT_EQ(child->wait(), 0);
  EXPECT_FALSE(QFileInfo::exists(backup()));
  EXPECT_EQ(fixtureNames(path(), CipherScheme::SqlCipher4, kCrashPassword), kFixtureNames);
}

}  // namespace
}  // namespace ktr
