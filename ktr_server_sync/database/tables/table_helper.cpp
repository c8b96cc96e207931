/*
 * Holds the list of tables and indexes and turns them into SQL. The fixed arrays say which tables
 * exist, how each is synchronised and whether it is partitioned; the columns come from
 * schema::tableColumns() and are joined to them by table name in buildTable(). The resulting
 * GenericTable objects feed buildTableStatement(), whose statements serve both new files, through
 * createTables(), and existing ones, through createMissingTables() and the migrations. Creating a
 * new file is strict about errors, while ensureIndexes() on an existing file logs a failed index
 * and continues.
 */
#include "ktr_server_sync/database/tables/table_helper.h"

#include <QRegularExpression>

#include <stdexcept>

#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/database/database_log.h"
#include "ktr_server_sync/database/tables/schema_tables.h"

namespace ktr {
namespace {

using Category = TableSyncCategory;

// One row for each table. A new table needs a row here and an entry of the same name in
// schema::tableColumns(); with the row alone, buildTable() throws.
struct TableEntry {
  const char* name;
  // When true, the GenericTable constructor adds partition_id, so the declared columns must not
  // list it themselves.
  bool partitioned;
  // Decides, among other things, whether versionedSyncTables() returns the table.
  Category category;
};

// Every table in creation order, with its partitioning and synchronisation category.
constexpr TableEntry kTables[] = {
    {"versions", false, Category::local},
    {"pictures", false, Category::blob},
    {"picture_embeddings", false, Category::local},
    {"users", true, Category::versioned},
    {"readers", true, Category::versioned},
    {"badges", false, Category::versioned},
    {"badge_types", false, Category::versioned},
    {"activity_log", false, Category::local},
    {"activity_queue", false, Category::local},
    {"activity_form_fields", false, Category::versioned},
    {"companies", false, Category::versioned},
    {"doors", true, Category::versioned},
    {"ondrel_queue", false, Category::local},
    {"groups", true, Category::versioned},
    {"groups_users", false, Category::versioned},
    {"groups_zones", false, Category::versioned},
    {"users_zones", false, Category::versioned},
    {"messages", false, Category::local},
    {"muster_activities", false, Category::versioned},
    {"projects", false, Category::local},
    {"fingerprints", false, Category::versioned},
    {"bio_engines", false, Category::local},
    {"udfs", false, Category::versioned},
    {"users_udfs", false, Category::versioned},
    {"users_last_zone", false, Category::versioned},
    {"roles", false, Category::versioned},
    {"zones", true, Category::versioned},
    {"timezones", false, Category::versioned},
    {"timezone_intervals", false, Category::versioned},
    {"timezones_users", false, Category::versioned},
    {"groups_readers", false, Category::versioned},
    {"event_activities", false, Category::versioned},
    {"events", false, Category::versioned},
    {"events_companies", false, Category::versioned},
    {"events_groups", false, Category::versioned},
    {"events_users", false, Category::versioned},
    {"events_zones", false, Category::versioned},
    {"holidays", false, Category::versioned},
    {"groups_holidays", false, Category::versioned},
    {"timezone_dates", false, Category::versioned},
    {"muster_sites", true, Category::versioned},
    {"muster_sites_muster_to_zones", false, Category::versioned},
    {"muster_sites_monitored_zones", false, Category::versioned},
    {"reader_profiles", false, Category::versioned},
    {"badge_activities", false, Category::local},
    {"badge_layouts", false, Category::versioned},
    {"user_access_count", false, Category::versioned},
    {"validation_messages", false, Category::versioned},
    {"catalog_details", false, Category::inventory},
    {"catalog_items", false, Category::inventory},
    {"catalog_items_defects", false, Category::inventory},
    {"catalog_items_inspection_intervals", false, Category::inventory},
    {"categories", false, Category::inventory},
    {"defects", false, Category::inventory},
    {"departments", false, Category::inventory},
    {"issued_items", false, Category::inventory},
    {"issued_items_zone_dates", false, Category::inventory},
    {"lost_issued_items", false, Category::inventory},
    {"items", false, Category::inventory},
    {"items_zones", false, Category::inventory},
    {"item_details", false, Category::inventory},
    {"item_notes", false, Category::inventory},
    {"item_statuses", false, Category::inventory},
    {"jobs", false, Category::inventory},
    {"maps", false, Category::versioned},
    {"map_views", false, Category::versioned},
    {"map_view_objects", false, Category::versioned},
    {"maps_pictures", false, Category::blob},
    {"catalog_item_pictures", false, Category::blob},
    {"item_pictures", false, Category::blob},
    {"users_vehicle_types", false, Category::versioned},
    {"vehicles", false, Category::versioned},
    {"vehicle_types", false, Category::versioned},
    {"watch_lists", false, Category::versioned},
    {"mdm_profiles", false, Category::versioned},
    {"guard_tour_routes", true, Category::versioned},
    {"guard_tours", false, Category::local},
    {"guard_tour_route_checkpoints", false, Category::versioned},
    {"checkpoints", true, Category::versioned},
    {"checkpoint_activities", false, Category::local},
    {"incidents", false, Category::local},
    {"incident_media", false, Category::local},
    {"error_log", false, Category::local},
    {"ptt_channels", false, Category::versioned},
    {"ptt_readers", false, Category::versioned},
};

// One row for each index. Rows are turned into statements in array order, and a row added here
// reaches existing files when their schema is completed during an upgrade.
struct IndexEntry {
  // Must be unique in the database. With IF NOT EXISTS, a second index of the same name is skipped
  // without an error, even if its columns differ. For the same reason, changing the columns of a
  // row does not change an index that a file already has.
  const char* name;
  const char* table;
  // May hold more than names, such as "timestamp DESC" or "tag_no COLLATE NOCASE", because it is
  // pasted between the brackets unchanged.
  const char* columns;  // exactly as the statement writes them
  // A unique index cannot be built over rows that already repeat its key. Two users_last_zone rows
  // with the same user_id and zone_id make users_last_zone_index fail, and ensureIndexes() then
  // logs it and leaves it out.
  bool unique;
};

// The indexes of a new file, in creation order.
constexpr IndexEntry kIndexes[] = {
    {"groups_users_lookup", "groups_users", "group_id, user_id", false},
    {"groups_users_user_id", "groups_users", "user_id", false},
    {"groups_zones_lookup", "groups_zones", "group_id, zone_id", false},
    {"groups_zones_group_id", "groups_zones", "group_id", false},
    {"users_zones_lookup", "users_zones", "user_id, zone_id", false},
    {"users_zones_user_id", "users_zones", "user_id", false},
    {"muster_activities_badge_no_only", "muster_activities", "badge_no", false},
    {"muster_activities_user_id_only", "muster_activities", "user_id", false},
    {"muster_activities_user_id", "muster_activities", "user_id,id", false},
    {"muster_activities_badge_no", "muster_activities", "badge_no,id", false},
    {"users_last_zone_index", "users_last_zone", "user_id,zone_id", true},
    {"timezone_intervals_timezone_id", "timezone_intervals", "timezone_id", false},
    {"timezones_users_both", "timezones_users", "user_id, timezone_id", false},
    {"groups_readers_both", "groups_readers", "group_id,reader_id", false},
    {"users_udfs_both", "users_udfs", "user_id,udf_id", false},
    {"users_udfs_value", "users_udfs", "value", false},
    {"udfs_name", "udfs", "name", false},
    {"users_name", "users", "first_name,last_name", false},
    {"users_company_id", "users", "company_id", false},
    {"users_created_locally", "users", "created_locally", false},
    {"badges_user_id", "badges", "user_id", false},
    {"badges_badge_no", "badges", "badge_no,user_id", false},
    {"badges_badge_no_only", "badges", "badge_no", false},
    {"event_activities_event_id", "event_activities", "event_id", false},
    {"event_activities_user_id", "event_activities", "user_id", false},
    {"users_id", "users", "id", false},
    {"users_last_first_name", "users", "last_name, first_name", false},
    {"event_activities_timestamp", "event_activities", "timestamp DESC", false},
    {"pictures_id", "pictures", "id", false},
    {"pictures_picture", "pictures", "picture", false},
    {"users_employee_no", "users", "employee_no", false},
    {"badges_invalid", "badges", "invalid", false},
    {"items_stock_no", "items", "stock_no", false},
    {"items_serial_number", "items", "serial_number", false},
    {"issued_items_item_id", "issued_items", "item_id", false},
    {"issued_items_entity", "issued_items", "entity_type, entity_id", false},
    {"issued_items_zone_dates_issued_item_id", "issued_items_zone_dates", "issued_item_id", false},
    {"issued_items_zone_dates_due_date", "issued_items_zone_dates", "due_date", false},
    {"guard_tour_route_checkpoints_both", "guard_tour_route_checkpoints", "guard_tour_route_id, checkpoint_id", true},
    {"activity_log_user_id", "activity_log", "user_id", false},
    {"activity_log_timestamp", "activity_log", "timestamp", false},
    {"activity_queue_user_id", "activity_queue", "user_id", false},
    {"picture_embeddings_picture_id", "picture_embeddings", "picture_id", false},
    {"fingerprints_user_id", "fingerprints", "user_id", false},
    {"muster_activities_visible", "muster_activities", "visible", false},
    {"badges_badge_type_id", "badges", "badge_type_id", false},
    {"users_last_zone_zone_id", "users_last_zone", "zone_id", false},
    {"groups_readers_reader_id", "groups_readers", "reader_id", false},
    {"groups_users_user_id_group_id", "groups_users", "user_id, group_id", false},
    {"groups_zones_group_id_zone_id", "groups_zones", "group_id, zone_id", false},
    {"muster_activities_visible_user_id", "muster_activities", "visible, user_id", false},
    {"groups_holidays_group_id", "groups_holidays", "group_id", false},
    {"badges_facility_code", "badges", "facility_code", false},
    {"timezone_dates_timezone_id", "timezone_dates", "timezone_id", false},
    {"events_users_user_event", "events_users", "user_id, event_id", false},
    {"events_companies_company_event", "events_companies", "company_id, event_id", false},
    {"events_groups_group_event", "events_groups", "group_id, event_id", false},
    {"event_activities_event_user", "event_activities", "event_id, user_id", false},
    {"users_vehicle_types_user_id_type", "users_vehicle_types", "user_id, vehicle_type_id", false},
    {"vehicles_tag_no", "vehicles", "tag_no COLLATE NOCASE", false},
    {"validation_messages_message_id", "validation_messages", "message_id", false},
    {"user_access_count_user_poly", "user_access_count", "user_id, poly_table, poly_id", false},
    {"ptt_channels_name", "ptt_channels", "name", false},
    {"ptt_readers_channel_id", "ptt_readers", "channel_id", false},
    {"ptt_readers_reader_id", "ptt_readers", "reader_id", false},
};

// The default board key goes into SQL text as a string literal: only letters and digits may.
QString boardKeyLiteral() {
  // Returns the key with its double quotes included, so a placeholder in a column definition must
  // stand without quotes of its own.
  const QString key = BuildSecrets::current().defaultBoardKey;
  // Quotes, spaces and punctuation do not match, so the key cannot end the literal early and
  // change the statement around it. The pattern is compiled once, on the first call.
  static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9]{16}$"));
  if (!shape.match(key).hasMatch()) {
    throw std::invalid_argument("The default board key must be 16 letters or digits.");
  }
  return QLatin1Char('"') + key + QLatin1Char('"');
}

// Finds the declared columns by exact, case-sensitive name. The pointer leads into the list that
// schema::tableColumns() returns, so the caller must not delete it; nullptr means that the table
// has no declaration.
const schema::TableColumns* columnsOf(const QString& tableName) {
  for (const auto& table : schema::tableColumns()) {
    if (tableName == QLatin1String(table.table)) return &table;
  }
  return nullptr;
}

// Joins a table's row with its declared columns. Both allTables() and makeTable() go through here,
// so the tables of a new file and those created by a migration have the same definition.
GenericTable buildTable(const TableEntry& entry) {
  const schema::TableColumns* declared = columnsOf(QLatin1String(entry.name));
  // Stops at once when the two lists disagree, instead of producing a table without columns.
  if (!declared) throw std::logic_error(std::string("No columns are declared for the table ") + entry.name);
  QList<ColumnDefinition> columns;
  for (const auto& column : declared->columns) {
    QString definition = QLatin1String(column.definition);
    // The key is fetched and checked for every column, even one without the placeholder, because
    // the argument is evaluated before replace() searches. A malformed key therefore stops the
    // building of any table that declares a column, not just of those that use the key.
    definition.replace(QLatin1String(schema::kBoardKeyPlaceholder), boardKeyLiteral());
    columns.append({QLatin1String(column.name), definition});
  }
  return GenericTable(QLatin1String(entry.name), columns, entry.category, entry.partitioned);
}

}  // namespace

// The texts carry the type name as a prefix, so the versioned category gives
// "TableSyncCategory.versioned" and not just "versioned".
QString toString(TableSyncCategory category) {
  switch (category) {
    case TableSyncCategory::versioned:
      return QStringLiteral("TableSyncCategory.versioned");
    case TableSyncCategory::inventory:
      return QStringLiteral("TableSyncCategory.inventory");
    case TableSyncCategory::blob:
      return QStringLiteral("TableSyncCategory.blob");
    case TableSyncCategory::local:
      return QStringLiteral("TableSyncCategory.local");
  }
  // Reached by a value that matches none of the four cases, and gives a null string. Leaving out a
  // default label lets the compiler warn when a new category is not handled.
  return {};
}

// For a partitioned table, declared columns id, name become id, partition_id, name. With an empty
// list the position is min(1, 0) = 0, which keeps the insert within range. Do not pass in the
// columns() of a table that is already partitioned, or partition_id would be there twice.
GenericTable::GenericTable(QString tableName, QList<ColumnDefinition> columns, TableSyncCategory syncCategory,
                           bool partitioned)
    : tableName_(std::move(tableName)), columns_(std::move(columns)), syncCategory_(syncCategory), partitioned_(partitioned) {
  // Directly after `id`: the partition filter of every query relies on the column being there.
  if (partitioned_) columns_.insert(std::min<qsizetype>(1, columns_.size()), {QStringLiteral("partition_id"), QStringLiteral("INTEGER DEFAULT -1")});
}

// Built on the first call and kept until the program ends, so the reference stays valid. C++ makes
// this initialisation thread-safe. If building throws, nothing is stored and the next call tries
// again.
const QList<GenericTable>& TableHelper::allTables() {
  static const QList<GenericTable> tables = [] {
    QList<GenericTable> built;
    // Keeps the order of kTables, which is also the order in which the tables are created.
    for (const auto& entry : kTables) built.append(buildTable(entry));
    return built;
  }();
  return tables;
}

// Builds the one table anew instead of searching allTables(), so a faulty declaration of another
// table does not matter here. An unknown name gives nullopt, but a known one can still throw from
// buildTable(). The match is case-sensitive: "Users" is not found.
std::optional<GenericTable> TableHelper::makeTable(const QString& tableName) {
  for (const auto& entry : kTables) {
    if (tableName == QLatin1String(entry.name)) return buildTable(entry);
  }
  return std::nullopt;
}

// Looks at the names alone and builds nothing, so it works without column declarations or a valid
// board key.
bool TableHelper::isKnownTable(const QString& tableName) {
  return std::any_of(std::begin(kTables), std::end(kTables),
                     [&](const TableEntry& entry) { return tableName == QLatin1String(entry.name); });
}

// Returns a new list in creation order. The table users is in it, while pictures (blob), jobs
// (inventory) and activity_log (local) are not.
QList<GenericTable> TableHelper::versionedSyncTables() {
  QList<GenericTable> tables;
  for (const auto& table : allTables()) {
    if (table.syncCategory() == TableSyncCategory::versioned) tables.append(table);
  }
  return tables;
}

// Builds the text and runs nothing. For a partitioned table t with the declared columns "id
// INTEGER" and "name TEXT" it gives CREATE TABLE IF NOT EXISTS t (id INTEGER,partition_id INTEGER
// DEFAULT -1,name TEXT); and so on for longer lists. Names go in unquoted, so each must be usable
// as a bare SQL identifier.
QString TableHelper::buildTableStatement(const GenericTable& table) {
  QStringList columns;
  for (const auto& column : table.columns()) columns.append(column.name + QLatin1Char(' ') + column.definition);
  return QStringLiteral("CREATE TABLE IF NOT EXISTS ") + table.tableName() + QStringLiteral(" (") +
         columns.join(QLatin1Char(',')) + QStringLiteral(");");
}

// The first row gives CREATE INDEX IF NOT EXISTS groups_users_lookup ON groups_users(group_id,
// user_id). createTables() and ensureIndexes() both use this list, so new and upgraded files are
// given the same index definitions.
QStringList TableHelper::getCreateHandheldIndexes() {
  QStringList statements;
  for (const auto& index : kIndexes) {
    statements.append((index.unique ? QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS ")
                                    : QStringLiteral("CREATE INDEX IF NOT EXISTS ")) +
                      QLatin1String(index.name) + QStringLiteral(" ON ") + QLatin1String(index.table) +
                      QLatin1Char('(') + QLatin1String(index.columns) + QLatin1Char(')'));
  }
  return statements;
}

// For a new file: adds every table, then every index, then the schema version to one batch. On an
// existing file it would stamp the version without adding columns that older tables lack; that is
// the work of the migrations.
void TableHelper::createTables(DatabaseInterface& database, int version) {
  qCInfo(lcDatabase).noquote() << QStringLiteral("Creating Main Db Tables........ ");
  auto batch = database.batch();
  for (const auto& table : allTables()) batch->execute(buildTableStatement(table));
  // After the tables, because SQLite cannot build an index on a table that does not exist yet.
  for (const auto& statement : getCreateHandheldIndexes()) batch->execute(statement);
  batch->execute(QStringLiteral("PRAGMA user_version = %1;").arg(version));
  // No catch: a file whose tables could not be made must fail its open, not be stamped with
  // the schema version as if it were complete.
  batch->commit();
}

// Errors are passed on, in contrast to ensureIndexes(): a missing table is no mere loss of speed.
// Call this before ensureIndexes(), so that the indexes find their tables.
void TableHelper::createMissingTables(DatabaseInterface& database) {
  // "IF NOT EXISTS": a table that is there keeps its columns and rows.
  for (const auto& table : allTables()) database.execute(buildTableStatement(table));
}

void TableHelper::ensureIndexes(DatabaseInterface& database) {
  // Each by itself: an index that cannot be built (its table missing or not a table) must not
  // cost the others, and without them look-ups scan whole tables. A missing index costs speed,
  // not data, so the upgrade goes on.
  int failed = 0;
  for (const auto& statement : getCreateHandheldIndexes()) {
    try {
      // Indexes that exist are skipped by name, so running this again on a complete file changes
      // nothing.
      database.execute(statement);
    } catch (const std::exception& error) {
      ++failed;
      // The loop continues after the warning, so one run reports every index that failed.
      qCWarning(lcDatabase).noquote() << "Error creating indexes: " + QString::fromUtf8(error.what());
    }
  }
  // Logged only if no statement failed, so this line never follows a warning from the same run.
  if (failed == 0) qCInfo(lcDatabase).noquote() << QStringLiteral("Indexes ensured");
}

}  // namespace ktr
