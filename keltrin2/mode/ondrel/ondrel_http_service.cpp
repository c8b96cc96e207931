#include "keltrin2/mode/ondrel/ondrel_http_service.h"

#include <QNetworkProxy>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <memory>
#include <utility>

#include "keltrin2/mode/ondrel/ondrel_http_answer.h"
#include "keltrin2/mode/ondrel/ondrel_raw_answer.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/server/network_factory.h"

namespace ktr {
namespace {

OndrelHttpService::Limits& currentLimits() {
  static OndrelHttpService::Limits limits;
  return limits;
}

// --- One exchange on a connection of its own ---------------------------------------------------

// One request on a TCP connection that nothing else uses: connect, write the request, read. Each
// exchange sends its request exactly once; a connection that fails or closes ends the exchange
// and nothing is sent again on a connection of its own making (the automatic re-send of an HTTP
// client would have the board open the door twice). The connection stays open until the object
// goes or close() is called.
//
// Without an answer reader (the raw attempt) it reads until the board closes the connection or
// stays silent for the silence limit; with one (the HTTP client's exchanges) until the reader has
// the whole answer, or the connection closes.
class BoardExchange : public QObject {
  Q_OBJECT

 public:
  enum class End { none, failed, timedOut, closed, silent, answered };

  // Time limits in milliseconds; 0: none.
  struct Timing {
    int connect = 0;  // until the connection stands
    int silence = 0;  // the longest gap between two events of the connection once it stands
    int answer = 0;   // from the connection standing to the end
    int total = 0;    // the whole exchange
  };

  BoardExchange(const QUrl& url, QByteArray request, Timing timing, OndrelHttpAnswer* reader = nullptr)
      : socket_(NetworkFactory::instance().createSocket(false, this)), request_(std::move(request)), reader_(reader) {
    socket_->setProxy(QNetworkProxy::NoProxy);
    for (QTimer* timer : {&connectLimit_, &silenceLimit_, &answerLimit_, &totalLimit_}) timer->setSingleShot(true);
    // The board's silence must have lasted the whole gap before a raw answer counts as complete;
    // a coarse timer may fire up to 5% early.
    silenceLimit_.setTimerType(Qt::PreciseTimer);
    silenceLimit_.setInterval(timing.silence);
    connect(&connectLimit_, &QTimer::timeout, this, [this] { finish(End::timedOut); });
    connect(&answerLimit_, &QTimer::timeout, this, [this] { finish(End::timedOut); });
    connect(&totalLimit_, &QTimer::timeout, this, [this] { finish(End::timedOut); });
    connect(&silenceLimit_, &QTimer::timeout, this, [this] { finish(reader_ ? End::timedOut : End::silent); });
    connect(socket_, &QTcpSocket::connected, this, [this, timing] {
      connectLimit_.stop();
      connected_ = true;
      if (timing.answer > 0) answerLimit_.start(timing.answer);
      restartSilence();
      if (socket_->write(request_) != request_.size()) finish(End::failed, s("The request could not be written"));
    });
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] { restartSilence(); });
    connect(socket_, &QTcpSocket::readyRead, this, [this] { take(socket_->readAll()); });
    connect(socket_, &QTcpSocket::disconnected, this, [this] { onClosed(); });
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
      // The board closing its side is how an answer may end; anything else fails the exchange.
      if (error == QAbstractSocket::RemoteHostClosedError && connected_) {
        onClosed();
      } else {
        finish(End::failed, socket_->errorString());
      }
    });
    if (timing.connect > 0) connectLimit_.start(timing.connect);
    if (timing.total > 0) totalLimit_.start(timing.total);
    socket_->connectToHost(url.host(), quint16(url.port()));
  }

  End end() const { return end_; }
  // What a failure or a time-out leaves to say.
  const QString& errorText() const { return errorText_; }
  // Everything received (the raw attempt's answer).
  const QByteArray& received() const { return received_; }

  QCoro::Task<void> finished() {
    if (end_ == End::none) co_await qCoro(this, &BoardExchange::ended);
  }

  // Nothing is heard from the connection afterwards.
  void close() {
    socket_->disconnect(this);
    socket_->abort();
  }

 Q_SIGNALS:
  void ended();

 private:
  void restartSilence() {
    if (silenceLimit_.interval() > 0 && end_ == End::none) silenceLimit_.start();
  }

  void take(const QByteArray& bytes) {
    if (end_ != End::none || bytes.isEmpty()) return;
    restartSilence();
    if (!reader_) {
      received_ += bytes;
      return;
    }
    switch (reader_->add(bytes)) {
      case OndrelHttpAnswer::State::reading:
        return;
      case OndrelHttpAnswer::State::complete:
        finish(End::answered);
        return;
      case OndrelHttpAnswer::State::malformed:
        finish(End::failed, s("The board's answer is not HTTP"));
        return;
    }
  }

  void onClosed() {
    if (end_ != End::none) return;
    if (socket_->bytesAvailable() > 0) take(socket_->readAll());
    if (end_ != End::none) return;
    if (!reader_) {
      finish(End::closed);
    } else if (reader_->close() == OndrelHttpAnswer::State::complete) {
      finish(End::answered);
    } else {
      finish(End::failed, reader_->status() == 0 ? s("The board closed the connection without an answer")
                                                 : s("The board closed the connection in the middle of its answer"));
    }
  }

  void finish(End end, QString error = {}) {
    if (end_ != End::none) return;
    end_ = end;
    errorText_ = end == End::timedOut ? s("No answer within the time limit") : std::move(error);
    for (QTimer* timer : {&connectLimit_, &silenceLimit_, &answerLimit_, &totalLimit_}) timer->stop();
    if (!reader_ && socket_->bytesAvailable() > 0) received_ += socket_->readAll();
    Q_EMIT ended();
  }

  QTcpSocket* socket_;
  QByteArray request_;
  OndrelHttpAnswer* reader_;
  QByteArray received_;
  QTimer connectLimit_;
  QTimer silenceLimit_;
  QTimer answerLimit_;
  QTimer totalLimit_;
  bool connected_ = false;
  End end_ = End::none;
  QString errorText_;
};

// --- The HTTP client ---------------------------------------------------------------------------

struct ClientAnswer {
  enum class Failure { none, timeout, other };
  Failure failure = Failure::none;
  int status = 0;
  QByteArray body;
  QString errorText;
};

// The probe and the challenge ask for nothing more; their connection is the exchange's alone.
const QList<QPair<QByteArray, QByteArray>> kGetHeaders = {{"Accept", "*/*"}, {"Connection", "close"}};

// An HTTP/1.1 request of the client; the Host line carries the port, as HTTP clients write it.
QByteArray clientRequest(const QByteArray& method, const QUrl& url,
                         const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body) {
  QByteArray request = method + ' ' + url.path(QUrl::FullyEncoded).toLatin1() + " HTTP/1.1\r\nHost: " +
                       url.authority(QUrl::FullyEncoded | QUrl::RemoveUserInfo).toLatin1() + "\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  return request + "\r\n" + body;
}

// One exchange of the HTTP client: one request on a connection of its own, closed when it
// completes. Whatever comes with a status line is an answer, whatever the status.
QCoro::Task<ClientAnswer> clientExchange(QByteArray method, QUrl url, QList<QPair<QByteArray, QByteArray>> headers,
                                         QByteArray body, BoardExchange::Timing timing) {
  ClientAnswer answer;
  if (!url.isValid() || url.port() <= 0) {
    answer.failure = ClientAnswer::Failure::other;
    answer.errorText = url.isValid() ? s("The board's address has no port") : url.errorString();
    co_return answer;
  }
  OndrelHttpAnswer reader;
  // Deleted from the event loop: its signal resumes this coroutine.
  std::unique_ptr<BoardExchange, ScheduledDelete> exchange(
      new BoardExchange(url, clientRequest(method, url, headers, body), timing, &reader));
  QCoro::Task<void> exchanging = exchange->finished();
  co_await std::move(exchanging);
  exchange->close();
  switch (exchange->end()) {
    case BoardExchange::End::answered:
      answer.status = reader.status();
      answer.body = reader.body();
      break;
    case BoardExchange::End::timedOut:
      answer.failure = ClientAnswer::Failure::timeout;
      answer.errorText = exchange->errorText();
      break;
    default:
      answer.failure = ClientAnswer::Failure::other;
      answer.errorText = exchange->errorText();
      break;
  }
  co_return answer;
}

// UTF-8 that must decode without a fault.
std::optional<QString> strictUtf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringConverter::Utf8);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

OndrelHttpResponse failure(QString error) {
  OndrelHttpResponse response;
  response.error = std::move(error);
  return response;
}

// --- The raw HTTP/1.0 attempt ------------------------------------------------------------------

// The raw attempt's answer, when it counts: a "200 OK" that the board closed, or a complete one
// it left open.
std::optional<OndrelHttpResponse> rawOutcome(const BoardExchange& exchange) {
  if (exchange.end() != BoardExchange::End::closed && exchange.end() != BoardExchange::End::silent) return std::nullopt;
  const OndrelRawAnswer answer = OndrelRawAnswer::split(exchange.received());
  if (!answer.ok) return std::nullopt;
  if (exchange.end() == BoardExchange::End::silent && !answer.complete) return std::nullopt;
  OndrelHttpResponse response;
  response.statusCode = 200;
  response.body = answer.body.trimmed();
  response.success = true;
  return response;
}

}  // namespace

OndrelHttpService::Limits OndrelHttpService::limits() { return currentLimits(); }

void OndrelHttpService::setLimitsForTests(const Limits& limits) { currentLimits() = limits; }

QUrl OndrelHttpService::boardUrl(const QString& address, int port, const QString& path) {
  return QUrl(s("http://") + address + QLatin1Char(':') + QString::number(port) + path);
}

QByteArray OndrelHttpService::buildHttp10Request(const QUrl& url, const QString& body) {
  const QString request = s("POST ") + url.path() + s(" HTTP/1.0\r\nHost: ") + url.host() +
                          s("\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: ") +
                          QString::number(body.size()) + s("\r\nUser-Agent: ") + s(kUserAgent) + s("\r\n\r\n") +
                          body;
  return request.toUtf8();
}

QCoro::Task<OndrelHttpResponse> OndrelHttpService::getStatus(QString address, int port) {
  const Limits limits = currentLimits();
  QCoro::Task<ClientAnswer> exchanging =
      clientExchange("GET", boardUrl(address, port, s("/status")), kGetHeaders, {}, {limits.statusConnect, 0, limits.answer, 0});
  const ClientAnswer answer = co_await std::move(exchanging);
  if (answer.failure != ClientAnswer::Failure::none) {
    co_return failure(answer.failure == ClientAnswer::Failure::timeout ? s("Connection Timeout")
                                                                        : s("Connection Failed"));
  }
  const std::optional<QString> body = strictUtf8(answer.body);
  if (!body) co_return failure(s("Connection Failed"));
  OndrelHttpResponse response;
  response.statusCode = answer.status;
  response.body = *body;
  response.success = answer.status == 200;
  co_return response;
}

QCoro::Task<OndrelHttpResponse> OndrelHttpService::getRandomNumber(QString address, int port) {
  const Limits limits = currentLimits();
  QCoro::Task<ClientAnswer> exchanging = clientExchange("GET", boardUrl(address, port, s("/random")), kGetHeaders, {},
                                                        {limits.challengeConnect, 0, limits.answer, 0});
  const ClientAnswer answer = co_await std::move(exchanging);
  if (answer.failure != ClientAnswer::Failure::none) {
    co_return failure(s("Failed to get random number: ") + answer.errorText);
  }
  const std::optional<QString> body = strictUtf8(answer.body);
  if (!body) co_return failure(s("Failed to get random number: ") + s("The answer is not UTF-8"));
  if (answer.status != 200) co_return failure(s("HTTP ") + QString::number(answer.status));
  QString digits;
  for (const QChar character : *body) {
    if (character >= u'0' && character <= u'9') digits += character;
  }
  if (body->contains(QLatin1String("error"), Qt::CaseInsensitive) || digits.isEmpty()) {
    co_return failure(s("Invalid random number received"));
  }
  OndrelHttpResponse response;
  response.statusCode = 200;
  response.body = digits;
  response.success = true;
  co_return response;
}

QCoro::Task<OndrelHttpResponse> OndrelHttpService::sendWiegandAuth(QString address, int port, QString formBody) {
  const Limits limits = currentLimits();
  const QUrl url = boardUrl(address, port, s("/send_wiegand"));
  // Opened only for a URL that can be one; its connection stays open until the second attempt is
  // over.
  std::unique_ptr<BoardExchange, ScheduledDelete> raw;
  if (url.isValid() && url.port() > 0) {
    raw.reset(new BoardExchange(url, buildHttp10Request(url, formBody), {limits.commandConnect, limits.commandGap, 0, 0}));
    QCoro::Task<void> reading = raw->finished();
    co_await std::move(reading);
    if (std::optional<OndrelHttpResponse> answered = rawOutcome(*raw)) {
      raw->close();
      co_return *answered;
    }
  }

  const QByteArray body = formBody.toUtf8();
  QCoro::Task<ClientAnswer> exchanging =
      clientExchange("POST", url,
                     {{"Content-Type", "application/x-www-form-urlencoded"},
                      {"User-Agent", kUserAgent},
                      {"Content-Length", QByteArray::number(formBody.size())},
                      {"Connection", "keep-alive"},
                      {"Accept", "*/*"}},
                     body, {0, 0, 0, limits.commandFallback});
  const ClientAnswer answer = co_await std::move(exchanging);
  if (raw) raw->close();
  if (answer.failure != ClientAnswer::Failure::none) {
    co_return failure(s("Failed to send authentication: ") + answer.errorText);
  }
  OndrelHttpResponse response;
  response.statusCode = answer.status;
  response.body = QString::fromUtf8(answer.body);
  response.success = answer.status == 200;
  co_return response;
}

}  // namespace ktr

#include "ondrel_http_service.moc"
