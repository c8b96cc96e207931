#pragma once

#include <QString>

#include "ktr_server_sync/server/server_status.h"

// What a reader cut off from its server does about it. The reader profile gives four limits, in
// whole minutes since the last successful synchronisation (a limit below 1 switches its rule
// off); each server status report checks them again:
//   disable_scan_mins                                  badge scanning is disabled
//   notify_last_sync_mins                              the last-sync notice shows
//   wipe_handheld_mins                                 the reader's data is wiped
//   lock_device_after_minutes_not_connected_to_server  the reader is locked
// A rule fires only while the server is unreachable (DISCONNECTED) and the last synchronisation
// is strictly older than its limit; a reader that has never synchronised never fires one. Any
// other status switches scanning and the notice back on and off again. The time is the local
// clock (Clock), so setting the clock forward can fire a rule. UI thread only.
namespace ktr::last_sync_rules {

// Whether `lastSyncMs` (milliseconds since the epoch) is more than `limitMinutes` before `nowMs`;
// exactly at the limit it is not yet.
bool isOverdue(qint64 lastSyncMs, qint64 limitMinutes, qint64 nowMs);

// The four rules in their order, with the limits of a freshly read reader profile.
void checkLastSyncTime(ServerStatus status);
// Each rule with its limit: the two states go to their streams (ScanDisabledStream,
// NotifyLastSyncStream), which keep them across restarts; the wipe and the lock are published
// on DeviceCredentialChangeStream, again on every report while their condition holds.
void checkScanDisabled(ServerStatus status, qint64 limitMinutes);
void checkNotifyLastSync(ServerStatus status, qint64 limitMinutes);
void checkWipeData(ServerStatus status, qint64 limitMinutes);
void checkLockDevice(ServerStatus status, qint64 limitMinutes);

// The notice's text, such as "Last sync 3 days 5 hours ago. Please synchronise the device.";
// empty when the reader has never synchronised.
QString getTimeSinceLastSync();
// The time units of the notice for `elapsedMs`, each unit as "<number> <unit> ": months and days
// from 30 days, weeks and days from 7, days and hours from 1 day, hours and minutes from 1 hour,
// else minutes (also 0). Each count is taken over the whole time, truncated.
QString elapsedUnitsText(qint64 elapsedMs);

}  // namespace ktr::last_sync_rules
