#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "ktr_server_sync/database/interface/database_interface.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/server/server_request.h"

// The operations of demo mode: opening the demo database (copied from the application's asset),
// entering, resetting and leaving demo mode, and writing the activities that would otherwise go
// to the server. The switch and the handle live in DemoMode. UI thread only.
namespace ktr::demo_mode_utils {

// A demo file shorter than this is no database worth keeping: the asset is copied over it.
constexpr qint64 kMinimumDatabaseBytes = 20480;

// The asset's name among the application's assets.
QString assetName();  // "databases/ktr_demo_mode.db3"
// The asset's path: in the collaborators' assets folder, else the running engine's; empty when
// there is neither.
QString assetPath();
// Where the demo database lives: "ktr_demo_mode.db3" beside the main database.
QString databasePath();
// The demo database's open parameters: version 1, key entry "demo_mode". The file's schema and
// data are the asset's: opening creates and upgrades nothing.
DbParams dbParams();

// Copies the asset over the file at `filePath` when that is missing or shorter than
// kMinimumDatabaseBytes. The copy is written beside the file and renamed over it, so a crash
// leaves the old file or the whole copy, never part of one; log files of the replaced file are
// deleted first, since the engine would replay them into the copy. A failure is printed and
// leaves the file as it was. Whether it copied.
bool copyAssetIfNeeded(const QString& assetFile, const QString& filePath);

// Opens the demo database (copying the asset first when needed) with the demo key and keeps
// its handle, in place of one kept before. Failures reach the caller: a file that is missing, or
// is not a database with that key, fails the engine's open.
QCoro::Task<void> loadDatabase();
// Whether the demo database's handle is set.
bool isDatabaseInitialized();

// Enters demo mode: the switch on, then prepareDemoMode, then the entry/exit screen in place of
// every page. Failures reach the caller.
QCoro::Task<void> openDemoMode();
// What entering does once the switch is on, and what the first-route decision does at start-up
// in demo mode: the demo database opened, the demo reader's profile copied into the
// preferences, the last zones backed up, the profile applied (not awaited). Failures reach the
// caller.
QCoro::Task<void> prepareDemoMode();

// Makes the backup of the holders' last zones (backup_users_last_zone) on the database in use,
// in one transaction, unless it exists: it always holds the last zones the asset delivered.
void createTemporaryTableForDemoMode();

// Demo mode's stand-in for sending a request: one row in `activity_log` of the database in use,
// built as the queue logs it with `options` (its code, user and extra content) and stamped with
// the options' time stamp, else the present UTC time ("yyyy-MM-dd HH:mm:ss.mmm", three more
// digits when the microseconds are not zero, "Z"). Nothing is queued or uploaded. Gives the new
// row's id; throws what the database throws.
qint64 demoInsertRecord(const ServerRequest& request, const EnqueueOptions& options = {});

// Forgets the demo activities, mustering and event admissions and puts every holder back into
// the last zone the asset delivered, all in one transaction (a failure changes nothing and
// reaches the caller); then announces the change of the muster zones and clears the last
// scanned user's picture.
void resetDemoModeData();

// Leaves demo mode: the preferences and the server settings emptied and the demo database
// removed, then the switch stored off, then the reader setup screen in place of every page.
QCoro::Task<void> exitDemoMode();

// Closes the demo database (a failure, also a handle never set, is reported and the removal
// goes on) and deletes its file with everything beside it.
void removeDemoModeDatabase();

}  // namespace ktr::demo_mode_utils
