#pragma once

// Database files of the older schema versions, for tests of upgrades and of what upgraded files
// can do. They are built from today's declarations with what the later migrations add taken
// away, so what an upgrade is compared with never comes from the migrations themselves.

#include <QList>
#include <QString>
#include <QStringList>

#include "ktr_server_sync/database/interface/database_interface.h"
#include "ktr_server_sync/database/tables/table_helper.h"

namespace ktr::schema_fixture {

// One thing a migration brings to an older file: a whole table (no column), a column, or a
// column that had another name before (`oldName`).
struct Addition {
  int version;
  const char* table;
  const char* column = nullptr;
  const char* oldName = nullptr;
};

inline const Addition kAdditions[] = {
    {2, "user_access_count"},
    {2, "badge_layouts"},
    {3, "groups_users", "activation_date"},
    {3, "groups_users", "expiration_date"},
    {4, "picture_embeddings"},
    {5, "timezones", "external_data"},
    {6, "users_vehicle_types"},
    {6, "vehicles"},
    {6, "vehicle_types"},
    {6, "watch_lists"},
    {7, "doors", "gps_location"},
    {7, "doors", "gps_radius"},
    {8, "users", "gender"},
    {9, "events", "enable_max_users_validation"},
    {9, "events", "max_allowed_users"},
    // 10: partition_id of every partitioned table, see kPartitionIdVersion.
    {11, "zones", "is_global"},
    {12, "mdm_profiles"},
    {12, "readers", "mdm_profile_id"},
    {13, "zones", "max_occupancy"},
    {16, "guard_tour_routes"},
    {16, "guard_tours"},
    {16, "guard_tour_route_checkpoints"},
    {16, "checkpoints"},
    {16, "checkpoint_activities"},
    {16, "incidents"},
    {16, "incident_media"},
    {16, "reader_profiles", "enable_guard_tour"},
    {16, "reader_profiles", "enable_checkpoint"},
    {16, "maps", "reference_points"},
    {16, "maps", "ba_image"},
    {16, "map_views"},
    {16, "map_view_objects"},
    {16, "maps_pictures", "ba_image", "picture"},
    {19, "error_log"},
    // No migration creates these: files of every older version lack them, and the upgrade
    // makes them with the tables of a new file.
    {19, "ptt_channels"},
    {19, "ptt_readers"},
};
inline constexpr int kPartitionIdVersion = 10;

inline const Addition* columnAddition(const GenericTable& table, const QString& column) {
  for (const Addition& addition : kAdditions) {
    if (addition.column && table.tableName() == QLatin1String(addition.table) &&
        column == QLatin1String(addition.column)) {
      return &addition;
    }
  }
  return nullptr;
}

inline bool tableAddedAfter(int version, const QString& table) {
  for (const Addition& addition : kAdditions) {
    if (!addition.column && table == QLatin1String(addition.table)) return addition.version > version;
  }
  return false;
}

// --- files of older versions --------------------------------------------------------------

struct FixtureTable {
  QString name;
  QList<ColumnDefinition> columns;
};

// Today's declarations as a file of `version` held them: without the tables and columns added
// later, and renamed columns under their old name. Columns that the file already had stay in
// their declared places, as the release that created the file would have put them.
inline QList<FixtureTable> declaredSchemaAt(int version) {
  QList<FixtureTable> result;
  for (const GenericTable& table : TableHelper::allTables()) {
    if (tableAddedAfter(version, table.tableName())) continue;
    FixtureTable fixture{table.tableName(), {}};
    for (ColumnDefinition column : table.columns()) {
      if (table.isPartitioned() && column.name == QLatin1String("partition_id") && version < kPartitionIdVersion)
        continue;
      if (const Addition* addition = columnAddition(table, column.name); addition && addition->version > version) {
        if (!addition->oldName) continue;
        column.name = QString::fromUtf8(addition->oldName);
      }
      fixture.columns.append(column);
    }
    result.append(fixture);
  }
  return result;
}

inline QString createStatement(const FixtureTable& table) {
  QStringList columns;
  for (const ColumnDefinition& column : table.columns)
    columns << quoteIdentifier(column.name) + QLatin1Char(' ') + column.definition;
  return QStringLiteral("CREATE TABLE ") + quoteIdentifier(table.name) + QStringLiteral(" (") +
         columns.join(QStringLiteral(", ")) + QLatin1Char(')');
}

}  // namespace ktr::schema_fixture
