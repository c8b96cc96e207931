#pragma once

#include "ktr_server_sync/database/interface/database_interface.h"

namespace ktr {

// The schema migrations of an existing file, one per version step, each named after the version
// it reaches. They run inside the open's exclusive transaction, so a failing one undoes the
// whole upgrade and the file keeps its old version.
class DatabaseUpgradeHelper {
 public:
  static constexpr int kFirstVersion = 1;
  static constexpr int kCurrentVersion = 19;
  // The migration that also creates the tables and indexes of a new file that a file lacks.
  static constexpr int kSchemaCompletingVersion = 16;

  // Runs the migrations of every version above `oldVersion` up to `newVersion`, in order; when
  // any ran, then creates the tables and the indexes of a new file that the file still lacks.
  static void upgrade(DatabaseInterface& database, int oldVersion, int newVersion);
  // The migrations alone; whether any ran.
  static bool runMigrations(DatabaseInterface& database, int oldVersion, int newVersion);

  static void runMigration2(DatabaseInterface& database);
  static void runMigration3(DatabaseInterface& database);
  static void runMigration4(DatabaseInterface& database);
  static void runMigration5(DatabaseInterface& database);
  static void runMigration6(DatabaseInterface& database);
  static void runMigration7(DatabaseInterface& database);
  static void runMigration8(DatabaseInterface& database);
  static void runMigration9(DatabaseInterface& database);
  static void runMigration10(DatabaseInterface& database);
  static void runMigration11(DatabaseInterface& database);
  static void runMigration12(DatabaseInterface& database);
  static void runMigration13(DatabaseInterface& database);
  static void runMigration14(DatabaseInterface& database);
  static void runMigration15(DatabaseInterface& database);
  static void runMigration16(DatabaseInterface& database);
  static void runMigration17(DatabaseInterface& database);
  static void runMigration18(DatabaseInterface& database);
  static void runMigration19(DatabaseInterface& database);
};

}  // namespace ktr
