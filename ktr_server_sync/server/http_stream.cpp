#include "ktr_server_sync/server/http_stream.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>

#include <qcoro/qcorosignal.h>

#include "ktr_server_sync/logging/redaction.h"
#include "ktr_server_sync/server/network_factory.h"

namespace ktr {
namespace {

// A reply head larger than this is not an answer of the server's.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;
constexpr qsizetype kReadPieceBytes = 64 * 1024;
constexpr int kStopPollMs = 100;

bool sameName(const QByteArray& a, const QByteArray& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// The reply as it arrives: status line, headers, then the body in whichever framing the head
// names. Pieces of the body go to the data handler as soon as they are complete.
class ReplyReader {
 public:
  enum class Outcome { reading, complete, aborted, malformed };

  ReplyReader(HttpStream::HeadHandler& onHead, HttpStream::DataHandler& onData, bool headRequest)
      : onHead_(onHead), onData_(onData), headRequest_(headRequest) {}

  Outcome outcome() const { return outcome_; }
  const QString& problem() const { return problem_; }
  bool headReceived() const { return headReceived_; }
  qint64 bodyBytes() const { return bodyBytes_; }
  bool receivedAny() const { return receivedAny_; }
  // Whether the connection may carry another request once this reply is complete: HTTP/1.1
  // unless the server said close, HTTP/1.0 only when it said keep-alive, never after a body that
  // ran until the connection closed.
  bool persistent() const { return persistent_; }

  void feed(QByteArrayView data) {
    receivedAny_ = receivedAny_ || !data.isEmpty();
    while (!data.isEmpty() && outcome_ == Outcome::reading) {
      switch (state_) {
        case State::statusLine:
        case State::headers:
        case State::chunkSize:
        case State::chunkEnd:
        case State::trailers: {
          const qsizetype end = data.indexOf('\n');
          const qsizetype take = end < 0 ? data.size() : end + 1;
          line_.append(data.first(take));
          data = data.sliced(take);
          if (line_.size() > kMaxHeadBytes) return fail(QStringLiteral("a line of the reply is too long"));
          if (end < 0) break;
          QByteArray line = std::exchange(line_, {});
          line.chop(1);
          if (line.endsWith('\r')) line.chop(1);
          takeLine(line);
          break;
        }
        case State::sizedBody:
        case State::chunkData: {
          const qsizetype take = qsizetype(std::min<qint64>(remaining_, data.size()));
          deliver(data.first(take));
          data = data.sliced(take);
          remaining_ -= take;
          if (remaining_ == 0) {
            if (state_ == State::sizedBody) {
              outcome_ = Outcome::complete;
            } else {
              state_ = State::chunkEnd;
            }
          }
          break;
        }
        case State::openBody:
          deliver(data);
          data = {};
          break;
      }
    }
  }

  // The server closed the connection: the end of a body that runs until then, else too soon.
  void close() {
    if (outcome_ != Outcome::reading) return;
    if (state_ == State::openBody) {
      outcome_ = Outcome::complete;
      return;
    }
    fail(headReceived_ ? QStringLiteral("the connection closed before the whole body arrived")
                       : QStringLiteral("the connection closed before a reply"));
  }

 private:
  enum class State { statusLine, headers, sizedBody, openBody, chunkSize, chunkData, chunkEnd, trailers };

  void fail(const QString& problem) {
    outcome_ = Outcome::malformed;
    problem_ = problem;
  }

  void deliver(QByteArrayView piece) {
    if (piece.isEmpty() || outcome_ != Outcome::reading) return;
    bodyBytes_ += piece.size();
    if (onData_ && !onData_(piece)) outcome_ = Outcome::aborted;
  }

  void takeLine(const QByteArray& line) {
    headBytes_ += line.size() + 2;
    switch (state_) {
      case State::statusLine: {
        if (line.isEmpty()) return;  // blank lines before a status line are tolerated
        const QList<QByteArray> parts = line.split(' ');
        bool ok = false;
        head_.status = parts.size() >= 2 && parts[0].startsWith("HTTP/1.") ? parts[1].toInt(&ok) : 0;
        if (!ok || head_.status < 100 || head_.status > 999) return fail(QStringLiteral("no HTTP status line"));
        http11_ = parts[0] == "HTTP/1.1";
        state_ = State::headers;
        return;
      }
      case State::headers:
        if (headBytes_ > kMaxHeadBytes) return fail(QStringLiteral("the reply head is too large"));
        if (!line.isEmpty()) {
          const qsizetype colon = line.indexOf(':');
          if (colon <= 0) return fail(QStringLiteral("a malformed reply header"));
          head_.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
          return;
        }
        return headEnded();
      case State::chunkSize: {
        const QByteArray size = line.split(';').first().trimmed();
        bool ok = false;
        remaining_ = size.toLongLong(&ok, 16);
        if (!ok || remaining_ < 0 || size.isEmpty()) return fail(QStringLiteral("a malformed chunk size"));
        state_ = remaining_ == 0 ? State::trailers : State::chunkData;
        return;
      }
      case State::chunkEnd:
        if (!line.isEmpty()) return fail(QStringLiteral("a chunk does not end where its size says"));
        state_ = State::chunkSize;
        return;
      case State::trailers:
        if (line.isEmpty()) outcome_ = Outcome::complete;
        return;
      default:
        return;
    }
  }

  void headEnded() {
    // An interim answer (100 Continue) is followed by the real one.
    if (head_.status >= 100 && head_.status < 200) {
      head_ = {};
      headBytes_ = 0;
      state_ = State::statusLine;
      return;
    }
    const QByteArray length = head_.header("Content-Length");
    if (!length.isEmpty()) {
      bool ok = false;
      head_.contentLength = length.toLongLong(&ok);
      if (!ok || head_.contentLength < 0) return fail(QStringLiteral("a malformed Content-Length"));
    }
    headReceived_ = true;
    const QByteArray connection = head_.header("Connection").toLower();
    persistent_ = http11_ ? !connection.contains("close") : connection.contains("keep-alive");
    if (onHead_ && !onHead_(head_)) {
      outcome_ = Outcome::aborted;
      return;
    }
    const bool noBody = headRequest_ || head_.status == 204 || head_.status == 304;
    if (noBody) {
      outcome_ = Outcome::complete;
    } else if (head_.header("Transfer-Encoding").toLower().contains("chunked")) {
      state_ = State::chunkSize;
    } else if (head_.contentLength >= 0) {
      remaining_ = head_.contentLength;
      state_ = State::sizedBody;
      if (remaining_ == 0) outcome_ = Outcome::complete;
    } else {
      state_ = State::openBody;
      persistent_ = false;
    }
  }

  HttpStream::HeadHandler& onHead_;
  HttpStream::DataHandler& onData_;
  bool headRequest_;
  State state_ = State::statusLine;
  Outcome outcome_ = Outcome::reading;
  QString problem_;
  QByteArray line_;
  qsizetype headBytes_ = 0;
  HttpStream::Head head_;
  bool headReceived_ = false;
  bool receivedAny_ = false;
  bool http11_ = false;
  bool persistent_ = false;
  qint64 remaining_ = 0;
  qint64 bodyBytes_ = 0;
};

// Whether a header's name or value would end its line early, or the head itself.
bool breaksHeader(const QByteArray& text) { return text.contains('\r') || text.contains('\n') || text.contains('\0'); }

// The request line and headers; the body follows in a write of its own.
QByteArray requestHead(const HttpRequest& request, const QUrl& url, bool tls, bool keepOpen) {
  QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
  if (target.isEmpty()) target = "/";
  if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
  QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
  if (host.contains(':')) host = '[' + host + ']';
  if (url.port() != -1 && url.port() != (tls ? 443 : 80)) host += ':' + QByteArray::number(url.port());

  QByteArray out = request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  bool hasLength = false;
  bool hasConnection = false;
  for (const auto& [name, value] : request.headers) {
    hasLength = hasLength || sameName(name, "Content-Length");
    hasConnection = hasConnection || sameName(name, "Connection");
    out += name + ": " + value + "\r\n";
  }
  if (!hasLength && (!request.body.isEmpty() || request.method == "POST" || request.method == "PUT")) {
    out += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
  }
  // One exchange per connection unless it is kept: the server closes it after the reply.
  if (!hasConnection && !keepOpen) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

// A kept connection still open as far as can be told without waiting: a close the server sent
// while it was idle is taken in now (as is anything else it sent, which no request asked for).
bool stillOpen(QTcpSocket* socket) {
  if (socket->state() != QAbstractSocket::ConnectedState) return false;
  socket->waitForReadyRead(0);
  return socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0;
}

HttpResult::Failure failureOf(QAbstractSocket::SocketError error) {
  switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::SocketAccessError:
    case QAbstractSocket::SocketResourceError:
      return HttpResult::Failure::socket;
    case QAbstractSocket::SocketTimeoutError:
      return HttpResult::Failure::timeout;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
      return HttpResult::Failure::handshake;
    default:
      return HttpResult::Failure::other;
  }
}

// Says once that the exchange is over; the coroutine waits for it.
class Ending : public QObject {
  Q_OBJECT
 public:
  bool ended() const { return ended_; }
  void end() {
    if (ended_) return;
    ended_ = true;
    Q_EMIT over();
  }
 Q_SIGNALS:
  void over();

 private:
  bool ended_ = false;
};

}  // namespace

QByteArray HttpStream::Head::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) return value;
  }
  return {};
}

HttpStream::Connection::Connection() = default;
HttpStream::Connection::~Connection() = default;

QCoro::Task<HttpStream::Result> HttpStream::exchange(HttpRequest request, Options options, HeadHandler onHead,
                                                      DataHandler onData, Connection* connection) {
  const QUrl url = request.url;
  const QString scheme = url.scheme().toLower();
  const bool tls = scheme == QLatin1String("https");
  if (!url.isValid() || url.host().isEmpty() || (!tls && scheme != QLatin1String("http"))) {
    Result result;
    result.failure = HttpResult::Failure::format;
    result.errorText = QStringLiteral("The address is not an http or https address");
    co_return result;
  }
  for (const auto& [name, value] : std::as_const(request.headers)) {
    if (name.isEmpty() || breaksHeader(name) || breaksHeader(value)) {
      Result result;
      result.failure = HttpResult::Failure::format;
      result.errorText = QStringLiteral("A request header holds a line break");
      co_return result;
    }
  }
  const quint16 port = quint16(url.port(tls ? 443 : 80));
  const QString peer = scheme + QStringLiteral("://") + url.host() + u':' + QString::number(port);
  const QByteArray head = requestHead(request, url, tls, connection != nullptr);

  for (int attempt = 1;; ++attempt) {
    Result result;
    // The socket: the kept one when it still stands to this peer, else a new one (kept in the
    // connection when there is one).
    std::unique_ptr<QTcpSocket, ScheduledDelete> own;
    QTcpSocket* socket = nullptr;
    bool reused = false;
    if (connection) {
      auto& kept = connection->socket_;
      if (kept && (connection->peer_ != peer || !stillOpen(kept.get()))) kept.reset();
      reused = static_cast<bool>(kept);
      if (!kept) {
        kept.reset(NetworkFactory::instance().createSocket(tls, nullptr, request.certificateCheck));
        connection->peer_ = peer;
      }
      socket = kept.get();
    } else {
      own.reset(NetworkFactory::instance().createSocket(tls, nullptr, request.certificateCheck));
      socket = own.get();
    }
    socket->setReadBufferSize(options.readBufferBytes);
    ReplyReader reader(onHead, onData, request.method == "HEAD");
    Ending ending;
    QTimer deadline;
    deadline.setSingleShot(true);
    QTimer headDeadline;
    headDeadline.setSingleShot(true);
    QTimer stopPoll;

    bool requestSent = false;
    bool closing = false;  // set first, so the signals an abort emits change nothing
    bool keepOpen = false;
    const auto finish = [&](HttpResult::Failure failure, const QString& text) {
      if (closing) return;
      closing = true;
      result.failure = failure;
      if (!text.isEmpty()) result.errorText = redactSecrets(text);
      deadline.stop();
      headDeadline.stop();
      stopPoll.stop();
      keepOpen = connection && failure == HttpResult::Failure::none && reader.persistent() && socket->bytesAvailable() == 0;
      if (!keepOpen) socket->abort();
      ending.end();
    };
    const auto settle = [&] {
      if (reader.headReceived()) headDeadline.stop();
      switch (reader.outcome()) {
        case ReplyReader::Outcome::reading:
          return;
        case ReplyReader::Outcome::complete:
          return finish(HttpResult::Failure::none, {});
        case ReplyReader::Outcome::aborted:
          result.aborted = true;
          return finish(HttpResult::Failure::other, QStringLiteral("The exchange was ended by its reader"));
        case ReplyReader::Outcome::malformed:
          return finish(HttpResult::Failure::protocol, QStringLiteral("Malformed reply: ") + reader.problem());
      }
    };
    const auto drain = [&] {
      QByteArray piece;
      while (!closing && socket->bytesAvailable() > 0) {
        piece = socket->read(kReadPieceBytes);
        reader.feed(piece);
        settle();
      }
    };
    // The connection ended from the other side (or never stood).
    const auto closed = [&] {
      if (closing) return;
      if (!requestSent) return finish(failureOf(socket->error()), socket->errorString());
      drain();
      if (closing) return;
      if (!reader.headReceived()) {
        return finish(HttpResult::Failure::socket, QStringLiteral("The server closed the connection without a reply"));
      }
      reader.close();
      settle();
    };
    // The idle limit runs while the request goes out and between pieces of the answer. With a
    // head limit it rests once the whole request is out and until the head has come: the server
    // may take its time over what it was sent, and the head limit alone bounds that wait.
    const auto armIdle = [&] {
      if (options.headTimeoutMs > 0 && requestSent && !reader.headReceived() && socket->bytesToWrite() == 0) {
        deadline.stop();
      } else {
        deadline.start(options.idleTimeoutMs);
      }
    };
    const std::shared_ptr<void> tracked = NetworkFactory::instance().trackExchange([&] {
      if (closing) return false;
      result.aborted = true;
      finish(HttpResult::Failure::other, QStringLiteral("The exchange was stopped"));
      return true;
    });

    QObject::connect(&deadline, &QTimer::timeout, &ending, [&] {
      finish(HttpResult::Failure::timeout, reader.headReceived()
                                               ? QStringLiteral("The answer stalled for %1 ms").arg(options.idleTimeoutMs)
                                               : QStringLiteral("No answer within the time allowed"));
    });
    QObject::connect(&headDeadline, &QTimer::timeout, &ending, [&] {
      finish(HttpResult::Failure::timeout, QStringLiteral("No answer within %1 ms").arg(options.headTimeoutMs));
    });
    QObject::connect(&stopPoll, &QTimer::timeout, &ending, [&] {
      if (options.stopRequested && options.stopRequested()) {
        result.aborted = true;
        finish(HttpResult::Failure::other, QStringLiteral("The exchange was stopped"));
      }
    });
    const auto connected = [&] {
      requestSent = true;
      // A large body goes into the socket's buffer as it is, shared rather than copied.
      if (request.body.size() < kReadPieceBytes) {
        socket->write(head + request.body);
      } else {
        socket->write(head);
        socket->write(request.body);
      }
      // Handed to the network now, not at the event loop's next turn: whatever the caller does
      // before it waits then overlaps the transfer.
      socket->flush();
      if (!closing) armIdle();
    };
    if (tls) {
      QObject::connect(static_cast<QSslSocket*>(socket), &QSslSocket::encrypted, &ending, connected);
    } else {
      QObject::connect(socket, &QTcpSocket::connected, &ending, connected);
    }
    QObject::connect(socket, &QTcpSocket::readyRead, &ending, [&] {
      if (closing) return;
      drain();
      if (!closing) armIdle();
    });
    QObject::connect(socket, &QTcpSocket::bytesWritten, &ending, [&] {
      if (!closing) armIdle();
    });
    QObject::connect(socket, &QTcpSocket::disconnected, &ending, closed);
    QObject::connect(socket, &QTcpSocket::errorOccurred, &ending, [&](QAbstractSocket::SocketError error) {
      if (error == QAbstractSocket::RemoteHostClosedError) return closed();
      finish(failureOf(error), socket->errorString());
    });

    if (options.headTimeoutMs > 0) headDeadline.start(options.headTimeoutMs);
    stopPoll.start(kStopPollMs);
    if (reused) {
      connected();
    } else {
      deadline.start(options.connectTimeoutMs);
      if (tls) {
        static_cast<QSslSocket*>(socket)->connectToHostEncrypted(url.host(), port);
      } else {
        socket->connectToHost(url.host(), port);
      }
    }
    if (!ending.ended()) co_await qCoro(&ending, &Ending::over);
    if (connection && !keepOpen) connection->socket_.reset();

    // A kept connection the server had closed: nothing of this request was answered.
    const bool again = reused && attempt == 1 && !result.aborted && !reader.receivedAny() &&
                       result.failure == HttpResult::Failure::socket;
    if (again) continue;
    result.headReceived = reader.headReceived();
    result.bodyBytes = reader.bodyBytes();
    co_return result;
  }
}

}  // namespace ktr

#include "http_stream.moc"
