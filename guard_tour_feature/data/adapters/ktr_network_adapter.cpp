#include "guard_tour_feature/data/adapters/ktr_network_adapter.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "guard_tour_feature/data/models/incident_media_outbox_model.h"
#include "guard_tour_feature/helpers/guard_tour_log.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/logging/redaction.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"
#include "ktr_server_sync/server/cert_pinning.h"
#include "ktr_server_sync/server/network_factory.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/server_utils.h"

namespace gt {
namespace {

using Fields = KtrGuardTourNetworkAdapter::Fields;

QString s(const char* text) { return QString::fromLatin1(text); }

// What one exchange gave: an answer (any status), or the transport failure that kept it away.
struct Exchange {
  bool replied = false;
  int status = 0;
  QByteArray body;
  QString errorText;  // free of secrets
};

// The file part of a request: a file streamed from disk, or bytes held already.
struct FilePart {
  QString fileName;
  QString path;
  QByteArray bytes;
};

struct ScheduledDelete {
  void operator()(QObject* object) const { object->deleteLater(); }
};

// The server link's identity and the digests of one request, read afresh at every request.
struct Signing {
  QString deviceId;
  QString deviceGuid;
  QString credential;
  bool sha256Only = false;
  QString serverUrl;

  static Signing current() {
    ktr::ServerDetails& details = ktr::ServerDetails::instance();
    Signing signing;
    const qint64 id = details.isInitialized() && details.hasReaderId() ? details.getReaderId() : -1;
    signing.deviceId = QString::number(id);
    signing.deviceGuid = details.isInitialized() ? details.getDeviceId() : QString();
    signing.credential = details.isInitialized() ? details.getReaderCredential() : QString();
    signing.sha256Only = ktr::ReaderProfileModel::safeGetBool(s("send_only_sha256_credential"));
    signing.serverUrl = details.isInitialized() ? details.getServerUrl() : QString();
    return signing;
  }
};

}  // namespace

// The client of the calls to one server under one certificate policy. Kept from one call to the
// next, so that the 41 requests of a 20 MiB chunked upload share a kept-alive connection instead
// of each paying for a client thread, a new connection and, over TLS, a handshake of its own.
// Each call states its policy afresh, as it reads it: another server, validation switch or
// pinned certificate gets a new client, so no request travels over a connection accepted under
// a policy other than the one current when it starts. A replaced client lives on until the
// calls that hold it end.
class KtrGuardTourNetworkAdapter::ClientPool {
 public:
  using Client = std::shared_ptr<QNetworkAccessManager>;

  Client clientFor(const QUrl& url, bool validateSsl) {
    const int port = url.port(443);
    QString policy = url.scheme() + QStringLiteral("://") + url.host() + u':' + QString::number(port);
    if (validateSsl) {
      // The platform decides, then the process-wide override, whose every change drops the
      // factory's kept connections.
      policy += QStringLiteral(" platform");
    } else {
      policy += QStringLiteral(" pin ") + currentPin(url.host(), port).value_or(QStringLiteral("none"));
    }
    if (client_ && policy == policy_) return client_;
    ktr::NetworkFactory::CertificateOverride check;
    if (!validateSsl) check = ktr::CertPinningHelper::pinnedCertificateCheck(url.host(), port);
    client_ = Client(ktr::NetworkFactory::instance().createAccessManager(nullptr, std::move(check)), ScheduledDelete{});
    policy_ = std::move(policy);
    return client_;
  }

 private:
  // Unreadable pin state counts as no pin, as the check itself counts it.
  static std::optional<QString> currentPin(const QString& host, int port) {
    try {
      return ktr::CertPinningHelper::pinnedSha1(host, port);
    } catch (...) {
      return std::nullopt;
    }
  }

  QString policy_;
  Client client_;
};

namespace {

QHttpPart textPart(const QString& name, const QString& value) {
  QHttpPart part;
  part.setHeader(QNetworkRequest::ContentDispositionHeader, QString(s("form-data; name=\"") + name + u'"'));
  part.setBody(value.toUtf8());
  return part;
}

// Posts `fields` (and the file part) as multipart/form-data with the credential digests, on the
// pool's client for the current policy. `headMs` bounds the wait for the answer's head, `idleMs`
// every pause while its body arrives.
QCoro::Task<Exchange> post(std::shared_ptr<KtrGuardTourNetworkAdapter::ClientPool> clients, QString path, Fields fields,
                           std::optional<FilePart> file, int headMs, int idleMs) {
  const Signing signing = Signing::current();
  const QString payload = KtrGuardTourNetworkAdapter::buildCanonicalPayload(fields);
  qCInfo(lcGuardTour).noquote() << "KtrNetworkAdapter: canonicalPayload=" + payload;
  const QString prefix = ktr::BuildSecrets::current().digestPrefix;
  if (!signing.sha256Only) {
    fields.append({s("credential"), ktr::ServerUtils::generateHash(prefix + signing.credential + payload)});
  }
  const QByteArray headerDigest = ktr::ServerUtils::buildCredential2ForBody(payload, signing.credential).toLatin1();

  const QUrl url(signing.serverUrl + u'/' + path);
  if (!url.isValid()) throw std::runtime_error("the server address is not a valid URL");

  auto multipart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
  for (const auto& [name, value] : std::as_const(fields)) multipart->append(textPart(name, value));
  if (file) {
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentTypeHeader, s("application/octet-stream"));
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QString(s("form-data; name=\"media\"; filename=\"") + file->fileName + u'"'));
    if (file->path.isEmpty()) {
      part.setBody(file->bytes);
    } else {
      auto* device = new QFile(file->path, multipart.get());
      if (!device->open(QIODevice::ReadOnly)) {
        throw std::runtime_error(QString(s("cannot read the file: ") + device->errorString()).toStdString());
      }
      part.setBodyDevice(device);
    }
    multipart->append(part);
  }

  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  // A redirect would carry the digests to wherever it points.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setRawHeader("credential_2", headerDigest);
  request.setRawHeader("Credential-2", headerDigest);
  request.setRawHeader("reader_id", signing.deviceId.toUtf8());
  request.setRawHeader("Reader-Id", signing.deviceId.toUtf8());
  request.setRawHeader("reader_guid", signing.deviceGuid.toUtf8());
  request.setRawHeader("Reader-Guid", signing.deviceGuid.toUtf8());

  const bool validateSsl = ktr::ServerDetails::instance().isInitialized() && ktr::ServerDetails::instance().validateSsl();
  const KtrGuardTourNetworkAdapter::ClientPool::Client client = clients->clientFor(url, validateSsl);
  // The client outlives the call: the reply, and the body with it, go when the call ends.
  const std::unique_ptr<QNetworkReply, ScheduledDelete> owned(client->post(request, multipart.get()));
  QNetworkReply* reply = owned.get();
  multipart.release()->setParent(reply);

  QString stalled;
  QTimer head;
  head.setSingleShot(true);
  QTimer idle;
  idle.setSingleShot(true);
  QObject::connect(&head, &QTimer::timeout, reply, [reply, &stalled, headMs] {
    stalled = QStringLiteral("No answer within %1 ms").arg(headMs);
    reply->abort();
  });
  QObject::connect(&idle, &QTimer::timeout, reply, [reply, &stalled, idleMs] {
    stalled = QStringLiteral("The answer stalled for %1 ms").arg(idleMs);
    reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&head, &idle, idleMs] {
    head.stop();
    idle.start(idleMs);
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [&idle, idleMs] { idle.start(idleMs); });
  head.start(headMs);

  co_await reply;
  head.stop();
  idle.stop();

  Exchange exchange;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!stalled.isEmpty()) {
    exchange.errorText = stalled;
  } else if (status.isValid() && ktr::isServerAnswer(reply->error(), status.toInt())) {
    exchange.replied = true;
    exchange.status = status.toInt();
    exchange.body = reply->readAll();
  } else {
    exchange.errorText = ktr::redactSecrets(reply->errorString());
  }
  co_return exchange;
}

// The server's text as it may reach logs and the outbox's last error.
QString bodyText(const QByteArray& body) { return ktr::redactSecrets(QString::fromUtf8(body)); }

// The answer's JSON object, when it is one whose members have the types expected.
std::optional<QJsonObject> jsonObject(const QByteArray& body) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  for (const char* flag : {"success", "idempotent"}) {
    if (object.contains(QLatin1String(flag)) && !object.value(QLatin1String(flag)).isBool() &&
        !object.value(QLatin1String(flag)).isNull()) {
      return std::nullopt;
    }
  }
  for (const char* number : {"media_id", "sfid"}) {
    const QJsonValue value = object.value(QLatin1String(number));
    if (!value.isUndefined() && !value.isNull() && !value.isDouble()) return std::nullopt;
  }
  for (const char* text : {"error", "upload_session_id"}) {
    const QJsonValue value = object.value(QLatin1String(text));
    if (!value.isUndefined() && !value.isNull() && !value.isString()) return std::nullopt;
  }
  return object;
}

bool isFalse(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  return value.isBool() && !value.toBool();
}

QString errorOr(const QJsonObject& object, const QByteArray& body) {
  const QJsonValue error = object.value(s("error"));
  return error.isString() ? ktr::redactSecrets(error.toString()) : bodyText(body);
}

std::optional<qint64> integerOf(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  return value.isDouble() ? std::optional<qint64>(value.toInteger()) : std::nullopt;
}

void warnNetwork(const QString& message) {
  ktr::ErrorReportingService::instance().warning(ktr::ReportedError(message), std::nullopt, s("network"), message);
}

Fields rowFields(const IncidentMediaOutboxModel& row, const QString& deviceId) {
  Fields fields{{s("reader_id"), deviceId},
                {s("incident_sfid"), QString::number(row.incidentSfid)},
                {s("media_sfid"), QString::number(row.mediaSfid)},
                {s("user_id"), deviceId},
                {s("mime_type"), row.mimeType}};
  if (row.sha256Hash && !row.sha256Hash->isEmpty()) fields.append({s("sha256"), *row.sha256Hash});
  if (row.originalFileName && !row.originalFileName->isEmpty()) fields.append({s("file_name"), *row.originalFileName});
  return fields;
}

}  // namespace

KtrGuardTourNetworkAdapter::KtrGuardTourNetworkAdapter() : KtrGuardTourNetworkAdapter(Timeouts{}) {}

KtrGuardTourNetworkAdapter::KtrGuardTourNetworkAdapter(Timeouts timeouts)
    : timeouts_(timeouts), clients_(std::make_shared<ClientPool>()) {}

KtrGuardTourNetworkAdapter::~KtrGuardTourNetworkAdapter() = default;

QString KtrGuardTourNetworkAdapter::formEncode(const QString& text) {
  QString encoded;
  for (const char byte : text.toUtf8()) {
    const auto c = static_cast<unsigned char>(byte);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      encoded += QLatin1Char(static_cast<char>(c));
    } else if (c == ' ') {
      encoded += u'+';
    } else {
      encoded += u'%' + QString::number(c, 16).toUpper().rightJustified(2, u'0');
    }
  }
  return encoded;
}

QString KtrGuardTourNetworkAdapter::buildCanonicalPayload(const Fields& fields) {
  Fields sorted;
  for (const auto& field : fields) {
    if (field.first != QLatin1String("credential")) sorted.append(field);
  }
  // QString compares UTF-16 code units.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  QStringList pairs;
  for (const auto& [name, value] : std::as_const(sorted)) pairs << formEncode(name) + u'=' + formEncode(value);
  return pairs.join(u'&');
}

MediaUploadResponse KtrGuardTourNetworkAdapter::parseSingleUploadResponse(int statusCode, const QByteArray& body) {
  MediaUploadResponse response;
  response.statusCode = statusCode;
  if (statusCode != 200) {
    response.error = bodyText(body);
    return response;
  }
  if (body.trimmed().isEmpty()) {
    warnNetwork(s("Non-JSON media upload response, treating as success"));
    response.success = true;
    return response;
  }
  const std::optional<QJsonObject> object = jsonObject(body);
  if (!object) {
    // Anything but the server's JSON (a captive portal's or a proxy's page) is no proof that the
    // server stored the file; counting it as stored would delete the only copy.
    warnNetwork(s("Non-JSON media upload response, retrying later"));
    response.error = s("Unreadable answer to the media upload (HTTP 200)");
    return response;
  }
  if (isFalse(*object, "success")) {
    response.error = errorOr(*object, body);
    return response;
  }
  response.success = true;
  response.idempotent = object->value(s("idempotent")).toBool(false);
  response.mediaId = integerOf(*object, "media_id");
  response.sfid = integerOf(*object, "sfid");
  return response;
}

QCoro::Task<MediaUploadResponse> KtrGuardTourNetworkAdapter::uploadMediaSingleFile(IncidentMediaOutboxModel row) {
  const Fields fields = rowFields(row, Signing::current().deviceId);
  const QFileInfo file(row.localPath);
  if (!file.isFile()) {
    qCWarning(lcGuardTour).noquote() << "KtrNetworkAdapter: File not found at " + row.localPath;
    MediaUploadResponse missing;
    missing.error = s("Local file not found");
    co_return missing;
  }
  qCInfo(lcGuardTour).noquote() << "KtrNetworkAdapter: uploadMediaSingleFile path=" + row.localPath
                                << "length=" << file.size();
  // The request is made before it is awaited: no temporary lives across the wait.
  auto sending = post(clients_, s("incidents/upload-media"), fields, FilePart{file.fileName(), row.localPath, {}},
                      timeouts_.singleFileMs, timeouts_.bodyIdleMs);
  const Exchange exchange = co_await std::move(sending);
  if (!exchange.replied) {
    qCWarning(lcGuardTour).noquote() << "uploadMediaSingleFile error: " + exchange.errorText;
    MediaUploadResponse failed;
    failed.error = exchange.errorText;
    co_return failed;
  }
  qCInfo(lcGuardTour).noquote() << QStringLiteral("KtrNetworkAdapter: uploadMediaSingleFile response statusCode=%1 body=%2")
                                       .arg(exchange.status)
                                       .arg(bodyText(exchange.body).left(500));
  co_return parseSingleUploadResponse(exchange.status, exchange.body);
}

QCoro::Task<ChunkedUploadInitResponse> KtrGuardTourNetworkAdapter::initChunkedUpload(IncidentMediaOutboxModel row) {
  Fields fields = rowFields(row, Signing::current().deviceId);
  if (row.sizeBytes) fields.append({s("total_size"), QString::number(*row.sizeBytes)});
  auto sending = post(clients_, s("incidents/upload-media/init"), fields, std::nullopt, timeouts_.initMs, timeouts_.bodyIdleMs);
  const Exchange exchange = co_await std::move(sending);
  ChunkedUploadInitResponse response;
  if (!exchange.replied) {
    qCWarning(lcGuardTour).noquote() << "[ChunkedInit] error: " + exchange.errorText;
    response.error = exchange.errorText;
    co_return response;
  }
  qCInfo(lcGuardTour).noquote() << QStringLiteral("[ChunkedInit] status=%1 body=%2")
                                       .arg(exchange.status)
                                       .arg(bodyText(exchange.body).left(500));
  response.statusCode = exchange.status;
  if (exchange.status != 200) {
    response.error = QStringLiteral("HTTP %1: %2").arg(exchange.status).arg(bodyText(exchange.body));
    co_return response;
  }
  if (exchange.body.isEmpty()) {
    response.error = s("Server returned 200 but empty body");
    co_return response;
  }
  const std::optional<QJsonObject> object = jsonObject(exchange.body);
  if (!object) {
    response.statusCode.reset();
    response.error = s("The answer to the chunked upload's start is not a JSON object");
    qCWarning(lcGuardTour).noquote() << "[ChunkedInit] error: " + *response.error;
    co_return response;
  }
  if (isFalse(*object, "success")) {
    response.error = errorOr(*object, exchange.body);
    co_return response;
  }
  response.success = true;
  const QJsonValue session = object->value(s("upload_session_id"));
  if (session.isString()) response.uploadSessionId = session.toString();
  response.idempotent = object->value(s("idempotent")).toBool(false);
  co_return response;
}

QCoro::Task<ChunkUploadResponse> KtrGuardTourNetworkAdapter::uploadChunk(QByteArray chunk, int chunkIndex,
                                                                         QString uploadSessionId) {
  const Fields fields{{s("reader_id"), Signing::current().deviceId},
                      {s("upload_session_id"), uploadSessionId},
                      {s("chunk_index"), QString::number(chunkIndex)}};
  auto sending = post(clients_, s("incidents/upload-media"), fields, FilePart{s("chunk_") + QString::number(chunkIndex), {}, chunk},
                      timeouts_.chunkMs, timeouts_.bodyIdleMs);
  const Exchange exchange = co_await std::move(sending);
  ChunkUploadResponse response;
  if (!exchange.replied) {
    qCWarning(lcGuardTour).noquote() << "uploadChunk error: " + exchange.errorText;
    response.error = exchange.errorText;
    co_return response;
  }
  response.statusCode = exchange.status;
  if (exchange.status != 200) {
    response.error = bodyText(exchange.body);
    co_return response;
  }
  const std::optional<QJsonObject> object = jsonObject(exchange.body);
  if (object && isFalse(*object, "success")) {
    response.error = errorOr(*object, exchange.body);
    co_return response;
  }
  // A chunk confirmed by some other page costs nothing: the completion, which the server checks
  // against the size and SHA-256, decides whether the file arrived.
  if (!object) warnNetwork(s("Non-JSON chunk upload 200 response, treating as success"));
  response.success = true;
  co_return response;
}

QCoro::Task<MediaUploadResponse> KtrGuardTourNetworkAdapter::completeChunkedUpload(QString mediaSfid,
                                                                                   QString uploadSessionId) {
  const Fields fields{{s("reader_id"), Signing::current().deviceId},
                      {s("upload_session_id"), uploadSessionId},
                      {s("media_sfid"), mediaSfid}};
  auto sending =
      post(clients_, s("incidents/upload-media/complete"), fields, std::nullopt, timeouts_.completeMs, timeouts_.bodyIdleMs);
  const Exchange exchange = co_await std::move(sending);
  if (!exchange.replied) {
    qCWarning(lcGuardTour).noquote() << "completeChunkedUpload error: " + exchange.errorText;
    MediaUploadResponse failed;
    failed.error = exchange.errorText;
    co_return failed;
  }
  co_return parseSingleUploadResponse(exchange.status, exchange.body);
}

}  // namespace gt
