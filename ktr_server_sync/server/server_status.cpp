/*
 * Names server states as text and publishes them through one process-wide object. A status passes
 * the repeat filter in setServerStatus, is kept in last_, then goes to the event stream and last
 * to the Qt signal.
 */
#include "ktr_server_sync/server/server_status.h"

namespace ktr {

QString toString(ServerStatus status) {
  switch (status) {
    case ServerStatus::CONNECTED:
      return QStringLiteral("ServerStatus.CONNECTED");
    case ServerStatus::DISCONNECTED:
      return QStringLiteral("ServerStatus.DISCONNECTED");
    case ServerStatus::DOWNLOADING:
      return QStringLiteral("ServerStatus.DOWNLOADING");
    case ServerStatus::DOWNLOADING_COMPLETE:
      return QStringLiteral("ServerStatus.DOWNLOADING_COMPLETE");
    case ServerStatus::UPLOADING:
      return QStringLiteral("ServerStatus.UPLOADING");
    case ServerStatus::UPLOADING_COMPLETE:
      return QStringLiteral("ServerStatus.UPLOADING_COMPLETE");
    case ServerStatus::UPDATE_QUEUE_COUNTER:
      return QStringLiteral("ServerStatus.UPDATE_QUEUE_COUNTER");
    case ServerStatus::CREDENTIAL_RE_AUTH:
      return QStringLiteral("ServerStatus.CREDENTIAL_RE_AUTH");
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return QStringLiteral("ServerStatus.unknown");
}

ServerStatusStream& ServerStatusStream::instance() {
  static ServerStatusStream stream;
  return stream;
}

void ServerStatusStream::setServerStatus(ServerStatus status) {
  // The queue counter is a nudge to re-read the count, not a state: every one must arrive.
  if (status != ServerStatus::UPDATE_QUEUE_COUNTER) {
    // An empty last_ equals no status, so the first one passes. CONNECTED, UPDATE_QUEUE_COUNTER,
    // CONNECTED publishes two events: the counter never touches last_, so the second CONNECTED is
    // still a repeat.
    if (last_ == status) return;
    // Set before publishing, so a listener that calls lastStatus() reads the new value.
    last_ = status;
  }
  stream_.add(status);
  Q_EMIT changed();
}

std::optional<ServerStatus> ServerStatusStream::lastStatus() const { return last_; }

vane::EventStream<ServerStatus>& ServerStatusStream::serverStatusStream() { return stream_; }

// Publishes nothing itself, but the next status goes out even if it repeats the one before.
void ServerStatusStream::reset() { last_.reset(); }

}  // namespace ktr
