#include "ktr_server_sync/server/cert_pinning.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QUrl>

#include <exception>
#include <utility>

#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/network_factory.h"
#include "ktr_server_sync/server/server_checker.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/server_log.h"
#include "ktr_server_sync/server/server_status.h"
#include "ktr_server_sync/server/server_status_service.h"
#include "ktr_server_sync/server/websocket_hooks.h"

namespace ktr {

// ---------------------------------------------------------------------------------------------
// cert_utils

QString cert_utils::certStateKey(const QString& host, int port, const QString& suffix) {
  return QStringLiteral("CERT_STATE:") + host + QLatin1Char(':') + QString::number(port) + QLatin1Char(':') + suffix;
}

QString cert_utils::certPendingKey(const QString& host, int port) {
  return certStateKey(host, port, QStringLiteral("pending"));
}

QString cert_utils::sha1Hex(const QByteArray& der) {
  return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex());
}

std::optional<QString> cert_utils::normalizeSha1(const std::optional<QString>& value) {
  if (!value) return std::nullopt;
  QString text = value->trimmed().toLower();
  text.remove(QLatin1Char(':'));
  text.remove(QLatin1Char(' '));
  text.remove(QLatin1Char('\t'));
  if (text.startsWith(QLatin1String("sha1/"))) text.remove(0, 5);
  return text;
}

namespace {

using cert_utils::certStateKey;

const QString kContext = QStringLiteral("cert_pinning");
constexpr int kProbeTimeoutMs = 2000;

const QString kPinnedSuffix = QStringLiteral("pinned_sha1");
const QString kPendingSuffix = QStringLiteral("pending");
const QString kSuppressedSuffix = QStringLiteral("suppressed");

struct HelperState {
  CertPinningHelper::Ui ui;
  bool dialogShown = false;
  // Bumped by reset, so a dialog that outlives a reset cannot release the guard of the next world.
  quint64 generation = 0;
};

HelperState& helperState() {
  static HelperState state;
  return state;
}

struct PinnedState {
  QString lastMismatchHost;
  int lastMismatchPort = -1;
  QString blockedHost;
  int blockedPort = -1;
  // Bumped by reset: a notification posted before it belongs to the world that was reset.
  quint64 generation = 0;
};

PinnedState& pinnedState() {
  static PinnedState state;
  return state;
}

PreferenceHelper& prefs() { return PreferenceHelper::instance(); }

QString portText(int port) { return QString::number(port); }

QMap<QString, QString> hostPortTags(const QString& host, int port) {
  return {{QStringLiteral("host"), host}, {QStringLiteral("port"), portText(port)}};
}

void warn(const ReportedError& error, const QString& message, const QMap<QString, QString>& tags = {}) {
  ErrorReportingService::instance().warning(error, std::nullopt, kContext, message, tags);
}

// Every awaited task below is a named local: GCC 12 resumed an already freed frame after an
// `if (!co_await <temporary task>)` inside a try block here, and the named form avoids the
// temporaries' lifetime handling altogether.

void logInfo(const QString& text) { qCInfo(lcServer).noquote() << text; }
void logWarning(const QString& text) { qCWarning(lcServer).noquote() << text; }

// QCoro keeps a started coroutine running after its Task is dropped and frees it when it ends,
// so a background step only has to be started. Each step catches its own failures: nobody awaits
// it to hear of them.
void startInBackground(QCoro::Task<void> step) { Q_UNUSED(step); }

// A write nobody waits for; its failure becomes a warning with `message`.
QCoro::Task<void> storeInBackground(QString key, QString value, QString message, QMap<QString, QString> tags) {
  bool stored = false;
  try {
    QCoro::Task<bool> write = prefs().setString(key, value);
    stored = co_await write;
  } catch (...) {
    warn(std::current_exception(), message, tags);
    co_return;
  }
  if (!stored) warn(ReportedError(QStringLiteral("The preference store did not keep ") + key), message, tags);
}

int defaultPortFor(const QString& scheme) {
  return scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
}

struct HostPort {
  QString host;
  int port = 0;
};

// Host and port of a base URL; nothing without a host or for text that is not a URL.
std::optional<HostPort> hostPortFromBaseUrl(const QString& baseUrl) {
  const QUrl url(baseUrl, QUrl::StrictMode);
  if (!url.isValid()) {
    warn(ReportedError(url.errorString()), QStringLiteral("Failed to parse host/port from base URL"));
    return std::nullopt;
  }
  if (url.host().isEmpty()) return std::nullopt;
  return HostPort{url.host(), url.port(defaultPortFor(url.scheme()))};
}

// The host as a parsed URL gives it (DNS names in lower case). The state of a host is keyed by
// what its base URL parses to, so a host handed in by a caller ("Door.Example") must be spelt the
// same way, or the pin, the pending mark and the synchronised ports would land on other keys.
QString canonicalHost(const QString& host) {
  QUrl url;
  url.setHost(host);
  return url.host().isEmpty() ? host : url.host();
}

QString legacyPinnedKey(const QString& host, int port) {
  return QStringLiteral("PIN_SHA1:") + host + QLatin1Char(':') + portText(port);
}
QString legacyPendingKey(const QString& host, int port) {
  return QStringLiteral("CERT_PENDING:") + host + QLatin1Char(':') + portText(port);
}
QString legacySuppressedKey(const QString& host, int port) {
  return QStringLiteral("CERT_SUPPRESS:") + host + QLatin1Char(':') + portText(port);
}

// The value under the current key or, for installations that predate it, under the legacy key,
// which is then copied over (and left in place, so an older build still finds it).
QString getWithLegacyMigration(const QString& key, const QString& legacyKey, const QString& host, int port) {
  const QString value = prefs().getString(key);
  if (!value.isEmpty()) return value;
  const QString legacy = prefs().getString(legacyKey);
  if (legacy.isEmpty()) return {};
  startInBackground(storeInBackground(key, legacy,
                                      QStringLiteral("Cert preference migration failed for ") + host +
                                          QLatin1Char(':') + portText(port),
                                      hostPortTags(host, port)));
  logInfo(QStringLiteral("[CertPin] Migrated legacy key ") + legacyKey + QStringLiteral(" for ") + host +
          QLatin1Char(':') + portText(port));
  return legacy;
}

std::optional<QString> getPinnedSha1(const QString& host, int port) {
  const auto pin = cert_utils::normalizeSha1(
      getWithLegacyMigration(certStateKey(host, port, kPinnedSuffix), legacyPinnedKey(host, port), host, port));
  if (!pin || pin->isEmpty()) return std::nullopt;
  return pin;
}

bool getPending(const QString& host, int port) {
  return getWithLegacyMigration(certStateKey(host, port, kPendingSuffix), legacyPendingKey(host, port), host, port) ==
         QLatin1String("1");
}

bool getSuppressed(const QString& host, int port) {
  return getWithLegacyMigration(certStateKey(host, port, kSuppressedSuffix), legacySuppressedKey(host, port), host,
                                port) == QLatin1String("1");
}

QString flagText(bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); }

QCoro::Task<bool> setPinnedSha1(QString host, int port, QString fingerprint) {
  QCoro::Task<bool> write = prefs().setString(certStateKey(host, port, kPinnedSuffix), fingerprint);
  co_return co_await write;
}
QCoro::Task<bool> setPending(QString host, int port, bool pending) {
  QCoro::Task<bool> write = prefs().setString(certStateKey(host, port, kPendingSuffix), flagText(pending));
  co_return co_await write;
}
QCoro::Task<bool> setSuppressed(QString host, int port, bool suppressed) {
  QCoro::Task<bool> write = prefs().setString(certStateKey(host, port, kSuppressedSuffix), flagText(suppressed));
  co_return co_await write;
}

// The pin, pending "0" and suppressed "0", each written before the next. A store that fails is
// reported; the caller's in-memory override stays, so this session still connects.
QCoro::Task<void> storePinnedState(QString host, int port, QString fingerprint) {
  try {
    QCoro::Task<bool> pinWrite = setPinnedSha1(host, port, fingerprint);
    co_await pinWrite;
    QCoro::Task<bool> pendingWrite = setPending(host, port, false);
    co_await pendingWrite;
    QCoro::Task<bool> suppressedWrite = setSuppressed(host, port, false);
    co_await suppressedWrite;
  } catch (...) {
    warn(std::current_exception(),
         QStringLiteral("Failed to store certificate pin for ") + host + QLatin1Char(':') + portText(port),
         hostPortTags(host, port));
  }
}

// Drops one leading "/" and then the first attribute's "cn=", as the platform renders a DN.
QString stripCnPrefix(const QString& value) {
  QString text = value.trimmed();
  if (text.isEmpty()) return text;
  if (text.startsWith(QLatin1Char('/'))) text.remove(0, 1);
  if (text.startsWith(QLatin1String("cn="), Qt::CaseInsensitive)) text.remove(0, 3);
  return text;
}

// Each step on its own: one that fails is logged and the next still runs.
QCoro::Task<void> notifyCertificateMismatch() {
  try {
    QCoro::Task<void> handled = WebSocketHooks::runHandleCertificateMismatch();
    co_await handled;
  } catch (...) {
    logWarning(QStringLiteral("PinnedHttp: error handling WebSocket certificate mismatch: ") +
               ReportedError(std::current_exception()).text);
  }
  try {
    ServerStatusService::instance().handleCertificateMismatch();
  } catch (...) {
    logWarning(QStringLiteral("PinnedHttp: error handling ServerStatus certificate mismatch: ") +
               ReportedError(std::current_exception()).text);
  }
  try {
    ServerStatusStream::instance().setServerStatus(ServerStatus::DISCONNECTED);
  } catch (...) {
    logWarning(QStringLiteral("PinnedHttp: error setting server status after mismatch: ") +
               ReportedError(std::current_exception()).text);
  }
}

// The override runs inside the network stack's handling of a TLS error; stopping services and
// publishing statuses from there would re-enter that stack, so the notification waits for the
// event loop (it still runs before any later network event).
void postCertificateMismatch() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    startInBackground(notifyCertificateMismatch());
    return;
  }
  const quint64 generation = pinnedState().generation;
  QMetaObject::invokeMethod(
      app,
      [generation] {
        if (generation == pinnedState().generation) startInBackground(notifyCertificateMismatch());
      },
      Qt::QueuedConnection);
}

// Consulted only for certificates the platform refused. Without a fingerprint (the override
// `block` installs) nothing is accepted.
NetworkFactory::CertificateOverride makeOverride(QString pinnedHost, std::optional<QString> fingerprint) {
  return [pinnedHost = std::move(pinnedHost), fingerprint = std::move(fingerprint)](
             const QSslCertificate& leaf, const QString& host, int port) -> bool {
    if (host.compare(pinnedHost, Qt::CaseInsensitive) != 0) return false;
    if (!fingerprint) return false;
    const QString authority = host + QLatin1Char(':') + portText(port);
    try {
      const QString presented = cert_utils::sha1Hex(leaf.toDer());
      if (!presented.isEmpty() && presented == *fingerprint) return true;
      logWarning(QStringLiteral("PinnedHttp: rejecting cert for ") + authority + QStringLiteral(" – expected ") +
                 *fingerprint + QStringLiteral(", got ") + presented);
      PinnedState& state = pinnedState();
      state.lastMismatchHost = host;
      state.lastMismatchPort = port;
      postCertificateMismatch();
      return false;
    } catch (...) {
      const QString error = ReportedError(std::current_exception()).text;
      logWarning(QStringLiteral("PinnedHttp: error comparing cert for ") + authority + QStringLiteral(" – ") + error);
      warn(ReportedError(error), QStringLiteral("SHA1 cert comparison failed"), hostPortTags(host, port));
      return false;
    }
  };
}

// The factory makes the WebSocket too, so the override PinnedHttp installs is also the stream's
// certificate validator; the stream only needs to hear that its mismatch is over.
void enablePinnedOverride(const QString& host, int port, const QString& fingerprint) {
  PinnedHttp::enable(host, port, cert_utils::normalizeSha1(fingerprint).value_or(QString()));
  try {
    WebSocketHooks::runClearCertificateMismatch();
  } catch (...) {
    logWarning(QStringLiteral("PinnedHttp: error clearing WebSocket certificate mismatch: ") +
               ReportedError(std::current_exception()).text);
  }
}

// After a confirmed pin, the other ports of the same server (the WebSocket port, the HTTPS port
// of the server address) get the same state, so no connection to them asks again or goes unpinned.
QCoro::Task<void> syncPinAcrossPorts(QString host, int port, QString fingerprint) {
  const QString normalized = cert_utils::normalizeSha1(fingerprint).value_or(QString());
  if (normalized.isEmpty()) co_return;

  QList<int> ports;
  try {
    const qint64 socketPort = ServerDetails::instance().getSocketPort();
    if (socketPort > 0 && socketPort != port) ports << int(socketPort);
  } catch (...) {
    warn(std::current_exception(),
         QStringLiteral("Failed to get WS port for pin sync — connections may bypass pinning"));
  }
  try {
    const QString serverUrl = ServerDetails::instance().getServerUrl();
    if (!serverUrl.isEmpty()) {
      const QUrl url(serverUrl, QUrl::StrictMode);
      if (!url.isValid()) {
        warn(ReportedError(url.errorString()),
             QStringLiteral("Failed to parse server URL for pin sync — pin may not sync to HTTPS port"));
      } else if (url.host().compare(host, Qt::CaseInsensitive) == 0) {
        const int serverPort = url.port(defaultPortFor(url.scheme()));
        if (serverPort != port && !ports.contains(serverPort)) ports << serverPort;
      }
    }
  } catch (...) {
    warn(std::current_exception(),
         QStringLiteral("Failed to parse server URL for pin sync — pin may not sync to HTTPS port"));
  }

  for (const int other : ports) {
    QCoro::Task<void> storing = storePinnedState(host, other, normalized);
    co_await storing;
    logInfo(QStringLiteral("[CertPin] Synced pin to ") + host + QLatin1Char(':') + portText(other));
  }
}

// Holds the one-dialog guard for the life of one confirmation, whichever way it ends.
class DialogGuard {
 public:
  DialogGuard() : generation_(helperState().generation) { helperState().dialogShown = true; }
  ~DialogGuard() {
    if (helperState().generation == generation_) helperState().dialogShown = false;
  }
  DialogGuard(const DialogGuard&) = delete;
  DialogGuard& operator=(const DialogGuard&) = delete;

 private:
  quint64 generation_;
};

void showToast(const QString& key) {
  const auto toast = helperState().ui.toast;
  if (toast) {
    toast(key);
  } else {
    logWarning(QStringLiteral("CertPinningHelper: ") + key);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CertPinningHelper

void CertPinningHelper::setUi(Ui ui) { helperState().ui = std::move(ui); }

void CertPinningHelper::reset() {
  HelperState& state = helperState();
  state.ui = {};
  state.dialogShown = false;
  ++state.generation;
}

QString CertPinningHelper::buildBaseUrl(const QString& host, int port) {
  // An IPv6 literal needs its brackets to stay one host in a URL.
  const QString urlHost =
      host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')) ? QLatin1Char('[') + host + QLatin1Char(']')
                                                                              : host;
  return QStringLiteral("https://") + urlHost + QLatin1Char(':') + portText(port);
}

QCoro::Task<std::optional<CertProbeResult>> CertPinningHelper::probe(QString baseUrl) {
  try {
    const auto hostPort = hostPortFromBaseUrl(baseUrl);
    if (!hostPort) co_return std::nullopt;
    const QString host = hostPort->host;
    const int port = hostPort->port;

    QCoro::Task<std::optional<ServerCertificateInfo>> fetch =
        ServerChecker::getServerCertificateInfo(baseUrl, kProbeTimeoutMs);
    const std::optional<ServerCertificateInfo> info = co_await fetch;
    if (!info) co_return std::nullopt;

    const QString presented = cert_utils::sha1Hex(info->certificate.toDer());
    QString pinned = getPinnedSha1(host, port).value_or(QString());

    // A certificate the platform trusts is pinned on first use without asking.
    if (info->trusted && pinned.isEmpty() && !getPending(host, port)) {
      QCoro::Task<bool> firstUse = pin(baseUrl, presented);
      const bool pinnedFirst = co_await firstUse;
      if (pinnedFirst) pinned = presented;
    }

    bool mismatch = !pinned.isEmpty() && pinned != presented;
    if (mismatch && info->trusted) {
      logInfo(QStringLiteral("[CertPin] CA-trusted cert renewed for ") + host + QLatin1Char(':') + portText(port) +
              QStringLiteral(" – auto re-pinning"));
      QCoro::Task<bool> renewal = pin(baseUrl, presented);
      const bool repinned = co_await renewal;
      if (repinned) {
        mismatch = false;
        pinned = presented;
      }
    }

    const bool pending = getPending(host, port);
    if (mismatch || pending) {
      // Read before block: its notification reports DISCONNECTED, and the stream and the checks
      // must still be stopped when they were running.
      const bool wasConnected = ServerStatusStream::instance().lastStatus() == ServerStatus::CONNECTED;
      if (!pending) {
        startInBackground(storeInBackground(cert_utils::certPendingKey(host, port), flagText(true),
                                            QStringLiteral("Failed to set cert pending state — cert may not be blocked"),
                                            hostPortTags(host, port)));
      }
      PinnedHttp::block(host, port);
      if (!pending) {
        if (wasConnected) {
          QCoro::Task<void> stopping = WebSocketHooks::runStopWebSocket();
          co_await stopping;
          ServerStatusService::instance().stop();
        }
        ServerStatusStream::instance().setServerStatus(ServerStatus::DISCONNECTED);
      }
    }

    CertProbeResult result;
    result.matchesPinned = !pinned.isEmpty() && pinned == presented && !pending;
    result.caTrusted = info->trusted;
    result.issuerDn = info->issuerDn;
    result.subjectDn = info->subjectDn;
    result.presentedSha1 = presented;
    result.pinnedSha1 = pinned;
    co_return result;
  } catch (...) {
    // The checker turns its own time-out into nothing; what arrives here is any other failure.
    logWarning(QStringLiteral("CertPinningHelper.probe failed: ") + ReportedError(std::current_exception()).text);
    co_return std::nullopt;
  }
}

std::optional<QString> CertPinningHelper::pinnedSha1(const QString& host, int port) { return getPinnedSha1(host, port); }

QCoro::Task<bool> CertPinningHelper::pin(QString baseUrl, QString fingerprint) {
  const auto hostPort = hostPortFromBaseUrl(baseUrl);
  if (!hostPort) co_return false;
  const QString host = hostPort->host;
  const int port = hostPort->port;
  const QString normalized = cert_utils::normalizeSha1(fingerprint).value_or(QString());
  if (normalized.isEmpty()) co_return false;

  QCoro::Task<void> storing = storePinnedState(host, port, normalized);
  co_await storing;
  enablePinnedOverride(host, port, normalized);
  logInfo(QStringLiteral("[CertPin] Pinned SHA1 for ") + baseUrl + QStringLiteral(" -> ") + normalized.toUpper());
  co_return true;
}

QCoro::Task<bool> CertPinningHelper::ensurePinnedAndOverride(QString host, int port, bool usesTls,
                                                             bool promptOnMismatch, bool ignoreSuppression) {
  if (!usesTls) co_return true;
  host = canonicalHost(host);

  QCoro::Task<std::optional<CertProbeResult>> probing = probe(buildBaseUrl(host, port));
  const std::optional<CertProbeResult> probed = co_await probing;
  if (!probed) {
    showToast(QStringLiteral("can_not_connect_to_server"));
    co_return false;
  }
  QCoro::Task<bool> deciding = ensurePinnedAfterProbe(host, port, *probed, promptOnMismatch, ignoreSuppression);
  co_return co_await std::move(deciding);
}

QCoro::Task<bool> CertPinningHelper::ensurePinnedAfterProbe(QString host, int port, CertProbeResult probed,
                                                            bool promptOnMismatch, bool ignoreSuppression) {
  host = canonicalHost(host);
  if (probed.matchesPinned) {
    if (!probed.pinnedSha1.isEmpty()) enablePinnedOverride(host, port, probed.pinnedSha1);
    co_return true;
  }
  // The probe has already blocked a mismatch.
  if (!promptOnMismatch) co_return false;

  bool suppressed = true;
  try {
    suppressed = getSuppressed(host, port);
  } catch (...) {
    logWarning(QStringLiteral("CertPinningHelper: cannot read the certificate state of ") + host + QLatin1Char(':') +
               portText(port) + QStringLiteral(": ") + ReportedError(std::current_exception()).text);
  }
  if (ignoreSuppression || !suppressed) {
    CertConfirmationRequest request;
    request.authority = host + QLatin1Char(':') + portText(port);
    request.presentedSha1 = probed.presentedSha1;
    request.issuerDn = probed.issuerDn;
    request.subjectDn = probed.subjectDn;
    QCoro::Task<bool> confirmation = confirmAndPinFromAlert(request);
    const bool trusted = co_await confirmation;
    if (trusted) co_return true;
    if (!ignoreSuppression) {
      startInBackground(storeInBackground(certStateKey(host, port, kSuppressedSuffix), flagText(true),
                                          QStringLiteral("Cert preference write failed for ") + host +
                                              QLatin1Char(':') + portText(port),
                                          hostPortTags(host, port)));
    }
  }
  PinnedHttp::block(host, port);
  co_return false;
}

CertConfirmationTexts CertPinningHelper::confirmationTexts(const CertConfirmationRequest& request, bool hasPin) {
  CertConfirmationTexts texts;
  texts.changed = hasPin;
  texts.thumbprint = request.presentedSha1.toUpper();
  texts.issuer = stripCnPrefix(request.issuerDn);
  texts.subject = stripCnPrefix(request.subjectDn);
  texts.title = hasPin ? QStringLiteral("Server certificate changed") : QStringLiteral("Trust server certificate");
  QStringList lines;
  if (!texts.thumbprint.isEmpty()) lines << QStringLiteral("Thumbprint: ") + texts.thumbprint << QString();
  lines << QStringLiteral("Issuer: ") + texts.issuer << QStringLiteral("Subject: ") + texts.subject << QString()
        << QStringLiteral("Do you trust this certificate?");
  texts.body = lines.join(QLatin1Char('\n'));
  texts.cancelLabel = QStringLiteral("Cancel");
  texts.acceptLabel = hasPin ? QStringLiteral("Trust & Update") : QStringLiteral("Trust & Save");
  return texts;
}

QCoro::Task<bool> CertPinningHelper::confirmAndPinFromAlert(CertConfirmationRequest request) {
  if (request.authority.isEmpty()) co_return false;
  const QStringList parts = request.authority.split(QLatin1Char(':'));
  const QString host = canonicalHost(parts.value(0));
  bool isNumber = false;
  int port = parts.size() > 1 ? parts.at(1).toInt(&isNumber) : 0;
  if (!isNumber) port = 443;
  const QString baseUrl = buildBaseUrl(host, port);

  if (helperState().dialogShown) co_return false;
  const DialogGuard guard;

  bool accepted = false;
  try {
    const bool hasPin = getPinnedSha1(host, port).has_value();
    // A copy: the dialog may outlive a setUi or reset, and the frame must keep its function.
    const auto confirm = helperState().ui.confirm;
    if (!confirm) {
      // Nobody was asked, so nobody declined: the pin and the flags stay as they are.
      qCWarning(lcServer).noquote() << QStringLiteral("CertPinningHelper: no screen to confirm the certificate of ") +
                                           host + QLatin1Char(':') + portText(port);
      co_return false;
    }
    QCoro::Task<bool> dialog = confirm(confirmationTexts(request, hasPin));
    accepted = co_await dialog;
  } catch (...) {
    // A dialog that failed is no answer from the operator: nothing is pinned or suppressed.
    logWarning(QStringLiteral("CertPinningHelper: certificate confirmation failed: ") +
               ReportedError(std::current_exception()).text);
    co_return false;
  }

  if (accepted) {
    QCoro::Task<bool> pinning = pin(baseUrl, cert_utils::normalizeSha1(request.presentedSha1).value_or(QString()));
    const bool pinned = co_await pinning;
    if (pinned) {
      QCoro::Task<void> syncing = syncPinAcrossPorts(host, port, request.presentedSha1);
      co_await syncing;
      PinnedHttp::clearLastMismatch(host, port);
      try {
        QCoro::Task<void> streamReset = WebSocketHooks::runResetWebSocket();
        co_await streamReset;
      } catch (...) {
        logWarning(QStringLiteral("CertPinningHelper: WebSocket reset after pinning failed: ") +
                   ReportedError(std::current_exception()).text);
      }
    }
    co_return pinned;
  }

  try {
    QCoro::Task<bool> suppressedWrite = setSuppressed(host, port, true);
    co_await suppressedWrite;
    PinnedHttp::block(host, port);
    QCoro::Task<bool> pinWrite = setPinnedSha1(host, port, QString());
    co_await pinWrite;
  } catch (...) {
    warn(std::current_exception(),
         QStringLiteral("Failed to store declined certificate for ") + host + QLatin1Char(':') + portText(port),
         hostPortTags(host, port));
  }
  co_return false;
}

QCoro::Task<void> CertPinningHelper::carryServerPinToPort(QString host, int port) {
  host = canonicalHost(host);
  std::optional<QString> serverPin;
  try {
    if (getPinnedSha1(host, port) || getPending(host, port) || getSuppressed(host, port)) co_return;
    const QString serverUrl = ServerDetails::instance().getServerUrl();
    if (serverUrl.isEmpty()) co_return;
    const QUrl url(serverUrl, QUrl::StrictMode);
    if (!url.isValid() || url.host().compare(host, Qt::CaseInsensitive) != 0) co_return;
    const int serverPort = url.port(defaultPortFor(url.scheme()));
    // A certificate of the server's own port that awaits a decision is trusted nowhere yet.
    if (serverPort == port || getPending(host, serverPort)) co_return;
    serverPin = getPinnedSha1(host, serverPort);
  } catch (...) {
    logWarning(QStringLiteral("CertPinningHelper: cannot read the certificate state of ") + host + QLatin1Char(':') +
               portText(port) + QStringLiteral(": ") + ReportedError(std::current_exception()).text);
    co_return;
  }
  if (!serverPin) co_return;
  QCoro::Task<void> storing = storePinnedState(host, port, *serverPin);
  co_await storing;
  logInfo(QStringLiteral("[CertPin] Synced pin to ") + host + QLatin1Char(':') + portText(port));
}

void CertPinningHelper::applyOverrideForBaseUrl(const QString& baseUrl) {
  const auto hostPort = hostPortFromBaseUrl(baseUrl);
  if (!hostPort) return;
  try {
    if (const auto pinned = getPinnedSha1(hostPort->host, hostPort->port)) {
      enablePinnedOverride(hostPort->host, hostPort->port, *pinned);
    } else if (getPending(hostPort->host, hostPort->port)) {
      PinnedHttp::block(hostPort->host, hostPort->port);
    }
  } catch (...) {
    logWarning(QStringLiteral("CertPinningHelper: cannot apply the certificate state of ") + baseUrl +
               QStringLiteral(": ") + ReportedError(std::current_exception()).text);
  }
}

QCoro::Task<bool> CertPinningHelper::isSuppressedForBaseUrl(QString baseUrl) {
  const auto hostPort = hostPortFromBaseUrl(baseUrl);
  if (!hostPort) co_return false;
  try {
    co_return getSuppressed(hostPort->host, hostPort->port);
  } catch (...) {
    logWarning(QStringLiteral("CertPinningHelper: cannot read the certificate state of ") + baseUrl +
               QStringLiteral(": ") + ReportedError(std::current_exception()).text);
    co_return false;
  }
}

NetworkFactory::CertificateOverride CertPinningHelper::pinnedCertificateCheck(const QString& host, int port) {
  const QString pinnedHost = canonicalHost(host);
  std::optional<QString> pin;
  try {
    pin = getPinnedSha1(pinnedHost, port);
  } catch (...) {
    logWarning(QStringLiteral("CertPinningHelper: cannot read the certificate state of ") + pinnedHost +
               QLatin1Char(':') + portText(port) + QStringLiteral(": ") + ReportedError(std::current_exception()).text);
  }
  return [pinnedHost, port, pin](const QSslCertificate& leaf, const QString& peerHost, int peerPort) {
    return pin && peerPort == port && peerHost.compare(pinnedHost, Qt::CaseInsensitive) == 0 &&
           cert_utils::sha1Hex(leaf.toDer()) == *pin;
  };
}

bool CertPinningHelper::hasPendingForBaseUrlSync(const QString& baseUrl) {
  const auto hostPort = hostPortFromBaseUrl(baseUrl);
  if (!hostPort) return false;
  try {
    return getPending(hostPort->host, hostPort->port);
  } catch (...) {
    logWarning(QStringLiteral("CertPinningHelper: cannot read the certificate state of ") + baseUrl +
               QStringLiteral(": ") + ReportedError(std::current_exception()).text);
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// PinnedHttp

void PinnedHttp::enable(const QString& host, int port, const QString& fingerprint) {
  PinnedState& state = pinnedState();
  // The block this replaces is over: a later block of the same pair is a new mismatch and must
  // be announced again.
  state.blockedHost.clear();
  state.blockedPort = -1;
  NetworkFactory::instance().setCertificateOverride(
      makeOverride(host, cert_utils::normalizeSha1(fingerprint).value_or(QString())));
  startInBackground(storeInBackground(
      cert_utils::certPendingKey(host, port), flagText(false),
      QStringLiteral("Failed to clear cert pending state — cert may remain marked as pending"),
      hostPortTags(host, port)));
}

void PinnedHttp::block(const QString& host, int port) {
  PinnedState& state = pinnedState();
  const bool alreadyBlocked = state.blockedHost == host && state.blockedPort == port;
  state.blockedHost = host;
  state.blockedPort = port;
  NetworkFactory::instance().setCertificateOverride(makeOverride(host, std::nullopt));
  startInBackground(storeInBackground(cert_utils::certPendingKey(host, port), flagText(true),
                                      QStringLiteral("Failed to set cert pending state — cert may not be blocked"),
                                      hostPortTags(host, port)));
  if (!alreadyBlocked) startInBackground(notifyCertificateMismatch());
}

void PinnedHttp::reset() {
  NetworkFactory::instance().setCertificateOverride({});
  PinnedState& state = pinnedState();
  state.lastMismatchHost.clear();
  state.lastMismatchPort = -1;
  state.blockedHost.clear();
  state.blockedPort = -1;
  ++state.generation;
}

void PinnedHttp::clearLastMismatch(const QString& host, int port) {
  PinnedState& state = pinnedState();
  if (!host.isEmpty() && port > 0 && !(host == state.lastMismatchHost && port == state.lastMismatchPort)) return;
  state.lastMismatchHost.clear();
  state.lastMismatchPort = -1;
}

QString PinnedHttp::lastMismatchHost() { return pinnedState().lastMismatchHost; }
int PinnedHttp::lastMismatchPort() { return pinnedState().lastMismatchPort; }
QString PinnedHttp::blockedHost() { return pinnedState().blockedHost; }
int PinnedHttp::blockedPort() { return pinnedState().blockedPort; }

}  // namespace ktr
