// A reader set up against the simulated server, started as the program starts (runStartup, the
// program's own QML offscreen), with the real reader stream: it connects, reports its device
// information once, synchronises when the server announces changed tables, polls when its
// profile switches the stream off, and shows the last-sync notice when the server is gone; an
// operator's "Update from Server" that a data reset overtakes.

#include <QDateTime>
#include <QFile>
#include <QQuickItem>
#include <QQuickView>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "keltrin2/base/page_hooks.h"
#include "keltrin2/common/app_assets.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/server_link/sync_manager.h"
#include "keltrin2/startup/app_startup.h"
#include "keltrin2/test_support/startup_test_support.h"
#include "keltrin2/tests/qml_test_support.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/file_logger.h"
#include "ktr_server_sync/server/cert_pinning.h"
#include "ktr_server_sync/server/server_status_service.h"
#include "ktr_server_sync/server/server_utils.h"
#include "ktr_server_sync/server/websocket_service.h"
#include "ktr_server_sync/sync/sync_view_model.h"
#include "tools/sim_server/lists_endpoint.h"
#include "tools/sim_server/reader_channel_endpoints.h"
#include "tools/sim_server/sim_server.h"
#include "tools/sim_server/sim_tls.h"
#include "tools/testing/arrival_recorder.h"
#include "tools/testing/event_loop.h"
#include "tools/testing/log_capture.h"

namespace ktr {
namespace {

using app_testing::run;
using keltrin::testing::waitUntil;

using ktr::s;

constexpr char kCredential[] = "stream-credential-31";

class ReaderStreamStartupTest : public app_testing::StartupWorldTest {
 protected:
  void SetUp() override {
    StartupWorldTest::SetUp();
    // The program's own stream, not the double the start-up world installs.
    ReaderStream::install(nullptr);
    keltrin::testing::useApplicationStyle();
    registerApplicationQmlTypes();
    AppAssets::setFolder(QStringLiteral(KELTRIN_ASSETS_SOURCE));
    FileLogger::instance().setCollaborators({folder_.filePath(s("documents")), folder_.filePath(s("data")), {}, nullptr});
    secrets_ = BuildSecrets::current();

    keltrin::sim::SimServer::Options options;
    options.digestPrefix = BuildSecrets::current().digestPrefix;
    options.deviceCredential = s(kCredential);
    ASSERT_TRUE(sim_.start(options));
    keltrin::sim::ListsEndpoint::Config lists;
    lists.people = 3;
    lists.pictures = keltrin::sim::ListsEndpoint::Pictures::none;
    lists_ = std::make_unique<keltrin::sim::ListsEndpoint>(sim_, lists);
    channel_ = std::make_unique<keltrin::sim::ReaderChannelEndpoints>(sim_);
    keltrin::sim::ReaderChannelEndpoints::Config stream;
    stream.versionsHash = [this] { return versionsHash(); };
    ASSERT_TRUE(channel_->start(stream));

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

    // Set up against the simulator: its address, this reader's GUID, id and credential, a
    // profile with the stream on its port, checks every (short) second.
    setUpReader(s("ENTRY"));
    run(ServerDetails::instance().setServerData(s("1.0"), s("reader-guid"), s("127.0.0.1"), sim_.port(), s("http"), false));
    run(ServerDetails::instance().setServerDeviceId(4));
    run(ServerDetails::instance().setDeviceCredential(s(kCredential)));
    run(ServerDetails::instance().setServerConnectionCheckTimeInterval(1));
    run(ServerDetails::instance().setLastSyncedTime(QDateTime::currentMSecsSinceEpoch()));
    run(prefs().setBool(s("enable_reader_stream"), true));
    run(prefs().setInt(s("websocket_port"), channel_->port()));
    run(prefs().setInt(s("server_connection_check_time_interval"), 1));
    run(prefs().setInt(s("device_time_sync_max_difference"), 120000));
    WebSocketService::Collaborators timing;
    timing.second = std::chrono::milliseconds(100);
    WebSocketService::instance().setCollaborators(std::move(timing));
  }

  void TearDown() override {
    WebSocketService::instance().reset();
    removePlatformErrorHook();
    Navigator::instance().clear();
    app_testing::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    view_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    channel_.reset();
    AppAssets::setFolder(QString());
    FileLogger::instance().reset();
    BuildSecrets::setForTesting(secrets_);
    StartupWorldTest::TearDown();
  }

  QString versionsHash() const {
    QString joined;
    for (const QString& table : lists_->tables()) joined += table + u'=' + lists_->version(table) + u';';
    return QString::number(qHash(joined), 16);
  }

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

  int listRequests() const { return lists_->requests().size(); }

  keltrin::sim::SimServer sim_;
  std::unique_ptr<keltrin::sim::ListsEndpoint> lists_;
  std::unique_ptr<keltrin::sim::ReaderChannelEndpoints> channel_;
  std::unique_ptr<QQuickView> view_;
  AppEnvironment environment_;
  BuildSecrets secrets_;
};

TEST_F(ReaderStreamStartupTest, ConnectsReportsOnceAndSynchronisesAnnouncedChanges) {
  start();
  ASSERT_TRUE(waitUntil([] { return WebSocketService::instance().status() == WebSocketStatus::connected; }, 10000));
  const auto connection = channel_->connections().first();
  EXPECT_TRUE(connection.formDigestValid && connection.headerDigestValid);
  EXPECT_EQ(connection.guid, s("reader-guid"));

  // The first version frame: the device information once, and one synchronisation.
  ASSERT_TRUE(waitUntil([this] { return !channel_->receivedFrames().isEmpty(); }, 5000));
  EXPECT_TRUE(channel_->receivedFrames().first().startsWith(s(R"({"device_info":1,)")));
  ASSERT_TRUE(waitUntil([this] { return select(s("SELECT id FROM users")).size() == 3; }, 15000));
  ASSERT_TRUE(waitUntil([] { return !SyncCoordinator::instance().syncInProgress(); }, 10000));
  const int before = listRequests();

  // A person changes a table: the server announces it, the reader fetches it, once.
  lists_->touch(s("badges"));
  channel_->announce();
  ASSERT_TRUE(waitUntil([&] { return listRequests() > before; }, 10000));
  ASSERT_TRUE(waitUntil([] { return !SyncCoordinator::instance().syncInProgress(); }, 10000));
  app_testing::processEvents();
  EXPECT_EQ(listRequests(), before + 1);
  EXPECT_EQ(channel_->receivedFrames().size(), 1) << "device information only once";
  EXPECT_EQ(prefs().getString(s("KTR_LAST_REPORTED_APP_VERSION_WS")), DeviceHelper::instance().appVersion());
}

// The operator's "Update from Server" while the server still holds the archive, then the reader's
// data is reset (as the server's reset command resets it): the progress dialog closes, the toast
// says why in the operator's words, and the run the reset let go writes nothing into the emptied
// database once the server answers after all.
TEST_F(ReaderStreamStartupTest, AResetDuringUpdateFromServerClosesItsDialogAndTheRunWritesNothing) {
  struct Online : vane::Connectivity {
    bool isOnline() const override { return true; }
  };
  environment_.connectivity = std::make_shared<Online>();
  start();
  ASSERT_TRUE(waitUntil([this] { return select(s("SELECT id FROM users")).size() == 3; }, 15000));
  ASSERT_TRUE(waitUntil([] { return !SyncCoordinator::instance().syncInProgress(); }, 10000));
  QObject* root = view_->rootObject();
  const auto dialogOpen = [root] {
    const QObject* dialog = root->findChild<QObject*>(s("syncProgressDialog"));
    return dialog && dialog->property("opened").toBool();
  };
  const auto toast = [root] {
    const QObject* shown = root->findChild<QObject*>(s("toastText"));
    return shown ? shown->property("text").toString() : QString();
  };

  // Someone changed the people: the held answer carries them.
  lists_->touch(s("users"));
  sim_.hold(s("/all_lists"));
  detach(SyncManager::instance().updateData());  // what the drawer's "Update from Server" runs
  ASSERT_TRUE(waitUntil(dialogOpen, 10000)) << "no progress dialog: " << toast().toStdString();
  ASSERT_TRUE(waitUntil([this] { return sim_.heldCount(s("/all_lists")) == 1; }, 10000));

  QCoro::Task<void> resetting = PageHooks::instance().resetDataCore();
  ASSERT_TRUE(waitUntil([&dialogOpen] { return !dialogOpen(); }, 10000)) << "the dialog stayed open";
  EXPECT_TRUE(waitUntil([&toast] { return toast() == AppLocalizations::translate("sync_stopped_by_reset"); }, 5000))
      << toast().toStdString();
  ASSERT_TRUE(waitUntil([&resetting] { return resetting.isReady(); }, 20000));

  // The server answers after all: the run that was let go ends, and takes its folder with it.
  sim_.release(s("/all_lists"));
  const QString outZip = run(ServerUtils::getOutZipFolder());
  ASSERT_TRUE(waitUntil([&outZip] { return QDir(outZip).isEmpty(); }, 10000)) << QDir(outZip).entryList().join(u' ').toStdString();
  EXPECT_TRUE(select(s("SELECT id FROM users")).isEmpty());
  EXPECT_TRUE(select(s("SELECT name FROM versions")).isEmpty());
  EXPECT_EQ(ServerDetails::instance().getServerVersion(), QString());
  EXPECT_FALSE(SyncCoordinator::instance().syncInProgress());
}

// The device information reaches the server before the synchronisation that the version frame
// sets off asks for its lists: on the wire, as the server's network stack received them, whichever
// of its two connections it reads first.
TEST_F(ReaderStreamStartupTest, TheDeviceInformationArrivesBeforeTheListsRequestItPrecedes) {
  keltrin::testing::ArrivalRecorder http(sim_.port());
  keltrin::testing::ArrivalRecorder stream(channel_->port());
  ASSERT_TRUE(http.start() && stream.start());
  run(ServerDetails::instance().setServerData(s("1.0"), s("reader-guid"), s("127.0.0.1"), http.port(), s("http"), false));
  run(prefs().setInt(s("websocket_port"), stream.port()));
  start();
  ASSERT_TRUE(waitUntil([this] { return select(s("SELECT id FROM users")).size() == 3; }, 15000));
  ASSERT_TRUE(waitUntil([] { return !SyncCoordinator::instance().syncInProgress(); }, 10000));

  ASSERT_EQ(stream.connections().size(), 1);
  const auto frame = stream.connections().first().firstWebSocketText();
  ASSERT_TRUE(frame) << "no text frame with its arrival";
  EXPECT_TRUE(frame->text.startsWith(R"({"device_info":1,)")) << frame->text.toStdString();
  std::optional<qint64> listsRequest;
  for (const auto& connection : http.connections()) {
    if (connection.sent().startsWith("POST /all_lists")) {
      listsRequest = connection.arrivalOf(0);
      break;
    }
  }
  ASSERT_TRUE(listsRequest) << "no lists request with its arrival";
  EXPECT_LT(frame->arrivedNs, *listsRequest) << "the lists request came " << (frame->arrivedNs - *listsRequest) / 1000
                                             << " us before the device information";
}

TEST_F(ReaderStreamStartupTest, AProfileThatSwitchesTheStreamOffPollsWithinATick) {
  start();
  ASSERT_TRUE(waitUntil([] { return WebSocketService::instance().status() == WebSocketStatus::connected; }, 10000));
  channel_->queueCommand({{s("command"), s("ping")}, {s("id"), 11}});
  run(prefs().setBool(s("enable_reader_stream"), false));
  ASSERT_TRUE(waitUntil([this] { return !channel_->commandPolls().isEmpty(); }, 5000));
  EXPECT_TRUE(WebSocketService::instance().isPollingMode());
  EXPECT_FALSE(WebSocketService::instance().hasChannel());
  EXPECT_EQ(channel_->openCount(), 0);
}

TEST_F(ReaderStreamStartupTest, AStreamGonePastTheNoticeTimeShowsTheLastSyncNotice) {
  run(prefs().setInt(s("notify_last_sync_mins"), 60));
  start();
  ASSERT_TRUE(waitUntil([] { return WebSocketService::instance().status() == WebSocketStatus::connected; }, 10000));
  EXPECT_EQ(visible("lastSyncStrip"), nullptr);
  // The server goes away; the last frame it sent is an hour and a half old.
  channel_->stop();
  sim_.stop();
  ASSERT_TRUE(waitUntil([] { return WebSocketService::instance().status() != WebSocketStatus::connected; }, 5000));
  run(ServerDetails::instance().setLastSyncedTime(QDateTime::currentMSecsSinceEpoch() - 90 * 60'000));
  ASSERT_TRUE(waitUntil([this] { return visible("lastSyncStrip") != nullptr; }, 15000)) << "no notice";
}

// A stream server whose pinned certificate is swapped after the first session, with the
// certificate checked: the TLS-ready check's probe sees the new certificate, the stream closes
// with 4001, the status checks are told and stop, and the reader connects to that server once
// in all (the probe) over four check periods. The probe's own mismatch report asks the check
// again, and the check asks the operator about the certificate it has just seen, without a probe
// of their own.
TEST_F(ReaderStreamStartupTest, ASwappedStreamCertificateIsProbedOnceAndBlocks) {
  const keltrin::sim::TlsIdentity first = keltrin::sim::makeSelfSigned(s("Stream"), {s("127.0.0.1")});
  keltrin::sim::ReaderChannelEndpoints::Config stream;
  stream.versionsHash = [this] { return versionsHash(); };
  stream.tls = first;
  ASSERT_TRUE(channel_->start(stream));
  // Counts every connection the reader opens to the stream's server.
  keltrin::testing::ArrivalRecorder front(channel_->port());
  ASSERT_TRUE(front.start());
  run(prefs().setInt(s("websocket_port"), front.port()));
  run(prefs().setBool(s("websocket_ssl"), true));
  run(prefs().setBool(s("server_validate_ssl"), true));
  ASSERT_TRUE(run(CertPinningHelper::pin(CertPinningHelper::buildBaseUrl(s("127.0.0.1"), front.port()),
                                         cert_utils::sha1Hex(first.certificate.toDer()))));
  start();
  ASSERT_TRUE(waitUntil([] { return WebSocketService::instance().status() == WebSocketStatus::connected; }, 10000));
  ASSERT_TRUE(ServerStatusService::instance().isRunning());

  channel_->setTlsIdentity(keltrin::sim::makeSelfSigned(s("Impostor"), {s("127.0.0.1")}));
  keltrin::testing::LogCapture log;
  const qsizetype before = front.connections().size();
  channel_->dropAll();
  ASSERT_TRUE(waitUntil([] { return WebSocketService::instance().isCertificateMismatchPending(); }, 10000));
  // Four periods of the status checks (a second each), the stream's being shorter.
  keltrin::testing::spinFor(4000);
  front.collect();
  EXPECT_EQ(front.connections().size() - before, 1) << log.lines.join(u'\n').toStdString();
  EXPECT_EQ(log.linesStartingWith(s("Closing WebSocket (code=4001")).size(), 1);
  EXPECT_TRUE(ServerStatusService::instance().isCertificateMismatchActive());
  EXPECT_FALSE(ServerStatusService::instance().isRunning());
  EXPECT_EQ(channel_->openCount(), 0);
  EXPECT_NE(WebSocketService::instance().status(), WebSocketStatus::connected);
}

}  // namespace
}  // namespace ktr
