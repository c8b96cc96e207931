#include "ktr_server_sync/server/network_factory.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <list>
#include <memory>
#include <utility>
#include <vector>

#include <qcoro/qcoronetworkreply.h>

#include "ktr_server_sync/logging/redaction.h"
#include "ktr_server_sync/server/server_log.h"

namespace ktr {

struct NetworkFactory::State {
  CertificateOverride override;
  QList<QPointer<QNetworkAccessManager>> managers;  // those under the override
  QList<QPointer<QNetworkAccessManager>> every;     // with the clients of their own
  std::list<std::weak_ptr<std::function<bool()>>> exchanges;
  quint64 generation = 0;
};

namespace {

// The check's decision at a WebSocket's last handshake, kept on the socket itself.
constexpr char kAcceptedRefusedCertificate[] = "ktrAcceptedRefusedCertificate";

// Consulted only after the platform refused the certificate. The override decides on the leaf
// the server presented; when it accepts, exactly the errors Qt reported for this handshake are
// ignored, so any other fault (or a different certificate on a later connection) still fails.
bool overrideAccepts(const NetworkFactory::CertificateOverride& override, const QSslCertificate& leaf,
                     const QList<QSslError>& errors, const QUrl& url) {
  if (!override || errors.isEmpty() || leaf.isNull()) return false;
  return override(leaf, url.host(), url.port(443));
}

}  // namespace

NetworkFactory& NetworkFactory::instance() {
  static NetworkFactory factory;
  return factory;
}

NetworkFactory::State& NetworkFactory::state() {
  static State current;
  return current;
}

void NetworkFactory::setCertificateOverride(CertificateOverride override) {
  State& current = state();
  current.override = std::move(override);
  ++current.generation;
  // A kept-alive connection was accepted under the old policy; it must not carry the next
  // request past a new block.
  current.managers.removeAll(nullptr);
  for (const QPointer<QNetworkAccessManager>& manager : std::as_const(current.managers)) {
    manager->clearConnectionCache();
    manager->clearAccessCache();
  }
}

bool NetworkFactory::hasCertificateOverride() const { return static_cast<bool>(instance().state().override); }

quint64 NetworkFactory::policyGeneration() const { return instance().state().generation; }

QNetworkAccessManager* NetworkFactory::createAccessManager(QObject* parent, CertificateOverride ownCheck) {
  auto* manager = new QNetworkAccessManager(parent);
  state().every.removeAll(nullptr);
  state().every.append(manager);
  const bool ownClient = static_cast<bool>(ownCheck);
  QObject::connect(manager, &QNetworkAccessManager::sslErrors, manager,
                   [ownCheck = std::move(ownCheck)](QNetworkReply* reply, const QList<QSslError>& errors) {
                     // A client of its own decides by its own check, any other by the override
                     // current at the handshake: a policy change also drops the cached connections,
                     // so no request runs under an older one.
                     const CertificateOverride& check = ownCheck ? ownCheck : instance().state().override;
                     if (overrideAccepts(check, reply->sslConfiguration().peerCertificate(), errors, reply->url())) {
                       reply->ignoreSslErrors(errors);
                     }
                   });
  if (ownClient) return manager;
  State& current = state();
  current.managers.removeAll(nullptr);
  current.managers.append(manager);
  return manager;
}

QWebSocket* NetworkFactory::createWebSocket(QObject* parent, CertificateOverride ownCheck) {
  auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, parent);
  // Past the bound the socket answers 1009 and closes, at a frame's header already: held and
  // converted to text, a message takes several times its size in memory.
  socket->setMaxAllowedIncomingMessageSize(kMaxWebSocketMessageBytes);
  socket->setMaxAllowedIncomingFrameSize(kMaxWebSocketMessageBytes);
  QObject::connect(socket, &QWebSocket::disconnected, socket, [socket] {
    if (socket->closeCode() != QWebSocketProtocol::CloseCodeTooMuchData) return;
    qCWarning(lcServer).noquote() << QStringLiteral("WebSocket closed for a message too big (%1): messages are taken up to %2 bytes")
                                         .arg(redactSecrets(socket->closeReason()))
                                         .arg(kMaxWebSocketMessageBytes);
  });
  QObject::connect(socket, &QWebSocket::sslErrors, socket,
                   [socket, ownCheck = std::move(ownCheck)](const QList<QSslError>& errors) {
    const CertificateOverride& check = ownCheck ? ownCheck : instance().state().override;
    const bool accepted =
        overrideAccepts(check, socket->sslConfiguration().peerCertificate(), errors, socket->requestUrl());
    socket->setProperty(kAcceptedRefusedCertificate, accepted);
    if (accepted) socket->ignoreSslErrors(errors);
  });
  return socket;
}

bool NetworkFactory::acceptedRefusedCertificate(const QWebSocket* socket) {
  return socket && socket->property(kAcceptedRefusedCertificate).toBool();
}

QTcpSocket* NetworkFactory::createSocket(bool tls, QObject* parent, CertificateOverride ownCheck) {
  if (!tls) return new QTcpSocket(parent);
  auto* socket = new QSslSocket(parent);
  QObject::connect(socket, &QSslSocket::sslErrors, socket,
                   [socket, ownCheck = std::move(ownCheck)](const QList<QSslError>& errors) {
    QUrl peer;
    peer.setScheme(QStringLiteral("https"));
    peer.setHost(socket->peerName());
    peer.setPort(socket->peerPort());
    const CertificateOverride& check = ownCheck ? ownCheck : instance().state().override;
    if (overrideAccepts(check, socket->peerCertificate(), errors, peer)) socket->ignoreSslErrors(errors);
  });
  return socket;
}

std::shared_ptr<void> NetworkFactory::trackExchange(std::function<bool()> abort) {
  auto handle = std::make_shared<std::function<bool()>>(std::move(abort));
  std::list<std::weak_ptr<std::function<bool()>>>& exchanges = state().exchanges;
  exchanges.remove_if([](const auto& exchange) { return exchange.expired(); });
  exchanges.push_back(handle);
  return handle;
}

int NetworkFactory::abortRequestsInFlight() {
  int aborted = 0;
  // Each abort resumes its awaiter at once, which may end its manager or start another request:
  // the list is read afresh each round.
  for (int round = 0; round < 8; ++round) {
    QList<QPointer<QNetworkReply>> running;
    for (const QPointer<QNetworkAccessManager>& manager : std::as_const(state().every)) {
      if (!manager) continue;
      for (QNetworkReply* reply : manager->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly)) {
        if (reply->isRunning()) running.append(reply);
      }
    }
    std::vector<std::shared_ptr<std::function<bool()>>> exchanges;
    for (const auto& exchange : state().exchanges) {
      if (auto live = exchange.lock()) exchanges.push_back(std::move(live));
    }
    int abortedNow = 0;
    for (const QPointer<QNetworkReply>& reply : std::as_const(running)) {
      if (!reply) continue;
      // A reply made since the event loop last ran (the result that an aborted command sends at
      // once) has not started: its start still waits in the queue and would run after the
      // abort, on a request already ended. It starts first, then ends as any other.
      QCoreApplication::sendPostedEvents(reply, QEvent::MetaCall);
      if (!reply || !reply->isRunning()) continue;
      reply->abort();
      ++abortedNow;
    }
    // Each held here while it runs, whatever its abort resumes.
    for (const auto& abort : exchanges) {
      if ((*abort)()) ++abortedNow;
    }
    if (abortedNow == 0) break;
    aborted += abortedNow;
  }
  return aborted;
}

void NetworkFactory::reset() {
  State& current = state();
  for (const QPointer<QNetworkAccessManager>& manager : std::as_const(current.managers)) {
    if (!manager) continue;
    manager->clearConnectionCache();
    manager->clearAccessCache();
  }
  // Managers and exchanges still alive stay known: a request they run can still be aborted.
  QList<QPointer<QNetworkAccessManager>> every = std::move(current.every);
  std::list<std::weak_ptr<std::function<bool()>>> exchanges = std::move(current.exchanges);
  const quint64 generation = current.generation;
  current = State{};
  current.every = std::move(every);
  current.exchanges = std::move(exchanges);
  current.generation = generation + 1;
}

namespace {

// The transport failure behind a reply that carries no usable HTTP status.
HttpResult::Failure failureOf(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
      return HttpResult::Failure::socket;
    case QNetworkReply::TimeoutError:
      return HttpResult::Failure::timeout;
    case QNetworkReply::SslHandshakeFailedError:
      return HttpResult::Failure::handshake;
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::UnknownServerError:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
      return HttpResult::Failure::protocol;
    // Without a 4xx/5xx status, Qt raises this only for a body it cannot decode.
    case QNetworkReply::UnknownContentError:
      return HttpResult::Failure::format;
    default:
      return HttpResult::Failure::other;
  }
}

}  // namespace

bool isServerAnswer(QNetworkReply::NetworkError error, int status) {
  if (error == QNetworkReply::NoError) return true;
  if (status < 400) return false;
  const int code = static_cast<int>(error);
  return (code >= 201 && code <= 299) || error == QNetworkReply::ProtocolInvalidOperationError ||
         (code >= 401 && code <= 499);
}

QByteArray HttpResult::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

QCoro::Task<HttpResult> sendHttpRequest(HttpRequest request) {
  HttpResult result;
  if (!request.url.isValid()) {
    result.failure = HttpResult::Failure::format;
    result.errorText = redactSecrets(request.url.errorString());
    co_return result;
  }

  // Deleted from the event loop: the reply's finished signal resumes this coroutine, and the
  // manager owns the reply that is still emitting it.
  std::unique_ptr<QNetworkAccessManager, ScheduledDelete> manager(
      NetworkFactory::instance().createAccessManager(nullptr, std::move(request.certificateCheck)));

  QNetworkRequest outgoing(request.url);
  outgoing.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  // A redirect comes back as its own status: following one would carry the credential headers
  // to wherever the Location points.
  outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  for (const auto& [name, value] : std::as_const(request.headers)) outgoing.setRawHeader(name, value);

  QNetworkReply* reply = nullptr;
  if (request.body.isEmpty() && request.method == "GET") {
    reply = manager->get(outgoing);
  } else if (request.body.isEmpty() && request.method == "HEAD") {
    reply = manager->head(outgoing);
  } else {
    reply = manager->sendCustomRequest(outgoing, request.method, request.body);
  }

  bool timedOut = false;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, reply, [reply, &timedOut] {
    timedOut = true;
    reply->abort();
  });
  deadline.start(std::max(0, request.timeoutMs));

  co_await reply;
  deadline.stop();

  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (timedOut) {
    result.failure = HttpResult::Failure::timeout;
    result.errorText = QStringLiteral("No complete reply within %1 ms").arg(request.timeoutMs);
  } else if (status.isValid() && isServerAnswer(reply->error(), status.toInt())) {
    result.statusCode = status.toInt();
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
  } else {
    result.failure = failureOf(reply->error());
    result.errorText = redactSecrets(reply->errorString());
  }
  co_return result;
}

}  // namespace ktr
