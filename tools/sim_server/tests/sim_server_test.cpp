// The simulator is what every server-link test stands on, so these tests talk to it over real
// sockets on 127.0.0.1, with Qt's own HTTP client where the reader would use it and with a raw
// socket where the bytes on the wire matter.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificateExtension>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "tools/sim_server/sim_server.h"
#include "tools/sim_server/sim_tls.h"

namespace keltrin::sim {
namespace {

constexpr char kPrefix[] = "TestPrefix12";
// The expected digests at the end of the tests were computed with this credential; changing it
// means computing them anew.
constexpr char kCredential[] = "device-credential-7f3a";

// Runs the event loop until `done` holds or the time runs out.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
  QElapsedTimer clock;
  clock.start();
  QTimer tick;  // wakes the loop so the condition is looked at again
  tick.start(5);
  // The condition is looked at before the clock, so one that already holds succeeds whatever the
  // timeout.
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    // Blocks until something happens instead of spinning. The server under test runs on this same
    // event loop, so a blocking wait outside it would keep the server from answering.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// A reply as it came off the wire. The headers stay a list, so their order, spelling and
// duplicates are kept.
struct RawResponse {
  int status = 0;
  QByteArray reason;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;

  // Header names are compared without regard to case, as HTTP asks. The first match wins, and a
  // missing header gives an empty value.
  QByteArray header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
      if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
  }
};

// A client that writes exactly the bytes it is given and reads replies off the wire.
class RawClient {
 public:
  // Connects and waits, running the event loop so that a server in this thread can accept. A
  // failed connection is not reported here; callers check ready(). The object must stay where it
  // was built, because the disconnect handler keeps its address.
  explicit RawClient(quint16 port, bool tls = false) {
    if (tls) {
      auto* secure = new QSslSocket;
      // The tests use certificates that no authority vouches for, so verification is switched off,
      // and that has to happen before the handshake starts.
      secure->setPeerVerifyMode(QSslSocket::VerifyNone);
      secure->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
      socket_.reset(secure);
      // Being connected is not enough with TLS: only when the handshake is done is the peer
      // certificate known and the channel ready for HTTP.
      ready_ = waitUntil([secure] { return secure->isEncrypted(); });
    } else {
      socket_ = std::make_unique<QTcpSocket>();
      socket_->connectToHost(QHostAddress::LocalHost, port);
      ready_ = waitUntil([this] { return socket_->state() == QAbstractSocket::ConnectedState; });
    }
    QObject::connect(socket_.get(), &QTcpSocket::disconnected, [this] { disconnected_ = true; });
  }

  bool ready() const { return ready_; }
  QTcpSocket& socket() { return *socket_; }
  void send(const QByteArray& bytes) {
    socket_->write(bytes);
    // Hands the bytes to the system now instead of waiting for the next turn of the event loop.
    socket_->flush();
  }

  // The next complete reply; nothing when none came in time.
  std::optional<RawResponse> read(int timeoutMs = 3000) {
    std::optional<RawResponse> response;
    waitUntil(
        [&] {
          // Bytes are collected across calls. If two replies arrive together, the second stays in
          // the buffer, and the next read() finds it without new data.
          buffer_ += socket_->readAll();
          response = parse();
          return response.has_value();
        },
        timeoutMs);
    return response;
  }

  bool waitDisconnected(int timeoutMs = 3000) {
    // The state is checked besides the flag, because the flag's handler is connected only after
    // the constructor's wait and misses a disconnect that came earlier.
    return waitUntil([this] { return disconnected_ || socket_->state() == QAbstractSocket::UnconnectedState; },
                     timeoutMs);
  }
  // Shows what has arrived beyond the replies already read, without consuming it.
  QByteArray unread() {
    buffer_ += socket_->readAll();
    return buffer_;
  }

 private:
  // Takes one reply off the front of the buffer. Until its head and its whole body are there, it
  // returns nothing and leaves the buffer untouched, so it can be called again as more bytes
  // arrive.
  std::optional<RawResponse> parse() {
    const qsizetype headEnd = buffer_.indexOf("\r\n\r\n");
    if (headEnd < 0) return std::nullopt;
    // Splitting at the line feed leaves a carriage return at the end of each line, which the
    // trimming below removes.
    const QList<QByteArray> lines = buffer_.left(headEnd).split('\n');
    RawResponse response;
    const QByteArray statusLine = lines.first().trimmed();
    const qsizetype firstSpace = statusLine.indexOf(' ');
    const qsizetype secondSpace = statusLine.indexOf(' ', firstSpace + 1);
    // For "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the status is the three
    // characters from 9 on. The reason starts at 13 and keeps its own space.
    response.status = statusLine.mid(firstSpace + 1, secondSpace - firstSpace - 1).toInt();
    response.reason = statusLine.mid(secondSpace + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray line = lines[i].trimmed();
      const qsizetype colon = line.indexOf(':');
      // Only the first colon separates name and value, so a value such as a URL keeps its colons.
      response.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    // A reply without a Content-Length reads as length 0 and is taken to have no body.
    const qsizetype length = response.header("Content-Length").toLongLong();
    if (buffer_.size() < headEnd + 4 + length) return std::nullopt;
    response.body = buffer_.mid(headEnd + 4, length);
    // The 4 is the blank line that ends the head. Only this reply is removed, so the bytes of a
    // following one move to the front.
    buffer_.remove(0, headEnd + 4 + length);
    return response;
  }

  std::unique_ptr<QTcpSocket> socket_;
  QByteArray buffer_;
  bool ready_ = false;
  bool disconnected_ = false;
};

// What Qt's client made of one request. The status stays 0 when no HTTP reply came, and the error
// then tells why.
struct HttpOutcome {
  int status = 0;
  QByteArray body;
  QByteArray contentType;
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  qint64 elapsedMs = 0;
};

HttpOutcome fetch(QNetworkAccessManager& manager, QNetworkRequest request, const QByteArray& method = "GET",
                  const QByteArray& body = {}) {
  QElapsedTimer clock;
  clock.start();
  // sendCustomRequest takes the method as plain bytes, so one helper covers GET, POST, PUT and
  // DELETE.
  std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, method, body));
  const bool finished = waitUntil([&] { return reply->isFinished(); }, 5000);
  HttpOutcome outcome;
  // A reply that is not finished in time is reported as a timeout with status 0, so a test fails
  // on its expectations instead of hanging.
  if (!finished) {
    outcome.error = QNetworkReply::TimeoutError;
    return outcome;
  }
  outcome.elapsedMs = clock.elapsed();
  outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  outcome.body = reply->readAll();
  outcome.contentType = reply->rawHeader("Content-Type");
  outcome.error = reply->error();
  return outcome;
}

QNetworkRequest requestTo(const SimServer& server, const QString& pathAndQuery) {
  return QNetworkRequest(QUrl(server.baseUrl() + pathAndQuery));
}

SimReply textReply(const QByteArray& body, int status = 200) {
  SimReply reply;
  reply.status = status;
  reply.body = body;
  reply.headers = {{"Content-Type", "text/plain"}};
  return reply;
}

// The extra headers go straight in front of the closing blank line, so each of them must bring its
// own line end, as in "Connection: close\r\n".
QByteArray get(const QByteArray& target, const QByteArray& extraHeaders = {}) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

// Each test gets a fresh server, so request logs, routes and scripts do not carry over from one
// test to the next.
class SimServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimServer::Options options;
    options.digestPrefix = QString::fromLatin1(kPrefix);
    options.deviceCredential = QString::fromLatin1(kCredential);
    ASSERT_TRUE(server_.start(options));
    // The options name no port, so the one the server ended up with has to be asked for.
    ASSERT_NE(server_.port(), 0);
  }

  SimServer server_;
  QNetworkAccessManager manager_;
};

// ---------------------------------------------------------------------------------------------
// utc_time and the clock

TEST_F(SimServerTest, UtcTimeAnswersTheFixedClockInUtc) {
  // Given in UTC+2: the reply must still speak UTC.
  server_.setFixedClock(QDateTime(QDate(2024, 3, 1), QTime(1, 59, 58, 123), Qt::OffsetFromUTC, 7200));

  const HttpOutcome outcome = fetch(manager_, requestTo(server_, QStringLiteral("/utc_time")));

  EXPECT_EQ(outcome.error, QNetworkReply::NoError);
  EXPECT_EQ(outcome.status, 200);
  // The offset of 7200 seconds is two hours, so 01:59:58.123 on 1 March becomes 23:59:58.123 on
  // the day before. That is 29 February, because 2024 is a leap year.
  EXPECT_EQ(outcome.body, "Time: 2024-02-29 23:59:58.123<br>");
  EXPECT_EQ(outcome.contentType, "text/html");
  ASSERT_EQ(server_.requests(QStringLiteral("/utc_time")).size(), 1);
  EXPECT_EQ(server_.requests().first().method, "GET");
  EXPECT_FALSE(server_.requests().first().tls);
}

TEST_F(SimServerTest, ClockOffsetShiftsTheRealTimeAndReplacesAFixedClock) {
  server_.setFixedClock(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
  // Ninety minutes back. The fixed clock of 2001 set just above must no longer count; had it
  // stayed, the served time would be years off.
  server_.setClockOffsetMs(-90 * 60 * 1000);

  const HttpOutcome outcome = fetch(manager_, requestTo(server_, QStringLiteral("/utc_time")));

  ASSERT_EQ(outcome.status, 200);
  ASSERT_TRUE(outcome.body.startsWith("Time: ") && outcome.body.endsWith("<br>")) << outcome.body.constData();
  // "Time: " takes 6 characters and the timestamp 23, which leaves out the closing tag.
  QDateTime served = QDateTime::fromString(QString::fromLatin1(outcome.body.mid(6, 23)),
                                           QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
  // fromString reads the text as local time. This relabels it as UTC without shifting the hours; a
  // conversion would move the time by the local offset.
  served.setTimeSpec(Qt::UTC);
  const QDateTime expected = QDateTime::currentDateTimeUtc().addSecs(-90 * 60);
  // Real time passes between the reply and this comparison, so the two may lie up to three seconds
  // apart.
  EXPECT_LT(std::abs(served.msecsTo(expected)), 3000) << outcome.body.constData();
}

// ---------------------------------------------------------------------------------------------
// Routes, scripts and unknown paths

TEST_F(SimServerTest, ScriptedRepliesComeFirstOnceEachInOrderThenTheRoute) {
  server_.route("POST", QStringLiteral("/activities/"), [](const SimRequest&) { return textReply("from route"); });
  server_.script(QStringLiteral("/activities/"), textReply("first script", 503));
  server_.script(QStringLiteral("/activities/"), textReply("second script", 409));

  QList<HttpOutcome> outcomes;
  // Three requests meet two scripts, so the first two use up the scripts in order and the third
  // falls through to the route.
  for (int i = 0; i < 3; ++i) {
    outcomes << fetch(manager_, requestTo(server_, QStringLiteral("/activities/")), "POST", "a=1");
  }

  EXPECT_EQ(outcomes[0].status, 503);
  EXPECT_EQ(outcomes[0].body, "first script");
  EXPECT_EQ(outcomes[1].status, 409);
  EXPECT_EQ(outcomes[1].body, "second script");
  EXPECT_EQ(outcomes[2].status, 200);
  EXPECT_EQ(outcomes[2].body, "from route");
  // Requests answered by a script are logged just like those answered by a route.
  EXPECT_EQ(server_.requests(QStringLiteral("/activities/")).size(), 3);
}

TEST_F(SimServerTest, ScriptAppliesToAnyMethodAndReplacesTheBuiltInClock) {
  server_.script(QStringLiteral("/utc_time"), textReply("maintenance", 503));

  // The script names only a path, so even a DELETE takes it. It is used up by that, and the GET
  // after it reaches the clock again.
  const HttpOutcome scripted = fetch(manager_, requestTo(server_, QStringLiteral("/utc_time")), "DELETE");
  const HttpOutcome after = fetch(manager_, requestTo(server_, QStringLiteral("/utc_time")));

  EXPECT_EQ(scripted.status, 503);
  EXPECT_EQ(scripted.body, "maintenance");
  EXPECT_EQ(after.status, 200);
  EXPECT_TRUE(after.body.startsWith("Time: "));
}

TEST_F(SimServerTest, RoutesMatchMethodThenAnyMethodAndLaterRoutesReplaceEarlier) {
  server_.route("GET", QStringLiteral("/r"), [](const SimRequest&) { return textReply("old get"); });
  server_.route("GET", QStringLiteral("/r"), [](const SimRequest&) { return textReply("new get"); });
  // An empty method stands for any method. Although it is registered last, it does not replace the
  // GET route, which is the closer match.
  server_.route({}, QStringLiteral("/r"), [](const SimRequest& request) { return textReply("any " + request.method); });

  EXPECT_EQ(fetch(manager_, requestTo(server_, QStringLiteral("/r"))).body, "new get");
  EXPECT_EQ(fetch(manager_, requestTo(server_, QStringLiteral("/r")), "PUT", "x").body, "any PUT");
}

TEST_F(SimServerTest, UnknownPathIs404AndStillRecorded) {
  RawClient client(server_.port());
  ASSERT_TRUE(client.ready());
  // The raw client is used here because the test also looks at the reason phrase and sends a
  // second request on the same connection.
  client.send(get("/no/such/place?x=1"));

  const auto response = client.read();

  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->reason, "Not Found");
  ASSERT_EQ(server_.requests().size(), 1);
  EXPECT_EQ(server_.requests().first().path, QStringLiteral("/no/such/place"));
  // A path that is known for another method is not "unknown".
  client.send("POST /utc_time HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  const auto wrongMethod = client.read();
  ASSERT_TRUE(wrongMethod);
  EXPECT_EQ(wrongMethod->status, 405);
}

// ---------------------------------------------------------------------------------------------
// The request log

TEST_F(SimServerTest, RecordsMethodPathQueryHeadersInOrderAndBodyBeforeAnswering) {
  QList<SimRequest> seenAtSignal;
  // Starts at a value the log can never have, so a handler that did not run is told apart from one
  // that saw an empty log.
  int logSizeInHandler = -1;
  QObject::connect(&server_, &SimServer::requestReceived, [&](const SimRequest& request) { seenAtSignal << request; });
  // Routes are registered under the decoded path. The request below asks for /dir%20name/a%2Fb and
  // must still land here.
  server_.route("POST", QStringLiteral("/dir name/a/b"), [&](const SimRequest&) {
    logSizeInHandler = static_cast<int>(server_.requests().size());
    return textReply("ok");
  });

  RawClient client(server_.port());
  ASSERT_TRUE(client.ready());
  const QByteArray body = "badge=42&name=Zo%C3%AB";
  // The body arrives in a later packet than the head: the server must wait for all of it.
  client.send("POST /dir%20name/a%2Fb?guid=g-1&note=two%20words&empty= HTTP/1.1\r\n"
              "Host: 127.0.0.1\r\n"
              "X-Zulu: last-alphabetically\r\n"
              "credential_2: abc\r\n"
              "Credential-2: abc\r\n"
              "content-type: application/x-www-form-urlencoded\r\n"
              "Content-Length: " +
              QByteArray::number(body.size()) + "\r\n\r\n" + body.left(5));
  // Only the first 5 bytes of the body, "badge", have been sent, so a reply within these 150 ms
  // would mean that the server did not wait for the announced length.
  ASSERT_FALSE(client.read(150)) << "answered before the body was complete";
  client.send(body.mid(5));
  const auto response = client.read();

  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "ok");
  // The handler found the log already holding one entry, so a request is recorded before it is
  // handled.
  EXPECT_EQ(logSizeInHandler, 1);
  ASSERT_EQ(server_.requests().size(), 1);
  const SimRequest recorded = server_.requests().first();
  EXPECT_EQ(recorded.method, "POST");
  EXPECT_EQ(recorded.path, QStringLiteral("/dir name/a/b"));
  // The raw target stays as it was sent, beside the decoded path, for checks that depend on the
  // exact bytes.
  EXPECT_EQ(recorded.rawTarget, "/dir%20name/a%2Fb?guid=g-1&note=two%20words&empty=");
  EXPECT_EQ(recorded.query.queryItemValue(QStringLiteral("guid")), QStringLiteral("g-1"));
  EXPECT_EQ(recorded.query.queryItemValue(QStringLiteral("note"), QUrl::FullyDecoded), QStringLiteral("two words"));
  EXPECT_TRUE(recorded.query.hasQueryItem(QStringLiteral("empty")));
  const QList<QByteArray> names{"Host", "X-Zulu", "credential_2", "Credential-2", "content-type", "Content-Length"};
  ASSERT_EQ(recorded.headers.size(), names.size());
  // Names are recorded in the order and spelling of the wire, so credential_2 and Credential-2
  // remain two separate headers. The lookups below ignore case.
  for (qsizetype i = 0; i < names.size(); ++i) EXPECT_EQ(recorded.headers[i].first, names[i]) << i;
  EXPECT_EQ(recorded.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(recorded.header("CREDENTIAL-2"), "abc");
  // A lookup needs the full name; the beginning of a longer one does not match.
  EXPECT_FALSE(recorded.hasHeader("Credential"));
  EXPECT_EQ(recorded.body, body);
  ASSERT_EQ(seenAtSignal.size(), 1);
  EXPECT_EQ(seenAtSignal.first().body, body);

  server_.clearRequests();
  EXPECT_TRUE(server_.requests().isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Connections: keep-alive, delays, dropped replies, chunked bodies

TEST_F(SimServerTest, KeepAliveServesSeveralRequestsOnOneConnectionInOrder) {
  server_.route("GET", QStringLiteral("/echo"), [](const SimRequest& request) {
    return textReply(request.query.queryItemValue(QStringLiteral("n")).toUtf8());
  });
  // A delay of 0 means no delay, so setting it must leave the replies as they are.
  server_.setDelay(QStringLiteral("/echo"), 0);
  RawClient client(server_.port());
  ASSERT_TRUE(client.ready());

  client.send(get("/echo?n=1"));
  const auto first = client.read();
  client.send(get("/echo?n=2") + get("/echo?n=3"));  // pipelined
  // Both requests went out in one write, so their replies may arrive together. Each read takes one
  // and leaves the other in the client's buffer.
  const auto second = client.read();
  const auto third = client.read();

  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->body, "1");
  EXPECT_EQ(second->body, "2");
  EXPECT_EQ(third->body, "3");
  EXPECT_EQ(first->header("Content-Length"), "1");
  EXPECT_EQ(first->header("Content-Type"), "text/plain");
  // Three replies have gone out and the connection is still open; only the request with
  // "Connection: close" below ends it.
  EXPECT_EQ(client.socket().state(), QAbstractSocket::ConnectedState);

  client.send(get("/echo?n=4", "Connection: close\r\n"));
  const auto last = client.read();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->body, "4");
  EXPECT_EQ(last->header("Connection"), "close");
  EXPECT_TRUE(client.waitDisconnected());
}

// A body that fills the buffer exactly becomes the request's body as it is; one with a request
// behind it is cut out. Both must hand each handler its own bytes and nothing else.
TEST_F(SimServerTest, PipelinedBodiesReachEachRequestWhole) {
  QList<QByteArray> bodies;
  server_.route("POST", QStringLiteral("/echo"), [&bodies](const SimRequest& request) {
    bodies << request.body;
    return textReply(QByteArray::number(request.body.size()));
  });
  RawClient client(server_.port());
  ASSERT_TRUE(client.ready());
  // At 307200 bytes, the body is large enough to arrive in several pieces, so the server has to
  // put it together.
  const QByteArray large(300 * 1024, 'x');
  // The return type is spelled out so that the result is a QByteArray even where Qt's string
  // builder is enabled. A deduced type could then refer to temporaries that are gone when the
  // lambda returns.
  const auto post = [](const QByteArray& body) -> QByteArray {
    return "POST /echo HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
  };
  const QByteArray third = post("third");

  // The third request lacks its last 2 bytes, so the server sees "thi" of "third" behind two
  // complete requests. It must answer those two and keep the rest until "rd" arrives.
  client.send(post("first") + post(large) + third.left(third.size() - 2));
  const auto first = client.read();
  const auto second = client.read();
  client.send(third.right(2));
  const auto last = client.read();

  ASSERT_TRUE(first && second && last);
  EXPECT_EQ(second->body, QByteArray::number(large.size()));
  // The handler collected the bodies in the order it was called, so this checks their content as
  // well as their sequence.
  EXPECT_EQ(bodies, QList<QByteArray>({"first", large, "third"}));
}

TEST_F(SimServerTest, DelayedReplyComesLateWhileTheServerKeepsAnswering) {
  server_.route("GET", QStringLiteral("/slow"), [](const SimRequest&) { return textReply("slow"); });
  server_.setDelay(QStringLiteral("/slow"), 400);

  // The clock starts before the slow request is sent, so the full 400 ms of delay lie inside the
  // time measured.
  QElapsedTimer clock;
  clock.start();
  RawClient slow(server_.port());
  slow.send(get("/slow"));
  // Meanwhile another client is served at once.
  const HttpOutcome quick = fetch(manager_, requestTo(server_, QStringLiteral("/utc_time")));
  const qint64 quickDone = clock.elapsed();
  const auto late = slow.read();
  const qint64 slowDone = clock.elapsed();

  EXPECT_EQ(quick.status, 200);
  // The limit lies below the delay of 400 ms, so the quick reply cannot have waited for the slow
  // one.
  EXPECT_LT(quickDone, 300);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->body, "slow");
  EXPECT_GE(slowDone, 400);
  // The request was on record while its reply was still held back.
  EXPECT_EQ(server_.requests(QStringLiteral("/slow")).size(), 1);

  // Setting the delay to 0 takes it away again for this path.
  server_.setDelay(QStringLiteral("/slow"), 0);
  clock.restart();
  EXPECT_EQ(fetch(manager_, requestTo(server_, QStringLiteral("/slow"))).body, "slow");
  EXPECT_LT(clock.elapsed(), 300);
}

TEST_F(SimServerTest, AHeldReplyGoesOutOnReleaseAndOneWhoseClientLeftIsDropped) {
  server_.route("GET", QStringLiteral("/held"), [](const SimRequest&) { return textReply("held"); });
  // Unlike a delay, a hold has no time limit: the replies on this path stay back until release()
  // is called.
  server_.hold(QStringLiteral("/held"));
  RawClient waiting(server_.port());
  RawClient leaving(server_.port());
  ASSERT_TRUE(waiting.ready() && leaving.ready());
  waiting.send(get("/held"));
  leaving.send(get("/held"));
  // Both requests must have reached the server before one client leaves; otherwise the test would
  // not cover a held reply that has lost its connection.
  ASSERT_TRUE(waitUntil([this] { return server_.heldCount(QStringLiteral("/held")) == 2; }));
  // Other paths are answered meanwhile.
  EXPECT_EQ(fetch(manager_, requestTo(server_, QStringLiteral("/utc_time"))).status, 200);
  leaving.socket().abort();
  ASSERT_TRUE(waitUntil([this] { return server_.requests(QStringLiteral("/held")).size() == 2; }));

  // Sends the waiting client's reply, drops the one whose connection is gone, and lifts the hold
  // from the path.
  server_.release(QStringLiteral("/held"));
  const auto answered = waiting.read();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->body, "held");
  EXPECT_EQ(server_.heldCount(QStringLiteral("/held")), 0);
  // Released for good: the next request is answered at once.
  EXPECT_EQ(fetch(manager_, requestTo(server_, QStringLiteral("/held"))).body, "held");
}

TEST_F(SimServerTest, ReplyOwnDelayIsHonoured) {
  SimReply reply = textReply("later");
  // This delay belongs to a single reply, whereas setDelay applies to a path.
  reply.delayMs = 250;
  server_.script(QStringLiteral("/later"), reply);

  const HttpOutcome outcome = fetch(manager_, requestTo(server_, QStringLiteral("/later")));

  EXPECT_EQ(outcome.body, "later");
  EXPECT_GE(outcome.elapsedMs, 250);
}

TEST_F(SimServerTest, CloseWithoutReplyDropsTheConnectionWithNoBytes) {
  SimReply drop;
  drop.closeWithoutReply = true;
  server_.script(QStringLiteral("/utc_time"), drop);

  // Only a raw socket can show that not a single byte was sent; Qt's client would report just an
  // error.
  RawClient client(server_.port());
  ASSERT_TRUE(client.ready());
  client.send(get("/utc_time"));

  EXPECT_TRUE(client.waitDisconnected());
  EXPECT_TRUE(client.unread().isEmpty());
  EXPECT_EQ(server_.requests(QStringLiteral("/utc_time")).size(), 1);

  // Qt's client sees a transport failure, not an HTTP status. (It quietly retries a GET once on
  // a new connection, so a drop meant for a GET must be a route, not a single scripted reply.)
  server_.route({}, QStringLiteral("/gone"), [drop](const SimRequest&) { return drop; });
  for (const QByteArray& method : {QByteArray("GET"), QByteArray("POST")}) {
    const HttpOutcome outcome = fetch(manager_, requestTo(server_, QStringLiteral("/gone")), method, "a=1");
    EXPECT_EQ(outcome.error, QNetworkReply::RemoteHostClosedError) << method.constData();
    // No HTTP reply came, so there is no status to read and it stays at 0.
    EXPECT_EQ(outcome.status, 0) << method.constData();
  }
}

TEST_F(SimServerTest, ChunkedBodyIsRefusedWith411AndTheConnectionEnds) {
  RawClient client(server_.port());
  ASSERT_TRUE(client.ready());
  // A chunked request announces no total length, and the server answers 411, Length Required,
  // rather than decode it.
  client.send("POST /activities/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");

  const auto response = client.read();

  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 411);
  // The connection has to end, because the chunk data still on it would otherwise be read as the
  // start of the next request.
  EXPECT_TRUE(client.waitDisconnected());
}

TEST_F(SimServerTest, MalformedRequestLineIs400) {
  RawClient client(server_.port());
  ASSERT_TRUE(client.ready());
  client.send("NONSENSE\r\n\r\n");

  const auto response = client.read();

  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 400);
  EXPECT_TRUE(client.waitDisconnected());
  // A line that cannot be split into a request has nothing to record, so it is answered but not
  // logged.
  EXPECT_TRUE(server_.requests().isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Start and stop

TEST_F(SimServerTest, StopClosesOpenConnectionsAndRefusesNewOnes) {
  // The port is noted now because port() gives 0 once the server has stopped.
  const quint16 port = server_.port();
  RawClient open(port);
  ASSERT_TRUE(open.ready());

  server_.stop();

  EXPECT_TRUE(open.waitDisconnected());
  QTcpSocket late;
  late.connectToHost(QHostAddress::LocalHost, port);
  // waitForConnected does its own blocking wait, without the event loop. That suits a refusal,
  // which comes from the system and not from the server.
  EXPECT_TRUE(late.waitForConnected(1000) == false);
  EXPECT_EQ(late.error(), QAbstractSocket::ConnectionRefusedError);
  EXPECT_EQ(server_.port(), 0);

  // The server can come back on the same address, as a restarted one would.
  SimServer::Options again = server_.options();
  // Naming the old port makes the server come back at the address its clients already know.
  again.port = port;
  ASSERT_TRUE(server_.start(again));
  EXPECT_EQ(fetch(manager_, requestTo(server_, QStringLiteral("/utc_time"))).status, 200);
}

TEST(SimServerPorts, ClosedLocalPortRefusesAConnection) {
  const quint16 port = closedLocalPort();
  ASSERT_NE(port, 0);

  // The port is only known to be closed, not reserved, so the attempt follows at once.
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);

  EXPECT_FALSE(socket.waitForConnected(1000));
  EXPECT_EQ(socket.error(), QAbstractSocket::ConnectionRefusedError);
}

TEST(SimServerPorts, AFixedPortIsUsedAndATakenOneFails) {
  SimServer first;
  ASSERT_TRUE(first.start({}));
  SimServer::Options same;
  same.port = first.port();
  SimServer second;
  // The first server still holds the port, so the second cannot start, and its own port stays at
  // 0.
  EXPECT_FALSE(second.start(same));
  EXPECT_EQ(second.port(), 0);

  const quint16 freed = closedLocalPort();
  SimServer::Options fixed;
  fixed.port = freed;
  SimServer third;
  ASSERT_TRUE(third.start(fixed));
  EXPECT_EQ(third.port(), freed);
  EXPECT_EQ(third.baseUrl(), QStringLiteral("http://127.0.0.1:%1").arg(freed));
}

// ---------------------------------------------------------------------------------------------
// HTTPS

class SimServerTlsTest : public ::testing::Test {
 protected:
  // Qt's default TLS configuration belongs to the whole process. A test here adds an authority to
  // it, and without this step later tests would go on trusting that authority.
  void TearDown() override { QSslConfiguration::setDefaultConfiguration(defaultTls_); }

  // The authority is added to this one request only, so other connections do not come to trust it.
  QNetworkRequest trustingRequest(const SimServer& server, const QSslCertificate& authority) {
    QNetworkRequest request(QUrl(server.baseUrl() + QStringLiteral("/utc_time")));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificate(authority);
    request.setSslConfiguration(tls);
    return request;
  }

  // Initialised when the fixture is built, before the test body can change the default.
  QSslConfiguration defaultTls_ = QSslConfiguration::defaultConfiguration();
  QNetworkAccessManager manager_;
};

TEST_F(SimServerTlsTest, UtcTimeOverHttpsWithACertificateFromATrustedAuthority) {
  const TestAuthority authority = makeAuthority(QStringLiteral("Keltrin Test Root"));
  SimServer server;
  SimServer::Options options;
  options.tls =
      authority.issue(QStringLiteral("127.0.0.1"), {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")});
  ASSERT_TRUE(server.start(options));
  EXPECT_TRUE(server.isTls());
  EXPECT_TRUE(server.baseUrl().startsWith(QStringLiteral("https://127.0.0.1:")));
  server.setFixedClock(QDateTime(QDate(2030, 12, 31), QTime(23, 59, 59, 999), Qt::UTC));

  const HttpOutcome trusted = fetch(manager_, trustingRequest(server, authority.identity.certificate));

  EXPECT_EQ(trusted.error, QNetworkReply::NoError);
  EXPECT_EQ(trusted.status, 200);
  EXPECT_EQ(trusted.body, "Time: 2030-12-31 23:59:59.999<br>");
  ASSERT_EQ(server.requests().size(), 1);
  EXPECT_TRUE(server.requests().first().tls);

  // Without the authority the same server is refused: the handshake really used that certificate.
  QNetworkAccessManager fresh;
  const HttpOutcome untrusted = fetch(fresh, QNetworkRequest(QUrl(server.baseUrl() + QStringLiteral("/utc_time"))));
  EXPECT_EQ(untrusted.error, QNetworkReply::SslHandshakeFailedError);
}

TEST_F(SimServerTlsTest, SelfSignedServerIsReachedByIgnoringExactlyItsErrors) {
  const TlsIdentity identity = makeSelfSigned(QStringLiteral("sim"), {QStringLiteral("127.0.0.1")});
  SimServer server;
  SimServer::Options options;
  options.tls = identity;
  ASSERT_TRUE(server.start(options));

  std::unique_ptr<QNetworkReply> reply(
      manager_.get(QNetworkRequest(QUrl(server.baseUrl() + QStringLiteral("/utc_time")))));
  // Only this error on exactly this certificate is ignored. Any other problem, such as a host name
  // that does not match, would still fail the request.
  reply->ignoreSslErrors({QSslError(QSslError::SelfSignedCertificate, identity.certificate)});
  ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));

  EXPECT_EQ(reply->error(), QNetworkReply::NoError);
  EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
  // Confirms that the certificate seen by the client is the one the server was given.
  EXPECT_EQ(reply->sslConfiguration().peerCertificate(), identity.certificate);
}

TEST_F(SimServerTlsTest, NewIdentityIsPresentedToLaterConnections) {
  const TlsIdentity before = makeSelfSigned(QStringLiteral("sim"), {QStringLiteral("127.0.0.1")});
  // Both identities have the same names, so they can be told apart only by their certificates'
  // content, which the digests below compare.
  const TlsIdentity after = makeSelfSigned(QStringLiteral("sim"), {QStringLiteral("127.0.0.1")});
  SimServer server;
  SimServer::Options options;
  options.tls = before;
  ASSERT_TRUE(server.start(options));

  RawClient first(server.port(), true);
  ASSERT_TRUE(first.ready());
  // The first connection is already encrypted at this point, so the change can only concern
  // handshakes that come later.
  server.setTlsIdentity(after);
  RawClient second(server.port(), true);
  ASSERT_TRUE(second.ready());

  auto fingerprint = [](RawClient& client) {
    // The cast holds because both clients were opened with TLS, for which RawClient creates a
    // QSslSocket.
    return static_cast<QSslSocket&>(client.socket()).peerCertificate().digest(QCryptographicHash::Sha1);
  };
  EXPECT_EQ(fingerprint(first), before.certificate.digest(QCryptographicHash::Sha1));
  EXPECT_EQ(fingerprint(second), after.certificate.digest(QCryptographicHash::Sha1));
  EXPECT_NE(fingerprint(first), fingerprint(second));

  // The renewed server still speaks HTTP over the new connection.
  second.send(get("/utc_time"));
  const auto response = second.read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
}

// ---------------------------------------------------------------------------------------------
// Certificates

bool hasError(const QList<QSslError>& errors, QSslError::SslError kind) {
  for (const QSslError& error : errors) {
    if (error.error() == kind) return true;
  }
  return false;
}

TEST_F(SimServerTlsTest, SelfSignedCertificateCarriesItsNamesAndIsNotTrusted) {
  const TlsIdentity identity =
      makeSelfSigned(QStringLiteral("Reader Test"), {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")});
  const QSslCertificate& cert = identity.certificate;

  EXPECT_FALSE(cert.isNull());
  EXPECT_TRUE(cert.isSelfSigned());
  EXPECT_EQ(cert.subjectInfo(QSslCertificate::CommonName), QStringList{QStringLiteral("Reader Test")});
  EXPECT_EQ(cert.issuerDisplayName(), cert.subjectDisplayName());
  const auto names = cert.subjectAlternativeNames();
  EXPECT_TRUE(names.values(QSsl::IpAddressEntry).contains(QStringLiteral("127.0.0.1")));
  EXPECT_TRUE(names.values(QSsl::DnsEntry).contains(QStringLiteral("localhost")));
  // An address belongs under the IP entries only; it must not be listed as a DNS name as well.
  EXPECT_FALSE(names.values(QSsl::DnsEntry).contains(QStringLiteral("127.0.0.1")));
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // The certificate must have been valid for nearly an hour already, so a client whose clock runs
  // a little behind still accepts it.
  EXPECT_LE(cert.effectiveDate(), now.addSecs(-3500));
  EXPECT_GE(cert.expiryDate(), now.addDays(364));
  // Together with the line above, this places the expiry about 365 days ahead, with a day to spare
  // on either side.
  EXPECT_LE(cert.expiryDate(), now.addDays(366));
  EXPECT_EQ(identity.key.algorithm(), QSsl::Ec);
  EXPECT_EQ(identity.key.type(), QSsl::PrivateKey);

  EXPECT_TRUE(hasError(QSslCertificate::verify({cert}, QStringLiteral("127.0.0.1")), QSslError::SelfSignedCertificate));

  // Each call is a new key and serial.
  const TlsIdentity again =
      makeSelfSigned(QStringLiteral("Reader Test"), {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")});
  // Two certificates with the same names must still differ, or a renewed identity could not be
  // told from the old one.
  EXPECT_NE(again.certificate.serialNumber(), cert.serialNumber());
  EXPECT_NE(again.certificate.publicKey().toDer(), cert.publicKey().toDer());
}

TEST_F(SimServerTlsTest, IssuedCertificateVerifiesAgainstItsAuthorityOnly) {
  const TestAuthority authority = makeAuthority(QStringLiteral("Keltrin Test Root"));
  const TlsIdentity issued =
      authority.issue(QStringLiteral("sim.local"), {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")});
  const QSslCertificate& root = authority.identity.certificate;

  EXPECT_TRUE(root.isSelfSigned());
  bool caFlag = false;
  for (const QSslCertificateExtension& extension : root.extensions()) {
    if (extension.name() == QStringLiteral("basicConstraints")) {
      // Qt gives the basicConstraints extension as a map, in which "ca" says whether the
      // certificate may sign others.
      caFlag = extension.value().toMap().value(QStringLiteral("ca")).toBool();
    }
  }
  EXPECT_TRUE(caFlag);
  EXPECT_FALSE(issued.certificate.isSelfSigned());
  EXPECT_EQ(issued.certificate.issuerDisplayName(), QStringLiteral("Keltrin Test Root"));
  EXPECT_EQ(issued.certificate.issuerInfo(QSslCertificate::CommonName), root.subjectInfo(QSslCertificate::CommonName));
  // The root signs the certificate directly, so there is no certificate in between for a server to
  // send along.
  EXPECT_TRUE(issued.chain.isEmpty());

  // Unknown authority before it is trusted...
  const auto before = QSslCertificate::verify({issued.certificate}, QStringLiteral("127.0.0.1"));
  // Either error means that the issuer is unknown. Which one is reported is up to the TLS library,
  // so both are accepted.
  EXPECT_TRUE(hasError(before, QSslError::UnableToGetLocalIssuerCertificate) ||
              hasError(before, QSslError::UnableToVerifyFirstCertificate))
      << before.size();

  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.addCaCertificate(root);
  // QSslCertificate::verify takes no configuration and uses the default one, so the authority has
  // to be added there. TearDown puts the old default back.
  QSslConfiguration::setDefaultConfiguration(tls);
  // ...valid for both of its names afterwards, and for no other.
  for (const QString& host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
    const auto errors = QSslCertificate::verify({issued.certificate}, host);
    EXPECT_TRUE(errors.isEmpty()) << host.toStdString() << ": "
                                  << (errors.isEmpty() ? "" : errors.first().errorString().toStdString());
  }
  EXPECT_TRUE(hasError(QSslCertificate::verify({issued.certificate}, QStringLiteral("example.org")),
                       QSslError::HostNameMismatch));

  // A certificate from a different authority with the same name is not vouched for by this one.
  const TestAuthority impostor = makeAuthority(QStringLiteral("Keltrin Test Root"));
  // The issuer's name is the same, but another key made the signature, so a check by name alone
  // would wrongly accept this certificate.
  const TlsIdentity forged = impostor.issue(QStringLiteral("sim.local"), {QStringLiteral("127.0.0.1")});
  EXPECT_FALSE(QSslCertificate::verify({forged.certificate}, QStringLiteral("127.0.0.1")).isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Credential digests (expected values computed independently with Python's hashlib)

struct DigestCase {
  // One credential and text with the two digests expected for them, both in base64.
  const char* name;
  QString credential;
  QString text;
  const char* form;
  const char* header;
};

TEST_F(SimServerTest, DigestsMatchIndependentlyComputedValues) {
  const QList<DigestCase> cases{
      {"ascii", QString::fromLatin1(kCredential), QStringLiteral("action=upload&badge=42"), "PHBBD4+FZRYSC8WfvwXxew==",
       "vndInf80BPDZXkb3jGuHkSYd9A+Hqmwfg9RLS3f6QNw="},
      {"non-ascii", QString::fromLatin1(kCredential), QString::fromUtf8("Zo\u00eb \u00dcnal \u00df"),
       "0L6GgkpxIIf66Z8LOQnssA==", "QMoNCUPI7YL3FfjZjtTGKcf8dML6fNTekBecTccpc6g="},
      {"surrogate pair", QString::fromLatin1(kCredential), QString::fromUtf8("badge \U0001F600"),
       "9asx0b0dLacqJ52S+eHtwQ==", "3nbrpAj7hQ9+2ewjalzzkbNxoOeQhu8NNCX5xt5oTuI="},
      {"empty text", QString::fromLatin1(kCredential), QString(), "6nEvlkBmbFOaz9yGac4A6X==",
       "JVyxH0vdbwhASj38OL93Pi1y1AMkVwA97TyWm1RYphc="},
      {"empty credential", QString(), QStringLiteral("x=1"), "x2PDPh4O5R45bzw5vQC4Qa==",
       "4HpCVajZLnpKfraD1ukHquD5i83v2UEpRrkSrHqIDSY="},
  };
  for (const DigestCase& c : cases) {
    // Each case sets its own credential, and the last one leaves it empty. That is why it is set
    // back after the loop, before the next comparison.
    server_.setDeviceCredential(c.credential);
    EXPECT_EQ(server_.formDigest(c.text), QString::fromLatin1(c.form)) << c.name;
    EXPECT_EQ(server_.headerDigest(c.text), QString::fromLatin1(c.header)) << c.name;
  }
  // MD5 over UTF-8 for the non-ASCII text would be /KOg3H4BLJ4tsoYEFPBDFQ==: the form digest is not that.
  server_.setDeviceCredential(QString::fromLatin1(kCredential));
  EXPECT_NE(server_.formDigest(QString::fromUtf8("Zo\u00eb \u00dcnal \u00df")),
            QStringLiteral("/KOg3H4BLJ4tsoYEFPBDFQ=="));
}

TEST_F(SimServerTest, HeaderDigestCheckNeedsBothHeadersOverTheBodyAsSent) {
  // UTF-8 bytes of "Zoë Ünal ß": the check must hash the wire bytes of the body.
  const QByteArray body = QString::fromUtf8("Zo\u00eb \u00dcnal \u00df").toUtf8();
  // This is the header digest of the "non-ascii" case in the test above, where it belongs to the
  // same text and the fixture's credential.
  const QByteArray good = "QMoNCUPI7YL3FfjZjtTGKcf8dML6fNTekBecTccpc6g=";
  // Builds a request by hand, so that the check can be tried on header combinations without
  // sending them.
  auto requestWith = [&](QList<QPair<QByteArray, QByteArray>> headers, QByteArray withBody) {
    SimRequest request;
    request.method = "POST";
    request.headers = std::move(headers);
    request.body = std::move(withBody);
    return request;
  };

  struct Case {
    const char* name;
    SimRequest request;
    bool valid;
  };
  // Only the first case may pass. The others each break one thing: a header is missing, the two
  // headers disagree, or the body has grown since the digest was taken.
  const QList<Case> cases{
      {"both right", requestWith({{"credential_2", good}, {"Credential-2", good}}, body), true},
      {"only credential_2", requestWith({{"credential_2", good}}, body), false},
      {"only Credential-2", requestWith({{"Credential-2", good}}, body), false},
      {"one differs", requestWith({{"credential_2", good}, {"Credential-2", "AAAA" + good.mid(4)}}, body), false},
      {"body changed", requestWith({{"credential_2", good}, {"Credential-2", good}}, body + "&x=1"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(server_.headerDigestValid(c.request), c.valid) << c.name;

  // Over the wire, as a reader sends it.
  RawClient client(server_.port());
  ASSERT_TRUE(client.ready());
  client.send("POST /activities/ HTTP/1.1\r\ncredential_2: " + good + "\r\nCredential-2: " + good +
              "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
  // Nothing is routed at this path, so only the arrival of a reply matters here and not its
  // status. The request is logged either way.
  ASSERT_TRUE(client.read());
  ASSERT_EQ(server_.requests().size(), 1);
  EXPECT_TRUE(server_.headerDigestValid(server_.requests().first()));
  server_.setDeviceCredential(QStringLiteral("another"));
  // The logged request is the same as before and only the credential has changed, so the check
  // uses the credential in force when it is called and not the one at the time of the request.
  EXPECT_FALSE(server_.headerDigestValid(server_.requests().first()));
}

}  // namespace
}  // namespace keltrin::sim
