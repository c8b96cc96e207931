// The database's set-up hooks and the operations on the database as a whole.

#include "keltrin2/database/database_helper.h"

#include "keltrin2/database/app_database_log.h"
#include "keltrin2/demo_mode/demo_mode_state.h"
#include "keltrin2/model/row_values.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/database/tables/database_upgrade_helper.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr::database_helper {
namespace {

const QString kReaderSetup = QStringLiteral("READER_SETUP");

// The one slot for the hook: deferMainDatabaseInDemoMode writes it through the returned reference
// and load reads it.
MainDatabaseDeferral& mainDatabaseDeferral() {
  static MainDatabaseDeferral deferral;
  return deferral;
}

// Returns early once the database is initialised, so load, or a hook that runs this later, can
// call it again without a second owner.load.
QCoro::Task<void> openMainDatabase() {
  DatabaseUtils& owner = DatabaseUtils::instance();
  if (owner.isDatabaseInitialized()) {
    qCInfo(lcAppDatabase).noquote() << s("Main Database Already Initialized....");
    co_return;
  }
  co_await owner.load(dbParams(), &onUpgradeDb);
  qCInfo(lcAppDatabase).noquote() << s("Main Database Initialized....");
}

}  // namespace

DbParams dbParams() { return {s("keltrin_db.db3"), DatabaseUpgradeHelper::kCurrentVersion, s("db_password"), false}; }

// `newVersion` only reaches the log line; the target is the constant that dbParams also gives the
// engine.
void onUpgradeDb(DatabaseInterface& database, int oldVersion, int newVersion) {
  qCInfo(lcAppDatabase).noquote() << s("Database oldVersion: %1, Database newVersion: %2").arg(oldVersion).arg(newVersion);
  // Every migration above the file's version up to the current one; the engine stamps the new
  // version once they have all run.
  DatabaseUpgradeHelper::upgrade(database, oldVersion, DatabaseUpgradeHelper::kCurrentVersion);
}

QString getMainDbPath() { return DatabaseUtils::getSafeDbPath(dbParams().fileName); }

bool databaseExists(const QString& path) { return DatabaseUtils::databaseExists(path); }

// Falls back to kReaderSetup when the file is missing, the profile has no row or its mode is
// absent; the same value goes to orNeutral as the neutral result.
QString getDefaultStartupMode() {
  return orNeutral(s("Error in getDefaultStartupMode: "), kReaderSetup, [&]() -> QString {
    if (!databaseExists(getMainDbPath())) return kReaderSetup;
    const DbRows rows =
        performRawQuery(s("SELECT startup_mode FROM reader_profiles WHERE name = ? LIMIT 1"), {s("Default")});
    if (rows.isEmpty() || rows::isAbsent(rows.first(), s("startup_mode"))) return kReaderSetup;
    return rows::textOf(rows.first(), s("startup_mode"));
  });
}

// Takes the same parameters as openMainDatabase, so clearing and opening address one file.
QCoro::Task<void> resetDatabase() { co_await DatabaseUtils::instance().clearDatabase(dbParams()); }

QCoro::Task<void> load() {
  DemoModeState& demo = DemoModeState::current();
  const bool demoMode = co_await demo.determine();
  if (demoMode) {
    if (demo.database() != nullptr) {
      qCInfo(lcAppDatabase).noquote() << s("DemoMode Database Already Initialized....");
    } else {
      co_await demo.openDatabase();
      qCInfo(lcAppDatabase).noquote() << s("DemoMode Database Initialized....");
    }
  }
  // The main database opens in demo mode too: leaving demo mode must find it ready.
  if (demoMode && mainDatabaseDeferral()) {
    // The hook receives the function, not a running task, so it chooses when the opening starts.
    // load then finishes without awaiting the main database, and its caller can't assume that one
    // is open.
    mainDatabaseDeferral()(&openMainDatabase);
    co_return;
  }
  co_await openMainDatabase();
}

// Has to run before load to affect it: load looks at the slot once, after the demo database is
// ready, and not at all outside demo mode.
void deferMainDatabaseInDemoMode(MainDatabaseDeferral deferral) { mainDatabaseDeferral() = std::move(deferral); }

}  // namespace ktr::database_helper
