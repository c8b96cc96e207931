#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

#include "ktr_server_sync/helpers/async_mutex.h"
#include "ktr_server_sync/sync/sync_view_model.h"

namespace ktr {

// Starts synchronisations on the application's behalf: the one an operator asks for (drawer,
// connection icon, settings), with its network, server and certificate checks and the progress
// dialog, and the background list update of timers and device-management commands.
//
// Manual synchronisations run one at a time: a request while one runs waits for it and starts
// nothing. UI thread only.
class SyncManager {
 public:
  // Each empty one is the real thing.
  struct Collaborators {
    // The synchronisation with its progress dialog; completes when it has ended.
    std::function<QCoro::Task<void>(SyncCallbacks callbacks, QString syncType)> startTableSync;
    // The background synchronisation without a dialog; returns at once.
    std::function<void(SyncCallbacks callbacks)> callAllListUpdate;
    // May the reader connect to host:port (the certificate pin, the operator asked when needed)?
    std::function<QCoro::Task<bool>(QString host, int port, bool tls)> ensurePinned;
    // Shows a text briefly.
    std::function<void(const QString& text)> toast;
  };

  static SyncManager& instance();
  void setCollaborators(Collaborators collaborators);
  // Forgets the collaborators; a synchronisation still running ends unseen.
  void reset();

  // The manual synchronisation. Every failure ends in a toast or a console line.
  QCoro::Task<void> updateData();
  // The background list update: only while the server is connected, unless `force`.
  QCoro::Task<void> callAllListsUpdate(bool force = false);

  bool isSyncRunning() const { return running_; }

 private:
  SyncManager() = default;
  QCoro::Task<void> startSync();
  // The manual synchronisation's print their profile callback; the background update's do not.
  SyncCallbacks callbacks(bool manual);
  void toast(const QString& text);

  Collaborators collaborators_;
  AsyncMutex mutex_;
  bool running_ = false;
};

}  // namespace ktr
