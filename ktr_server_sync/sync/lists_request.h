#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

#include <qcoro/qcorotask.h>

namespace ktr {

class SyncPassControl;

// The server's `all_lists` request of one synchronisation pass: the form it posts and how the
// reply is told apart and downloaded.
namespace lists_request {

// The values the form is made of.
struct FormValues {
  qint64 readerId = -1;
  QString readerGuid;
  QString random;    // a fresh number between 0 and 1, in decimal
  QString versions;  // "&name=version" for every `versions` row; empty unless versioned sync
  QString appVersion;
  QString usersOffset;  // empty sends "0"
  QString syncType;     // trimmed; empty leaves the field out
  std::optional<int> batteryLevel;  // percent; nothing leaves the field out
};

// The form before its credential digest: every blank becomes "%20", nothing else is encoded.
QString buildBody(const FormValues& values);

// The server address trimmed, without trailing "/", followed by "/all_lists".
QUrl listsUrl(const QString& serverUrl);

// The request headers, in the order sent; `body` is the final body (credential digest included):
// its header digest is computed here and its length counted in UTF-8 bytes.
QList<QPair<QByteArray, QByteArray>> requestHeaders(const QString& body, const QString& appVersion);

// A random number between 0 and 1 as the form sends it.
QString randomText(double value);

// What a reply is, from its status and content type (compared as whole texts, parameters
// included, so "application/json; charset=utf-8" is not JSON).
enum class ReplyKind {
  archive,     // 200, application/zip
  textNotice,  // 200, exactly text/html or application/json: read for "invalid credential"
  failed,      // any other reply
};
ReplyKind classifyReply(int status, const QByteArray& contentType);
// Whether a text notice says the reader's credential is no longer valid.
bool isInvalidCredentialNotice(const QByteArray& body);

struct Options {
  int connectTimeoutMs = 10000;  // until the connection stands
  int idleTimeoutMs = 300000;    // a reply that stalls this long is given up
};

// The outcome of posting the form and taking the reply.
struct DownloadResult {
  enum class Outcome {
    archive,           // the archive is in the file
    invalidCredential, // the server no longer accepts the reader's credential
    connectionFailed,  // no reply, another status, or a reply that is not an archive
    saveFailed,        // the archive could not be received or written
    truncated,         // fewer bytes than the Content-Length arrived
    cancelled,         // the run was cancelled; the file is deleted
  };
  Outcome outcome = Outcome::connectionFailed;
  qint64 received = 0;
  qint64 contentLength = -1;  // -1 when the server gave none
  QString error;              // for the console; never holds the body or a header value
};

// Posts `body` to `url` and streams an archive reply to `zipPath` in bounded buffers (never the
// whole archive in memory, see HttpStream), publishing the bytes received at most every 250 ms.
// Announces DOWNLOADING on the server status stream as the request starts. Checks `control` for
// cancellation while it waits and between pieces. Never throws for a transport failure.
QCoro::Task<DownloadResult> download(QUrl url, QString body, QList<QPair<QByteArray, QByteArray>> headers,
                                     QString zipPath, SyncPassControl& control, Options options);

}  // namespace lists_request
}  // namespace ktr
