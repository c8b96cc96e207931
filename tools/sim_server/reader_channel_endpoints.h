#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "tools/sim_server/sim_server.h"
#include "tools/sim_server/sim_tls.h"

class QWebSocket;
class QWebSocketServer;

namespace keltrin::sim {

// The server's live channel to its readers: the reader stream (a WebSocket on a port of its own,
// path /reader_stream) and the two device-management endpoints that replace it when a reader
// polls (GET /managed-devices/commands, POST /managed-devices/command_ack on the HTTP server).
//
// The stream checks the address's MD5 digest (when the reader sends one) and the handshake's
// SHA-256 digest headers with the simulator's own digest code; a connection whose digests do not
// match is closed with 4003. An accepted connection hears "&versions_hash=connected", then the
// data set's versions hash, then every queued command; later hashes go out when announce() finds
// the data set changed. Queued commands stay pending until a reader acknowledges their id, on the
// stream or by the HTTP acknowledgement ({"mdm_ack": id}, the id as the reader echoes it: 42 for
// "cmd-42"; with the command's batch id when it has one).
//
// Every connection, text frame and binary frame the readers send is recorded.
class ReaderChannelEndpoints : public QObject {
  Q_OBJECT

 public:
  struct Config {
    std::optional<TlsIdentity> tls;  // wss with this certificate; ws without
    // The data set's current versions hash (for instance of the table versions).
    std::function<QString()> versionsHash;
    // Refuse connections whose digests do not match.
    bool checkCredential = true;
    // The approval socket (mode "registration", scope "approval") is accepted only with this
    // registration token (empty: any non-empty one) and this Origin (empty: the HTTP server's
    // own address). It carries no credential digests.
    QString approvalToken;
    QString approvalOrigin;
    // Sent on each accepted approval socket as soon as it opens, as a server does that decided
    // before the reader listened (see approvalText); nothing when empty.
    QString approvalGreeting;
  };

  // One accepted or refused stream connection.
  struct Connection {
    QString path;
    QString guid;
    QString mode;
    QString scope;
    bool formDigestPresent = false;
    bool formDigestValid = false;
    bool headerDigestValid = false;
    bool accepted = false;
    QString origin;          // the handshake's Origin header
    bool tokenValid = false;  // registration mode: the token was the server's
  };

  // Routes the HTTP endpoints on `server`, whose digest prefix and credential the stream uses too.
  explicit ReaderChannelEndpoints(SimServer& server, QObject* parent = nullptr);
  ~ReaderChannelEndpoints() override;

  // Listens for the stream on 127.0.0.1 (`port` 0: any free port); false when it cannot.
  bool start(Config config, quint16 port = 0);
  void stop();
  quint16 port() const;
  // Later handshakes present this certificate.
  void setTlsIdentity(const TlsIdentity& identity);

  // Sends the versions hash to every open stream when it differs from the last one sent there.
  void announce();
  // Sends `text` as it is, or binary data, to every open stream.
  void sendText(const QString& text);
  void sendBinary(const QByteArray& data);
  // The open streams and approval sockets send later messages in frames of at most `bytes` (a
  // new socket's are 512 KiB): one frame for a whole large message.
  void setOutgoingFrameSize(quint64 bytes);
  // Queues a device-management command: sent at once on the open streams and returned by every
  // command poll until a reader acknowledges its id.
  void queueCommand(QJsonObject command);
  // Drops every open stream without a closing handshake.
  void dropAll();
  // The approval sockets (registration mode): a decision or notice as text, as the server
  // writes it (see approvalText), to each open one; dropped without a closing handshake.
  void sendApprovalText(const QString& text);
  void dropApprovalSockets();
  int approvalOpenCount() const;
  // The server's message forms of a decision: "json" {"type":"device_approved",...}, "status"
  // {"status":"approved",...}, "text" status=approved&credential=...&reader_id=...&guid=....
  static QString approvalText(const QString& form, const QString& guid, const QString& credential, qint64 readerId);
  static QString denialText(const QString& form, const QString& guid, const QString& reason);

  int openCount() const;
  QList<Connection> connections() const;
  QStringList receivedFrames() const;
  QList<SimRequest> commandPolls() const;
  QList<QJsonObject> acknowledgements() const;

 Q_SIGNALS:
  void frameReceived(const QString& text);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace keltrin::sim
