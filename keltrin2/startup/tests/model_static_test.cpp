// Model.static on real preferences and a real database: which services start in demo mode, in
// stand-alone board mode and otherwise, that the four loads run together, and that a stored
// Wiegand file that does not load leaves start-up going.

#include <QFile>

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include "keltrin2/model/app_model.h"
#include "keltrin2/test_support/startup_test_support.h"
#include "keltrin2/wiegand/wiegand_format_factory.h"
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
    StartupHooks& hooks = StartupHooks::instance();
    hooks.updateLocationTracking = [this](bool enable) { started_ << (enable ? "location on" : "location off"); };
    hooks.checkBatteryLevelUpdate = [this](bool enabled, const QString& settings) {
      started_ << QStringLiteral("battery %1 %2").arg(enabled ? "on" : "off", settings);
    };
  }
  void TearDown() override {
    WiegandFormatFactory::reset();
    StartupWorldTest::TearDown();
  }

  QStringList started_;
};

TEST_F(ModelStaticTest, OutsideDemoAndBoardModeTheDeviceServicesStart) {
  run(prefs().setBool(QStringLiteral("enable_location_tracking"), true));
  run(prefs().setBool(QStringLiteral("enable_battery_level_update"), true));
  run(prefs().setString(QStringLiteral("battery_level_update_settings"), QStringLiteral("{\"interval\":5}")));
  run(Model::staticLoad());
  EXPECT_TRUE(DatabaseUtils::instance().isDatabaseInitialized());
  EXPECT_TRUE(ServerDetails::instance().isInitialized());
  EXPECT_EQ(started_, QStringList({QStringLiteral("location on"), QStringLiteral("battery on {\"interval\":5}")}));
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
    started_.clear();
    DemoModeState::install(nullptr);
    if (demo) {
      enterDemoMode();
    } else {
      run(prefs().setBool(QStringLiteral("ondrel_standalone_enabled"), true));
    }
    run(prefs().setString(QStringLiteral("wiegand_file_b64"), definitions));
    run(Model::staticLoad());
    EXPECT_TRUE(started_.isEmpty());
    EXPECT_TRUE(WiegandFormatFactory::wiegandFormatsEnabled()->empty());
    // The main database opens in demo mode too.
    EXPECT_TRUE(DatabaseUtils::instance().isDatabaseInitialized());
  }
}

TEST_F(ModelStaticTest, TheFourLoadsRunTogether) {
  // The device facts wait for the sound player, which starts after them: one after the other,
  // they would never finish.
  bool soundPlayerReady = false;
  StartupHooks::instance().loadDeviceFacts = [&soundPlayerReady]() -> QCoro::Task<void> {
    for (int wait = 0; !soundPlayerReady && wait < 200; ++wait) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    if (!soundPlayerReady) throw std::runtime_error("the loads ran one after the other");
  };
  StartupHooks::instance().initSoundPlayer = [&soundPlayerReady]() -> QCoro::Task<void> {
    soundPlayerReady = true;
    co_return;
  };
  EXPECT_NO_THROW(run(Model::staticLoad()));
}

TEST_F(ModelStaticTest, AFailedLoadEndsItAfterTheOthersHaveFinished) {
  bool soundPlayerFinished = false;
  StartupHooks::instance().loadDeviceFacts = []() -> QCoro::Task<void> {
    throw std::runtime_error("no device facts");
    co_return;
  };
  StartupHooks::instance().initSoundPlayer = [&soundPlayerFinished]() -> QCoro::Task<void> {
    co_await QCoro::sleepFor(std::chrono::milliseconds(30));
    soundPlayerFinished = true;
  };
  EXPECT_THROW(run(Model::staticLoad()), std::runtime_error);
  EXPECT_TRUE(soundPlayerFinished);
  EXPECT_TRUE(started_.isEmpty());
}

TEST_F(ModelStaticTest, AStoredWiegandFileThatDoesNotLoadIsPrintedAndStartupGoesOn) {
  keltrin::testing::LogCapture log(QStringLiteral("keltrin.app.startup"));
  run(prefs().setString(QStringLiteral("wiegand_file_b64"), QStringLiteral("%%% not base64 %%%")));
  EXPECT_NO_THROW(run(Model::staticLoad()));
  EXPECT_EQ(log.linesStartingWith(QStringLiteral("Exception in WiegandFormat Parsing: ")).size(), 1);
  // The services after it still started.
  EXPECT_EQ(started_.size(), 2);
}

}  // namespace
}  // namespace ktr
