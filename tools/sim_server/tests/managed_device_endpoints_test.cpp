// The simulator's managed-device pieces as a reader meets them on the wire: registration beside
// enrolment on the reader_setup path, one credential once approved, the approval socket on the
// server's own port, and the signed file endpoint.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "ktr_server_sync/helpers/text_literal.h"
#include "tools/sim_server/enrollment_endpoints.h"
#include "tools/sim_server/managed_files_endpoint.h"
#include "tools/sim_server/mdm_endpoints.h"
#include "tools/sim_server/reader_channel_endpoints.h"
#include "tools/sim_server/sim_server.h"

namespace keltrin::sim {
namespace {

using ktr::s;

// Sockets living in this thread make progress only while events are processed, so each wait has to
// go through here. The condition is looked at before the clock, so one that already holds succeeds
// at once. processEvents returns when nothing is pending, which is why no timer is needed to look
// again.
bool waitForDevice(const std::function<bool()>& done, int timeoutMs = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Puts the enrolment, registration and channel endpoints on one running server. The server is
// declared first and so destroyed last, after the endpoints built on it.
class ManagedDeviceEndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimServer::Options options;
    options.digestPrefix = s("TestPrefix12");
    options.deviceCredential = s("old-credential");
    ASSERT_TRUE(server_.start(options));
    setup_ = std::make_unique<ReaderSetupEndpoint>(server_);
    MdmEndpoints::Config config;
    config.token = s("tok");
    managed_ = std::make_unique<MdmEndpoints>(server_, config);
    // Both endpoints serve the reader_setup path, so enrolment hands registrations over to the
    // managed-device side through this handler.
    setup_->forwardRegistrations(managed_->registrationHandler());
    channel_ = std::make_unique<ReaderChannelEndpoints>(server_);
    ReaderChannelEndpoints::Config stream;
    // The approval socket expects the same token as the registration, since a reader presents one
    // token for both.
    stream.approvalToken = s("tok");
    ASSERT_TRUE(channel_->start(stream));
  }

  // Returns the HTTP status, or 0 when no HTTP reply came, because the missing attribute converts
  // to 0. The content type is the form one for JSON bodies too.
  int post(const QString& pathAndQuery, const QByteArray& body) {
    QNetworkRequest request(QUrl(server_.baseUrl() + pathAndQuery));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    std::unique_ptr<QNetworkReply> reply(manager_.post(request, body));
    EXPECT_TRUE(waitForDevice([&reply] { return reply->isFinished(); }));
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  }

  SimServer server_;
  QNetworkAccessManager manager_;
  std::unique_ptr<ReaderSetupEndpoint> setup_;
  std::unique_ptr<MdmEndpoints> managed_;
  std::unique_ptr<ReaderChannelEndpoints> channel_;
};

TEST_F(ManagedDeviceEndpointsTest, RegistrationsWithATokenGoBesideEnrolment) {
  // The token in the query marks this as a registration: it answers 201 and leaves the enrolment
  // records empty. The request without a token below is enrolment, answers 200 and leaves the
  // registrations at one.
  EXPECT_EQ(post(s("/reader_setup?guid=G1&name=G1&token=tok&is_mdm_device=1"), MdmEndpoints::registrationBody()), 201);
  EXPECT_EQ(managed_->registeredGuids(), QStringList{s("G1")});
  EXPECT_TRUE(setup_->records().isEmpty());
  EXPECT_EQ(post(s("/reader_setup"), "badge_no=1&pass=x&guid=G2&name=G2"), 200);
  EXPECT_EQ(setup_->records().size(), 1);
  EXPECT_EQ(managed_->registrations().size(), 1);

  // Approved: the issued credential is what the server checks from now on.
  MdmEndpoints::Approval approval;
  approval.decision = MdmEndpoints::Decision::approved;
  approval.credential = s("new-credential");
  approval.readerId = 9;
  managed_->setApproval(approval);
  std::unique_ptr<QNetworkReply> poll(
      manager_.get(QNetworkRequest(QUrl(server_.baseUrl() + s("/managed-devices/approval_status?guid=G1&token=tok")))));
  ASSERT_TRUE(waitForDevice([&poll] { return poll->isFinished(); }));
  // The server started with old-credential, so the new value shows that the approval and its poll
  // have reached the server's own options.
  EXPECT_EQ(server_.options().deviceCredential, s("new-credential"));
}

TEST_F(ManagedDeviceEndpointsTest, TheApprovalSocketOpensOnTheServersPortWithTokenAndOrigin) {
  // The socket is returned before its handshake is done; that completes in the waits that follow.
  // The caller must keep the returned pointer, as letting it go ends the connection.
  const auto open = [this](const QString& token, const QString& origin) {
    auto socket = std::make_unique<QWebSocket>(origin);
    socket->open(QUrl(s("ws://127.0.0.1:") + QString::number(server_.port()) +
                      s("/reader_stream?guid=G1&token=") + token + s("&mode=registration&scope=approval")));
    return socket;
  };
  auto good = open(s("tok"), server_.baseUrl());
  ASSERT_TRUE(waitForDevice([this] { return channel_->approvalOpenCount() == 1; }));
  QStringList heard;
  // Connected before the text is sent, so the message cannot arrive unheard.
  QObject::connect(good.get(), &QWebSocket::textMessageReceived, [&heard](const QString& text) { heard << text; });
  channel_->sendApprovalText(ReaderChannelEndpoints::approvalText(s("text"), s("G1"), s("c 1"), 4));
  ASSERT_TRUE(waitForDevice([&heard] { return !heard.isEmpty(); }));
  // The values are percent-encoded, so the space in "c 1" travels as %20 and cannot break up the
  // message.
  EXPECT_EQ(heard.first(), s("status=approved&credential=c%201&reader_id=4&guid=G1"));

  auto wrongToken = open(s("nope"), server_.baseUrl());
  auto wrongOrigin = open(s("tok"), s("http://elsewhere.test"));
  // Refused attempts are listed too, which makes three. The good socket was awaited before the
  // others were opened, so it holds index 0, and the two refused ones hold 1 and 2 in whichever
  // order they arrived.
  ASSERT_TRUE(waitForDevice([this] { return channel_->connections().size() == 3; }));
  EXPECT_FALSE(channel_->connections()[1].accepted);
  EXPECT_FALSE(channel_->connections()[2].accepted);
  EXPECT_EQ(channel_->approvalOpenCount(), 1);
}

// A reader's command poll or acknowledgement can reach the server after a test has let the
// channel go; the server then answers as for a path it does not know.
TEST_F(ManagedDeviceEndpointsTest, CommandPathsAnswerNotFoundOnceTheChannelIsGone) {
  // Starts the channel again with the credential check off, since the plain requests below carry
  // no digest.
  ReaderChannelEndpoints::Config noCheck;
  noCheck.checkCredential = false;
  ASSERT_TRUE(channel_->start(noCheck));
  channel_->queueCommand(QJsonObject{{s("id"), 11}, {s("command"), s("sync")}});
  const auto poll = [this] {
    std::unique_ptr<QNetworkReply> reply(
        manager_.get(QNetworkRequest(QUrl(server_.baseUrl() + s("/managed-devices/commands?guid=G1")))));
    EXPECT_TRUE(waitForDevice([&reply] { return reply->isFinished(); }));
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  };
  // Both paths must work while the channel exists; only then do the 404 replies after the reset
  // show that its absence is the cause.
  EXPECT_EQ(poll(), 200);
  EXPECT_EQ(post(s("/managed-devices/command_ack"), R"({"id":11})"), 204);

  channel_.reset();
  EXPECT_EQ(poll(), 404);
  EXPECT_EQ(post(s("/managed-devices/command_ack"), R"({"id":11})"), 404);
}

// A command a reader acknowledged, on its stream or over HTTP, is done: the next stream hears
// only the commands still pending, and so does the next poll. The reader echoes ids as their
// digits (cmd-42 as 42) and names the batch of a command that has one.
TEST_F(ManagedDeviceEndpointsTest, AnAcknowledgedCommandIsNeitherSentAgainNorPolled) {
  ReaderChannelEndpoints::Config noCheck;
  noCheck.checkCredential = false;
  ASSERT_TRUE(channel_->start(noCheck));
  // One way to acknowledge a command: what is queued, what the reader answers, and whether the
  // answer goes over HTTP or the stream.
  struct Case {
    const char* name;
    QJsonObject done;  // the command the reader acknowledges
    QJsonObject ack;
    bool overHttp;
  };
  const Case cases[] = {
      {"stream, numeric id", {{s("command"), s("reset_data")}, {s("id"), 1}}, {{s("mdm_ack"), 1}}, false},
      {"http, numeric id", {{s("command"), s("reset_data")}, {s("id"), 1}}, {{s("mdm_ack"), 1}}, true},
      {"stream, id with letters", {{s("command"), s("ping")}, {s("id"), s("cmd-42")}}, {{s("mdm_ack"), 42}}, false},
      {"http, id with letters", {{s("command"), s("ping")}, {s("id"), s("cmd-42")}}, {{s("mdm_ack"), 42}}, true},
      {"stream, batch",
       {{s("command"), s("ping")}, {s("id"), 7}, {s("batch_id"), s("b1")}},
       {{s("mdm_ack"), 7}, {s("batch_id"), s("b1")}},
       false},
  };
  // The handler writes into the caller's list by reference, so the list must outlive the socket.
  // The callers declare the list first for that reason.
  const auto openStream = [this](QStringList& heard) {
    auto socket = std::make_unique<QWebSocket>();
    QObject::connect(socket.get(), &QWebSocket::textMessageReceived, [&heard](const QString& text) { heard << text; });
    socket->open(QUrl(s("ws://127.0.0.1:") + QString::number(channel_->port()) +
                      s("/reader_stream?guid=G1&mode=reader&scope=operational")));
    return socket;
  };
  // QJsonObject keeps its keys sorted, so equal objects always give the same text and frames can
  // be compared as strings.
  const auto compact = [](const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
  };
  int pending = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Still pending behind it: the same id in another batch, and a command of its own.
    QJsonObject other = c.done;
    other.insert(s("batch_id"), s("other"));
    // The id grows with the commands left over, 900 in the first case, then 902 and 904, so
    // waiting for this command is never satisfied by one from an earlier case.
    const QJsonObject later{{s("command"), s("ping")}, {s("id"), 900 + pending}};
    QStringList firstHeard;
    auto first = openStream(firstHeard);
    ASSERT_TRUE(waitForDevice([this] { return channel_->openCount() == 1; }));
    channel_->queueCommand(c.done);
    channel_->queueCommand(other);
    channel_->queueCommand(later);
    // Commands are sent in the order queued, so once the last of the three is heard the other two
    // have arrived as well.
    ASSERT_TRUE(waitForDevice([&] { return firstHeard.contains(compact(later)); }));
    if (c.overHttp) {
      ASSERT_EQ(post(s("/managed-devices/command_ack"), QJsonDocument(c.ack).toJson(QJsonDocument::Compact)), 204);
    } else {
      first->sendTextMessage(compact(c.ack));
      // Waits until the server has the acknowledgement; closing right after the send could lose
      // it. The stream cases all acknowledge with different texts, so a frame from an earlier case
      // cannot match.
      ASSERT_TRUE(waitForDevice([&] { return channel_->receivedFrames().contains(compact(c.ack)); }));
    }
    first->close();
    // The next stream is recognised by its open count, so the closed one must be gone first.
    ASSERT_TRUE(waitForDevice([this] { return channel_->openCount() == 0; }));
    // Two commands stay pending from each case and are never acknowledged, so the poll below must
    // return 2, 4, 6, 8 and then 10.
    pending += 2;

    // The next connection: the commands come in the order queued, the acknowledged one first
    // had it still been pending.
    QStringList nextHeard;
    auto next = openStream(nextHeard);
    ASSERT_TRUE(waitForDevice([&] { return nextHeard.contains(compact(later)); }));
    EXPECT_FALSE(nextHeard.contains(compact(c.done))) << nextHeard.join(u'\n').toStdString();
    EXPECT_TRUE(nextHeard.contains(compact(other)));
    next->close();
    ASSERT_TRUE(waitForDevice([this] { return channel_->openCount() == 0; }));

    std::unique_ptr<QNetworkReply> poll(
        manager_.get(QNetworkRequest(QUrl(server_.baseUrl() + s("/managed-devices/commands?guid=G1")))));
    ASSERT_TRUE(waitForDevice([&poll] { return poll->isFinished(); }));
    const QJsonArray polled = QJsonDocument::fromJson(poll->readAll()).object().value(s("commands")).toArray();
    // The comparison is of whole objects, so the command with the same id in the other batch does
    // not count as the acknowledged one.
    EXPECT_FALSE(polled.contains(c.done));
    EXPECT_TRUE(polled.contains(other));
    EXPECT_EQ(polled.size(), pending);
  }
}

TEST_F(ManagedDeviceEndpointsTest, FilesAnswerSignedRequestsOnly) {
  // Declared inside the test, so it is gone before the fixture's server is.
  ManagedFilesEndpoint files(server_);
  files.addFile(s("3"), s("a.txt"), "abc");
  const QString signedText = s("/managed-devices/file?id=3&reader_id=7");
  const auto fetch = [this](const QString& target, bool withHeader) {
    QNetworkRequest request(QUrl(server_.baseUrl() + target));
    // A GET has no body, so the header digest is taken over an empty text.
    if (withHeader) request.setRawHeader("credential_2", server_.headerDigest(QString()).toLatin1());
    std::unique_ptr<QNetworkReply> reply(manager_.get(request));
    EXPECT_TRUE(waitForDevice([&reply] { return reply->isFinished(); }));
    return qMakePair(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll());
  };
  // Base64 can contain plus, slash and equals signs, which have meanings of their own in a query,
  // so the digest is encoded first. It is taken over the path and query as they stand before the
  // credential is appended.
  const QString credential = QString::fromLatin1(QUrl::toPercentEncoding(server_.formDigest(signedText)));
  EXPECT_EQ(fetch(signedText + s("&credential=") + credential, true), qMakePair(200, QByteArray("abc")));
  // Each proof is tried without the other: a right credential without the header, then the header
  // with a wrong credential. Either way the answer is 401.
  EXPECT_EQ(fetch(signedText + s("&credential=") + credential, false).first, 401);
  EXPECT_EQ(fetch(signedText + s("&credential=AAAA"), true).first, 401);
  // This request has no credential at all, yet it gets 404 and not 401, so an unknown id is
  // answered before the credential is looked at.
  EXPECT_EQ(fetch(s("/managed-devices/file?id=8&reader_id=7"), true), qMakePair(404, QByteArray("not found")));
}

}  // namespace
}  // namespace keltrin::sim
