#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/database/db_password.h"
#include "ktr_server_sync/tests/database_test_support.h"
#include "tools/testing/coro_wait.h"
#include "vane/secure_store.h"

namespace ktr {
namespace {

using testing::readBytes;
using testing::writeBytes;

const DbParams kParams{QStringLiteral("keltrin_db.db3"), 19, QStringLiteral("db_password")};

// A store that can be told to stop answering from some moment on.
class SwitchableStore : public vane::MemorySecureStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override {
    if (failFromNow) throw vane::SecureStoreError("The secure store cannot be read.");
    return MemorySecureStore::read(std::move(key));
  }
  bool failFromNow = false;
};

// The owner over a program-data folder of the test's own and a small stand-in schema.
class DatabaseUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousProgramData_ = qgetenv("ProgramData");
    qputenv("ProgramData", programData_.path().toUtf8());
    owner().reset();
    owner().setCollaborators({store_, [this](DatabaseInterface& db, int version) { createSchema(db, version); }});
  }

  void TearDown() override {
    owner().reset();
    qputenv("ProgramData", previousProgramData_);
  }

  void createSchema(DatabaseInterface& db, int version) {
    createdWith_.append(version);
    if (failSchema_) throw DatabaseException(1, QStringLiteral("no such table: nowhere"));
    if (onCreate_) onCreate_();
    auto batch = db.batch();
    batch->execute(QStringLiteral("CREATE TABLE versions (id INTEGER PRIMARY KEY, name TEXT UNIQUE, version TEXT)"));
    batch->execute(QStringLiteral("CREATE TABLE activity_queue (id INTEGER PRIMARY KEY, data TEXT)"));
    batch->execute(QStringLiteral("CREATE TABLE item_pictures (id INTEGER PRIMARY KEY, item_id INTEGER, picture BLOB)"));
    batch->execute(QStringLiteral("CREATE TABLE maps_pictures (id INTEGER PRIMARY KEY, ba_image BLOB)"));
    batch->execute(QStringLiteral("CREATE TABLE badges (Id INTEGER PRIMARY KEY, name TEXT, deleted_at TEXT)"));
    batch->commit();
  }

  static DatabaseUtils& owner() { return DatabaseUtils::instance(); }
  QString databasePath() const { return QDir(programData_.path()).filePath(QStringLiteral("Keltrin/keltrin_db.db3")); }
  void load(UpgradeHook upgrade = {}) { keltrin::testing::waitFor(owner().load(kParams, std::move(upgrade))); }

  QTemporaryDir programData_;
  QByteArray previousProgramData_;
  std::shared_ptr<SwitchableStore> store_ = std::make_shared<SwitchableStore>();
  QList<int> createdWith_;
  bool failSchema_ = false;
  std::function<void()> onCreate_;
};

TEST_F(DatabaseUtilsTest, BeforeLoadEveryOperationFailsOrGivesItsNeutralValue) {
  EXPECT_FALSE(owner().isDatabaseInitialized());
  const std::pair<const char*, std::function<void()>> failing[] = {
      {"server", [] { owner().server(); }},
      {"readServer", [] { owner().readServer(); }},
      {"create", [] { owner().create(QStringLiteral("activity_queue"), {{QStringLiteral("data"), 1}}); }},
      {"setTableVersion", [] { owner().setTableVersion(QStringLiteral("users"), QStringLiteral("1")); }},
      {"clearDatabase", [] { keltrin::testing::waitFor(owner().clearDatabase(kParams)); }},
  };
  for (const auto& [name, call] : failing) {
    try {
      call();
      ADD_FAILURE() << name << " did not fail";
    } catch (const DatabaseNotInitialized& error) {
      EXPECT_STREQ(error.what(), "Database has not been initialized.") << name;
    }
  }
  EXPECT_EQ(owner().getTableVersion(QStringLiteral("users")), QString());
  EXPECT_EQ(owner().getAllTableVersions(), QString());
  EXPECT_TRUE(owner().getAllTableVersionsMap().isEmpty());
  EXPECT_TRUE(owner().getHashMapForCSV(QStringLiteral("badges")).isEmpty());
  EXPECT_EQ(owner().getCount(QStringLiteral("activity_queue")), 0);
  EXPECT_FALSE(owner().hasRows(QStringLiteral("activity_queue")));
  EXPECT_FALSE(owner().doesTableExist(QStringLiteral("activity_queue")));
}

TEST_F(DatabaseUtilsTest, FirstStartCreatesTheFolderPasswordFileAndBothHandles) {
  load();
  EXPECT_TRUE(owner().isDatabaseInitialized());
  EXPECT_EQ(createdWith_, QList<int>{19});
  const QFileInfo folder(QFileInfo(databasePath()).path());
  EXPECT_EQ(folder.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeOther),
            QFileDevice::Permissions());
  EXPECT_TRUE(QFileInfo::exists(databasePath()));
  EXPECT_EQ(keltrin::testing::waitFor(retrievePassword(*store_, QStringLiteral("db_password"), true)).size(), 64);
  EXPECT_TRUE(keltrin::testing::waitFor(isCipherMigrated(*store_, databasePath())));

  // Reads go to their own connection and see what the main handle committed.
  EXPECT_NE(&owner().readServer(), &owner().server());
  owner().create(QStringLiteral("activity_queue"), {{QStringLiteral("data"), QStringLiteral("scan")}});
  EXPECT_EQ(owner().readServer().rawQuery(QStringLiteral("SELECT data FROM activity_queue")).size(), 1);
  EXPECT_EQ(owner().getCount(QStringLiteral("activity_queue")), 1);
}

TEST_F(DatabaseUtilsTest, AFolderAndFileThatOthersCouldReadAreNarrowedToThisAccount) {
  constexpr QFileDevice::Permissions kOwner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
  constexpr QFileDevice::Permissions kOthers = QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                               QFileDevice::ExeOther;
  // As an installer or an earlier build left them.
  const QString folder = QFileInfo(databasePath()).path();
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(QFile::setPermissions(folder, kOwner | kOthers));
  load();
  owner().reset();
  ASSERT_TRUE(QFile::setPermissions(databasePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ReadGroup | QFileDevice::ReadOther));
  ASSERT_TRUE(QFile::setPermissions(folder, kOwner | kOthers));

  owner().setCollaborators({store_, [this](DatabaseInterface& db, int version) { createSchema(db, version); }});
  load();
  // Without the "user" bits, which only repeat the owner's for the owner.
  constexpr QFileDevice::Permissions kModeBits =
      kOwner | kOthers | QFileDevice::WriteGroup | QFileDevice::WriteOther;
  EXPECT_EQ(QFileInfo(folder).permissions() & kModeBits, kOwner);
  EXPECT_EQ(QFileInfo(databasePath()).permissions() & kModeBits, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST_F(DatabaseUtilsTest, WithoutASchemaOfItsOwnTheOwnerCreatesTheFullSchema) {
  owner().setCollaborators({store_, {}});
  load();
  EXPECT_EQ(DatabaseInterface::firstIntValue(owner().server().rawQuery(
                QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name <> 'sqlite_sequence'"))),
            85);
  EXPECT_EQ(DatabaseInterface::firstIntValue(owner().readServer().rawQuery(QStringLiteral("PRAGMA user_version"))), 19);
  EXPECT_EQ(owner().getHashMapForCSV(QStringLiteral("versions")).size(), 3);
}

TEST_F(DatabaseUtilsTest, AnExistingFileIsOpenedWithItsPasswordAndUpgraded) {
  keltrin::testing::waitFor(owner().load(DbParams{kParams.fileName, 14, kParams.passwordKey}, {}));
  owner().setTableVersion(QStringLiteral("users"), QStringLiteral("12"));
  owner().reset();
  owner().setCollaborators({store_, [this](DatabaseInterface& db, int version) { createSchema(db, version); }});

  QList<QPair<int, int>> upgrades;
  load([&](DatabaseInterface& db, int from, int to) {
    upgrades.append({from, to});
    db.execute(QStringLiteral("CREATE TABLE added_in_19 (id INTEGER)"));
  });
  EXPECT_EQ(upgrades, (QList<QPair<int, int>>{{14, 19}}));
  EXPECT_EQ(owner().getTableVersion(QStringLiteral("users")), QStringLiteral("12"));
  EXPECT_TRUE(owner().doesTableExist(QStringLiteral("added_in_19")));
  EXPECT_EQ(createdWith_, QList<int>{14});
}

TEST_F(DatabaseUtilsTest, MissingPasswordOfAnExistingFileFailsTheLoadAndKeepsTheFile) {
  load();
  owner().create(QStringLiteral("activity_queue"), {{QStringLiteral("data"), QStringLiteral("kept")}});
  owner().reset();
  store_->entries().remove(QStringLiteral("db_password"));
  const QByteArray before = readBytes(databasePath());
  owner().setCollaborators({store_, [this](DatabaseInterface& db, int version) { createSchema(db, version); }});

  EXPECT_THROW(load(), PasswordError);
  EXPECT_FALSE(owner().isDatabaseInitialized());
  EXPECT_FALSE(store_->entries().contains(QStringLiteral("db_password")));
  EXPECT_EQ(readBytes(databasePath()), before);
}

TEST_F(DatabaseUtilsTest, DamagedFileFailsTheLoadAndIsNotReplaced) {
  load();
  owner().reset();
  QFile::remove(databasePath() + QStringLiteral("-wal"));
  QFile::remove(databasePath() + QStringLiteral("-shm"));
  const QByteArray damaged(4096 * 3, 'z');
  writeBytes(databasePath(), damaged);
  owner().setCollaborators({store_, [this](DatabaseInterface& db, int version) { createSchema(db, version); }});

  EXPECT_THROW(load(), DatabaseException);
  EXPECT_FALSE(owner().isDatabaseInitialized());
  EXPECT_EQ(readBytes(databasePath()), damaged);
}

TEST_F(DatabaseUtilsTest, FailingSchemaLeavesTheOwnerUnloaded) {
  failSchema_ = true;
  EXPECT_THROW(load(), DatabaseException);
  EXPECT_FALSE(owner().isDatabaseInitialized());
}

TEST_F(DatabaseUtilsTest, ReadOnlyHandleThatCannotOpenSendsReadsToTheMainHandle) {
  // The store stops answering once the main file is being created: only the second open fails.
  onCreate_ = [this] { store_->failFromNow = true; };
  load();
  EXPECT_EQ(&owner().readServer(), &owner().server());
  EXPECT_TRUE(owner().doesTableExist(QStringLiteral("versions")));
}

TEST_F(DatabaseUtilsTest, TableVersionsAreKeptOnePerName) {
  load();
  owner().setTableVersion(QStringLiteral("users"), QStringLiteral("11"));
  owner().setTableVersion(QStringLiteral("users"), QStringLiteral("12"));
  owner().setTableVersion(QStringLiteral("users_offset"), QStringLiteral("500"));
  EXPECT_EQ(owner().getTableVersion(QStringLiteral("users")), QStringLiteral("12"));
  EXPECT_EQ(owner().getTableVersion(QStringLiteral("doors")), QString());
  EXPECT_EQ(owner().getAllTableVersions(), QStringLiteral("&users=12&users_offset=500"));
  const QMap<QString, QString> expected{{QStringLiteral("users"), QStringLiteral("12")},
                                        {QStringLiteral("users_offset"), QStringLiteral("500")}};
  EXPECT_EQ(owner().getAllTableVersionsMap(), expected);
}

TEST_F(DatabaseUtilsTest, ColumnMapOfATableFromAServerFile) {
  load();
  EXPECT_EQ(owner().getHashMapForCSV(QStringLiteral("badges")),
            (ColumnMap{{QStringLiteral("id"), QStringLiteral("INTEGER")}, {QStringLiteral("name"), QStringLiteral("TEXT")}}));
  for (const char* name : {"missing", "badges) ; DROP TABLE versions; --", "badges\"", ""}) {
    EXPECT_TRUE(owner().getHashMapForCSV(QString::fromLatin1(name)).isEmpty()) << name;
    EXPECT_EQ(owner().getCount(QString::fromLatin1(name)), 0) << name;
    EXPECT_FALSE(owner().hasRows(QString::fromLatin1(name))) << name;
  }
  EXPECT_TRUE(owner().doesTableExist(QStringLiteral("versions")));
}

TEST_F(DatabaseUtilsTest, RecordRowTakesTheKnownHeaderColumnsInHeaderOrder) {
  const ColumnMap columns{{QStringLiteral("id"), QStringLiteral("INTEGER")}, {QStringLiteral("name"), QStringLiteral("TEXT")},
                          {QStringLiteral("zone"), QStringLiteral("INTEGER")}};
  const HeaderMap header{{2, QStringLiteral("name")}, {0, QStringLiteral("id")}, {1, QStringLiteral("unknown")},
                         {3, QStringLiteral("name")}, {7, QStringLiteral("zone")}};
  const DbRow row = DatabaseUtils::insertOrUpdateGenericRecordForBatch(
      columns, header, {QStringLiteral("5"), QStringLiteral("x"), QStringLiteral("Ann"), QStringLiteral("Bob")});
  EXPECT_EQ(row, (DbRow{{QStringLiteral("name"), QStringLiteral("Ann")}, {QStringLiteral("id"), QStringLiteral("5")}}));
  // What a bulk insert of the same file is made with: the same columns, each with its cell.
  EXPECT_EQ(DatabaseUtils::selectCsvColumns(columns, header),
            (CsvColumns{{QStringLiteral("name"), QStringLiteral("id"), QStringLiteral("zone")}, {2, 0, 7}}));
  EXPECT_EQ(DatabaseUtils::selectCsvColumns(columns, {}), CsvColumns());
}

TEST_F(DatabaseUtilsTest, HasRowsTellsAnEmptyTableFromOneWithRows) {
  load();
  EXPECT_FALSE(owner().hasRows(QStringLiteral("activity_queue")));
  const qint64 id = owner().create(QStringLiteral("activity_queue"), {{QStringLiteral("data"), QStringLiteral("scan")}});
  EXPECT_TRUE(owner().hasRows(QStringLiteral("activity_queue")));
  owner().server().remove(QStringLiteral("activity_queue"), QStringLiteral("id = ?"), {id});
  EXPECT_FALSE(owner().hasRows(QStringLiteral("activity_queue")));
  // A table of the schema that this file lacks.
  EXPECT_FALSE(owner().hasRows(QStringLiteral("users")));
}

TEST_F(DatabaseUtilsTest, PictureWithAnIdThatIsNotANumberIsSkippedAndTheOthersKept) {
  load();
  auto batch = owner().server().batch();
  for (const char* id : {"1", "abc", "", "3"}) {
    DatabaseUtils::insertOrUpdatePictureToBatch(*batch, QString::fromLatin1(id), QByteArray("img-") + id,
                                                QStringLiteral("item_pictures"));
  }
  DatabaseUtils::insertOrUpdatePictureToBatch(*batch, QStringLiteral("9"), QByteArray("map"), QStringLiteral("maps_pictures"));
  batch->commit();

  const DbRows items = owner().server().rawQuery(QStringLiteral("SELECT id, item_id, picture FROM item_pictures ORDER BY id"));
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0], (DbRow{{QStringLiteral("id"), qint64(1)}, {QStringLiteral("item_id"), qint64(1)},
                             {QStringLiteral("picture"), QByteArray("img-1")}}));
  EXPECT_EQ(items[1].value(QStringLiteral("id")).toLongLong(), 3);
  EXPECT_EQ(owner().server().rawQuery(QStringLiteral("SELECT ba_image FROM maps_pictures")).first().value(QStringLiteral("ba_image")),
            QVariant(QByteArray("map")));
}

TEST_F(DatabaseUtilsTest, ClearDatabaseRecreatesAnEmptyFileWithTheSamePassword) {
  load();
  owner().create(QStringLiteral("activity_queue"), {{QStringLiteral("data"), QStringLiteral("old")}});
  owner().setTableVersion(QStringLiteral("users"), QStringLiteral("12"));
  const auto entries = store_->entries();
  // What a migration cut short leaves: a whole backup, and no marker yet.
  const QString password = keltrin::testing::waitFor(retrievePassword(*store_, QStringLiteral("db_password"), true));
  testing::makeFixture(databasePath() + QStringLiteral(".cipher_backup"), CipherScheme::SqlCipher4, password);
  store_->entries().remove(cipherMigratedKey(databasePath()));

  keltrin::testing::waitFor(owner().clearDatabase(kParams));
  EXPECT_FALSE(QFileInfo::exists(databasePath() + QStringLiteral(".cipher_backup")));
  EXPECT_TRUE(owner().isDatabaseInitialized());
  EXPECT_EQ(createdWith_, (QList<int>{19, 19}));
  EXPECT_EQ(owner().getCount(QStringLiteral("activity_queue")), 0);
  EXPECT_EQ(owner().getTableVersion(QStringLiteral("users")), QString());
  EXPECT_EQ(store_->entries(), entries);
  EXPECT_NE(&owner().readServer(), &owner().server());
  EXPECT_FALSE(readBytes(databasePath()).startsWith("SQLite format 3"));
}

}  // namespace
}  // namespace ktr
