#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>

#include "tools/sim_server/sim_tls.h"

namespace keltrin::sim {

// One request as the simulator received it.
struct SimRequest {
  QByteArray method;
  QString path;  // decoded path, such as "/utc_time" or "/activities/"
  QByteArray rawTarget;  // the request target exactly as sent, query included
  QUrlQuery query;
  QList<QPair<QByteArray, QByteArray>> headers;  // in the order received, names as sent
  QByteArray body;
  bool tls = false;
  quint16 peerPort = 0;  // the client's side of the connection: requests on one connection share it

  // The first header of that name, compared without regard to case; empty when absent.
  QByteArray header(const QByteArray& name) const;
  bool hasHeader(const QByteArray& name) const;
};

// What the simulator answers.
struct SimReply {
  int status = 200;
  QByteArray body;
  QList<QPair<QByteArray, QByteArray>> headers;  // Content-Length and Connection are added
  int delayMs = 0;                // wait this long before answering
  bool closeWithoutReply = false;  // drop the connection instead of answering
  bool omitContentLength = false;  // send no Content-Length: the body ends when the connection closes
  qsizetype sendOnlyBytes = -1;    // announce the whole body, send this many bytes of it, close
};

// The access-control server as the reader sees it, on 127.0.0.1, over HTTP or HTTPS.
// Runs on the thread that made it (the tests' UI thread), driven by its event loop.
//
// Built-in endpoint: GET /utc_time answers "Time: yyyy-MM-dd HH:mm:ss.zzz<br>" with the
// simulator's clock (UTC). Other endpoints are added with `route`; scripted replies take
// precedence over a route, one each, in the order scripted.
//
// Every request is recorded, whether a route knows it or not (unknown paths answer 404).
class SimServer : public QObject {
  Q_OBJECT

 public:
  struct Options {
    std::optional<TlsIdentity> tls;  // HTTPS with this certificate; plain HTTP without
    quint16 port = 0;                // 0: any free port
    QString digestPrefix;            // the deployment's digest prefix, as the reader's build has it
    QString deviceCredential;        // the credential the server issued to the reader
  };

  explicit SimServer(QObject* parent = nullptr);
  ~SimServer() override;

  // Listens on 127.0.0.1; false when it cannot.
  bool start(Options options);
  void stop();
  quint16 port() const;
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>"
  QString baseUrl() const;
  bool isTls() const;

  // Later TLS handshakes present this certificate (a renewed or different server certificate).
  void setTlsIdentity(TlsIdentity identity);

  // The server's clock: the real time plus an offset, or a fixed time.
  void setClockOffsetMs(qint64 offsetMs);
  void setFixedClock(QDateTime utc);
  QDateTime now() const;

  using Handler = std::function<SimReply(const SimRequest&)>;
  // `method` empty matches any method. A later route for the same method and path replaces it.
  void route(const QByteArray& method, const QString& path, Handler handler);
  // The next request to `path` (any method) gets `reply` instead of the route's.
  void script(const QString& path, SimReply reply);
  // Every request to `path` waits this long before its reply (0 removes the delay).
  void setDelay(const QString& path, int delayMs);
  // Requests to `path` get their reply only once `release(path)` is called: a download held at
  // its start for as long as a test needs, without a clock. Replies whose client hung up
  // meanwhile are dropped.
  void hold(const QString& path);
  void release(const QString& path);
  // The requests to `path` held since the last release.
  int heldCount(const QString& path) const;
  // WebSocket handshakes to `path` are relayed to the listener on 127.0.0.1:`port` (0 stops it),
  // so a socket on the server's own address and port reaches it.
  void relayUpgrades(const QString& path, quint16 port);

  QList<SimRequest> requests() const;
  QList<SimRequest> requests(const QString& path) const;
  void clearRequests();

  const Options& options() const;
  void setDeviceCredential(QString credential);

  // Whether the server was given the deployment's digest prefix. Without it no digest a reader
  // sends can match, so the endpoints that refuse a wrong digest serve such a server's requests
  // unless told to refuse (they still record whether the digests matched).
  bool checksDigests() const;

  // The server's own check of the reader's digests, computed here from the wire rules:
  // form digest = Base64(MD5(UTF-16LE(prefix + credential + signedText))),
  // header digest = Base64(SHA-256(UTF-8(prefix + credential + signedText))).
  QString formDigest(const QString& signedText) const;
  QString headerDigest(const QString& signedText) const;
  // What the header digests of the requests to `path` sign when it is not their body as sent:
  // the media uploads sign the canonical text of their form fields.
  using SignedText = std::function<QString(const SimRequest&)>;
  void signHeaderDigests(const QString& path, SignedText signedText);
  // The request's credential_2 and Credential-2 headers both equal the header digest of what
  // requests to its path sign: the body's bytes as sent, unless signHeaderDigests says otherwise.
  bool headerDigestValid(const SimRequest& request) const;

 Q_SIGNALS:
  void requestReceived(const keltrin::sim::SimRequest& request);

 private:
  // Base64(SHA-256(UTF-8(prefix + credential) + body)): the body hashed as its bytes are.
  QByteArray headerDigestOfBody(const QByteArray& body) const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 where nothing listens (bound, read and released again), for tests of a
// refused connection.
quint16 closedLocalPort();

}  // namespace keltrin::sim
