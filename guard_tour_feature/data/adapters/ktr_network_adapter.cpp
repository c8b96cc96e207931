#include "guard_tour_feature/data/adapters/ktr_network_adapter.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "guard_tour_feature/data/models/incident_media_outbox_model.h"
#include "guard_tour_feature/helpers/guard_tour_log.h"
#include "guard_tour_feature/helpers/text_literal.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/logging/redaction.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"
#include "ktr_server_sync/server/cert_pinning.h"
#include "ktr_server_sync/server/http_stream.h"
#include "ktr_server_sync/server/network_factory.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/server_utils.h"

namespace gt {
namespace {

using Fields = KtrGuardTourNetworkAdapter::Fields;

using gt::s;

// What one exchange gave: an answer (any status), or the transport failure that kept it away.
struct Exchange {
  bool replied = false;
  int status = 0;
  QByteArray body;
  QString errorText;  // free of secrets
};

// The file part of a request: a file read from disk, or bytes held already.
struct FilePart {
  QString fileName;
  QString path;
  QByteArray bytes;
};

// An answer longer than this is no answer of the media endpoints (they send a line of JSON).
constexpr qsizetype kMaxAnswerBytes = 1024 * 1024;
// The largest request body block kept for the next request: a chunk's body with its fields fits,
// a whole file's (up to 5 MiB) does not.
constexpr qsizetype kKeptBodyBytes = 1024 * 1024;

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

// The connection of the calls to one server under one certificate policy. Kept from one call to
// the next, so that the 42 requests of a 20 MiB chunked upload share a kept-alive connection
// instead of each paying for a new connection and, over TLS, a handshake of its own. Each call
// states its policy afresh, as it reads it: another server, validation switch, pinned
// certificate or process-wide override gets a new connection, so no request travels over a
// connection accepted under a policy other than the one current when it starts. A replaced
// connection lives on until the call that holds it ends.
class KtrGuardTourNetworkAdapter::ClientPool {
 public:
  struct Client {
    std::shared_ptr<ktr::HttpStream::Connection> connection;
    ktr::NetworkFactory::CertificateOverride check;  // empty: the platform, then the process-wide override
  };

  Client clientFor(const QUrl& url, bool validateSsl) {
    const int port = url.port(443);
    QString policy = url.scheme() + QStringLiteral("://") + url.host() + u':' + QString::number(port);
    if (validateSsl) {
      policy += QStringLiteral(" platform, override ") + QString::number(ktr::NetworkFactory::instance().policyGeneration());
    } else {
      policy += QStringLiteral(" pin ") + currentPin(url.host(), port).value_or(QStringLiteral("none"));
    }
    if (client_.connection && policy == policy_) return client_;
    client_.connection = std::make_shared<ktr::HttpStream::Connection>();
    client_.check = validateSsl ? ktr::NetworkFactory::CertificateOverride{}
                                : ktr::CertPinningHelper::pinnedCertificateCheck(url.host(), port);
    policy_ = std::move(policy);
    return client_;
  }

  // The block a request body is built in, reused from one request to the next once the last one
  // has let go of it: a fresh block for each 512 KiB chunk costs more in page faults than
  // building the body.
  QByteArray& bodyBuffer() {
    if (!body_.isDetached()) body_ = QByteArray();
    return body_;
  }
  // After a request: a block larger than a chunk's body (a whole file's) is not kept.
  void bodySent() {
    if (body_.capacity() > kKeptBodyBytes) body_ = QByteArray();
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
  QByteArray body_;
};

namespace {

// A quoted parameter of a part's Content-Disposition keeps its quotes closed and its line whole.
QByteArray quotedParameter(const QString& value) {
  QByteArray text = value.toUtf8();
  text.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
  return text;
}

// `fields` and the file part as multipart/form-data (RFC 7578) in `buffer`, which it returns.
QByteArray& multipartBody(const QByteArray& boundary, const Fields& fields, const std::optional<FilePart>& file,
                          QByteArray& buffer) {
  QByteArray head;
  for (const auto& [name, value] : fields) {
    head += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + quotedParameter(name) + "\"\r\n\r\n" +
            value.toUtf8() + "\r\n";
  }
  const QByteArray tail = "--" + boundary + "--\r\n";
  if (!file) {
    buffer = head + tail;
    return buffer;
  }
  head += "--" + boundary + "\r\nContent-Type: application/octet-stream\r\nContent-Disposition: form-data; name=\"media\"; filename=\"" +
          quotedParameter(file->fileName) + "\"\r\n\r\n";
  QFile source(file->path);
  if (!file->path.isEmpty() && !source.open(QIODevice::ReadOnly)) {
    throw std::runtime_error(QString(s("cannot read the file: ") + source.errorString()).toStdString());
  }
  const qint64 size = file->path.isEmpty() ? file->bytes.size() : source.size();
  buffer.resize(head.size() + size + 2 + tail.size());
  char* at = buffer.data();
  at = std::copy(head.cbegin(), head.cend(), at);
  if (file->path.isEmpty()) {
    at = std::copy(file->bytes.cbegin(), file->bytes.cend(), at);
  } else {
    if (source.read(at, size) != size) {
      throw std::runtime_error(QString(s("cannot read the file: ") + source.errorString()).toStdString());
    }
    at += size;
  }
  at = std::copy_n("\r\n", 2, at);
  std::copy(tail.cbegin(), tail.cend(), at);
  return buffer;
}

// Posts `fields` (and the file part) as multipart/form-data with the credential digests, over the
// pool's connection for the current policy. `headMs` bounds the wait for the answer's head, `idleMs`
// every pause while the request goes out or the answer comes in.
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

  const bool validateSsl = ktr::ServerDetails::instance().isInitialized() && ktr::ServerDetails::instance().validateSsl();
  const KtrGuardTourNetworkAdapter::ClientPool::Client client = clients->clientFor(url, validateSsl);

  quint32 random[4];
  QRandomGenerator::system()->fillRange(random);
  const QByteArray boundary = "keltrin-" + QByteArray(reinterpret_cast<const char*>(random), sizeof random).toHex();

  ktr::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.certificateCheck = client.check;
  request.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary},
                     {"credential_2", headerDigest},
                     {"Credential-2", headerDigest},
                     {"reader_id", signing.deviceId.toUtf8()},
                     {"Reader-Id", signing.deviceId.toUtf8()},
                     {"reader_guid", signing.deviceGuid.toUtf8()},
                     {"Reader-Guid", signing.deviceGuid.toUtf8()}};
  request.body = multipartBody(boundary, fields, file, clients->bodyBuffer());

  ktr::HttpStream::Options options;
  options.connectTimeoutMs = headMs;
  options.headTimeoutMs = headMs;
  options.idleTimeoutMs = idleMs;
  int status = 0;
  QByteArray answer;
  bool tooLong = false;
  // A redirect comes back as its own status: the stream follows none, so the digests never go
  // wherever a Location points.
  auto exchanging = ktr::HttpStream::exchange(
      std::move(request), options,
      [&status](const ktr::HttpStream::Head& head) {
        status = head.status;
        return true;
      },
      [&answer, &tooLong](QByteArrayView piece) {
        answer += piece;
        tooLong = answer.size() > kMaxAnswerBytes;
        return !tooLong;
      },
      client.connection.get());
  const ktr::HttpStream::Result result = co_await std::move(exchanging);
  clients->bodySent();

  Exchange exchange;
  if (result.failure == ktr::HttpResult::Failure::none) {
    exchange.replied = true;
    exchange.status = status;
    exchange.body = std::move(answer);
  } else if (tooLong) {
    exchange.errorText = QStringLiteral("The answer is longer than %1 bytes").arg(kMaxAnswerBytes);
  } else {
    exchange.errorText = result.errorText;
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
  const std::optional<QJsonObject> object = jsonObject(body);
  if (!object) {
    // Anything but the server's JSON (an empty answer, a captive portal's or a proxy's page) is no
    // proof that the server stored the file; counting it as stored would delete the only copy.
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
  if (!object) {
    // An empty answer, a captive portal's or a proxy's page says nothing of the chunk: counted as
    // stored, it would be missing at the completion, which refuses the file for good. Sent again,
    // it arrives.
    warnNetwork(s("Non-JSON chunk upload 200 response, retrying"));
    response.error = s("Unreadable answer to the chunk upload (HTTP 200)");
    co_return response;
  }
  if (isFalse(*object, "success")) {
    response.error = errorOr(*object, exchange.body);
    co_return response;
  }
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
