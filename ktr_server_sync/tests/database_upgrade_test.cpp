// Schema migrations on real, enciphered files. The files of older versions are built from
// today's declarations with what the later migrations add taken away, so what an upgrade is
// compared with never comes from the migrations themselves: the reference for the finished
// schema is a new file made by TableHelper::createTables.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QMap>
#include <QMetaType>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ktr_server_sync/database/database_ffi.h"
#include "ktr_server_sync/database/tables/database_upgrade_helper.h"
#include "ktr_server_sync/database/tables/table_helper.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/tests/older_schema_fixture.h"
#include "tools/testing/log_capture.h"
#include "vane/secure_store.h"

namespace ktr {
namespace {

using ktr::s;

constexpr CipherScheme kScheme = CipherScheme::ChaCha20;
const QString kUpgradePassword = s("upgrade-test password");
constexpr int kCurrent = DatabaseUpgradeHelper::kCurrentVersion;

// gtest prints these readably, unlike Qt containers.
std::vector<std::string> strings(const QStringList& list) {
  std::vector<std::string> result;
  for (const QString& item : list) result.push_back(item.toStdString());
  return result;
}

std::vector<std::string> sorted(const QSet<QString>& set) {
  QStringList list(set.begin(), set.end());
  list.sort();
  return strings(list);
}

// Puts the type in front of the value, so that the number 0 (int:0) and the text 0 (text:0) do not
// pass as equal, and neither do NULL and an empty text (text:). Bytes are shown as hex; whatever
// is not null, bytes, text or a double is shown as an integer.
QString describe(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return s("NULL");
  switch (value.metaType().id()) {
    case QMetaType::QByteArray:
      return s("blob:") + QString::fromLatin1(value.toByteArray().toHex());
    case QMetaType::QString:
      return s("text:") + value.toString();
    case QMetaType::Double:
      return s("real:") + QString::number(value.toDouble());
    default:
      return s("int:") + QString::number(value.toLongLong());
  }
}

// One line per row, such as id=int:7, group_id=int:5, user_id=int:1. The column names are part of
// the line, so two results match only when their columns have the same names in the same order.
QStringList describeRows(const DbRows& rows) {
  QStringList result;
  for (const DbRow& row : rows) {
    QStringList cells;
    for (qsizetype i = 0; i < row.size(); ++i)
      cells << row.columns().at(i) + QLatin1Char('=') + describe(row.values().at(i));
    result << cells.join(s(", "));
  }
  return result;
}

// --- what the migrations add --------------------------------------------------------------

using namespace schema_fixture;

// The indexes only an upgraded file has, by the migration that makes them: the new-file list
// never held them.
const QMap<int, QSet<QString>> kUpgradeOnlyIndexesByVersion = {
    {14, {s("badges_badge_no_nocase")}},
    {18,
     {s("users_last_zone_user_id"), s("users_zones_user_id_zone_id"), s("users_udfs_user_id_udf_id"),
      s("timezones_users_user_id")}},
    {19, {s("idx_error_log_timestamp"), s("idx_error_log_severity"), s("idx_error_log_context")}},
};

// Those of the migrations above `version`.
QSet<QString> upgradeOnlyIndexesAfter(int version) {
  QSet<QString> names;
  for (auto it = kUpgradeOnlyIndexesByVersion.begin(); it != kUpgradeOnlyIndexesByVersion.end(); ++it) {
    // Strictly above, since a file of version 14 no longer runs migration 14: for 14 this gives
    // the seven indexes of 18 and 19, for 13 all eight.
    if (it.key() > version) names |= it.value();
  }
  return names;
}

// No key of the map is 1 or less, so this is the whole of it. It is filled during static
// initialization and must stay below the map it reads.
const QSet<QString> kUpgradeOnlyIndexes = upgradeOnlyIndexesAfter(1);

// Where a column added by a migration is declared differently today: an upgraded file keeps the
// migration's default.
const struct {
  // The migration that adds the column. A fixture of this version or later is built from today's
  // declaration and so is expected to have today's default.
  int version;
  const char* table;
  const char* column;
  // Written as describe() shows dflt_value, which SQLite reports as the text of the default:
  // text:-1 for DEFAULT -1, and text:NULL for an explicit DEFAULT NULL, unlike the plain NULL of a
  // column without a default.
  const char* upgradedDefault;
} kUpgradedDefaults[] = {
    {8, "users", "gender", "text:-1"},
    {12, "readers", "mdm_profile_id", "text:NULL"},
};

QStringList columnNames(DatabaseInterface& db, const QString& table) {
  QStringList names;
  for (const DbRow& row : db.rawQuery(s("PRAGMA table_info(") + quoteIdentifier(table) + QLatin1Char(')'))) {
    names << row.value(s("name")).toString();
  }
  return names;
}

// Name -> "type|notnull|default|pk" of every column.
QMap<QString, QString> columnShapes(DatabaseInterface& db, const QString& table) {
  // The map sorts by name, which leaves the order of the columns out of the comparison: ADD COLUMN
  // puts a column last, while a new file may declare it further up. A nullable INTEGER column with
  // default 4242 outside the key reads INTEGER|int:0|text:4242|int:0.
  QMap<QString, QString> shapes;
  for (const DbRow& row : db.rawQuery(s("PRAGMA table_info(") + quoteIdentifier(table) + QLatin1Char(')'))) {
    shapes.insert(row.value(s("name")).toString(),
                  QStringList{row.value(s("type")).toString(), describe(row.value(s("notnull"))),
                              describe(row.value(s("dflt_value"))), describe(row.value(s("pk")))}
                      .join(QLatin1Char('|')));
  }
  return shapes;
}

// The length is given because the bytes contain a zero, at which the constructor would otherwise
// stop. Zero and non-text bytes also make a copy that treats the image as text show up.
const QByteArray kMapImage("\x89PNG\r\n\x1a\n\0\xff map", 14);

// Rows an old file may hold, in columns every version has. The map image goes into whichever
// of `picture` and `ba_image` the file has.
void insertSampleRows(DatabaseInterface& db) {
  const struct {
    const char* table;
    DbRow row;
  } rows[] = {
      {"users",
       {{s("id"), 1}, {s("first_name"), s("Ada")}, {s("last_name"), s("Lovelace")}, {s("employee_no"), s("E-1")}}},
      {"users", {{s("id"), 2}, {s("first_name"), s("Grace")}, {s("last_name"), s("Hopper")}}},
      {"badges", {{s("id"), 10}, {s("user_id"), 1}, {s("badge_no"), s("AbC-1")}}},
      {"groups", {{s("id"), 5}, {s("name"), s("Staff")}}},
      {"groups_users", {{s("id"), 7}, {s("group_id"), 5}, {s("user_id"), 1}}},
      {"zones", {{s("id"), 3}, {s("name"), s("Lobby")}, {s("zone_occupancy"), s("4")}}},
      {"readers", {{s("id"), 4}, {s("name"), s("Front reader")}}},
      {"doors", {{s("id"), 6}, {s("name"), s("Main door")}}},
      {"muster_sites", {{s("id"), 8}, {s("name"), s("Yard")}}},
      {"timezones", {{s("id"), 9}, {s("name"), s("Office hours")}}},
      {"events", {{s("id"), 11}, {s("name"), s("Fire drill")}}},
      {"reader_profiles", {{s("id"), 12}, {s("name"), s("Default")}}},
      {"maps", {{s("id"), 13}, {s("name"), s("Site plan")}}},
  };
  // Columns not named here take the defaults of the file, so a fixture of any version accepts the
  // same rows.
  for (const auto& [table, row] : rows) db.insert(s(table), row);
  // Migration 16 renames picture to ba_image: files before it have the first name, later fixtures
  // and new files the second.
  const QString imageColumn = columnNames(db, s("maps_pictures")).contains(s("picture")) ? s("picture") : s("ba_image");
  db.insert(s("maps_pictures"), {{s("id"), 14}, {imageColumn, kMapImage}});
}

// The rows of `table` read through `oldColumns`, the columns a file of `version` had: a column
// renamed since is read under its old name.
QStringList rowsThroughOldColumns(DatabaseInterface& db, const QString& table, const QStringList& oldColumns,
                                  int version) {
  // Serves the row comparison after an upgrade. With a version 14 file the column picture of
  // maps_pictures becomes ba_image AS picture, while a column that was not renamed is read under
  // its own name.
  QStringList selected;
  for (const QString& column : oldColumns) {
    QString source = quoteIdentifier(column);
    for (const Addition& addition : kAdditions) {
      if (addition.oldName && addition.version > version && table == QLatin1String(addition.table) &&
          column == QLatin1String(addition.oldName)) {
        source = quoteIdentifier(s(addition.column));
      }
    }
    // The alias keeps the old name in the result, so describeRows writes the same text as
    // contentsOf did for the old file.
    selected << source + s(" AS ") + quoteIdentifier(column);
  }
  return describeRows(
      db.rawQuery(s("SELECT ") + selected.join(s(", ")) + s(" FROM ") + quoteIdentifier(table) + s(" ORDER BY rowid")));
}

using Adjustment = std::function<void(DatabaseInterface&)>;

// "type name" -> sql of every schema object.
QMap<QString, QString> schemaOf(DatabaseInterface& db) {
  QMap<QString, QString> schema;
  // Nothing is filtered: views, indexes behind UNIQUE constraints (with an empty sql) and SQLite's
  // own tables are in the map too, so comparing two maps covers the whole schema.
  for (const DbRow& row : db.rawQuery(s("SELECT type, name, sql FROM sqlite_master"))) {
    schema.insert(row.value(s("type")).toString() + QLatin1Char(' ') + row.value(s("name")).toString(),
                  row.value(s("sql")).toString());
  }
  return schema;
}

std::vector<std::string> lines(const QMap<QString, QString>& map) {
  std::vector<std::string> result;
  for (auto it = map.begin(); it != map.end(); ++it)
    result.push_back(QString(it.key() + s(": ") + it.value()).toStdString());
  return result;
}

// A table without rows gives no line here, so an empty table and a missing one look alike; the
// tests compare the schema or the table names as well.
std::vector<std::string> lines(const QMap<QString, QStringList>& map) {
  std::vector<std::string> result;
  for (auto it = map.begin(); it != map.end(); ++it) {
    for (const QString& item : it.value()) result.push_back(QString(it.key() + s(": ") + item).toStdString());
  }
  return result;
}

QStringList tableNames(DatabaseInterface& db) {
  QStringList names;
  // Views are not listed, so a view that took the place of a table shows as a missing name.
  for (const DbRow& row : db.rawQuery(
           s("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"))) {
    names << row.value(s("name")).toString();
  }
  return names;
}

// Indexes that a statement made, not those behind UNIQUE constraints.
QSet<QString> indexNames(DatabaseInterface& db) {
  QSet<QString> names;
  for (const DbRow& row : db.rawQuery(s("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"))) {
    names << row.value(s("name")).toString();
  }
  return names;
}

QString indexColumns(DatabaseInterface& db, const QString& index) {
  QStringList columns;
  // index_info lists the columns in key order, so the result tells user_id,id from id,user_id. An
  // index that does not exist gives an empty string.
  for (const DbRow& row : db.rawQuery(s("PRAGMA index_info(") + quoteIdentifier(index) + QLatin1Char(')'))) {
    columns << row.value(s("name")).toString();
  }
  return columns.join(QLatin1Char(','));
}

// Every row of every table, described column by column.
QMap<QString, QStringList> contentsOf(DatabaseInterface& db) {
  QMap<QString, QStringList> contents;
  for (const QString& table : tableNames(db)) {
    contents.insert(table,
                    describeRows(db.rawQuery(s("SELECT * FROM ") + quoteIdentifier(table) + s(" ORDER BY rowid"))));
  }
  return contents;
}

qint64 storedUserVersion(DatabaseInterface& db) {
  return DatabaseInterface::firstIntValue(db.rawQuery(s("PRAGMA user_version"))).value_or(-1);
}

QString integrity(DatabaseInterface& db) {
  return db.rawQuery(s("PRAGMA integrity_check")).value(0).value(s("integrity_check")).toString();
}

using keltrin::testing::LogCapture;

class DatabaseUpgradeTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so no test works on paths in a
  // folder that was not made.
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  QString path(const char* name = "keltrin_db.db3") const { return dir_.filePath(s(name)); }

  std::unique_ptr<DatabaseFfi> handle(const QString& file, bool readOnly = false) {
    return std::make_unique<DatabaseFfi>(file, kUpgradePassword, readOnly, store_);
  }

  // Opens the file as the application does: created new, or upgraded to the current version.
  std::unique_ptr<DatabaseFfi> openCurrent(const QString& file) {
    auto db = handle(file);
    db->openForTesting(kScheme, kCurrent, &TableHelper::createTables, &DatabaseUpgradeHelper::upgrade);
    return db;
  }

  // A look at the file that neither upgrades nor stamps it.
  std::unique_ptr<DatabaseFfi> inspect(const QString& file) {
    auto db = handle(file, true);
    // Version 0 and no callbacks leave the stored version alone; the test of failing migrations
    // reads the old number back through such a handle.
    db->openForTesting(kScheme, 0);
    return db;
  }

  void createFixtureFile(const QString& file, int version, const QList<FixtureTable>& tables,
                         const QStringList& indexes, const Adjustment& adjust) {
    // The handle is a local, so it is gone on return and the test can open the file again in
    // another way.
    auto db = handle(file);
    db->openForTesting(kScheme, version, [&](DatabaseInterface& d, int) {
      for (const FixtureTable& table : tables) d.execute(createStatement(table));
      for (const QString& index : indexes) d.execute(index);
      // Tables, then indexes, then rows, then the adjustment: it comes last so that it can drop a
      // filled table or add a column to rows that exist. An empty adjustment is skipped, as
      // calling an empty function would throw.
      insertSampleRows(d);
      if (adjust) adjust(d);
    });
  }

  // Version 1, the oldest file the migrations start from: none of the tables, columns or the
  // rename that they bring, and no indexes, so every index of the upgraded file is the
  // migrations' own.
  void createVersion1File(const QString& file, const Adjustment& adjust = {}) {
    createFixtureFile(file, 1, declaredSchemaAt(1), {}, adjust);
  }

  // Version 14: the guard-tour and map changes of 16 and error_log of 19 are still to come. Of
  // the indexes only the one migration 14 made: today's new-file list need not be that
  // release's, so the later migrations are left to build the rest.
  void createVersion14File(const QString& file, const Adjustment& adjust = {}) {
    createFixtureFile(file, 14, declaredSchemaAt(14),
                      {s("CREATE INDEX badges_badge_no_nocase ON badges(badge_no COLLATE NOCASE)")}, adjust);
  }

  // Version 18 as that release created it new: everything but error_log and the tables no
  // migration makes, with the indexes of a new file on its tables. Without the indexes only
  // migrations 14 and 18 make, a run of either shows.
  void createVersion18File(const QString& file, const Adjustment& adjust = {}) {
    const QList<FixtureTable> tables = declaredSchemaAt(18);
    QStringList indexes;
    for (const QString& statement : TableHelper::getCreateHandheldIndexes()) {
      const bool onATableOfTheFile = std::any_of(tables.begin(), tables.end(), [&](const FixtureTable& table) {
        // The text from ON to the bracket is matched so that only the full table name fits: for
        // users it is ON users(, which neither ON groups_users( nor ON users_zones( contains.
        // Indexes on ptt_channels and ptt_readers drop out, because a version 18 file lacks these
        // tables.
        return statement.contains(s(" ON ") + table.name + QLatin1Char('('));
      });
      if (onATableOfTheFile) indexes << statement;
    }
    createFixtureFile(file, 18, tables, indexes, adjust);
  }

  void createFixture(int version, const QString& file, const Adjustment& adjust = {}) {
    switch (version) {
      case 1:
        return createVersion1File(file, adjust);
      case 14:
        return createVersion14File(file, adjust);
      case 18:
        return createVersion18File(file, adjust);
    }
    // Each branch above returns, so reaching this line means a version without a fixture. FAIL
    // ends only this function: the test goes on after the failure is recorded.
    FAIL() << "no fixture of version " << version;
  }

  QTemporaryDir dir_;
  vane::MemorySecureStore store_;
};

// --- upgrades to the current schema --------------------------------------------------------

TEST_F(DatabaseUpgradeTest, OldFilesReachTheSchemaOfANewFileAndKeepTheirRows) {
  const QString reference = path("new.db3");
  auto fresh = openCurrent(reference);
  const QStringList allTables = tableNames(*fresh);
  ASSERT_EQ(allTables.size(), TableHelper::allTables().size());
  const QSet<QString> newIndexes = indexNames(*fresh);

  // The values that rows of the old file get in the columns added to it.
  const struct {
    // The migration that adds the column. The value is checked only in files older than that: a
    // version 14 file already has users.gender, where a row has NULL from today's declaration and
    // not the migration's -1.
    int addedIn;
    const char* table;
    qint64 id;
    const char* column;
    QVariant expected;
  } kValuesOfOldRows[] = {
      {3, "groups_users", 7, "activation_date", QVariant()},
      {3, "groups_users", 7, "expiration_date", QVariant()},
      {5, "timezones", 9, "external_data", s("")},
      {7, "doors", 6, "gps_location", s("")},
      {7, "doors", 6, "gps_radius", qint64(-1)},
      {8, "users", 1, "gender", qint64(-1)},
      {8, "users", 2, "gender", qint64(-1)},
      {9, "events", 11, "enable_max_users_validation", qint64(0)},
      {9, "events", 11, "max_allowed_users", qint64(-1)},
      {10, "users", 1, "partition_id", qint64(-1)},
      {10, "readers", 4, "partition_id", qint64(-1)},
      {10, "doors", 6, "partition_id", qint64(-1)},
      {10, "groups", 5, "partition_id", qint64(-1)},
      {10, "zones", 3, "partition_id", qint64(-1)},
      {10, "muster_sites", 8, "partition_id", qint64(-1)},
      {11, "zones", 3, "is_global", qint64(0)},
      {12, "readers", 4, "mdm_profile_id", QVariant()},
      {13, "zones", 3, "max_occupancy", qint64(0)},
      {16, "reader_profiles", 12, "enable_guard_tour", qint64(0)},
      {16, "reader_profiles", 12, "enable_checkpoint", qint64(0)},
      {16, "maps", 13, "reference_points", QVariant()},
      {16, "maps", 13, "ba_image", QVariant()},
      {16, "maps_pictures", 14, "ba_image", kMapImage},
  };

  for (const int version : {1, 14}) {
    SCOPED_TRACE(::testing::Message() << "from version " << version);
    const QString file = dir_.filePath(QStringLiteral("v%1.db3").arg(version));
    createFixture(version, file);
    QMap<QString, QStringList> before;
    QMap<QString, QStringList> oldColumns;
    {
      // The block ends the life of this handle before the file is opened for the upgrade; what it
      // read is the only record of the old state.
      auto old = inspect(file);
      before = contentsOf(*old);
      for (const QString& table : tableNames(*old)) oldColumns.insert(table, columnNames(*old, table));
    }
    // The sample image must be there, or the check that the renamed column keeps its bytes would
    // pass on an empty table.
    ASSERT_FALSE(before.value(s("maps_pictures")).isEmpty());

    auto db = openCurrent(file);
    EXPECT_EQ(storedUserVersion(*db), kCurrent);
    EXPECT_EQ(integrity(*db), s("ok"));
    EXPECT_EQ(strings(tableNames(*db)), strings(allTables));

    // Every table has the columns of a new file, in whatever order the migrations left them.
    for (const QString& table : allTables) {
      QMap<QString, QString> expected = columnShapes(*fresh, table);
      for (const auto& difference : kUpgradedDefaults) {
        // Take users.gender from version 1: 1 is below 8, so the default, the third of the four
        // parts, becomes text:-1. From version 14 the shape of the new file stays as it is.
        if (table == QLatin1String(difference.table) && version < difference.version) {
          QStringList shape = expected.value(s(difference.column)).split(QLatin1Char('|'));
          shape[2] = s(difference.upgradedDefault);
          expected.insert(s(difference.column), shape.join(QLatin1Char('|')));
        }
      }
      EXPECT_EQ(lines(columnShapes(*db, table)), lines(expected)) << table.toStdString();
    }
    for (const char* table : {"guard_tour_routes", "checkpoints"}) {
      // An upgrade creates these two whole, so the column order can match a new file: partition_id
      // stands second. In older tables such as users migration 10 can only append it.
      EXPECT_EQ(columnNames(*db, s(table)).value(1), s("partition_id")) << table;
    }

    // The indexes of a new file and those only an upgrade makes, each on the same columns.
    EXPECT_EQ(sorted(indexNames(*db)), sorted(newIndexes | kUpgradeOnlyIndexes));
    for (const QString& index : newIndexes) {
      EXPECT_EQ(indexColumns(*db, index), indexColumns(*fresh, index)) << index.toStdString();
    }
    // Both versions run migration 16, whose list makes this index on two columns before migration
    // 18 comes to its own statement for it.
    EXPECT_EQ(indexColumns(*db, s("muster_activities_user_id")), s("user_id,id"));

    // The same rows, read through the old file's column names: a renamed column holds the old bytes.
    for (auto it = before.begin(); it != before.end(); ++it) {
      // Only the old columns are read, so the added ones cannot upset the comparison; a sample of
      // those is checked one by one below.
      EXPECT_EQ(strings(rowsThroughOldColumns(*db, it.key(), oldColumns.value(it.key()), version)), strings(it.value()))
          << it.key().toStdString();
    }
    for (const auto& value : kValuesOfOldRows) {
      if (value.addedIn <= version) continue;
      const DbRows rows = db->rawQuery(s("SELECT ") + quoteIdentifier(s(value.column)) + s(" FROM ") +
                                           quoteIdentifier(s(value.table)) + s(" WHERE id = ?"),
                                       {value.id});
      ASSERT_EQ(rows.size(), 1) << value.table;
      EXPECT_EQ(describe(rows.first().value(s(value.column))).toStdString(), describe(value.expected).toStdString())
          << value.table << "." << value.column;
    }
  }
}

// Files as each older release may have made them: its tables only, none of the tables added
// since, and no indexes. Every one ends with the tables and indexes of a new file.
TEST_F(DatabaseUpgradeTest, FilesOfEveryOlderVersionGetTheTablesAndIndexesOfANewFile) {
  auto fresh = openCurrent(path("new.db3"));
  const QStringList allTables = tableNames(*fresh);
  const QSet<QString> newIndexes = indexNames(*fresh);
  for (int version = DatabaseUpgradeHelper::kFirstVersion; version < kCurrent; ++version) {
    SCOPED_TRACE(::testing::Message() << "from version " << version);
    const QString file = dir_.filePath(QStringLiteral("v%1.db3").arg(version));
    createFixtureFile(file, version, declaredSchemaAt(version), {}, {});

    auto db = openCurrent(file);
    EXPECT_EQ(strings(tableNames(*db)), strings(allTables));
    // The bare file matters here: one of version 14 neither has nor gets badges_badge_no_nocase,
    // and one of version 18 gains only the three indexes on error_log beyond those of a new file.
    EXPECT_EQ(sorted(indexNames(*db)), sorted(newIndexes | upgradeOnlyIndexesAfter(version)));
    for (const QString& index : newIndexes) {
      if (index == QLatin1String("muster_activities_user_id")) continue;
      EXPECT_EQ(indexColumns(*db, index), indexColumns(*fresh, index)) << index.toStdString();
    }
    // Whichever made it first: the new-file list (migration 16, or the end of the upgrade) or
    // migration 18.
    const bool byMigration18 = version >= 16 && version < 18;
    EXPECT_EQ(indexColumns(*db, s("muster_activities_user_id")), byMigration18 ? s("user_id") : s("user_id,id"));
  }
}

TEST_F(DatabaseUpgradeTest, Version18FileRunsMigration19AndGainsTheTablesNoMigrationMakes) {
  const QString file = path();
  createVersion18File(file);
  QMap<QString, QString> before;
  QMap<QString, QStringList> rowsBefore;
  {
    auto old = inspect(file);
    before = schemaOf(*old);
    rowsBefore = contentsOf(*old);
  }

  // Must exist before the file is opened, since the migration logs while opening.
  LogCapture log{QStringLiteral("keltrin.database")};
  auto db = openCurrent(file);
  EXPECT_EQ(storedUserVersion(*db), kCurrent);
  EXPECT_TRUE(log.lines.contains(s("Running migration 19: create error_log table")))
      << log.lines.join(s("\n")).toStdString();

  QMap<QString, QString> after = schemaOf(*db);
  QStringList gained;
  // keys() comes sorted, so the expected list is in order too: index entries before table entries,
  // then by name.
  for (const QString& key : after.keys()) {
    if (!before.contains(key)) gained << key;
  }
  // badges_badge_no_nocase or an index of migration 18 in this list would mean that a migration
  // the file had already passed was run again.
  EXPECT_EQ(strings(gained),
            strings({s("index idx_error_log_context"), s("index idx_error_log_severity"),
                     s("index idx_error_log_timestamp"), s("index ptt_channels_name"),
                     s("index ptt_readers_channel_id"), s("index ptt_readers_reader_id"), s("table error_log"),
                     s("table ptt_channels"), s("table ptt_readers")}));
  for (const QString& key : gained) after.remove(key);
  EXPECT_EQ(lines(after), lines(before));

  for (const char* column : {"timestamp", "severity", "context"}) {
    EXPECT_EQ(indexColumns(*db, s("idx_error_log_") + s(column)), s(column));
  }
  QMap<QString, QStringList> rowsAfter = contentsOf(*db);
  for (const char* table : {"error_log", "ptt_channels", "ptt_readers"}) {
    // take() removes the table as it reads it, which leaves just the old tables for the comparison
    // below.
    EXPECT_TRUE(rowsAfter.take(s(table)).isEmpty()) << table;
  }
  EXPECT_EQ(lines(rowsAfter), lines(rowsBefore));
}

TEST_F(DatabaseUpgradeTest, RunningEveryMigrationAgainChangesNothing) {
  createVersion1File(path("upgraded.db3"));
  auto upgraded = openCurrent(path("upgraded.db3"));
  auto fresh = openCurrent(path("new.db3"));
  insertSampleRows(*fresh);

  // A new file never runs the migrations; run over one anyway, they add only the indexes that
  // exist in upgraded files alone.
  QSet<QString> upgradeOnlyEntries;
  for (const QString& index : kUpgradeOnlyIndexes) upgradeOnlyEntries << s("index ") + index;
  const struct {
    const char* name;
    DatabaseInterface* db;
    QSet<QString> gainedByTheFirstRun;
  } cases[] = {
      {"upgraded file", upgraded.get(), {}},
      {"new file", fresh.get(), upgradeOnlyEntries},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QMap<QString, QString> schema = schemaOf(*c.db);
    const QMap<QString, QStringList> rows = contentsOf(*c.db);

    // Called directly with the range from the first version, because opening a file already at
    // kCurrent would run no migration.
    DatabaseUpgradeHelper::upgrade(*c.db, DatabaseUpgradeHelper::kFirstVersion, kCurrent);
    QMap<QString, QString> afterFirstRun = schemaOf(*c.db);
    QSet<QString> gained;
    for (const QString& key : afterFirstRun.keys()) {
      if (!schema.contains(key)) gained << key;
    }
    EXPECT_EQ(sorted(gained), sorted(c.gainedByTheFirstRun));
    // Takes out the gained entries, so the comparison finds any old object that vanished or whose
    // sql changed.
    QMap<QString, QString> unchanged = afterFirstRun;
    for (const QString& key : gained) unchanged.remove(key);
    EXPECT_EQ(lines(unchanged), lines(schema));
    EXPECT_EQ(lines(contentsOf(*c.db)), lines(rows));

    // The second run starts from a schema that has everything, so now neither file may gain
    // anything.
    DatabaseUpgradeHelper::upgrade(*c.db, DatabaseUpgradeHelper::kFirstVersion, kCurrent);
    EXPECT_EQ(lines(schemaOf(*c.db)), lines(afterFirstRun));
    EXPECT_EQ(lines(contentsOf(*c.db)), lines(rows));
    EXPECT_EQ(integrity(*c.db), s("ok"));
  }
}

TEST_F(DatabaseUpgradeTest, ColumnAlreadyThereIsNotAddedAgain) {
  // Each column is already in the version-1 file with a default of its own; `also` is a column
  // that the same migration still adds.
  const struct {
    const char* table;
    const char* column;
    const char* alsoTable;
    const char* alsoColumn;
  } cases[] = {
      {"groups_users", "activation_date", nullptr, nullptr},
      {"timezones", "external_data", nullptr, nullptr},
      {"doors", "gps_location", nullptr, nullptr},
      {"users", "gender", nullptr, nullptr},
      {"events", "max_allowed_users", nullptr, nullptr},
      {"users", "partition_id", "readers", "partition_id"},
      {"zones", "is_global", "zones", "max_occupancy"},
      {"readers", "mdm_profile_id", "mdm_profiles", "id"},
      {"zones", "max_occupancy", "zones", "is_global"},
      // Added without a check: the failing addition is ignored and the next ones still run.
      {"reader_profiles", "enable_guard_tour", "reader_profiles", "enable_checkpoint"},
      {"maps", "reference_points", "maps", "ba_image"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.table << "." << c.column);
    const QString file = dir_.filePath(QStringLiteral("case%1.db3").arg(++n));
    createVersion1File(file, [&](DatabaseInterface& d) {
      // 4242 marks the column as the file's own; finding it after the upgrade shows that the
      // migration left the column alone. The adjustment runs after the sample rows, so they carry
      // the value as well.
      d.execute(s("ALTER TABLE ") + quoteIdentifier(s(c.table)) + s(" ADD COLUMN ") + quoteIdentifier(s(c.column)) +
                s(" INTEGER DEFAULT 4242"));
    });

    auto db = openCurrent(file);
    EXPECT_EQ(storedUserVersion(*db), kCurrent);
    EXPECT_EQ(columnNames(*db, s(c.table)).count(s(c.column)), 1);
    EXPECT_EQ(columnShapes(*db, s(c.table)).value(s(c.column)), s("INTEGER|int:0|text:4242|int:0"));
    if (c.alsoTable) {
      EXPECT_TRUE(columnNames(*db, s(c.alsoTable)).contains(s(c.alsoColumn))) << c.alsoColumn;
    }
  }
}

TEST_F(DatabaseUpgradeTest, FailingMigrationUndoesTheWholeUpgrade) {
  const struct {
    const char* name;
    int version;
    // Run by the fixture after its sample rows. A view under a table's name can be read but
    // neither altered nor indexed.
    const char* damage;
  } cases[] = {
      {"migration 3 on a view", 1,
       "DROP TABLE groups_users; CREATE VIEW groups_users AS SELECT 7 AS id, 5 AS group_id, 1 AS user_id"},
      {"migration 3 on a missing table", 1, "DROP TABLE groups_users"},
      {"migration 14 on a missing table", 1, "DROP TABLE badges"},
      {"migration 19 indexing a view", 18,
       "CREATE VIEW error_log AS SELECT 1 AS id, 0 AS timestamp, 0 AS severity, '' AS context"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = dir_.filePath(QStringLiteral("case%1.db3").arg(++n));
    createFixture(c.version, file, [&](DatabaseInterface& d) { d.execute(s(c.damage)); });
    QMap<QString, QString> schema;
    QMap<QString, QStringList> rows;
    {
      auto old = inspect(file);
      schema = schemaOf(*old);
      rows = contentsOf(*old);
    }

    // openCurrent is of no use here: when it throws, the handle is gone, and isOpen() could not be
    // asked.
    auto db = handle(file);
    EXPECT_THROW(db->openForTesting(kScheme, kCurrent, &TableHelper::createTables, &DatabaseUpgradeHelper::upgrade),
                 DatabaseException);
    EXPECT_FALSE(db->isOpen());

    auto after = inspect(file);
    // For the file without badges the migrations up to 13 come before the one that fails. Version
    // 1 and the unchanged schema show that their work is taken back too.
    EXPECT_EQ(storedUserVersion(*after), c.version);
    EXPECT_EQ(lines(schemaOf(*after)), lines(schema));
    EXPECT_EQ(lines(contentsOf(*after)), lines(rows));
  }
}

TEST_F(DatabaseUpgradeTest, IgnoredFailuresOfMigration16LetTheUpgradeFinish) {
  const struct {
    const char* name;
    // ALTER TABLE adds or renames columns of tables only, so a view in place of the table makes
    // that step fail.
    const char* damage;
    const char* view;
  } cases[] = {
      {"map pictures cannot be renamed",
       "DROP TABLE maps_pictures; CREATE VIEW maps_pictures AS SELECT 14 AS id, X'00' AS picture", "maps_pictures"},
      {"maps cannot take columns", "DROP TABLE maps; CREATE VIEW maps AS SELECT 13 AS id, 'Site plan' AS name", "maps"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = dir_.filePath(QStringLiteral("case%1.db3").arg(++n));
    createVersion14File(file, [&](DatabaseInterface& d) { d.execute(s(c.damage)); });

    auto db = openCurrent(file);
    EXPECT_EQ(storedUserVersion(*db), kCurrent);
    // The view is still there: the upgrade does not replace it with a table of the same name.
    EXPECT_TRUE(schemaOf(*db).contains(s("view ") + s(c.view)));
    // The steps after the failing one ran.
    EXPECT_TRUE(columnNames(*db, s("reader_profiles")).contains(s("enable_checkpoint")));
    EXPECT_TRUE(indexNames(*db).contains(s("groups_users_lookup")));
    EXPECT_TRUE(tableNames(*db).contains(s("error_log")));
  }
}

TEST_F(DatabaseUpgradeTest, ATableTheFileLostIsMadeAgainAndAnIndexThatCannotBeBuiltCostsNoOther) {
  // The handle is a temporary and is gone at the end of the statement; only the names are needed.
  const QSet<QString> newIndexes = indexNames(*openCurrent(path("new.db3")));
  const struct {
    const char* name;
    const char* damage;
    QStringList missingIndexes;  // of the indexes an upgrade from version 14 makes
    // Expected numbers of log lines: this one counts the messages of the migrations' own index
    // steps, the next one those of the new-file list.
    qsizetype skippedByMigrations;
    // With the view in place, the three failures are the three indexes listed as missing: each
    // statement fails alone and the others still run.
    qsizetype failedNewFileIndexes;
  } cases[] = {
      // Migration 15 runs before the tables are made again, and skips its two indexes on them.
      {"tables missing", "DROP TABLE activity_log; DROP TABLE timezones_users", {}, 2, 0},
      {"a view in place of a table",
       "DROP TABLE groups_users; CREATE VIEW groups_users AS SELECT 7 AS id, 5 AS group_id, 1 AS user_id",
       {s("groups_users_lookup"), s("groups_users_user_id"), s("groups_users_user_id_group_id")}, 1, 3},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = dir_.filePath(QStringLiteral("case%1.db3").arg(++n));
    createVersion14File(file, [&](DatabaseInterface& d) { d.execute(s(c.damage)); });

    LogCapture log{QStringLiteral("keltrin.database")};
    auto db = openCurrent(file);
    EXPECT_EQ(storedUserVersion(*db), kCurrent);
    const std::string printed = log.lines.join(s("\n")).toStdString();
    EXPECT_EQ(log.linesStartingWith(s("Index creation skipped")).size(), c.skippedByMigrations) << printed;
    EXPECT_EQ(log.linesStartingWith(s("Error creating indexes: ")).size(), c.failedNewFileIndexes) << printed;

    // 13 and not 14, because the version 14 fixture is created with the index of migration 14.
    QSet<QString> expected = newIndexes | upgradeOnlyIndexesAfter(13);
    for (const QString& missing : c.missingIndexes) expected.remove(missing);
    EXPECT_EQ(sorted(indexNames(*db)), sorted(expected));
    const QMap<QString, QString> schema = schemaOf(*db);
    for (const GenericTable& table : TableHelper::allTables()) {
      // A name taken by a view is not made again as a table, so either kind of entry will do.
      EXPECT_TRUE(schema.contains(s("table ") + table.tableName()) || schema.contains(s("view ") + table.tableName()))
          << table.tableName().toStdString();
    }
  }
}

TEST_F(DatabaseUpgradeTest, UpgradeRunsOnlyTheMigrationsOfTheVersionsInRange) {
  const QStringList firstTables = {s("table badge_layouts"), s("table user_access_count")};
  const QStringList errorLog = {s("index idx_error_log_context"), s("index idx_error_log_severity"),
                                s("index idx_error_log_timestamp"), s("table error_log")};
  // A migration runs when its number is above oldVersion and not above newVersion. From 1 to 2
  // that is migration 2; 0 to 1 and 19 to 25 find none; 18 to 40 runs 19 alone. The int limits are
  // there because adding one to the old version, or walking the range, must cope with them.
  const struct {
    int oldVersion;
    int newVersion;
    // True also when a migration ran and created nothing, as 17 does on an empty file.
    bool ran;
    QStringList created;
  } cases[] = {
      {0, 1, false, {}},
      {1, 1, false, {}},
      {2, 1, false, {}},
      {19, 25, false, {}},
      {INT_MAX - 1, INT_MAX, false, {}},
      {1, 2, true, firstTables},
      {INT_MIN, 2, true, firstTables},
      {3, 4, true, {s("table picture_embeddings")}},
      {5, 6, true,
       {s("table users_vehicle_types"), s("table vehicle_types"), s("table vehicles"), s("table watch_lists")}},
      {16, 17, true, {}},
      {18, 19, true, errorLog},
      {18, 40, true, errorLog},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.oldVersion << " to " << c.newVersion);
    auto db = handle(dir_.filePath(QStringLiteral("case%1.db3").arg(++n)));
    db->openForTesting(kScheme, 1);  // an empty file, where only creating migrations succeed

    // Called without the opening code around it. The result follows the two numbers given, not the
    // version 1 stored in the file: 18 to 19 creates error_log and nothing older.
    EXPECT_EQ(DatabaseUpgradeHelper::runMigrations(*db, c.oldVersion, c.newVersion), c.ran);
    QStringList created;
    for (const QString& key : schemaOf(*db).keys()) {
      // Drops SQLite's own entries, such as automatic indexes; the space in the pattern ties it to
      // the start of the name, after the type.
      if (!key.contains(s(" sqlite_"))) created << key;
    }
    EXPECT_EQ(strings(created), strings(c.created));
  }
}

}  // namespace
}  // namespace ktr
