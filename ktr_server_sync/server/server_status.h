#pragma once

#include <QObject>
#include <QString>

#include <optional>

#include "vane/event_stream.h"

namespace ktr {

enum class ServerStatus {
  CONNECTED,
  DISCONNECTED,
  DOWNLOADING,
  DOWNLOADING_COMPLETE,
  UPLOADING,
  UPLOADING_COMPLETE,
  UPDATE_QUEUE_COUNTER,
  CREDENTIAL_RE_AUTH,
};

// "ServerStatus." + the value's name.
QString toString(ServerStatus status);

// The reader's view of its server, published to screens and services. UPDATE_QUEUE_COUNTER is
// always published; any other status only when it differs from the last one published.
// Late subscribers hear only later statuses; the last one is read from here.
// UI thread only.
class ServerStatusStream : public QObject {
  Q_OBJECT

 public:
  static ServerStatusStream& instance();

  void setServerStatus(ServerStatus status);
  std::optional<ServerStatus> lastStatus() const;
  vane::EventStream<ServerStatus>& serverStatusStream();

  // Forgets the last status, as in a new process (subscriptions stay).
  void reset();

 Q_SIGNALS:
  // After every publication.
  void changed();

 private:
  ServerStatusStream() = default;
  vane::EventStream<ServerStatus> stream_;
  std::optional<ServerStatus> last_;
};

}  // namespace ktr
