// Device management as the program runs it: started by runStartup (the program's own QML
// offscreen) against the simulated server. Commands from the server's console over the reader
// stream and by polling, the remote reset, and a reader whose enrolment awaits approval.

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickView>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include "keltrin2/common/app_assets.h"
#include "keltrin2/mdm/mdm_qml.h"
#include "keltrin2/mdm/tests/mdm_test_support.h"
#include "keltrin2/startup/app_startup.h"
#include "keltrin2/tests/qml_test_support.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/file_logger.h"
#include "ktr_server_sync/server/mdm_enrollment.h"
#include "ktr_server_sync/server/websocket_service.h"
#include "tools/sim_server/lists_endpoint.h"
#include "tools/testing/log_capture.h"

namespace ktr {
namespace {

using app_testing::run;
using keltrin::testing::waitUntil;

using ktr::s;

constexpr char kStandIn[] = R"(
import QtQuick
import QtQuick.Controls
Page { objectName: "readerSetupStandIn" }
)";

// Runs `reset` and counts it once it has ended, however it ended.
QCoro::Task<void> countedReset(std::function<QCoro::Task<void>()> reset, std::shared_ptr<int> ended) {
  const auto count = qScopeGuard([ended] { ++*ended; });
  QCoro::Task<void> resetting = reset();
  co_await std::move(resetting);
}

class MdmStartupTest : public mdm_testing::MdmWorldTest {
 protected:
  void SetUp() override {
    MdmWorldTest::SetUp();
    ReaderStream::install(nullptr);
    keltrin::testing::useApplicationStyle();
    registerApplicationQmlTypes();
    // Again: a test before this one may have put a stand-in in the screen's place.
    registerMdmScreens();
    AppAssets::setFolder(QStringLiteral(KELTRIN_ASSETS_SOURCE));
    FileLogger::instance().setCollaborators({folder_.filePath(s("documents")), folder_.filePath(s("data")), {}, nullptr});
    keltrin::sim::ListsEndpoint::Config lists;
    lists.people = 2;
    lists.pictures = keltrin::sim::ListsEndpoint::Pictures::none;
    lists_ = std::make_unique<keltrin::sim::ListsEndpoint>(sim_, lists);
    // The stream announces the data set's versions, as the server does.
    keltrin::sim::ReaderChannelEndpoints::Config stream;
    stream.approvalToken = s(kToken);
    stream.versionsHash = [this] {
      QString joined;
      for (const QString& table : lists_->tables()) joined += table + u'=' + lists_->version(table) + u';';
      return QString::number(qHash(joined), 16);
    };
    ASSERT_TRUE(channel_->start(stream));

    // Reader setup is another area's screen: a stand-in shows when it opens.
    const QString standIn = folder_.filePath(s("ReaderSetupStandIn.qml"));
    QFile file(standIn);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kStandIn);
    file.close();
    Navigator::registerScreen(s("ReaderSetupPage"), QUrl::fromLocalFile(standIn));

    view_ = std::make_unique<QQuickView>();
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->resize(720, 1280);
    environment_.preferencesFile = folder_.filePath(s("prefs.json"));
    environment_.assetsFolder = assetsFolder();
    environment_.secureStore = secureStore_;
    environment_.qmlEngine = view_->engine();
    environment_.showRoot = [this] {
      view_->setSource(QUrl(s("qrc:/keltrin/Main.qml")));
      return view_->status() == QQuickView::Ready;
    };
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
    Navigator::unregisterScreen(s("ReaderSetupPage"));
    lists_.reset();
    AppAssets::setFolder(QString());
    FileLogger::instance().reset();
    MdmWorldTest::TearDown();
  }

  // A reader set up against the simulator, its stream on the channel's port.
  void setUpReaderAtSimulator() {
    setUpReader(s("ENTRY"));
    run(ServerDetails::instance().setServerData(s("1.0"), s(kGuid), s("127.0.0.1"), sim_.port(), s("http"), false));
    run(ServerDetails::instance().setServerDeviceId(4));
    run(ServerDetails::instance().setDeviceCredential(s("device-credential-1")));
    run(ServerDetails::instance().setServerConnectionCheckTimeInterval(1));
    run(ServerDetails::instance().setLastSyncedTime(QDateTime::currentMSecsSinceEpoch()));
    run(prefs().setBool(s("enable_reader_stream"), true));
    run(prefs().setInt(s("websocket_port"), channel_->port()));
    run(prefs().setInt(s("server_connection_check_time_interval"), 1));
    run(prefs().setInt(s("device_time_sync_max_difference"), 120000));
  }

  QQuickItem* visible(const char* name) const {
    QList<QQuickItem*> items;
    keltrin::testing::collectItems(view_->rootObject(), items);
    for (QQuickItem* found : items) {
      if (found->objectName() == s(name) && found->isVisible()) return found;
    }
    return nullptr;
  }

  static QList<QJsonObject> objects(const QStringList& frames) {
    QList<QJsonObject> found;
    for (const QString& frame : frames) found << QJsonDocument::fromJson(frame.toUtf8()).object();
    return found;
  }
  static bool hasResult(const QList<QJsonObject>& frames, qint64 id, const char* message) {
    for (const QJsonObject& frame : frames) {
      if (frame.value(u"mdm_result").toInteger() == id && frame.value(u"message").toString() == s(message)) return true;
    }
    return false;
  }

  QString acknowledgementTexts() const {
    QStringList texts;
    for (const QJsonObject& ack : channel_->acknowledgements()) {
      texts << QString::fromUtf8(QJsonDocument(ack).toJson(QJsonDocument::Compact));
    }
    return texts.join(u'\n');
  }

  QString streamConnections() const {
    QStringList seen;
    for (const auto& c : channel_->connections()) {
      seen << c.mode + s(c.accepted ? " accepted" : " refused") + s(c.headerDigestValid ? " header-ok" : " header-bad") +
                  s(c.formDigestPresent ? (c.formDigestValid ? " form-ok" : " form-bad") : "");
    }
    return seen.join(u", ");
  }

  std::unique_ptr<keltrin::sim::ListsEndpoint> lists_;
  std::unique_ptr<QQuickView> view_;
  AppEnvironment environment_;
};

TEST_F(MdmStartupTest, APingFromTheConsoleIsAnsweredOverTheStreamAndByPolling) {
  setUpReaderAtSimulator();
  run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([] { return WebSocketService::instance().status() == WebSocketStatus::connected; }, 15000))
      << streamConnections().toStdString();
  channel_->queueCommand({{s("mdm_command"), true}, {s("command"), s("ping")}, {s("id"), s("cmd-42")}});
  ASSERT_TRUE(waitUntil([this] { return hasResult(objects(channel_->receivedFrames()), 42, "pong"); }, 10000));
  // The server reads the keys in this order.
  const QStringList frames = channel_->receivedFrames();
  const qsizetype ack = frames.indexOf(s(R"({"mdm_ack":42})"));
  const qsizetype result = frames.indexOf(s(R"({"mdm_result":42,"command":"ping","status":"success","message":"pong"})"));
  ASSERT_GE(ack, 0) << frames.join(u'\n').toStdString();
  EXPECT_GT(result, ack) << "acknowledged before the result: " << frames.join(u'\n').toStdString();

  // The profile switches the stream off: the next command comes by polling, answered over HTTP.
  run(prefs().setBool(s("enable_reader_stream"), false));
  // Once the stream is closed: a command sent on the stream and acknowledged there is done.
  ASSERT_TRUE(waitUntil([this] { return WebSocketService::instance().isPollingMode() && channel_->openCount() == 0; },
                        15000));
  channel_->queueCommand({{s("mdm_command"), true}, {s("command"), s("PING")}, {s("id"), s("cmd-43")}});
  ASSERT_TRUE(waitUntil([this] { return hasResult(channel_->acknowledgements(), 43, "pong"); }, 15000));
  QStringList bodies;
  for (const auto& request : sim_.requests(s("/managed-devices/command_ack"))) bodies << QString::fromUtf8(request.body);
  EXPECT_TRUE(bodies.contains(s(R"({"mdm_ack":43})"))) << bodies.join(u'\n').toStdString();
  EXPECT_TRUE(bodies.contains(s(R"({"mdm_result":43,"command":"PING","status":"success","message":"pong"})")))
      << bodies.join(u'\n').toStdString();
}

TEST_F(MdmStartupTest, CommandIdsBeyondADoublesPrecisionKeepTheirOwnDigits) {
  setUpReaderAtSimulator();
  run(prefs().setBool(s("enable_reader_stream"), false));
  // A double cannot tell these two apart: each is run once and answered under its own id.
  const qint64 first = 1234567890123456789;
  const qint64 second = first + 1;
  for (const qint64 id : {first, second}) {
    channel_->queueCommand({{s("mdm_command"), true}, {s("command"), s("ping")}, {s("id"), id}});
  }
  run(runStartup(environment_));
  const auto answered = [this](qint64 id) { return hasResult(channel_->acknowledgements(), id, "pong"); };
  ASSERT_TRUE(waitUntil([&answered, first, second] { return answered(first) && answered(second); }, 15000))
      << acknowledgementTexts().toStdString();
  const QList<QJsonObject> acks = channel_->acknowledgements();
  EXPECT_TRUE(acks.contains(QJsonObject{{s("mdm_ack"), first}}));
  EXPECT_TRUE(acks.contains(QJsonObject{{s("mdm_ack"), second}}));
}

TEST_F(MdmStartupTest, AResetAskedForWhileAnotherRunsJoinsIt) {
  mdm_testing::FakeNativeSide native;
  setUpReaderAtSimulator();
  run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([] { return WebSocketService::instance().status() == WebSocketStatus::connected; }, 15000))
      << streamConnections().toStdString();
  ASSERT_TRUE(waitUntil([this] { return select(s("SELECT id FROM users")).size() == 2; }, 15000));
  // Every reset the program asks for, counted as it ends; the program's own reset runs it.
  auto ended = std::make_shared<int>(0);
  PageHooks::instance().resetDataCore = [reset = PageHooks::instance().resetDataCore, ended] {
    return countedReset(reset, ended);
  };
  keltrin::testing::LogCapture log(s("keltrin.app.reset"));
  const auto runs = [&log] {
    QStringList seen;
    for (const QString& line : log.lines) {
      if (line == u"Resetting application data (core)...") seen << s("start");
      if (line == u"Core data reset complete.") seen << s("end");
    }
    return seen;
  };
  // The server's reset command begins a reset; the native side asks for one while it runs.
  channel_->queueCommand({{s("mdm_command"), true}, {s("command"), s("reset_data")}, {s("id"), 60}});
  ASSERT_TRUE(waitUntil([&runs] { return runs() == QStringList{s("start")}; }, 15000)) << runs().join(u' ').toStdString();
  QFuture<vane::MethodResponse> answer = native.call(s("resetData"));
  ASSERT_TRUE(waitUntil([&answer, ended] { return answer.isFinished() && *ended == 2; }, 20000))
      << *ended << " ended; " << runs().join(u' ').toStdString();
  EXPECT_EQ(runs(), (QStringList{s("start"), s("end")})) << "one reset, shared by both: " << runs().join(u' ').toStdString();
  EXPECT_TRUE(select(s("SELECT id FROM users")).isEmpty());
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/setup"));
}

TEST_F(MdmStartupTest, AResetFromTheConsoleIsAnsweredThenResetsTheReader) {
  setUpReaderAtSimulator();
  run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([] { return WebSocketService::instance().status() == WebSocketStatus::connected; }, 15000))
      << streamConnections().toStdString();
  ASSERT_TRUE(waitUntil([this] { return select(s("SELECT id FROM users")).size() == 2; }, 15000));
  channel_->queueCommand({{s("mdm_command"), true}, {s("command"), s("reset_data")}, {s("id"), 50}});
  ASSERT_TRUE(waitUntil([this] { return hasResult(objects(channel_->receivedFrames()), 50, "reset initiated"); }, 10000));
  ASSERT_TRUE(waitUntil([] { return ServerDetails::instance().getServerUrl().isEmpty(); }, 10000));
  // The reset deletes the database and opens a new one: until it is open, reads fail.
  ASSERT_TRUE(waitUntil([this] {
    try {
      return select(s("SELECT id FROM users")).isEmpty();
    } catch (const DatabaseException&) {
      return false;
    }
  }, 10000));
  EXPECT_TRUE(ServerDetails::instance().getReaderCredential().isEmpty());
  // The wiped reader is to be set up anew: the setup screen is its only page, as after the
  // settings' own reset.
  ASSERT_TRUE(waitUntil([this] { return visible("readerSetupStandIn") != nullptr; }, 10000))
      << "still on " << Navigator::instance().currentRoute().toStdString();
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/setup"));
  EXPECT_EQ(Navigator::instance().depth(), 1);
  EXPECT_EQ(visible("entryExitBanner"), nullptr);
}

// A download the console asked for is still under way when the test's world ends: the world's end
// aborts it, and with it the request that carries its result, which that abort starts.
TEST_F(MdmStartupTest, ADownloadStillRunningWhenTheTestEndsIsAbortedWithItsResult) {
  setUpReaderAtSimulator();
  run(prefs().setBool(s("enable_reader_stream"), false));
  sim_.route("GET", s("/manual.pdf"), [](const keltrin::sim::SimRequest&) {
    keltrin::sim::SimReply reply;
    reply.body = "%PDF-1.4";
    return reply;
  });
  sim_.setDelay(s("/manual.pdf"), 600000);
  channel_->queueCommand({{s("mdm_command"), true},
                          {s("command"), s("download_file")},
                          {s("id"), 70},
                          {s("parameters"), QJsonObject{{s("url"), QString(sim_.baseUrl() + s("/manual.pdf"))}}}});
  run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return !sim_.requests(s("/manual.pdf")).isEmpty(); }, 20000))
      << acknowledgementTexts().toStdString();

  // What the end of a test does, while the server still waits with the file: the download ends,
  // its result goes out by HTTP as the stream is off, and that request is ended as well.
  EXPECT_GE(NetworkFactory::instance().abortRequestsInFlight(), 2);
  EXPECT_EQ(NetworkFactory::instance().abortRequestsInFlight(), 0) << "a request is left running";
  // What the aborted requests left queued runs, as the end of the test runs it.
  keltrin::testing::spinFor(300);
}

TEST_F(MdmStartupTest, AReaderAwaitingApprovalWaitsOnItsScreenAndIsSetUpOnceApproved) {
  // The registration went out before the restart.
  registerAtServer();
  const QJsonObject context{{s("server_url"), sim_.baseUrl()}, {s("registration_token"), s(kToken)},
                            {s("guid"), s(kGuid)}, {s("doRegistrationFirst"), true}};
  run(prefs().setString(s("PENDING_APPROVAL_CTX"), QString::fromUtf8(QJsonDocument(context).toJson(QJsonDocument::Compact))));

  QString storedAtSetup;
  QObject receiver;
  QObject::connect(&Navigator::instance(), &Navigator::changed, &receiver, [&storedAtSetup] {
    if (Navigator::instance().currentRoute() != u"/setup" || !storedAtSetup.isEmpty()) return;
    storedAtSetup = PreferenceHelper::instance().getString(s("PENDING_APPROVED_CONNECT")) + u'|' +
                    ServerDetails::instance().getReaderCredential() + u'|' +
                    QString::number(ServerDetails::instance().getReaderId());
  });
  run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return visible("approvalWaitingPage") != nullptr; }, 15000)) << "no approval screen";
  ASSERT_TRUE(waitUntil([this] { return channel_->approvalOpenCount() == 1; }, 10000));
  QQuickItem* status = visible("approvalStatus");
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(waitUntil([status] { return status->property("text").toString() == s("Connected. Waiting for admin approval..."); }, 5000));
  // The token stays out of the page's QML.
  EXPECT_FALSE(visible("approvalWaitingPage")->property("registrationToken").isValid());

  approve(s("cred-21"), 21);
  channel_->sendApprovalText(keltrin::sim::ReaderChannelEndpoints::approvalText(s("json"), s(kGuid), s("cred-21"), 21));
  ASSERT_TRUE(waitUntil([this] { return visible("readerSetupStandIn") != nullptr; }, 10000));
  EXPECT_EQ(storedAtSetup, s(R"({"server_url":")") + sim_.baseUrl() + s(R"(","reader_id":21,"device_guid":")") +
                               s(kGuid) + s(R"("}|cred-21|21)"));
  EXPECT_TRUE(prefs().getString(s("PENDING_APPROVAL_CTX")).isEmpty());
}

TEST_F(MdmStartupTest, AnApprovalTheServerSendsAsTheSocketOpensSetsTheReaderUp) {
  registerAtServer();
  const QJsonObject context{{s("server_url"), sim_.baseUrl()}, {s("registration_token"), s(kToken)},
                            {s("guid"), s(kGuid)}, {s("doRegistrationFirst"), true}};
  run(prefs().setString(s("PENDING_APPROVAL_CTX"), QString::fromUtf8(QJsonDocument(context).toJson(QJsonDocument::Compact))));
  // The server decided before the reader listened: the decision comes with the socket's opening,
  // and only there (the polled state stays pending).
  keltrin::sim::ReaderChannelEndpoints::Config stream;
  stream.approvalToken = s(kToken);
  stream.approvalGreeting = keltrin::sim::ReaderChannelEndpoints::approvalText(s("json"), s(kGuid), s("cred-22"), 22);
  ASSERT_TRUE(channel_->start(stream));

  run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return visible("readerSetupStandIn") != nullptr; }, 15000))
      << "approval page shown: " << (visible("approvalWaitingPage") != nullptr);
  EXPECT_EQ(ServerDetails::instance().getReaderCredential(), s("cred-22"));
  EXPECT_EQ(ServerDetails::instance().getReaderId(), 22);
}

}  // namespace
}  // namespace ktr
