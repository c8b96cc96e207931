// The demo database as the build makes it: the shipped asset, and the builder run afresh on the
// seed.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "keltrin2/database/database_helper.h"
#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/demo_mode/demo_mode_utils.h"
#include "keltrin2/test_support/app_database_test.h"
#include "ktr_server_sync/database/db_password.h"
#include "ktr_server_sync/database/tables/table_helper.h"
#include "ktr_server_sync/helpers/conversion_helpers.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/server/server_details.h"

namespace ktr {
namespace {

using app_testing::run;
namespace utils = demo_mode_utils;

using ktr::s;

const QString kAsset = s(KELTRIN_DEMO_DATABASE_ASSET);

// Opens `path` read-only with `key` and reads the schema: throws when the key does not read it.
DbRows readWithKey(const QString& path, const QString& key, CipherScheme scheme = CipherScheme::ChaCha20) {
  auto connection = SqliteConnection::open(path, SqliteConnection::Mode::ReadOnly, scheme, key);
  return connection->query(s("SELECT name FROM sqlite_master WHERE type = 'table'"));
}

// The application world of AppDatabaseTest, with the build's own demo key and asset.
class DemoDatabaseTest : public app_testing::AppDatabaseTest {
 protected:
  void SetUp() override {
    AppDatabaseTest::SetUp();
    useTheBuildsDemoDatabaseKey();
    // The asset is <assets>/databases/ktr_demo_mode.db3.
    DemoMode::install({.assetsFolder = QFileInfo(QFileInfo(kAsset).absolutePath()).absolutePath()});
  }

  static DatabaseInterface& demoDatabase() { return *DemoMode::instance().demoDatabase(); }
};

TEST_F(DemoDatabaseTest, TheAssetOpensWithTheDemoKeyAndNotWithout) {
  ASSERT_TRUE(QFile::exists(kAsset));
  EXPECT_FALSE(readWithKey(kAsset, Conversion::base64toString()).isEmpty());
  EXPECT_THROW(readWithKey(kAsset, QString(), CipherScheme::Plain), DatabaseException);
  EXPECT_THROW(readWithKey(kAsset, kTestDemoKey), DatabaseException);
  EXPECT_THROW(readWithKey(kAsset, Conversion::base64toString(), CipherScheme::SqlCipher4), DatabaseException);
  for (const char* suffix : {"-wal", "-shm", "-journal", ".building"}) EXPECT_FALSE(QFile::exists(kAsset + s(suffix)));
}

TEST_F(DemoDatabaseTest, TheAssetHasTheWholeSchemaAtItsOwnVersion) {
  run(utils::loadDatabase());
  DatabaseInterface& demo = demoDatabase();
  EXPECT_EQ(DatabaseInterface::firstIntValue(demo.rawQuery(s("PRAGMA user_version"))), utils::dbParams().version);
  EXPECT_EQ(demo.rawQuery(s("PRAGMA integrity_check"))[0].values()[0].toString(), s("ok"));
  // Every table with every column of a new file (partition_id of the partitioned ones included,
  // which the queries name when a partition is selected).
  QStringList missing;
  for (const GenericTable& table : TableHelper::allTables()) {
    QStringList columns;
    for (const DbRow& row : demo.rawQuery(s("PRAGMA table_info(") + table.tableName() + u')')) {
      columns << row.value(s("name")).toString();
    }
    if (columns.isEmpty()) missing << table.tableName();
    for (const ColumnDefinition& column : table.columns()) {
      // A name that is a keyword is declared quoted ("order").
      QString name = column.name;
      if (name.startsWith(u'"') && name.endsWith(u'"')) name = name.mid(1, name.size() - 2);
      if (!columns.isEmpty() && !columns.contains(name)) missing << table.tableName() + u'.' + name;
    }
  }
  EXPECT_TRUE(missing.isEmpty()) << missing.join(s(", ")).toStdString();
  EXPECT_EQ(DatabaseInterface::firstIntValue(demo.rawQuery(s("SELECT COUNT(*) FROM users"))), 20);
}

TEST_F(DemoDatabaseTest, EnteringDemoModeMakesTheDemoReaderThisReader) {
  QStringList appliedProfiles;
  QStringList routes;
  DemoMode::install({.assetsFolder = DemoMode::instance().collaborators().assetsFolder,
                     .applyReaderProfile = [&] { appliedProfiles << prefs().getString(s("rp_name")); },
                     .replacePageStack = [&](const QString& route) { routes << route; }});
  run(utils::openDemoMode());
  // The demo reader's profile is in place before it is applied and the entry screen opens.
  EXPECT_EQ(appliedProfiles, QStringList{s("Demo reader profile")});
  EXPECT_EQ(routes, QStringList{s("/mode/entry_exit")});
  EXPECT_EQ(ServerDetails::instance().getReaderId(), 1);
  EXPECT_EQ(ServerDetails::instance().getDeviceId(), BuildSecrets::current().demoReaderGuid);
  EXPECT_EQ(prefs().getString(s("verification_methods")),
            s("user_start_end_date,badge_activation_expiration_date,zones,readers,holidays,times,time_warnings,"
              "zone_max_occupancy,pin_check"));
  EXPECT_EQ(prefs().getString(s("startup_mode")), s("ENTRY"));
  EXPECT_EQ(prefs().getInt(s("door_id")), 1);
  EXPECT_EQ(prefs().getString(s("check_udf_expiry_fields")), s("1"));
  EXPECT_EQ(prefs().getInt(s("result_display_time")), 5000);
  EXPECT_TRUE(prefs().getBool(s("display_images")));
  // Read at every muster scan: a profile without it reports a failed read each time.
  ASSERT_TRUE(prefs().contains(s("muster_remain_in_zone")));
  EXPECT_TRUE(prefs().getBool(s("muster_remain_in_zone")));
  // Every query of the application now reads the demo data.
  EXPECT_EQ(database_helper::findDoorByID(1).name, s("Main entrance"));
  EXPECT_EQ(database_helper::findUserZoneID(4), 4);  // Noah Kim, in the server room
}

// At start-up the loads open the demo database before the first route is decided: the decision
// goes on with that connection instead of deriving the key again for a second one.
TEST_F(DemoDatabaseTest, TheFirstRouteDecisionKeepsTheDemoDatabaseTheLoadsOpened) {
  run(database_helper::load());
  DatabaseFfi* const opened = DemoMode::instance().demoDatabase();
  ASSERT_NE(opened, nullptr);
  run(utils::prepareDemoMode());
  EXPECT_EQ(DemoMode::instance().demoDatabase(), opened);
  EXPECT_EQ(prefs().getString(s("rp_name")), s("Demo reader profile"));
  EXPECT_EQ(database_helper::findDoorByID(1).name, s("Main entrance"));
}

// A fresh installation, before its first load.
class FreshDemoDatabaseTest : public DemoDatabaseTest {
 protected:
  FreshDemoDatabaseTest() { loadDatabaseOnSetUp_ = false; }
};

// The build enciphers the asset with the current scheme: its fresh copy is recorded so at once,
// and the open reads it without probing it for an older scheme first.
TEST_F(FreshDemoDatabaseTest, AFreshCopyIsRecordedAsCurrentlyEncipheredAndOpens) {
  const QString file = utils::databasePath();
  ASSERT_FALSE(QFile::exists(file));
  ASSERT_FALSE(run(isCipherMigrated(*secureStore_, file)));
  run(utils::loadDatabase());
  EXPECT_TRUE(run(isCipherMigrated(*secureStore_, file)));
  EXPECT_EQ(DatabaseInterface::firstIntValue(demoDatabase().rawQuery(s("SELECT COUNT(*) FROM users"))), 20);
  // A file already in place is not copied again, and keeps its record.
  utils::removeDemoModeDatabase();
  ASSERT_FALSE(QFile::exists(file));
  EXPECT_TRUE(utils::copyAssetIfNeeded(kAsset, file));
  EXPECT_FALSE(utils::copyAssetIfNeeded(kAsset, file));
}

TEST_F(DemoDatabaseTest, AResetPutsEveryoneBackWhereTheDemoStarted) {
  run(utils::openDemoMode());
  const DbRows started = demoDatabase().rawQuery(s("SELECT user_id, zone_id FROM users_last_zone ORDER BY user_id"));
  ASSERT_FALSE(started.isEmpty());
  database_helper::updateUsersLastZone(4, 2);  // Noah leaves the server room
  database_helper::updateUsersLastZone(5, 3);  // Mia enters the laboratory
  run(utils::openDemoMode());
  utils::resetDemoModeData();
  EXPECT_EQ(demoDatabase().rawQuery(s("SELECT user_id, zone_id FROM users_last_zone ORDER BY user_id")), started);
}

TEST_F(DemoDatabaseTest, TheReadmeTableNamesEachBadgesHolderOrDoor) {
  QFile readme(s(KELTRIN_SOURCE_DIR "/README.md"));
  ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
  run(utils::loadDatabase());
  const QRegularExpression row(s("^\\| (\\d+) \\| ([^|]+) \\|"));
  int rows = 0;
  for (const QString& line : QString::fromUtf8(readme.readAll()).split(QLatin1Char('\n'))) {
    const QRegularExpressionMatch match = row.match(line);
    if (!match.hasMatch()) continue;
    ++rows;
    const QString badge = match.captured(1);
    const QString named = match.captured(2).trimmed();
    SCOPED_TRACE(badge.toStdString());
    const DbRows holder = demoDatabase().rawQuery(
        s("SELECT users.first_name || ' ' || users.last_name AS name FROM badges JOIN users ON users.id = badges.user_id "
          "WHERE badges.badge_no = ?"),
        {badge});
    const DbRows door = demoDatabase().rawQuery(
        s("SELECT 'door tag: ' || doors.name AS name FROM doors JOIN badges ON badges.id = doors.badge_id "
          "WHERE badges.badge_no = ?"),
        {badge});
    const DbRows vehicle = demoDatabase().rawQuery(
        s("SELECT 'vehicle tag: ' || name || ' (' || license_plate || ')' AS name FROM vehicles WHERE tag_no = ?"),
        {badge});
    const DbRows& found = !holder.isEmpty() ? holder : !door.isEmpty() ? door : vehicle;
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].value(s("name")).toString(), named);
  }
  EXPECT_EQ(rows, 26);
}

TEST_F(DemoDatabaseTest, PhotosAreImagesStoredUnderTheirUsersIds) {
  run(utils::loadDatabase());
  const DbRows photos = demoDatabase().rawQuery(
      s("SELECT pictures.id, pictures.picture, users.id AS user_id FROM pictures LEFT JOIN users ON users.id = pictures.id"));
  EXPECT_EQ(photos.size(), 18);
  for (const DbRow& photo : photos) {
    SCOPED_TRACE(photo.value(s("id")).toLongLong());
    EXPECT_FALSE(photo.value(s("user_id")).isNull());
    const QImage image = QImage::fromData(photo.value(s("picture")).toByteArray());
    EXPECT_EQ(image.size(), QSize(256, 256));
  }
  EXPECT_FALSE(database_helper::getUserImage(1).value_or(QByteArray()).isEmpty());
  EXPECT_FALSE(database_helper::getUserImage(19).has_value());  // Chloe Nakamura has none
}

// A fresh clone has no asset: the builder makes it from the seed alone, and a seed it cannot
// apply leaves no file behind that could pass for an asset.
TEST(DemoDatabaseBuilder, BuildsTheAssetFromTheSeedOrNothing) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString built = folder.filePath(s("assets/databases/ktr_demo_mode.db3"));
  QProcess builder;
  builder.start(s(KELTRIN_DEMO_DATABASE_BUILDER_PATH), {s(KELTRIN_DEMO_SEED), built});
  ASSERT_TRUE(builder.waitForFinished(120000));
  ASSERT_EQ(builder.exitCode(), 0) << builder.readAllStandardError().toStdString();
  EXPECT_FALSE(readWithKey(built, Conversion::base64toString()).isEmpty());
  EXPECT_EQ(QFileInfo(built).permissions() & QFileDevice::ReadOther, QFileDevice::ReadOther);

  QFile broken(folder.filePath(s("broken.sql")));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("INSERT INTO users (id, first_name) VALUES (1, 'One');\nINSERT INTO no_such_table VALUES (1);\n");
  broken.close();
  const QString failed = folder.filePath(s("failed/ktr_demo_mode.db3"));
  builder.start(s(KELTRIN_DEMO_DATABASE_BUILDER_PATH), {broken.fileName(), failed});
  ASSERT_TRUE(builder.waitForFinished(120000));
  EXPECT_NE(builder.exitCode(), 0);
  EXPECT_TRUE(builder.readAllStandardError().contains("no_such_table"));
  EXPECT_TRUE(QDir(folder.filePath(s("failed"))).entryList(QDir::Files).isEmpty());
}

}  // namespace
}  // namespace ktr
