#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

#include "ktr_server_sync/server/server_status.h"

namespace ktr {

// What the first-route decision and the navigation functions use of areas that live elsewhere.
// Each area sets its entry when it registers at start-up; an entry that is not set behaves as
// this desktop build does without that area: it is skipped, or gives the answer named below.
// UI thread only.
struct NavigationHooks {
  // Applies the reader profile in the preferences to the running services (`fromSync`: it came
  // with a synchronisation).
  std::function<QCoro::Task<void>(bool fromSync)> applyReaderProfile;
  // Device management: acknowledges, runs and reports one command frame.
  std::function<void(const QJsonObject& frame)> handleCommandFrame;
  // The last-sync rules, after every server status change.
  std::function<void(ServerStatus status)> checkLastSyncTime;
  // The face-recognition worker: the user ids a synchronisation updated, inserted and deleted.
  std::function<void(const QList<qint64>& updated, const QList<qint64>& inserted, const QList<qint64>& deleted)>
      updateEmbeddings;
  // The confirmation beep.
  std::function<void()> playBeepSound;
  // Whether a camera can scan; none when not set (the desktop has none).
  std::function<QCoro::Task<bool>()> isCameraAvailable;
  // Starts the native device-management service before the first mode page. Unset: skipped.
  std::function<QCoro::Task<void>()> ensureMdmServiceStarted;

  static NavigationHooks& instance();
  // Every entry unset, as in a new process.
  static void reset();
};

}  // namespace ktr
