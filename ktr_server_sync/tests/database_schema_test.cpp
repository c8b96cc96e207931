#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/database/database_ffi.h"
#include "ktr_server_sync/database/tables/table_helper.h"
#include "vane/secure_store.h"

namespace ktr {
namespace {

// The default board key of these tests; the golden schema holds it.
const QString kTestBoardKey = QStringLiteral("TestBoardKey0001");

// Before any test of this program: the schema is built once, with the key it first sees.
class TestBuildSecrets : public ::testing::Environment {
 public:
  void SetUp() override { BuildSecrets::setForTesting({kTestBoardKey}); }
};
// Initialising this variable registers the environment before main runs the tests. GoogleTest
// takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const testBuildSecrets =
    ::testing::AddGlobalTestEnvironment(new TestBuildSecrets);

class SchemaTest : public ::testing::Test {
 protected:
  // A new file with the whole schema, created as the owner creates it.
  std::unique_ptr<DatabaseFfi> newDatabase(const QString& name = QStringLiteral("new.db3")) {
    auto db = std::make_unique<DatabaseFfi>(folder_.filePath(name), QStringLiteral("password"), false, store_);
    db->openForTesting(CipherScheme::ChaCha20, 19, &TableHelper::createTables);
    return db;
  }

  static QStringList schemaOf(DatabaseInterface& db) {
    QStringList lines;
    // Rows come in rowid order, which in a new file is the order of creation, so moving a
    // declaration shows as a mismatch too. Indexes that SQLite makes itself for UNIQUE have no sql
    // and drop out; the escaped underscore keeps the pattern to names that really start with
    // sqlite_.
    for (const DbRow& row :
         db.rawQuery(QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid"))) {
      QStringList cells;
      for (const QVariant& value : row.values()) cells << value.toString();
      // One line per object, such as table|versions|versions|CREATE TABLE versions (...): SQLite
      // stores the statement without IF NOT EXISTS. The golden file is split at newlines, so a
      // statement that spans several lines could not match.
      lines << cells.join(QLatin1Char('|'));
    }
    return lines;
  }

  QTemporaryDir folder_;
  vane::MemorySecureStore store_;
};

TEST_F(SchemaTest, NewDatabaseHoldsExactlyTheDeclaredSchema) {
  QFile golden(QStringLiteral(KTR_SCHEMA_GOLDEN));
  ASSERT_TRUE(golden.open(QIODevice::ReadOnly | QIODevice::Text));
  const QStringList expected = QString::fromUtf8(golden.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);

  auto db = newDatabase();
  const QStringList actual = schemaOf(*db);
  // Line by line, so a mismatch names the table or index.
  for (qsizetype i = 0; i < std::max(expected.size(), actual.size()); ++i) {
    // value() gives an empty string past the end of a list, so when one side is longer its extra
    // lines are reported against nothing instead of ending the run.
    EXPECT_EQ(actual.value(i).toStdString(), expected.value(i).toStdString()) << "line " << i + 1;
  }
  const auto count = [&](const char* type) {
    return DatabaseInterface::firstIntValue(db->rawQuery(
        QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = ? AND sql IS NOT NULL AND name <> 'sqlite_sequence'"), {QString::fromLatin1(type)}));
  };
  EXPECT_EQ(count("table"), 85);
  EXPECT_EQ(count("index"), 65);
  EXPECT_EQ(DatabaseInterface::firstIntValue(db->rawQuery(QStringLiteral("PRAGMA user_version"))), 19);
  EXPECT_EQ(db->rawQuery(QStringLiteral("PRAGMA integrity_check")).first().values().first().toString(), QStringLiteral("ok"));
}

TEST_F(SchemaTest, VersionsStatementIsBuiltExactly) {
  EXPECT_EQ(TableHelper::buildTableStatement(*TableHelper::makeTable(QStringLiteral("versions"))),
            QStringLiteral("CREATE TABLE IF NOT EXISTS versions (id INTEGER PRIMARY KEY,name TEXT NOT NULL UNIQUE,version "
                           "VARCHAR(255) DEFAULT \"\");"));
}

TEST_F(SchemaTest, PartitionedTablesHavePartitionIdSecond) {
  QStringList partitioned;
  for (const auto& table : TableHelper::allTables()) {
    // at() needs an existing index, hence the size check first. Name and definition are compared
    // together, so partition_id with another default does not count as the partition column.
    const bool hasPartition = table.columns().size() > 1 && table.columns().at(1) ==
                                                                 ColumnDefinition{QStringLiteral("partition_id"),
                                                                                  QStringLiteral("INTEGER DEFAULT -1")};
    EXPECT_EQ(hasPartition, table.isPartitioned()) << table.tableName().toStdString();
    EXPECT_EQ(table.columns().count(ColumnDefinition{QStringLiteral("partition_id"), QStringLiteral("INTEGER DEFAULT -1")}),
              table.isPartitioned() ? 1 : 0)
        << table.tableName().toStdString();
    if (table.isPartitioned()) partitioned << table.tableName();
  }
  EXPECT_EQ(partitioned, (QStringList{QStringLiteral("users"), QStringLiteral("readers"), QStringLiteral("doors"),
                                      QStringLiteral("groups"), QStringLiteral("zones"), QStringLiteral("muster_sites"),
                                      QStringLiteral("guard_tour_routes"), QStringLiteral("checkpoints")}));
}

TEST_F(SchemaTest, VersionedSyncTablesAreTheServersVersionedTablesInOrder) {
  const auto tables = TableHelper::versionedSyncTables();
  QStringList names;
  for (const auto& table : tables) names << table.tableName();
  EXPECT_EQ(names.size(), 51);
  EXPECT_EQ(names.first(), QStringLiteral("users"));
  EXPECT_EQ(names.last(), QStringLiteral("ptt_readers"));
  for (const char* name : {"users", "reader_profiles", "readers", "badge_layouts", "mdm_profiles", "checkpoints"}) {
    EXPECT_TRUE(names.contains(QLatin1String(name))) << name;
  }
  for (const char* name : {"versions", "activity_queue", "pictures", "items", "error_log", "guard_tours", "maps_pictures"}) {
    EXPECT_FALSE(names.contains(QLatin1String(name))) << name;
  }
  QMap<QString, int> categories;
  for (const auto& table : TableHelper::allTables()) ++categories[toString(table.syncCategory())];
  // The four counts add up to the 85 tables of the schema: 51 + 16 + 4 + 14. A new table therefore
  // changes one of them as well as the total.
  EXPECT_EQ(categories, (QMap<QString, int>{{QStringLiteral("TableSyncCategory.versioned"), 51},
                                            {QStringLiteral("TableSyncCategory.inventory"), 16},
                                            {QStringLiteral("TableSyncCategory.blob"), 4},
                                            {QStringLiteral("TableSyncCategory.local"), 14}}));
}

TEST_F(SchemaTest, RowsGetTheDefaultsOtherCodeReliesOn) {
  auto db = newDatabase();
  struct Case {
    const char* table;
    DbRow given;
    DbRow expected;
  };
  const Case cases[] = {
      {"versions", {{QStringLiteral("name"), QStringLiteral("users")}}, {{QStringLiteral("version"), QString()}}},
      {"users",
       {{QStringLiteral("id"), 1}},
       {{QStringLiteral("partition_id"), qint64(-1)}, {QStringLiteral("first_name"), QString()},
        {QStringLiteral("gender"), QVariant()}, {QStringLiteral("is_visitor"), qint64(0)},
        {QStringLiteral("created_locally"), qint64(0)}}},
      {"readers",
       {{QStringLiteral("id"), 1}},
       {{QStringLiteral("ondrel_key"), kTestBoardKey}, {QStringLiteral("created_locally"), qint64(0)}}},
      {"reader_profiles",
       {{QStringLiteral("id"), 1}},
       {{QStringLiteral("startup_mode"), QStringLiteral("ENTRY")}, {QStringLiteral("result_display_time"), QStringLiteral("5000")},
        {QStringLiteral("default_wiegand_format"), QStringLiteral("Wiegand26")}, {QStringLiteral("ondrel_key"), kTestBoardKey},
        {QStringLiteral("ondrel_port"), QStringLiteral("80")}, {QStringLiteral("disable_login"), qint64(1)}}},
      {"user_access_count",
       {{QStringLiteral("user_id"), 7}},
       {{QStringLiteral("poly_table"), qint64(-1)}, {QStringLiteral("poly_id"), qint64(-1)}, {QStringLiteral("count"), qint64(0)}}},
  };
  // Inserts only the given columns and reads back only the expected ones, so each expected value
  // comes from a column default. The look-up goes by rowid because the versions and
  // user_access_count rows are inserted without an id.
  for (const auto& c : cases) {
    const QString table = QString::fromLatin1(c.table);
    const qint64 id = db->insert(table, c.given);
    const DbRows rows = db->query(table, c.expected.columns(), QStringLiteral("rowid = ?"), {id});
    ASSERT_EQ(rows.size(), 1) << c.table;
    EXPECT_EQ(rows.first(), c.expected) << c.table;
  }
}

TEST_F(SchemaTest, FailingCreationFailsTheOpenAndLeavesNoVersion) {
  const QString path = folder_.filePath(QStringLiteral("broken.db3"));
  auto db = std::make_unique<DatabaseFfi>(path, QStringLiteral("password"), false, store_);
  // The last table cannot be created: the batch of all tables fails.
  EXPECT_THROW(db->openForTesting(CipherScheme::ChaCha20, 19,
                                  [](DatabaseInterface& database, int version) {
                                    // These two take names the schema uses before createTables
                                    // starts, and they must vanish together with whatever it had
                                    // made.
                                    database.execute(QStringLiteral("CREATE TABLE ptt_readers (id INTEGER)"));
                                    database.execute(QStringLiteral("CREATE VIEW users AS SELECT 1"));
                                    TableHelper::createTables(database, version);
                                  }),
               DatabaseException);
  // Opened with the engine directly and read-only, so the look itself neither creates tables nor
  // stamps a version. Version 0 and an empty sqlite_master show that nothing of the failed
  // creation stayed.
  auto check = SqliteConnection::open(path, SqliteConnection::Mode::ReadOnly, CipherScheme::ChaCha20, QStringLiteral("password"));
  EXPECT_EQ(DatabaseInterface::firstIntValue(check->query(QStringLiteral("PRAGMA user_version"))), 0);
  EXPECT_EQ(DatabaseInterface::firstIntValue(check->query(QStringLiteral("SELECT count(*) FROM sqlite_master"))), 0);
}

TEST_F(SchemaTest, EnsuringTheIndexesTwiceChangesNothing) {
  auto db = newDatabase();
  // Removing one index first proves that the call really builds what is missing; the second call
  // must then find nothing to do.
  db->execute(QStringLiteral("DROP INDEX badges_badge_no_only"));
  TableHelper::ensureIndexes(*db);
  const QStringList once = schemaOf(*db);
  EXPECT_TRUE(once.join(QLatin1Char('\n')).contains(QStringLiteral("badges_badge_no_only")));
  TableHelper::ensureIndexes(*db);
  EXPECT_EQ(schemaOf(*db), once);
}

TEST_F(SchemaTest, EnsuringIndexesOnAFileWithoutTheirTablesOnlyReports) {
  const QString path = folder_.filePath(QStringLiteral("empty.db3"));
  auto db = std::make_unique<DatabaseFfi>(path, QString(), false, store_);
  // No creation callback is passed, so the file has a version but no tables, and the index
  // statements have nothing to work on.
  db->openForTesting(CipherScheme::Plain, 1);
  EXPECT_NO_THROW(TableHelper::ensureIndexes(*db));
  EXPECT_TRUE(schemaOf(*db).isEmpty());
}

TEST_F(SchemaTest, BadgeLookUpIgnoringCaseUsesAnIndex) {
  auto db = newDatabase();
  // Only an index whose collation matches NOCASE can serve this comparison as a look-up, so an
  // ordinary index on badge_no would not do.
  const DbRows plan = db->rawQuery(
      QStringLiteral("EXPLAIN QUERY PLAN SELECT user_id FROM badges WHERE badge_no = ? COLLATE NOCASE"), {QStringLiteral("ab12")});
  QString detail;
  for (const auto& row : plan) detail += row.value(QStringLiteral("detail")).toString() + QLatin1Char('\n');
  EXPECT_TRUE(detail.contains(QStringLiteral("USING INDEX")) || detail.contains(QStringLiteral("USING COVERING INDEX")))
      << detail.toStdString();
}

TEST_F(SchemaTest, OnlyTablesOfTheSchemaAreKnown) {
  EXPECT_EQ(TableHelper::allTables().size(), 85);
  EXPECT_TRUE(TableHelper::isKnownTable(QStringLiteral("users")));
  // Names must match exactly: Users is refused although SQLite itself ignores case in table names,
  // and sqlite_master is refused although it exists in a database file.
  for (const char* name : {"Users", "users;", "sqlite_master", "", "users_pictures"}) {
    EXPECT_FALSE(TableHelper::isKnownTable(QLatin1String(name))) << name;
    EXPECT_FALSE(TableHelper::makeTable(QLatin1String(name)).has_value()) << name;
  }
}

TEST_F(SchemaTest, BoardKeyThatCouldBreakTheStatementIsRefused) {
  BuildSecrets::setForTesting({QStringLiteral("short\"); DROP")});
  // The board key is the default of readers.ondrel_key and so becomes part of the CREATE TABLE
  // text, where a double quote could end the literal early.
  EXPECT_THROW(TableHelper::makeTable(QStringLiteral("readers")), std::invalid_argument);
  // The key is shared by the whole process. EXPECT_THROW does not leave the test when it fails, so
  // the normal key is put back either way.
  BuildSecrets::setForTesting({kTestBoardKey});
}

}  // namespace
}  // namespace ktr
