/*
 * Brings an existing database file up to a newer schema by running one step for each version
 * between the old and the new one. upgrade() hands the range to runMigrations(), which picks the
 * steps from an array ordered by version; they share no state but the database passed in. The
 * steps that change the schema cope with a file that already has part of their changes, through IF
 * NOT EXISTS, a column check or a caught error. Full table definitions and the indexes of a new
 * file come from TableHelper. No step writes the version number to the file.
 */
#include "ktr_server_sync/database/tables/database_upgrade_helper.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "ktr_server_sync/database/database_log.h"
#include "ktr_server_sync/database/tables/table_helper.h"

namespace ktr {
namespace {

// The current full definition of the table, so a table created by a migration is the same as
// in a new file. "IF NOT EXISTS" leaves a table that is already there as it is.
void createTable(DatabaseInterface& database, const QString& tableName) {
  // Because the definition is today's and not that of the migration's version, a later migration
  // that adds a column to a table created here must expect the column to be there already.
  const std::optional<GenericTable> table = TableHelper::makeTable(tableName);
  // An unknown name is a programming mistake, so it raises a logic_error, which the
  // DatabaseException handlers in the migrations are not meant to absorb.
  if (!table)
    throw std::logic_error("A migration names a table the schema does not declare: " + tableName.toStdString());
  database.execute(TableHelper::buildTableStatement(*table));
}

QStringList columnNames(DatabaseInterface& database, const QString& tableName) {
  QStringList names;
  for (const DbRow& row :
       database.rawQuery(QStringLiteral("PRAGMA table_info(") + quoteIdentifier(tableName) + QLatin1Char(')'))) {
    names.append(row.value(QStringLiteral("name")).toString());
  }
  return names;
}

// Pass the name spelled exactly as the file declares it: this comparison respects case, although
// SQLite itself ignores case in column names. A missing table gives false, just like a missing
// column.
bool hasColumn(DatabaseInterface& database, const QString& tableName, const QString& column) {
  return columnNames(database, tableName).contains(column, Qt::CaseSensitive);
}

// Adds columns guarded by one of them: older releases added them together, so the first one
// being there means the step has run.
void addColumnsUnlessPresent(DatabaseInterface& database, const QString& tableName, const QString& checkedColumn,
                             const QStringList& statements) {
  // SQLite has no IF NOT EXISTS for ADD COLUMN and rejects a duplicate column, so the check has to
  // come first. Errors are not caught here: if the table itself is missing, the first ALTER TABLE
  // fails and the upgrade with it.
  if (hasColumn(database, tableName, checkedColumn)) return;
  for (const QString& statement : statements) database.execute(statement);
}

// Every table of the schema and the indexes of a new file. Tables were added over the years that
// no migration creates, and an index on a missing table cannot be built.
void completeSchema(DatabaseInterface& database) {
  // On an existing file this fills gaps and nothing else. A table that is present gains no columns
  // here, so a new column always needs a migration of its own. The table ptt_channels, for
  // example, is named by no migration and reaches an older file through this call.
  TableHelper::createMissingTables(database);
  TableHelper::ensureIndexes(database);
}

}  // namespace

// A file at version 12 going to 19 is completed inside migration 16, so nothing is added at the
// end. A file at 17 runs migrations 18 and 19 and is completed afterwards. A file already at 19
// runs nothing and is left untouched.
void DatabaseUpgradeHelper::upgrade(DatabaseInterface& database, int oldVersion, int newVersion) {
  const bool migrated = runMigrations(database, oldVersion, newVersion);
  // Migration 16 completes the schema, before migration 18 makes indexes of its own; a file
  // already past it gets the same once its migrations have run.
  if (migrated && oldVersion >= kSchemaCompletingVersion) completeSchema(database);
}

// From version 5 to 19, first is 6 and last is 19, so fourteen migrations run. An old version of 0
// is raised to 1 and starts with migration 2. Equal versions, or a new version below the old one,
// make first greater than last: the loop is skipped and the result is false.
bool DatabaseUpgradeHelper::runMigrations(DatabaseInterface& database, int oldVersion, int newVersion) {
  using Migration = void (*)(DatabaseInterface&);
  // The position in this list decides which version a function serves, so the order must not
  // change. Raise kCurrentVersion and append the new function together: the array size follows the
  // constant, and a missing entry would be a null pointer that the loop then calls.
  static constexpr std::array<Migration, kCurrentVersion - kFirstVersion> kMigrations = {
      &runMigration2,  &runMigration3,  &runMigration4,  &runMigration5,  &runMigration6,  &runMigration7,
      &runMigration8,  &runMigration9,  &runMigration10, &runMigration11, &runMigration12, &runMigration13,
      &runMigration14, &runMigration15, &runMigration16, &runMigration17, &runMigration18, &runMigration19,
  };
  // Clamped first, so versions far outside the known range neither overflow nor loop for long.
  const int first = std::max(oldVersion, kFirstVersion) + 1;
  // A requested version above kCurrentVersion stops at the last known migration.
  const int last = std::min(newVersion, kCurrentVersion);
  for (int version = first; version <= last; ++version) {
    // Version 2 maps to index 0 and version 19 to index 17, the last of the 18 entries.
    kMigrations[static_cast<std::size_t>(version - kFirstVersion - 1)](database);
  }
  return first <= last;
}

void DatabaseUpgradeHelper::runMigration2(DatabaseInterface& database) {
  createTable(database, QStringLiteral("user_access_count"));
  createTable(database, QStringLiteral("badge_layouts"));
}

// SQLite accepts any type name; TICKS matches none of its affinity keywords, so both columns get
// NUMERIC affinity. Without a default, existing rows read NULL.
void DatabaseUpgradeHelper::runMigration3(DatabaseInterface& database) {
  addColumnsUnlessPresent(database, QStringLiteral("groups_users"), QStringLiteral("activation_date"),
                          {QStringLiteral("ALTER TABLE groups_users ADD COLUMN activation_date TICKS"),
                           QStringLiteral("ALTER TABLE groups_users ADD COLUMN expiration_date TICKS")});
}

void DatabaseUpgradeHelper::runMigration4(DatabaseInterface& database) {
  createTable(database, QStringLiteral("picture_embeddings"));
}

// SQLite does not enforce the 255 in VARCHAR(255), so the length is no limit to rely on.
void DatabaseUpgradeHelper::runMigration5(DatabaseInterface& database) {
  addColumnsUnlessPresent(database, QStringLiteral("timezones"), QStringLiteral("external_data"),
                          {QStringLiteral("ALTER TABLE timezones ADD COLUMN external_data VARCHAR(255) DEFAULT \"\"")});
}

void DatabaseUpgradeHelper::runMigration6(DatabaseInterface& database) {
  for (const char* table : {"users_vehicle_types", "vehicles", "vehicle_types", "watch_lists"}) {
    createTable(database, QString::fromLatin1(table));
  }
}

// Rows that exist already read -1 as their gps_radius, since ADD COLUMN applies the default to
// them as well.
void DatabaseUpgradeHelper::runMigration7(DatabaseInterface& database) {
  addColumnsUnlessPresent(database, QStringLiteral("doors"), QStringLiteral("gps_location"),
                          {QStringLiteral("ALTER TABLE doors ADD COLUMN gps_location VARCHAR(255) DEFAULT \"\""),
                           QStringLiteral("ALTER TABLE doors ADD COLUMN gps_radius INTEGER DEFAULT -1")});
}

void DatabaseUpgradeHelper::runMigration8(DatabaseInterface& database) {
  addColumnsUnlessPresent(database, QStringLiteral("users"), QStringLiteral("gender"),
                          {QStringLiteral("ALTER TABLE users ADD COLUMN gender INTEGER DEFAULT -1")});
}

// SQLite adds a NOT NULL column only with a non-null default, hence DEFAULT 0. The checked column
// is the one added last, so finding it means that both statements have run.
void DatabaseUpgradeHelper::runMigration9(DatabaseInterface& database) {
  addColumnsUnlessPresent(
      database, QStringLiteral("events"), QStringLiteral("max_allowed_users"),
      {QStringLiteral("ALTER TABLE events ADD COLUMN enable_max_users_validation BOOLEAN NOT NULL DEFAULT 0"),
       QStringLiteral("ALTER TABLE events ADD COLUMN max_allowed_users INTEGER DEFAULT -1")});
}

// Takes its tables from the partitioned flag instead of a fixed list. Setting that flag on another
// table later does not reach files that are past version 10; they need a new migration for the
// column.
void DatabaseUpgradeHelper::runMigration10(DatabaseInterface& database) {
  for (const GenericTable& table : TableHelper::allTables()) {
    if (!table.isPartitioned()) continue;
    // guard_tour_routes is partitioned but is first created by migration 16, so in a file from
    // before that the list is empty and the table is skipped.
    const QStringList columns = columnNames(database, table.tableName());
    // No columns: the table does not exist yet, and a later migration creates it with the
    // column in place.
    if (columns.isEmpty() || columns.contains(QStringLiteral("partition_id"))) continue;
    // ADD COLUMN appends, so here partition_id ends up as the last column, while a newly created
    // table has it second. Address it by name, not by position.
    database.execute(QStringLiteral("ALTER TABLE ") + table.tableName() +
                     QStringLiteral(" ADD COLUMN partition_id INTEGER DEFAULT -1"));
  }
}

void DatabaseUpgradeHelper::runMigration11(DatabaseInterface& database) {
  addColumnsUnlessPresent(database, QStringLiteral("zones"), QStringLiteral("is_global"),
                          {QStringLiteral("ALTER TABLE zones ADD COLUMN is_global BOOLEAN NOT NULL DEFAULT 0")});
}

// The new column carries no foreign key, so SQLite does not tie it to mdm_profiles. Existing
// readers get NULL.
void DatabaseUpgradeHelper::runMigration12(DatabaseInterface& database) {
  createTable(database, QStringLiteral("mdm_profiles"));
  addColumnsUnlessPresent(database, QStringLiteral("readers"), QStringLiteral("mdm_profile_id"),
                          {QStringLiteral("ALTER TABLE readers ADD COLUMN mdm_profile_id INTEGER DEFAULT NULL")});
}

void DatabaseUpgradeHelper::runMigration13(DatabaseInterface& database) {
  addColumnsUnlessPresent(database, QStringLiteral("zones"), QStringLiteral("max_occupancy"),
                          {QStringLiteral("ALTER TABLE zones ADD COLUMN max_occupancy INTEGER DEFAULT 0")});
}

// NOCASE folds ASCII letters, so "ab12" and "AB12" share a key; the index serves comparisons that
// use the same collation. Unlike in migrations 15 and 18, a failure here is not caught and ends
// the upgrade.
void DatabaseUpgradeHelper::runMigration14(DatabaseInterface& database) {
  database.execute(
      QStringLiteral("CREATE INDEX IF NOT EXISTS badges_badge_no_nocase ON badges(badge_no COLLATE NOCASE)"));
}

void DatabaseUpgradeHelper::runMigration15(DatabaseInterface& database) {
  // Indexes only speed up look-ups: one that cannot be built must not keep the file from opening.
  static const char* const kStatements[] = {
      "CREATE INDEX IF NOT EXISTS activity_log_user_id ON activity_log(user_id)",
      "CREATE INDEX IF NOT EXISTS activity_log_timestamp ON activity_log(timestamp)",
      "CREATE INDEX IF NOT EXISTS activity_queue_user_id ON activity_queue(user_id)",
      "CREATE INDEX IF NOT EXISTS picture_embeddings_picture_id ON picture_embeddings(picture_id)",
      "CREATE INDEX IF NOT EXISTS fingerprints_user_id ON fingerprints(user_id)",
      "CREATE INDEX IF NOT EXISTS muster_activities_visible ON muster_activities(visible)",
      "CREATE INDEX IF NOT EXISTS badges_badge_type_id ON badges(badge_type_id)",
      "CREATE INDEX IF NOT EXISTS users_last_zone_zone_id ON users_last_zone(zone_id)",
      "CREATE INDEX IF NOT EXISTS groups_readers_reader_id ON groups_readers(reader_id)",
  };
  for (const char* statement : kStatements) {
    // One try per statement, so a missing table costs its own index and the loop goes on. All nine
    // indexes are also in TableHelper's list, so when migration 16 follows, it creates the missing
    // table and tries the index again.
    try {
      database.execute(QString::fromLatin1(statement));
    } catch (const DatabaseException& error) {
      qCWarning(lcDatabase).noquote() << QStringLiteral("Index creation skipped: ") + error.message();
    }
  }
}

void DatabaseUpgradeHelper::runMigration16(DatabaseInterface& database) {
  for (const char* table : {"guard_tour_routes", "guard_tours", "guard_tour_route_checkpoints", "checkpoints",
                            "checkpoint_activities", "incidents", "incident_media"}) {
    // Outside the try blocks below, so a table that cannot be created fails the whole migration.
    createTable(database, QString::fromLatin1(table));
  }

  // Without a column check: a failure here means the column is there already.
  for (const char* statement : {
           "ALTER TABLE reader_profiles ADD COLUMN enable_guard_tour BOOLEAN NOT NULL DEFAULT 0",
           "ALTER TABLE reader_profiles ADD COLUMN enable_checkpoint BOOLEAN NOT NULL DEFAULT 0",
           "ALTER TABLE maps ADD COLUMN reference_points TEXT DEFAULT NULL",
           "ALTER TABLE maps ADD COLUMN ba_image TEXT DEFAULT NULL",
       }) {
    // Each column is tried by itself, so a file that has enable_guard_tour but not
    // enable_checkpoint still gets the second one. If the table is missing, the error is swallowed
    // too, and completeSchema() below creates the table from its current definition.
    try {
      database.execute(QString::fromLatin1(statement));
    } catch (const DatabaseException&) {
    }
  }

  createTable(database, QStringLiteral("map_views"));
  createTable(database, QStringLiteral("map_view_objects"));

  // The map images keep their bytes under the new name; a file that cannot be renamed keeps
  // its old column rather than failing to open.
  try {
    const QStringList columns = columnNames(database, QStringLiteral("maps_pictures"));
    // Renames only when the old column is there and the new one is not. With both present nothing
    // is touched, as the rename would clash; with a missing table the list is empty and the test
    // fails as well.
    if (columns.contains(QStringLiteral("picture")) && !columns.contains(QStringLiteral("ba_image"))) {
      // The rename changes the schema and leaves the rows alone, so even large images are not
      // copied.
      database.execute(QStringLiteral("ALTER TABLE maps_pictures RENAME COLUMN picture TO ba_image"));
    }
  } catch (const DatabaseException&) {
  }

  // Has to be done before migration 18, which indexes tables that no migration creates by name,
  // such as validation_messages.
  completeSchema(database);
}

void DatabaseUpgradeHelper::runMigration17(DatabaseInterface& /*database*/) {
  // Version 17 changed no schema; the step only moves the version on.
}

// IF NOT EXISTS compares index names, not columns, so the first definition to run stays. After
// migration 16, muster_activities_user_id already exists on (user_id, id) from TableHelper's list,
// and the statement here, on user_id alone, does nothing.
void DatabaseUpgradeHelper::runMigration18(DatabaseInterface& database) {
  // Indexes only speed up look-ups: one that cannot be built must not keep the file from opening.
  static const char* const kStatements[] = {
      "CREATE INDEX IF NOT EXISTS badges_user_id ON badges(user_id)",
      "CREATE INDEX IF NOT EXISTS groups_users_user_id_group_id ON groups_users(user_id, group_id)",
      "CREATE INDEX IF NOT EXISTS users_last_zone_user_id ON users_last_zone(user_id)",
      "CREATE INDEX IF NOT EXISTS groups_zones_group_id_zone_id ON groups_zones(group_id, zone_id)",
      "CREATE INDEX IF NOT EXISTS users_zones_user_id_zone_id ON users_zones(user_id, zone_id)",
      "CREATE INDEX IF NOT EXISTS muster_activities_user_id ON muster_activities(user_id)",
      "CREATE INDEX IF NOT EXISTS muster_activities_visible_user_id ON muster_activities(visible, user_id)",
      "CREATE INDEX IF NOT EXISTS groups_holidays_group_id ON groups_holidays(group_id)",
      "CREATE INDEX IF NOT EXISTS users_udfs_user_id_udf_id ON users_udfs(user_id, udf_id)",
      "CREATE INDEX IF NOT EXISTS timezone_intervals_timezone_id ON timezone_intervals(timezone_id)",
      "CREATE INDEX IF NOT EXISTS timezones_users_user_id ON timezones_users(user_id)",
      "CREATE INDEX IF NOT EXISTS event_activities_event_id ON event_activities(event_id)",
      "CREATE INDEX IF NOT EXISTS badges_facility_code ON badges(facility_code)",
      "CREATE INDEX IF NOT EXISTS timezone_dates_timezone_id ON timezone_dates(timezone_id)",
      "CREATE INDEX IF NOT EXISTS events_users_user_event ON events_users(user_id, event_id)",
      "CREATE INDEX IF NOT EXISTS events_companies_company_event ON events_companies(company_id, event_id)",
      "CREATE INDEX IF NOT EXISTS events_groups_group_event ON events_groups(group_id, event_id)",
      "CREATE INDEX IF NOT EXISTS event_activities_event_user ON event_activities(event_id, user_id)",
      "CREATE INDEX IF NOT EXISTS users_vehicle_types_user_id_type ON users_vehicle_types(user_id, vehicle_type_id)",
      "CREATE INDEX IF NOT EXISTS vehicles_tag_no ON vehicles(tag_no COLLATE NOCASE)",
      "CREATE INDEX IF NOT EXISTS validation_messages_message_id ON validation_messages(message_id)",
      "CREATE INDEX IF NOT EXISTS user_access_count_user_poly ON user_access_count(user_id, poly_table, poly_id)",
  };
  for (const char* statement : kStatements) {
    const QString sql = QString::fromLatin1(statement);
    try {
      database.execute(sql);
    } catch (const DatabaseException& error) {
      // The statement goes into the log because the error text need not say which index was
      // skipped.
      qCWarning(lcDatabase).noquote() << QStringLiteral("Index creation skipped (") + sql + QStringLiteral("): ") +
                                             error.message();
    }
  }
}

// When migration 16 ran in the same upgrade, its completion has already created error_log, so the
// three indexes are all that is new. They are not caught: a failure here undoes the upgrade.
void DatabaseUpgradeHelper::runMigration19(DatabaseInterface& database) {
  qCInfo(lcDatabase).noquote() << QStringLiteral("Running migration 19: create error_log table");
  createTable(database, QStringLiteral("error_log"));
  database.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_error_log_timestamp ON error_log (timestamp)"));
  database.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_error_log_severity ON error_log (severity)"));
  database.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_error_log_context ON error_log (context)"));
}

}  // namespace ktr
