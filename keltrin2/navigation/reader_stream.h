#pragma once

#include <QJsonObject>
#include <QList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "ktr_server_sync/sync/update_db_result.h"

namespace ktr {

// What the reader stream reports to the application.
struct ReaderStreamListener {
  // Activity data to post (the application posts nothing here).
  std::function<void()> onPostActivityData;
  // One device-management command frame, unchanged.
  std::function<void(const QJsonObject& frame)> onCommandFrame;
  // The tables one synchronisation changed.
  std::function<QCoro::Task<void>(QList<UpdateDBResult> results)> onTablesUpdated;
  // A new reader profile has been stored in the preferences.
  std::function<QCoro::Task<void>()> onReaderProfileUpdated;
  // The server ordered the reader's data wiped.
  std::function<void()> onWipeData;
};

// The reader's live stream to its server (the WebSocket reader stream with its configuration
// hooks): the one seam through which the application starts it. The stream's own area installs
// its implementation at start-up; until it does, the installed stream does nothing and never
// runs. UI thread only.
class ReaderStream {
 public:
  virtual ~ReaderStream() = default;

  // Plugs the application's hooks (certificate readiness, device information, last reported
  // version) into the stream before it starts.
  virtual QCoro::Task<void> configure() = 0;
  // Replaces the listener.
  virtual void setListener(ReaderStreamListener listener) = 0;
  // Starts the stream (or its polling fallback) as the reader profile says.
  virtual QCoro::Task<void> start() = 0;
  // Whether the stream has been started and not stopped since.
  virtual bool isStarted() const = 0;

  // The installed stream, or the one that does nothing when none is installed.
  static ReaderStream& current();
  // Installs `stream` (nullptr puts back the one that does nothing).
  static void install(std::shared_ptr<ReaderStream> stream);
  // Whether a stream other than the one that does nothing is installed.
  static bool hasInstalled();
};

}  // namespace ktr
