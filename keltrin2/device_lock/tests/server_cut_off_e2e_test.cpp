// A reader set up against the simulated server, started as the program starts (runStartup, the
// program's own QML offscreen), with its status checked every second: a server that withdraws the
// credential resets the reader to set-up; a server gone for too long brings the last-sync notice
// and then the lock screen; the banner's panic button queues one panic alert that reaches the
// server.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickView>

#include <gtest/gtest.h>

#include <memory>

#include "keltrin2/common/app_assets.h"
#include "keltrin2/startup/app_startup.h"
#include "keltrin2/test_support/startup_test_support.h"
#include "keltrin2/tests/qml_test_support.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/file_logger.h"
#include "tools/sim_server/activities_endpoint.h"
#include "tools/sim_server/sim_server.h"

namespace ktr {
namespace {

using app_testing::run;
using keltrin::testing::waitUntil;

using ktr::s;

constexpr qint64 kOneMinute = 60'000;

// The screens of other areas that the reader opens here stand in as empty pages.
constexpr char kStubPage[] = R"(
import QtQuick
import QtQuick.Controls
Page { objectName: "%1" }
)";

class ServerCutOffTest : public app_testing::StartupWorldTest {
 protected:
  void SetUp() override {
    StartupWorldTest::SetUp();
    keltrin::testing::useApplicationStyle();
    registerApplicationQmlTypes();
    AppAssets::setFolder(QStringLiteral(KELTRIN_ASSETS_SOURCE));
    FileLogger::instance().setCollaborators({folder_.filePath(s("documents")), folder_.filePath(s("data")), {}, nullptr});
    for (const char* screen : {"ReaderSetupPage", "LockScreenPage"}) stubScreen(s(screen));
    ASSERT_TRUE(sim_.start({}));

    view_ = std::make_unique<QQuickView>();
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->resize(1280, 720);
    environment_.preferencesFile = folder_.filePath(s("prefs.json"));
    environment_.assetsFolder = assetsFolder();
    environment_.secureStore = secureStore_;
    environment_.qmlEngine = view_->engine();
    environment_.showRoot = [this] {
      view_->setSource(QUrl(s("qrc:/keltrin/Main.qml")));
      return view_->status() == QQuickView::Ready;
    };

    // A reader set up against the simulator: the setup entries, the server record, a profile that
    // starts in entry/exit mode, one synchronisation behind it, a status check every second.
    setUpReader(s("ENTRY"));
    run(prefs().setString(s("ip_address"), s("127.0.0.1")));
    run(prefs().setString(s("http_port"), QString::number(sim_.port())));
    serveOn(sim_.port());
    run(ServerDetails::instance().setServerDeviceGUID(s("reader-guid")));
    run(ServerDetails::instance().setDeviceCredential(s("reader-credential")));
    run(ServerDetails::instance().setServerConnectionCheckTimeInterval(1));
    lastSyncAgo(5 * kOneMinute);
    insert(s("users"), {{s("id"), 7}, {s("first_name"), s("Ava")}, {s("last_name"), s("Thompson")}});
  }

  void TearDown() override {
    removePlatformErrorHook();
    Navigator::instance().clear();
    app_testing::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    view_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const char* screen : {"ReaderSetupPage", "LockScreenPage"}) Navigator::unregisterScreen(s(screen));
    AppAssets::setFolder(QString());
    FileLogger::instance().reset();
    StartupWorldTest::TearDown();
  }

  void stubScreen(const QString& screen) {
    const QString path = folder_.filePath(screen + s(".qml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QString::fromLatin1(kStubPage).arg(screen).toUtf8());
    file.close();
    Navigator::registerScreen(screen, QUrl::fromLocalFile(path));
  }

  void serveOn(quint16 port) {
    run(ServerDetails::instance().setServerData(s("1.0"), s("reader-guid"), s("127.0.0.1"), port, s("http"), false));
  }
  void lastSyncAgo(qint64 ageMs) {
    run(ServerDetails::instance().setLastSyncedTime(QDateTime::currentMSecsSinceEpoch() - ageMs));
  }

  // The program's start-up, to its entry/exit screen.
  void start() {
    run(runStartup(environment_));
    ASSERT_TRUE(waitUntil([this] { return visible("entryExitBanner") != nullptr; }, 20000)) << "no entry/exit screen";
  }

  QQuickItem* visible(const char* name) const {
    QList<QQuickItem*> items;
    keltrin::testing::collectItems(view_->rootObject(), items);
    for (QQuickItem* found : items) {
      if (found->objectName() == s(name) && found->isVisible()) return found;
    }
    return nullptr;
  }

  keltrin::sim::SimServer sim_;
  std::unique_ptr<QQuickView> view_;
  AppEnvironment environment_;
};

TEST_F(ServerCutOffTest, AServerThatWithdrawsTheCredentialResetsTheReaderToSetUp) {
  sim_.route("GET", s("/utc_time"), [](const keltrin::sim::SimRequest&) {
    keltrin::sim::SimReply reply;
    reply.body = "invalid credential";
    return reply;
  });
  start();
  ASSERT_TRUE(waitUntil([] { return Navigator::instance().currentRoute() == s("/setup"); }, 15000));
  EXPECT_EQ(Navigator::instance().depth(), 1);

  // The preferences are down to what the operator typed at set-up.
  EXPECT_EQ(prefs().getString(s("ip_address")), s("127.0.0.1"));
  EXPECT_EQ(prefs().getString(s("http_port")), QString::number(sim_.port()));
  EXPECT_FALSE(prefs().contains(s("startup_mode")));
  EXPECT_FALSE(prefs().contains(s("disable_login")));
  // No server settings, no credential, no last synchronisation.
  EXPECT_TRUE(ServerDetails::instance().getServerUrl().isEmpty());
  EXPECT_TRUE(ServerDetails::instance().getReaderCredential().isEmpty());
  EXPECT_EQ(ServerDetails::instance().getLastSyncedTime(), -1);
  EXPECT_FALSE(ServerStatusService::instance().isRunning());
  // An empty database of the current schema.
  EXPECT_TRUE(select(s("SELECT id FROM users")).isEmpty());
  // The page the reset left is the set-up page itself.
  ASSERT_TRUE(waitUntil([this] { return visible("ReaderSetupPage") != nullptr; }));
}

TEST_F(ServerCutOffTest, AServerGoneTooLongBringsTheNoticeThenTheLockScreen) {
  run(prefs().setInt(s("notify_last_sync_mins"), 60));
  run(prefs().setInt(s("lock_device_after_minutes_not_connected_to_server"), 120));
  serveOn(keltrin::sim::closedLocalPort());
  lastSyncAgo(90 * kOneMinute);
  start();

  QQuickItem* notice = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (notice = visible("lastSyncStrip")) != nullptr; }, 15000)) << "no notice";
  EXPECT_TRUE(visible("lastSyncText")->property("text").toString().startsWith(s("Last sync 1 h 30 min ago.")))
      << visible("lastSyncText")->property("text").toString().toStdString();
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/mode/entry_exit"));

  lastSyncAgo(121 * kOneMinute);
  ASSERT_TRUE(waitUntil([] { return Navigator::instance().currentRoute() == s("/lock_screen"); }, 15000));
  EXPECT_EQ(Navigator::instance().depth(), 1);
}

// The reaction to a reloaded reader profile starts and stops the activity wipe by the profile.
TEST_F(ServerCutOffTest, AReloadedProfileStartsAndStopsTheActivityWipe) {
  start();
  EXPECT_FALSE(ActivityWipeService::instance().isRunning());
  run(prefs().setInt(s("activity_wipe_time"), 30));
  run(navigation::updateReaderProfileAndLoadPage(true));
  EXPECT_TRUE(ActivityWipeService::instance().isRunning());
  EXPECT_EQ(ActivityWipeService::instance().wipeTimeMinutes(), 30);
  run(prefs().setInt(s("activity_wipe_time"), 0));
  run(navigation::updateReaderProfileAndLoadPage(true));
  EXPECT_FALSE(ActivityWipeService::instance().isRunning());
}

TEST_F(ServerCutOffTest, TheBannersPanicButtonQueuesOnePanicAlert) {
  keltrin::sim::ActivitiesEndpoint activities(sim_);
  run(prefs().setBool(s("enable_panic_alert"), true));
  run(prefs().setString(s("panic_alert_settings"), s(R"({"on_screen_button": "TRUE", "vibrate_on_trigger": true})")));
  start();
  QQuickItem* alarm = visible("alarmButton");
  ASSERT_NE(alarm, nullptr) << "no alarm button";
  ASSERT_TRUE(QMetaObject::invokeMethod(alarm, "clicked"));

  ASSERT_TRUE(waitUntil([&] { return !activities.uploads().isEmpty(); }, 15000)) << "nothing reached the server";
  const keltrin::sim::ActivitiesEndpoint::Upload upload = activities.uploads().first();
  ASSERT_EQ(upload.activities.size(), 1);
  EXPECT_EQ(keltrin::sim::activityField(upload.activities.first(), s("request")), s("PANIC_ALERT"));
  EXPECT_EQ(keltrin::sim::activityField(upload.activities.first(), s("message_content")), s("Panic Alert Triggered"));
  const DbRows logged = select(s("SELECT request FROM activity_log"));
  ASSERT_EQ(logged.size(), 1);
  EXPECT_EQ(logged.first().value(s("request")).toString(), s("PANIC_ALERT"));
}

}  // namespace
}  // namespace ktr
