// The reader's main job end to end, as a newcomer sees it: a fresh installation starts in demo
// mode on the entry/exit screen (the program's own QML, offscreen, on the built demo database);
// a badge typed into the keyboard wedge and Enter shows the decided result in its colours with
// the holder's name, photo and sound, and the entry/exit screen comes back after the display
// time; an unknown number shows "User Not Found".

#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickView>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "keltrin2/common/app_assets.h"
#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "keltrin2/localization/access_status_text.h"
#include "keltrin2/sounds/media_player.h"
#include "keltrin2/sounds/validation_sounds.h"
#include "keltrin2/startup/app_startup.h"
#include "keltrin2/test_support/recording_player.h"
#include "keltrin2/test_support/startup_test_support.h"
#include "keltrin2/tests/qml_test_support.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/logging/file_logger.h"
#include "ktr_server_sync/reader_profile/reader_profile_change_stream.h"
#include "tools/testing/key_input.h"
#include "vane/platform_services.h"

namespace ktr {
namespace {

using keltrin::testing::waitUntil;

QString s(const char* text) { return QString::fromUtf8(text); }

class MainPathTest : public app_testing::StartupWorldTest {
 protected:
  MainPathTest() { loadDatabaseOnSetUp_ = false; }

  void SetUp() override {
    StartupWorldTest::SetUp();
    // The demo database as the build made it, with the build's key.
    BuildSecrets secrets = BuildSecrets::current();
    secrets.demoDatabaseKey = buildDemoKey_;
    BuildSecrets::setForTesting(secrets);
    keltrin::testing::useApplicationStyle();
    registerApplicationQmlTypes();
    PlatformPlugins::replace<vane::AudioPlayer>(player_);
    MediaPlayer::instance().reset();
    ValidationSounds::instance().reset();
    FileLogger::instance().setCollaborators({folder_.filePath(s("documents")), folder_.filePath(s("data")), {}, nullptr});

    view_ = std::make_unique<QQuickView>();
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->resize(1280, 720);
    // Kept hidden, as the kit's QML tests keep theirs: drawn offscreen, Qt's software renderer
    // leaks a texture of each framed picture. Items, keys and taps work the same.
    environment_.preferencesFile = folder_.filePath(s("prefs.json"));
    environment_.assetsFolder = s(KELTRIN_DATA_DIR "/vane_assets");
    AppAssets::setFolder(environment_.assetsFolder);
    environment_.secureStore = secureStore_;
    environment_.qmlEngine = view_->engine();
    environment_.showRoot = [this] {
      view_->setSource(QUrl(s("qrc:/keltrin/Main.qml")));
      return view_->status() == QQuickView::Ready;
    };
  }

  void TearDown() override {
    removePlatformErrorHook();
    // The pages go, and are deleted, while their window and its textures are still there.
    Navigator::instance().clear();
    app_testing::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    view_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    PlatformPlugins::replace<vane::AudioPlayer>(nullptr);
    MediaPlayer::instance().reset();
    ValidationSounds::instance().reset();
    AppAssets::setFolder(QString());
    FileLogger::instance().reset();
    StartupWorldTest::TearDown();
  }

  QQuickItem* item(const QString& name) const {
    QList<QQuickItem*> items;
    keltrin::testing::collectItems(view_->rootObject(), items);
    for (QQuickItem* found : items) {
      if (found->objectName() == name && found->isVisible()) return found;
    }
    return nullptr;
  }
  QString text(const char* name) const {
    QQuickItem* found = item(s(name));
    return found ? found->property("text").toString() : QString();
  }
  bool showing(const char* name) const { return item(s(name)) != nullptr; }

  void type(const QString& badge) { keltrin::testing::typeBadge(*view_, badge); }
  // A tap on a button or card. Its signal, not a mouse event: the window is never shown, so the
  // positioners that would place a list's cards apart never run.
  static void tap(QQuickItem* target) {
    ASSERT_NE(target, nullptr);
    QMetaObject::invokeMethod(target, "clicked");
  }
  static DbRows demoHistory() {
    return DemoMode::instance().demoDatabase()->rawQuery(
        s("SELECT request, badge_no, door_id, enter_exit, timestamp FROM activity_log ORDER BY id"));
  }

  std::unique_ptr<QQuickView> view_;
  AppEnvironment environment_;
  std::shared_ptr<app_testing::RecordingPlayer> player_ = std::make_shared<app_testing::RecordingPlayer>();

 private:
  const QString buildDemoKey_ = BuildSecrets::current().demoDatabaseKey;
};

TEST_F(MainPathTest, ATypedBadgeIsDecidedShownAndTheEntryExitScreenComesBack) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/mode/entry_exit"));

  // A demo holder with a valid badge.
  type(s("1001"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000))
      << "no result";
  EXPECT_EQ(text("statusTitle"), s("Entry Granted!"));
  EXPECT_EQ(text("nameLine"), s("Ava\nThompson"));
  EXPECT_TRUE(showing("resultPhoto"));
  QQuickItem* view = item(s("resultView"));
  EXPECT_EQ(view->property("color").value<QColor>(),
            view->property("view").toMap().value(s("background")).value<QColor>());
  EXPECT_EQ(view->property("view").toMap().value(s("validationStatus")).toInt(), int(ValidationStatus::ACCESS_GRANTED));
  ASSERT_TRUE(waitUntil([this] { return !player_->played.isEmpty(); }, 5000));
  EXPECT_EQ(player_->played.first(), s("success.wav"));

  // The demo profile shows a result for five seconds.
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 30000)) << "the result stayed";

  type(s("5555"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000));
  EXPECT_EQ(text("statusTitle"), s("User Not Found"));
  // A tap on the result leaves at once, long before the display time.
  QElapsedTimer tapped;
  tapped.start();
  const QPointF centre(view_->width() / 2.0, view_->height() / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, centre, view_->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(view_.get(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, centre, view_->mapToGlobal(centre), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(view_.get(), &release);
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 30000));
  EXPECT_LT(tapped.elapsed(), 5000);

  // Demo mode records its passages in the demo history only.
  EXPECT_TRUE(DatabaseUtils::instance().server().rawQuery(s("SELECT id FROM activity_queue")).isEmpty());
  const DbRows logged = DemoMode::instance().demoDatabase()->rawQuery(
      s("SELECT badge_no FROM activity_log WHERE request = 'ACCESS' ORDER BY id"));
  ASSERT_GE(logged.size(), 2);
  EXPECT_EQ(logged.at(logged.size() - 2).value(s("badge_no")).toString(), s("1001"));
  EXPECT_EQ(logged.last().value(s("badge_no")).toString(), s("5555"));
}

TEST_F(MainPathTest, WithDeferredEntryTheHolderChoosesTheDoorAfterTheRead) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  // The profile now lets holders choose the door after the read.
  app_testing::run(prefs().setBool(s("enable_deferred_entry_exit"), true));
  ReaderProfileChangeStream::instance().setStatus();
  app_testing::processEvents();
  const qsizetype before = demoHistory().size();

  // Back from the chooser: nothing is recorded for the read.
  type(s("1001"));
  ASSERT_TRUE(waitUntil([this] { return showing("door_1") && showing("door_2"); }, 20000)) << "no door chooser";
  EXPECT_EQ(text("userName"), s("Ava\nThompson"));
  EXPECT_TRUE(showing("door_1"));
  EXPECT_FALSE(showing("door_3")) << "Ava may not enter the server room";
  // Each card names the zone its door leads into.
  QList<QQuickItem*> cardItems;
  keltrin::testing::collectItems(item(s("door_2")), cardItems);
  const auto zoneLine = std::find_if(cardItems.begin(), cardItems.end(),
                                     [](QQuickItem* found) { return found->objectName() == s("zoneLine"); });
  ASSERT_NE(zoneLine, cardItems.end());
  EXPECT_EQ((*zoneLine)->property("text").toString(), s("\u2192 Laboratory"));
  tap(item(s("backButton")));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  EXPECT_EQ(demoHistory().size(), before);

  type(s("1001"));
  ASSERT_TRUE(waitUntil([this] { return showing("door_2"); }, 20000));
  tap(item(s("door_2")));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000))
      << "no result";
  EXPECT_EQ(text("statusTitle"), s("Entry Granted!"));
  const DbRows history = demoHistory();
  ASSERT_EQ(history.size(), before + 1);
  EXPECT_EQ(history.last().value(s("request")).toString(), s("ACCESS"));
  EXPECT_EQ(history.last().value(s("badge_no")).toString(), s("1001"));
  EXPECT_EQ(history.last().value(s("door_id")).toLongLong(), 2) << "the Laboratory door, as chosen";
  EXPECT_TRUE(DatabaseUtils::instance().server().rawQuery(s("SELECT id FROM activity_queue")).isEmpty());
}

TEST_F(MainPathTest, AVehiclesTagOpensTheVehicleScreenAndTheDriversBadgeRecordsTheRefusal) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  const qsizetype before = demoHistory().size();

  type(s("7001"));
  ASSERT_TRUE(waitUntil([this] { return showing("vehicleEntryExitPage") && showing("statusText"); }, 20000))
      << "no vehicle screen";
  EXPECT_EQ(text("statusText"), localized(AccessStatus::invalidVehicle).toUpper());
  EXPECT_EQ(text("reasonText"), localized(AccessStatus::deniedToZone));
  EXPECT_EQ(demoHistory().size(), before) << "nothing is recorded before the driver's read";

  type(s("1020"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000))
      << "no result";
  ASSERT_TRUE(waitUntil([&] { return demoHistory().size() == before + 2; }, 5000));
  const DbRows history = demoHistory();
  const DbRow& vehicle = history.at(before);
  const DbRow& driver = history.at(before + 1);
  EXPECT_EQ(vehicle.value(s("request")).toString(), s("VEHICLE_ACCESS"));
  EXPECT_EQ(vehicle.value(s("badge_no")).toString(), s("7001"));
  EXPECT_EQ(driver.value(s("request")).toString(), s("ACCESS"));
  EXPECT_EQ(driver.value(s("badge_no")).toString(), s("1020"));
  EXPECT_EQ(vehicle.value(s("enter_exit")).toLongLong(), 43);
  EXPECT_EQ(driver.value(s("enter_exit")).toLongLong(), 43);
  EXPECT_EQ(vehicle.value(s("timestamp")), driver.value(s("timestamp")));
  EXPECT_TRUE(DatabaseUtils::instance().server().rawQuery(s("SELECT id FROM activity_queue")).isEmpty());
}

}  // namespace
}  // namespace ktr
