#pragma once

#include <qcoro/qcorotask.h>

#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>

namespace ktr {

// What a setup screen collected for enrolling the reader with its server.
struct DeviceCredentials {
  QString host;  // host name or IP address
  qint64 port = -1;
  QString badgeNo;   // the operator's badge number (log-in form)
  QString password;  // the operator's password (log-in form); never logged
  QString deviceName;
  QString urlExtension;  // the scheme, "http" or "https"
  QString httpPort;      // as typed; empty when not used
  QString httpsPort;     // as typed; empty when not used
  QString guid;
  std::optional<QString> deviceCredential;  // one already held (setup code, approval); never logged
  bool setupFlag = false;                   // who built the record; the enrolment does not read it
  std::optional<qint64> readerId;
  bool isMdmDevice = false;

  // The credential screen's form: host, port and scheme from the stored server record, the given
  // four values, no ports as typed, no credential, no reader id, not managed.
  static DeviceCredentials basic(const QString& guid, const QString& badgeNo, const QString& password,
                                 const QString& deviceName);

  DeviceCredentials copyWith(bool isMdmDevice) const;
};

struct DeviceSetupResult {
  bool success = false;
  QString message;  // for the operator: the server's own message or one of DeviceSetup's texts
  qint64 readerId = -1;
  std::optional<QString> credential;  // set by a success only; never logged
};

// The "Connecting..." loader of the screen that enrols: shown while the server is asked. Either
// function may be empty. `close` may be called when nothing is shown.
struct SetupProgressDialog {
  std::function<void(const QString& text)> show;
  std::function<void()> close;
};

// Makes the reader known to its server (`reader_setup`): posts the reader's identity with an
// operator's badge and password or with a device credential already held, and keeps the numeric
// reader id and device credential the server gives back. Also deciphers reader setup codes.
//
// The server's replies carry the device credential, so neither they, the operator's password,
// the setup key nor a deciphered setup code ever reach the console.
// UI thread only.
class DeviceSetup {
 public:
  // Extra form fields, sent in this order.
  using ExtraParams = QList<QPair<QString, QString>>;

  static constexpr int kDefaultReplyTimeoutMs = 20000;
  static constexpr int kDefaultServerCheckTimeoutMs = 5000;

  static constexpr char kNoNetwork[] = "You are not connected to WIFI or Cellular. Please connect to a network";
  static constexpr char kCanNotConnect[] = "Can not connect to server";
  static constexpr char kEmptyReply[] = "Error on reader setup";
  static constexpr char kHandshakeError[] = "Error! HandshakeException";
  static constexpr char kConnectionError[] = "Connection Error";
  static constexpr char kConnecting[] = "Connecting...";

  static DeviceSetup& instance();

  // Prepares the form body of the next `connectDevice`.
  //
  // Credential form (`credentialForm` true): "&guid=", "&reader_id=" (-1 when none) and, unless
  // the profile sends only SHA-256 digests or the record holds no credential, "&credential=" with
  // the form digest over the prefix, the record's credential and the two fields before it.
  // Log-in form: "&badge_no=", "&pass=", "&guid=", "&name=". Then "&is_mdm_device=" 1 or 0, then
  // each extra parameter whose key and value are both non-empty.
  //
  // The server reads the body with a standard form parser, so every key and value written here
  // goes through the form encoder (letters, digits, - . _ ~ kept, a space as "+", anything else
  // as %XX of its UTF-8 bytes): a password holding "+", "&" or "%" arrives as typed. Ordinary
  // alphanumeric values are unchanged. The digest covers the fields exactly as sent.
  DeviceSetup& buildPostData(const DeviceCredentials& credentials, bool credentialForm,
                             const ExtraParams& extraParams = {});
  // The body prepared by the last `buildPostData`; holds the password, never log it.
  const QString& postData() const { return postData_; }

  // Posts the prepared body to <server>/reader_setup and stores the credential, the reader id and
  // the time of authentication when the server accepts. Never throws: every failure is a result
  // with `success` false and a message. The loader is closed on failure, and after a success only
  // when `validateCredential` is set (otherwise the synchronisation that follows closes it).
  QCoro::Task<DeviceSetupResult> connectDevice(SetupProgressDialog progress = {}, bool validateCredential = false);

  // The plain text of a reader setup code's payload (the text after "KTRSETUP="): Base64, then
  // AES-256-CBC with PKCS#7 under the build's setup key. The result is outside input: it must be
  // valid UTF-8 text of printable characters, of a sensible size, naming a server and holding a
  // device credential. Anything else gives an empty text and one console line without the data.
  QString decryptReaderSetupData(const QString& payload) const;

  // How long `connectDevice` waits for the reply (tests shorten it).
  void setReplyTimeoutMs(int timeoutMs) { replyTimeoutMs_ = timeoutMs; }
  int replyTimeoutMs() const { return replyTimeoutMs_; }

  // Forgets the prepared body and the time-out, as in a new process.
  void reset();

 private:
  DeviceSetup() = default;

  QString postData_;
  int replyTimeoutMs_ = kDefaultReplyTimeoutMs;
};

}  // namespace ktr
