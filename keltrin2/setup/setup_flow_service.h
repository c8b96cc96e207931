#pragma once

#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <variant>

#include "ktr_server_sync/server/reader_enrollment.h"

namespace ktr {

// The reading of the codes an administrator shows a reader being set up. Outside input: every
// reader here refuses what it cannot read cleanly instead of guessing, and none of them logs the
// text it reads (a setup code holds the device credential).
namespace setup_codes {

// A server address as a code gives it.
struct ServerAddress {
  QString host;
  qint64 port = -1;          // the URL's own, else 80 (http) or 443 (https); may lie outside 1..65535
  bool explicitPort = false;  // the URL named its port
  QString scheme;             // the URL's scheme in lower case: "http" or "https"
  QString query;              // what follows "?" up to "#", as written
};

// The address of a code's text: from its first "http" on, or "http://" and the whole text when it
// holds no "http". Nothing when no host can be read from it, or its port is not a number. The
// host is limited to letters, digits, ".", "-" and "_" (or a bracketed IPv6 address): it goes
// into the URLs the reader builds.
std::optional<ServerAddress> serverAddressOf(const QString& text);
// The same for a URL that must carry its own scheme (a provisioning code, an approved payload).
std::optional<ServerAddress> parseServerUrl(const QString& url);

// The value of `key` among the text's "&key=value" parameters, found case-insensitively, up to
// the next "&", trimmed; empty when the key is not there.
QString parameterValue(const QString& text, const QString& key);

// Two SHA-1 fingerprints are the same when they match without ":" and white space, in any case.
bool sameFingerprint(const QString& a, const QString& b);

// What the plain text of a setup code names.
struct SetupCodeFields {
  ServerAddress address;
  bool https = false;  // the plain text holds "https" anywhere
  QString name;
  QString credential;
  qint64 readerId = -1;  // -1 when `readerid` is not a whole number
  QString expectedFingerprint;  // URL-decoded and trimmed; empty when none
};
std::optional<SetupCodeFields> readSetupText(const QString& plain);

// A provisioning code's members as the provisioning flow reads them.
struct ProvisioningCode {
  QString serverUrl;
  QString registrationToken;
  QString serverCertificate;
  QString wifiSsid;
};
// Either the code, or the fixed message that refuses it.
std::variant<ProvisioningCode, QString> readProvisioningCode(const QString& text);
// Whether a text is a provisioning code rather than a server URL.
bool looksLikeProvisioningCode(const QString& text);

// The credentials of an approved enrolment (PENDING_APPROVED_CONNECT), with the credential the
// approval stored; nothing when the payload is incomplete or its server URL cannot be read.
std::optional<DeviceCredentials> credentialsFromApprovedPayload(const QJsonObject& payload, const QString& credential,
                                                                bool deviceOwner);

}  // namespace setup_codes

// The two halves of the blocking progress dialog of the setup screen.
struct SetupProgress {
  std::function<void(const QString& message)> show;
  std::function<void()> hide;
};

// The setup codes and the provisioning flow of a reader being set up: the reading of a setup code
// into enrolment credentials (after its server certificate is checked), the hand-over of a
// provisioning code to the approval screen, and the resumption of a provisioning text left for
// the setup screen. No state of its own: what outlives a call is in the preference store.
// UI thread only.
class SetupFlowService {
 public:
  struct Collaborators {
    // Deciphers the payload of a setup code; DeviceSetup's (the build's setup key) when empty.
    std::function<QString(const QString& payload)> decipher;
    // Whether the reader runs as device owner; never on the desktop when empty.
    std::function<bool()> isDeviceOwner;
  };

  static constexpr char kSetupCodePrefix[] = "KTRSETUP=";

  static SetupFlowService& instance();
  void setCollaborators(Collaborators collaborators);
  void reset();

  bool isDeviceOwner() const;

  // The enrolment credentials of a setup code, its reader id and credential stored once its
  // server certificate has passed; nothing, with a toast where the flow gives one, otherwise.
  QCoro::Task<std::optional<DeviceCredentials>> parseReaderDataFromQR(QString code, QString deviceGuid);
  // The provisioning flow: ends on the approval screen, or with a message and nothing stored.
  QCoro::Task<void> handleMdmQr(QString text, SetupProgress progress);
  // Handles a provisioning text left in PENDING_MDM_QR_JSON, emptied first.
  QCoro::Task<void> resumePendingMdmQrIfAny(SetupProgress progress);

 private:
  SetupFlowService() = default;
  Collaborators collaborators_;
};

}  // namespace ktr
