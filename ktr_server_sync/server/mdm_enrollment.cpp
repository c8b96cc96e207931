#include "ktr_server_sync/server/mdm_enrollment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QVariant>

#include <cmath>
#include <initializer_list>

#include "ktr_server_sync/logging/redaction.h"
#include "ktr_server_sync/server/cert_pinning.h"
#include "ktr_server_sync/server/network_factory.h"
#include "ktr_server_sync/server/server_log.h"
#include "ktr_server_sync/server/wire_encoding.h"

namespace ktr {
namespace {

using Params = QList<QPair<QString, QString>>;

const QString kDefaultRegisterPath = QStringLiteral("/reader_setup");
const QString kApprovalStatusPath = QStringLiteral("/managed-devices/approval_status");

// The server's registration endpoint is a data-contract service that expects a serialised
// base64Binary as its body; the registration itself travels in the query, so the value is empty.
constexpr char kRegistrationBody[] = "<base64Binary xmlns='http://schemas.microsoft.com/2003/10/Serialization/'/>";

bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

// Every key and value through the form encoder: the server decodes the query as a form, so a
// token or a device name with "&", "+", "%" or a blank must not split or change a value.
QString formQuery(const Params& params) {
  QStringList pieces;
  pieces.reserve(params.size());
  for (const auto& [key, value] : params) {
    pieces << wire::encodeFormValue(key) + QLatin1Char('=') + wire::encodeFormValue(value);
  }
  return pieces.join(QLatin1Char('&'));
}

// The base address with its path joined to `path` and its query replaced by `params`.
QUrl requestUrl(const QString& baseUrl, const QString& path, const Params& params) {
  QUrl url(baseUrl.trimmed());
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    return {};
  }
  url.setPath(MdmEnrollmentApi::joinPath(url.path(QUrl::FullyEncoded), path), QUrl::TolerantMode);
  url.setQuery(formQuery(params), QUrl::TolerantMode);
  url.setFragment(QString());
  return url;
}

bool isSecure(const QUrl& url) { return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0; }

// Host, port and path: what a diagnostic may say about a request whose query holds the token.
QString describe(const QUrl& url) {
  return url.host() + QLatin1Char(':') + QString::number(url.port(isSecure(url) ? 443 : 80)) + url.path();
}

// A transport error text may quote the whole request address, query included.
QString withoutQuery(QString text, const QUrl& url) {
  QUrl bare = url;
  bare.setQuery(QString());
  const QString safe = bare.toString();
  for (const QString& form : {url.toString(QUrl::FullyEncoded), url.toString(), url.toDisplayString()}) {
    if (!form.isEmpty()) text.replace(form, safe);
  }
  const QString query = url.query(QUrl::FullyEncoded);
  if (!query.isEmpty()) text.replace(query, QStringLiteral("<query>"));
  return redactSecrets(text);
}

[[noreturn]] void fail(const char* operation, MdmEnrollmentError::Kind kind, const QString& detail) {
  const QString message = QStringLiteral("MdmEnrollmentApi.") + QLatin1String(operation) + QStringLiteral(": ") + detail;
  qCWarning(lcServer).noquote() << message;
  throw MdmEnrollmentError(kind, message);
}

// One exchange. Over https with the caller's TLS flag it goes through a client of its own whose
// check, for the request's host and port only, accepts a certificate the platform does not trust
// only when it equals their pin. The process-wide override stays the server link's: a poll to a
// managed-device host must not take the reader's own server off its pin. The operator is not
// asked from here.
QCoro::Task<HttpResult> exchange(const char* operation, HttpRequest request, bool useTls) {
  const QUrl url = request.url;
  if (useTls && isSecure(url)) {
    request.certificateCheck = CertPinningHelper::pinnedCertificateCheck(url.host(), url.port(443));
  }

  const int timeoutMs = request.timeoutMs;
  HttpResult result = co_await sendHttpRequest(std::move(request));
  using Failure = HttpResult::Failure;
  switch (result.failure) {
    case Failure::none:
      co_return result;
    case Failure::timeout:
      fail(operation, MdmEnrollmentError::Kind::timeout,
           QStringLiteral("no reply from ") + describe(url) + QStringLiteral(" within ") + QString::number(timeoutMs) +
               QStringLiteral(" ms"));
    case Failure::socket:
      fail(operation, MdmEnrollmentError::Kind::connection,
           QStringLiteral("cannot connect to ") + describe(url) + QStringLiteral(": ") + withoutQuery(result.errorText, url));
    case Failure::handshake:
      fail(operation, MdmEnrollmentError::Kind::certificate,
           QStringLiteral("TLS handshake with ") + describe(url) + QStringLiteral(" failed: ") +
               withoutQuery(result.errorText, url));
    case Failure::protocol:
    case Failure::format:
    case Failure::other:
      break;
  }
  fail(operation, MdmEnrollmentError::Kind::transport,
       QStringLiteral("exchange with ") + describe(url) + QStringLiteral(" failed: ") + withoutQuery(result.errorText, url));
}

// ---- Approval payload ------------------------------------------------------------------------

std::optional<qint64> integerFrom(const QString& text) {
  bool ok = false;
  const qint64 value = text.toLongLong(&ok, 10);
  return ok ? std::optional<qint64>(value) : std::nullopt;
}

// A real number, or nothing for a text that is not one. An endless or undefined interval is no
// interval: the callers turn it into a timer period.
std::optional<double> realFrom(const QString& text) {
  bool ok = false;
  const double value = text.toDouble(&ok);
  return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// The server sometimes sends a malformed update interval with an otherwise valid approval; the
// approval must stand, so the interval alone is dropped.
std::optional<double> updateFrequencyFrom(const QString& text) {
  std::optional<double> value = realFrom(text.trimmed());
  if (!value) qCWarning(lcServer).noquote() << "MdmEnrollmentApi: the approval's data_update_freq is not a number; it is ignored.";
  return value;
}

std::optional<QJsonValue> firstPresent(const QJsonObject& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isUndefined() && !value.isNull()) return value;
  }
  return std::nullopt;
}

// A member as the server's text: integers without a fraction, booleans as true and false.
QString serverText(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Bool:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
      const QVariant number = value.toVariant();
      if (number.typeId() == QMetaType::LongLong) return QString::number(number.toLongLong());
      return QString::number(value.toDouble(), 'g', 17);
    }
    case QJsonValue::Array:
      return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
      return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
      break;
  }
  return {};
}

std::optional<bool> flagFromText(const QString& text) {
  const QString lower = text.toLower();
  if (lower == QLatin1String("1") || lower == QLatin1String("true")) return true;
  if (lower == QLatin1String("0") || lower == QLatin1String("false")) return false;
  return std::nullopt;
}

std::optional<ParsedApprovalPayload> parseJsonPayload(const QString& text) {
  if (!text.startsWith(QLatin1Char('{'))) return std::nullopt;
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();

  ParsedApprovalPayload parsed;
  if (const auto credential = firstPresent(object, {"device_credential", "deviceCredential", "credential"})) {
    parsed.credential = serverText(*credential);
  }
  if (const auto readerId = firstPresent(object, {"reader_id", "readerId", "approved_reader_id"})) {
    parsed.readerId = integerFrom(serverText(*readerId));
  }

  const auto status = firstPresent(object, {"approval_status", "approval", "status"});
  const QJsonValue approved = object.value(QLatin1String("approved"));
  parsed.approved = (status && serverText(*status).toLower() == QLatin1String("approved")) ||
                    (approved.isBool() && approved.toBool()) ||
                    (!approved.isUndefined() && !approved.isNull() && serverText(approved) == QLatin1String("1"));

  const QJsonValue stream = object.value(QLatin1String("enable_reader_stream"));
  if (stream.isBool()) {
    parsed.enableReaderStream = stream.toBool();
  } else if (stream.isString()) {
    parsed.enableReaderStream = flagFromText(stream.toString());
  }

  const QJsonValue frequency = object.value(QLatin1String("data_update_freq"));
  if (frequency.isDouble()) {
    const double value = frequency.toDouble();
    if (std::isfinite(value)) parsed.dataUpdateFreq = value;
  } else if (frequency.isString()) {
    parsed.dataUpdateFreq = updateFrequencyFrom(frequency.toString());
  }
  return parsed;
}

// Keys are matched without regard to case in the original text, so a value keeps its own case
// and its position (lower-casing some characters changes the text's length).
std::optional<QString> valueAfter(const QString& text, QLatin1String key) {
  const qsizetype at = text.indexOf(key, 0, Qt::CaseInsensitive);
  if (at < 0) return std::nullopt;
  const qsizetype start = at + key.size();
  qsizetype end = text.indexOf(QLatin1Char('&'), start);
  if (end < 0) end = text.size();
  return text.mid(start, end - start);
}

std::optional<qint64> digitsAfter(const QString& text, QLatin1String key) {
  const qsizetype at = text.indexOf(key, 0, Qt::CaseInsensitive);
  if (at < 0) return std::nullopt;
  const qsizetype start = at + key.size();
  qsizetype end = start;
  while (end < text.size() && text.at(end) >= QLatin1Char('0') && text.at(end) <= QLatin1Char('9')) ++end;
  if (end == start) return std::nullopt;
  return integerFrom(text.mid(start, end - start));
}

ParsedApprovalPayload parseKeyValuePayload(const QString& text) {
  ParsedApprovalPayload parsed;
  for (const char* marker : {"status=approved", "approval=approved", "approval_status=approved", "approved=1",
                             "approved=true"}) {
    if (text.contains(QLatin1String(marker), Qt::CaseInsensitive)) {
      parsed.approved = true;
      break;
    }
  }

  parsed.readerId = digitsAfter(text, QLatin1String("reader_id="));
  if (!parsed.readerId) parsed.readerId = digitsAfter(text, QLatin1String("approved_reader_id="));

  if (const auto credential = valueAfter(text, QLatin1String("credential="))) {
    const QString trimmed = credential->trimmed();
    if (!trimmed.isEmpty()) parsed.credential = trimmed;
  }
  if (const auto stream = valueAfter(text, QLatin1String("enable_reader_stream="))) {
    parsed.enableReaderStream = flagFromText(stream->trimmed());
  }
  if (const auto frequency = valueAfter(text, QLatin1String("data_update_freq="))) {
    if (!frequency->trimmed().isEmpty()) parsed.dataUpdateFreq = updateFrequencyFrom(*frequency);
  }
  return parsed;
}

}  // namespace

MdmEnrollmentError::MdmEnrollmentError(Kind kind, const QString& message)
    : std::runtime_error(message.toStdString()), kind_(kind) {}

QString MdmEnrollmentApi::joinPath(const QString& basePath, const QString& path) {
  QString base = basePath;
  if (base.endsWith(QLatin1Char('/'))) base.chop(1);
  const QString tail = path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
  return base.isEmpty() ? tail : base + tail;
}

QUrl MdmEnrollmentApi::registrationUrl(const MdmRegistrationRequest& request) {
  const QString path = isBlank(request.path) ? kDefaultRegisterPath : request.path;
  const QString name = request.deviceName.trimmed();
  const Params params{
      {QStringLiteral("guid"), request.guid},
      {QStringLiteral("name"), name.isEmpty() ? request.guid : name},
      {QStringLiteral("token"), request.registrationToken},
      {QStringLiteral("device_model"), request.deviceModel},
      {QStringLiteral("manufacturer"), request.manufacturer},
      {QStringLiteral("android_version"), request.osVersion},
      {QStringLiteral("os_version"), request.osVersion},
      {QStringLiteral("app_package"), request.appPackage},
      {QStringLiteral("app_version"), request.appVersion},
      {QStringLiteral("is_mdm_device"), request.isMdmDevice ? QStringLiteral("1") : QStringLiteral("0")},
  };
  return requestUrl(request.baseUrl, path, params);
}

QUrl MdmEnrollmentApi::approvalStatusUrl(const MdmApprovalPoll& poll) {
  Params params{{QStringLiteral("guid"), poll.guid}, {QStringLiteral("token"), poll.registrationToken}};
  if (poll.readerId && *poll.readerId > 0) params.append({QStringLiteral("reader_id"), QString::number(*poll.readerId)});
  return requestUrl(poll.baseUrl, kApprovalStatusPath, params);
}

QCoro::Task<MdmRegistrationResult> MdmEnrollmentApi::registerPending(MdmRegistrationRequest request) {
  HttpRequest http;
  http.method = "POST";
  http.url = registrationUrl(request);
  if (!http.url.isValid()) {
    fail("registerPending", MdmEnrollmentError::Kind::invalidAddress,
         QStringLiteral("the base address is not an http(s) address with a host: ") + redactSecrets(request.baseUrl));
  }
  http.headers = {{"Content-Type", "application/xml; charset=utf-8"}, {"Accept", "text/plain,application/json,*/*"}};
  http.body = QByteArray(kRegistrationBody);
  http.timeoutMs = request.timeoutMs;

  const HttpResult reply = co_await exchange("registerPending", std::move(http), request.useTls);

  MdmRegistrationResult result;
  result.statusCode = reply.statusCode;
  if (reply.statusCode < 200 || reply.statusCode > 299) co_return result;

  const ParsedApprovalPayload parsed = parseApprovalPayload(QString::fromUtf8(reply.body));
  result.success = true;
  result.approved = parsed.approved;
  result.credential = parsed.credential;
  result.readerId = parsed.readerId;
  result.enableReaderStream = parsed.enableReaderStream;
  result.dataUpdateFreq = parsed.dataUpdateFreq;
  co_return result;
}

QCoro::Task<MdmApprovalResult> MdmEnrollmentApi::pollApprovalOnce(MdmApprovalPoll poll) {
  HttpRequest http;
  http.method = "GET";
  http.url = approvalStatusUrl(poll);
  if (!http.url.isValid()) {
    fail("pollApprovalOnce", MdmEnrollmentError::Kind::invalidAddress,
         QStringLiteral("the base address is not an http(s) address with a host: ") + redactSecrets(poll.baseUrl));
  }
  http.headers = {{"Accept", "application/json"}};
  http.timeoutMs = poll.timeoutMs;

  const HttpResult reply = co_await exchange("pollApprovalOnce", std::move(http), poll.useTls);

  // The body is read whatever the status: a refusal may still name the reader.
  const ParsedApprovalPayload parsed = parseApprovalPayload(QString::fromUtf8(reply.body));
  MdmApprovalResult result;
  result.approved = reply.statusCode == 200 && parsed.approved;
  result.credential = parsed.credential;
  result.readerId = parsed.readerId;
  result.statusCode = reply.statusCode;
  co_return result;
}

ParsedApprovalPayload MdmEnrollmentApi::parseApprovalPayload(const QString& body) {
  const QString text = body.trimmed();
  if (auto parsed = parseJsonPayload(text)) return *parsed;
  return parseKeyValuePayload(text);
}

}  // namespace ktr
