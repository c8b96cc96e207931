#pragma once

// A fresh application world per test, on a real encrypted database in a temporary folder:
// the program-data folder, the preference store and the secure store are the test's own, every
// process-wide service the application core uses is reset, demo mode is off, and the main
// database is opened through the application's own start-up (database_helper::load), so it has
// the full current schema. Tests then seed the rows they need with insert().
//
// Diagnostics of failed application queries are collected; a test fails when one was written
// unless it said it expects them (expectQueryFailures), so a typing error in a statement whose
// failure gives a neutral value still shows.

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

#include "keltrin2/common/clock.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/demo_mode/demo_mode_state.h"
#include "keltrin2/demo_mode/demo_mode_utils.h"
#include "keltrin2/helpers/device/device_helper.h"
#include "keltrin2/helpers/location/location_helper.h"
#include "keltrin2/helpers/network/network_helper.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/services/battery_level_update_service.h"
#include "keltrin2/streams/app_streams.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/database/database_ffi.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/database/tables/table_helper.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/server/network_factory.h"
#include "ktr_server_sync/server/server_checker.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/server_status.h"
#include "tools/testing/coro_wait.h"
#include "tools/testing/event_loop.h"
#include "vane/secure_store.h"

namespace ktr::app_testing {

using keltrin::testing::run;

// Lets queued stream deliveries and other posted work run.
inline void processEvents() { keltrin::testing::spinFor(20); }

// A fixed present moment for the application's clock, given in local time.
inline void fixClock(const QDateTime& localNow) {
  Clock::setSource([localNow] { return localNow; });
}

// An empty demo database asset of the full schema, enciphered with `key`: what the demo mode of
// most tests opens, so each test seeds only the rows it needs.
inline void makeEmptyDemoAsset(const QString& path, const QString& key) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  vane::MemorySecureStore store;
  DatabaseFfi asset(path, key, false, store);
  asset.openForTesting(CipherScheme::ChaCha20, demo_mode_utils::dbParams().version, &TableHelper::createTables);
}

class AppDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(programData_.isValid());
    ASSERT_TRUE(folder_.isValid());
    previousProgramData_ = qgetenv("ProgramData");
    qputenv("ProgramData", programData_.path().toUtf8());
    BuildSecrets secrets = previousSecrets_;
    secrets.demoDatabaseKey = QString::fromLatin1(kTestDemoKey.toUtf8().toBase64());
    BuildSecrets::setForTesting(secrets);
    resetWorld();
    capture_ = this;
    previousHandler_ = qInstallMessageHandler(&AppDatabaseTest::collect);

    PreferenceHelper::instance().setCollaborators({folder_.filePath(QStringLiteral("prefs.json")), secureStore_});
    run(PreferenceHelper::instance().init());
    run(ServerDetails::instance().init());
    DatabaseUtils::instance().setCollaborators({secureStore_, {}});
    if (loadDatabaseOnSetUp_) loadDatabase();
  }

  void TearDown() override {
    finishDatabaseOpens();
    if (!expectQueryFailures_) {
      EXPECT_TRUE(queryFailures_.isEmpty()) << queryFailures_.join(QLatin1Char('\n')).toStdString();
    }
    qInstallMessageHandler(previousHandler_);
    capture_ = nullptr;
    resetWorld();
    BuildSecrets::setForTesting(previousSecrets_);
    qputenv("ProgramData", previousProgramData_);
  }

  // A database open the test began (the main database's, begun once the first screen showed)
  // ends within the test, and so does the one it leads to (the read-only handle's): each waits
  // for a worker, and its continuation would otherwise act on the next test's world, whose
  // folder it is not.
  static void finishDatabaseOpens() {
    for (int round = 0; round < 10; ++round) {
      // A queued open starts; a finished one's continuation runs, then the timer it set.
      QCoreApplication::processEvents();
      QCoreApplication::processEvents();
      if (DatabaseFfi::opensUnderWay() == 0) return;
      keltrin::testing::spinUntil([] { return DatabaseFfi::opensUnderWay() == 0; }, 10000);
    }
  }

  // Every service of the application core as a new process has it.
  static void resetWorld() {
    // A request still running (a status check that came due as the test ended) ends while the
    // services awaiting it still stand; left running, its coroutine would outlive the process.
    NetworkFactory::instance().abortRequestsInFlight();
    // An activity queued by a test starts an upload pass; it ends with the reset.
    PostDataToServer::instance().reset();
    ServerChecker::instance().reset();
    ServerStatusStream::instance().reset();
    ServerDetails::instance().reset();
    DemoMode::instance().reset();
    DemoModeState::install(nullptr);
    DatabaseUtils::instance().reset();
    database_helper::deferMainDatabaseInDemoMode({});
    PreferenceHelper::instance().reset();
    ErrorReportingService::instance().reset();
    Model::instance().reset();
    resetAppStreams();
    DeviceHelper::instance().reset();
    NetworkHelper::instance().reset();
    LocationHelper::instance().reset();
    BatteryLevelUpdateService::instance().reset();
    PlatformPlugins::resetReplacements();
    Clock::setSource({});
  }

  // The application's database start-up.
  void loadDatabase() { run(database_helper::load()); }

  // The main database's read-write handle.
  static DatabaseInterface& db() { return DatabaseUtils::instance().server(); }
  static PreferenceHelper& prefs() { return PreferenceHelper::instance(); }

  static qint64 insert(const QString& table, const DbRow& row) { return db().insert(table, row); }
  static DbRows select(const QString& sql, const DbArgs& arguments = {}) { return db().rawQuery(sql, arguments); }

  // Restricts the reader to a partition (below 1: none).
  static void setPartition(qint64 partitionId) {
    run(prefs().setInt(QStringLiteral("selected_partition_id"), partitionId));
  }

  // Demo mode on, as the application switches it on, on a demo database opened from an empty
  // asset of the full schema (made once per test); the returned handle is that database.
  DatabaseFfi& enterDemoMode() {
    const QString asset = QDir(assetsFolder()).filePath(demo_mode_utils::assetName());
    if (!QFileInfo::exists(asset)) makeEmptyDemoAsset(asset, kTestDemoKey);
    DemoMode::install({.assetsFolder = assetsFolder()});
    run(DemoMode::instance().setDemoMode());
    run(demo_mode_utils::loadDatabase());
    return *DemoMode::instance().demoDatabase();
  }
  // The application's assets of this test.
  QString assetsFolder() const { return folder_.filePath(QStringLiteral("assets")); }

  // The demo key of these tests (69 bytes, as the build's): not the build's own.
  static inline const QString kTestDemoKey = QStringLiteral("test-demo-key:") + QString(55, QLatin1Char('t'));

  // The test provokes failed queries on purpose; the diagnostics written so far and later are
  // available in queryFailures().
  void expectQueryFailures() { expectQueryFailures_ = true; }
  // For tests that open the demo database the build made: its own key again, where SetUp put the
  // test key of the small demo databases the tests make.
  void useTheBuildsDemoDatabaseKey() {
    BuildSecrets secrets = BuildSecrets::current();
    secrets.demoDatabaseKey = previousSecrets_.demoDatabaseKey;
    BuildSecrets::setForTesting(secrets);
  }
  const QStringList& queryFailures() const { return queryFailures_; }
  // Every line of the application's query diagnostics, of any level.
  const QStringList& queryLines() const { return queryLines_; }
  void clearQueryLines() {
    queryLines_.clear();
    queryFailures_.clear();
  }

  QTemporaryDir programData_;
  QTemporaryDir folder_;
  std::shared_ptr<vane::MemorySecureStore> secureStore_ = std::make_shared<vane::MemorySecureStore>();
  // A subclass that opens the database itself (or never) clears this in its constructor.
  bool loadDatabaseOnSetUp_ = true;

 private:
  static void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (capture_ && context.category && QLatin1String(context.category) == QLatin1String("keltrin.app.database")) {
      capture_->queryLines_ << message;
      if (type != QtDebugMsg && type != QtInfoMsg) capture_->queryFailures_ << message;
    }
    if (capture_ && capture_->previousHandler_) capture_->previousHandler_(type, context, message);
  }

  static inline AppDatabaseTest* capture_ = nullptr;
  QtMessageHandler previousHandler_ = nullptr;
  QByteArray previousProgramData_;
  const BuildSecrets previousSecrets_ = BuildSecrets::current();
  QStringList queryLines_;
  QStringList queryFailures_;
  bool expectQueryFailures_ = false;
};

}  // namespace ktr::app_testing
