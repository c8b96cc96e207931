/*
 * Runs HttpStream::exchange against servers on the loopback address and checks the result, the
 * head and the body it hands over. One server class plays back fixed bytes in small pieces, to try
 * parsing, limits and early ends; the other reads whole requests and keeps its connections, to try
 * a Connection shared by several posts. Both live in the test's own thread and share its event
 * loop with the client, so they act only while the test waits for an exchange or a condition. What
 * a server is to answer therefore has to be set before the exchange that meets it.
 */
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "ktr_server_sync/server/http_stream.h"
#include "ktr_server_sync/tests/server_test_support.h"
#include "tools/sim_server/sim_tls.h"

namespace ktr {
namespace {

using testing::run;
using testing::spinUntil;

// A server that answers one connection with raw bytes, a few at a time so the reply arrives in
// pieces that cut through lines and chunks, and records what the client sent.
class RawServer {
 public:
  // Port 0 lets the system pick a free port, so the address is known only from url().
  RawServer() { EXPECT_TRUE(listener_.listen(QHostAddress::LocalHost, 0)); }

  QUrl url(const QString& pathAndQuery = QStringLiteral("/all_lists")) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(listener_.serverPort()).arg(pathAndQuery));
  }

  // Answers with `reply` `delayMs` after the request's head has come; closes afterwards when
  // `close`.
  void answer(QByteArray reply, bool close, int piece = 7, int delayMs = 0) {
    // The handlers capture the reply by value, so the caller's bytes need not outlive this call.
    // Call it before the request is made: a connection that arrives earlier finds no handler.
    QObject::connect(&listener_, &QTcpServer::newConnection, &listener_, [this, reply, close, piece, delayMs] {
      QTcpSocket* socket = listener_.nextPendingConnection();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, reply, close, piece, delayMs] {
        received_ += socket->readAll();
        // The head can arrive over several reads, so the search runs over all that was received so
        // far. answered_ belongs to the server, not the socket: later bytes are still recorded,
        // but nothing is answered twice.
        if (answered_ || !received_.contains("\r\n\r\n")) return;
        answered_ = true;
        // The socket is the timer's context, so a socket destroyed during the delay cancels the
        // answer instead of leaving a dangling pointer.
        QTimer::singleShot(delayMs, socket, [=, this] { send(socket, reply, 0, close, piece); });
      });
    });
  }

  const QByteArray& received() const { return received_; }

 private:
  // Writes one piece and schedules itself for the rest. A reply of 50 bytes with a piece of 7 goes
  // out from offsets 0, 7 and so on to 49, the last piece being a single byte; at 56 it is past
  // the end and closes if asked. An empty reply gets there at once and writes nothing.
  void send(QTcpSocket* socket, QByteArray reply, qsizetype from, bool close, int piece) {
    if (from >= reply.size()) {
      if (close) socket->disconnectFromHost();
      return;
    }
    socket->write(reply.mid(from, piece));
    // Flushing hands each piece to the system now; otherwise pieces could gather in the socket's
    // buffer and go out together.
    socket->flush();
    // Going back through the event loop gives the client, in the same thread, a chance to read
    // between two pieces.
    QTimer::singleShot(0, socket, [=, this] { send(socket, reply, from + piece, close, piece); });
  }

  QTcpServer listener_;
  QByteArray received_;
  bool answered_ = false;
};

struct Exchanged {
  HttpStream::Result result;
  HttpStream::Head head;
  QByteArray body;
  int pieces = 0;
};

// Posts `body` without a kept connection and gathers what the callbacks receive. Both callbacks
// return true to let the exchange go on. The default body is 12 bytes long, which the framing test
// expects to find as the request's Content-Length; change them together.
Exchanged exchange(const QUrl& url, HttpStream::Options options = {}, QByteArray body = "?reader_id=1") {
  Exchanged out;
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Connection", "close"}};
  request.body = std::move(body);
  out.result = run(HttpStream::exchange(
      request, std::move(options),
      [&out](const HttpStream::Head& head) {
        out.head = head;
        return true;
      },
      [&out](QByteArrayView piece) {
        out.body += piece;
        ++out.pieces;
        return true;
      }));
  return out;
}

TEST(HttpStreamTest, ReadsEveryBodyFramingAndReportsBodiesCutShort) {
  // `close` tells whether the server ends the connection after the reply. Where it is false, the
  // exchange has to recognise the end, or the error, from the bytes alone. A contentLength of -1
  // stands for a head that gives no length.
  struct Case {
    const char* name;
    QByteArray reply;
    bool close;
    HttpResult::Failure failure;
    int status;
    QByteArray body;
    qint64 contentLength;
  };
  // In the chunked case, "5;name=x" announces "hello" and "6" announces " world", 11 bytes
  // together; the extension and the trailer must not show up in the body. In the cut short case 9
  // of 100 bytes come: the exchange fails, yet those 9 are still handed over and counted.
  const Case cases[] = {
      {"Content-Length", "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: 11\r\n\r\nhello world",
       false, HttpResult::Failure::none, 200, "hello world", 11},
      {"chunked with extensions and trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=x\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n",
       false, HttpResult::Failure::none, 200, "hello world", -1},
      {"until the connection closes", "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\n\r\nhello world", true,
       HttpResult::Failure::none, 200, "hello world", -1},
      {"an interim answer first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 500 Oops\r\nContent-Length: 4\r\n\r\nfail",
       false, HttpResult::Failure::none, 500, "fail", 4},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, HttpResult::Failure::none, 204, "", -1},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", true, HttpResult::Failure::protocol, 200,
       "only this", 100},
      {"chunked without its last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", true,
       HttpResult::Failure::protocol, 200, "hello", -1},
      {"a malformed chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n", false,
       HttpResult::Failure::protocol, 200, "", -1},
      {"no status line", "SSH-2.0-OpenSSH\r\n\r\n", true, HttpResult::Failure::protocol, 0, "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own server, as one answers only once.
    RawServer server;
    server.answer(c.reply, c.close);
    const Exchanged got = exchange(server.url(QStringLiteral("/all_lists?x=1")));
    EXPECT_EQ(got.result.failure, c.failure) << got.result.errorText.toStdString();
    EXPECT_EQ(got.head.status, c.status);
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.result.bodyBytes, c.body.size());
    EXPECT_EQ(got.head.contentLength, c.contentLength);
    // The port differs from run to run, so the comparison stops at the colon before it.
    EXPECT_TRUE(server.received().startsWith("POST /all_lists?x=1 HTTP/1.1\r\nHost: 127.0.0.1:"));
    EXPECT_TRUE(server.received().contains("\r\nContent-Length: 12\r\n"));
    EXPECT_TRUE(server.received().endsWith("\r\n\r\n?reader_id=1"));
    // The request already names a Connection header; the exchange must not add a second one.
    EXPECT_EQ(server.received().count("Connection:"), 1);
  }
}

// Goes through four ends without an answer: a refused connection, a stop, a time limit and a URL
// that is not HTTP. Each has to be told apart by its failure or by `aborted`.
TEST(HttpStreamTest, ARefusedConnectionAndAStopEndTheExchange) {
  const Exchanged refused = exchange(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(testing::closedPort())));
  EXPECT_EQ(refused.result.failure, HttpResult::Failure::socket);
  EXPECT_FALSE(refused.result.headReceived);

  // A server that accepts and never answers: a stop ends the wait, and so does the idle limit.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()));
  bool stop = false;
  // Fires while the exchange below waits. It writes to a local through a reference, so `stop` has
  // to live until then.
  QTimer::singleShot(150, [&stop] { stop = true; });
  HttpStream::Options stopping;
  stopping.stopRequested = [&stop] { return stop; };
  const Exchanged stopped = exchange(url, stopping);
  EXPECT_TRUE(stopped.result.aborted);
  EXPECT_FALSE(stopped.result.headReceived);

  HttpStream::Options impatient;
  impatient.idleTimeoutMs = 200;
  const Exchanged idle = exchange(url, impatient);
  // Checks only the kind of failure, not how long the wait took.
  EXPECT_EQ(idle.result.failure, HttpResult::Failure::timeout);

  const Exchanged notHttp = exchange(QUrl(QStringLiteral("ftp://127.0.0.1/")));
  EXPECT_EQ(notHttp.result.failure, HttpResult::Failure::format);
}

// The head takes 39 bytes, so in pieces of 7 the body is sent as "hel", "lo worl" and "d". The
// reader refuses the first piece it is given, and a count of 1 shows that it is not called again
// for what follows.
TEST(HttpStreamTest, AReaderThatSaysNoEndsTheExchange) {
  RawServer server;
  server.answer("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world", false);
  HttpRequest request;
  request.url = server.url();
  int pieces = 0;
  const HttpStream::Result result = run(HttpStream::exchange(
      request, {}, [](const HttpStream::Head&) { return true; },
      [&pieces](QByteArrayView) {
        ++pieces;
        return false;
      }));
  EXPECT_TRUE(result.aborted);
  EXPECT_EQ(pieces, 1);
}

// A server that keeps its connections: it answers each whole request (head and Content-Length
// body) with the request's number, and follows a script for the odd one.
class KeepAliveServer {
 public:
  // Every value takes in the request and records its body; they differ in what follows.
  // closeUnanswered sends nothing back, while answerAndClose announces the close in its reply.
  enum class Then { keep, answerAndClose, closeUnanswered };

  KeepAliveServer() {
    EXPECT_TRUE(listener_.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&listener_, &QTcpServer::newConnection, &listener_, [this] {
      QTcpSocket* socket = listener_.nextPendingConnection();
      ++connections_;
      // One buffer for each connection, shared with the read handler, because a request may be
      // spread over several reads.
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        *buffer += socket->readAll();
        // One read can complete more than one request, so the loop goes on until the buffer holds
        // no whole one.
        for (;;) {
          const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
          if (headEnd < 0) return;
          const qsizetype at = buffer->indexOf("Content-Length: ");
          // Skips the 16 characters of "Content-Length: " and reads up to the line's end: for
          // "Content-Length: 3" that is one character. A match beyond the head lies in the body
          // and counts as no length. The search is case-sensitive, so the client has to spell the
          // header this way.
          const qsizetype length = at < 0 || at > headEnd ? 0 : buffer->mid(at + 16, buffer->indexOf("\r", at) - at - 16).toLongLong();
          if (buffer->size() < headEnd + 4 + length) return;
          // Recorded before the script is consulted, so a request that is closed unanswered still
          // takes a number.
          bodies_.append(buffer->mid(headEnd + 4, length));
          buffer->remove(0, headEnd + 4 + length);
          // One entry is used up by each request, not by each connection; a request sent again
          // therefore meets the next entry.
          const Then then = script_.isEmpty() ? Then::keep : script_.takeFirst();
          if (then == Then::closeUnanswered) {
            socket->disconnectFromHost();
            return;
          }
          const QByteArray body = QByteArray::number(bodies_.size());
          socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                        (then == Then::answerAndClose ? "\r\nConnection: close" : "") + "\r\n\r\n" + body);
          // disconnectFromHost lets the bytes already written go out before it closes, so the
          // reply is not lost.
          if (then == Then::answerAndClose) socket->disconnectFromHost();
        }
      });
    });
  }

  QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/upload").arg(listener_.serverPort())); }
  // What the next requests meet, in order; then each is answered and its connection kept.
  void script(QList<Then> next) { script_ = std::move(next); }
  // Closes every connection it holds, as a server does with idle ones.
  void closeIdle() {
    // Sockets from nextPendingConnection are children of the listener, so this reaches them
    // without a list of its own. For those already disconnected the call does nothing.
    for (QTcpSocket* socket : listener_.findChildren<QTcpSocket*>()) socket->disconnectFromHost();
  }
  // Counts connections accepted since the start, closed ones included.
  int connections() const { return connections_; }
  const QList<QByteArray>& bodies() const { return bodies_; }

 private:
  QTcpServer listener_;
  QList<Then> script_;
  QList<QByteArray> bodies_;
  int connections_ = 0;
};

struct Posted {
  HttpStream::Result result;
  QByteArray answer;
};

// Posts over `connection`, which the caller keeps between calls so that a later post can reuse it.
// Unlike exchange(), it sets no Connection header, as asking for a close would defeat the reuse.
Posted postOver(HttpStream::Connection& connection, const QUrl& url, QByteArray body) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.body = std::move(body);
  Posted out;
  out.result = run(HttpStream::exchange(
      request, {}, [](const HttpStream::Head&) { return true; },
      [&out](QByteArrayView piece) {
        out.answer += piece;
        return true;
      },
      &connection));
  return out;
}

TEST(HttpStreamTest, AKeptConnectionCarriesTheNextRequestUntilTheServerEndsIt) {
  using Then = KeepAliveServer::Then;
  KeepAliveServer server;
  HttpStream::Connection connection;
  // Larger than a read piece: the body goes out as it is, not copied into the head.
  QByteArray large(300 * 1024, Qt::Uninitialized);
  // The pattern repeats only every 256 bytes, so a piece lost, doubled or out of place is likely
  // to show in the comparison.
  for (qsizetype i = 0; i < large.size(); ++i) large[i] = char(i * 7);

  // The steps share one server and one connection, so their order matters: `connections` is a
  // running total and `answer` the number of the request. In the last step the sixth request is
  // recorded and dropped, then sent again on a fourth connection as the seventh, hence "7".
  const struct Step {
    const char* name;
    QList<Then> script;
    bool closeIdleFirst;
    QByteArray body;
    QByteArray answer;
    int connections;
  } steps[] = {
      {"the first request opens the connection", {}, false, "one", "1", 1},
      {"the next one rides it, a large body too", {}, false, large, "2", 1},
      {"a reply that says close ends it", {Then::answerAndClose}, false, "three", "3", 1},
      {"so the next request opens another", {}, false, "four", "4", 2},
      {"one the server closed while idle is not used", {}, true, "five", "5", 3},
      {"one closed on the request is replaced and the request sent again", {Then::closeUnanswered}, false, "six", "7", 4},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    server.script(step.script);
    // Closed without this side's event loop running: the next exchange finds out before it sends.
    if (step.closeIdleFirst) server.closeIdle();
    const Posted posted = postOver(connection, server.url(), step.body);
    EXPECT_EQ(posted.result.failure, HttpResult::Failure::none) << posted.result.errorText.toStdString();
    EXPECT_EQ(posted.answer, step.answer);
    EXPECT_EQ(server.connections(), step.connections);
    // For the request that was sent again, this shows that its body went out whole the second
    // time.
    EXPECT_EQ(server.bodies().last(), step.body);
  }
}

// The counterpart of the last step above: there the dropped connection had served before, here it
// is new. The script holds one entry, so a second try would be answered and the exchange would
// succeed.
TEST(HttpStreamTest, ANewConnectionClosedWithoutAReplyIsAFailureNotARetry) {
  KeepAliveServer server;
  server.script({KeepAliveServer::Then::closeUnanswered});
  HttpStream::Connection connection;
  const Posted posted = postOver(connection, server.url(), "once");
  EXPECT_EQ(posted.result.failure, HttpResult::Failure::socket);
  EXPECT_EQ(server.bodies().size(), 1) << "sent once";
}

TEST(HttpStreamTest, AHeaderWithALineBreakIsNotSent) {
  KeepAliveServer server;
  // The last value is given its length because a QByteArray built from a plain literal would end
  // at the zero byte.
  for (const QByteArray& value : {QByteArray("1\r\nX-Injected: yes"), QByteArray("1\nX: y"), QByteArray("a\0b", 3)}) {
    HttpRequest request;
    request.method = "POST";
    request.url = server.url();
    request.headers = {{"Reader-Id", value}};
    const HttpStream::Result result = run(HttpStream::exchange(
        request, {}, [](const HttpStream::Head&) { return true; }, [](QByteArrayView) { return true; }));
    EXPECT_EQ(result.failure, HttpResult::Failure::format);
  }
  // The header is refused before a connection is opened, not merely before the request is written.
  EXPECT_EQ(server.connections(), 0);
}

// The head limit bounds the wait for the answer's head, the stall limit the pauses in its body:
// a server that takes longer than the stall limit over what it was sent is waited for.
TEST(HttpStreamTest, TheHeadLimitAndTheStallLimitNameWhatTheyWaitedFor) {
  // The two limits differ in each case, so the error text shows which one ended the wait. In the
  // last case the answer starts after 800 ms, four times the stall limit of 200 but well within
  // the head limit of 5000, and must arrive whole.
  const struct Case {
    const char* name;
    QByteArray reply;
    int delayMs;
    int headMs;
    int idleMs;
    HttpResult::Failure failure;
    QString errorText;
  } cases[] = {
      {"nothing at all", "", 0, 300, 600, HttpResult::Failure::timeout, QStringLiteral("No answer within 300 ms")},
      {"a head, then nothing", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome", 0, 300, 600,
       HttpResult::Failure::timeout, QStringLiteral("The answer stalled for 600 ms")},
      {"the whole answer past the stall limit, within the head limit", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       800, 5000, 200, HttpResult::Failure::none, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server;
    // The piece size is the default, given only to reach the delay after it.
    server.answer(c.reply, false, 7, c.delayMs);
    HttpStream::Options options;
    options.headTimeoutMs = c.headMs;
    options.idleTimeoutMs = c.idleMs;
    const Exchanged got = exchange(server.url(), options);
    EXPECT_EQ(got.result.failure, c.failure);
    EXPECT_EQ(got.result.errorText, c.errorText);
  }
}

TEST(HttpStreamTest, AbortingRequestsInFlightEndsAnExchangeThatWaits) {
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  HttpRequest request;
  request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()));
  std::optional<HttpStream::Result> result;
  // The lambda has a name because a coroutine reads its captures from the lambda object, which
  // must outlive it; a temporary would be gone at the first suspension. `result` is filled only
  // once the exchange has ended, so the wait below can watch it.
  auto exchanging = [&request, &result]() -> QCoro::Task<void> {
    result = co_await HttpStream::exchange(request, {}, [](const HttpStream::Head&) { return true; },
                                           [](QByteArrayView) { return true; });
  };
  QCoro::Task<void> task = exchanging();
  // Waits for the connection to arrive, so that the abort meets an exchange already under way.
  ASSERT_TRUE(spinUntil([&silent] { return silent.hasPendingConnections(); }, 5000));
  EXPECT_EQ(NetworkFactory::instance().abortRequestsInFlight(), 1);
  ASSERT_TRUE(spinUntil([&result] { return result.has_value(); }, 1000)) << "the exchange still waits";
  EXPECT_TRUE(result->aborted);
  EXPECT_EQ(NetworkFactory::instance().abortRequestsInFlight(), 0) << "nothing is left running";
}

class HttpStreamTlsTest : public testing::ServerLinkTest {};

TEST_F(HttpStreamTlsTest, AnUntrustedCertificatePassesOnlyWhenTheLinksPolicyAcceptsIt) {
  // Self-signed for the very address the URL uses, so the host name matches and the missing trust
  // is what remains to fail.
  const keltrin::sim::TlsIdentity identity =
      keltrin::sim::makeSelfSigned(QStringLiteral("Keltrin Test"), {QStringLiteral("127.0.0.1")});
  auto server = startSimulator(identity);
  const QUrl url(server->baseUrl() + QStringLiteral("/utc_time"));
  HttpRequest request;
  request.url = url;
  const auto get = [&request] {
    QByteArray body;
    const HttpStream::Result result = run(HttpStream::exchange(
        request, {}, [](const HttpStream::Head&) { return true; },
        [&body](QByteArrayView piece) {
          body += piece;
          return true;
        }));
    return std::make_pair(result, body);
  };

  // No override is set yet, so this first try has to fail; it must stay ahead of the call that
  // installs one.
  EXPECT_EQ(get().first.failure, HttpResult::Failure::handshake);
  NetworkFactory::instance().setCertificateOverride(
      [&identity](const QSslCertificate& leaf, const QString& host, int port) {
        // Accepts this one certificate for this one host, not any certificate. `identity` is
        // captured by reference and has to live as long as the override can be called.
        return leaf == identity.certificate && host == QLatin1String("127.0.0.1") && port > 0;
      });
  const auto [result, body] = get();
  EXPECT_EQ(result.failure, HttpResult::Failure::none) << result.errorText.toStdString();
  EXPECT_TRUE(body.startsWith("Time: "));
  // Two tries but one recorded request: the failed handshake kept the first from reaching the
  // server.
  EXPECT_EQ(server->requests(QStringLiteral("/utc_time")).size(), 1);
}

}  // namespace
}  // namespace ktr
