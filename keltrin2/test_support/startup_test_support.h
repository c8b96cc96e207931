#pragma once

// A fresh application world for the tests of the start-up, the root and the navigation: the
// database world of AppDatabaseTest, and beside it every process-wide piece of the shell as a new
// process has it (no pages, no hooks, English, no reader stream but a fake one that counts).

#include <QJsonObject>

#include <memory>
#include <utility>

#include "keltrin2/base/page_hooks.h"
#include "keltrin2/base/panic_alert_settings.h"
#include "keltrin2/base/read_refusals.h"
#include "keltrin2/base/send_debug_activities_helper.h"
#include "keltrin2/device_lock/reset_data_core.h"
#include "keltrin2/incident_media/incident_media_uploads.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/localization/language_provider.h"
#include "keltrin2/localization/locale_helper.h"
#include "keltrin2/model/login_user_model.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/navigation/navigation_hooks.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/reader_stream.h"
#include "keltrin2/server_link/reader_profile_helper.h"
#include "keltrin2/server_link/sync_manager.h"
#include "keltrin2/services/activity_wipe_service.h"
#include "keltrin2/services/battery_level_update_service.h"
#include "keltrin2/startup/ble_reader_link.h"
#include "keltrin2/startup/keltrin_app_state.h"
#include "keltrin2/startup/startup_hooks.h"
#include "keltrin2/test_support/app_database_test.h"
#include "keltrin2/ui_kit/ui_services.h"
#include "keltrin2/ui_kit/user_photo.h"
#include "ktr_server_sync/server/cert_pinning.h"
#include "ktr_server_sync/server/server_status_service.h"
#include "ktr_server_sync/server/websocket_hooks.h"
#include "ktr_server_sync/server/websocket_service.h"
#include "ktr_server_sync/sync/sync_reader_profile.h"
#include "ktr_server_sync/sync/sync_tables.h"
#include "ktr_server_sync/sync/sync_view_model.h"

namespace ktr::app_testing {

// A reader stream that only counts what it is asked to do.
class FakeReaderStream final : public ReaderStream {
 public:
  QCoro::Task<void> configure() override {
    ++configures;
    co_return;
  }
  void setListener(ReaderStreamListener newListener) override {
    ++listenersSet;
    listener = std::move(newListener);
  }
  QCoro::Task<void> start() override {
    ++starts;
    started = true;
    co_return;
  }
  bool isStarted() const override { return started; }

  int configures = 0;
  int listenersSet = 0;
  int starts = 0;
  bool started = false;
  ReaderStreamListener listener;
};

class StartupWorldTest : public AppDatabaseTest {
 protected:
  void SetUp() override {
    resetShell();
    stream_ = std::make_shared<FakeReaderStream>();
    ReaderStream::install(stream_);
    AppDatabaseTest::SetUp();
    // The start-up clears the synchronisation folder of leftovers: the test's own.
    SyncCoordinator::Collaborators sync;
    sync.outZipFolder = folder_.filePath(QStringLiteral("outzip"));
    SyncCoordinator::instance().setCollaborators(std::move(sync));
  }

  void TearDown() override {
    finishDatabaseOpens();
    // A server link start that a decision left running finishes within the test.
    keltrin::testing::spinUntil([] { return !navigation::isServerLinkStarting(); }, 2000);
    NetworkFactory::instance().abortRequestsInFlight();
    resetShell();
    AppDatabaseTest::TearDown();
  }

  static void resetShell() {
    IncidentMediaUploads::instance().reset();
    KeltrinAppState::instance().reset();
    ReadRefusals::instance().reset();
    UiServices::install(nullptr);
    Navigator::instance().clear();
    NavigationHooks::reset();
    StartupHooks::reset();
    PageHooks::reset();
    ActivityWipeService::instance().reset();
    forgetResetDataCoreRun();
    WebSocketService::instance().reset();
    WebSocketHooks::reset();
    ReaderProfileHelper::instance().reset();
    SyncManager::instance().reset();
    BatteryLevelUpdateService::instance().reset();
    panic_alert::resetForTests();
    SendDebugActivitiesHelper::instance().reset();
    ReaderStream::install(nullptr);
    navigation::resetForTests();
    LoginUserModel::current().reset();
    PhotoViewer::setSource({});
    LanguageProvider::instance().reset();
    LocaleHelper::reset();
    AppLocalizations::instance().reset();
    ServerStatusService::instance().reset();
    CertPinningHelper::reset();
    SyncReaderProfile::instance().reset();
    SyncTables::instance().reset();
    SyncCoordinator::instance().reset();
    BleReaderLink::resetForTests();
  }

  // The reader as set up against a server: out of demo mode, with a server version and a profile
  // whose start-up mode is `startupMode`, with login switched off unless `loginEnabled`.
  void setUpReader(const QString& startupMode, bool loginEnabled = false) {
    run(prefs().setBool(QStringLiteral("is_demo_mode"), false));
    run(ServerDetails::instance().setServerVersion(QStringLiteral("4.2")));
    run(prefs().setString(QStringLiteral("startup_mode"), startupMode));
    run(prefs().setBool(QStringLiteral("disable_login"), !loginEnabled));
  }

  std::shared_ptr<FakeReaderStream> stream_;
};

}  // namespace ktr::app_testing
