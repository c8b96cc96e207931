#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QVariant>
#include <functional>

namespace ktr {

// The services the reset of the reader's data runs, one entry per step: `standard()` gives the
// application's own, a test puts recording ones in their place.
struct ResetDataSteps {
  // 2: the pinned-certificate override, then device management's native state (unset: there is
  // no device management on this desktop).
  std::function<void()> resetPinnedCertificates;
  std::function<QCoro::Task<void>()> clearDeviceManagementState;
  // 3 to 6: the reader stream, the server status checks, location tracking, the synchronisation.
  std::function<QCoro::Task<void>()> stopReaderStream;
  std::function<void()> stopServerStatus;
  std::function<void()> stopLocationTracking;
  std::function<void()> resetSynchronisation;
  // 7: the scan-disabled and last-sync states, then the preference store but its reader-setup
  // entries.
  std::function<void()> clearLastSyncStates;
  std::function<QCoro::Task<void>()> clearPreferences;
  // 8: one device-management preference (a text or a flag).
  std::function<QCoro::Task<void>(QString key, QVariant value)> writePreference;
  // 9 to 12: the server settings, the device credential and the last sync time; the background
  // workers; the pause before the database; the main database.
  std::function<QCoro::Task<void>()> clearServerDetails;
  std::function<void()> closeWorkers;
  std::function<QCoro::Task<void>()> pause;
  std::function<QCoro::Task<void>()> resetDatabase;

  static ResetDataSteps standard();
};

// Resets the reader's data to that of a reader to be set up, in this order: (1) a log line;
// (2) the pinned certificates and device management's native state; (3) the reader stream;
// (4) the server status checks; (5) location tracking; (6) every running synchronisation;
// (7) the preference store except what the operator typed at set-up (the scan-disabled and
// last-sync states with it, so scanning works on the set-up screen at once); (8) the
// device-management preferences emptied, the writes started together; (9) the server settings,
// the device credential and the last sync time; (10) the background workers; (11) 200 ms;
// (12) the main database emptied (its schema kept); (13) a log line.
//
// A failure in step 2 is logged and one in step 8 reported (context "mdm_setup"), and the reset
// goes on; a failure in any other step ends it there and reaches the caller. The database
// password stays. UI thread only.
QCoro::Task<void> resetDataCore(ResetDataSteps steps = ResetDataSteps::standard());

// One reset at a time, whoever asks (the page base, the server's reset command, a reset left
// pending at start-up, the setup screen): a request while a reset runs waits for that run and
// shares its outcome, so two resets never close, empty and reopen the database side by side.
QCoro::Task<void> resetDataCoreOnce();
bool isResetDataCoreRunning();
// Forgets a run that has not ended, as in a new process. For tests.
void forgetResetDataCoreRun();

// The device-management preferences a reset empties, in their order, with their empty values.
QList<std::pair<QString, QVariant>> deviceManagementResetValues();

}  // namespace ktr
