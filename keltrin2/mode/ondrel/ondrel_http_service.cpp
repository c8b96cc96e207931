#include "keltrin2/mode/ondrel/ondrel_http_service.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcoronetworkreply.h>

#include <memory>
#include <utility>

#include "keltrin2/mode/ondrel/ondrel_raw_answer.h"
#include "ktr_server_sync/server/network_factory.h"

namespace ktr {
namespace {

QString s(const char* text) { return QString::fromLatin1(text); }

OndrelHttpService::Limits& currentLimits() {
  static OndrelHttpService::Limits limits;
  return limits;
}

struct ScheduledDelete {
  void operator()(QObject* object) const { object->deleteLater(); }
};

// --- The HTTP client ---------------------------------------------------------------------------

struct ClientAnswer {
  enum class Failure { none, timeout, socket, other };
  Failure failure = Failure::none;
  int status = 0;
  QByteArray body;
  QString errorText;
};

ClientAnswer::Failure failureOf(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
      return ClientAnswer::Failure::timeout;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
      return ClientAnswer::Failure::socket;
    default:
      return ClientAnswer::Failure::other;
  }
}

// A status that came with the reply, also one that Qt reports as an error (404, 403, 500).
bool isAnswer(QNetworkReply::NetworkError error, int status) {
  if (error == QNetworkReply::NoError) return true;
  const int code = static_cast<int>(error);
  return status >= 400 && ((code >= 201 && code <= 299) || (code >= 401 && code <= 499));
}

struct ClientLimits {
  int connect = 0;  // until the request is on its way; 0: none
  int answer = 0;   // from then on; 0: none
  int total = 0;    // the whole exchange; 0: none
};

// One exchange through a client of its own, closed when it completes.
QCoro::Task<ClientAnswer> clientExchange(QByteArray method, QUrl url, QList<QPair<QByteArray, QByteArray>> headers,
                                         QByteArray body, ClientLimits limits) {
  ClientAnswer answer;
  if (!url.isValid()) {
    answer.failure = ClientAnswer::Failure::other;
    answer.errorText = url.errorString();
    co_return answer;
  }
  // Deleted from the event loop: the reply's finished signal resumes this coroutine.
  std::unique_ptr<QNetworkAccessManager, ScheduledDelete> manager(NetworkFactory::instance().createAccessManager());
  // The board is on the local network: never through a proxy.
  manager->setProxy(QNetworkProxy::NoProxy);
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  for (const auto& [name, value] : std::as_const(headers)) request.setRawHeader(name, value);
  QNetworkReply* reply = method == "GET" ? manager->get(request) : manager->sendCustomRequest(request, method, body);

  bool timedOut = false;
  const auto expire = [reply, &timedOut] {
    timedOut = true;
    reply->abort();
  };
  QTimer connectLimit;
  QTimer answerLimit;
  QTimer totalLimit;
  for (QTimer* timer : {&connectLimit, &answerLimit, &totalLimit}) {
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, expire);
  }
  QObject::connect(reply, &QNetworkReply::requestSent, reply, [&connectLimit, &answerLimit, limits] {
    connectLimit.stop();
    if (limits.answer > 0 && !answerLimit.isActive()) answerLimit.start(limits.answer);
  });
  if (limits.connect > 0) connectLimit.start(limits.connect);
  if (limits.total > 0) totalLimit.start(limits.total);

  co_await reply;
  QObject::disconnect(reply, &QNetworkReply::requestSent, nullptr, nullptr);
  for (QTimer* timer : {&connectLimit, &answerLimit, &totalLimit}) timer->stop();

  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (timedOut) {
    answer.failure = ClientAnswer::Failure::timeout;
    answer.errorText = s("No answer within the time limit");
  } else if (status.isValid() && isAnswer(reply->error(), status.toInt())) {
    answer.status = status.toInt();
    answer.body = reply->readAll();
  } else {
    answer.failure = failureOf(reply->error());
    answer.errorText = reply->errorString();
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

// One raw exchange: connect, write the request, read until the board closes the connection or
// stays silent for the gap limit. The connection stays open until the object goes.
class RawExchange : public QObject {
  Q_OBJECT

 public:
  enum class End { none, failed, closed, silent };

  RawExchange(const QUrl& url, QByteArray request, OndrelHttpService::Limits limits)
      : socket_(NetworkFactory::instance().createSocket(false, this)), request_(std::move(request)) {
    socket_->setProxy(QNetworkProxy::NoProxy);
    connectLimit_.setSingleShot(true);
    gapLimit_.setSingleShot(true);
    // The board's silence must have lasted the whole gap before its answer counts as complete; a
    // coarse timer may fire up to 5% early.
    gapLimit_.setTimerType(Qt::PreciseTimer);
    gapLimit_.setInterval(limits.commandGap);
    connect(&connectLimit_, &QTimer::timeout, this, [this] { finish(End::failed); });
    connect(&gapLimit_, &QTimer::timeout, this, [this] { finish(End::silent); });
    connect(socket_, &QTcpSocket::connected, this, [this] {
      connectLimit_.stop();
      connected_ = true;
      gapLimit_.start();
      if (socket_->write(request_) != request_.size()) finish(End::failed);
    });
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] { gapLimit_.start(); });
    connect(socket_, &QTcpSocket::readyRead, this, [this] {
      received_ += socket_->readAll();
      gapLimit_.start();
    });
    connect(socket_, &QTcpSocket::disconnected, this, [this] { finish(End::closed); });
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
      // The board closing its side is how an answer ends; anything else fails the attempt.
      finish(error == QAbstractSocket::RemoteHostClosedError && connected_ ? End::closed : End::failed);
    });
    connectLimit_.start(limits.commandConnect);
    socket_->connectToHost(url.host(), quint16(url.port()));
  }

  End end() const { return end_; }
  const QByteArray& received() const { return received_; }

  QCoro::Task<void> finished() {
    if (end_ == End::none) co_await qCoro(this, &RawExchange::ended);
  }

  void close() { socket_->abort(); }

 Q_SIGNALS:
  void ended();

 private:
  void finish(End end) {
    if (end_ != End::none) return;
    end_ = end;
    connectLimit_.stop();
    gapLimit_.stop();
    if (socket_->bytesAvailable() > 0) received_ += socket_->readAll();
    Q_EMIT ended();
  }

  QTcpSocket* socket_;
  QByteArray request_;
  QByteArray received_;
  QTimer connectLimit_;
  QTimer gapLimit_;
  bool connected_ = false;
  End end_ = End::none;
};

// The raw attempt's answer, when it counts: a "200 OK" that the board closed, or a complete one
// it left open.
std::optional<OndrelHttpResponse> rawOutcome(const RawExchange& exchange) {
  if (exchange.end() != RawExchange::End::closed && exchange.end() != RawExchange::End::silent) return std::nullopt;
  const OndrelRawAnswer answer = OndrelRawAnswer::split(exchange.received());
  if (!answer.ok) return std::nullopt;
  if (exchange.end() == RawExchange::End::silent && !answer.complete) return std::nullopt;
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
      clientExchange("GET", boardUrl(address, port, s("/status")), {}, {}, {limits.statusConnect, limits.answer, 0});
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
  QCoro::Task<ClientAnswer> exchanging = clientExchange("GET", boardUrl(address, port, s("/random")), {}, {},
                                                        {limits.challengeConnect, limits.answer, 0});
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
  std::unique_ptr<RawExchange, ScheduledDelete> raw;
  if (url.isValid() && url.port() > 0) {
    raw.reset(new RawExchange(url, buildHttp10Request(url, formBody), limits));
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
                     body, {0, 0, limits.commandFallback});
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
