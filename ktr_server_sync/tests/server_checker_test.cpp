/*
 * Exercises the HTTP, TLS and WebSocket client side against servers started on the loopback
 * address, or against ports with nothing behind them. A test usually stores a server address
 * through the fixture, starts a coroutine on the checker and compares the status and body it
 * yields with what the server recorded. Failures without an HTTP reply are expected as synthetic
 * statuses, told apart from real replies by their fixed body text. Certificate decisions pass
 * through an override installed in the process-wide network factory, so a test has to install or
 * clear it before it opens the connection being judged.
 */
#include "ktr_server_sync/server/server_checker.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "ktr_server_sync/server/network_factory.h"
#include "ktr_server_sync/tests/server_test_support.h"
#include "tools/testing/log_capture.h"

namespace ktr {
namespace {

using keltrin::sim::SimReply;
using keltrin::sim::TlsIdentity;
using testing::closedPort;
using testing::run;
using testing::spinFor;
using testing::spinUntil;

// Hashes the DER form of the certificate and returns 40 lower-case hex digits, the form in which
// acceptedSha1 has to be written, since the two are compared byte for byte.
QByteArray sha1Of(const QSslCertificate& certificate) {
  return QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha1).toHex();
}

// Callers keep the returned identity, because the server and the expected fingerprint have to come
// from the same certificate.
TlsIdentity selfSigned() {
  return keltrin::sim::makeSelfSigned(QStringLiteral("Keltrin Test Server"), {QStringLiteral("127.0.0.1")});
}

// What an override was asked, and its answer: accept exactly one fingerprint for one host.
struct RecordingOverride {
  // Lower-case hex as produced by sha1Of; an upper-case or colon-separated fingerprint would not
  // match.
  QByteArray acceptedSha1;
  QString acceptedHost = QStringLiteral("127.0.0.1");
  int calls = 0;
  QSslCertificate leaf;
  QString host;
  int port = -1;

  NetworkFactory::CertificateOverride function() {
    // The function captures this object's address, so the object has to stay alive and in place
    // for as long as the installed function can still be called.
    return [this](const QSslCertificate& presented, const QString& presentedHost, int presentedPort) {
      ++calls;
      leaf = presented;
      host = presentedHost;
      port = presentedPort;
      return presentedHost == acceptedHost && sha1Of(presented) == acceptedSha1;
    };
  }
};

class ServerCheckerTest : public testing::ServerLinkTest {
 protected:
  // The checker is a singleton, so its busy state is shared by all callers rather than starting
  // afresh with each call to this accessor.
  ServerChecker& checker() { return ServerChecker::instance(); }
};

// --- getServerResponse ---------------------------------------------------------------------------

TEST_F(ServerCheckerTest, ReplyOfTheServerIsPassedOnWhateverItsStatus) {
  const auto server = startSimulator();
  pointAt(*server);

  const ServerResponse ok = run(checker().getServerResponse(2000));
  EXPECT_EQ(ok.statusCode, 200);
  EXPECT_TRUE(ok.body.startsWith(QStringLiteral("Time: "))) << ok.body.toStdString();
  // Stops the test here when nothing arrived, because first() on an empty list is not allowed.
  ASSERT_EQ(server->requests(QStringLiteral("/utc_time")).size(), 1);
  EXPECT_EQ(server->requests(QStringLiteral("/utc_time")).first().method, "GET");

  // Qt flags 4xx/5xx replies as errors; they are still the server's answer, body included.
  for (const int status : {404, 400, 401, 500, 503}) {
    SimReply reply;
    reply.status = status;
    reply.body = "status body " + QByteArray::number(status);
    server->script(QStringLiteral("/utc_time"), reply);
    const ServerResponse answered = run(checker().getServerResponse(2000));
    EXPECT_EQ(answered.statusCode, status);
    // The body shows where a status came from. A scripted 500 carries "status body 500", while a
    // 500 made up on the client side carries a fixed word such as InvalidServerUrl.
    EXPECT_EQ(answered.body, QStringLiteral("status body ") + QString::number(status));
  }
}

TEST_F(ServerCheckerTest, NoServerConfiguredAnswers500WithoutTraffic) {
  const auto server = startSimulator();  // running, but the reader does not know it
  const ServerResponse response = run(checker().getServerResponse(2000));
  EXPECT_EQ(response.statusCode, 500);
  EXPECT_EQ(response.body, QStringLiteral("InvalidServerUrl"));
  // The synthetic 500 is not 200, so the connection check has to report failure too.
  EXPECT_FALSE(run(checker().checkServerConnection(2000)));
  // Lets the event loop run for a while, so that a stray request would have reached the server
  // before the list is checked.
  spinFor(50);
  EXPECT_TRUE(server->requests().isEmpty());
}

TEST_F(ServerCheckerTest, UnusableStoredAddressIsMappedNotThrown) {
  struct Case {
    const char* scheme;
    const char* host;
    int expectedStatus;
    const char* expectedBody;
    const char* expectedLine;
  };
  // The space in the first host makes the address malformed, which is expected as 400. The second
  // is a well-formed address whose scheme is not HTTP, which is expected as 500. In both cases the
  // caller gets a response and not an exception.
  const Case cases[] = {
      {"http", "bad host", 400, "FormatException", "getServerResponse - FormatException: "},
      {"ftp", "127.0.0.1", 500, "UnknownException", "getServerResponse - Unknown Exception: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    run(details().setServerData(QStringLiteral("1.0.0"), QStringLiteral("guid-test"), QString::fromLatin1(c.host),
                                closedPort(), QString::fromLatin1(c.scheme), true));
    // Created inside the loop so that the count of one below covers this case alone.
    keltrin::testing::LogCapture log(QStringLiteral("keltrin.server"));
    const ServerResponse response = run(checker().getServerResponse(500));
    EXPECT_EQ(response.statusCode, c.expectedStatus);
    EXPECT_EQ(response.body, QString::fromLatin1(c.expectedBody));
    // Only the prefix is compared, which leaves the error detail after the colon free to vary.
    EXPECT_EQ(log.linesStartingWith(QString::fromLatin1(c.expectedLine)).size(), 1)
        << log.lines.join(u'\n').toStdString();
  }
}

TEST_F(ServerCheckerTest, SlowReplyTimesOutAs504WithinTheTimeOut) {
  const auto server = startSimulator();
  pointAt(*server);
  server->setDelay(QStringLiteral("/utc_time"), 1500);
  keltrin::testing::LogCapture log(QStringLiteral("keltrin.server"));

  QElapsedTimer clock;
  clock.start();
  const ServerResponse response = run(checker().getServerResponse(300));
  // The reply is held back for 1500 ms and the limit is 300 ms. Finishing under 1200 ms shows that
  // the call did not wait for the reply, and the lower bound of 250 ms shows that it did wait,
  // with 50 ms of slack for coarse timers.
  EXPECT_LT(clock.elapsed(), 1200);
  EXPECT_GE(clock.elapsed(), 250);
  EXPECT_EQ(response.statusCode, 504);
  EXPECT_EQ(response.body, QStringLiteral("getServerResponse - Timeout Error"));
  EXPECT_TRUE(log.lines.contains(QStringLiteral("getServerResponse - TimeoutException")))
      << log.lines.join(u'\n').toStdString();
}

TEST_F(ServerCheckerTest, ClosedPortOrDroppedConnectionIsASocketFailure) {
  keltrin::testing::LogCapture log(QStringLiteral("keltrin.server"));
  pointAt(QStringLiteral("http"), closedPort());
  const ServerResponse refused = run(checker().getServerResponse(2000));
  EXPECT_EQ(refused.statusCode, 503);
  EXPECT_EQ(refused.body, QStringLiteral("SocketException"));
  // Counted before the second half of the test, whose dropped connection may log lines with the
  // same prefix into the same capture.
  EXPECT_EQ(log.linesStartingWith(QStringLiteral("getServerResponse - SocketException: ")).size(), 1);

  const auto server = startSimulator();
  pointAt(*server);
  // Qt resends a GET whose connection closed before any reply; every attempt is dropped here.
  SimReply drop;
  drop.closeWithoutReply = true;
  for (int attempt = 0; attempt < 5; ++attempt) server->script(QStringLiteral("/utc_time"), drop);
  const ServerResponse dropped = run(checker().getServerResponse(2000));
  EXPECT_EQ(dropped.statusCode, 503);
  EXPECT_EQ(dropped.body, QStringLiteral("SocketException"));
}

// A listener that answers every request with fixed bytes, then closes the connection.
class RawServer {
 public:
  // Port 0 lets the system pick a free port, read back through port(). The check is an EXPECT
  // because the fatal ASSERT macros contain a return statement and cannot be used in a
  // constructor.
  explicit RawServer(QByteArray answer) : answer_(std::move(answer)) {
    EXPECT_TRUE(listener_.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&listener_, &QTcpServer::newConnection, &listener_, [this] {
      // Takes all waiting connections, since more than one may be queued by the time the signal is
      // handled.
      while (QTcpSocket* socket = listener_.nextPendingConnection()) {
        ++connections_;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          // The request is read and discarded without parsing, so the answer is the same whatever
          // path or method was asked for.
          socket->readAll();
          socket->write(answer_);
          // Closes only after the written bytes have gone out. The client therefore gets the whole
          // answer followed by the end of the stream, which is what turns a short body into a
          // truncated one.
          socket->disconnectFromHost();
        });
      }
    });
  }
  quint16 port() const { return listener_.serverPort(); }
  int connections() const { return connections_; }

 private:
  QByteArray answer_;
  QTcpServer listener_;
  int connections_ = 0;
};

TEST_F(ServerCheckerTest, MalformedRepliesMapToSyntheticCodes) {
  struct Case {
    const char* name;
    QByteArray answer;
    int expectedStatus;
    const char* expectedBody;
  };
  // The gzip case declares 10 bytes and sends exactly 10, so only the decoding can fail. The
  // truncated case declares 100 bytes and sends 5, so the stream ends 95 bytes early and the 200
  // already received must not be reported.
  const Case cases[] = {
      {"well formed", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
      // Qt's HTTP client reads bytes that are not HTTP as a connection that closed before replying.
      {"not HTTP at all", "SSH-2.0-OpenSSH_9.2 not a web server\r\n\r\n", 503, "SocketException"},
      // The status came, but the body cannot be decoded: malformed data, not a reply.
      {"corrupt gzip body", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 10\r\n\r\nnot gzip!!", 400,
       "FormatException"},
      // A status line followed by a cut body is not a reply.
      {"truncated body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", 503, "SocketException"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new listener for each case gives a new connection count, and a connection from an earlier
    // case cannot serve this one.
    RawServer server(c.answer);
    pointAt(QStringLiteral("http"), server.port());
    keltrin::testing::LogCapture log(QStringLiteral("keltrin.server"));
    const ServerResponse response = run(checker().getServerResponse(1000));
    EXPECT_EQ(response.statusCode, c.expectedStatus) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(response.body, QString::fromLatin1(c.expectedBody));
    // Proves that the result came from an exchange and not from a failed connect. It is a lower
    // bound because Qt may resend a GET after a connection closes without a reply.
    EXPECT_GE(server.connections(), 1);
  }
}

TEST_F(ServerCheckerTest, UntrustedCertificateIsAHandshakeFailureUnlessTheOverrideAcceptsIt) {
  const TlsIdentity identity = selfSigned();
  const auto server = startSimulator(identity);
  pointAt(*server);

  struct Case {
    const char* name;
    bool installOverride;
    bool rightFingerprint;
    const char* acceptedHost;
    int expectedStatus;
  };
  // Only the second row meets both conditions of the override. The third fails on the fingerprint
  // and the fourth on the host, so each condition is shown to matter by itself.
  const Case cases[] = {
      {"no override", false, false, "127.0.0.1", 495},
      {"pinned fingerprint", true, true, "127.0.0.1", 200},
      {"other fingerprint", true, false, "127.0.0.1", 495},
      {"pinned for another host", true, true, "reader.example", 495},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server is shared by all rows, so its record is emptied to make the counts below refer to
    // this row only.
    server->clearRequests();
    RecordingOverride override;
    // The wrong value also has 40 characters, so it is refused for its content and not for its
    // length.
    override.acceptedSha1 = c.rightFingerprint ? sha1Of(identity.certificate) : QByteArray(40, 'a');
    override.acceptedHost = QString::fromLatin1(c.acceptedHost);
    // Installed anew in each pass before any request goes out. The function left from the previous
    // pass points to an object that no longer exists, so it has to be replaced first.
    NetworkFactory::instance().setCertificateOverride(c.installOverride ? override.function()
                                                                        : NetworkFactory::CertificateOverride());

    const ServerResponse response = run(checker().getServerResponse(2000));
    EXPECT_EQ(response.statusCode, c.expectedStatus);
    if (c.expectedStatus == 495) {
      EXPECT_EQ(response.body, QStringLiteral("HandshakeException"));
      // The refusal comes during the handshake, before any HTTP bytes are sent, so the server must
      // not have seen a request.
      EXPECT_TRUE(server->requests().isEmpty());
    } else {
      EXPECT_EQ(server->requests(QStringLiteral("/utc_time")).size(), 1);
    }
    if (c.installOverride) {
      // The override decides on the leaf the server presented, for the request's host and port.
      EXPECT_GE(override.calls, 1);
      EXPECT_EQ(override.leaf, identity.certificate);
      EXPECT_EQ(override.host, QStringLiteral("127.0.0.1"));
      EXPECT_EQ(override.port, server->port());
    }
  }
}

TEST_F(ServerCheckerTest, CertificateFromATrustedAuthorityNeedsNoOverride) {
  const auto authority = keltrin::sim::makeAuthority(QStringLiteral("Keltrin Test Root"));
  trustAuthority(authority.identity.certificate);
  const auto server = startSimulator(authority.issue(QStringLiteral("server.test"), {QStringLiteral("127.0.0.1")}));
  pointAt(*server);
  RecordingOverride override;
  // No accepted fingerprint is set, so this override would refuse if it were asked. Both the 200
  // and the zero count below depend on normal validation succeeding first.
  NetworkFactory::instance().setCertificateOverride(override.function());

  EXPECT_EQ(run(checker().getServerResponse(2000)).statusCode, 200);
  EXPECT_EQ(override.calls, 0);
}

// Changing the policy must not leave a kept-alive connection that was accepted under the old one.
TEST_F(ServerCheckerTest, NewOverrideIsNotBypassedByAKeptAliveConnection) {
  const TlsIdentity identity = selfSigned();
  const auto server = startSimulator(identity);
  RecordingOverride accepting;
  accepting.acceptedSha1 = sha1Of(identity.certificate);
  NetworkFactory::instance().setCertificateOverride(accepting.function());

  // One manager serves the whole test, because connections are kept alive per manager; a new one
  // for each request would hide the reuse being tested.
  const std::unique_ptr<QNetworkAccessManager> manager(NetworkFactory::instance().createAccessManager());
  auto get = [&manager, &server] {
    QNetworkReply* reply = manager->get(QNetworkRequest(QUrl(server->baseUrl() + QStringLiteral("/utc_time"))));
    EXPECT_TRUE(spinUntil([reply] { return reply->isFinished(); }));
    // The error is read before the reply is handed to deleteLater, which frees it on a later pass
    // of the event loop.
    const QNetworkReply::NetworkError error = reply->error();
    reply->deleteLater();
    return error;
  };
  ASSERT_EQ(get(), QNetworkReply::NoError);
  ASSERT_EQ(get(), QNetworkReply::NoError);  // the same manager keeps its connection for this

  RecordingOverride refusing;
  refusing.acceptedSha1 = QByteArray(40, 'b');
  NetworkFactory::instance().setCertificateOverride(refusing.function());
  // Reusing the connection opened under the accepting override would give NoError here, with the
  // new override never consulted.
  EXPECT_EQ(get(), QNetworkReply::SslHandshakeFailedError);
  EXPECT_GE(refusing.calls, 1);

  NetworkFactory::instance().setCertificateOverride({});
  EXPECT_EQ(get(), QNetworkReply::SslHandshakeFailedError);
  // Only the two accepted requests arrived; the two refused ones ended in the handshake.
  EXPECT_EQ(server->requests(QStringLiteral("/utc_time")).size(), 2);
}

TEST_F(ServerCheckerTest, RequestGoesOutAsGivenAndARedirectIsNotFollowed) {
  const auto server = startSimulator();
  SimReply moved;
  moved.status = 302;
  moved.headers = {{"Location", "http://127.0.0.1:1/elsewhere"}, {"X-Reply", "kept"}};
  server->script(QStringLiteral("/activities/"), moved);

  HttpRequest request;
  request.method = "POST";
  request.url = QUrl(server->baseUrl() + QStringLiteral("/activities/?a=1"));
  // The two credential names differ in case and in underscore against hyphen. They have to arrive
  // as separate headers, in this order and with their spelling unchanged.
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"credential_2", "first"},
                     {"Credential-2", "second"}};
  // The last two bytes are the UTF-8 form of one accented letter, which shows that the body is
  // sent byte for byte and not converted.
  request.body = "user_id=5&note=Zo\xC3\xAB";
  const HttpResult result = run(sendHttpRequest(request));

  ASSERT_TRUE(result.replied());
  // The credential headers would follow a redirect to wherever it points.
  EXPECT_EQ(result.statusCode, 302);
  const auto replyHeader = std::find_if(result.headers.begin(), result.headers.end(),
                                        [](const auto& header) { return header.first == "X-Reply"; });
  // Has to be fatal, because the next check dereferences the iterator.
  ASSERT_NE(replyHeader, result.headers.end());
  EXPECT_EQ(replyHeader->second, "kept");

  ASSERT_EQ(server->requests().size(), 1);
  const auto seen = server->requests().first();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.rawTarget, "/activities/?a=1");
  EXPECT_EQ(seen.body, request.body);
  QList<QByteArray> ours;
  for (const auto& [name, value] : seen.headers) {
    // Leaves out the headers Qt adds by itself. Lower case is used only for matching; the name is
    // stored as received, so a changed spelling would still fail the comparison.
    if (name == "Content-Type" || name.toLower().startsWith("credential")) ours << name + ": " + value;
  }
  EXPECT_EQ(ours, QList<QByteArray>({"Content-Type: application/x-www-form-urlencoded", "credential_2: first",
                                     "Credential-2: second"}));
}

TEST_F(ServerCheckerTest, ARequestTheServerNeverAnswersEndsWhenTheFactoryAbortsIt) {
  QTcpServer silent;  // takes the connection and never answers
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  HttpRequest request;
  request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/utc_time").arg(silent.serverPort()));
  // Far longer than the waits below, so the request cannot end through its own time limit while
  // the test is running.
  request.timeoutMs = 60000;
  std::optional<HttpResult> result;
  // The request is taken by value, so it lives in the coroutine's own frame. The result is written
  // through a pointer and is declared before the task, so it outlives the task.
  const auto send = [](HttpRequest sent, std::optional<HttpResult>* out) -> QCoro::Task<void> {
    *out = co_await sendHttpRequest(std::move(sent));
  };
  // The task runs up to its first suspension when it is called, so the request goes out although
  // nobody awaits it.
  QCoro::Task<void> sending = send(std::move(request), &result);
  // Waiting for the connection makes sure there is a request in flight before the abort.
  ASSERT_TRUE(spinUntil([&silent] { return silent.hasPendingConnections(); }, 5000));
  ASSERT_FALSE(result.has_value());

  EXPECT_EQ(NetworkFactory::instance().abortRequestsInFlight(), 1);
  ASSERT_TRUE(spinUntil([&result] { return result.has_value(); }, 1000)) << "the awaiting coroutine still waits";
  EXPECT_FALSE(result->replied());
  // Tells the abort apart from a time-out, which a caller might otherwise confuse with it.
  EXPECT_NE(result->failure, HttpResult::Failure::timeout);
  EXPECT_EQ(NetworkFactory::instance().abortRequestsInFlight(), 0) << "nothing is left running";
}

// --- checkServerConnection -----------------------------------------------------------------------

TEST_F(ServerCheckerTest, ConnectionIsGoodOnlyFor200) {
  const auto server = startSimulator();
  pointAt(*server);
  keltrin::testing::LogCapture log(QStringLiteral("keltrin.server"));

  EXPECT_TRUE(run(checker().checkServerConnection(2000)));
  // Compares the complete log, order included, so it has to come before the later checks add their
  // own lines.
  EXPECT_EQ(log.lines, QStringList({QStringLiteral("ServerStatusService - Checking server connection..."),
                                    QStringLiteral("ServerStatusService - code: 200")}));
  EXPECT_FALSE(checker().isBusy());

  // Any body counts: only the status is judged here.
  SimReply odd;
  odd.body = "not a time at all";
  server->script(QStringLiteral("/utc_time"), odd);
  EXPECT_TRUE(run(checker().checkServerConnection(2000)));

  SimReply missing;
  missing.status = 404;
  server->script(QStringLiteral("/utc_time"), missing);
  EXPECT_FALSE(run(checker().checkServerConnection(2000)));
  EXPECT_FALSE(checker().isBusy());

  pointAt(QStringLiteral("http"), closedPort());
  EXPECT_FALSE(run(checker().checkServerConnection(2000)));
  // The busy state has to be released after a failed check as well, otherwise all later checks
  // would be turned away.
  EXPECT_FALSE(checker().isBusy());
}

TEST_F(ServerCheckerTest, SecondCheckWhileOneRunsReturnsFalseAtOnce) {
  const auto server = startSimulator();
  pointAt(*server);
  // Holds the first check open long enough for the second call to overlap with it.
  server->setDelay(QStringLiteral("/utc_time"), 200);
  keltrin::testing::LogCapture log(QStringLiteral("keltrin.server"));

  auto first = checker().checkServerConnection(2000);
  // The flag is already set when the call returns, before anything awaits the task, which closes
  // the gap in which a second check could start.
  ASSERT_TRUE(checker().isBusy());

  auto second = checker().checkServerConnection(2000);
  EXPECT_TRUE(second.isReady());  // did not wait for the running check
  EXPECT_FALSE(run(std::move(second)));
  // The rejected call must not clear the flag that belongs to the first one.
  EXPECT_TRUE(checker().isBusy());
  EXPECT_EQ(log.linesStartingWith(QStringLiteral("Server check already in progress. Ignoring this call.")).size(), 1);

  EXPECT_TRUE(run(std::move(first)));
  EXPECT_FALSE(checker().isBusy());
  // One request in total: the second call sent nothing.
  EXPECT_EQ(server->requests(QStringLiteral("/utc_time")).size(), 1);
}

// --- getServerCertificateInfo --------------------------------------------------------------------

TEST_F(ServerCheckerTest, SelfSignedCertificateIsReadButNotTrustedAndNothingIsSent) {
  const TlsIdentity identity = selfSigned();
  const auto server = startSimulator(identity);
  pointAt(*server);

  // The path and query are there to show that a full address is accepted, although no request is
  // made for it.
  const auto info = run(ServerChecker::getServerCertificateInfo(server->baseUrl() + QStringLiteral("/x?y=1"), 2000));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->certificate, identity.certificate);
  EXPECT_FALSE(info->trusted);
  // A self-signed certificate names itself as issuer, so both names are equal.
  EXPECT_EQ(info->issuerDn, QStringLiteral("/O=Keltrin Simulator/CN=Keltrin Test Server"));
  EXPECT_EQ(info->subjectDn, QStringLiteral("/O=Keltrin Simulator/CN=Keltrin Test Server"));

  spinFor(100);
  EXPECT_TRUE(server->requests().isEmpty());
  // The probe's acceptance ended with it: the server link still refuses the certificate.
  EXPECT_EQ(run(checker().getServerResponse(2000)).statusCode, 495);
  // The probe must not leave an acceptance behind in the shared factory, where later requests
  // would pick it up.
  EXPECT_FALSE(NetworkFactory::instance().hasCertificateOverride());
}

TEST_F(ServerCheckerTest, CertificateFromATrustedAuthorityIsTrusted) {
  const auto authority = keltrin::sim::makeAuthority(QStringLiteral("Keltrin Test Root"));
  trustAuthority(authority.identity.certificate);
  const TlsIdentity identity = authority.issue(QStringLiteral("server.test"), {QStringLiteral("127.0.0.1")});
  const auto server = startSimulator(identity);

  const auto info = run(ServerChecker::getServerCertificateInfo(server->baseUrl(), 2000));
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->trusted);
  EXPECT_EQ(info->certificate, identity.certificate);
  // Issuer and subject differ here, so swapped fields would show, which the self-signed case
  // cannot reveal.
  EXPECT_EQ(info->issuerDn, QStringLiteral("/O=Keltrin Simulator/CN=Keltrin Test Root"));
  EXPECT_EQ(info->subjectDn, QStringLiteral("/O=Keltrin Simulator/CN=server.test"));
  spinFor(50);
  EXPECT_TRUE(server->requests().isEmpty());
}

TEST_F(ServerCheckerTest, NoCertificateWithoutATlsHandshake) {
  // A plain URL is not even connected to.
  QTcpServer plain;
  ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
  const QString plainUrl = QStringLiteral("http://127.0.0.1:") + QString::number(plain.serverPort());
  EXPECT_FALSE(run(ServerChecker::getServerCertificateInfo(plainUrl, 500)).has_value());
  spinFor(50);
  EXPECT_FALSE(plain.hasPendingConnections());

  // None of these gives a host to connect to, so the answer has to be an absent value and not an
  // error thrown at the caller.
  for (const char* url : {"https://", "https:///utc_time", "not a url", ""}) {
    EXPECT_FALSE(run(ServerChecker::getServerCertificateInfo(QString::fromLatin1(url), 500)).has_value()) << url;
  }

  const QString closed = QStringLiteral("https://127.0.0.1:") + QString::number(closedPort());
  EXPECT_FALSE(run(ServerChecker::getServerCertificateInfo(closed, 2000)).has_value());

  // A plain HTTP server on an https URL fails the handshake.
  const auto server = startSimulator();
  const QString wrongScheme = QStringLiteral("https://127.0.0.1:") + QString::number(server->port());
  // The short limit bounds the wait in case the server keeps the connection open after bytes it
  // cannot read as HTTP.
  EXPECT_FALSE(run(ServerChecker::getServerCertificateInfo(wrongScheme, 300)).has_value());
}

TEST_F(ServerCheckerTest, TimeOutCoversAServerThatNeverCompletesTheHandshake) {
  QTcpServer silent;  // accepts, then says nothing
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  const QString url = QStringLiteral("https://127.0.0.1:") + QString::number(silent.serverPort());

  QElapsedTimer clock;
  clock.start();
  EXPECT_FALSE(run(ServerChecker::getServerCertificateInfo(url, 300)).has_value());
  // With a 300 ms limit, the window of 250 to 1500 ms shows that the probe waited for its limit
  // and then stopped.
  EXPECT_LT(clock.elapsed(), 1500);
  EXPECT_GE(clock.elapsed(), 250);
  // The TCP connection did come about, so the time was spent waiting for the handshake and not on
  // a refused connect.
  EXPECT_TRUE(silent.hasPendingConnections());
}

// --- WebSocket --------------------------------------------------------------------------------

class SecureEchoServer {
 public:
  explicit SecureEchoServer(const TlsIdentity& identity)
      : server_(QStringLiteral("test"), QWebSocketServer::SecureMode) {
    // A copy of the default configuration, so the changes below stay with this server and do not
    // affect client connections.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(identity.certificate);
    tls.setPrivateKey(identity.key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(tls);
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
    // Qt leaves the accepted socket to the caller. Making it a child of the server keeps the
    // connection open and has it deleted together with the server.
    QObject::connect(&server_, &QWebSocketServer::newConnection, &server_, [this] {
      while (QWebSocket* socket = server_.nextPendingConnection()) socket->setParent(&server_);
    });
  }
  QUrl url() const { return QUrl(QStringLiteral("wss://127.0.0.1:") + QString::number(server_.serverPort())); }
  quint16 port() const { return server_.serverPort(); }

 private:
  QWebSocketServer server_;
};

// Opens a socket from the factory; true when it connected.
bool openThroughFactory(const QUrl& url) {
  const std::unique_ptr<QWebSocket> socket(NetworkFactory::instance().createWebSocket());
  bool connected = false;
  bool failed = false;
  QObject::connect(socket.get(), &QWebSocket::connected, socket.get(), [&connected] { connected = true; });
  // A refused handshake is noticed through this signal. Without it, a failed attempt would only
  // end when the wait runs out.
  QObject::connect(socket.get(), &QWebSocket::disconnected, socket.get(), [&failed] { failed = true; });
  socket->open(url);
  EXPECT_TRUE(spinUntil([&] { return connected || failed; }));
  // Ends the connection while the flags captured by reference are still in scope. It may set
  // failed, which no longer matters because only connected is returned.
  socket->abort();
  return connected;
}

TEST_F(ServerCheckerTest, WebSocketAppliesTheSameCertificatePolicy) {
  const TlsIdentity identity = selfSigned();
  SecureEchoServer server(identity);

  // Each call opens a new socket, so every step has its own handshake under the override installed
  // at that moment. The first and last steps have none and must be refused.
  EXPECT_FALSE(openThroughFactory(server.url()));

  RecordingOverride pinned;
  pinned.acceptedSha1 = sha1Of(identity.certificate);
  NetworkFactory::instance().setCertificateOverride(pinned.function());
  EXPECT_TRUE(openThroughFactory(server.url()));
  EXPECT_EQ(pinned.leaf, identity.certificate);
  EXPECT_EQ(pinned.host, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(pinned.port, server.port());

  RecordingOverride other;
  other.acceptedSha1 = QByteArray(40, 'c');
  NetworkFactory::instance().setCertificateOverride(other.function());
  EXPECT_FALSE(openThroughFactory(server.url()));

  NetworkFactory::instance().setCertificateOverride({});
  EXPECT_FALSE(openThroughFactory(server.url()));
}

}  // namespace
}  // namespace ktr
