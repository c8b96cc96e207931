#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "ktr_server_sync/database/interface/database_interface.h"

namespace ktr {

// How the table synchronisation treats a table: only `versioned` tables are synchronised by
// per-table versions; the others are inventory tables, picture tables or the reader's own.
enum class TableSyncCategory { versioned, inventory, blob, local };
QString toString(TableSyncCategory category);  // "TableSyncCategory.versioned"

struct ColumnDefinition {
  QString name;
  // The text that follows the name in CREATE TABLE, such as "INTEGER PRIMARY KEY".
  QString definition;
  friend bool operator==(const ColumnDefinition&, const ColumnDefinition&) = default;
};

// One table of the schema: its name, its columns in order and its synchronisation category. A
// partitioned table has `partition_id INTEGER DEFAULT -1` as its second column.
class GenericTable {
 public:
  GenericTable(QString tableName, QList<ColumnDefinition> columns, TableSyncCategory syncCategory, bool partitioned);

  const QString& tableName() const { return tableName_; }
  const QList<ColumnDefinition>& columns() const { return columns_; }
  TableSyncCategory syncCategory() const { return syncCategory_; }
  bool isPartitioned() const { return partitioned_; }

 private:
  QString tableName_;
  QList<ColumnDefinition> columns_;
  TableSyncCategory syncCategory_;
  bool partitioned_;
};

// The schema of a new database: every table in creation order, its CREATE statement and the
// indexes of a new file.
class TableHelper {
 public:
  // The 85 tables in creation order, built once.
  static const QList<GenericTable>& allTables();
  // A fresh object of the named table, as a migration creates it; null for an unknown name.
  static std::optional<GenericTable> makeTable(const QString& tableName);
  // Whether `tableName` is a table of the schema: names from outside reach SQL only if so.
  static bool isKnownTable(const QString& tableName);
  // The tables synchronised by per-table versions, in creation order.
  static QList<GenericTable> versionedSyncTables();

  static QString buildTableStatement(const GenericTable& table);
  // Creates every table, the indexes and the version in one batch; a failure reaches the
  // caller, so a file without its tables is never stamped with a schema version.
  static void createTables(DatabaseInterface& database, int version);
  static QStringList getCreateHandheldIndexes();
  // Creates every table of the schema that the file lacks, as a new file has it.
  static void createMissingTables(DatabaseInterface& database);
  // Creates the indexes of a new file where they are missing, each by itself; a failure is
  // only printed and the others are still made.
  static void ensureIndexes(DatabaseInterface& database);
};

}  // namespace ktr
