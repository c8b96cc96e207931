#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

#include "ktr_server_sync/server/reader_frames.h"

namespace ktr {

// What a download_file command's parameters describe.
struct MdmDownloadSpec {
  std::optional<QString> fileName;
  QList<QPair<QString, QString>> headers;  // in the order given
  std::optional<QString> url;

  friend bool operator==(const MdmDownloadSpec&, const MdmDownloadSpec&) = default;
};

// Runs the commands the server's device-management console sends to the reader (from the reader
// stream or the command poll): acknowledges a command that has an id, executes it and reports
// its outcome as a status frame. On this desktop it executes "ping", "download_file" and
// "reset_data"; every other command is answered as failed.
//
// The reader's credential digest and ids go only to the configured server (scheme, host and
// port), redirects only within the same origin. The command's headers may not frame or route the
// request (Content-Length, Transfer-Encoding, Host, Connection, Keep-Alive, TE, Trailer, Upgrade,
// Proxy-*), nor hold a control character. A download is written to a temporary file that is
// renamed into the documents folder under a cleaned name once complete; it is saved as the server
// sent it (never decoded), refused past kMaxDownloadBytes, given up after kDownloadIdleTimeout
// without a byte or kDownloadTimeLimit in all, and never opened or run. The result of
// "reset_data" is sent before the reset starts, since the reset stops the stream that carries it;
// a completed reset makes reader setup the only page.
// UI thread only.
class MdmCommandRouter {
 public:
  // The largest file a download_file command may bring: 1 GiB. Such a command brings a reader a
  // document or a configuration file, which no real one comes near; a body past it is a server
  // filling the disk.
  static constexpr qint64 kMaxDownloadBytes = qint64(1) << 30;
  // A server that stops sending, before its answer's head or in the middle of the body, ends the
  // download after a minute without a byte; one that trickles ends it after an hour in all, which
  // a document or configuration file needs on no link a reader stands on.
  static constexpr std::chrono::milliseconds kDownloadIdleTimeout{60'000};
  static constexpr std::chrono::milliseconds kDownloadTimeLimit{3'600'000};

  struct Collaborators {
    // Sends one frame; whether it went out. Empty: WebSocketService::sendJsonFrame.
    std::function<QCoro::Task<bool>(OrderedJson frame)> send;
    // The core data reset. Empty: the application's (PageHooks).
    std::function<QCoro::Task<void>()> resetDataCore;
    // Where downloads go. Empty: the user's documents folder.
    QString documentsFolder;
    // The largest file a download may bring.
    qint64 maxDownloadBytes = kMaxDownloadBytes;
    // How long a download may go without a byte, and how long it may take in all.
    std::chrono::milliseconds downloadIdleTimeout = kDownloadIdleTimeout;
    std::chrono::milliseconds downloadTimeLimit = kDownloadTimeLimit;
  };

  static MdmCommandRouter& instance();
  void setCollaborators(Collaborators collaborators);
  void reset() { collaborators_ = {}; }

  // Handles one frame to the end; never throws.
  QCoro::Task<void> handleFrame(ReaderCommandFrame frame);
  // The frame as the reader stream's listener hands it over.
  QCoro::Task<void> handleFrameObject(QJsonObject frame);

  // Non-digits removed, then a number when they parse as a 64-bit integer; else the id unchanged.
  static QJsonValue numericOrString(const QString& id);
  static MdmDownloadSpec resolveDownloadSpec(const QString& parameters);
  static QString sanitizeFileName(const QString& name, qint64 nowMs);
  // The signed address of a file the server holds for this device; none without a server address.
  static std::optional<QUrl> buildSignedManagedDeviceUri(const QString& id);
  // Whether `url` has the configured server's scheme, host and port.
  static bool isConfiguredServer(const QUrl& url);

 private:
  MdmCommandRouter() = default;
  QCoro::Task<bool> send(OrderedJson frame);
  QCoro::Task<QPair<QString, QString>> downloadFile(std::optional<QString> parameters);
  QString documentsFolder() const;

  Collaborators collaborators_;
};

}  // namespace ktr
