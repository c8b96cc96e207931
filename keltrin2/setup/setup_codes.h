#pragma once

#include <QJsonObject>
#include <QString>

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
// Either the code, or the key of the fixed message that refuses it.
std::variant<ProvisioningCode, QString> readProvisioningCode(const QString& text);
// Whether a text is a provisioning code rather than a server URL.
bool looksLikeProvisioningCode(const QString& text);

// The credentials of an approved enrolment (PENDING_APPROVED_CONNECT), with the credential the
// approval stored; nothing when the payload is incomplete or its server URL cannot be read.
std::optional<DeviceCredentials> credentialsFromApprovedPayload(const QJsonObject& payload, const QString& credential,
                                                                bool deviceOwner);

}  // namespace setup_codes

}  // namespace ktr
