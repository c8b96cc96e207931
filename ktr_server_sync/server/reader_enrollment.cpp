/*
 * Enrols the reader with the server and stores the identity it is given. A caller first has
 * buildPostData turn DeviceCredentials into a form body, kept in the shared DeviceSetup, and then
 * awaits connectDevice, which checks the network and the server, posts that body and reads the
 * reply as JSON or as form-like text. An accepted reply is written to ServerDetails before success
 * is reported; failures come back as a message in the result. Setup payloads are deciphered
 * separately and do not touch this state.
 */
#include "ktr_server_sync/server/reader_enrollment.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"
#include "ktr_server_sync/server/network_factory.h"
#include "ktr_server_sync/server/server_checker.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/server_log.h"
#include "ktr_server_sync/server/server_status_service.h"
#include "ktr_server_sync/server/server_utils.h"
#include "ktr_server_sync/server/setup_code_cipher.h"
#include "ktr_server_sync/server/wire_encoding.h"

namespace ktr {
namespace {

// A reply that breaks the enrolment protocol. Its text describes the reply's shape, never its
// content, which carries the device credential.
class ReplyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Puts the separator in front, so fields can be joined in any number and the body begins with "&".
// The key is written as it is; only the value is encoded.
QString formField(const char* key, const QString& value) {
  return QLatin1Char('&') + QLatin1String(key) + QLatin1Char('=') + wire::encodeFormValue(value);
}

// A JSON reply is recognised by its media type alone: read as text, a JSON success with a
// "; charset=utf-8" parameter finds no "&credential=" and would store an empty credential in
// place of the reader's working one.
bool isJsonMediaType(const QByteArray& contentType) {
  const QByteArray mediaType = contentType.split(';').value(0).trimmed().toLower();
  return mediaType == "application/json";
}

QJsonObject jsonObjectOf(const QByteArray& body) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError) throw ReplyError("reply is not JSON");
  if (!document.isObject()) throw ReplyError("reply is not a JSON object");
  return document.object();
}

// An absent member is refused like one of another type, and a number is not converted to text.
QString textMember(const QJsonObject& object, const QString& name) {
  const QJsonValue value = object.value(name);
  if (!value.isString()) throw ReplyError(("reply member \"" + name.toStdString() + "\" is not text").c_str());
  return value.toString();
}

qint64 integerMember(const QJsonObject& object, const QString& name) {
  const QJsonValue value = object.value(name);
  const double number = value.toDouble();
  // JSON numbers arrive as doubles; only a whole number within range is a reader id.
  if (!value.isDouble() || std::trunc(number) != number || std::abs(number) > 9007199254740992.0) {
    throw ReplyError(("reply member \"" + name.toStdString() + "\" is not an integer").c_str());
  }
  return static_cast<qint64>(number);
}

}  // namespace

// Host, port and extension are read from ServerDetails at the time of the call, so a later change
// of server does not reach a record already made. The reader id and device credential are not
// filled in here.
DeviceCredentials DeviceCredentials::basic(const QString& guid, const QString& badgeNo, const QString& password,
                                           const QString& deviceName) {
  const ServerDetails& details = ServerDetails::instance();
  DeviceCredentials credentials;
  credentials.host = details.getIpaddress();
  credentials.port = details.getPort();
  credentials.urlExtension = details.getUrlExtension();
  credentials.guid = guid;
  credentials.badgeNo = badgeNo;
  credentials.password = password;
  credentials.deviceName = deviceName;
  credentials.setupFlag = true;
  credentials.isMdmDevice = false;
  return credentials;
}

DeviceCredentials DeviceCredentials::copyWith(bool mdmDevice) const {
  DeviceCredentials copy = *this;
  copy.isMdmDevice = mdmDevice;
  return copy;
}

// One object serves the whole process, and with it one prepared body: the latest buildPostData is
// what the next connectDevice sends.
DeviceSetup& DeviceSetup::instance() {
  static DeviceSetup setup;
  return setup;
}

// Clears the prepared body, so buildPostData has to run again before the next connectDevice.
void DeviceSetup::reset() {
  postData_.clear();
  replyTimeoutMs_ = kDefaultReplyTimeoutMs;
}

// Builds one of two forms: guid and reader id with a digest for a reader that has a credential, or
// badge number and password for one that signs in. Replaces the body kept from an earlier call and
// returns the object for chaining.
DeviceSetup& DeviceSetup::buildPostData(const DeviceCredentials& credentials, bool credentialForm,
                                        const ExtraParams& extraParams) {
  QString body;
  if (credentialForm) {
    // A record without a reader id asks as reader -1, the server's "none".
    body = formField("guid", credentials.guid) +
           formField("reader_id", QString::number(credentials.readerId.value_or(-1)));
    // An unset credential and an empty one are treated alike: the form goes without a digest.
    const bool haveCredential = credentials.deviceCredential && !credentials.deviceCredential->isEmpty();
    if (haveCredential && !ReaderProfileModel::safeGetBool(QStringLiteral("send_only_sha256_credential"))) {
      // The digest goes as the server checks it today, byte for byte: it is made by the reader,
      // not typed by anyone, and the server reads it from the raw body.
      body += QStringLiteral("&credential=") +
              ServerUtils::generateHash(BuildSecrets::current().digestPrefix + *credentials.deviceCredential + body);
    }
  } else {
    body = formField("badge_no", credentials.badgeNo) + formField("pass", credentials.password) +
           formField("guid", credentials.guid) + formField("name", credentials.deviceName);
  }
  // Added after the digest was taken, as are the extra parameters, so the digest covers only
  // "&guid=...&reader_id=...". Moving a field above that point changes what is signed.
  body += formField("is_mdm_device", credentials.isMdmDevice ? QStringLiteral("1") : QStringLiteral("0"));
  for (const auto& [key, value] : extraParams) {
    // A parameter without a name or a value is left out, not sent as "key=".
    if (key.isEmpty() || value.isEmpty()) continue;
    body += QLatin1Char('&') + wire::encodeFormValue(key) + QLatin1Char('=') + wire::encodeFormValue(value);
  }
  postData_ = body;
  return *this;
}

// Runs in stages, each of which can end it: network, server check, request, reply. Both callbacks
// in progress are optional, and close may be called without show having run, as when there is no
// network.
QCoro::Task<DeviceSetupResult> DeviceSetup::connectDevice(SetupProgressDialog progress, bool validateCredential) {
  // An exception from the dialog is logged and swallowed, so it cannot replace the enrolment's own
  // result.
  const auto closeDialog = [&progress] {
    try {
      if (progress.close) progress.close();
    } catch (...) {
      qCWarning(lcServer).noquote() << "Reader setup: closing the progress dialog failed";
    }
  };

  DeviceSetupResult result;

  if (!ServerStatusService::instance().checkInternetConnection()) {
    result.message = QString::fromLatin1(kNoNetwork);
    closeDialog();
    co_return result;
  }

  try {
    if (progress.show) progress.show(QString::fromLatin1(kConnecting));
  } catch (...) {
    qCWarning(lcServer).noquote() << "Reader setup: showing the progress dialog failed";
  }

  // The check turns every failure into false.
  const bool reachable = co_await ServerChecker::instance().checkServerConnection(kDefaultServerCheckTimeoutMs);
  if (!reachable) {
    result.message = QString::fromLatin1(kCanNotConnect);
    closeDialog();
    co_return result;
  }

  // Taken now: a second buildPostData while this request runs must not change what it signs.
  const QString body = postData_;
  const int timeoutMs = replyTimeoutMs_;

  // The handler below only keeps the exception; the reset of the result and the choice of message
  // happen after it, in one place for all failures.
  std::exception_ptr failure;
  bool handshakeFailure = false;
  try {
    ServerDetails& details = ServerDetails::instance();

    HttpRequest post;
    post.method = "POST";
    post.url = QUrl(details.getServerUrl() + QStringLiteral("/reader_setup"));
    post.headers = {
        {"Content-Type", "application/x-www-form-urlencoded"},
        {"charset", "utf-8"},
        {"Connection", "close"},
    };
    // Has its own try because these headers are optional: if the digest cannot be made, the
    // request still goes out without it. A reader with no stored credential sends none either.
    try {
      const QString stored = details.getReaderCredential();
      if (!stored.isEmpty()) {
        const QByteArray digest = ServerUtils::buildCredential2ForBody(body, stored).toUtf8();
        post.headers.append({"credential_2", digest});
        post.headers.append({"Credential-2", digest});
      }
    } catch (const std::exception& error) {
      qCWarning(lcServer).noquote() << QStringLiteral("Failed to compute credential_2 header: ") +
                                           QString::fromLocal8Bit(error.what());
    }
    post.body = body.toUtf8();
    post.timeoutMs = timeoutMs;

    const HttpResult reply = co_await sendHttpRequest(std::move(post));

    int status = 0;
    QByteArray replyBody;
    QByteArray contentType;
    if (reply.replied()) {
      status = reply.statusCode;
      replyBody = reply.body;
      contentType = reply.header("content-type");
    } else if (reply.failure == HttpResult::Failure::timeout) {
      // The server's silence reads as a plain 500; it is not JSON, so it ends as a connection error.
      status = 500;
      replyBody = "Error";
    } else {
      // Noted before the throw, since the exception carries only text and the message shown later
      // depends on the kind of failure.
      handshakeFailure = reply.failure == HttpResult::Failure::handshake;
      throw std::runtime_error(reply.errorText.isEmpty() ? std::string("transport failure")
                                                         : reply.errorText.toStdString());
    }
    qCInfo(lcServer).noquote() << QStringLiteral("Reader setup response status: ") + QString::number(status);

    bool accepted = false;
    QString credential;
    qint64 readerId = -1;
    // Anything but 200, a 201 included, is a refusal and must be a JSON object with a text
    // "message"; otherwise the helpers throw and the user sees the connection error.
    if (status != 200) {
      result.message = textMember(jsonObjectOf(replyBody), QStringLiteral("message"));
    } else if (isJsonMediaType(contentType)) {
      const QJsonObject object = jsonObjectOf(replyBody);
      const QString message = textMember(object, QStringLiteral("message"));
      // Acceptance is decided by the wording of the message, in any case. Once it is met, a
      // missing credential or reader id throws, so an incomplete JSON reply stores nothing.
      if (message.toLower().contains(QLatin1String("success"))) {
        credential = textMember(object, QStringLiteral("credential"));
        readerId = integerMember(object, QStringLiteral("reader_id"));
        accepted = true;
      } else {
        result.message = message;
      }
    } else {
      const QString text = QString::fromUtf8(replyBody);
      // Tested before "success", so a text holding both words is a refusal. These three are
      // matched with their exact case, unlike "success" below.
      if (text.contains(QLatin1String("failure")) || text.contains(QLatin1String("BAD_REQUEST")) ||
          text.contains(QLatin1String("VALIDATION_ERROR"))) {
        result.message = text;
      } else if (text.isEmpty()) {
        // Applies only to a body of no characters. Text that fits none of these branches leaves
        // accepted false and sets no message.
        result.message = QString::fromLatin1(kEmptyReply);
      } else if (text.toLower().contains(QLatin1String("success"))) {
        credential = ServerUtils::parseURL(text, QStringLiteral("credential"));
        bool isNumber = false;
        // Unlike the JSON form, an id that is absent or not a number does not fail the enrolment
        // here: it is stored as -1.
        readerId = ServerUtils::parseURL(text, QStringLiteral("reader_id")).toLongLong(&isNumber);
        if (!isNumber) readerId = -1;
        accepted = true;
      }
    }

    if (accepted) {
      // The stores are awaited one after the other, and success is set only when all three have
      // finished, so an exception from one of them is reported as a failure.
      co_await details.setDeviceCredential(credential);
      co_await details.setServerDeviceId(readerId);
      co_await details.setLastAuthTime(QDateTime::currentMSecsSinceEpoch());
      result.success = true;
      result.credential = credential;
      result.readerId = readerId;
    }
  } catch (...) {
    failure = std::current_exception();
  }

  if (failure) {
    // The reason names the failure's kind, never the reply's content.
    qCWarning(lcServer).noquote() << QStringLiteral("Reader setup failed: ") + ReportedError(failure).text;
    // Starts from a fresh result, so nothing filled in before the exception reaches the caller.
    result = DeviceSetupResult{};
    result.message = QString::fromLatin1(handshakeFailure ? kHandshakeError : kConnectionError);
  }

  // After a success with validateCredential false the dialog stays open, and closing it is left to
  // the caller.
  if (validateCredential || !result.success) closeDialog();
  co_return result;
}

// Neither problem stops the method: each is logged on its own, both may appear for one payload,
// and the deciphered text is returned as it came.
QString DeviceSetup::decryptReaderSetupData(const QString& payload) const {
  const setup_code_cipher::Deciphered deciphered =
      setup_code_cipher::decipher(payload, BuildSecrets::current().setupKey);
  if (!deciphered.keyProblem.isEmpty()) {
    qCWarning(lcServer).noquote() << QStringLiteral("Key conversion failed: ") + deciphered.keyProblem;
  }
  if (!deciphered.failure.isEmpty()) {
    qCWarning(lcServer).noquote() << QStringLiteral("Decryption failed: ") + deciphered.failure;
  }
  return deciphered.text;
}

}  // namespace ktr
