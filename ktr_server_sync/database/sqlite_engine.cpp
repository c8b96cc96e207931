/*
 * Joins the run-time version strings of SQLite and SQLite3 Multiple Ciphers.
 */
#include "ktr_server_sync/database/sqlite_engine.h"

#include <sqlite3.h>

namespace ktr {

std::string sqliteEngineVersion() {
  return std::string("SQLite ") + sqlite3_libversion() + ", " + sqlite3mc_version();
}

}  // namespace ktr
