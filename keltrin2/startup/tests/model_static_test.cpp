// Model.static on real preferences and a real database: which services start in demo mode, in
// stand-alone board mode and otherwise, that the four loads run together, and that a stored
// Wiegand file that does not load is reported and leaves start-up going.

#include <QFile>

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include "keltrin2/model/app_model.h"
#include "keltrin2/sounds/media_player.h"
#include "keltrin2/test_support/startup_test_support.h"
#include "keltrin2/wiegand/wiegand_format_factory.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "tools/testing/log_capture.h"

namespace ktr {
namespace {

using app_testing::run;

class ModelStaticTest : public app_testing::StartupWorldTest {
 protected:
  ModelStaticTest() { loadDatabaseOnSetUp_ = false; }

  void SetUp() override {
    StartupWorldTest::SetUp();
    WiegandFormatFactory::reset();
    // Location tracking asked for and a battery report every 5 minutes: what starts shows.
    run(prefs().setBool(QStringLiteral("enable_location_tracking"), true));
    run(prefs().setBool(QStringLiteral("enable_battery_level_update"), true));
    run(prefs().setString(QStringLiteral("battery_level_update_settings"),
                          QStringLiteral(R"({"enable_periodic_update":true,"battery_update_interval":5})")));
  }
  void TearDown() override {
    WiegandFormatFactory::reset();
    StartupWorldTest::TearDown();
  }

  // Whether Model.static started location tracking and the battery report.
  bool locationStarted() const { return log_.linesStartingWith(QStringLiteral("LOCATION_HELPER: enable")).size() > 0; }
  static bool batteryReportStarted() { return BatteryLevelUpdateService::instance().runningIntervalMinutes() > 0; }

  keltrin::testing::LogCapture log_;  // every category
};

TEST_F(ModelStaticTest, OutsideDemoAndBoardModeTheDeviceServicesStart) {
  MediaPlayer::instance().reset();
  run(Model::staticLoad());
  // The result sounds' player is ready before the first read.
  EXPECT_TRUE(MediaPlayer::instance().isInitialized());
  MediaPlayer::instance().reset();
  EXPECT_TRUE(DatabaseUtils::instance().isDatabaseInitialized());
  EXPECT_TRUE(ServerDetails::instance().isInitialized());
  EXPECT_TRUE(DeviceHelper::instance().isLoaded());
  EXPECT_TRUE(locationStarted());
  EXPECT_EQ(BatteryLevelUpdateService::instance().runningIntervalMinutes(), 5);
}

// The built-in Wiegand definitions, as a stored file holds them.
QString storedDefinitions() {
  QFile asset(QStringLiteral(":/assets/wf_ini"));
  EXPECT_TRUE(asset.open(QIODevice::ReadOnly));
  return QString::fromLatin1(asset.readAll().toBase64());
}

TEST_F(ModelStaticTest, TheStoredWiegandFormatsLoadOutsideDemoAndBoardMode) {
  run(prefs().setString(QStringLiteral("wiegand_file_b64"), storedDefinitions()));
  run(Model::staticLoad());
  EXPECT_FALSE(WiegandFormatFactory::wiegandFormatsEnabled()->empty());
}

TEST_F(ModelStaticTest, DemoModeAndStandaloneBoardModeSkipTheDeviceServicesAndTheWiegandFormats) {
  const QString definitions = storedDefinitions();
  for (const bool demo : {true, false}) {
    SCOPED_TRACE(demo ? "demo mode" : "stand-alone board mode");
    log_.clear();
    DemoModeState::install(nullptr);
    if (demo) {
      enterDemoMode();
    } else {
      run(prefs().setBool(QStringLiteral("ondrel_standalone_enabled"), true));
    }
    run(prefs().setString(QStringLiteral("wiegand_file_b64"), definitions));
    run(Model::staticLoad());
    EXPECT_FALSE(locationStarted());
    EXPECT_FALSE(batteryReportStarted());
    EXPECT_TRUE(WiegandFormatFactory::wiegandFormatsEnabled()->empty());
    // The main database opens in demo mode too.
    EXPECT_TRUE(DatabaseUtils::instance().isDatabaseInitialized());
  }
}

TEST_F(ModelStaticTest, AFailedLoadEndsItAfterTheOthersHaveFinished) {
  bool soundPlayerFinished = false;
  DeviceHelper::instance().setCollaborators({[]() -> SystemFacts { throw std::runtime_error("no device facts"); }, {}});
  StartupHooks::instance().initSoundPlayer = [&soundPlayerFinished]() -> QCoro::Task<void> {
    co_await QCoro::sleepFor(std::chrono::milliseconds(30));
    soundPlayerFinished = true;
  };
  EXPECT_THROW(run(Model::staticLoad()), std::runtime_error);
  EXPECT_TRUE(soundPlayerFinished);
  EXPECT_FALSE(locationStarted());
}

// The load is work start-up does not wait for: its failure is reported as the guarded zone
// reports what nobody caught.
TEST_F(ModelStaticTest, AStoredWiegandFileThatDoesNotLoadIsReportedAndStartupGoesOn) {
  run(prefs().setString(QStringLiteral("wiegand_file_b64"), QStringLiteral("%%% not base64 %%%")));
  const qsizetype reportsBefore = ErrorReportingService::instance().recentReports().size();
  EXPECT_NO_THROW(run(Model::staticLoad()));
  EXPECT_EQ(log_.linesStartingWith(QStringLiteral("Exception in WiegandFormat Parsing: ")).size(), 1);
  QStringList critical;
  for (const ErrorReport& report : ErrorReportingService::instance().recentReports().mid(reportsBefore)) {
    if (report.severity == ErrorSeverity::critical) critical << report.context + QStringLiteral(": ") + report.message;
  }
  EXPECT_EQ(critical, QStringList{QStringLiteral("uncaught: Uncaught error: The Wiegand definitions are not Base64 text")});
  // The services before it still started.
  EXPECT_TRUE(locationStarted());
  EXPECT_TRUE(batteryReportStarted());
}

}  // namespace
}  // namespace ktr
