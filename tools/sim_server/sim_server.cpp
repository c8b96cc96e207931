#include "tools/sim_server/sim_server.h"

#include <QHostAddress>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>

namespace keltrin::sim {

namespace {

// A request head larger than this is not something the reader ever sends; refusing it keeps a
// runaway client from growing the buffer without end.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;
constexpr qsizetype kMaxReservedBody = 64 * 1024 * 1024;

QByteArray reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 495: return "SSL Certificate Error";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

// Acknowledges what arrives at once instead of after the kernel's delayed-ACK timer. Qt's HTTP
// client writes a body in 16 KiB pieces without TCP_NODELAY; over loopback each piece is one
// segment below the 64 KiB maximum, so the receiver's rule of acknowledging every second full
// segment never applies and Nagle holds a piece until the delayed acknowledgement comes, 40 ms
// later. On a real network the pieces travel as full 1.5 KiB segments, acknowledged at once.
// Linux clears the flag after use, so it is set again at every read.
void quickAck(QTcpSocket* socket) {
#ifdef TCP_QUICKACK
  const qintptr descriptor = socket->socketDescriptor();
  if (descriptor < 0) return;
  const int on = 1;
  ::setsockopt(static_cast<int>(descriptor), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
  Q_UNUSED(socket);
#endif
}

bool sameName(const QByteArray& a, const QByteArray& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

SimReply textReply(int status, const QByteArray& text) {
  SimReply reply;
  reply.status = status;
  reply.body = text;
  reply.headers = {{"Content-Type", "text/plain"}};
  return reply;
}

// Splits a request target into its path and query parts; an absolute-form target (as a proxy
// would send it) loses its scheme and authority.
std::pair<QByteArray, QByteArray> splitTarget(QByteArray target) {
  if (target.startsWith("http://") || target.startsWith("https://")) {
    const qsizetype authority = target.indexOf("//") + 2;
    const qsizetype slash = target.indexOf('/', authority);
    target = slash < 0 ? QByteArray("/") : target.mid(slash);
  }
  const qsizetype fragment = target.indexOf('#');
  if (fragment >= 0) target.truncate(fragment);
  const qsizetype question = target.indexOf('?');
  if (question < 0) return {target, {}};
  return {target.left(question), target.mid(question + 1)};
}

}  // namespace

QByteArray SimRequest::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) return value;
  }
  return {};
}

bool SimRequest::hasHeader(const QByteArray& name) const {
  for (const auto& entry : headers) {
    if (sameName(entry.first, name)) return true;
  }
  return false;
}

struct SimServer::Impl {
  // One client connection. Requests on it are answered strictly one after the other, as HTTP/1.1
  // requires: the next request is only read once the previous reply went out.
  struct Connection {
    QByteArray buffer;
    bool busy = false;          // a reply is pending (possibly delayed)
    bool continueSent = false;  // "100 Continue" already written for the request being read
  };

  SimServer* q;
  Options options;
  std::unique_ptr<QTcpServer> listener;
  std::unordered_map<QTcpSocket*, Connection> connections;

  qint64 clockOffsetMs = 0;
  std::optional<QDateTime> fixedClock;

  std::map<std::pair<QByteArray, QString>, Handler> routes;
  QHash<QString, QList<SimReply>> scripts;
  QHash<QString, int> delays;
  struct HeldReply {
    QPointer<QTcpSocket> socket;
    SimReply reply;
    bool head = false;
    bool closeAfter = false;
  };
  QSet<QString> held;
  QHash<QString, QList<HeldReply>> heldReplies;
  QHash<QString, quint16> upgradeRelays;  // path -> local port of the WebSocket listener
  QHash<QString, SignedText> headerSigners;  // path -> what its header digests sign
  QList<SimRequest> log;

  explicit Impl(SimServer* owner) : q(owner) {}

  QSslConfiguration tlsConfiguration(const TlsIdentity& identity) const { return serverTlsConfiguration(identity); }

  void acceptPending() {
    while (QTcpSocket* socket = listener ? listener->nextPendingConnection() : nullptr) {
      adopt(socket);
    }
  }

  void adopt(QTcpSocket* socket) {
    socket->setParent(q);
    quickAck(socket);
    connections.emplace(socket, Connection{});
    QObject::connect(socket, &QObject::destroyed, q, [this, socket] { connections.erase(socket); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { readFrom(socket); });
    // Bytes may already be waiting (a TLS socket hands over what came with the handshake).
    if (socket->bytesAvailable() > 0) QTimer::singleShot(0, socket, [this, socket] { readFrom(socket); });
  }

  void readFrom(QTcpSocket* socket) {
    auto found = connections.find(socket);
    if (found == connections.end()) return;
    // Read straight into the connection's buffer: a large body arrives in many pieces, and a
    // copy of each piece plus the buffer's regrowth cost the server more than the transfer.
    QByteArray& buffer = found->second.buffer;
    quickAck(socket);
    const qint64 available = socket->bytesAvailable();
    if (available > 0) {
      const qsizetype had = buffer.size();
      buffer.resize(had + available);
      const qint64 got = socket->read(buffer.data() + had, available);
      buffer.resize(had + std::max<qint64>(got, 0));
    }
    processBuffer(socket);
  }

  // Fails the connection with a reply that ends it: the stream cannot be trusted any more.
  void refuse(QTcpSocket* socket, int status, const QByteArray& text) {
    SimReply reply = textReply(status, text);
    connections[socket].busy = true;
    write(socket, reply, false, true);
  }

  void processBuffer(QTcpSocket* socket) {
    auto found = connections.find(socket);
    if (found == connections.end()) return;
    Connection& conn = found->second;
    if (conn.busy) return;

    QByteArray& buffer = conn.buffer;
    // Blank lines before a request line are allowed (RFC 9112, 2.2).
    while (buffer.startsWith("\r\n")) buffer.remove(0, 2);
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
      if (buffer.size() > kMaxHeadBytes) refuse(socket, 431, "Request Header Fields Too Large");
      return;
    }

    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
      refuse(socket, 400, "Bad Request");
      return;
    }

    SimRequest request;
    request.method = requestLine[0];
    request.rawTarget = requestLine[1];
    request.tls = options.tls.has_value();
    request.peerPort = socket->peerPort();
    const bool http10 = requestLine[2] == "HTTP/1.0";
    for (qsizetype i = 1; i < lines.size(); ++i) {
      QByteArray line = lines[i];
      if (line.endsWith('\r')) line.chop(1);
      const qsizetype colon = line.indexOf(':');
      if (colon <= 0) {
        refuse(socket, 400, "Bad Request");
        return;
      }
      request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }

    // A WebSocket handshake on a relayed path goes, bytes and all, to the listener of that path.
    if (request.header("Upgrade").toLower() == "websocket") {
      const QString path = QUrl::fromPercentEncoding(splitTarget(request.rawTarget).first);
      if (const auto relay = upgradeRelays.constFind(path); relay != upgradeRelays.constEnd()) {
        startRelay(socket, buffer, *relay);
        return;
      }
    }

    // Chunked request bodies are refused rather than decoded: the reader always knows its body
    // length, so a chunked body would itself be a finding worth a loud failure.
    const bool chunked = request.header("Transfer-Encoding").toLower().contains("chunked");
    qsizetype bodyLength = 0;
    if (!chunked && request.hasHeader("Content-Length")) {
      bool ok = false;
      bodyLength = request.header("Content-Length").toLongLong(&ok);
      if (!ok || bodyLength < 0) {
        refuse(socket, 400, "Bad Request");
        return;
      }
    }

    const qsizetype bodyStart = headEnd + 4;
    if (buffer.size() - bodyStart < bodyLength) {
      // The whole body is coming: room for it once, not a regrowth per piece. A length no
      // reader sends is not reserved in advance.
      if (bodyLength <= kMaxReservedBody) buffer.reserve(bodyStart + bodyLength);
      if (!conn.continueSent && sameName(request.header("Expect"), "100-continue")) {
        conn.continueSent = true;
        socket->write("HTTP/1.1 100 Continue\r\n\r\n");
      }
      return;
    }
    if (buffer.size() == bodyStart + bodyLength) {
      // Nothing pipelined behind it: the buffer becomes the body without a copy (dropping the
      // head only moves the start of the bytes).
      buffer.remove(0, bodyStart);
      request.body = std::exchange(buffer, QByteArray());
    } else {
      request.body = buffer.mid(bodyStart, bodyLength);
      buffer.remove(0, bodyStart + bodyLength);
    }
    conn.continueSent = false;
    conn.busy = true;

    const auto [rawPath, rawQuery] = splitTarget(request.rawTarget);
    request.path = QUrl::fromPercentEncoding(rawPath);
    request.query = QUrlQuery(QString::fromUtf8(rawQuery));

    const QByteArray connectionHeader = request.header("Connection").toLower();
    const bool closeAfter = chunked || connectionHeader.contains("close") ||
                            (http10 && !connectionHeader.contains("keep-alive"));

    // Recorded before anything is answered, so a test that sees the reply also sees the request.
    log.append(request);
    QPointer<QTcpSocket> guard(socket);
    Q_EMIT q->requestReceived(request);
    if (!guard || connections.find(socket) == connections.end()) return;

    SimReply reply = chunked ? textReply(411, "Length Required") : replyFor(request);
    const int delay = delays.value(request.path, 0) + reply.delayMs;
    const bool head = request.method == "HEAD";
    if (held.contains(request.path)) {
      heldReplies[request.path].append({socket, reply, head, closeAfter});
    } else if (delay > 0) {
      QTimer::singleShot(delay, socket,
                         [this, socket, reply, head, closeAfter] { write(socket, reply, head, closeAfter); });
    } else {
      write(socket, reply, head, closeAfter);
    }
  }

  // From here on the connection is a plain byte pipe to 127.0.0.1:port, in both directions.
  void startRelay(QTcpSocket* socket, QByteArray pending, quint16 port) {
    QObject::disconnect(socket, &QTcpSocket::readyRead, socket, nullptr);
    connections.erase(socket);
    auto* upstream = new QTcpSocket(socket);
    QObject::connect(upstream, &QTcpSocket::connected, upstream, [upstream, socket, pending] {
      upstream->write(pending);
      if (socket->bytesAvailable() > 0) upstream->write(socket->readAll());
    });
    QObject::connect(socket, &QTcpSocket::readyRead, upstream, [upstream, socket] {
      if (upstream->state() == QAbstractSocket::ConnectedState) upstream->write(socket->readAll());
    });
    QObject::connect(upstream, &QTcpSocket::readyRead, socket, [upstream, socket] { socket->write(upstream->readAll()); });
    QObject::connect(upstream, &QTcpSocket::disconnected, socket, [socket] { socket->disconnectFromHost(); });
    QObject::connect(socket, &QTcpSocket::disconnected, upstream, [upstream] { upstream->disconnectFromHost(); });
    upstream->connectToHost(QHostAddress::LocalHost, port);
  }

  SimReply replyFor(const SimRequest& request) {
    auto scripted = scripts.find(request.path);
    if (scripted != scripts.end() && !scripted->isEmpty()) {
      SimReply reply = scripted->takeFirst();
      if (scripted->isEmpty()) scripts.erase(scripted);
      return reply;
    }
    auto route = routes.find({request.method, request.path});
    if (route == routes.end()) route = routes.find({QByteArray(), request.path});
    if (route != routes.end()) return route->second(request);

    for (const auto& entry : routes) {
      if (entry.first.second == request.path) return textReply(405, "Method Not Allowed");
    }
    return textReply(404, "Not Found");
  }

  void write(QTcpSocket* socket, const SimReply& reply, bool head, bool closeAfter) {
    auto found = connections.find(socket);
    if (found == connections.end()) return;
    if (reply.closeWithoutReply) {
      connections.erase(found);
      socket->abort();
      socket->deleteLater();
      return;
    }

    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) {
      if (sameName(name, "Content-Length") || sameName(name, "Connection")) continue;
      out += name + ": " + value + "\r\n";
    }
    const bool noBody = (reply.status >= 100 && reply.status < 200) || reply.status == 204 || reply.status == 304;
    // Without a length, or with a body cut short, only closing the connection ends the reply.
    if (reply.omitContentLength || reply.sendOnlyBytes >= 0) closeAfter = true;
    if (!noBody && !reply.omitContentLength) out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += closeAfter ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    out += "\r\n";
    if (!head && !noBody) out += reply.sendOnlyBytes >= 0 ? reply.body.left(reply.sendOnlyBytes) : reply.body;
    socket->write(out);
    // Out now rather than at the next turn of the event loop: a client waits for this answer
    // before it sends its next request.
    socket->flush();

    if (closeAfter) {
      socket->disconnectFromHost();
      return;
    }
    found->second.busy = false;
    // A pipelined request may already be waiting in the buffer.
    if (!found->second.buffer.isEmpty()) processBuffer(socket);
  }

  void closeAll() {
    if (listener) {
      listener->close();
      listener->disconnect();
      // Sockets still in their TLS handshake belong to the listener; they go with it.
      listener.reset();
    }
    std::vector<QTcpSocket*> open;
    for (const auto& entry : connections) open.push_back(entry.first);
    for (QTcpSocket* socket : open) {
      socket->abort();
      socket->deleteLater();
    }
    connections.clear();
  }
};

SimServer::SimServer(QObject* parent) : QObject(parent), impl_(std::make_unique<Impl>(this)) {
  route("GET", QStringLiteral("/utc_time"), [this](const SimRequest&) {
    SimReply reply;
    reply.headers = {{"Content-Type", "text/html"}};
    reply.body = "Time: " + now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toLatin1() + "<br>";
    return reply;
  });
}

SimServer::~SimServer() {
  // The sockets are children of this object; they must not call back into a dead Impl while
  // QObject's destructor deletes them, so they go first, silenced.
  std::vector<QTcpSocket*> open;
  for (const auto& entry : impl_->connections) open.push_back(entry.first);
  impl_->connections.clear();
  for (QTcpSocket* socket : open) {
    socket->disconnect();
    delete socket;
  }
  if (impl_->listener) impl_->listener->disconnect();
  impl_->listener.reset();
}

bool SimServer::start(Options options) {
  stop();
  impl_->options = std::move(options);
  if (impl_->options.tls) {
    auto tlsServer = std::make_unique<QSslServer>();
    tlsServer->setSslConfiguration(impl_->tlsConfiguration(*impl_->options.tls));
    impl_->listener = std::move(tlsServer);
  } else {
    impl_->listener = std::make_unique<QTcpServer>();
  }
  QObject::connect(impl_->listener.get(), &QTcpServer::pendingConnectionAvailable, this,
                   [this] { impl_->acceptPending(); });
  if (!impl_->listener->listen(QHostAddress::LocalHost, impl_->options.port)) {
    impl_->listener.reset();
    return false;
  }
  return true;
}

void SimServer::stop() { impl_->closeAll(); }

quint16 SimServer::port() const {
  return impl_->listener && impl_->listener->isListening() ? impl_->listener->serverPort() : 0;
}

QString SimServer::baseUrl() const {
  return (isTls() ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) +
         QString::number(port());
}

bool SimServer::isTls() const { return impl_->options.tls.has_value(); }

void SimServer::setTlsIdentity(TlsIdentity identity) {
  impl_->options.tls = identity;
  // Only a running HTTPS listener can switch; a plain one stays plain until the next start().
  if (auto* tlsServer = qobject_cast<QSslServer*>(impl_->listener.get())) {
    tlsServer->setSslConfiguration(impl_->tlsConfiguration(identity));
  }
}

// The two clocks exclude each other: an offset runs from the real time again.
void SimServer::setClockOffsetMs(qint64 offsetMs) {
  impl_->clockOffsetMs = offsetMs;
  impl_->fixedClock.reset();
}

void SimServer::setFixedClock(QDateTime utc) {
  if (utc.isValid()) {
    impl_->fixedClock = utc.toUTC();
  } else {
    impl_->fixedClock.reset();
  }
}

QDateTime SimServer::now() const {
  if (impl_->fixedClock) return *impl_->fixedClock;
  return QDateTime::currentDateTimeUtc().addMSecs(impl_->clockOffsetMs);
}

void SimServer::route(const QByteArray& method, const QString& path, Handler handler) {
  impl_->routes[{method.toUpper(), path}] = std::move(handler);
}

void SimServer::script(const QString& path, SimReply reply) { impl_->scripts[path].append(std::move(reply)); }

void SimServer::relayUpgrades(const QString& path, quint16 port) {
  if (port == 0) {
    impl_->upgradeRelays.remove(path);
  } else {
    impl_->upgradeRelays.insert(path, port);
  }
}

void SimServer::setDelay(const QString& path, int delayMs) {
  if (delayMs > 0) {
    impl_->delays[path] = delayMs;
  } else {
    impl_->delays.remove(path);
  }
}

void SimServer::hold(const QString& path) { impl_->held.insert(path); }

void SimServer::release(const QString& path) {
  impl_->held.remove(path);
  for (const Impl::HeldReply& waiting : impl_->heldReplies.take(path)) {
    if (waiting.socket) impl_->write(waiting.socket, waiting.reply, waiting.head, waiting.closeAfter);
  }
}

int SimServer::heldCount(const QString& path) const { return int(impl_->heldReplies.value(path).size()); }

QList<SimRequest> SimServer::requests() const { return impl_->log; }

QList<SimRequest> SimServer::requests(const QString& path) const {
  QList<SimRequest> found;
  for (const SimRequest& request : impl_->log) {
    if (request.path == path) found.append(request);
  }
  return found;
}

void SimServer::clearRequests() { impl_->log.clear(); }

const SimServer::Options& SimServer::options() const { return impl_->options; }

void SimServer::setDeviceCredential(QString credential) { impl_->options.deviceCredential = std::move(credential); }

bool SimServer::checksDigests() const { return !impl_->options.digestPrefix.isEmpty(); }

void SimServer::signHeaderDigests(const QString& path, SignedText signedText) {
  impl_->headerSigners.insert(path, std::move(signedText));
}

bool SimServer::headerDigestValid(const SimRequest& request) const {
  if (!request.hasHeader("credential_2") || !request.hasHeader("Credential-2")) return false;
  const auto signer = impl_->headerSigners.constFind(request.path);
  const QByteArray expected = signer == impl_->headerSigners.cend() ? headerDigestOfBody(request.body)
                                                                    : headerDigest((*signer)(request)).toLatin1();
  return request.header("credential_2") == expected && request.header("Credential-2") == expected;
}

quint16 closedLocalPort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

}  // namespace keltrin::sim
