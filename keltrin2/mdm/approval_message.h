#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include <QWebSocket>

#include "keltrin2/mdm/approval_message_text.h"
#include "ktr_server_sync/server/websocket_service.h"

namespace ktr {

// The preference records that carry a managed-device enrolment across screens and restarts. An
// empty text counts as absent.
namespace mdm_keys {
inline constexpr QLatin1String kPendingApprovalContext{"PENDING_APPROVAL_CTX"};
inline constexpr QLatin1String kPendingApprovedConnect{"PENDING_APPROVED_CONNECT"};
inline constexpr QLatin1String kAllowAutoconnectOnce{"ALLOW_MDM_AUTOCONNECT_ONCE"};
inline constexpr QLatin1String kLastApprovalPayload{"MDM_LAST_APPROVAL_PAYLOAD"};
inline constexpr QLatin1String kLastApprovalStatus{"MDM_LAST_APPROVAL_STATUS"};
inline constexpr QLatin1String kLastApprovalDenialReason{"MDM_LAST_APPROVAL_DENIAL_REASON"};

// Writes a text, flag or number to the preference store; throws when the store could not keep it.
QCoro::Task<void> store(QString key, QVariant value);
}  // namespace mdm_keys

// The open approval socket, owned by the caller, the address it was opened with, and the
// messages the server sent before the caller could listen (an approval may come at once): the
// caller handles them first.
struct ApprovalWsConnection {
  std::unique_ptr<QWebSocket> channel;
  QUrl address;
  QStringList earlyMessages;
};

// Opens the approval socket: the reader stream's endpoint in registration mode, with the
// registration token and an Origin header, never with the reader's credential. Over TLS with a
// provisioned fingerprint the server's certificate must carry exactly that fingerprint when the
// platform refuses it; otherwise only the platform decides (the reader link's pinned-certificate
// override is neither used nor changed). UI thread only.
class ApprovalWsConnector {
 public:
  // Throws on failure (after marking the server's certificate pending when a pinned handshake
  // failed). The reader stream's connect time-out applies; `attempt`, when given, can end the
  // connection attempt early.
  static QCoro::Task<ApprovalWsConnection> connect(
      QString serverUrl, QString guid, QString registrationToken, std::optional<QString> pinnedSha1 = std::nullopt,
      std::optional<int> websocketPort = std::nullopt, std::optional<bool> websocketSsl = std::nullopt,
      std::shared_ptr<WebSocketService::ConnectAttempt> attempt = {});

  // The address the socket opens; what connect() computes from the same inputs.
  static QUrl socketAddress(const QString& serverUrl, const QString& guid, const QString& registrationToken,
                            std::optional<int> websocketPort, std::optional<bool> websocketSsl);
  // The URL's scheme, "://", its host and, when it has an explicit port, ":" and the port.
  static QString originOf(const QString& serverUrl);
  // The socket address without its query (it carries the token): for the console.
  static QString printable(const QUrl& address);
};

// The device facts a registration sends. Never fails: what cannot be read takes its fallback.
struct MdmDeviceRegistrationInfo {
  QString deviceModel;
  QString manufacturer;
  QString osVersion;
  QString appPackage;
  QString appVersion;

  static QCoro::Task<MdmDeviceRegistrationInfo> collect();
};

}  // namespace ktr
