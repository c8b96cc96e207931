// The approval without a screen, started by a fake native side through the bridge, against the
// simulated server: the enrolment it finds, one registration per enrolment, reconnections, and
// the decision committed.

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "keltrin2/mdm/mdm_headless_approval_router.h"
#include "keltrin2/mdm/tests/mdm_test_support.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

using app_testing::run;
using keltrin::testing::spinUntil;

using ktr::s;

// Drives the approval listener from both ends: the fake native side or a direct call on the router
// starts it, and the simulated server accepts sockets, drops them or sends a decision. What
// happened is then read from the server's own records of connections and registrations, from the
// calls the native side received, and from the preferences and ServerDetails. The router, the
// bridge and those stores are reached through shared instances, so each test starts from the
// set-up's collaborators and a newly initialised bridge. Waits poll a condition with a time limit,
// because the listener works asynchronously.
class MdmHeadlessApprovalTest : public mdm_testing::MdmWorldTest {
 protected:
  void SetUp() override {
    MdmWorldTest::SetUp();
    MdmHeadlessApprovalRouter::Collaborators collaborators;
    // Short enough for two reconnections to fit easily in the tests' 5000 ms waits, and for a
    // fixed pause of a few hundred milliseconds to show that none follows.
    collaborators.reconnectDelay = std::chrono::milliseconds(150);
    MdmHeadlessApprovalRouter::instance().setCollaborators(collaborators);
    native_ = std::make_unique<mdm_testing::FakeNativeSide>();
    run(MdmBridge::instance().init());
  }
  void TearDown() override {
    native_.reset();
    MdmWorldTest::TearDown();
  }

  // The native side starts the listener with these arguments; the bridge's answer.
  void startFromNative(const QVariantMap& arguments) {
    // Only the arrival of an answer is checked, not its content; whether the listener really runs
    // is for the caller to see on the server's side.
    QFuture<vane::MethodResponse> answer = native_->call(s("startApprovalWebSocket"), arguments);
    ASSERT_TRUE(spinUntil([&answer] { return answer.isFinished(); }, 5000));
  }
  // These keys are spelled differently from those of the stored record, and no registration flag
  // is among them, so a start with them registers first.
  QVariantMap fullArguments() const {
    return {{s("serverUrl"), sim_.baseUrl()}, {s("guid"), s(kGuid)}, {s("registrationToken"), s(kToken)}};
  }
  static MdmHeadlessApprovalRouter& router() { return MdmHeadlessApprovalRouter::instance(); }

  std::unique_ptr<mdm_testing::FakeNativeSide> native_;
};

TEST_F(MdmHeadlessApprovalTest, TheEnrolmentComesFromTheArgumentsOrTheStoredRecord) {
  struct Case {
    const char* name;
    const char* stored;
    std::optional<QString> registerFirst;  // none: no enrolment
    // None means that the key must be absent from the result, not present with an empty value.
    std::optional<QString> registerPath;
  };
  const QList<Case> cases = {
      {"missing flag", R"({"server_url":"http://s","guid":"G","registration_token":"T"})", s("true"), {}},
      {"flag false", R"({"server_url":"http://s","guid":"G","registration_token":"T","doRegistrationFirst":false})",
       s("false"), {}},
      {"flag as text", R"({"server_url":"http://s","guid":"G","registration_token":"T","doRegistrationFirst":"true"})",
       s("false"), {}},
      {"register path", R"({"server_url":" http://s ","guid":"G","registration_token":"T","register_path":" setup/pending "})",
       s("true"), s("setup/pending")},
      {"incomplete", R"({"server_url":"http://s","guid":"","registration_token":"T"})", {}, {}},
      {"empty", "", {}, {}},
      {"not json", "{oops", {}, {}},
  };
  for (const Case& c : cases) {
    run(prefs().setString(s("PENDING_APPROVAL_CTX"), s(c.stored)));
    // The guid and the address are empty and the token is a lone blank, so the arguments hold no
    // enrolment and the result can come only from the stored record.
    const auto context = MdmHeadlessApprovalRouter::resolveApprovalContext({}, s(" "), {});
    ASSERT_EQ(context.has_value(), c.registerFirst.has_value()) << c.name;
    if (!context) continue;
    EXPECT_EQ(context->value(s("server_url")), s("http://s")) << c.name;
    EXPECT_EQ(context->value(s("do_registration_first")), *c.registerFirst) << c.name;
    EXPECT_EQ(context->contains(s("register_path")), c.registerPath.has_value()) << c.name;
    if (c.registerPath) {
      EXPECT_EQ(context->value(s("register_path")), *c.registerPath) << c.name;
    }
  }
  // The store still holds the last case's unreadable text, so this result rests on the arguments
  // alone, and registering first is their default.
  const auto given = MdmHeadlessApprovalRouter::resolveApprovalContext(s("G9"), s("T9"), s("http://given"));
  ASSERT_TRUE(given);
  EXPECT_EQ(given->value(s("guid")), s("G9"));
  EXPECT_EQ(given->value(s("do_registration_first")), s("true"));
  run(prefs().setString(s("PENDING_APPROVAL_CTX"), QString()));
  EXPECT_FALSE(run(router().startApprovalListener({}, {}, {}, {}, {})));
  EXPECT_TRUE(sim_.requests().isEmpty());
}

TEST_F(MdmHeadlessApprovalTest, RegistersOnceAndReconnectsAfterEachDrop) {
  startFromNative(fullArguments());
  // This counts the sockets open now, whereas connections() also keeps those already closed.
  ASSERT_TRUE(spinUntil([this] { return channel_->approvalOpenCount() == 1; }, 5000));
  ASSERT_EQ(managed_->registrations().size(), 1);
  EXPECT_EQ(managed_->registrations().first().value(s("is_mdm_device")), s("1"));
  EXPECT_TRUE(router().isListening());

  for (int drop = 1; drop <= 2; ++drop) {
    channel_->dropApprovalSockets();
    // The total is waited for first, since it grows only with a new connection: 2 after the first
    // drop, 3 after the second. The open count alone could still be that of the dropped socket.
    ASSERT_TRUE(spinUntil([this, drop] { return channel_->connections().size() == 1 + drop; }, 5000)) << drop;
    ASSERT_TRUE(spinUntil([this] { return channel_->approvalOpenCount() == 1; }, 5000)) << drop;
  }
  EXPECT_EQ(managed_->registrations().size(), 1) << "one registration per enrolment";
  EXPECT_EQ(channel_->connections().size(), 3);

  // A start while listening changes nothing.
  EXPECT_TRUE(run(router().startApprovalListener(s(kGuid), s(kToken), sim_.baseUrl(), {}, {})));
  EXPECT_EQ(channel_->connections().size(), 3);
}

TEST_F(MdmHeadlessApprovalTest, AnApprovalSentAsTheSocketOpensIsCommitted) {
  keltrin::sim::ReaderChannelEndpoints::Config stream;
  stream.approvalToken = s(kToken);
  stream.approvalGreeting = keltrin::sim::ReaderChannelEndpoints::approvalText(s("text"), s(kGuid), s("cred-4"), 4);
  ASSERT_TRUE(channel_->start(stream));
  startFromNative(fullArguments());
  // The launch comes after the commit, so once it is seen the stored values can be read without
  // further waiting.
  ASSERT_TRUE(spinUntil([this] { return native_->calls.contains(s("launchApprovedApp")); }, 5000));
  EXPECT_EQ(ServerDetails::instance().getReaderCredential(), s("cred-4"));
  EXPECT_EQ(ServerDetails::instance().getReaderId(), 4);
  EXPECT_TRUE(router().isStopped());
}

TEST_F(MdmHeadlessApprovalTest, AStopWhileTheSocketIsStillOpeningEndsTheAttemptAtOnce) {
  // A server that takes the connection and never answers the handshake.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  // A socket may be deleted once its connection ends; the guarded pointer then reads null, which
  // the wait below accepts as closed.
  QList<QPointer<QTcpSocket>> taken;
  QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&silent, &taken] {
    while (QTcpSocket* socket = silent.nextPendingConnection()) taken << socket;
  });
  // With registration switched off, the first connection to reach the silent server is the
  // socket's own handshake, not a registration request.
  run(prefs().setString(s("PENDING_APPROVAL_CTX"),
                        s(R"({"server_url":"http://127.0.0.1:)") + QString::number(silent.serverPort()) +
                            s(R"(","guid":")") + s(kGuid) + s(R"(","registration_token":")") + s(kToken) +
                            s(R"(","doRegistrationFirst":false})")));
  // The task starts running at once and is held here unawaited: awaiting it now would block on the
  // handshake that never gets its answer.
  QCoro::Task<bool> start = router().startApprovalListener({}, {}, {}, {}, {});
  ASSERT_TRUE(spinUntil([&taken] { return taken.size() == 1; }, 5000));
  // Bytes received prove that the handshake was sent, so the stop falls in the middle of the
  // opening and not before it.
  ASSERT_TRUE(spinUntil([&taken] { return taken.first()->bytesAvailable() > 0; }, 5000)) << "no handshake";

  run(router().stopApprovalListener());
  // The attempt lets its connection go now, not when its time-out would have ended it.
  EXPECT_TRUE(spinUntil([&taken] { return !taken.first() || taken.first()->state() == QAbstractSocket::UnconnectedState; },
                        5000));
  EXPECT_FALSE(run(std::move(start)));
  EXPECT_FALSE(router().isListening());
  EXPECT_FALSE(router().isReconnectPending());
}

TEST_F(MdmHeadlessApprovalTest, ADenialIsRecordedAndEndsListening) {
  run(prefs().setString(s("PENDING_APPROVAL_CTX"),
                        s(R"({"server_url":")") + sim_.baseUrl() + s(R"(","guid":")") + s(kGuid) +
                            s(R"(","registration_token":")") + s(kToken) + s(R"(","doRegistrationFirst":false})")));
  // Empty arguments make the listener take its enrolment from the stored record.
  startFromNative({});
  ASSERT_TRUE(spinUntil([this] { return channel_->approvalOpenCount() == 1; }, 5000));
  EXPECT_TRUE(managed_->registrations().isEmpty()) << "the record says not to register";
  channel_->sendApprovalText(keltrin::sim::ReaderChannelEndpoints::denialText(s("text"), s(kGuid), s("Bad device")));
  ASSERT_TRUE(spinUntil([this] { return !prefs().getString(s("MDM_LAST_APPROVAL_DENIAL_REASON")).isEmpty(); }, 5000));
  EXPECT_EQ(prefs().getString(s("MDM_LAST_APPROVAL_STATUS")), s("denied"));
  EXPECT_EQ(prefs().getString(s("MDM_LAST_APPROVAL_DENIAL_REASON")), s("Bad device"));
  // The record's keys in the order they are written: people and tools read it.
  EXPECT_EQ(prefs().getString(s("MDM_LAST_APPROVAL_PAYLOAD")),
            s(R"({"server_url":")") + sim_.baseUrl() + s(R"(","device_guid":")") + s(kGuid) +
                s(R"(","denial_reason":"Bad device"})"));
  // A denial leaves the pending enrolment in the store.
  EXPECT_FALSE(prefs().getString(s("PENDING_APPROVAL_CTX")).isEmpty());
  ASSERT_TRUE(spinUntil([this] { return channel_->approvalOpenCount() == 0; }, 5000));
  // More than twice the 150 ms reconnect delay, so a reconnection would have shown as a second
  // connection by now.
  keltrin::testing::spinFor(400);
  EXPECT_FALSE(router().isReconnectPending());
  EXPECT_EQ(channel_->connections().size(), 1);
  EXPECT_FALSE(native_->calls.contains(s("launchApprovedApp")));
}

TEST_F(MdmHeadlessApprovalTest, AnotherDevicesApprovalIsIgnoredAndOursCommittedBeforeTheLaunch) {
  QString storedAtLaunch;
  // The stores are read at the very moment of the launch call; reading them after the wait would
  // not show that the commit came first.
  native_->onCall = [&storedAtLaunch](const QString& method) {
    if (method != u"launchApprovedApp") return;
    storedAtLaunch = PreferenceHelper::instance().getString(s("PENDING_APPROVED_CONNECT")) + u'|' +
                     ServerDetails::instance().getReaderCredential() + u'|' + ServerDetails::instance().getDeviceId();
  };
  startFromNative(fullArguments());
  ASSERT_TRUE(spinUntil([this] { return channel_->approvalOpenCount() == 1; }, 5000));
  channel_->sendApprovalText(keltrin::sim::ReaderChannelEndpoints::approvalText(s("json"), s("G2"), s("stolen"), 8));
  // Nothing can be waited for when a message is to be ignored, so it gets a fixed time in which to
  // do harm.
  keltrin::testing::spinFor(300);
  EXPECT_TRUE(router().isListening());
  EXPECT_TRUE(prefs().getString(s("PENDING_APPROVED_CONNECT")).isEmpty());

  channel_->sendApprovalText(keltrin::sim::ReaderChannelEndpoints::approvalText(s("text"), s(kGuid), s("cred-3"), 3));
  ASSERT_TRUE(spinUntil([this] { return native_->calls.contains(s("launchApprovedApp")); }, 5000));
  const QString payload =
      s(R"({"server_url":")") + sim_.baseUrl() + s(R"(","reader_id":3,"device_guid":")") + s(kGuid) + s(R"("})");
  // The snapshot's three parts are the pending connect payload, the credential and the device id,
  // which is the enrolment's guid.
  EXPECT_EQ(storedAtLaunch, payload + s("|cred-3|") + s(kGuid));
  EXPECT_EQ(prefs().getString(s("MDM_LAST_APPROVAL_STATUS")), s("approved"));
  EXPECT_EQ(prefs().getString(s("MDM_LAST_APPROVAL_PAYLOAD")), payload);
  // The commit splits the server's address into host, port and scheme, and the scheme is what
  // getUrlExtension returns.
  EXPECT_EQ(ServerDetails::instance().getIpaddress(), s("127.0.0.1"));
  EXPECT_EQ(ServerDetails::instance().getPort(), sim_.port());
  EXPECT_EQ(ServerDetails::instance().getUrlExtension(), s("http"));
  EXPECT_TRUE(ServerDetails::instance().validateSsl());
  EXPECT_EQ(ServerDetails::instance().getReaderId(), 3);
  EXPECT_EQ(prefs().getString(s("reader_credential")), s("cred-3"));
  EXPECT_TRUE(prefs().getBool(s("ALLOW_MDM_AUTOCONNECT_ONCE")));
  EXPECT_TRUE(router().isStopped());
}

}  // namespace
}  // namespace ktr
