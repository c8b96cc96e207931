/*
 * Builds the text, address and headers of a form post, then sends it and turns the reply into one
 * outcome. The body given to `requestHeaders` must be the very text later given to `download`,
 * because the digest and the length are both taken from it. Within `download`, the head handler
 * sorts the reply, the data handler collects a notice in memory or an archive on disk, and the
 * code after the await reads the state both left behind to choose the outcome.
 */
#include "ktr_server_sync/sync/lists_request.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <optional>

#include "ktr_server_sync/server/http_stream.h"
#include "ktr_server_sync/server/server_status.h"
#include "ktr_server_sync/server/server_utils.h"
#include "ktr_server_sync/sync/sync_table_applier.h"

namespace ktr::lists_request {
namespace {

// The archive goes to disk in pieces of this size; with the stream's bounded read buffer, a
// download holds about twice this much in memory however large the archive.
constexpr qsizetype kWriteChunkBytes = 262144;
constexpr qint64 kProgressIntervalMs = 250;

bool sameType(const QByteArray& contentType, const char* expected) {
  return contentType.trimmed().compare(expected, Qt::CaseInsensitive) == 0;
}

QString figure(qint64 received, qint64 contentLength) {
  return ServerUtils::formatBytes(received) + u'/' + ServerUtils::formatBytes(contentLength);
}

}  // namespace

QString buildBody(const FormValues& values) {
  // `versions` brings its own leading "&", so it follows `random` with no separator and adds
  // nothing when empty.
  QString body = QStringLiteral("?reader_id=") + QString::number(values.readerId) + QStringLiteral("&reader_guid=") +
                 values.readerGuid + QStringLiteral("&r=") + values.random + values.versions +
                 QStringLiteral("&version=") + values.appVersion + QStringLiteral("&users_offset=") +
                 (values.usersOffset.isEmpty() ? QStringLiteral("0") : values.usersOffset);
  if (!values.syncType.isEmpty()) body += QStringLiteral("&sync_type=") + values.syncType;
  if (values.batteryLevel) body += QStringLiteral("&battery_level=") + QString::number(*values.batteryLevel);
  // Runs after the last field is appended, so blanks inside any value are covered too: a version
  // "1.0 beta" is sent as "1.0%20beta".
  body.replace(QLatin1Char(' '), QStringLiteral("%20"));
  return body;
}

QUrl listsUrl(const QString& serverUrl) {
  // Trimmed before the slashes are cut, since a blank after the last "/" would hide it from the
  // loop.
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

// The shortest form keeps just the digits needed to read the same double back, and 'f' rules out
// an exponent: 0.00001 gives "0.00001", not "1e-05".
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

// The url, body, headers and path are taken by value so the coroutine keeps its own copies while
// suspended; `control` is a reference and must outlive the task.
QCoro::Task<DownloadResult> download(QUrl url, QString body, QList<QPair<QByteArray, QByteArray>> headers,
                                     QString zipPath, SyncPassControl& control, Options options) {
  DownloadResult result;
  // Stays empty until a reply head arrives, which later tells "no reply at all" from a reply that
  // was refused.
  std::optional<ReplyKind> kind;
  int status = 0;
  QByteArray contentType;
  QByteArray notice;  // the body of a text notice
  QByteArray pending;
  QFile file(zipPath);
  bool writeFailed = false;
  QElapsedTimer sinceUpdate;
  sinceUpdate.start();

  // A short write counts as a failure. The buffer is emptied either way, so a failed piece is not
  // written again by the last flush.
  const auto flush = [&] {
    const bool written = pending.isEmpty() || file.write(pending) == pending.size();
    pending.clear();
    return written;
  };
  HttpStream::HeadHandler onHead = [&](const HttpStream::Head& head) {
    status = head.status;
    contentType = head.header("Content-Type");
    kind = classifyReply(status, contentType);
    if (*kind == ReplyKind::failed) return false;  // its body says nothing the pass uses
    if (*kind == ReplyKind::textNotice) return true;
    result.contentLength = head.contentLength;
    // The result of `mkpath` needs no check: if the folder is missing, the open below fails and
    // sets `writeFailed`.
    QDir().mkpath(QFileInfo(zipPath).path());
    writeFailed = !file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    return !writeFailed;
  };
  HttpStream::DataHandler onData = [&](QByteArrayView piece) {
    if (control.isCancelled()) return false;
    if (*kind == ReplyKind::textNotice) {
      notice += piece;
      return true;
    }
    // Counts bytes as they arrive, not as they reach the disk, so the figure runs ahead of the
    // file by what is in `pending`.
    result.received += piece.size();
    pending += piece;
    if (pending.size() >= kWriteChunkBytes && !flush()) {
      writeFailed = true;
      return false;
    }
    if (sinceUpdate.elapsed() > kProgressIntervalMs) {
      control.setProgress(figure(result.received, result.contentLength));
      sinceUpdate.restart();
    }
    return true;
  };

  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = headers;
  request.body = body.toUtf8();
  HttpStream::Options streamOptions;
  streamOptions.connectTimeoutMs = options.connectTimeoutMs;
  streamOptions.idleTimeoutMs = options.idleTimeoutMs;
  streamOptions.stopRequested = [&control] { return control.isCancelled(); };
  ServerStatusStream::instance().setServerStatus(ServerStatus::DOWNLOADING);
  auto exchange = HttpStream::exchange(request, streamOptions, onHead, onData);
  const HttpStream::Result exchanged = co_await exchange;

  if (file.isOpen()) {
    // `flush()` stands first so that it runs even when `writeFailed` is already set; an earlier
    // failure is still kept.
    writeFailed = !flush() || writeFailed;
    file.close();
  }
  // Tested before the reply is looked at, so a cancelled run is reported as cancelled whatever had
  // arrived by then.
  if (control.isCancelled()) {
    file.remove();
    result.outcome = DownloadResult::Outcome::cancelled;
    co_return result;
  }
  if (!kind) {
    result.error = exchanged.errorText;
    result.outcome = DownloadResult::Outcome::connectionFailed;
    co_return result;
  }

  switch (*kind) {
    case ReplyKind::failed:
      // The content type is part of the text because a 200 can end here too, for example with
      // "application/json; charset=utf-8".
      result.error = QStringLiteral("The server answered %1 (%2)").arg(status).arg(QString::fromLatin1(contentType));
      result.outcome = DownloadResult::Outcome::connectionFailed;
      co_return result;
    case ReplyKind::textNotice:
      if (isInvalidCredentialNotice(notice)) {
        result.outcome = DownloadResult::Outcome::invalidCredential;
      } else {
        result.error = QStringLiteral("The server answered with a notice instead of the archive");
        result.outcome = DownloadResult::Outcome::connectionFailed;
      }
      co_return result;
    case ReplyKind::archive:
      break;
  }

  // Publishes the closing figure, as pieces that came within the last interval were not shown.
  control.setProgress(figure(result.received, result.contentLength));
  // With 1000 bytes announced and 600 received the download is truncated; a length of -1 skips
  // this test and leaves the verdict to the branches below.
  if (result.contentLength >= 0 && result.received < result.contentLength) {
    result.error = QStringLiteral("Incomplete download: %1 of %2 bytes arrived")
                       .arg(result.received)
                       .arg(result.contentLength);
    result.outcome = DownloadResult::Outcome::truncated;
  } else if (writeFailed || exchanged.failure != HttpResult::Failure::none) {
    result.error = writeFailed ? QStringLiteral("The archive could not be written") : exchanged.errorText;
    result.outcome = DownloadResult::Outcome::saveFailed;
  } else {
    result.outcome = DownloadResult::Outcome::archive;
  }
  if (result.outcome != DownloadResult::Outcome::archive) file.remove();
  co_return result;
}

}  // namespace ktr::lists_request
