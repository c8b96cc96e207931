#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "ktr_server_sync/server/network_factory.h"
#include "ktr_server_sync/server/reader_command_polling.h"
#include "ktr_server_sync/sync/sync_view_model.h"
#include "ktr_server_sync/sync/update_db_result.h"

class QTimer;
class QWebSocket;

namespace ktr {

enum class WebSocketStatus { connecting, connected, disconnected };

// "WebSocketStatus." + the value's name.
QString toString(WebSocketStatus status);

// The reader's live channel to its server, the reader stream: a WebSocket on which the server
// announces new table versions and sends device-management commands, and on which the reader
// reports its device information and the outcome of commands. When the reader profile switches
// the stream off (enable_reader_stream, off when missing) the service opens no socket and polls
// over HTTP instead, on the same check timer.
//
// At most one socket exists at a time: connection attempts never overlap, and a socket whose
// attempt was overtaken by a stop is closed as soon as it opens. The address carries the MD5
// credential digest, the handshake the SHA-256 digest headers; neither digest nor the
// credential is ever printed. A certificate refused with server_validate_ssl on closes the
// stream once with 4001 and blocks reconnection until the mismatch is cleared.
//
// One process-wide instance. UI thread only.
class WebSocketService {
 public:
  using TlsReadyCheck = std::function<QCoro::Task<bool>()>;
  using DeviceInfoProvider = std::function<QCoro::Task<QVariantMap>()>;
  using VersionReader = std::function<QCoro::Task<std::optional<QString>>()>;
  using VersionWriter = std::function<QCoro::Task<void>(QString)>;
  using Headers = QList<QPair<QByteArray, QByteArray>>;

  // The application's reactions; each may be empty.
  struct Listener {
    std::function<void()> onPostActivityDataToServer;
    std::function<void(const ReaderCommandFrame& frame)> onCommandFrame;
    std::function<QCoro::Task<void>(QList<UpdateDBResult> tables)> onTablesUpdated;
    std::function<QCoro::Task<void>()> onUpdateReaderProfile;
    std::function<void()> onWipeData;
  };

  // What the service does of the rest of the reader; each empty one is the real thing.
  struct Collaborators {
    // A list synchronisation (joins a running one); completes when it has ended.
    std::function<QCoro::Task<void>(SyncCallbacks callbacks, bool syncReaderProfile)> synchronizeLists;
    // One upload pass of the activity queue.
    std::function<QCoro::Task<void>()> postActivities;
    // Rows waiting in the activity queue.
    std::function<int()> queuedActivities;
    // Whether the local database is open.
    std::function<bool()> databaseOpen;
    // The length of one second of the service's timers (the check timer, the connect time-out,
    // the close wait, the mismatch grace window, the pings); tests shorten it.
    std::chrono::milliseconds second{1000};
    std::function<QDateTime()> clock;
  };

  static WebSocketService& instance();

  void setCollaborators(Collaborators collaborators);
  // Closes the socket, stops the timer and forgets the hooks, the listener, the collaborators,
  // the mismatch, the last version hash and the commands seen, as in a new process.
  void reset();
  // Makes the server link's WebSocketHooks (certificate mismatch, stop, reset) reach this service.
  void installHooks();

  QCoro::Task<void> startWebSocket();
  QCoro::Task<bool> stopWebSocket(int closeCode = 1000, QString closeReason = {});
  QCoro::Task<void> resetWebSocket();
  QCoro::Task<void> handleCertificateMismatch();
  void clearCertificateMismatch();

  WebSocketService& setListener(Listener listener);
  WebSocketService& setTlsReadyCheck(TlsReadyCheck check);
  WebSocketService& setDeviceInfoProvider(DeviceInfoProvider provider);
  WebSocketService& setDeviceInfoVersionStore(VersionReader reader, VersionWriter writer);
  // Decides on a certificate the platform refused; without one the process-wide override of the
  // NetworkFactory (the pinned certificate) decides.
  WebSocketService& setCertificateValidator(NetworkFactory::CertificateOverride validator);

  // Sends one JSON frame on the stream; a command acknowledgement or result goes over HTTP when
  // the stream cannot carry it. Whether it went out.
  QCoro::Task<bool> sendJsonFrame(OrderedJson frame);

  // One message from the server, as the stream's listener hands it over.
  QCoro::Task<void> handleIncomingMessage(QString text);

  // The stream address before signing.
  static QUrl buildReaderStreamUri(const QString& guid, const QString& mode, const QString& scope,
                                   const QString& serverUrl, bool tls, std::optional<int> port = std::nullopt,
                                   const QString& token = {});
  // The address with the credential digest as its last parameter (or without any credential
  // parameter when the profile sends only the SHA-256 digest).
  static QString signReaderStreamUri(const QString& address);
  // The handshake's credential_2 and Credential-2 headers for the address; none without a stored
  // credential.
  static Headers buildWebSocketAuthHeaders(const QString& address);
  // The path and query without the credential parameters, blanks as %20: what the header digest
  // covers.
  static QString canonicalWebSocketRawUrl(const QString& address);
  static QString stripQueryParam(const QString& text, const QString& name);
  // The signed stream address of the stored server record; empty when something is missing.
  static QString buildSignedReaderStreamUrl();

  // An open socket, owned by the caller, and the text messages that arrived on it before the
  // caller could listen (a server may speak in the same read as its handshake reply): the caller
  // handles them first, in their order.
  struct OpenedSocket {
    std::unique_ptr<QWebSocket> socket;
    QStringList earlyMessages;
  };
  // Ends a connection attempt under way: it fails at once and frees its socket.
  class ConnectAttempt {
   public:
    void cancel();
    bool isCancelled() const { return cancelled_; }

   private:
    friend class WebSocketService;
    bool cancelled_ = false;
    QPointer<QWebSocket> socket_;
    QPointer<QTimer> settled_;
  };

  // Opens a socket to `address` with `headers` within the stream's connect time-out (15 s);
  // `check` decides on a certificate the platform refused (without one the process-wide override
  // does). Completes with the open socket or throws ChannelConnectError; `attempt`, when given,
  // can end it early.
  static QCoro::Task<OpenedSocket> connectChannelWithTlsPolicy(NetworkFactory::CertificateOverride check,
                                                               Headers headers, QUrl address,
                                                               std::shared_ptr<ConnectAttempt> attempt = {});

  // What the application, the screens and the tests look at.
  WebSocketStatus status() const;
  bool isPollingMode() const;
  int checkIntervalSeconds() const;
  bool isCheckTimerRunning() const;
  bool hasChannel() const;
  bool isConnecting() const;
  bool isCertificateMismatchPending() const;
  bool isStarted() const;
  QString lastVersionHash() const;
  // A new version arrived while activities were queued: a list synchronisation follows the upload.
  bool isSyncPendingAfterUpload() const;
  ReaderCommandPollingHelper& pollingHelper();
  // One tick of the check timer, as the timer runs it.
  QCoro::Task<void> checkTick();
  // One data-update poll and one command poll.
  QCoro::Task<void> pollDataUpdatesOnce();
  QCoro::Task<void> pollCommandsOnce();

  WebSocketService(const WebSocketService&) = delete;
  WebSocketService& operator=(const WebSocketService&) = delete;

 private:
  struct State;
  WebSocketService();

  bool isCurrent(const std::shared_ptr<State>& state, quint64 generation) const;
  void setDisconnected();
  bool isReconnectBlocked();
  QCoro::Task<bool> isTlsReady();
  QCoro::Task<void> connectOnce();
  QCoro::Task<void> handleConnectError(const class ChannelConnectError& error);
  void attachListener(QWebSocket* socket);
  QCoro::Task<void> closeAndMarkDisconnected();
  QCoro::Task<void> closeWebSocket(int closeCode, QString closeReason);
  void startCheckTimer();
  void stopCheckTimer();
  QCoro::Task<void> uploadThenSync();
  SyncCallbacks syncCallbacks();
  QCoro::Task<void> runListSync();
  QCoro::Task<void> maybeSendDeviceInfoOncePerVersion();
  QCoro::Task<bool> sendCommandStatusOverHttp(OrderedJson frame);
  ReaderCommandPollingHelper::Sender httpSender();

  // Replaced as a whole by reset(): the steps still running keep the state they began with and
  // touch the new one no more.
  std::shared_ptr<State> state_;
};

// A connection attempt of the reader stream that failed.
class ChannelConnectError : public std::runtime_error {
 public:
  enum class Kind { timeout, certificate, other };
  ChannelConnectError(Kind kind, const QString& text);
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace ktr
