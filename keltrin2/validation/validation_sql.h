#pragma once

#include <QString>

// The statements of the access decision, in one place so that each can be checked for its query
// plan: every look-up of a scan must be a search by key, never a scan of a table that grows with
// the people and badges of a site. Each text is fixed (the partition filter and the count of
// placeholders aside), so the database layer prepares it once and reuses it. Values are always
// bound to "?" placeholders.
namespace ktr::validation_sql {

// --- the holder look-ups ----------------------------------------------------------------
// `partition` is database_helper::getPartitionFilter("users") (empty, or " AND (...)").

QString userByBadgeNumber(const QString& partition);                 // badge number
QString userByBadgeNumberAndFacilityCode(const QString& partition);  // badge number, facility code
QString userByUserId(const QString& partition);                      // user id
// `quotedColumn` is a column of `users`, already checked and quoted. Argument: the value.
QString userByUsersColumn(const QString& quotedColumn, const QString& partition);

// --- permissions (each gives one count) -------------------------------------------------

QString readerPermission();                   // user id, reader id
QString readerPermissionOfActiveMemberships();  // user id, reader id, now (UTC), now (UTC)
QString vehicleReaderPermission();            // vehicle id, reader id
QString vehicleReaderPermissionOfActiveMemberships();  // vehicle id, reader id, now, now
QString vehicleTypePermission();              // user id, vehicle type id
QString zoneExists();                         // zone id
QString zonePermission();                     // user id, zone id, user id, zone id

// --- time zones and holidays ------------------------------------------------------------
// Each row: "tzname", the time zone's warning and date-range flags, the interval's times and
// weekday flags, and one date range.

QString userGroupReaderTimes();   // user id, reader id
QString vehicleGroupReaderTimes();  // vehicle id, reader id
QString userGroupZoneTimes();     // user id, zone id
QString userZoneTimes();          // user id, zone id
QString userOwnTimes();           // user id
QString userHolidays();           // user id

// --- counters, occupancy, UDFs ----------------------------------------------------------

QString accessCounter();             // user id, scope code, poly id
QString accessCounterUpdate();       // count, last timestamp, updated at, counter id
QString zoneMaxOccupancy();          // zone id
QString zoneOccupants();             // zone id
QString udfValues(int idCount);      // user id, then `idCount` UDF ids
QString userUdfValue();              // user id, UDF id

// --- scan-side checks -------------------------------------------------------------------

QString readerRow();           // reader id
QString doorsByTagBadge();     // badge number
QString fingerprintTemplates();  // user id

// --- events ------------------------------------------------------------------------------
// Each membership gives one count: the user's own place on the list, the user's company's, the
// user's groups'.

QString eventUserMembership();     // user id, event id
QString eventCompanyMembership();  // user id, event id
QString eventGroupMembership();    // user id, event id
QString eventLastActivity();       // user id, event id
QString eventMaximumUsers();       // event id
QString eventAdmittedUsers();      // event id, valid (1)

}  // namespace ktr::validation_sql
