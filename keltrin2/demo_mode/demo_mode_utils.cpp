#include "keltrin2/demo_mode/demo_mode_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "keltrin2/common/clock.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/streams/app_streams.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/helpers/conversion_helpers.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/sync/sync_reader_profile.h"
#include "vane/engine.h"

namespace ktr::demo_mode_utils {
namespace {

Q_LOGGING_CATEGORY(lcDemoMode, "keltrin.demo_mode")

const QString kFileName = QStringLiteral("ktr_demo_mode.db3");

// Where a copy of the asset is written before it is renamed over the demo file. A fixed name, so
// the next copy (or the removal) clears what a crash left.
QString copyPath(const QString& filePath) { return filePath + QStringLiteral(".copy"); }

// The copy itself; empty on success, else the reason.
QString copyOver(const QString& assetFile, const QString& filePath) {
  if (assetFile.isEmpty()) return QStringLiteral("the application's assets folder is unknown");
  if (!QDir().mkpath(QFileInfo(filePath).absolutePath())) return QStringLiteral("cannot create the folder");
  const QString copy = copyPath(filePath);
  QString failure = DatabaseUtils::copyFileDurably(assetFile, copy);
  if (failure.isEmpty()) {
    // The logs belong to the file being replaced: the engine would replay a stale one into the
    // copy, damaging it for good.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) QFile::remove(filePath + QLatin1String(suffix));
    if (std::rename(QFile::encodeName(copy).constData(), QFile::encodeName(filePath).constData()) != 0) {
      failure = QString::fromLocal8Bit(std::strerror(errno));
    }
  }
  if (!failure.isEmpty()) QFile::remove(copy);
  return failure;
}

DemoMode& demoMode() { return DemoMode::instance(); }

}  // namespace

QString assetName() { return QStringLiteral("databases/") + kFileName; }

QString assetPath() {
  QString folder = demoMode().collaborators().assetsFolder;
  if (folder.isEmpty()) {
    if (const vane::Engine* engine = vane::Engine::running()) folder = engine->assetsPath();
  }
  return folder.isEmpty() ? QString() : QDir(folder).filePath(assetName());
}

QString databasePath() { return DatabaseUtils::getSafeDbPath(kFileName); }

DbParams dbParams() { return {kFileName, 1, QStringLiteral("demo_mode"), false}; }

bool copyAssetIfNeeded(const QString& assetFile, const QString& filePath) {
  // A copy that a crash cut short is of no use, whether or not the file needs a new one.
  QFile::remove(copyPath(filePath));
  const QFileInfo existing(filePath);
  if (existing.exists()) {
    if (existing.size() >= kMinimumDatabaseBytes) return false;
    qCInfo(lcDemoMode).noquote() << QStringLiteral("DemoMode: Existing DB is too small (%1 bytes). Overwriting with asset.")
                                        .arg(existing.size());
  }
  const QString failure = copyOver(assetFile, filePath);
  if (failure.isEmpty()) {
    qCInfo(lcDemoMode).noquote() << QStringLiteral("DemoMode: Copied asset ") + assetName() + QStringLiteral(" to ") +
                                        filePath;
    return true;
  }
  qCWarning(lcDemoMode).noquote() << QStringLiteral("DemoMode: Error copying asset: ") + failure;
  return false;
}

QCoro::Task<void> loadDatabase() {
  const QString path = databasePath();
  // The build enciphers the asset with the current scheme: a fresh copy needs no probe for an
  // older one (a key derivation on a fresh installation's start-up).
  if (copyAssetIfNeeded(assetPath(), path)) co_await DatabaseUtils::instance().markCurrentCipher(path);
  std::unique_ptr<DatabaseFfi> database =
      DatabaseUtils::instance().createDatabaseInstance(path, Conversion::base64toString());
  // The schema and rows are the asset's: nothing to create or upgrade.
  co_await database->open([](DatabaseInterface&, int) {}, [](DatabaseInterface&, int, int) {}, dbParams());
  demoMode().setDemoDatabase(std::move(database));
}

bool isDatabaseInitialized() { return demoMode().demoDatabase() != nullptr; }

QCoro::Task<void> openDemoMode() {
  DemoMode& demo = demoMode();
  co_await demo.setDemoMode();
  co_await prepareDemoMode();
  if (demo.collaborators().replacePageStack) demo.collaborators().replacePageStack(QStringLiteral("/mode/entry_exit"));
}

QCoro::Task<void> prepareDemoMode() {
  // At start-up the loads before the first route have opened the demo database already: opening
  // it again would derive its key a second time (tens of milliseconds of the start-up) for the
  // same file.
  if (!isDatabaseInitialized()) co_await loadDatabase();
  co_await PreferenceHelper::instance().init();
  // Demo mode is on: the database in use is the demo database.
  co_await SyncReaderProfile::instance().extractDemoModeReaderProfile(database_helper::server());
  createTemporaryTableForDemoMode();
  if (const auto& apply = demoMode().collaborators().applyReaderProfile) apply();
}

void createTemporaryTableForDemoMode() {
  database_helper::server().transaction([](TransactionInterface& transaction) {
    const DbRows existing = transaction.rawQuery(
        QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'backup_users_last_zone'"));
    if (!existing.isEmpty()) return;
    transaction.rawUpdate(QStringLiteral("CREATE TABLE backup_users_last_zone AS SELECT * FROM users_last_zone WHERE 0"));
    transaction.rawUpdate(QStringLiteral("INSERT INTO backup_users_last_zone SELECT * FROM users_last_zone"));
  });
}

qint64 demoInsertRecord(const ServerRequest& request, const EnqueueOptions& options) {
  const QString timestamp = options.timestamp.isEmpty()
                                ? ServerEnqueueRequests::formatQueueTimestamp(Clock::nowMicroseconds())
                                : options.timestamp;
  return database_helper::insertRecord(
      QStringLiteral("activity_log"),
      ServerEnqueueRequests::logRow(ServerEnqueueRequests::queueRow(request, timestamp), options));
}

void resetDemoModeData() {
  database_helper::server().transaction([](TransactionInterface& transaction) {
    transaction.rawUpdate(QStringLiteral("DELETE FROM activity_log"));
    transaction.rawUpdate(QStringLiteral("DELETE FROM users_last_zone"));
    transaction.rawUpdate(QStringLiteral("DELETE FROM muster_activities"));
    transaction.rawUpdate(QStringLiteral("INSERT INTO users_last_zone SELECT * FROM backup_users_last_zone"));
  });
  MusterZoneChangeStream::instance().setStatus();
  ScannedUserImageStream::instance().setUserImage(std::nullopt, -1);
  ActivityLogClearedStream::instance().setCleared();
}

QCoro::Task<void> exitDemoMode() {
  // Started together: each runs until it waits for its store.
  QCoro::Task<bool> clearingPreferences = PreferenceHelper::instance().clear();
  QCoro::Task<bool> clearingServer = ServerDetails::instance().clear();
  removeDemoModeDatabase();
  co_await std::move(clearingPreferences);
  co_await std::move(clearingServer);
  DemoMode& demo = demoMode();
  co_await demo.clearDemoMode();
  if (demo.collaborators().replacePageStack) demo.collaborators().replacePageStack(QStringLiteral("/setup"));
}

void removeDemoModeDatabase() {
  try {
    std::unique_ptr<DatabaseFfi> database = demoMode().takeDemoDatabase();
    if (!database) throw std::logic_error("The demo database is not open.");
    database->close();
  } catch (const std::exception& error) {
    ErrorReportingService::instance().error(error, std::nullopt, QStringLiteral("database"),
                                            QStringLiteral("Failed to close database during demo teardown — DB may be locked"));
  }
  const QString path = databasePath();
  DatabaseUtils::deleteDatabaseFiles(path);
  QFile::remove(copyPath(path));
}

}  // namespace ktr::demo_mode_utils
