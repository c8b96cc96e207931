#include "ktr_server_sync/server/server_checker.h"

#include <QLatin1String>
#include <QSslError>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <openssl/x509.h>

#include <algorithm>
#include <coroutine>
#include <exception>
#include <memory>
#include <utility>

#include "ktr_server_sync/helpers/async_mutex.h"
#include "ktr_server_sync/server/network_factory.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/server_log.h"

namespace ktr {

struct ServerChecker::State {
  // Shared with the running checks, so a reset between two awaits leaves them a live lock.
  std::shared_ptr<AsyncMutex> lock = std::make_shared<AsyncMutex>();
  bool busy = false;
  // Bumped by reset: a check started before it must not clear the busy flag of a later one.
  quint64 generation = 0;
};

namespace {

ServerResponse synthetic(int statusCode, const char* body) { return {statusCode, QString::fromLatin1(body)}; }

// The one place where a transport failure becomes the status code and body the callers see, and
// the console line that goes with it.
ServerResponse toServerResponse(const HttpResult& result) {
  auto logFailure = [&result](const char* kind) {
    qCWarning(lcServer).noquote() << QLatin1String("getServerResponse - ") + QLatin1String(kind) +
                                         QLatin1String(": ") + result.errorText;
  };
  switch (result.failure) {
    case HttpResult::Failure::none:
      return {result.statusCode, QString::fromUtf8(result.body)};
    case HttpResult::Failure::timeout:
      qCWarning(lcServer).noquote() << QStringLiteral("getServerResponse - TimeoutException");
      return synthetic(504, "getServerResponse - Timeout Error");
    case HttpResult::Failure::socket:
      logFailure("SocketException");
      return synthetic(503, "SocketException");
    case HttpResult::Failure::protocol:
      logFailure("HttpException");
      return synthetic(502, "HttpException");
    case HttpResult::Failure::format:
      logFailure("FormatException");
      return synthetic(400, "FormatException");
    case HttpResult::Failure::handshake:
      logFailure("HandshakeException");
      return synthetic(495, "HandshakeException");
    case HttpResult::Failure::other:
      break;
  }
  logFailure("Unknown Exception");
  return synthetic(500, "UnknownException");
}

// OpenSSL's one-line form of a name, "/CN=.../O=...", as the TLS layer prints it.
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
QString oneLineName(const QByteArray& der, X509_NAME* (*select)(const X509*)) {
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
  const std::unique_ptr<X509, X509Free> certificate(d2i_X509(nullptr, &cursor, der.size()));
  if (!certificate) return {};
  char* text = X509_NAME_oneline(select(certificate.get()), nullptr, 0);
  if (!text) return {};
  QString name = QString::fromUtf8(text);
  OPENSSL_free(text);
  return name;
}

// Resumes the awaiting coroutine once `finish` has been called, from the event loop, so the
// socket whose signal called it is not deleted while it is still emitting.
class Outcome {
 public:
  Outcome() = default;
  Outcome(const Outcome&) = delete;
  Outcome& operator=(const Outcome&) = delete;

  void finish() {
    if (done_) return;
    done_ = true;
    if (const std::coroutine_handle<> waiter = std::exchange(waiter_, {})) {
      QTimer::singleShot(0, [waiter] { waiter.resume(); });
    }
  }

  // QCoro's tasks take what they await by value: the awaiter refers to this object.
  auto wait() {
    struct Awaiter {
      Outcome* outcome;
      bool await_ready() const noexcept { return outcome->done_; }
      void await_suspend(std::coroutine_handle<> waiter) noexcept { outcome->waiter_ = waiter; }
      void await_resume() const noexcept {}
    };
    return Awaiter{this};
  }

 private:
  bool done_ = false;
  std::coroutine_handle<> waiter_;
};

}  // namespace

ServerChecker::ServerChecker() = default;

ServerChecker& ServerChecker::instance() {
  static ServerChecker checker;
  return checker;
}

ServerChecker::State& ServerChecker::state() {
  static State current;
  return current;
}

void ServerChecker::reset() {
  State& current = state();
  const quint64 next = current.generation + 1;
  current = State{};
  current.generation = next;
}

bool ServerChecker::isBusy() const { return instance().state().busy; }

QCoro::Task<bool> ServerChecker::checkServerConnection(int timeoutMs) {
  if (state().busy) {
    qCInfo(lcServer).noquote() << QStringLiteral("Server check already in progress. Ignoring this call.");
    co_return false;
  }
  const std::shared_ptr<AsyncMutex> lock = state().lock;
  const AsyncMutex::Guard guard = co_await lock->lock();
  const quint64 generation = state().generation;
  auto clearBusy = [this, generation] {
    if (state().generation == generation) state().busy = false;
  };
  state().busy = true;
  try {
    qCInfo(lcServer).noquote() << QStringLiteral("ServerStatusService - Checking server connection...");
    const ServerResponse response = co_await getServerResponse(timeoutMs);
    qCInfo(lcServer).noquote() << QStringLiteral("ServerStatusService - code: ") + QString::number(response.statusCode);
    clearBusy();
    co_return response.statusCode == 200;
  } catch (const std::exception&) {
    qCWarning(lcServer).noquote() << QStringLiteral("ServerStatusService - Exception");
    clearBusy();
    co_return false;
  } catch (...) {
    clearBusy();
    throw;
  }
}

QCoro::Task<ServerResponse> ServerChecker::getServerResponse(int timeoutMs) {
  try {
    const QString base = ServerDetails::instance().getServerUrl();
    if (base.isEmpty()) co_return synthetic(500, "InvalidServerUrl");

    HttpRequest request;
    request.url = QUrl(base + QLatin1String("/utc_time"));
    request.timeoutMs = timeoutMs;
    co_return toServerResponse(co_await sendHttpRequest(std::move(request)));
  } catch (const std::exception& error) {
    qCWarning(lcServer).noquote() << QStringLiteral("getServerResponse - Unknown Exception: ") +
                                         QString::fromUtf8(error.what());
    co_return synthetic(500, "UnknownException");
  }
}

QCoro::Task<std::optional<ServerCertificateInfo>> ServerChecker::getServerCertificateInfo(QString baseUrl,
                                                                                          int timeoutMs) {
  const QUrl url(baseUrl);
  // Only a TLS handshake yields a certificate; anything else is not even connected to.
  if (!url.isValid() || url.host().isEmpty() ||
      url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
    co_return std::nullopt;
  }

  // The probe accepts any certificate so that it can read one the platform refuses. It only
  // completes the handshake: nothing is ever written to this socket, and the acceptance ends
  // with it.
  struct Probe {
    Outcome outcome;
    bool certificateRefused = false;
    QSslCertificate certificate;  // taken when the handshake completes, before the peer can leave
  };
  const auto probe = std::make_shared<Probe>();
  const std::unique_ptr<QSslSocket, ScheduledDelete> socket(new QSslSocket);
  QObject::connect(socket.get(), &QSslSocket::sslErrors, socket.get(),
                   [probe, tls = socket.get()](const QList<QSslError>& errors) {
                     probe->certificateRefused = true;
                     tls->ignoreSslErrors(errors);
                   });
  QObject::connect(socket.get(), &QSslSocket::encrypted, socket.get(), [probe, tls = socket.get()] {
    probe->certificate = tls->peerCertificate();
    probe->outcome.finish();
  });
  QObject::connect(socket.get(), &QAbstractSocket::errorOccurred, socket.get(),
                   [probe](QAbstractSocket::SocketError) { probe->outcome.finish(); });
  QObject::connect(socket.get(), &QAbstractSocket::disconnected, socket.get(), [probe] { probe->outcome.finish(); });
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, socket.get(), [probe] { probe->outcome.finish(); });

  deadline.start(std::max(0, timeoutMs));
  socket->connectToHostEncrypted(url.host(), static_cast<quint16>(url.port(443)));
  co_await probe->outcome.wait();
  deadline.stop();

  std::optional<ServerCertificateInfo> info;
  if (!probe->certificate.isNull()) {
    ServerCertificateInfo found;
    found.certificate = probe->certificate;
    found.trusted = !probe->certificateRefused;
    const QByteArray der = found.certificate.toDer();
    found.issuerDn = oneLineName(der, &X509_get_issuer_name);
    found.subjectDn = oneLineName(der, &X509_get_subject_name);
    info = std::move(found);
  }
  socket->disconnect();
  socket->abort();
  co_return info;
}

}  // namespace ktr
