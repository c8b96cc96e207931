#include "ktr_server_sync/sync/lists_request.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>
#include <utility>

#include <qcoro/qcoronetworkreply.h>

#include "ktr_server_sync/logging/redaction.h"
#include "ktr_server_sync/server/network_factory.h"
#include "ktr_server_sync/server/server_status.h"
#include "ktr_server_sync/server/server_utils.h"
#include "ktr_server_sync/sync/sync_log.h"
#include "ktr_server_sync/sync/sync_table_applier.h"

namespace ktr::lists_request {
namespace {

// The archive goes to disk in pieces of this size; a reply never holds more than about this
// much in memory on top of Qt's own read buffer.
constexpr qsizetype kWriteChunkBytes = 262144;
constexpr qint64 kReadBufferBytes = 1024 * 1024;
constexpr qint64 kProgressIntervalMs = 250;
constexpr int kCancelPollMs = 100;

bool sameType(const QByteArray& contentType, const char* expected) {
  return contentType.trimmed().compare(expected, Qt::CaseInsensitive) == 0;
}

struct ScheduledDelete {
  void operator()(QObject* object) const { object->deleteLater(); }
};

QString figure(qint64 received, qint64 contentLength) {
  return ServerUtils::formatBytes(received) + u'/' + ServerUtils::formatBytes(contentLength);
}

}  // namespace

QString buildBody(const FormValues& values) {
  QString body = QStringLiteral("?reader_id=") + QString::number(values.readerId) + QStringLiteral("&reader_guid=") +
                 values.readerGuid + QStringLiteral("&r=") + values.random + values.versions +
                 QStringLiteral("&version=") + values.appVersion + QStringLiteral("&users_offset=") +
                 (values.usersOffset.isEmpty() ? QStringLiteral("0") : values.usersOffset);
  if (!values.syncType.isEmpty()) body += QStringLiteral("&sync_type=") + values.syncType;
  if (values.batteryLevel) body += QStringLiteral("&battery_level=") + QString::number(*values.batteryLevel);
  body.replace(QLatin1Char(' '), QStringLiteral("%20"));
  return body;
}

QUrl listsUrl(const QString& serverUrl) {
  QString base = serverUrl.trimmed();
  while (base.endsWith(u'/')) base.chop(1);
  return QUrl(base + QStringLiteral("/all_lists"));
}

QList<QPair<QByteArray, QByteArray>> requestHeaders(const QString& body, const QString& appVersion) {
  const QByteArray digest = ServerUtils::buildCredential2ForBody(body).toLatin1();
  return {
      {"Content-Type", "application/x-www-form-urlencoded"},
      {"charset", "utf-8"},
      {"Connection", "close"},
      {"credential_2", digest},
      {"Credential-2", digest},
      {"User-Agent", "Keltrin-Vane/" + appVersion.toUtf8()},
      // The bytes that go on the wire: a character count would cut a body with any letter
      // outside ASCII, and the server would check its digest against the wrong text.
      {"Content-Length", QByteArray::number(body.toUtf8().size())},
  };
}

QString randomText(double value) { return QString::number(value, 'f', QLocale::FloatingPointShortest); }

ReplyKind classifyReply(int status, const QByteArray& contentType) {
  if (status != 200 || contentType.isEmpty()) return ReplyKind::failed;
  if (sameType(contentType, "application/zip")) return ReplyKind::archive;
  if (sameType(contentType, "text/html") || sameType(contentType, "application/json")) return ReplyKind::textNotice;
  return ReplyKind::failed;
}

bool isInvalidCredentialNotice(const QByteArray& body) {
  return QString::fromUtf8(body).toLower().contains(QLatin1String("invalid credential"));
}

QCoro::Task<DownloadResult> download(QUrl url, QString body, QList<QPair<QByteArray, QByteArray>> headers,
                                     QString zipPath, SyncPassControl& control, Options options) {
  DownloadResult result;
  if (!url.isValid() || url.host().isEmpty()) {
    result.error = QStringLiteral("The server address is not valid");
    co_return result;
  }

  std::unique_ptr<QNetworkAccessManager, ScheduledDelete> manager(NetworkFactory::instance().createAccessManager());
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  // A redirect comes back as its own status: following one would carry the digests elsewhere.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setTransferTimeout(options.idleTimeoutMs);
  for (const auto& [name, value] : std::as_const(headers)) request.setRawHeader(name, value);

  QNetworkReply* reply = manager->post(request, body.toUtf8());
  reply->setReadBufferSize(kReadBufferBytes);
  ServerStatusStream::instance().setServerStatus(ServerStatus::DOWNLOADING);

  // Every handler below is bound to `context`, which goes with this frame.
  QObject context;
  bool timedOut = false;
  bool cancelled = false;
  bool writeFailed = false;
  std::optional<ReplyKind> kind;
  QByteArray notice;  // the body of a text notice
  QByteArray pending;
  QFile file(zipPath);
  QElapsedTimer sinceUpdate;
  sinceUpdate.start();

  QTimer connectDeadline;
  connectDeadline.setSingleShot(true);
  QObject::connect(&connectDeadline, &QTimer::timeout, &context, [&] {
    timedOut = true;
    reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::requestSent, &context, [&] { connectDeadline.stop(); });
  connectDeadline.start(options.connectTimeoutMs);

  QTimer cancelPoll;
  QObject::connect(&cancelPoll, &QTimer::timeout, &context, [&] {
    if (!control.isCancelled() || cancelled) return;
    cancelled = true;
    reply->abort();
  });
  cancelPoll.start(kCancelPollMs);

  const auto flush = [&] {
    if (pending.isEmpty() || writeFailed) return;
    if (file.write(pending) != pending.size()) {
      writeFailed = true;
      reply->abort();
    }
    pending.clear();
  };

  const auto take = [&] {
    if (cancelled || writeFailed) return;
    if (control.isCancelled()) {
      cancelled = true;
      reply->abort();
      return;
    }
    if (!kind) {
      const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      kind = classifyReply(status, reply->rawHeader("Content-Type"));
      if (*kind == ReplyKind::archive) {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        result.contentLength = length.isValid() ? length.toLongLong() : -1;
        QDir().mkpath(QFileInfo(zipPath).path());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
          writeFailed = true;
          reply->abort();
          return;
        }
      }
    }
    const QByteArray chunk = reply->readAll();
    if (*kind == ReplyKind::textNotice) {
      notice += chunk;
      return;
    }
    if (*kind != ReplyKind::archive) return;
    result.received += chunk.size();
    pending += chunk;
    if (pending.size() >= kWriteChunkBytes) flush();
    if (sinceUpdate.elapsed() > kProgressIntervalMs) {
      control.setProgress(figure(result.received, result.contentLength));
      sinceUpdate.restart();
    }
  };
  QObject::connect(reply, &QNetworkReply::readyRead, &context, take);

  co_await reply;
  connectDeadline.stop();
  cancelPoll.stop();
  if (!cancelled && !timedOut) take();

  const bool archiveOpen = file.isOpen();
  if (archiveOpen) {
    flush();
    file.close();
  }
  if (cancelled || control.isCancelled()) {
    if (archiveOpen) file.remove();
    result.outcome = DownloadResult::Outcome::cancelled;
    co_return result;
  }

  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (timedOut || !status.isValid()) {
    result.error = timedOut ? QStringLiteral("No connection within %1 ms").arg(options.connectTimeoutMs)
                            : redactSecrets(reply->errorString());
    result.outcome = DownloadResult::Outcome::connectionFailed;
    co_return result;
  }
  if (!kind) kind = classifyReply(status.toInt(), reply->rawHeader("Content-Type"));

  switch (*kind) {
    case ReplyKind::failed:
      result.error = QStringLiteral("The server answered %1 (%2)")
                         .arg(status.toInt())
                         .arg(QString::fromLatin1(reply->rawHeader("Content-Type")));
      result.outcome = DownloadResult::Outcome::connectionFailed;
      co_return result;
    case ReplyKind::textNotice:
      result.outcome = isInvalidCredentialNotice(notice) ? DownloadResult::Outcome::invalidCredential
                                                         : DownloadResult::Outcome::connectionFailed;
      if (result.outcome == DownloadResult::Outcome::connectionFailed) {
        result.error = QStringLiteral("The server answered with a notice instead of the archive");
      }
      co_return result;
    case ReplyKind::archive:
      break;
  }

  control.setProgress(figure(result.received, result.contentLength));
  if (result.contentLength >= 0 && result.received < result.contentLength) {
    result.error = QStringLiteral("Incomplete download: %1 of %2 bytes arrived")
                       .arg(result.received)
                       .arg(result.contentLength);
    result.outcome = DownloadResult::Outcome::truncated;
  } else if (writeFailed || reply->error() != QNetworkReply::NoError) {
    result.error = writeFailed ? QStringLiteral("The archive could not be written") : redactSecrets(reply->errorString());
    result.outcome = DownloadResult::Outcome::saveFailed;
  } else {
    result.outcome = DownloadResult::Outcome::archive;
  }
  if (result.outcome != DownloadResult::Outcome::archive) file.remove();
  co_return result;
}

}  // namespace ktr::lists_request
