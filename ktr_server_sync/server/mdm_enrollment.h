#pragma once

#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace ktr {

// The reply to a pending registration. Only `success` and `statusCode` are meaningful when the
// server answered outside 2xx.
struct MdmRegistrationResult {
  bool success = false;  // the server answered with a 2xx status
  bool approved = false;
  std::optional<QString> credential;
  std::optional<qint64> readerId;
  std::optional<bool> enableReaderStream;
  std::optional<double> dataUpdateFreq;  // the data update interval, in seconds
  int statusCode = 0;
};

struct MdmApprovalResult {
  bool approved = false;  // only ever true for a 200 reply
  std::optional<QString> credential;
  std::optional<qint64> readerId;
  int statusCode = 0;
};

// What the server's approval payload says, whether it came as a JSON object or as key=value text.
struct ParsedApprovalPayload {
  bool approved = false;
  std::optional<QString> credential;
  std::optional<qint64> readerId;
  std::optional<bool> enableReaderStream;
  std::optional<double> dataUpdateFreq;

  friend bool operator==(const ParsedApprovalPayload&, const ParsedApprovalPayload&) = default;
};

// A device-management exchange that produced no reply. Its text names the host, port and path
// only: the registration token travels in the query and never reaches a message.
class MdmEnrollmentError : public std::runtime_error {
 public:
  enum class Kind {
    invalidAddress,  // the base address is not an http(s) address with a host
    timeout,         // no complete reply within the time-out
    connection,      // refused, unreachable, reset, host not found
    certificate,     // no TLS connection whose certificate is trusted or pinned
    transport,       // any other failure of the exchange
  };

  MdmEnrollmentError(Kind kind, const QString& message);
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The pending registration of a reader provisioned by a device-management code. The token and the
// device facts come from the code and the device.
struct MdmRegistrationRequest {
  bool useTls = false;  // the caller's reading of the base address's scheme
  QString appPackage;
  QString appVersion;
  QString deviceModel;
  QString deviceName;  // blank: the GUID is sent as the name
  QString guid;
  bool isMdmDevice = false;
  QString manufacturer;
  QString osVersion;
  QString path;  // blank: "/reader_setup"
  QString registrationToken;
  QString baseUrl;  // the server address of the provisioning code
  int timeoutMs = 15000;
};

struct MdmApprovalPoll {
  bool useTls = false;
  QString guid;
  std::optional<qint64> readerId;  // sent only when above 0
  QString registrationToken;
  QString baseUrl;
  int timeoutMs = 10000;
};

// Client of the server's device-management enrolment: one POST registers the reader as pending,
// one GET asks whether an administrator approved it. The caller decides when to call and what to
// do with the results; nothing is stored here.
//
// Both exchanges carry the registration token in the query instead of the credential digests (the
// server's format). Over https with `useTls`, each exchange has a network client of its own, on
// which the server's certificate must be trusted by the platform or equal the certificate pinned
// for its host and port; the process-wide certificate override of the reader's own server link is
// neither used nor changed, and an untrusted certificate is never offered for confirmation here.
// A transport failure or time-out throws MdmEnrollmentError; every reply, whatever its status,
// gives a result.
//
// UI thread only.
class MdmEnrollmentApi {
 public:
  static constexpr int kRegistrationTimeoutMs = 15000;
  static constexpr int kApprovalPollTimeoutMs = 10000;

  static QCoro::Task<MdmRegistrationResult> registerPending(MdmRegistrationRequest request);
  static QCoro::Task<MdmApprovalResult> pollApprovalOnce(MdmApprovalPoll poll);

  // The addresses the two exchanges are sent to; an invalid URL when the base address is not an
  // http(s) address with a host.
  static QUrl registrationUrl(const MdmRegistrationRequest& request);
  static QUrl approvalStatusUrl(const MdmApprovalPoll& poll);

  // `basePath` without one trailing "/", followed by `path` with a leading "/"; `path` alone
  // when the base path is empty.
  static QString joinPath(const QString& basePath, const QString& path);

  // Reads an approval payload: a JSON object when the trimmed text starts with "{" and decodes
  // as one, else key=value text. Never throws; what cannot be read is left empty.
  static ParsedApprovalPayload parseApprovalPayload(const QString& body);
};

}  // namespace ktr
