#pragma once

#include <qcoro/qcorotask.h>

#include <QString>

namespace ktr::database_helper {

// What one wipe of the local activity history found and did.
struct ActivityLogWipe {
  qint64 count = 0;  // activity_log rows before the wipe; 0 when the table does not exist or the count failed
  int deleted = 0;   // rows deleted; -1 when the deletion failed (rows deleted before the failure stay deleted)
};

// Deletes the activity_log rows of the database in use (the demo database in demo mode) whose
// `timestamp` is less than `cutoff`, compared as text: both are UTC in the "yyyy-MM-dd HH:mm:ss"
// order, so text order is time order, also for rows written with milliseconds and "Z" (the
// cut-off is a prefix of those, and a row of the cut-off's own second counts as not older).
//
// Counts first and deletes nothing when the log is empty. The work runs on a worker thread with a
// connection of its own, so a million-row log never stalls the screen. It deletes the oldest rows
// in batches of a few milliseconds, each committed at once, so a badge read that writes meanwhile
// waits for one batch at most; a wipe cut short leaves the rows of its committed batches deleted
// and the rest for the next one. While it runs it, not the UI thread's handle, copies the
// write-ahead log into the file. Failures are logged and end in the neutral result, never in an
// exception. UI thread only.
QCoro::Task<ActivityLogWipe> wipeActivityLogBefore(QString cutoff);

}  // namespace ktr::database_helper
