/*
 * Keeps the reader in touch with its server, over a signed WebSocket or, when the profile turns
 * that off, by polling over HTTP. startWebSocket() picks the transport, and a repeating check tick
 * reconnects, polls or switches. Frames that arrive are classified: commands go to the listener,
 * version hashes trigger an upload of queued activities and a list synchronisation. A certificate
 * mismatch stops everything until it is cleared. All of it shares one State object, and a
 * coroutine must check after a wait that this State and its generation are still the current ones
 * before it changes anything.
 */
#include "ktr_server_sync/server/websocket_service.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QScopeGuard>
#include <QSslError>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <exception>
#include <utility>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/logging/redaction.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/server_log.h"
#include "ktr_server_sync/server/server_status.h"
#include "ktr_server_sync/server/server_status_service.h"
#include "ktr_server_sync/server/server_utils.h"
#include "ktr_server_sync/server/websocket_hooks.h"
#include "ktr_server_sync/server/wire_encoding.h"

namespace ktr {
namespace {

using ktr::s;

// Counts of the collaborators' "second", not of real seconds: State::seconds() multiplies them.
// With a second of 10 ms the connect timeout becomes 15 * 10 = 150 ms.
constexpr int kConnectTimeoutSeconds = 15;
constexpr int kPingSeconds = 5;
constexpr int kCloseWaitSeconds = 2;
constexpr qint64 kMismatchGraceMs = 2500;

// The text of the error being handled, for the console.
QString errorText(const std::exception_ptr& error) { return ReportedError(error).text; }

// Runs `task` on without waiting; what escapes it reaches the console only.
void launch(QCoro::Task<void> task, const char* what) {
  // The task and label are parameters, not captures: parameters are copied into the coroutine
  // frame, while the closure is a temporary that is gone once launch() returns, long before a
  // suspended task resumes.
  [](QCoro::Task<void> pending, const char* label) -> QCoro::Task<void> {
    try {
      co_await std::move(pending);
    } catch (...) {
      qCWarning(lcServer).noquote() << QString::fromLatin1(label) + s(" failed: ") + errorText(std::current_exception());
    }
  }(std::move(task), what);
}

// Deletes through the event loop, so an object can be given up from inside a handler of its own
// signal. Until the loop gets to it the object still exists and can still emit, which is why
// owners disconnect it first.
struct LaterDelete {
  void operator()(QObject* object) const {
    if (object) object->deleteLater();
  }
};
using SocketPtr = std::unique_ptr<QWebSocket, LaterDelete>;

// An open socket and the text frames that arrived before anyone listened: a server speaks as
// soon as the handshake is done, in the same read as its reply.
struct OpenedChannel {
  SocketPtr socket;
  std::shared_ptr<QStringList> early;
};

bool preferencesReady() { return PreferenceHelper::instance().isInitialized(); }

// Hands what `socket` holds to the network now, not when the event loop next finds the socket
// writable, and waits (at most `patience`) for a remainder the network cannot take at once.
QCoro::Task<void> handOver(QPointer<QWebSocket> socket, std::chrono::milliseconds patience) {
  // The socket is held by QPointer because it may be deleted during a wait below; it is tested
  // again after each one.
  if (!socket) co_return;
  socket->flush();
  QDeadlineTimer deadline(patience);
  // One deadline covers all rounds: each wait gets only the time that is left, so many small
  // writes cannot stretch the total beyond `patience`. A lost connection ends the loop too, since
  // its bytes would never drain.
  while (socket && socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() > 0 &&
         !deadline.hasExpired()) {
    auto written = qCoro(socket.data(), &QWebSocket::bytesWritten, std::chrono::milliseconds(deadline.remainingTime()));
    co_await std::move(written);
    if (socket) socket->flush();
  }
}

// The profile's switch; a profile that cannot be read counts as on.
bool isReaderStreamEnabled() {
  if (!preferencesReady()) return true;
  try {
    return PreferenceHelper::instance().getBool(s("enable_reader_stream"));
  } catch (...) {
    return true;
  }
}

bool sendOnlySha256() {
  if (!preferencesReady()) return false;
  return ReaderProfileModel::safeGetBool(s("send_only_sha256_credential"));
}

// An unloaded store, an absent key and a failed read all hand over nullopt, which leaves the
// choice of the default period to reader_frames.
int resolvePollingIntervalSeconds() {
  if (!preferencesReady()) return reader_frames::pollingIntervalSeconds(std::nullopt);
  try {
    PreferenceHelper& preferences = PreferenceHelper::instance();
    if (!preferences.contains(s("data_update_freq"))) return reader_frames::pollingIntervalSeconds(std::nullopt);
    return reader_frames::pollingIntervalSeconds(ReaderProfileModel::safeGetDouble(s("data_update_freq")));
  } catch (...) {
    return reader_frames::pollingIntervalSeconds(std::nullopt);
  }
}

int connectionCheckSeconds() {
  try {
    return static_cast<int>(ServerDetails::instance().getServerConnectionCheckTimeInterval());
  } catch (...) {
    return static_cast<int>(ServerDetails::kDefaultConnectionCheckInterval);
  }
}

bool validateSsl() {
  try {
    return ServerDetails::instance().validateSsl();
  } catch (...) {
    return false;
  }
}

// Reads a stored server value, empty or -1 before the store is loaded.
template <class Get>
auto stored(Get get, decltype(get()) fallback) {
  // The getter runs inside the try, so whatever it throws turns into the fallback. The fallback
  // takes the getter's own return type, hence explicit values such as qint64{-1} at the callers.
  try {
    return get();
  } catch (...) {
    return fallback;
  }
}

// Each value is read on its own, so one that cannot be read falls back alone and the others are
// still filled in.
ReaderIdentity storedIdentity() {
  ServerDetails& details = ServerDetails::instance();
  ReaderIdentity identity;
  identity.serverUrl = stored([&] { return details.getServerUrl(); }, QString());
  identity.guid = stored([&] { return details.getDeviceId(); }, QString());
  identity.credential = stored([&] { return details.getReaderCredential(); }, QString());
  identity.readerId = stored([&] { return details.getReaderId(); }, qint64{-1});
  identity.sendOnlySha256Credential = sendOnlySha256();
  return identity;
}

// Blank counts as unset: a stored "  " is trimmed to nothing and gives the fallback, just as a
// failed read does.
QString preferenceOr(const char* key, const char* fallback) {
  QString value;
  try {
    value = PreferenceHelper::instance().getString(QString::fromLatin1(key)).trimmed();
  } catch (...) {
  }
  return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

// Gives an empty text both for an address without "?" and for one that ends in it.
QString queryOf(const QString& address) {
  const qsizetype mark = address.indexOf(u'?');
  return mark < 0 ? QString() : address.mid(mark + 1);
}

// Scheme, host and port are left out, so a digest made over this text does not depend on them. An
// address with path "/a/reader_stream" and query "guid=7" gives "/a/reader_stream?guid=7".
QString pathAndQuery(const QUrl& url) {
  const QString query = url.query(QUrl::FullyEncoded);
  const QString path = url.path(QUrl::FullyEncoded);
  return query.isEmpty() ? path : path + u'?' + query;
}

// Swallows failures: telling others the status must not break off the connection work that reports
// it.
void publish(ServerStatus status) {
  try {
    ServerStatusStream::instance().setServerStatus(status);
  } catch (...) {
  }
}

}  // namespace

// The text is kept as UTF-8, so what() has to be read back with QString::fromUtf8.
ChannelConnectError::ChannelConnectError(Kind kind, const QString& text)
    : std::runtime_error(text.toStdString()), kind_(kind) {}

QString toString(WebSocketStatus status) {
  switch (status) {
    case WebSocketStatus::connecting:
      return s("WebSocketStatus.connecting");
    case WebSocketStatus::connected:
      return s("WebSocketStatus.connected");
    case WebSocketStatus::disconnected:
      return s("WebSocketStatus.disconnected");
  }
  return {};
}

// One run of the TLS-ready check, which a second ask while it runs waits for and takes the
// answer of.
struct TlsReadyRun {
  // `finished` is initialised from `promise` and must stay declared after it. `ready` has to be
  // set before the promise finishes, because those who wait read it as soon as they wake.
  QPromise<void> promise;
  QFuture<void> finished = promise.future();
  bool ready = false;
};

// Coroutines hold this by shared_ptr. reset() puts a new State in place of the old one, which then
// lives on until the last suspended coroutine lets go of it; comparing state_ with the held
// pointer tells such a coroutine that it is outdated.
struct WebSocketService::State {
  Collaborators collaborators;
  Listener listener;
  bool listenerSet = false;
  TlsReadyCheck tlsReadyCheck;
  std::shared_ptr<TlsReadyRun> tlsReadyRun;  // the check under way
  DeviceInfoProvider deviceInfoProvider;
  VersionReader readLastReportedVersion;
  VersionWriter writeLastReportedVersion;
  NetworkFactory::CertificateOverride certificateValidator;
  // The version already sent or found in the store; it spares the store read on later version
  // frames.
  std::optional<QString> reportedAppVersion;

  // An open socket alone leaves this at `connecting`; the first version frame makes it
  // `connected`. connectOnce() starts only from `disconnected`.
  WebSocketStatus status = WebSocketStatus::disconnected;
  SocketPtr channel;
  std::unique_ptr<QObject, LaterDelete> subscription;  // the receiver of the channel's signals
  QPointer<QWebSocket> attempt;                        // the socket of the attempt under way
  QPointer<QTimer> attemptSettled;                     // ends that attempt's wait
  std::unique_ptr<QTimer> checkTimer;
  std::unique_ptr<QTimer> pingTimer;
  std::optional<int> checkIntervalSeconds;
  // The transport chosen at the last start. checkTick() compares it with the profile's switch to
  // notice a change.
  bool pollingMode = false;
  bool dataPollRunning = false;
  bool connecting = false;
  bool checkTickRunning = false;
  bool started = false;
  // Every stop ends the attempts begun before it: a socket they open later is closed at once.
  quint64 generation = 0;

  // While this is set no reconnection is made. clearCertificateMismatch() lowers it, and so does
  // switching certificate validation off.
  bool mismatchPending = false;
  // The forced stop has run for the present mismatch and is not repeated;
  // clearCertificateMismatch() sets it back.
  bool certificateStopDone = false;
  // A frame that arrived during the mismatch has already closed the socket, so later ones are
  // simply dropped.
  bool mismatchSocketClosed = false;
  // Invalid until the first clear, so it must be tested with isValid() before it is compared.
  QDateTime mismatchGraceUntil;

  ReaderCommandPollingHelper polling;
  // The last version hash acted on: its synchronisation was launched or is owed through
  // syncPendingAfterUpload.
  QString lastVersionHash;
  bool syncPendingAfterUpload = false;

  // Scales by the collaborators' second, so one setting shortens every timeout and period built on
  // it.
  std::chrono::milliseconds seconds(int count) const { return collaborators.second * count; }
  QDateTime now() const { return collaborators.clock ? collaborators.clock() : QDateTime::currentDateTimeUtc(); }
};

WebSocketService& WebSocketService::instance() {
  static WebSocketService service;
  return service;
}

WebSocketService::WebSocketService() : state_(std::make_shared<State>()) {}

void WebSocketService::setCollaborators(Collaborators collaborators) {
  state_->collaborators = std::move(collaborators);
  // The polling helper is itself a member of State. A shared_ptr in its clock would make State own
  // itself and never be freed, so the clock holds a weak one and uses the system time once State
  // is gone.
  state_->polling.setClock([weak = std::weak_ptr<State>(state_)] {
    const std::shared_ptr<State> state = weak.lock();
    return state ? state->now() : QDateTime::currentDateTimeUtc();
  });
}

// Abandons the old State rather than clearing its fields: work suspended on it resumes, sees that
// it is outdated and ends without touching the new one.
void WebSocketService::reset() {
  const std::shared_ptr<State> old = state_;
  // Raised first, since the aborts below can resume coroutines at once, while state_ still points
  // to the old State.
  ++old->generation;
  if (old->checkTimer) old->checkTimer->stop();
  if (old->pingTimer) old->pingTimer->stop();
  if (old->attempt) old->attempt->abort();
  // Ends the wait in openChannel() even if the abort emitted no signal; otherwise the attempt
  // would linger until its timeout.
  if (old->attemptSettled) old->attemptSettled->start(0);
  if (old->channel) {
    // Cut before the abort, whose signals would otherwise launch a close that acts on whichever
    // State is current by then.
    QObject::disconnect(old->channel.get(), nullptr, old->subscription.get(), nullptr);
    old->channel->abort();
  }
  state_ = std::make_shared<State>();
  // Also gives the new polling helper its clock.
  setCollaborators({});
}

void WebSocketService::installHooks() {
  WebSocketHooks& hooks = WebSocketHooks::instance();
  hooks.handleCertificateMismatch = [this] { return handleCertificateMismatch(); };
  hooks.clearCertificateMismatch = [this] { clearCertificateMismatch(); };
  // Wrapped because stopWebSocket() answers with a bool, while the hook returns nothing.
  hooks.stopWebSocket = [this]() -> QCoro::Task<void> { co_await stopWebSocket(); };
  hooks.resetWebSocket = [this] { return resetWebSocket(); };
}

WebSocketService& WebSocketService::setListener(Listener listener) {
  state_->listener = std::move(listener);
  // Stays true even for a listener whose callbacks are all empty; the list synchronisation is told
  // this flag, not which callbacks exist.
  state_->listenerSet = true;
  return *this;
}

WebSocketService& WebSocketService::setTlsReadyCheck(TlsReadyCheck check) {
  state_->tlsReadyCheck = std::move(check);
  return *this;
}

WebSocketService& WebSocketService::setDeviceInfoProvider(DeviceInfoProvider provider) {
  state_->deviceInfoProvider = std::move(provider);
  return *this;
}

WebSocketService& WebSocketService::setDeviceInfoVersionStore(VersionReader reader, VersionWriter writer) {
  state_->readLastReportedVersion = std::move(reader);
  state_->writeLastReportedVersion = std::move(writer);
  return *this;
}

WebSocketService& WebSocketService::setCertificateValidator(NetworkFactory::CertificateOverride validator) {
  state_->certificateValidator = std::move(validator);
  return *this;
}

WebSocketStatus WebSocketService::status() const { return state_->status; }
bool WebSocketService::isPollingMode() const { return state_->pollingMode; }
int WebSocketService::checkIntervalSeconds() const {
  return state_->checkIntervalSeconds.value_or(static_cast<int>(ServerDetails::kDefaultConnectionCheckInterval));
}
bool WebSocketService::isCheckTimerRunning() const { return state_->checkTimer && state_->checkTimer->isActive(); }
bool WebSocketService::hasChannel() const { return static_cast<bool>(state_->channel); }
bool WebSocketService::isConnecting() const { return state_->connecting; }
bool WebSocketService::isCertificateMismatchPending() const { return state_->mismatchPending; }
bool WebSocketService::isStarted() const { return state_->started; }
QString WebSocketService::lastVersionHash() const { return state_->lastVersionHash; }
bool WebSocketService::isSyncPendingAfterUpload() const { return state_->syncPendingAfterUpload; }
ReaderCommandPollingHelper& WebSocketService::pollingHelper() { return state_->polling; }

// --- addresses and digests -----------------------------------------------------------------

QUrl WebSocketService::buildReaderStreamUri(const QString& guid, const QString& mode, const QString& scope,
                                            const QString& serverUrl, bool tls, std::optional<int> port,
                                            const QString& token) {
  // The scheme follows `tls` alone, not the scheme of `serverUrl`; from that come host, path and,
  // if `port` is not given, the port. With path "/ktr", guid "7A" and mode "reader" the address
  // ends in "/ktr/reader_stream?guid=7A&mode=reader".
  const QUrl server(serverUrl);
  QString address = (tls ? s("wss://") : s("ws://")) + server.host(QUrl::FullyEncoded);
  // A given port wins, even a negative one. A negative result means that no port is written and
  // the scheme's default applies.
  const int usedPort = port.value_or(server.port(-1));
  if (usedPort >= 0) address += u':' + QString::number(usedPort);
  address += server.path(QUrl::FullyEncoded) + s("/reader_stream");
  QStringList parameters;
  // An empty value drops the whole parameter, not just its value. The order of the calls below is
  // the order in the address, and the signature covers that text, so changing it changes the
  // digest.
  const auto add = [&parameters](const char* key, const QString& value) {
    if (!value.isEmpty()) parameters << QString::fromLatin1(key) + u'=' + wire::encodeFormValue(value);
  };
  add("guid", guid);
  add("token", token);
  add("mode", mode);
  add("scope", scope);
  if (!parameters.isEmpty()) address += u'?' + parameters.join(u'&');
  return QUrl(address, QUrl::StrictMode);
}

// Removes the first occurrence, ignoring case. The "=" is part of what is searched, so
// "credential" does not match "credential_2=".
QString WebSocketService::stripQueryParam(const QString& text, const QString& name) {
  if (text.isEmpty() || name.isEmpty()) return text;
  qsizetype start = text.indexOf(u'&' + name + u'=', 0, Qt::CaseInsensitive);
  if (start < 0) start = text.indexOf(u'?' + name + u'=', 0, Qt::CaseInsensitive);
  if (start < 0) return text;
  // "/s?guid=7&credential=ab&mode=r" is cut from the "&" before the name to the "&" after the
  // value, giving "/s?guid=7&mode=r". When it comes first, "/s?credential=ab&mode=r" gives
  // "/s?mode=r".
  const qsizetype valueEnd = text.indexOf(u'&', start + 1);
  QString result;
  if (text.at(start) == u'?') {
    // The first parameter: the "?" stays in front of the next one.
    result = valueEnd < 0 ? text.left(start + 1) : text.left(start + 1) + text.mid(valueEnd + 1);
  } else {
    result = valueEnd < 0 ? text.left(start) : text.left(start) + text.mid(valueEnd);
  }
  result.replace(s("?&"), s("?"));
  // Reached when the removed parameter was the only one: "/s?credential=ab" has become "/s?" and
  // ends as "/s".
  if (result.endsWith(u'?')) result.chop(1);
  return result;
}

// Appends a digest of the stored credential and the address's path and query. The address comes
// back unsigned when the profile wants only the SHA-256 form, when no credential is stored, or
// when something throws; one that already carries a credential is not signed twice.
QString WebSocketService::signReaderStreamUri(const QString& address) {
  try {
    if (sendOnlySha256()) return stripQueryParam(address, s("credential"));
    const QString credential = ServerDetails::instance().getReaderCredential();
    const QUrlQuery query(QUrl(address).query(QUrl::FullyEncoded));
    if (credential.isEmpty() || !query.queryItemValue(s("credential")).isEmpty()) return address;
    // Taken before the credential is appended: the digest covers the address without itself.
    const QString signedText = pathAndQuery(QUrl(address));
    const QString digest = ServerUtils::generateHash(BuildSecrets::current().digestPrefix + credential + signedText);
    return address + (queryOf(address).isEmpty() ? u'?' : u'&') + s("credential=") + wire::encodeFormValue(digest);
  } catch (...) {
    return address;
  }
}

// The text that the header digest covers. Both credential parameters are taken out, so the digest
// is the same whether or not the address was signed before. An address that does not parse is used
// as it stands, and there spaces may still need encoding.
QString WebSocketService::canonicalWebSocketRawUrl(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  QString canonical = url.isValid() ? pathAndQuery(url) : address;
  canonical = stripQueryParam(canonical, s("credential"));
  canonical = stripQueryParam(canonical, s("credential_2"));
  canonical.replace(u' ', s("%20"));
  return canonical;
}

// Carries the second digest in request headers. Without a stored credential, or on an error, there
// are no headers and the connection is tried without them.
WebSocketService::Headers WebSocketService::buildWebSocketAuthHeaders(const QString& address) {
  try {
    const QString credential = ServerDetails::instance().getReaderCredential();
    if (credential.isEmpty()) return {};
    const QByteArray digest =
        ServerUtils::generateSHA256Hash(BuildSecrets::current().digestPrefix + credential + canonicalWebSocketRawUrl(address))
            .toLatin1();
    // To HTTP these are two different names: letter case does not matter, but an underscore is not
    // a hyphen.
    return {{"credential_2", digest}, {"Credential-2", digest}};
  } catch (...) {
    return {};
  }
}

// Returns an empty text when the device id, the port or the server is missing; connectOnce() takes
// that as "cannot start". An unreadable port and one stored as -1 are treated alike.
QString WebSocketService::buildSignedReaderStreamUrl() {
  ServerDetails& details = ServerDetails::instance();
  const QString guid = stored([&] { return details.getDeviceId(); }, QString());
  const qint64 port = stored([&] { return details.getSocketPort(); }, qint64{-1});
  const QString server = stored([&] { return details.getServerUrl(); }, QString());
  if (guid.isEmpty() || port == -1 || server.isEmpty()) return {};
  const bool tls = stored([&] { return details.webSocketSsL(); }, false);
  const QUrl address = buildReaderStreamUri(guid, preferenceOr("websocket_mode", "reader"),
                                            preferenceOr("websocket_scope", "operational"), server, tls,
                                            static_cast<int>(port));
  const QString signedAddress = signReaderStreamUri(address.toString(QUrl::FullyEncoded));
  // The credential is removed for the log only; the caller gets the full signed address.
  qCInfo(lcServer).noquote() << "Url for Web Socket: " + withoutCredentialParameter(signedAddress);
  return signedAddress;
}

// --- connecting ----------------------------------------------------------------------------

namespace {

// Opens one socket and waits until it has an outcome, then returns it connected or throws a
// ChannelConnectError that says what kind of failure it was. The parameters are taken by value
// because they must outlive the wait.
QCoro::Task<OpenedChannel> openChannel(NetworkFactory::CertificateOverride check, WebSocketService::Headers headers,
                                   QUrl address, std::chrono::milliseconds timeout,
                                   std::function<void(QWebSocket*, QTimer*)> onCreated) {
  SocketPtr socket(NetworkFactory::instance().createWebSocket(nullptr, std::move(check)));
  // Times out at the deadline, or at once when the attempt has an outcome (connected, failed or
  // cancelled): the wait always ends, so no attempt is left suspended for good.
  QTimer settle;
  settle.setSingleShot(true);
  QObject::connect(socket.get(), &QWebSocket::connected, &settle, [&settle] { settle.start(0); });
  QObject::connect(socket.get(), &QWebSocket::disconnected, &settle, [&settle] { settle.start(0); });
  QObject::connect(socket.get(), qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &settle,
                   [&settle] { settle.start(0); });
  // Handed out before the socket opens, so that whoever may cancel the attempt can reach it from
  // the very start.
  if (onCreated) onCreated(socket.get(), &settle);
  // Shared with the handlers instead of being plain locals: the socket is deleted later than this
  // coroutine's frame, and its handlers must not write into a frame that is gone.
  auto certificateRefused = std::make_shared<bool>(false);
  auto failed = std::make_shared<std::optional<QString>>();
  // Connected after the factory's own handler, so its check has decided by now. With a pinned
  // self-signed certificate the platform complains at every handshake and the pin accepts: what
  // fails after that (a refused upgrade, a server that goes away) is no certificate failure.
  QObject::connect(socket.get(), &QWebSocket::sslErrors, socket.get(),
                   [certificateRefused, raw = socket.get()](const QList<QSslError>& errors) {
                     *certificateRefused = !errors.isEmpty() && !NetworkFactory::acceptedRefusedCertificate(raw);
                   });
  QObject::connect(socket.get(), qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket.get(),
                   [failed, raw = socket.get()](QAbstractSocket::SocketError) {
                     *failed = redactSecrets(raw->errorString());
                   });

  // Goes on collecting after this function returns. The taker must disconnect this handler, attach
  // its own and replay the list before the event loop runs again, or frames are lost or kept
  // twice.
  auto early = std::make_shared<QStringList>();
  QObject::connect(socket.get(), &QWebSocket::textMessageReceived, socket.get(),
                   [early](const QString& text) { early->append(text); });

  QNetworkRequest request(address);
  for (const auto& [name, value] : std::as_const(headers)) request.setRawHeader(name, value);
  // Started before open(): an open that fails at once restarts the timer with 0. The other way
  // round, this line would overwrite that 0 and a failed attempt would sit out the full timeout.
  settle.start(timeout);
  socket->open(request);
  co_await &settle;
  // The outcome is fixed from here on: the abort below may emit errors of its own, which must not
  // replace the recorded one.
  QObject::disconnect(socket.get(), &QWebSocket::sslErrors, socket.get(), nullptr);
  QObject::disconnect(socket.get(), qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket.get(), nullptr);
  // The state decides, not the signal that ended the wait. A socket that connected and dropped
  // again before the timer fired is a failure.
  if (socket->state() == QAbstractSocket::ConnectedState) co_return OpenedChannel{std::move(socket), early};

  // Read before abort(), which may change the socket's error.
  const bool handshakeFailed = socket->error() == QAbstractSocket::SslHandshakeFailedError;
  socket->abort();
  // A refused certificate counts only if the connection then failed as well. This kind matters: it
  // makes connectOnce() enter the mismatch handling, which blocks reconnection, while the other
  // kinds are just tried again.
  if (*certificateRefused && (handshakeFailed || failed->has_value())) {
    throw ChannelConnectError(ChannelConnectError::Kind::certificate,
                              s("certificate verification failed: ") + failed->value_or(s("TLS handshake failed")));
  }
  // No error was recorded, so the wait ran out or was ended early; a cancelled attempt may also
  // land here, and callers that care check for that themselves.
  if (!failed->has_value()) throw ChannelConnectError(ChannelConnectError::Kind::timeout, s("connection timed out"));
  throw ChannelConnectError(ChannelConnectError::Kind::other, **failed);
}

}  // namespace

void WebSocketService::ConnectAttempt::cancel() {
  // Set before the wait is ended, as the resumed coroutine reads it to tell a cancel from a real
  // failure. Cancelling before the socket exists works too: the flag is tested before anything is
  // opened.
  cancelled_ = true;
  if (socket_) socket_->abort();
  if (settled_) settled_->start(0);
}

// Opens a socket for a caller outside the stream's own connection: it takes the same path as
// connectOnce() but touches neither the channel nor the status. Of the shared State it uses only
// the length of a second.
QCoro::Task<WebSocketService::OpenedSocket> WebSocketService::connectChannelWithTlsPolicy(
    NetworkFactory::CertificateOverride check, Headers headers, QUrl address, std::shared_ptr<ConnectAttempt> attempt) {
  const auto cancelled = [] { return ChannelConnectError(ChannelConnectError::Kind::other, s("connection attempt cancelled")); };
  if (attempt && attempt->cancelled_) throw cancelled();
  std::function<void(QWebSocket*, QTimer*)> remember;
  if (attempt) {
    remember = [attempt](QWebSocket* created, QTimer* settled) {
      attempt->socket_ = created;
      attempt->settled_ = settled;
    };
  }
  QCoro::Task<OpenedChannel> opening = openChannel(std::move(check), std::move(headers), std::move(address),
                                                   instance().state_->seconds(kConnectTimeoutSeconds), std::move(remember));
  OpenedChannel opened;
  try {
    opened = co_await std::move(opening);
  } catch (const ChannelConnectError&) {
    // openChannel() knows nothing of the cancel and reports a timeout or whatever error the abort
    // caused, so the failure is renamed here.
    if (attempt && attempt->cancelled_) throw cancelled();
    throw;
  }
  // From here on frames are no longer collected; the caller must connect its own handler before
  // the event loop runs again.
  QObject::disconnect(opened.socket.get(), &QWebSocket::textMessageReceived, opened.socket.get(), nullptr);
  // Ownership moves to a plain unique_ptr, which deletes the socket at once and no longer through
  // the event loop.
  co_return OpenedSocket{std::unique_ptr<QWebSocket>(opened.socket.release()), *opened.early};
}

// Picks the transport and sets its first round going. The check timer is started last in both
// modes, so that the first tick does not run into the opening round, and not at all if a stop came
// in between.
QCoro::Task<void> WebSocketService::startWebSocket() {
  const std::shared_ptr<State> st = state_;
  st->started = true;
  st->pollingMode = !isReaderStreamEnabled();
  if (st->pollingMode) {
    // In polling mode there is no channel, so the stream status reads as disconnected throughout.
    setDisconnected();
    st->checkIntervalSeconds = resolvePollingIntervalSeconds();
    const quint64 generation = st->generation;
    co_await pollDataUpdatesOnce();
    if (!isCurrent(st, generation)) co_return;
    co_await pollCommandsOnce();
    if (!isCurrent(st, generation)) co_return;
    startCheckTimer();
    co_return;
  }
  // The stream's period is the server's check interval, whatever polling set before.
  st->checkIntervalSeconds = connectionCheckSeconds();

  // With validation switched off a pending mismatch no longer blocks anything, so it is cleared
  // rather than waited for.
  if (st->mismatchPending && !validateSsl()) {
    qCInfo(lcServer).noquote() << "WebSocketService: auto-clearing certificate mismatch (validateSsl=false)";
    clearCertificateMismatch();
  }
  if (st->mismatchPending) {
    const quint64 generation = st->generation;
    // isTlsReady() answers true when no check is installed, which says nothing about a mismatch;
    // hence the separate test for the check.
    const bool ready = st->tlsReadyCheck && co_await isTlsReady();
    if (!isCurrent(st, generation)) co_return;
    // Readiness alone does not lift the block. The mismatch must also have been cleared while the
    // check ran, for instance by someone confirming the certificate.
    if (ready && !st->mismatchPending) {
      co_await connectOnce();
      if (isCurrent(st, generation)) startCheckTimer();
      co_return;
    }
    qCWarning(lcServer).noquote() << s("WebSocketService: startWebSocket skipped due to pending certificate mismatch "
                                       "(validateSsl=") +
                                         (validateSsl() ? s("true") : s("false")) + u')';
    // Leaves without starting the check timer, so nothing retries from here; the stream comes back
    // through another start or a reset.
    setDisconnected();
    co_return;
  }
  const quint64 generation = st->generation;
  try {
    co_await connectOnce();
  } catch (const std::exception& error) {
    qCWarning(lcServer).noquote() << s("Exception on startWebSocket -  ") + QString::fromUtf8(error.what());
  }
  // An attempt that failed still gets its timer, whose ticks try again. After a certificate
  // mismatch the forced stop has raised the generation, so no timer starts here.
  if (isCurrent(st, generation)) startCheckTimer();
}

// An operation notes the generation before it waits. If it noted 4 and a stop has made it 5, or
// reset() has replaced the State, its result belongs to an abandoned run and must be dropped.
bool WebSocketService::isCurrent(const std::shared_ptr<State>& state, quint64 generation) const {
  return state_ == state && state->generation == generation;
}

// Acts on the current State, not on one a coroutine holds, so after a wait the caller first has to
// check that the two are the same.
void WebSocketService::setDisconnected() {
  state_->status = WebSocketStatus::disconnected;
  publish(ServerStatus::DISCONNECTED);
}

// More than a question: it clears a mismatch that validation no longer backs, and marks the stream
// disconnected when the block stands.
bool WebSocketService::isReconnectBlocked() {
  State& st = *state_;
  if (st.mismatchPending && !validateSsl()) {
    qCInfo(lcServer).noquote() << "WebSocketService: auto-clearing certificate mismatch (validateSsl=false)";
    clearCertificateMismatch();
  }
  if (!st.mismatchPending) return false;
  setDisconnected();
  return true;
}

QCoro::Task<bool> WebSocketService::isTlsReady() {
  const std::shared_ptr<State> st = state_;
  if (!st->tlsReadyCheck) co_return true;
  // One check at a time. The check's probe reports a certificate mismatch it finds, and the
  // mismatch handling asks the check again while the first still runs (waiting, perhaps, for the
  // operator's answer about that very certificate): the second takes the first's answer instead
  // of connecting to the server once more.
  if (const std::shared_ptr<TlsReadyRun> running = st->tlsReadyRun) {
    QFuture<void> finished = running->finished;
    co_await finished;
    co_return running->ready;
  }
  const auto run = std::make_shared<TlsReadyRun>();
  run->promise.start();
  st->tlsReadyRun = run;
  // Runs on every way out, so those who wait are always woken. The slot is emptied only if it
  // still holds this run, as resetWebSocket() may have dropped it and a newer run taken its place.
  // It is emptied before finish(), so that a woken caller who asks again starts a fresh check.
  const auto settle = qScopeGuard([st, run] {
    if (st->tlsReadyRun == run) st->tlsReadyRun.reset();
    run->promise.finish();
  });
  // A copy, so that setTlsReadyCheck() during the wait does not destroy the function being run.
  const TlsReadyCheck check = st->tlsReadyCheck;
  try {
    if (co_await check()) {
      run->ready = true;
      co_return true;
    }
    qCWarning(lcServer).noquote() << "WebSocketService: TLS not ready – aborting connection attempt";
  } catch (...) {
    qCWarning(lcServer).noquote() << "WebSocketService: TLS readiness check threw: " + errorText(std::current_exception());
  }
  if (state_ == st) setDisconnected();
  co_return false;
}

// Makes one attempt and, on success, leaves an attached channel with the status still
// `connecting`. It does no retrying of its own; that is the check timer's part.
QCoro::Task<void> WebSocketService::connectOnce() {
  const std::shared_ptr<State> st = state_;
  if (isReconnectBlocked()) {
    st->connecting = false;
    co_return;
  }
  if (st->connecting) {
    qCInfo(lcServer).noquote() << "StartWebSocket skipped: already connecting";
    co_return;
  }
  if (st->status != WebSocketStatus::disconnected) {
    qCInfo(lcServer).noquote() << "StartWebSocket skipped: already " + toString(st->status).section(u'.', 1);
    co_return;
  }
  // Both are set before the first wait, so a second call arriving during it is turned away above.
  st->connecting = true;
  st->status = WebSocketStatus::connecting;
  const quint64 generation = st->generation;
  qCInfo(lcServer).noquote() << "Starting WebSocket...";

  const QString address = buildSignedReaderStreamUrl();
  if (address.isEmpty()) {
    qCWarning(lcServer).noquote() << "Invalid url Web socket not started (non-MDM mode)";
    setDisconnected();
    st->connecting = false;
    co_return;
  }
  const bool ready = co_await isTlsReady();
  // Returns without resetting `connecting`: whoever made this attempt outdated has dealt with
  // that, and a newer attempt may be using the flag by now.
  if (!isCurrent(st, generation)) co_return;
  if (!ready) {
    st->connecting = false;
    co_return;
  }

  OpenedChannel opened;
  // Carried out of the catch block because C++ allows no co_await inside a handler, and handling
  // the error has to wait.
  std::optional<ChannelConnectError> failure;
  // Registers the attempt so that a stop can end it. The weak pointer keeps this callback from
  // prolonging the life of a State that was replaced.
  std::function<void(QWebSocket*, QTimer*)> remember = [weak = std::weak_ptr<State>(st)](QWebSocket* created,
                                                                                         QTimer* settled) {
    if (const auto state = weak.lock()) {
      state->attempt = created;
      state->attemptSettled = settled;
    }
  };
  QCoro::Task<OpenedChannel> opening = openChannel(st->certificateValidator, buildWebSocketAuthHeaders(address),
                                               QUrl(address), st->seconds(kConnectTimeoutSeconds), std::move(remember));
  try {
    opened = co_await std::move(opening);
  } catch (const ChannelConnectError& error) {
    failure = error;
  }
  if (failure) {
    // A stop meanwhile has settled the state already.
    if (!isCurrent(st, generation)) co_return;
    co_await handleConnectError(*failure);
    if (isCurrent(st, generation)) st->connecting = false;
    co_return;
  }
  if (!isCurrent(st, generation)) {
    qCInfo(lcServer).noquote() << "WebSocketService: a stop overtook the connection attempt – closing its socket";
    opened.socket->abort();
    co_return;
  }
  st->attempt = nullptr;
  // From here the raw pointer is owned by nobody until attachListener() puts it into the channel,
  // so nothing that waits or throws may come between.
  QWebSocket* socket = opened.socket.release();
  // The collector ends before the real listener begins; with both attached, a frame could be
  // handled live and again from the list.
  QObject::disconnect(socket, &QWebSocket::textMessageReceived, socket, nullptr);
  attachListener(socket);
  st->connecting = false;
  // Replayed in order of arrival, and only after the channel is set: handling a version frame may
  // send device information back through it.
  for (const QString& text : std::as_const(*opened.early)) launch(handleIncomingMessage(text), "WS message");
}

// Timeouts and ordinary errors only mark the stream disconnected and leave the retry to the check
// timer. A certificate failure goes on to the mismatch handling.
QCoro::Task<void> WebSocketService::handleConnectError(const ChannelConnectError& error) {
  switch (error.kind()) {
    case ChannelConnectError::Kind::timeout:
      qCWarning(lcServer).noquote() << "WebSocket connection timed out";
      setDisconnected();
      co_return;
    case ChannelConnectError::Kind::certificate:
      qCWarning(lcServer).noquote() << s("WebSocket connection error: ") + QString::fromUtf8(error.what());
      // Disconnected first: without a block the next tick tries again.
      setDisconnected();
      co_await handleCertificateMismatch();
      co_return;
    case ChannelConnectError::Kind::other:
      qCWarning(lcServer).noquote() << s("WebSocket connection error: ") + QString::fromUtf8(error.what());
      setDisconnected();
      co_return;
  }
}

// Takes ownership of a connected socket and wires it up. The `subscription` object is the receiver
// of all its handlers, so cutting that one object off silences the socket in a single step.
void WebSocketService::attachListener(QWebSocket* raw) {
  const std::shared_ptr<State> st = state_;
  st->channel.reset(raw);
  st->subscription.reset(new QObject);
  QObject* context = st->subscription.get();
  QObject::connect(raw, &QWebSocket::textMessageReceived, context,
                   [this](const QString& message) { launch(handleIncomingMessage(message), "WS message"); });
  QObject::connect(raw, &QWebSocket::binaryMessageReceived, context, [](const QByteArray& message) {
    qCInfo(lcServer).noquote() << s("WS: dropping a binary message of ") + QString::number(message.size()) + s(" bytes");
  });
  QObject::connect(raw, &QWebSocket::disconnected, context, [this, raw] {
    qCInfo(lcServer).noquote() << s("onDone:  WebSocket channel closed (code=") + QString::number(raw->closeCode()) +
                                      s(", reason=") + raw->closeReason() + u')';
    launch(closeAndMarkDisconnected(), "WebSocket close");
  });
  QObject::connect(raw, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), context, [this, raw](QAbstractSocket::SocketError error) {
    qCWarning(lcServer).noquote() << "onError: WebSocket error " + redactSecrets(raw->errorString());
    // Only a failed TLS handshake is treated as a certificate matter here; any other error closes
    // the channel and lets the next tick reconnect.
    if (error == QAbstractSocket::SslHandshakeFailedError) {
      launch(handleCertificateMismatch(), "certificate mismatch");
    } else {
      launch(closeAndMarkDisconnected(), "WebSocket close");
    }
  });
  st->pingTimer = std::make_unique<QTimer>();
  // Bound to the subscription as well, so that no ping reaches `raw` once the channel is given up.
  QObject::connect(st->pingTimer.get(), &QTimer::timeout, context, [raw] { raw->ping(); });
  st->pingTimer->start(st->seconds(kPingSeconds));
}

QCoro::Task<void> WebSocketService::closeAndMarkDisconnected() {
  QCoro::Task<void> closing = closeWebSocket(1000, QString());
  co_await std::move(closing);
  setDisconnected();
}

// Closes the channel, if there is one, and waits for the server's side of the goodbye. It does not
// set the status; that is left to the callers.
QCoro::Task<void> WebSocketService::closeWebSocket(int closeCode, QString closeReason) {
  const std::shared_ptr<State> st = state_;
  if (st->pingTimer) st->pingTimer->stop();
  if (!st->channel) co_return;
  // Moved out before any wait: others see at once that there is no channel, and a second close
  // meanwhile returns early instead of closing the same socket again.
  SocketPtr socket = std::move(st->channel);
  // The subscription ends here: the close below is ours, not news from the server.
  QObject::disconnect(socket.get(), nullptr, st->subscription.get(), nullptr);
  st->subscription.reset();
  // A closing handshake needs a connection to carry it. One the server has ended is reported (its
  // error signal, which this close may answer) while the socket still reads as connected, but its
  // descriptor is closed: a close frame written then would only set a notifier on no socket.
  if (socket->state() != QAbstractSocket::ConnectedState || !socket->isValid()) co_return;
  socket->close(static_cast<QWebSocketProtocol::CloseCode>(closeCode), closeReason);
  // If the socket is down already, its disconnected signal has passed, and waiting for it would
  // only use up the whole timeout.
  if (socket->state() == QAbstractSocket::UnconnectedState) co_return;
  auto waiting = qCoro(socket.get(), &QWebSocket::disconnected, st->seconds(kCloseWaitSeconds));
  const auto closed = co_await std::move(waiting);
  if (!closed.has_value()) {
    qCWarning(lcServer).noquote() << "WebSocket close timed out";
    socket->abort();
  }
}

// Ends the stream and any attempt under way. The answer is false only if closing threw; a close
// that timed out and was aborted still counts as done.
QCoro::Task<bool> WebSocketService::stopWebSocket(int closeCode, QString closeReason) {
  const std::shared_ptr<State> st = state_;
  // Raised before anything else, so that every coroutine woken by the steps below already finds
  // itself outdated.
  ++st->generation;
  st->started = false;
  qCInfo(lcServer).noquote() << s("Closing WebSocket (code=") + QString::number(closeCode) + s(", reason=") +
                                    (closeReason.isEmpty() ? s("n/a") : closeReason) + s(")...");
  stopCheckTimer();
  // An attempt under way ends now: its socket never becomes a second channel.
  if (st->attempt) st->attempt->abort();
  // Wakes the attempt's wait even where the abort stayed silent.
  if (st->attemptSettled) st->attemptSettled->start(0);
  st->attempt = nullptr;
  bool closed = true;
  try {
    QCoro::Task<void> closing = closeWebSocket(closeCode, std::move(closeReason));
    co_await std::move(closing);
  } catch (...) {
    qCWarning(lcServer).noquote() << "WebSocket close exception: " + errorText(std::current_exception());
    closed = false;
  }
  // reset() may have put in a new State during the close; its status is not this stop's to change.
  if (state_ == st) {
    st->connecting = false;
    setDisconnected();
  }
  co_return closed;
}

QCoro::Task<void> WebSocketService::resetWebSocket() {
  // A readiness check still running belongs to the attempt this reset ends, and may be the very
  // check that asked for the reset (trusting a certificate resets the stream and waits for it):
  // the new attempt asks for itself instead of waiting for that check.
  state_->tlsReadyRun.reset();
  setDisconnected();
  co_await stopWebSocket(1000);
  co_await startWebSocket();
}

// Does nothing while the timer runs, so a new interval takes effect only after stopCheckTimer();
// resetWebSocket() gets there through the stop. A configured period of zero or less is replaced by
// the default, as a timer with 0 would fire without pause.
void WebSocketService::startCheckTimer() {
  State& st = *state_;
  if (st.checkTimer && st.checkTimer->isActive()) return;
  const int configured = st.checkIntervalSeconds.value_or(connectionCheckSeconds());
  const int period = configured <= 0 ? static_cast<int>(ServerDetails::kDefaultConnectionCheckInterval) : configured;
  qCInfo(lcServer).noquote() << s("WebSocket check interval: ") + QString::number(period) + s("s (original: ") +
                                    QString::number(configured) + s("s)");
  st.checkTimer = std::make_unique<QTimer>();
  QObject::connect(st.checkTimer.get(), &QTimer::timeout, st.checkTimer.get(),
                   [this] { launch(checkTick(), "WebSocket check tick"); });
  st.checkTimer->start(st.seconds(period));
}

void WebSocketService::stopCheckTimer() {
  // Deleted later: the timer may be stopping from inside its own tick.
  if (State& st = *state_; st.checkTimer) {
    st.checkTimer->stop();
    st.checkTimer.release()->deleteLater();
  }
}

QCoro::Task<void> WebSocketService::checkTick() {
  const std::shared_ptr<State> st = state_;
  // A tick can last longer than the period, for example during a slow synchronisation; ticks that
  // fall into it are skipped, not queued.
  if (st->checkTickRunning) co_return;
  st->checkTickRunning = true;
  // Lowers the flag on every way out, exceptions included, and on the State that raised it even if
  // reset() has replaced that one.
  struct Clear {
    std::shared_ptr<State> state;
    ~Clear() { state->checkTickRunning = false; }
  } clearOnExit{st};

  const bool polling = !isReaderStreamEnabled();
  // Mode unchanged: poll, or reconnect if the stream is down. An attempt under way, or a socket
  // still waiting for its first version frame, is left alone.
  if (polling == st->pollingMode) {
    if (isReconnectBlocked()) co_return;
    if (polling) {
      const quint64 generation = st->generation;
      co_await pollDataUpdatesOnce();
      if (!isCurrent(st, generation)) co_return;
      co_await pollCommandsOnce();
    } else if (st->status == WebSocketStatus::disconnected && !st->connecting) {
      co_await connectOnce();
    }
    co_return;
  }
  // The switch was flipped since the last start. With polling now true and pollingMode still
  // false, the reset closes the socket, drops the old timer, and startWebSocket() polls and starts
  // a timer with the polling period.
  st->pollingMode = polling;
  st->checkIntervalSeconds = polling ? resolvePollingIntervalSeconds() : connectionCheckSeconds();
  qCInfo(lcServer).noquote() << s("WebSocketService: reader stream mode changed to ") +
                                    (polling ? s("disabled (polling)") : s("enabled (websocket)")) +
                                    s("; resetting transport");
  co_await resetWebSocket();
}

// --- certificate mismatch --------------------------------------------------------------------

QCoro::Task<void> WebSocketService::handleCertificateMismatch() {
  // Entered from a failed attempt, from an error on the open channel and through the hook, so the
  // same certificate may be reported several times. The tests below let one report through and
  // turn the repeats away.
  const std::shared_ptr<State> st = state_;
  // A report caused by a connection made before the clear can arrive after it; within this window
  // it must not block the stream again.
  if (st->mismatchGraceUntil.isValid() && st->now() < st->mismatchGraceUntil) {
    qCInfo(lcServer).noquote() << "WebSocketService: ignoring stale certificate mismatch during post-clear grace window";
    co_return;
  }
  if (!validateSsl()) {
    qCWarning(lcServer).noquote() << "WebSocketService: certificate mismatch detected but validateSsl=false – not blocking";
    st->mismatchPending = false;
    co_return;
  }
  if (st->mismatchPending) {
    qCInfo(lcServer).noquote() << "WebSocketService: certificate mismatch already active – ignoring duplicate trigger";
    co_return;
  }
  // Set before the first wait, so that a second report coming in during the stop is seen as a
  // duplicate.
  st->mismatchPending = true;
  qCWarning(lcServer).noquote() << "WebSocketService: certificate mismatch detected – forcing disconnect (closeCode=4001)";
  try {
    ServerStatusService::instance().handleCertificateMismatch();
  } catch (...) {
  }
  if (!st->certificateStopDone) {
    st->certificateStopDone = true;
    stopCheckTimer();
    try {
      // 4001 lies in the range that the WebSocket protocol leaves to applications, so the server
      // can tell this close from the normal 1000.
      QCoro::Task<bool> stopping = stopWebSocket(4001, s("Certificate mismatch"));
      co_await std::move(stopping);
    } catch (...) {
    }
  }
  if (state_ != st) co_return;
  setDisconnected();
  // Without a check the block simply stays until clearCertificateMismatch() is called and the
  // stream is started again.
  if (!st->tlsReadyCheck) co_return;
  const bool ready = co_await isTlsReady();
  // The stream restarts only if the mismatch was cleared while the check ran; a check that merely
  // passes is not enough.
  if (state_ == st && ready && !st->mismatchPending) {
    try {
      co_await startWebSocket();
    } catch (...) {
    }
  }
}

// Lifts the block but does not connect; a start, a reset or a running timer has to follow. Without
// a pending mismatch it returns early and opens no grace window.
void WebSocketService::clearCertificateMismatch() {
  State& st = *state_;
  if (!st.mismatchPending) return;
  st.mismatchPending = false;
  st.certificateStopDone = false;
  st.mismatchSocketClosed = false;
  // Scaled like the other times: with a second of 1000 ms this is 2500 * 1000 / 1000 = 2500 ms,
  // with one of 10 ms it is 25 ms.
  st.mismatchGraceUntil = st.now().addMSecs(kMismatchGraceMs * st.collaborators.second.count() / 1000);
  try {
    ServerStatusService::instance().clearCertificateMismatch();
  } catch (...) {
  }
  qCInfo(lcServer).noquote() << "WebSocketService: certificate mismatch cleared – reconnection allowed";
}

// --- frames ----------------------------------------------------------------------------------

QCoro::Task<void> WebSocketService::handleIncomingMessage(QString text) {
  // Each frame runs as a task of its own, so a later frame may be handled while this one waits.
  // Decisions that must not be made twice are therefore recorded in State before the next wait.
  const std::shared_ptr<State> st = state_;
  ServerDetails& details = ServerDetails::instance();
  const bool noServer = stored([&] { return details.getIpaddress(); }, QString()).isEmpty() ||
                        !stored([&] { return PreferenceHelper::instance().contains(server_keys::kWebSocketPort); }, false);
  // A reader without a stored address or port has no server to listen to, so a frame that still
  // comes in ends the stream.
  if (noServer) {
    co_await stopWebSocket(1000);
    if (state_ == st) setDisconnected();
    co_return;
  }
  if (st->mismatchPending) {
    if (st->mismatchSocketClosed) co_return;
    st->mismatchSocketClosed = true;
    qCWarning(lcServer).noquote() << "WebSocketService: certificate mismatch active – dropping message and force-closing socket";
    QCoro::Task<void> closing = closeWebSocket(4001, s("Certificate mismatch"));
    co_await std::move(closing);
    if (state_ == st) setDisconnected();
    co_return;
  }
  // Not waited for, so that saving the time does not delay the frame. Any frame that gets this far
  // counts, also one ignored below. The inner coroutine only drops the bool, as launch() takes a
  // task without a result.
  launch(
      [](QCoro::Task<bool> write) -> QCoro::Task<void> { co_await std::move(write); }(
          details.setLastSyncedTime(st->now().toMSecsSinceEpoch())),
      "the last synced time");

  const reader_frames::StreamMessage message = reader_frames::classifyStreamMessage(std::move(text));
  switch (message.kind) {
    case reader_frames::MessageKind::command:
      if (st->listener.onCommandFrame) {
        // A listener that throws costs its own command only, not the stream.
        try {
          st->listener.onCommandFrame(*message.frame);
        } catch (...) {
          qCWarning(lcServer).noquote() << "WS: command callback failed: " + errorText(std::current_exception());
        }
      }
      co_return;
    case reader_frames::MessageKind::ignored:
      qCInfo(lcServer).noquote() << "WS: ignoring non-version-hash message";
      co_return;
    case reader_frames::MessageKind::statusWord:
      co_return;
    case reader_frames::MessageKind::version:
      break;
  }
  const QString& hash = message.hash;

  // Only a version frame proves the stream to be working; commands and status words leave the
  // status as it was.
  st->status = WebSocketStatus::connected;
  publish(ServerStatus::CONNECTED);
  co_await maybeSendDeviceInfoOncePerVersion();
  if (state_ != st) co_return;

  bool databaseOpen = true;
  try {
    databaseOpen = st->collaborators.databaseOpen ? st->collaborators.databaseOpen()
                                                  : DatabaseUtils::instance().isDatabaseInitialized();
  } catch (...) {
  }
  if (!databaseOpen) {
    qCInfo(lcServer).noquote() << "WS: DB not initialized yet; skipping sync trigger";
    co_return;
  }
  // A count that fails leaves 0, and the frame is then handled as if the queue were empty.
  int queued = 0;
  try {
    queued = st->collaborators.queuedActivities ? st->collaborators.queuedActivities()
                                                : DatabaseUtils::instance().getCount(s("activity_queue"));
  } catch (...) {
    qCWarning(lcServer).noquote() << "WS: activity_queue count failed (db not ready?): " + errorText(std::current_exception());
  }

  // With no hash remembered yet, any hash is new, even an empty one.
  const bool newHash = hash != st->lastVersionHash || st->lastVersionHash.isEmpty();
  // Queued activities go up before lists come down. Say the last hash is "a1", the frame brings
  // "b2" and 3 rows wait: "b2" is remembered, the sync is marked as owed and the upload starts.
  // Once the queue is empty the sync runs, from uploadThenSync() or from the next "b2" frame,
  // whichever comes first.
  if (queued > 0) {
    if (newHash) {
      st->lastVersionHash = hash;
      // The server has newer tables: they follow once the queue has gone up.
      st->syncPendingAfterUpload = true;
      qCInfo(lcServer).noquote() << "Version hash updated (queue present)";
    }
    if (st->listener.onPostActivityDataToServer) st->listener.onPostActivityDataToServer();
    launch(uploadThenSync(), "the activity upload");
    co_return;
  }
  // The same hash again and nothing owed: the lists are up to date or already being fetched.
  if (!newHash && !st->syncPendingAfterUpload) co_return;
  if (newHash) qCInfo(lcServer).noquote() << "Version hash changed – triggering list sync";
  // Recorded before the launch, so a repeat of this hash during the synchronisation does not start
  // another.
  st->lastVersionHash = hash;
  st->syncPendingAfterUpload = false;
  launch(runListSync(), "the list synchronisation");
}

// Several of these may run at once, one for each version frame that found a queue. The first to
// see it empty takes the pending flag, so the owed synchronisation runs once.
QCoro::Task<void> WebSocketService::uploadThenSync() {
  const std::shared_ptr<State> st = state_;
  if (st->collaborators.postActivities) {
    co_await st->collaborators.postActivities();
  } else {
    co_await PostDataToServer::instance().postNow();
  }
  if (state_ != st || !st->syncPendingAfterUpload) co_return;
  int queued = 0;
  try {
    queued = st->collaborators.queuedActivities ? st->collaborators.queuedActivities()
                                                : DatabaseUtils::instance().getCount(s("activity_queue"));
  } catch (...) {
    // Without a count the flag stays up, and a later frame makes good the synchronisation.
    co_return;
  }
  // Still rows waiting: the next frame or upload tries again.
  if (queued > 0) co_return;
  st->syncPendingAfterUpload = false;
  qCInfo(lcServer).noquote() << "Queue uploaded – triggering the pending list sync";
  co_await runListSync();
}

// Each callback that does something checks that its State is still current, so a synchronisation
// that outlives reset() no longer reaches the old listener.
SyncCallbacks WebSocketService::syncCallbacks() {
  const std::shared_ptr<State> st = state_;
  SyncCallbacks callbacks;
  callbacks.onResult = [](bool, const QString&) {};
  callbacks.onTablesUpdated = [this, st](const QList<UpdateDBResult>& tables) {
    if (state_ == st && st->listener.onTablesUpdated) launch(st->listener.onTablesUpdated(tables), "onTablesUpdated");
  };
  callbacks.onUpdateReaderProfile = [this, st] {
    if (state_ != st) return;
    publish(ServerStatus::DOWNLOADING);
    if (st->listener.onUpdateReaderProfile) launch(st->listener.onUpdateReaderProfile(), "onUpdateReaderProfile");
  };
  callbacks.onWipeData = [this, st] {
    if (state_ == st && st->listener.onWipeData) st->listener.onWipeData();
  };
  return callbacks;
}

QCoro::Task<void> WebSocketService::runListSync() {
  const std::shared_ptr<State> st = state_;
  SyncCallbacks callbacks = syncCallbacks();
  if (st->collaborators.synchronizeLists) {
    QCoro::Task<void> syncing = st->collaborators.synchronizeLists(std::move(callbacks), st->listenerSet);
    co_await std::move(syncing);
    co_return;
  }
  // Owned by this coroutine's frame, so the model lasts as long as the synchronisation that runs
  // on it.
  const std::unique_ptr<SyncViewModel, LaterDelete> model(new SyncViewModel);
  QCoro::Task<void> syncing = model->synchronizeLists(std::move(callbacks), st->listenerSet);
  co_await std::move(syncing);
}

// Tells the server about the device once for each app version. The version is remembered in State
// and, where a store is set, across restarts; a missing channel, provider or version means nothing
// is sent this time.
QCoro::Task<void> WebSocketService::maybeSendDeviceInfoOncePerVersion() {
  const std::shared_ptr<State> st = state_;
  if (!st->channel || !st->deviceInfoProvider) co_return;
  try {
    const QVariantMap info = co_await st->deviceInfoProvider();
    // Checked again after every wait: the channel may have closed while the provider or the store
    // was working.
    if (state_ != st || !st->channel || info.isEmpty()) co_return;
    const QString version = info.value(s("app_version")).toString();
    if (version.isEmpty() || st->reportedAppVersion == version) co_return;
    std::optional<QString> storedVersion;
    if (st->readLastReportedVersion) {
      // A store that cannot be read counts as "not reported", so the information is sent once more
      // rather than held back.
      try {
        storedVersion = co_await st->readLastReportedVersion();
      } catch (...) {
      }
    }
    if (state_ != st || !st->channel) co_return;
    if (storedVersion == version) {
      st->reportedAppVersion = version;
      co_return;
    }
    OrderedJson frame{{s("device_info"), 1}};
    for (const char* key : {"device_model", "manufacturer", "android_version", "app_package"}) {
      // A field the provider left out goes as an empty text, so the frame has the same members
      // every time.
      frame.append({QString::fromLatin1(key), info.value(QLatin1String(key)).toString()});
    }
    frame.append({s("app_version"), version});
    // Nothing was accepted for sending; returning before the version is remembered lets the next
    // version frame try again.
    if (st->channel->sendTextMessage(reader_frames::orderedJsonText(frame)) <= 0) co_return;
    // Remembered before the wait below, so a version frame handled meanwhile sends no second one.
    st->reportedAppVersion = version;
    // On the network before what this version frame sets off goes out: the synchronisation's
    // request, on a connection of its own, must reach the server after the device it is for.
    QCoro::Task<void> handing = handOver(st->channel.get(), st->seconds(kCloseWaitSeconds));
    co_await std::move(handing);
    if (st->writeLastReportedVersion) co_await st->writeLastReportedVersion(version);
  } catch (...) {
    // Told again with the next version frame.
  }
}

// A command status has two ways out: the stream, or HTTP if the stream is switched off, absent or
// takes nothing. Other frames have the stream alone and give false when it fails.
QCoro::Task<bool> WebSocketService::sendJsonFrame(OrderedJson frame) {
  const std::shared_ptr<State> st = state_;
  const bool status = reader_frames::isCommandStatusPayload(frame);
  // The order of the tests matters: in polling mode a status never touches the channel, and
  // without a channel nothing is dereferenced.
  const bool overStream = !(status && st->pollingMode) && st->channel &&
                          st->channel->sendTextMessage(reader_frames::orderedJsonText(frame)) > 0;
  if (overStream) co_return true;
  if (!status) co_return false;
  QCoro::Task<bool> sending = sendCommandStatusOverHttp(std::move(frame));
  co_return co_await std::move(sending);
}

QCoro::Task<bool> WebSocketService::sendCommandStatusOverHttp(OrderedJson frame) {
  const std::shared_ptr<State> st = state_;
  // Noted before the wait so that the log lines agree even if the mode changes meanwhile.
  const bool polling = st->pollingMode;
  // Only names the payload in the log; the frame itself goes out unchanged.
  const bool ack = std::any_of(frame.cbegin(), frame.cend(), [](const auto& member) { return member.first == u"mdm_ack"; });
  const QString kind = ack ? s("mdm_ack") : s("mdm_result");
  if (polling) {
    qCInfo(lcServer).noquote() << "WebSocketService: reader stream disabled, sending " + kind + " via HTTP command_ack";
  }
  try {
    const ReaderCommandPollingHelper::Sender send = httpSender();
    QCoro::Task<bool> sending = st->polling.sendCommandStatusPayload(send, storedIdentity(), std::move(frame));
    const bool sent = co_await std::move(sending);
    if (polling) {
      qCInfo(lcServer).noquote() << "WebSocketService: HTTP command_ack send result for " + kind + " => " +
                                        (sent ? s("true") : s("false"));
    }
    co_return sent;
  } catch (...) {
    if (polling) qCWarning(lcServer).noquote() << "WebSocketService: HTTP command_ack send threw while reader stream disabled";
  }
  co_return false;
}

// --- polling -------------------------------------------------------------------------------

ReaderCommandPollingHelper::Sender WebSocketService::httpSender() {
  // The stream's TLS policy: its own validator when one is installed, else the pinned override.
  return [validator = state_->certificateValidator](HttpRequest request) -> QCoro::Task<HttpResult> {
    // The validator was copied when the sender was made, so one installed later applies to the
    // next sender, not to this one.
    request.certificateCheck = validator;
    return sendHttpRequest(std::move(request));
  };
}

// One data poll at a time: a second call while the first still synchronises returns at once.
// Failures are logged and end here, so the command poll that follows still takes place.
QCoro::Task<void> WebSocketService::pollDataUpdatesOnce() {
  const std::shared_ptr<State> st = state_;
  if (st->dataPollRunning) co_return;
  st->dataPollRunning = true;
  try {
    // Starts as false, so if the question throws, this round skips the synchronisation.
    bool open = false;
    try {
      open = st->collaborators.databaseOpen ? st->collaborators.databaseOpen()
                                            : DatabaseUtils::instance().isDatabaseInitialized();
    } catch (...) {
    }
    if (open) co_await runListSync();
  } catch (...) {
    qCWarning(lcServer).noquote() << "WebSocketService: polling sync tick failed: " + errorText(std::current_exception());
  }
  if (state_ == st) st->dataPollRunning = false;
}

// Fetches the waiting commands and passes them to the same listener callback that commands from
// the stream reach, so the listener need not know the transport.
QCoro::Task<void> WebSocketService::pollCommandsOnce() {
  const std::shared_ptr<State> st = state_;
  qCInfo(lcServer).noquote() << s("WebSocketService: polling commands tick (reader stream disabled=") +
                                    (st->pollingMode ? s("true") : s("false")) + u')';
  // Kept in a local for the whole wait, because the polling task works with it while it is
  // suspended.
  const ReaderCommandPollingHelper::Sender send = httpSender();
  QCoro::Task<QList<QJsonObject>> polling = st->polling.pollOnce(send, storedIdentity());
  const QList<QJsonObject> commands = co_await std::move(polling);
  qCInfo(lcServer).noquote() << s("WebSocketService: command poll returned ") + QString::number(commands.size()) +
                                    s(" command(s)");
  if (state_ != st) co_return;
  for (const QJsonObject& payload : commands) {
    const std::optional<ReaderCommandFrame> frame = reader_frames::frameFromPayload(payload, false);
    // A payload that yields no frame is passed over, and the commands after it are still
    // delivered.
    if (!frame || !st->listener.onCommandFrame) continue;
    try {
      st->listener.onCommandFrame(*frame);
    } catch (...) {
      qCWarning(lcServer).noquote() << "WS: command callback failed: " + errorText(std::current_exception());
    }
  }
}

}  // namespace ktr
