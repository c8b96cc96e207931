#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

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
  RawServer() { EXPECT_TRUE(listener_.listen(QHostAddress::LocalHost, 0)); }

  QUrl url(const QString& pathAndQuery = QStringLiteral("/all_lists")) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(listener_.serverPort()).arg(pathAndQuery));
  }

  // Answers with `reply` once the request's head has come; closes afterwards when `close`.
  void answer(QByteArray reply, bool close, int piece = 7) {
    QObject::connect(&listener_, &QTcpServer::newConnection, &listener_, [this, reply, close, piece] {
      QTcpSocket* socket = listener_.nextPendingConnection();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, reply, close, piece] {
        received_ += socket->readAll();
        if (answered_ || !received_.contains("\r\n\r\n")) return;
        answered_ = true;
        send(socket, reply, 0, close, piece);
      });
    });
  }

  const QByteArray& received() const { return received_; }

 private:
  void send(QTcpSocket* socket, QByteArray reply, qsizetype from, bool close, int piece) {
    if (from >= reply.size()) {
      if (close) socket->disconnectFromHost();
      return;
    }
    socket->write(reply.mid(from, piece));
    socket->flush();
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
  struct Case {
    const char* name;
    QByteArray reply;
    bool close;
    HttpResult::Failure failure;
    int status;
    QByteArray body;
    qint64 contentLength;
  };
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
    RawServer server;
    server.answer(c.reply, c.close);
    const Exchanged got = exchange(server.url(QStringLiteral("/all_lists?x=1")));
    EXPECT_EQ(got.result.failure, c.failure) << got.result.errorText.toStdString();
    EXPECT_EQ(got.head.status, c.status);
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.result.bodyBytes, c.body.size());
    EXPECT_EQ(got.head.contentLength, c.contentLength);
    EXPECT_TRUE(server.received().startsWith("POST /all_lists?x=1 HTTP/1.1\r\nHost: 127.0.0.1:"));
    EXPECT_TRUE(server.received().contains("\r\nContent-Length: 12\r\n"));
    EXPECT_TRUE(server.received().endsWith("\r\n\r\n?reader_id=1"));
    EXPECT_EQ(server.received().count("Connection:"), 1);
  }
}

TEST(HttpStreamTest, ARefusedConnectionAndAStopEndTheExchange) {
  const Exchanged refused = exchange(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(testing::closedPort())));
  EXPECT_EQ(refused.result.failure, HttpResult::Failure::socket);
  EXPECT_FALSE(refused.result.headReceived);

  // A server that accepts and never answers: a stop ends the wait, and so does the idle limit.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()));
  bool stop = false;
  QTimer::singleShot(150, [&stop] { stop = true; });
  HttpStream::Options stopping;
  stopping.stopRequested = [&stop] { return stop; };
  const Exchanged stopped = exchange(url, stopping);
  EXPECT_TRUE(stopped.result.aborted);
  EXPECT_FALSE(stopped.result.headReceived);

  HttpStream::Options impatient;
  impatient.idleTimeoutMs = 200;
  const Exchanged idle = exchange(url, impatient);
  EXPECT_EQ(idle.result.failure, HttpResult::Failure::timeout);

  const Exchanged notHttp = exchange(QUrl(QStringLiteral("ftp://127.0.0.1/")));
  EXPECT_EQ(notHttp.result.failure, HttpResult::Failure::format);
}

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

class HttpStreamTlsTest : public testing::ServerLinkTest {};

TEST_F(HttpStreamTlsTest, AnUntrustedCertificatePassesOnlyWhenTheLinksPolicyAcceptsIt) {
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

  EXPECT_EQ(get().first.failure, HttpResult::Failure::handshake);
  NetworkFactory::instance().setCertificateOverride(
      [&identity](const QSslCertificate& leaf, const QString& host, int port) {
        return leaf == identity.certificate && host == QLatin1String("127.0.0.1") && port > 0;
      });
  const auto [result, body] = get();
  EXPECT_EQ(result.failure, HttpResult::Failure::none) << result.errorText.toStdString();
  EXPECT_TRUE(body.startsWith("Time: "));
  EXPECT_EQ(server->requests(QStringLiteral("/utc_time")).size(), 1);
}

}  // namespace
}  // namespace ktr
