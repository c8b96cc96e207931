/*
 * Opens the approval socket of a managed-device enrolment, writes enrolment preferences and
 * gathers the device facts that a registration sends. connect() derives the address, the Origin
 * header and a certificate check from its inputs, then hands the open socket to the caller or
 * rethrows the connection error. When a pinned TLS handshake fails on the certificate, it first
 * blocks plain requests to the server and records the certificate as pending. parse() wraps read()
 * and reports an unreadable JSON text as a warning.
 */
#include "keltrin2/mdm/approval_message.h"

#include <QLoggingCategory>
#include <QSslCertificate>
#include <QSysInfo>
#include <QWebSocket>

#include <exception>
#include <stdexcept>

#include "keltrin2/helpers/device/device_helper.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/cert_pinning.h"
#include "ktr_server_sync/server/websocket_service.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcApproval, "keltrin.app.mdm.approval")

// Every awaited call is held in a named task before the co_await: GCC 12 destroys the temporaries
// of a co_await operand (argument copies, nested tasks) while the awaited coroutine still runs.
namespace {

// Used when a URL writes no port, so that an implied 443 and a written 443 give the same pending
// key and the same comparison.
int defaultPort(bool tls) { return tls ? 443 : 80; }

// Looks for known TLS failure phrases in any letter case. connect() uses it for errors whose kind
// is not already certificate; an empty text never matches.
bool isCertificateFailure(const QString& text) {
  for (const char* word : {"CERTIFICATE_VERIFY_FAILED", "HandshakeException", "handshake error in client",
                           "CERTIFICATE_UNKNOWN", "certificate verification failed"}) {
    if (text.contains(QLatin1String(word), Qt::CaseInsensitive)) return true;
  }
  return false;
}

// A pinned handshake failed: the server's certificate waits for the operator, and plain requests
// to the server stay blocked until the pin is resolved.
QCoro::Task<void> markPendingAndBlock(QUrl server, QUrl socket) {
  const bool serverTls = server.scheme().toLower() == u"https";
  const int serverPort = server.port(defaultPort(serverTls));
  // The block is set before the first await, so it already holds while the preference writes are
  // suspended.
  PinnedHttp::block(server.host(), serverPort);
  PreferenceHelper& preferences = PreferenceHelper::instance();
  {
    auto step = preferences.setString(cert_utils::certPendingKey(server.host(), serverPort), s("1"));
    co_await std::move(step);
  }
  // The socket may listen on another host or port than the server, and each endpoint then gets its
  // own pending record. With the server on 443 and the socket on 8443 two keys are written; with
  // both on 443 the first is enough.
  const int socketPort = socket.port(defaultPort(socket.scheme() == u"wss"));
  if (socket.host() != server.host() || socketPort != serverPort) {
    {
      auto step = preferences.setString(cert_utils::certPendingKey(socket.host(), socketPort), s("1"));
      co_await std::move(step);
    }
  }
}

}  // namespace

QCoro::Task<void> mdm_keys::store(QString key, QVariant value) {
  PreferenceHelper& preferences = PreferenceHelper::instance();
  // The variant's type picks the setter: a flag or a double keeps its type, and everything else
  // goes through toString(), so an integer 5 is stored as the text 5.
  QCoro::Task<bool> write = value.typeId() == QMetaType::Bool     ? preferences.setBool(key, value.toBool())
                            : value.typeId() == QMetaType::Double ? preferences.setDouble(key, value.toDouble())
                                                                  : preferences.setString(key, value.toString());
  const bool stored = co_await std::move(write);
  if (!stored) throw std::runtime_error(QString(QStringLiteral("the preference ") + key + QStringLiteral(" was not stored")).toStdString());
}

std::optional<ApprovalMessage> ApprovalMessage::parse(const QString& text, const std::optional<QString>& fallbackGuid) {
  QString unreadable;
  // The complaint is filled only when JSON parsing fails, so an empty text gives nothing without a
  // warning.
  std::optional<ApprovalMessage> message = read(text, fallbackGuid, &unreadable);
  if (!unreadable.isEmpty()) {
    ErrorReportingService::instance().warning(ReportedError(unreadable, s("FormatException")), std::nullopt,
                                              s("mdm_approval"), s("Failed to parse approval message"));
  }
  return message;
}

QUrl ApprovalWsConnector::socketAddress(const QString& serverUrl, const QString& guid,
                                        const QString& registrationToken, std::optional<int> websocketPort,
                                        std::optional<bool> websocketSsl) {
  const QUrl url(serverUrl);
  // Explicit arguments win over the URL. Without them an https URL with port 8443 gives TLS on
  // 8443; when neither names a port, it stays empty for the stream builder to settle.
  const bool tls = websocketSsl.value_or(url.scheme().toLower() == u"https");
  std::optional<int> port = websocketPort;
  if (!port && url.port() != -1) port = url.port();
  return WebSocketService::buildReaderStreamUri(guid, s("registration"), s("approval"), serverUrl, tls, port,
                                                registrationToken);
}

QString ApprovalWsConnector::originOf(const QString& serverUrl) {
  const QUrl url(serverUrl);
  QString origin = url.scheme() + s("://") + url.host();
  if (url.port() != -1) origin += u':' + QString::number(url.port());
  return origin;
}

QString ApprovalWsConnector::printable(const QUrl& address) {
  return address.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
}

QCoro::Task<ApprovalWsConnection> ApprovalWsConnector::connect(QString serverUrl, QString guid,
                                                               QString registrationToken,
                                                               std::optional<QString> pinnedSha1,
                                                               std::optional<int> websocketPort,
                                                               std::optional<bool> websocketSsl,
                                                               std::shared_ptr<WebSocketService::ConnectAttempt> attempt) {
  const QUrl server(serverUrl);
  const bool tls = websocketSsl.value_or(server.scheme().toLower() == u"https");
  const QUrl address = socketAddress(serverUrl, guid, registrationToken, websocketPort, websocketSsl);
  const QString pin = cert_utils::normalizeSha1(pinnedSha1).value_or(QString());
  // A fingerprint matters only over TLS, and one that normalizes to nothing turns pinning off.
  const bool pinning = tls && !pin.isEmpty();

  NetworkFactory::CertificateOverride check;
  if (pinning) {
    const QString host = address.host();
    const int port = address.port(defaultPort(true));
    // Returning true accepts the certificate. Host and port are compared as well as the
    // fingerprint, so the exception covers the socket's own endpoint and no other peer. The values
    // are captured by copy because the check is moved into the connection attempt.
    check = [host, port, pin](const QSslCertificate& leaf, const QString& peerHost, int peerPort) {
      return peerHost == host && peerPort == port && cert_utils::sha1Hex(leaf.toDer()) == pin;
    };
  } else {
    // Only the platform decides: the reader link's pinned certificate is not this server's.
    check = [](const QSslCertificate&, const QString&, int) { return false; };
  }
  WebSocketService::Headers headers{{QByteArrayLiteral("Origin"), originOf(serverUrl).toUtf8()}};
  // C++ allows no co_await inside a catch block, so the error is kept here and the pending records
  // are written after the try.
  std::exception_ptr failure;
  bool certificateFailed = false;
  try {
    QCoro::Task<WebSocketService::OpenedSocket> opening =
        WebSocketService::connectChannelWithTlsPolicy(std::move(check), std::move(headers), address, std::move(attempt));
    WebSocketService::OpenedSocket opened = co_await std::move(opening);
    co_return ApprovalWsConnection{std::move(opened.socket), address, std::move(opened.earlyMessages)};
  } catch (const ChannelConnectError& error) {
    failure = std::current_exception();
    certificateFailed = error.kind() == ChannelConnectError::Kind::certificate ||
                        isCertificateFailure(QString::fromUtf8(error.what()));
  }
  // Without pinning there is no provisioned fingerprint to resolve, so a certificate failure is
  // only passed on to the caller.
  if (pinning && certificateFailed) {
    auto step = markPendingAndBlock(server, address);
    co_await std::move(step);
  }
  std::rethrow_exception(failure);
}

QCoro::Task<MdmDeviceRegistrationInfo> MdmDeviceRegistrationInfo::collect() {
  MdmDeviceRegistrationInfo info;
  const QString osName = QSysInfo::kernelType();
  // A blank value counts as missing, but a usable one is returned as read, without trimming.
  const auto orFallback = [](const QString& value, const QString& fallback) {
    return value.trimmed().isEmpty() ? fallback : value;
  };
  try {
    DeviceHelper& device = DeviceHelper::instance();
    if (!device.isLoaded()) device.load();
    info.deviceModel = orFallback(device.deviceModel(), osName);
    info.manufacturer = orFallback(device.manufacturer(), osName);
    info.osVersion = orFallback(device.versionRelease(), QSysInfo::productVersion());
    info.appPackage = device.packageName();
    info.appVersion = device.appVersion();
  } catch (...) {
    // Facts read before the exception are kept and only the gaps are filled. If manufacturer()
    // throws, the model already read stays, the manufacturer becomes the kernel type, and package
    // and version remain empty.
    if (info.deviceModel.isEmpty()) info.deviceModel = osName;
    if (info.manufacturer.isEmpty()) info.manufacturer = osName;
    if (info.osVersion.isEmpty()) info.osVersion = QSysInfo::productVersion();
    ErrorReportingService::instance().warning(ReportedError(std::current_exception()), std::nullopt,
                                              s("mdm_setup"),
                                              s("Failed to load device info — registration proceeds with placeholder values"));
  }
  co_return info;
}

}  // namespace ktr
