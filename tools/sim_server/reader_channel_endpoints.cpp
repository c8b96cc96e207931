/*
 * Plays the server end of a reader's channel: HTTP routes that hand out queued commands and take
 * acknowledgements, and a WebSocket listener that pushes the same commands, version hashes and
 * approval messages. Both sides share one state object, so a command queued once is sent to the
 * open streams, repeated to later streams and polls, and gone once acknowledged by either way. An
 * arriving socket is sorted by its query into a registration socket, checked by token and origin,
 * or a reader stream, checked by digests; the two kinds are kept in separate lists and get
 * different messages. The routes exist from construction, while sockets need a successful start.
 */
#include "tools/sim_server/reader_channel_endpoints.h"
#include "ktr_server_sync/helpers/text_literal.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <utility>

namespace keltrin::sim {
namespace {

using ktr::s;

// The request target without its credential parameter, as the reader signed it.
QString unsignedTarget(const QString& target) {
  // Works on the raw text, without decoding or sorting, because the digest covers the target as it
  // was sent. "/p?a=1&credential=x&b=2" becomes "/p?a=1&b=2".
  const qsizetype mark = target.indexOf(u'?');
  if (mark < 0) return target;
  QStringList kept;
  for (const QString& pair : target.mid(mark + 1).split(u'&', Qt::SkipEmptyParts)) {
    if (pair.section(u'=', 0, 0).compare(s("credential"), Qt::CaseInsensitive) == 0) continue;
    kept << pair;
  }
  // When the credential was the sole parameter the question mark goes too: "/p?credential=x"
  // becomes "/p".
  return kept.isEmpty() ? target.left(mark) : target.left(mark) + u'?' + kept.join(u'&');
}

// The credential parameter's value as the server's form decoder reads it.
std::optional<QString> credentialOf(const QString& target) {
  const qsizetype mark = target.indexOf(u'?');
  if (mark < 0) return std::nullopt;
  for (const QString& pair : target.mid(mark + 1).split(u'&', Qt::SkipEmptyParts)) {
    if (pair.section(u'=', 0, 0).compare(s("credential"), Qt::CaseInsensitive) != 0) continue;
    // Taking everything after the first equals sign keeps any further ones in the value, such as
    // padding at its end.
    QByteArray value = pair.section(u'=', 1).toLatin1();
    // Plus signs must become spaces before percent decoding, or an encoded plus would be lost as
    // well: "a%2Bb+c" reads as "a+b c".
    value.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
  }
  // No parameter at all is told apart from "credential=", which yields an empty string and is
  // compared like any other value.
  return std::nullopt;
}

QByteArray json(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// An id in the form a reader echoes it: the integer its digits make ("cmd-42" and 42 are both 42),
// else the id as it is.
QString echoedId(const QJsonValue& id) {
  const QString text = id.isString() ? id.toString() : id.toVariant().toString();
  QString digits;
  // Everything but ASCII digits is skipped and the rest run together, so "cmd-007" gives 7 and
  // "a1-b2" gives 12. Ids that differ only in other characters count as the same command.
  for (const QChar c : text) {
    if (c >= u'0' && c <= u'9') digits += c;
  }
  // Parsing fails when there are no digits or the number exceeds 64 bits; the id is then compared
  // as its full text.
  bool parsed = false;
  const qint64 number = digits.toLongLong(&parsed);
  return parsed ? QString::number(number) : text;
}

// The command `ack` acknowledges: its "mdm_ack", or an "id" beside a flag, with its batch.
struct Acknowledged {
  QString id;
  QString batch;
};
std::optional<Acknowledged> acknowledged(const QJsonObject& ack) {
  QJsonValue id = ack.value(s("mdm_ack"));
  // Covers the form {"mdm_ack": true, "id": 42}: a flag is neither string nor number, so the id is
  // read from "id".
  if (!id.isString() && !id.isDouble()) id = ack.value(s("id"));
  if (!id.isString() && !id.isDouble()) return std::nullopt;
  // A missing batch becomes an empty string, so it matches a command that has no batch either. The
  // batch is compared as text, which makes 7 and "7" equal.
  return Acknowledged{echoedId(id), ack.value(s("batch_id")).toVariant().toString()};
}

// Both id and batch must agree, so the same id in another batch stays queued. A command without a
// string or number id can't be acknowledged and remains pending.
bool isAcknowledgedBy(const QJsonObject& command, const Acknowledged& ack) {
  const QJsonValue id = command.value(s("id"));
  return (id.isString() || id.isDouble()) && echoedId(id) == ack.id &&
         command.value(s("batch_id")).toVariant().toString() == ack.batch;
}

SimReply notFound() {
  SimReply reply;
  reply.status = 404;
  reply.body = "Not Found";
  return reply;
}

}  // namespace

struct ReaderChannelEndpoints::Impl {
  SimServer& server;
  Config config;
  std::unique_ptr<QWebSocketServer> listener;
  // The pointers turn null when a socket is destroyed, which is why the loops over this list test
  // each one.
  QList<QPointer<QWebSocket>> open;
  QList<QPointer<QWebSocket>> approvalOpen;
  // Keyed by raw address, so an entry has to go when its socket does; otherwise a new socket at
  // the same address could be taken as already told the hash.
  QHash<QWebSocket*, QString> lastHashSent;
  // Holds refused connections as well as accepted ones, and is kept across stop and start.
  QList<Connection> connections;
  QStringList received;
  // In the order queued, which is also the order in which polls and new streams get them.
  QList<QJsonObject> pending;
  QList<QJsonObject> acks;

  explicit Impl(SimServer& owner) : server(owner) {}

  // A command is done with once a reader acknowledges it, on the stream or over HTTP: it is
  // neither polled nor sent to a new stream again.
  void dropAcknowledged(const QJsonObject& ack) {
    const std::optional<Acknowledged> done = acknowledged(ack);
    if (!done) return;
    pending.removeIf([&done](const QJsonObject& command) { return isAcknowledgedBy(command, *done); });
  }
  void takeStreamFrame(const QString& text) {
    const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
    // On the stream a bare "id" isn't enough: the frame must carry "mdm_ack". Text that isn't a
    // JSON object parses to an empty one and is ignored here.
    if (frame.contains(s("mdm_ack"))) dropAcknowledged(frame);
  }

  // Asks the callback anew each time, so a changed version shows up at the next announcement
  // without a restart.
  QString hash() const { return config.versionsHash ? config.versionsHash() : QString(); }

  void sendHash(QWebSocket* socket) {
    const QString current = hash();
    // Sends only on change, per socket: announcing "a1", "a1", "b2" sends two messages. A socket
    // with no entry gets any hash that isn't empty.
    if (current.isEmpty() || lastHashSent.value(socket) == current) return;
    lastHashSent.insert(socket, current);
    socket->sendTextMessage(s("&versions_hash=") + current);
  }
};

ReaderChannelEndpoints::ReaderChannelEndpoints(SimServer& server, QObject* parent)
    : QObject(parent), impl_(std::make_shared<Impl>(server)) {
  // The server outlives these endpoints and may still take a reader's request after they are
  // gone: its routes hold them weakly and answer as an unknown path then.
  const std::weak_ptr<Impl> weak = impl_;
  server.route("GET", s("/managed-devices/commands"), [weak](const SimRequest& request) {
    SimReply reply;
    const std::shared_ptr<Impl> impl = weak.lock();
    if (!impl) return notFound();
    const QString target = QString::fromLatin1(request.rawTarget);
    const std::optional<QString> form = credentialOf(target);
    // The query credential is optional, but a wrong one is refused; the header digest is required
    // either way when checking is on.
    const bool formValid = !form || *form == impl->server.formDigest(unsignedTarget(target));
    if (impl->config.checkCredential && (!formValid || !impl->server.headerDigestValid(request))) {
      reply.body = "Error: invalid credential";
      return reply;
    }
    QJsonArray commands;
    // Polling removes nothing, so a reader that polls again before acknowledging gets the same
    // commands.
    for (const QJsonObject& command : std::as_const(impl->pending)) commands.append(command);
    reply.body = json({{s("success"), true}, {s("commands"), commands}});
    reply.headers = {{"Content-Type", "application/json"}};
    return reply;
  });
  server.route("POST", s("/managed-devices/command_ack"), [weak](const SimRequest& request) {
    SimReply reply;
    const std::shared_ptr<Impl> impl = weak.lock();
    if (!impl) return notFound();
    const QString target = QString::fromLatin1(request.rawTarget);
    const std::optional<QString> form = credentialOf(target);
    const bool formValid = !form || *form == impl->server.formDigest(unsignedTarget(target));
    if (impl->config.checkCredential && (!formValid || !impl->server.headerDigestValid(request))) {
      reply.status = 401;
      reply.body = "Error: invalid credential";
      return reply;
    }
    const QJsonObject ack = QJsonDocument::fromJson(request.body).object();
    // Recorded even if it matches no pending command; a body that isn't a JSON object is kept as
    // an empty one and still answered with 204.
    impl->acks << ack;
    impl->dropAcknowledged(ack);
    reply.status = 204;
    return reply;
  });
}

// Stops while the state is still alive, since the socket handlers hold a plain pointer to it.
ReaderChannelEndpoints::~ReaderChannelEndpoints() { stop(); }

// Replaces any running listener and drops its sockets, but keeps queued commands and recorded
// traffic. With port 0 the system picks a free port, which port() then reports.
bool ReaderChannelEndpoints::start(Config config, quint16 port) {
  stop();
  impl_->config = std::move(config);
  const bool tls = impl_->config.tls.has_value();
  impl_->listener = std::make_unique<QWebSocketServer>(
      s("Keltrin simulator"), tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode);
  // Has to follow the listener's creation, because setTlsIdentity does nothing without one.
  if (tls) setTlsIdentity(*impl_->config.tls);
  Impl* impl = impl_.get();
  connect(impl->listener.get(), &QWebSocketServer::newConnection, this, [this, impl] {
    // One signal may stand for several waiting sockets, so the queue is drained until it returns
    // null.
    while (QWebSocket* socket = impl->listener->nextPendingConnection()) {
      // Takes the socket over from the listener, which would otherwise delete it when it is
      // destroyed.
      socket->setParent(this);
      // Leaves path and query, still encoded, which is the form the digests are computed over:
      // "/reader_stream?guid=a".
      const QString target = socket->requestUrl().toString(QUrl::FullyEncoded | QUrl::RemoveScheme |
                                                           QUrl::RemoveAuthority);
      const QUrlQuery query(socket->requestUrl());
      Connection connection;
      connection.path = socket->requestUrl().path();
      connection.guid = query.queryItemValue(s("guid"), QUrl::FullyDecoded);
      connection.mode = query.queryItemValue(s("mode"), QUrl::FullyDecoded);
      connection.scope = query.queryItemValue(s("scope"), QUrl::FullyDecoded);
      connection.origin = QString::fromUtf8(socket->request().rawHeader("Origin"));
      // Registration sockets are judged by token and origin whatever checkCredential says. They
      // never join the stream list, so they receive no hashes or commands.
      if (connection.mode == QLatin1String("registration")) {
        const QString token = query.queryItemValue(s("token"), QUrl::FullyDecoded);
        // With no approval token configured any token passes, though an empty one is still
        // refused.
        connection.tokenValid = !token.isEmpty() && (impl->config.approvalToken.isEmpty() ||
                                                     token == impl->config.approvalToken);
        const QString origin =
            impl->config.approvalOrigin.isEmpty() ? impl->server.baseUrl() : impl->config.approvalOrigin;
        connection.accepted = connection.path == QLatin1String("/reader_stream") &&
                              connection.scope == QLatin1String("approval") && connection.tokenValid &&
                              connection.origin == origin;
        impl->connections << connection;
        if (!connection.accepted) {
          // The WebSocket handshake is already complete here, so the refusal reaches the client as
          // a close code from the private range, not as an HTTP status.
          socket->close(static_cast<QWebSocketProtocol::CloseCode>(4003), s("invalid registration"));
          socket->deleteLater();
          continue;
        }
        impl->approvalOpen << socket;
        connect(socket, &QWebSocket::textMessageReceived, this, [this, impl](const QString& text) {
          impl->received << text;
          Q_EMIT frameReceived(text);
        });
        connect(socket, &QWebSocket::disconnected, this, [impl, socket] {
          impl->approvalOpen.removeAll(socket);
          socket->deleteLater();
        });
        if (!impl->config.approvalGreeting.isEmpty()) socket->sendTextMessage(impl->config.approvalGreeting);
        continue;
      }
      const QString signedText = unsignedTarget(target);
      const std::optional<QString> form = credentialOf(target);
      connection.formDigestPresent = form.has_value();
      // False also when the parameter is absent; formDigestPresent tells the two cases apart.
      connection.formDigestValid = form && *form == impl->server.formDigest(signedText);
      const QByteArray expected = impl->server.headerDigest(signedText).toLatin1();
      const QNetworkRequest request = socket->request();
      // Header lookup ignores case but not the difference between underscore and hyphen, so both
      // spellings must be sent with the right digest.
      connection.headerDigestValid =
          request.rawHeader("credential_2") == expected && request.rawHeader("Credential-2") == expected;
      connection.accepted = connection.path == QLatin1String("/reader_stream") &&
                            (!impl->config.checkCredential ||
                             (connection.headerDigestValid && (!form || connection.formDigestValid)));
      impl->connections << connection;
      if (!connection.accepted) {
        socket->close(static_cast<QWebSocketProtocol::CloseCode>(4003), s("invalid credential"));
        socket->deleteLater();
        continue;
      }
      impl->open << socket;
      connect(socket, &QWebSocket::textMessageReceived, this, [this, impl](const QString& text) {
        // Comes before the signal, so a slot connected to frameReceived already sees the
        // acknowledged command gone from the queue.
        impl->takeStreamFrame(text);
        impl->received << text;
        Q_EMIT frameReceived(text);
      });
      connect(socket, &QWebSocket::disconnected, this, [impl, socket] {
        impl->open.removeAll(socket);
        impl->lastHashSent.remove(socket);
        socket->deleteLater();
      });
      // A new stream gets the fixed greeting first, then the current hash if there is one, then
      // the pending commands. The greeting isn't stored as a sent hash.
      socket->sendTextMessage(s("&versions_hash=connected"));
      impl->sendHash(socket);
      for (const QJsonObject& command : std::as_const(impl->pending)) {
        socket->sendTextMessage(QString::fromUtf8(json(command)));
      }
    }
  });
  if (!impl->listener->listen(QHostAddress::LocalHost, port)) return false;
  // The approval socket opens on the server's own address and port.
  impl->server.relayUpgrades(s("/reader_stream"), impl->listener->serverPort());
  return true;
}

// May be called repeatedly or before start: without a listener the relay and close steps are
// skipped. The relay is reset before the listener closes, so the server isn't left with the old
// port.
void ReaderChannelEndpoints::stop() {
  dropAll();
  dropApprovalSockets();
  if (impl_->listener) impl_->server.relayUpgrades(s("/reader_stream"), 0);
  if (impl_->listener) impl_->listener->close();
  impl_->listener.reset();
}

quint16 ReaderChannelEndpoints::port() const { return impl_->listener ? impl_->listener->serverPort() : 0; }

void ReaderChannelEndpoints::setTlsIdentity(const TlsIdentity& identity) {
  if (!impl_->listener) return;
  impl_->listener->setSslConfiguration(serverTlsConfiguration(identity));
}

void ReaderChannelEndpoints::announce() {
  for (const QPointer<QWebSocket>& socket : std::as_const(impl_->open)) {
    if (socket) impl_->sendHash(socket);
  }
}

void ReaderChannelEndpoints::sendText(const QString& text) {
  for (const QPointer<QWebSocket>& socket : std::as_const(impl_->open)) {
    if (socket) socket->sendTextMessage(text);
  }
}

void ReaderChannelEndpoints::setOutgoingFrameSize(quint64 bytes) {
  // Covers both kinds of socket, but only those open now; later ones keep their default frame
  // size.
  for (const QPointer<QWebSocket>& socket : std::as_const(impl_->open) + std::as_const(impl_->approvalOpen)) {
    if (socket) socket->setOutgoingFrameSize(bytes);
  }
}

void ReaderChannelEndpoints::sendBinary(const QByteArray& data) {
  for (const QPointer<QWebSocket>& socket : std::as_const(impl_->open)) {
    if (socket) socket->sendBinaryMessage(data);
  }
}

void ReaderChannelEndpoints::queueCommand(QJsonObject command) {
  // Stored before it is sent, so the command also reaches readers that connect or poll later, even
  // when no stream is open.
  impl_->pending << command;
  sendText(QString::fromUtf8(json(command)));
}

void ReaderChannelEndpoints::dropAll() {
  // Works on a copy with the member list already cleared, because aborting can run the
  // disconnected handler, which edits that list during the loop.
  const QList<QPointer<QWebSocket>> open = impl_->open;
  impl_->open.clear();
  impl_->lastHashSent.clear();
  for (const QPointer<QWebSocket>& socket : open) {
    if (!socket) continue;
    // Drops the connection without a closing handshake, so the reader sees it break off.
    socket->abort();
    socket->deleteLater();
  }
}

void ReaderChannelEndpoints::sendApprovalText(const QString& text) {
  for (const QPointer<QWebSocket>& socket : std::as_const(impl_->approvalOpen)) {
    if (socket) socket->sendTextMessage(text);
  }
}

void ReaderChannelEndpoints::dropApprovalSockets() {
  const QList<QPointer<QWebSocket>> open = impl_->approvalOpen;
  impl_->approvalOpen.clear();
  for (const QPointer<QWebSocket>& socket : open) {
    if (!socket) continue;
    socket->abort();
    socket->deleteLater();
  }
}

int ReaderChannelEndpoints::approvalOpenCount() const {
  int count = 0;
  for (const QPointer<QWebSocket>& socket : std::as_const(impl_->approvalOpen)) {
    // Sockets that are closing stay listed until they disconnect, so the state is checked as well
    // as the pointer.
    if (socket && socket->state() == QAbstractSocket::ConnectedState) ++count;
  }
  return count;
}

QString ReaderChannelEndpoints::approvalText(const QString& form, const QString& guid, const QString& credential,
                                             qint64 readerId) {
  // "text" gives a query string, "status" gives JSON with "status":"approved", and any other form
  // gives JSON with "type":"device_approved".
  if (form == QLatin1String("text")) {
    // Encoding keeps separators inside a value from splitting it: "a&b=c" is sent as "a%26b%3Dc".
    return s("status=approved&credential=") + QString::fromLatin1(QUrl::toPercentEncoding(credential)) +
           s("&reader_id=") + QString::number(readerId) + s("&guid=") +
           QString::fromLatin1(QUrl::toPercentEncoding(guid));
  }
  QJsonObject object{{s("device_credential"), credential}, {s("reader_id"), readerId}, {s("device_guid"), guid}};
  if (form == QLatin1String("status")) {
    object.insert(s("status"), s("approved"));
  } else {
    object.insert(s("type"), s("device_approved"));
  }
  return QString::fromUtf8(json(object));
}

QString ReaderChannelEndpoints::denialText(const QString& form, const QString& guid, const QString& reason) {
  // Only "text" is told apart here; every other form, "status" included, gets the same JSON.
  if (form == QLatin1String("text")) {
    return s("status=denied&denial_reason=") + QString::fromLatin1(QUrl::toPercentEncoding(reason)) + s("&guid=") +
           QString::fromLatin1(QUrl::toPercentEncoding(guid));
  }
  return QString::fromUtf8(json({{s("status"), s("denied")}, {s("message"), reason}, {s("device_guid"), guid}}));
}

int ReaderChannelEndpoints::openCount() const {
  int count = 0;
  for (const QPointer<QWebSocket>& socket : std::as_const(impl_->open)) {
    if (socket && socket->state() == QAbstractSocket::ConnectedState) ++count;
  }
  return count;
}

QList<ReaderChannelEndpoints::Connection> ReaderChannelEndpoints::connections() const { return impl_->connections; }
QStringList ReaderChannelEndpoints::receivedFrames() const { return impl_->received; }
QList<SimRequest> ReaderChannelEndpoints::commandPolls() const {
  return impl_->server.requests(s("/managed-devices/commands"));
}
// Holds acknowledgements posted over HTTP; those sent on a stream appear among the received frames
// instead.
QList<QJsonObject> ReaderChannelEndpoints::acknowledgements() const { return impl_->acks; }

}  // namespace keltrin::sim
