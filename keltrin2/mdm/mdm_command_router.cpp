#include "keltrin2/mdm/mdm_command_router.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/base/page_hooks.h"
#include "keltrin2/common/guarded_zone.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"
#include "ktr_server_sync/server/network_factory.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/server_utils.h"
#include "ktr_server_sync/server/websocket_service.h"
#include "ktr_server_sync/server/wire_encoding.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcMdmRouter, "keltrin.app.mdm.router")

// Every awaited call is held in a named task before the co_await: GCC 12 destroys the temporaries
// of a co_await operand (argument copies, nested tasks) while the awaited coroutine still runs.
namespace {

using Outcome = QPair<QString, QString>;  // message, status

constexpr qsizetype kErrorBodyBytes = 2048;
// The reply is read in bounded chunks: the file grows as it arrives, and an error body is cut
// after the chunk that reaches its limit.
constexpr qint64 kReadChunkBytes = 4096;

Outcome failed(const QString& message) { return {message, s("failed")}; }

struct DownloadLimits {
  qint64 maxBytes;
  std::chrono::milliseconds idleTimeout;
  std::chrono::milliseconds timeLimit;
};

int defaultPort(const QString& scheme) { return scheme == u"https" ? 443 : 80; }

// The server reads both frames with their keys in this order.
OrderedJson acknowledgementFrame(const ReaderCommandFrame& frame) {
  OrderedJson ack{{s("mdm_ack"), MdmCommandRouter::numericOrString(*frame.id)}};
  if (frame.batchId && !frame.batchId->isEmpty()) ack.append({s("batch_id"), *frame.batchId});
  return ack;
}

OrderedJson resultFrame(const ReaderCommandFrame& frame, const Outcome& outcome) {
  OrderedJson result{{s("mdm_result"), frame.id && !frame.id->isEmpty()
                                           ? MdmCommandRouter::numericOrString(*frame.id)
                                           : QJsonValue(0)}};
  if (frame.batchId && !frame.batchId->isEmpty()) result.append({s("batch_id"), *frame.batchId});
  result.append({s("command"), frame.command.trimmed()});
  result.append({s("status"), outcome.second});
  result.append({s("message"), outcome.first});
  return result;
}

// The reader's credential headers, for the configured server only.
void applyCredentialHeaders(QNetworkRequest& request) {
  try {
    ServerDetails& server = ServerDetails::instance();
    if (!server.getReaderCredential().isEmpty()) {
      request.setRawHeader("credential_2", ServerUtils::buildCredential2ForBody(QString()).toLatin1());
    }
    if (const QString guid = server.getDeviceId(); !guid.isEmpty()) request.setRawHeader("reader_guid", guid.toUtf8());
    if (const qint64 readerId = server.getReaderId(); readerId > 0) {
      request.setRawHeader("reader_id", QByteArray::number(readerId));
    }
  } catch (...) {
    qCWarning(lcMdmRouter).noquote() << s("[MDM Router] Failed to add credential headers: ") +
                                            ReportedError(std::current_exception()).text;
  }
}

// An HTTP token (RFC 9110): what a header name may be.
bool isToken(const QString& name) {
  static const QString kSeparatorsAllowed = QStringLiteral("!#$%&'*+-.^_`|~");
  if (name.isEmpty()) return false;
  return std::all_of(name.begin(), name.end(), [](QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           kSeparatorsAllowed.contains(c);
  });
}

// Headers that decide how the request is framed, which connection carries it or where it goes:
// the client sets them itself. A length with no body behind it, for one, would have a server
// that keeps the connection read the start of the next request as this one's body.
bool framesTheRequest(const QString& name) {
  static const QStringList kFraming = {QStringLiteral("content-length"), QStringLiteral("transfer-encoding"),
                                       QStringLiteral("host"),           QStringLiteral("connection"),
                                       QStringLiteral("keep-alive"),     QStringLiteral("te"),
                                       QStringLiteral("trailer"),        QStringLiteral("upgrade")};
  const QString lower = name.toLower();
  return kFraming.contains(lower) || lower.startsWith(u"proxy-");
}

// Characters that have no place in a name a person reads or a header a server parses: the C0 and
// C1 controls and DEL, and the line and paragraph separators, which end a line for many readers
// as a line feed does.
bool isControlCharacter(QChar c) {
  return c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

// HTTP allows no control character in a field value but the horizontal tab (RFC 9110, 5.5).
bool holdsControlCharacter(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c != u'\t' && isControlCharacter(c); });
}

// The command's headers go onto the wire as they are: a CR or LF would end the header block
// early and let the command write a request of its own after it, another control character is
// read differently by each server and proxy, and a framing header would let it cut the request
// where it likes, so such a header is refused before anything is sent.
void checkHeaders(const QList<QPair<QString, QString>>& headers) {
  for (const auto& [name, value] : headers) {
    if (!isToken(name)) throw std::runtime_error("header refused: its name is not a token");
    if (framesTheRequest(name)) {
      throw std::runtime_error(
          QString(s("header \"") + name + s("\" refused: it decides how the request is framed or routed")).toStdString());
    }
    if (holdsControlCharacter(value)) {
      throw std::runtime_error(
          QString(s("header \"") + name + s("\" refused: control characters are not allowed in a header")).toStdString());
    }
  }
}

// Added, not replacing: a name given again (in any case) carries every value, as a repeated
// header field does.
void addHeader(QNetworkRequest& request, const QByteArray& name, const QByteArray& value) {
  request.setRawHeader(name, request.hasRawHeader(name) ? request.rawHeader(name) + ", " + value : value);
}

// A time bound as the result names it: whole seconds, or their fraction for a shorter bound.
QString secondsText(std::chrono::milliseconds bound) { return QString::number(double(bound.count()) / 1000.0); }

// Why a download was given up before its end.
enum class Stop { none, tooLarge, idle, tooLong, writeFailed };

// Downloads `url` into `target` through a temporary file beside it; the number of bytes. A body
// that announces or reaches more than `limits.maxBytes` is refused, and a download the server
// lets stall or drags out past its time bounds is given up; nothing of either is kept.
QCoro::Task<qint64> downloadTo(QUrl url, QList<QPair<QString, QString>> headers, QString target, DownloadLimits limits) {
  // Deleted once control is back in the event loop: the reply's own signals resume this coroutine,
  // and a reply deleted inside its own signal would return into freed memory.
  QNetworkAccessManager* manager = NetworkFactory::instance().createAccessManager();
  const auto release = qScopeGuard([manager] { manager->deleteLater(); });
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
  if (MdmCommandRouter::isConfiguredServer(url)) applyCredentialHeaders(request);
  addHeader(request, "User-Agent", "KTR-Vane-MDM/1.0");
  for (const auto& [name, value] : headers) addHeader(request, name.toUtf8(), value.toUtf8());
  // The file is saved as the server sent it, never decoded: a compressed body is kept compressed,
  // so the bound on its size is a bound on what reaches the disk, and no small answer can unpack
  // into gigabytes. Naming an encoding also keeps the client from decoding an answer itself.
  if (!request.hasRawHeader("Accept-Encoding")) request.setRawHeader("Accept-Encoding", "identity");

  QSaveFile file(target);
  if (!file.open(QIODevice::WriteOnly)) {
    throw std::runtime_error(QString(QStringLiteral("FileSystemException: cannot write ") + target + ": " + file.errorString()).toStdString());
  }
  QNetworkReply* reply = manager->get(request);
  reply->setReadBufferSize(kReadChunkBytes);
  QByteArray errorBody;
  bool bodyCut = false;
  qint64 written = 0;
  QString writeError;
  Stop stop = Stop::none;
  // Given up from a queued call: the reply's own signals resume this coroutine, and the timers
  // that stop it end with it.
  const auto giveUp = [&stop, reply](Stop why) {
    if (stop != Stop::none) return;
    stop = why;
    QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
  };
  // Whatever the server sends or fails to send, the download ends: after `idleTimeout` without a
  // byte (the answer's head included) and after `timeLimit` in all.
  QTimer idle;
  idle.setSingleShot(true);
  idle.setInterval(limits.idleTimeout);
  QObject::connect(&idle, &QTimer::timeout, reply, [&giveUp] { giveUp(Stop::idle); });
  QTimer overall;
  overall.setSingleShot(true);
  overall.setInterval(limits.timeLimit);
  QObject::connect(&overall, &QTimer::timeout, reply, [&giveUp] { giveUp(Stop::tooLong); });
  const auto statusOf = [reply] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
  const auto refuseAsTooLarge = [&giveUp] { giveUp(Stop::tooLarge); };
  const auto take = [&] {
    const int status = statusOf();
    if (stop != Stop::none) return;
    if (status >= 200 && status <= 299 && reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > limits.maxBytes) {
      return refuseAsTooLarge();
    }
    if (status < 200 || status > 299) {
      if (bodyCut) return;
      errorBody += reply->readAll();
      if (errorBody.size() >= kErrorBodyBytes) {
        bodyCut = true;
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
      }
      return;
    }
    const QByteArray chunk = reply->readAll();
    if (chunk.isEmpty()) return;
    if (chunk.size() > limits.maxBytes - written) return refuseAsTooLarge();
    if (file.write(chunk) != chunk.size()) {
      writeError = file.errorString();
      return giveUp(Stop::writeFailed);
    }
    written += chunk.size();
  };
  const auto arrived = [&idle] { idle.start(); };
  const QMetaObject::Connection handlers[] = {
      QObject::connect(reply, &QNetworkReply::readyRead, reply, take),
      QObject::connect(reply, &QNetworkReply::readyRead, reply, arrived),
      QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, arrived),
      QObject::connect(reply, &QNetworkReply::downloadProgress, reply, arrived),
  };
  idle.start();
  overall.start();
  co_await reply;
  // What is left, then nothing more: the handlers' captures end with this coroutine.
  idle.stop();
  overall.stop();
  for (const QMetaObject::Connection& handler : handlers) QObject::disconnect(handler);
  take();

  const int status = statusOf();
  if (stop == Stop::tooLarge) {
    file.cancelWriting();
    const QString text = QStringLiteral("the file is larger than %1 bytes, the most a download may hold").arg(limits.maxBytes);
    qCWarning(lcMdmRouter).noquote() << s("[MDM Router] Download refused: ") + text;
    throw std::runtime_error(text.toStdString());
  }
  if (stop == Stop::idle || stop == Stop::tooLong) {
    file.cancelWriting();
    const QString text = stop == Stop::idle
                             ? s("the server sent nothing for ") + secondsText(limits.idleTimeout) + s(" seconds")
                             : s("the download took longer than ") + secondsText(limits.timeLimit) +
                                   s(" seconds, the most a download may take");
    qCWarning(lcMdmRouter).noquote() << s("[MDM Router] Download stopped: ") + text;
    throw std::runtime_error(text.toStdString());
  }
  if (status == 0) {
    file.cancelWriting();
    throw std::runtime_error(QString(QStringLiteral("ClientException: ") + reply->errorString()).toStdString());
  }
  if (status < 200 || status > 299) {
    file.cancelWriting();
    const QString body = QString::fromUtf8(errorBody).trimmed();
    QString text = s("Exception: HTTP ") + QString::number(status);
    if (!body.isEmpty()) text += s(": ") + body;
    throw std::runtime_error(text.toStdString());
  }
  if (!writeError.isEmpty()) {
    file.cancelWriting();
    throw std::runtime_error(QString(QStringLiteral("FileSystemException: ") + writeError).toStdString());
  }
  if (reply->error() != QNetworkReply::NoError) {
    file.cancelWriting();
    throw std::runtime_error(QString(QStringLiteral("ClientException: ") + reply->errorString()).toStdString());
  }
  if (!file.commit()) {
    throw std::runtime_error(QString(QStringLiteral("FileSystemException: cannot write ") + target + ": " + file.errorString()).toStdString());
  }
  co_return written;
}

}  // namespace

MdmCommandRouter& MdmCommandRouter::instance() {
  static MdmCommandRouter router;
  return router;
}

void MdmCommandRouter::setCollaborators(Collaborators collaborators) { collaborators_ = std::move(collaborators); }

QJsonValue MdmCommandRouter::numericOrString(const QString& id) {
  QString digits;
  for (const QChar c : id) {
    if (c >= u'0' && c <= u'9') digits += c;
  }
  if (digits.isEmpty()) return id;
  bool ok = false;
  const qint64 number = digits.toLongLong(&ok);
  if (!ok) return id;
  return QJsonValue(number);
}

MdmDownloadSpec MdmCommandRouter::resolveDownloadSpec(const QString& parameters) {
  MdmDownloadSpec spec;
  const QString text = parameters.trimmed();
  if (text.isEmpty()) return spec;
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) {
    ErrorReportingService::instance().warning(ReportedError(error.errorString(), s("FormatException")), std::nullopt,
                                              s("mdm_setup"), s("Failed to resolve download file params from JSON"));
    return spec;
  }
  if (!document.isObject()) return spec;
  const QJsonObject object = document.object();
  const QJsonValue headers = object.value(u"headers");
  if (headers.isObject()) {
    const QJsonObject map = headers.toObject();
    for (auto it = map.begin(); it != map.end(); ++it) spec.headers.append({it.key(), reader_frames::textOf(it.value())});
  }
  const auto present = [&object](const char* key) -> std::optional<QString> {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    return reader_frames::textOf(value);
  };
  spec.url = present("url");
  spec.fileName = present("file_name");
  const std::optional<QString> mimeType = present("mime_type");
  if (!spec.url || spec.url->isEmpty()) {
    std::optional<QString> fileId = present("file_id");
    if (!fileId) fileId = present("id");
    if (fileId && !fileId->isEmpty()) {
      const std::optional<QUrl> signedUrl = buildSignedManagedDeviceUri(*fileId);
      spec.url = signedUrl ? std::optional<QString>(signedUrl->toString(QUrl::FullyEncoded)) : std::nullopt;
    }
  }
  if (mimeType && !mimeType->isEmpty()) {
    spec.headers.removeIf([](const QPair<QString, QString>& header) { return header.first == u"Accept"; });
    spec.headers.append({s("Accept"), *mimeType + s(", */*")});
  }
  return spec;
}

QString MdmCommandRouter::sanitizeFileName(const QString& name, qint64 nowMs) {
  // A control character has no place in a name a person reads, and a CR or LF would carry on
  // into the result the server reads and into every log line that names the file.
  QString cleaned;
  cleaned.reserve(name.size());
  for (const QChar c : name) {
    if (!isControlCharacter(c)) cleaned += c;
  }
  for (const QChar c : {u'\\', u'/', u':', u'*', u'?', u'"', u'<', u'>', u'|'}) cleaned.replace(c, u'_');
  cleaned = cleaned.trimmed();
  if (cleaned.isEmpty() || cleaned == u"." || cleaned == u"..") return s("mdm_file_") + QString::number(nowMs);
  return cleaned;
}

std::optional<QUrl> MdmCommandRouter::buildSignedManagedDeviceUri(const QString& id) {
  ServerDetails& server = ServerDetails::instance();
  const QString base = server.getServerUrl();
  if (base.isEmpty()) return std::nullopt;
  const qint64 readerId = server.getReaderId();
  const QString guid = server.getDeviceId();
  const QString credential = server.getReaderCredential();

  const QString path = s("/managed-devices/file");
  QString signedText = path + s("?id=") + id;
  QString address = base + path + s("?id=") + wire::encodeFormValue(id);
  if (readerId > 0) {
    signedText += s("&reader_id=") + QString::number(readerId);
    address += s("&reader_id=") + QString::number(readerId);
  } else if (!guid.isEmpty()) {
    signedText += s("&reader_guid=") + guid;
    address += s("&reader_guid=") + wire::encodeFormValue(guid);
  }
  if (!ReaderProfileModel::safeGetBool(s("send_only_sha256_credential")) && !credential.isEmpty()) {
    const QString signature = ServerUtils::generateHash(BuildSecrets::current().digestPrefix + credential + signedText);
    address += s("&credential=") + wire::encodeFormValue(signature);
  }
  return QUrl(address, QUrl::StrictMode);
}

bool MdmCommandRouter::isConfiguredServer(const QUrl& url) {
  try {
    const QUrl server(ServerDetails::instance().getServerUrl());
    if (!server.isValid() || server.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == server.scheme().toLower() && url.host().compare(server.host(), Qt::CaseInsensitive) == 0 &&
           url.port(defaultPort(scheme)) == server.port(defaultPort(scheme));
  } catch (...) {
    return false;
  }
}

QString MdmCommandRouter::documentsFolder() const {
  if (!collaborators_.documentsFolder.isEmpty()) return collaborators_.documentsFolder;
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QCoro::Task<bool> MdmCommandRouter::send(OrderedJson frame) {
  QCoro::Task<bool> sending =
      collaborators_.send ? collaborators_.send(std::move(frame)) : WebSocketService::instance().sendJsonFrame(std::move(frame));
  co_return co_await std::move(sending);
}

QCoro::Task<void> MdmCommandRouter::handleFrameObject(QJsonObject frame) {
  const std::optional<ReaderCommandFrame> parsed = reader_frames::frameFromPayload(frame, false);
  if (!parsed) co_return;
  {
    auto step = handleFrame(*parsed);
    co_await std::move(step);
  }
}

QCoro::Task<void> MdmCommandRouter::handleFrame(ReaderCommandFrame frame) {
  const QString command = frame.command.trimmed().toLower();
  if (command.isEmpty()) co_return;
  std::optional<QString> failure;
  bool resetAfterResult = false;
  try {
    if (frame.id && !frame.id->isEmpty()) {
      {
        auto step = send(acknowledgementFrame(frame));
        co_await std::move(step);
      }
    }
    Outcome outcome;
    if (command == u"ping") {
      qCInfo(lcMdmRouter).noquote() << "[MDM Router] ping command received";
      outcome = {s("pong"), s("success")};
    } else if (command == u"download_file") {
      auto outcomeTask = downloadFile(frame.parameters);
      outcome = co_await std::move(outcomeTask);
    } else if (command == u"install_app" || command == u"update_app") {
      outcome = failed(command + s(" requires Android"));
    } else if (command == u"reset_data") {
      // Started once the result is on its way: the reset stops the stream that carries it.
      resetAfterResult = true;
      outcome = {s("reset initiated"), s("success")};
    } else {
      outcome = command.contains(u"kiosk")
                    ? failed(s("kiosk command unsupported on this platform"))
                    : failed(s("command \"") + command + s("\" unsupported on this platform"));
      qCInfo(lcMdmRouter).noquote() << s("[MDM Router] Command \"") + command + s("\" received on non-Android: ") +
                                           outcome.first;
    }
    {
      auto step = send(resultFrame(frame, outcome));
      co_await std::move(step);
    }
  } catch (...) {
    failure = ReportedError(std::current_exception()).text;
  }
  if (failure) {
    qCWarning(lcMdmRouter).noquote() << s("[MDM Router] Failed to route command ") + frame.command + s(": ") + *failure;
    try {
      {
        auto step = send(resultFrame(frame, failed(*failure)));
        co_await std::move(step);
      }
    } catch (...) {
    }
    co_return;
  }
  if (resetAfterResult) {
    try {
      const auto& reset = collaborators_.resetDataCore ? collaborators_.resetDataCore : PageHooks::instance().resetDataCore;
      if (!reset) throw std::runtime_error("resetting the reader's data is not part of this build");
      {
        auto step = reset();
        co_await std::move(step);
      }
    } catch (...) {
      qCWarning(lcMdmRouter).noquote() << s("[MDM Router] Non-Android reset_data failed: ") +
                                              ReportedError(std::current_exception()).text;
      co_return;
    }
    // A wiped reader has no door, profile or server left: it is set up anew, as after the
    // settings' own reset.
    base_utils::openSetupAfterReset();
  }
}

QCoro::Task<QPair<QString, QString>> MdmCommandRouter::downloadFile(std::optional<QString> parameters) {
  const MdmDownloadSpec spec = resolveDownloadSpec(parameters.value_or(QString()));
  if (!spec.url || spec.url->isEmpty()) co_return failed(s("download_file: no url"));
  const QUrl url(*spec.url, QUrl::TolerantMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty()) {
    co_return failed(s("download_file: url must be http or https"));
  }
  try {
    checkHeaders(spec.headers);
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    QString name = url.fileName();
    if (name.isEmpty()) name = s("mdm_file_") + QString::number(nowMs);
    if (spec.fileName && !spec.fileName->isEmpty()) name = *spec.fileName;
    // The file system would end the name at the NUL, and the reply would carry it raw.
    if (name.contains(QChar(u'\0'))) throw std::runtime_error("file name refused: NUL is not allowed in a file name");
    name = sanitizeFileName(name, nowMs);
    const QString folder = documentsFolder();
    QDir().mkpath(folder);
    const QString target = folder + u'/' + name;
    auto bytesTask = downloadTo(url, spec.headers, target,
                                {collaborators_.maxDownloadBytes, collaborators_.downloadIdleTimeout,
                                 collaborators_.downloadTimeLimit});
    const qint64 bytes = co_await std::move(bytesTask);
    co_return Outcome{s("downloaded ") + QString::number(bytes) + s(" bytes to ") + target, s("success")};
  } catch (...) {
    co_return failed(s("download_file failed: ") + ReportedError(std::current_exception()).text);
  }
}

}  // namespace ktr
