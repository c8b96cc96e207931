// The approval event in both of the server's forms, and the approval socket against the
// simulated server: its address, token and Origin, and a pinned certificate that does not match.

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

#include <gtest/gtest.h>

#include "keltrin2/helpers/device/device_helper.h"
#include "keltrin2/mdm/approval_message.h"
#include "keltrin2/mdm/tests/mdm_test_support.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/server/cert_pinning.h"
#include "ktr_server_sync/server/websocket_service.h"
#include "tools/sim_server/sim_tls.h"
#include "tools/testing/log_capture.h"

namespace ktr {
namespace {

using app_testing::run;
using keltrin::testing::spinUntil;

using ktr::s;

// One message and what parsing it must give. The rows fill the fields by position, so a new field
// belongs at the end or every row has to change; approved and denied are neighbouring bools, and
// swapping them would still compile. An empty optional means the parser must leave the value
// unset, which is different from 0 or an empty string.
struct ParseCase {
  // Becomes the last part of the test's name, so it has to be unique among the rows and hold only
  // letters, digits and underscores.
  const char* name;
  const char* text;
  bool approved;
  bool denied;
  std::optional<QString> credential;
  std::optional<qint64> readerId;
  std::optional<QString> guid;
  std::optional<QString> denialReason;
  bool complete;
};

class ApprovalMessageParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ApprovalMessageParse, ReadsTheServersForms) {
  const ParseCase& c = GetParam();
  const std::optional<ApprovalMessage> message = ApprovalMessage::parse(s(c.text), s("FALLBACK"));
  // Stops here when nothing was parsed, because the lines below dereference the optional.
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->approved, c.approved);
  EXPECT_EQ(message->denied, c.denied);
  EXPECT_EQ(message->credential, c.credential);
  // A JSON number keeps its value even at 0 or -5, while the text "0", the text " 12" with its
  // leading space and the number 1e300 all give no id.
  EXPECT_EQ(message->readerId, c.readerId);
  // An empty field counts as absent: with device_guid "", approved_guid "G2" and guid "G3" the
  // result is G2, although guid stands first in the text.
  EXPECT_EQ(message->guid, c.guid);
  EXPECT_EQ(message->denialReason, c.denialReason);
  // Approved alone is not enough. Credential C7 with reader id 7 is complete; credential C with
  // reader id 0 is not, nor is an approval without a credential.
  EXPECT_EQ(message->isCompleteApproval(), c.complete);
}

// Must stay equal to the fallback literal passed to parse above. A row that expects it says that
// the message itself named no device.
const QString kFallback = QStringLiteral("FALLBACK");

// The rows cover JSON, form-encoded text and a bare word. Where fields compete, the order of
// reading decides: "approval":"pending" is taken before "status":"approved", so the result is
// neither approved nor denied. Form values are decoded with their case kept: Ab+C%2F1 becomes "Ab
// C/1", the plus turning into a space and %2F into a slash. The bare word APPROVED approves, but a
// bare "denied" sets neither flag.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApprovalMessageParse,
    ::testing::Values(
        ParseCase{"typeWithReaderIdAsText", R"({"type":"device_approved","deviceCredential":"C7","readerId":"7"})", true,
                  false, QStringLiteral("C7"), 7, kFallback, std::nullopt, true},
        ParseCase{"approvalWinsOverStatus", R"({"approval":"pending","status":"approved"})", false, false, std::nullopt,
                  std::nullopt, kFallback, std::nullopt, false},
        ParseCase{"readerIdZeroNumber", R"({"approved":"yes","reader_id":0,"credential":"C"})", true, false,
                  QStringLiteral("C"), 0, kFallback, std::nullopt, false},
        ParseCase{"readerIdZeroText", R"({"approved":"yes","reader_id":"0","credential":"C"})", true, false,
                  QStringLiteral("C"), std::nullopt, kFallback, std::nullopt, false},
        ParseCase{"readerIdTextNotTrimmed", R"({"approved":true,"reader_id":" 12","credential":"C"})", true, false,
                  QStringLiteral("C"), std::nullopt, kFallback, std::nullopt, false},
        ParseCase{"negativeNumberKept", R"({"approved":1,"readerId":-5})", true, false, std::nullopt, -5, kFallback,
                  std::nullopt, false},
        ParseCase{"numberBeyondAnyIdIsNone", R"({"approved":true,"reader_id":1e300,"credential":"C"})", true, false,
                  QStringLiteral("C"), std::nullopt, kFallback, std::nullopt, false},
        ParseCase{"denialWithMessage", R"({"status":"denied","message":"Lost device","device_guid":"G4"})", false, true,
                  std::nullopt, std::nullopt, QStringLiteral("G4"), QStringLiteral("Lost device"), false},
        ParseCase{"guidOrder", R"({"guid":"G3","approved_guid":"G2","device_guid":""})", false, false, std::nullopt,
                  std::nullopt, QStringLiteral("G2"), std::nullopt, false},
        ParseCase{"bareApprovedWord", "APPROVED", true, false, std::nullopt, std::nullopt, kFallback, std::nullopt,
                  false},
        ParseCase{"bareDeniedWordIsNothing", "denied", false, false, std::nullopt, std::nullopt, kFallback,
                  std::nullopt, false},
        ParseCase{"textDenialDecoded", "status=denied&denial_reason=Bad%20device", false, true, std::nullopt,
                  std::nullopt, kFallback, QStringLiteral("Bad device"), false},
        ParseCase{"approvedReaderIdBySubstring", "credential=C9&approved_reader_id=9&status=approved", true, false,
                  QStringLiteral("C9"), 9, kFallback, std::nullopt, true},
        ParseCase{"textCompleteKeepsCase", "status=approved&credential=Ab+C%2F1&reader_id=12&guid=G1", true, false,
                  QStringLiteral("Ab C/1"), 12, QStringLiteral("G1"), std::nullopt, true},
        ParseCase{"jsonArrayIsNeither", "[1,2]", false, false, std::nullopt, std::nullopt, kFallback, std::nullopt,
                  false}),
    [](const ::testing::TestParamInfo<ParseCase>& param) { return std::string(param.param.name); });

TEST(ApprovalMessageParseFailures, EmptyAndBrokenJsonGiveNothing) {
  EXPECT_FALSE(ApprovalMessage::parse(s("   ")).has_value());
  // The closing brace is missing. The text must not be read a second time as plain words, where
  // "approved" could pass for an approval.
  EXPECT_FALSE(ApprovalMessage::parse(s("{\"status\": \"approved\"")).has_value());
  // Without a fallback a message that names no device names none.
  EXPECT_EQ(ApprovalMessage::parse(s("status=approved"))->guid, std::nullopt);
}

TEST(ApprovalWsAddress, FollowsTheServerUrlUnlessToldOtherwise) {
  const QUrl plain = ApprovalWsConnector::socketAddress(s("http://example.test"), s("G1"), s("t/1"), {}, {});
  EXPECT_EQ(plain.scheme(), s("ws"));
  // QUrl gives -1 when the address names no port, so the default port of the scheme applies.
  EXPECT_EQ(plain.port(), -1);
  EXPECT_EQ(plain.path(), s("/reader_stream"));
  const QUrlQuery query(plain);
  EXPECT_EQ(query.queryItemValue(s("guid")), s("G1"));
  // The token holds a slash, which may stand escaped in the query; full decoding compares the
  // token itself, whichever way it was written.
  EXPECT_EQ(query.queryItemValue(s("token"), QUrl::FullyDecoded), s("t/1"));
  EXPECT_EQ(query.queryItemValue(s("mode")), s("registration"));
  EXPECT_EQ(query.queryItemValue(s("scope")), s("approval"));

  // The explicit arguments win over the URL: port 8443 replaces 9443, and false for TLS gives ws
  // in spite of https. The tenant path is kept in front of the stream's own path.
  const QUrl told = ApprovalWsConnector::socketAddress(s("https://example.test:9443/tenant"), s("G1"), s("t"), 8443, false);
  EXPECT_EQ(told.scheme(), s("ws"));
  EXPECT_EQ(told.port(), 8443);
  EXPECT_EQ(told.path(), s("/tenant/reader_stream"));
  // The Origin follows the server URL, not the overrides: it keeps https and 9443 and drops the
  // path.
  EXPECT_EQ(ApprovalWsConnector::originOf(s("https://example.test:9443/tenant")), s("https://example.test:9443"));
  EXPECT_EQ(ApprovalWsConnector::originOf(s("http://example.test")), s("http://example.test"));
  EXPECT_EQ(ApprovalWsConnector::printable(told).contains(u"token"), false);
}

class ApprovalSocketTest : public mdm_testing::MdmWorldTest {};

TEST_F(ApprovalSocketTest, OpensInRegistrationModeWithTokenAndOrigin) {
  ApprovalWsConnection connection = run(ApprovalWsConnector::connect(sim_.baseUrl(), s(kGuid), s(kToken)));
  ASSERT_TRUE(connection.channel);
  // The server may note the opening later than the client does, so the test waits for its count
  // before it reads the last connection.
  ASSERT_TRUE(spinUntil([this] { return channel_->approvalOpenCount() == 1; }, 5000));
  const auto seen = channel_->connections().last();
  EXPECT_TRUE(seen.accepted);
  EXPECT_EQ(seen.guid, s(kGuid));
  EXPECT_EQ(seen.mode, s("registration"));
  EXPECT_EQ(seen.scope, s("approval"));
  EXPECT_EQ(seen.origin, sim_.baseUrl());
  EXPECT_FALSE(seen.formDigestPresent) << "the approval socket carries no credential";

  QStringList received;
  // Connected before the server sends, since a signal emitted with no slot attached is lost.
  QObject::connect(connection.channel.get(), &QWebSocket::textMessageReceived,
                   [&received](const QString& text) { received << text; });
  channel_->sendApprovalText(s("Pending review"));
  ASSERT_TRUE(spinUntil([&received] { return !received.isEmpty(); }, 5000));
  EXPECT_EQ(received.first(), s("Pending review"));
}

// A message past the bound, in one frame, is a server filling the reader's memory: the socket
// closes with 1009 at the frame's header, and says so, instead of taking it.
TEST_F(ApprovalSocketTest, AMessagePastTheBoundClosesIt) {
  ApprovalWsConnection connection = run(ApprovalWsConnector::connect(sim_.baseUrl(), s(kGuid), s(kToken)));
  ASSERT_TRUE(connection.channel);
  ASSERT_TRUE(spinUntil([this] { return channel_->approvalOpenCount() == 1; }, 5000));
  QStringList received;
  QObject::connect(connection.channel.get(), &QWebSocket::textMessageReceived,
                   [&received](const QString& text) { received << text; });
  keltrin::testing::LogCapture log(s("keltrin.server"));
  const qint64 bound = NetworkFactory::kMaxWebSocketMessageBytes;
  // Twice the bound, so that the message leaves as one frame; split into smaller frames, no single
  // header would announce a size past the bound.
  channel_->setOutgoingFrameSize(quint64(bound) * 2);
  // One byte more than allowed: each x is a single byte in UTF-8, so characters and bytes count
  // the same.
  channel_->sendApprovalText(QString(bound + 1, u'x'));
  ASSERT_TRUE(spinUntil([&connection] { return connection.channel->state() == QAbstractSocket::UnconnectedState; }, 10000));
  EXPECT_EQ(connection.channel->closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
  EXPECT_TRUE(received.isEmpty());
  EXPECT_EQ(log.linesStartingWith(s("WebSocket closed for a message too big")).size(), 1);
}

TEST_F(ApprovalSocketTest, APinThatDoesNotMatchMarksTheServerPendingAndBlocksIt) {
  const keltrin::sim::TlsIdentity identity =
      keltrin::sim::makeSelfSigned(s("Approval"), {s("127.0.0.1"), s("localhost")});
  keltrin::sim::SimServer tlsServer;
  keltrin::sim::SimServer::Options options;
  options.tls = identity;
  ASSERT_TRUE(tlsServer.start(options));
  keltrin::sim::ReaderChannelEndpoints tlsChannel(tlsServer);
  // Behind the TLS server's own port: the relay hands it the decrypted stream.
  ASSERT_TRUE(tlsChannel.start({}));

  // Lower-case hex with colons between the bytes. The connection below passes it in upper case
  // behind "SHA1/", so neither the prefix nor the case may prevent a match.
  const QString rightPin = QString::fromLatin1(identity.certificate.digest(QCryptographicHash::Sha1).toHex(':'));
  ApprovalWsConnection opened =
      run(ApprovalWsConnector::connect(tlsServer.baseUrl(), s(kGuid), s(kToken), s("SHA1/") + rightPin.toUpper()));
  EXPECT_TRUE(opened.channel);
  opened.channel.reset();

  // Forty hex digits, the length of a SHA-1 digest without colons, so the attempt fails on the
  // comparison and not on the pin's length.
  const QString wrongPin = QString(40, u'0');
  EXPECT_THROW(run(ApprovalWsConnector::connect(tlsServer.baseUrl(), s(kGuid), s(kToken), wrongPin)), std::exception);
  EXPECT_EQ(prefs().getString(cert_utils::certPendingKey(s("127.0.0.1"), tlsServer.port())), s("1"));
  EXPECT_EQ(PinnedHttp::blockedHost(), s("127.0.0.1"));
  EXPECT_EQ(PinnedHttp::blockedPort(), int(tlsServer.port()));
  // The blocked host and port are reached through static calls and do not belong to the fixture,
  // so they are cleared here before another test can meet them.
  PinnedHttp::reset();
}

// The pin given here could match no certificate, yet the refused connection must surface as an
// ordinary failure and leave no pending mark for the host and port.
TEST_F(ApprovalSocketTest, WithoutTlsAPinIsNotCheckedAndAFailurePassesThrough) {
  const quint16 closed = keltrin::sim::closedLocalPort();
  EXPECT_THROW(run(ApprovalWsConnector::connect(s("http://127.0.0.1:") + QString::number(closed), s(kGuid), s(kToken),
                                                QString(40, u'0'))),
               std::exception);
  EXPECT_FALSE(prefs().contains(cert_utils::certPendingKey(s("127.0.0.1"), closed)));
}

TEST_F(ApprovalSocketTest, ASocketThatNeverOpensGivesUpAfterTheStreamsConnectTimeOut) {
  // A server that takes the connection and never answers the handshake.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  // Keeps the accepted sockets countable. The server object owns them, so the list does not delete
  // them.
  QList<QTcpSocket*> taken;
  QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&silent, &taken] {
    while (QTcpSocket* socket = silent.nextPendingConnection()) taken << socket;
  });
  // The stream's seconds, shortened: the time-out is 15 of them.
  WebSocketService::Collaborators timing;
  // Fifteen of these shortened seconds make 1500 ms, which lies between the two limits checked at
  // the end.
  timing.second = std::chrono::milliseconds(100);
  WebSocketService::instance().setCollaborators(std::move(timing));

  QElapsedTimer clock;
  clock.start();
  EXPECT_THROW(run(ApprovalWsConnector::connect(s("http://127.0.0.1:") + QString::number(silent.serverPort()), s(kGuid),
                                                s(kToken))),
               ChannelConnectError);
  const qint64 elapsed = clock.elapsed();
  // One connection in all: the connector gives up after the time-out and does not try again by
  // itself.
  EXPECT_EQ(taken.size(), 1);
  // Not before 12 of them (a 10-second time-out would have ended it), and well before 10 real seconds.
  EXPECT_GE(elapsed, 1200);
  // Leaves room for a slow machine, yet a time-out that ignored the shortened second would take
  // 15000 ms and fail.
  EXPECT_LT(elapsed, 8000);
}

// The values differ between machines, so the first three are only required not to be blank; the
// version must equal the one the device helper reports.
TEST_F(ApprovalSocketTest, RegistrationFactsFallBackToTheSystem) {
  const MdmDeviceRegistrationInfo info = run(MdmDeviceRegistrationInfo::collect());
  EXPECT_FALSE(info.deviceModel.trimmed().isEmpty());
  EXPECT_FALSE(info.manufacturer.trimmed().isEmpty());
  EXPECT_FALSE(info.osVersion.trimmed().isEmpty());
  EXPECT_EQ(info.appVersion, DeviceHelper::instance().appVersion());
}

}  // namespace
}  // namespace ktr
