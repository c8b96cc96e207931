// The database's set-up hooks: the start-up, the upgrade of older files, the start-up mode read
// from the database and the reset.

#include <gtest/gtest.h>

#include "keltrin2/database/database_helper.h"
#include "keltrin2/test_support/app_database_test.h"
#include "ktr_server_sync/database/db_password.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/tests/older_schema_fixture.h"

namespace ktr {
namespace {

namespace dh = database_helper;
using app_testing::run;

using ktr::s;

const QString kPassword = QStringLiteral("setup-test password");

class DatabaseSetupTest : public app_testing::AppDatabaseTest {
 protected:
  // GoogleTest runs the constructor before SetUp(), so the flag is already off at set-up; a test
  // body would change it too late.
  DatabaseSetupTest() { loadDatabaseOnSetUp_ = false; }

  // A main database file of `version` as it was before this release, without any index, with
  // its password in the secure store.
  void createOlderFile(int version) {
    const QString path = dh::getMainDbPath();
    run(storePassword(*secureStore_, s("db_password"), kPassword));
    run(markCipherMigrated(*secureStore_, path));
    DatabaseFfi file(path, kPassword, false, *secureStore_);
    // The callback creates the tables of the captured version and ignores the number passed to it.
    // It creates no index, so an index found after loading must come from a migration.
    file.openForTesting(CipherScheme::ChaCha20, version, [version](DatabaseInterface& database, int) {
      for (const auto& table : schema_fixture::declaredSchemaAt(version)) {
        database.execute(schema_fixture::createStatement(table));
      }
    });
  }

  static bool hasObject(const char* type, const char* name) {
    return !select(s("SELECT 1 FROM sqlite_master WHERE type = ? AND name = ?"), {s(type), s(name)}).isEmpty();
  }
};

TEST_F(DatabaseSetupTest, MainDatabaseParametersAndPath) {
  const DbParams params = dh::dbParams();
  EXPECT_EQ(params.fileName, s("keltrin_db.db3"));
  EXPECT_EQ(params.version, 19);
  EXPECT_EQ(params.passwordKey, s("db_password"));
  EXPECT_FALSE(params.singleInstance);
  EXPECT_EQ(dh::getMainDbPath(), programData_.filePath(s("Keltrin/keltrin_db.db3")));
  EXPECT_FALSE(dh::databaseExists(dh::getMainDbPath()));
}

// The cases build on one another: no file, no profile, a profile of another name, a default
// profile without a mode, then one with a mode. Until the default profile has a mode, the answer
// stays READER_SETUP.
TEST_F(DatabaseSetupTest, StartupModeComesFromTheDefaultProfileOrIsReaderSetup) {
  // No file: no query (which would fail and say so, the database being closed).
  EXPECT_EQ(dh::getDefaultStartupMode(), s("READER_SETUP"));
  EXPECT_TRUE(queryFailures().isEmpty());

  loadDatabase();
  EXPECT_TRUE(dh::databaseExists(dh::getMainDbPath()));
  EXPECT_EQ(dh::getDefaultStartupMode(), s("READER_SETUP"));
  insert(s("reader_profiles"), {{s("id"), 1}, {s("name"), s("Lobby")}, {s("startup_mode"), s("MUSTER")}});
  EXPECT_EQ(dh::getDefaultStartupMode(), s("READER_SETUP"));
  insert(s("reader_profiles"), {{s("id"), 2}, {s("name"), s("default")}, {s("startup_mode"), QVariant()}});
  EXPECT_EQ(dh::getDefaultStartupMode(), s("READER_SETUP"));  // found (the name ignores case), but no mode
  db().rawUpdate(s("UPDATE reader_profiles SET startup_mode = 'ENTRY' WHERE id = 2"), {});
  EXPECT_EQ(dh::getDefaultStartupMode(), s("ENTRY"));

  // The main database still says ENTRY for its default profile, so EVENTS shows that demo mode
  // switches the read to the demo database.
  DatabaseFfi& demo = enterDemoMode();
  demo.insert(s("reader_profiles"), {{s("id"), 1}, {s("name"), s("Default")}, {s("startup_mode"), s("EVENTS")}});
  EXPECT_EQ(dh::getDefaultStartupMode(), s("EVENTS"));
}

TEST_F(DatabaseSetupTest, AnUnreadableDatabaseStartsInReaderSetup) {
  loadDatabase();
  // Dropping the table leaves the database open but makes the query fail. The caller still gets a
  // mode; the failure shows in the recorded lines.
  db().execute(s("DROP TABLE reader_profiles"));
  expectQueryFailures();
  EXPECT_EQ(dh::getDefaultStartupMode(), s("READER_SETUP"));
  ASSERT_EQ(queryFailures().size(), 1);
  EXPECT_TRUE(queryFailures()[0].startsWith(s("Error in getDefaultStartupMode: ")));
}

// Running one migration too many would create the index, as the older file has its tables but no
// indexes.
TEST_F(DatabaseSetupTest, AFileOfVersion18RunsOnlyTheLastMigration) {
  createOlderFile(18);
  loadDatabase();
  EXPECT_TRUE(queryLines().contains(s("Database oldVersion: 18, Database newVersion: 19")));
  EXPECT_TRUE(hasObject("table", "error_log"));          // migration 19
  EXPECT_FALSE(hasObject("index", "users_last_zone_user_id"));  // migration 18 did not run
  EXPECT_EQ(DatabaseInterface::firstIntValue(select(s("PRAGMA user_version"))), 19);
}

// The index that stays missing for version 18 must exist here, because the way from 17 to 19
// includes migration 18.
TEST_F(DatabaseSetupTest, AFileOfVersion17RunsTheLastTwo) {
  createOlderFile(17);
  loadDatabase();
  EXPECT_TRUE(queryLines().contains(s("Database oldVersion: 17, Database newVersion: 19")));
  EXPECT_TRUE(hasObject("table", "error_log"));
  EXPECT_TRUE(hasObject("index", "users_last_zone_user_id"));
}

TEST_F(DatabaseSetupTest, AFileOfTheCurrentVersionIsNotUpgraded) {
  loadDatabase();
  insert(s("zones"), {{s("id"), 1}, {s("name"), s("Kept")}});
  // The reset makes the next loadDatabase() a real start-up instead of a call on an open database.
  // The collaborators are set again before it, with the same secure store as for the first load.
  DatabaseUtils::instance().reset();
  DatabaseUtils::instance().setCollaborators({secureStore_, {}});
  clearQueryLines();
  loadDatabase();
  EXPECT_TRUE(queryLines().filter(s("oldVersion")).isEmpty());
  EXPECT_EQ(select(s("SELECT name FROM zones"))[0].value(s("name")).toString(), s("Kept"));
}

TEST_F(DatabaseSetupTest, LoadingTwiceOpensOnce) {
  loadDatabase();
  insert(s("zones"), {{s("id"), 1}});
  clearQueryLines();
  loadDatabase();
  EXPECT_EQ(queryLines(), QStringList{s("Main Database Already Initialized....")});
  EXPECT_EQ(select(s("SELECT id FROM zones")).size(), 1);
}

// Demo mode as the demo-mode area will provide it: decided at start-up, its database opened by
// the start-up.
class StartupDemoMode final : public DemoModeState {
 public:
  explicit StartupDemoMode(QString folder) : folder_(std::move(folder)) {}
  bool isEnabled() const override { return true; }
  DatabaseInterface* database() override { return database_.get(); }
  QCoro::Task<bool> determine() override {
    ++determined;
    co_return true;
  }
  // Each call replaces the database with a new one, so a repeated start-up must not come here
  // again; the test checks this through opened.
  QCoro::Task<void> openDatabase() override {
    ++opened;
    database_ = std::make_unique<DatabaseFfi>(folder_ + s("/demo.db3"), s("demo"), false, store_);
    database_->openForTesting(CipherScheme::ChaCha20, 1, &TableHelper::createTables);
    co_return;
  }
  int determined = 0;
  int opened = 0;

 private:
  QString folder_;
  vane::MemorySecureStore store_;
  // Declared after store_ and therefore destroyed before it, which keeps the store alive for as
  // long as the database constructed with it.
  std::unique_ptr<DatabaseFfi> database_;
};

TEST_F(DatabaseSetupTest, InDemoModeTheStartUpOpensTheDemoDatabaseAndTheMainOne) {
  auto demo = std::make_shared<StartupDemoMode>(folder_.path());
  DemoModeState::install(demo);
  EXPECT_FALSE(dh::isDatabaseInitialized());
  loadDatabase();
  EXPECT_EQ(demo->opened, 1);
  EXPECT_TRUE(dh::isDatabaseInitialized());
  EXPECT_TRUE(DatabaseUtils::instance().isDatabaseInitialized());
  EXPECT_EQ(queryLines(), (QStringList{s("DemoMode Database Initialized...."), s("Main Database Initialized....")}));
  clearQueryLines();
  loadDatabase();
  EXPECT_EQ(demo->opened, 1);
  // Each load asks determine() again, giving 2, while the open demo database is kept and opened
  // stays at 1.
  EXPECT_EQ(demo->determined, 2);
  EXPECT_EQ(queryLines(),
            (QStringList{s("DemoMode Database Already Initialized...."), s("Main Database Already Initialized....")}));
}

TEST_F(DatabaseSetupTest, ResetLeavesAnEmptyDatabaseOfTheCurrentSchema) {
  loadDatabase();
  insert(s("zones"), {{s("id"), 1}});
  insert(s("activity_log"), {{s("request"), s("ACCESS")}});
  // No loadDatabase() follows, so the reset itself must leave an open database with its tables and
  // version 19 in place.
  run(dh::resetDatabase());
  EXPECT_TRUE(dh::isDatabaseInitialized());
  EXPECT_TRUE(select(s("SELECT id FROM zones")).isEmpty());
  EXPECT_TRUE(dh::isActivityLogsEmpty());
  EXPECT_TRUE(hasObject("table", "error_log"));
  EXPECT_EQ(DatabaseInterface::firstIntValue(select(s("PRAGMA user_version"))), 19);
}

}  // namespace
}  // namespace ktr
