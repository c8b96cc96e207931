#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;
class QObject;
class QTcpSocket;
class QWebSocket;

namespace ktr {

// Deletes a connection's object once control is back in its event loop: a reply or socket may
// still be delivering a signal when its owner lets go of it.
struct ScheduledDelete {
  void operator()(QObject* object) const { object->deleteLater(); }
};

// Every QNetworkAccessManager and QWebSocket that talks to the server is made here, so that each
// one applies the same certificate policy: the platform's validation first and, for a certificate
// the platform refuses, the installed override (the pinned certificate of the server).
//
// An override accepts a refused certificate only through ignoreSslErrors() with the errors of
// that exact leaf certificate, never by switching verification off. Changing the override clears
// the connection caches of every manager made here, so no connection accepted under the old
// policy is reused.
//
// UI thread only.
class NetworkFactory {
 public:
  // The largest message (and frame) a WebSocket made here takes: 16 MiB. The reader stream's
  // frames, device-management commands and approval messages are a few kilobytes; a message past
  // this is a server exhausting the reader's memory, and the socket closes with 1009.
  static constexpr qint64 kMaxWebSocketMessageBytes = qint64(16) << 20;

  // Whether to accept `leaf`, which the platform refused, for a connection to host:port.
  using CertificateOverride = std::function<bool(const QSslCertificate& leaf, const QString& host, int port)>;

  static NetworkFactory& instance();

  // An empty function removes the override: only the platform decides.
  void setCertificateOverride(CertificateOverride override);
  bool hasCertificateOverride() const;
  // Changes with every change of the override (and reset()): whoever keeps a connection of its
  // own under the process-wide policy opens a new one when it has changed.
  quint64 policyGeneration() const;

  // Owned by `parent` (or the caller when none). With `ownCheck`, a client of its own: that check
  // alone decides on a certificate the platform refused, and the process-wide override neither
  // applies to it nor changes with it.
  QNetworkAccessManager* createAccessManager(QObject* parent = nullptr, CertificateOverride ownCheck = {});
  // With `ownCheck`, that check alone decides on a certificate the platform refused, as for a
  // manager of its own. Messages past kMaxWebSocketMessageBytes close it (logged).
  QWebSocket* createWebSocket(QObject* parent = nullptr, CertificateOverride ownCheck = {});
  // A socket for an exchange the link makes itself: a QSslSocket under the same policy when `tls`
  // (connect it with connectToHostEncrypted), else a plain QTcpSocket. With `ownCheck`, that
  // check alone decides on a certificate the platform refused, as for a manager of its own.
  QTcpSocket* createSocket(bool tls, QObject* parent = nullptr, CertificateOverride ownCheck = {});

  // An exchange the link runs over a socket of its own, which abortRequestsInFlight() ends too,
  // through `abort` (true when it was still running), for as long as the returned handle lives.
  std::shared_ptr<void> trackExchange(std::function<bool()> abort);

  // Whether the check of a WebSocket made here accepted the certificate the platform refused at
  // its last handshake: its connection may then still fail, but not for its certificate.
  static bool acceptedRefusedCertificate(const QWebSocket* socket);

  // Aborts every reply still running on a manager made here (and every tracked exchange), those
  // that an abort starts on its way (a command's result) included, so whatever awaits one ends
  // now instead of holding its coroutine (and the manager it owns) past a process's exit or a
  // test world's teardown. Returns how many it aborted.
  int abortRequestsInFlight();

  // Forgets the override and the managers, as in a new process.
  void reset();

 private:
  NetworkFactory() = default;
  struct State;
  State& state();
};

// One HTTP request as the server link sends it.
struct HttpRequest {
  QByteArray method = "GET";
  QUrl url;
  QList<QPair<QByteArray, QByteArray>> headers;  // sent in this order
  QByteArray body;
  int timeoutMs = 5000;  // covers connecting and the whole reply
  // Set: the request goes through a client of its own with this check instead of the
  // process-wide override (see NetworkFactory::createAccessManager).
  NetworkFactory::CertificateOverride certificateCheck;
};

// The outcome of one exchange: a reply with whatever status the server sent (a 404 is a reply),
// or the transport failure that kept a reply from coming.
struct HttpResult {
  enum class Failure {
    none,       // the server replied
    timeout,    // no complete reply within the time-out
    socket,     // refused, unreachable, reset, host not found
    protocol,   // the HTTP exchange itself broke
    format,     // malformed data
    handshake,  // TLS failed, including a certificate both the platform and the override refused
    other,
  };

  Failure failure = Failure::none;
  int statusCode = 0;  // 0 without a reply
  QByteArray body;
  QList<QPair<QByteArray, QByteArray>> headers;
  QString errorText;  // the transport error, for the console

  bool replied() const { return failure == Failure::none; }
  // The first reply header of that name, compared without regard to case; empty when absent.
  QByteArray header(const QByteArray& name) const;
};

// Whether a reply Qt flags with `error` is still the server's answer: Qt flags a 4xx/5xx status as
// an error, but a failure after the status line (a connection closed mid-body, a body that does
// not decompress) is not an answer, whatever status came before it.
bool isServerAnswer(QNetworkReply::NetworkError error, int status);

// Sends `request` through a manager of the factory. Never throws for a transport failure.
QCoro::Task<HttpResult> sendHttpRequest(HttpRequest request);

}  // namespace ktr
