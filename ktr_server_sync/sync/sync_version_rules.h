#pragma once

#include <QMap>
#include <QString>

#include <optional>

#include "ktr_server_sync/sync/update_db_result.h"

namespace ktr {

// The texts of the server's header file (headers.txt) that a synchronisation pass reads: a
// sequence of "&key=value" pairs, keys matched without regard to letter case.
namespace sync_headers {
// The header text as a pass reads it: every line break removed.
QString normalize(const QString& fileText);
// The remaining count under `key` ("more_user_data", "more_item_data",
// "more_catalog_item_data"): the value trimmed and read as an integer; missing, empty or not an
// integer gives 0.
int moreData(const QString& headers, const QString& key);
// The server's version of `table`: its value with every "Z" removed.
QString serverVersion(const QString& headers, const QString& table);
}  // namespace sync_headers

// Whether and how a table of a pass is applied, decided from the version the reader recorded for
// it and the version the server reports, and the versions recorded afterwards.
//
// Versions are date-and-time texts; the reader stores them without "Z" and reads a stored one as
// "yyyy-MM-dd HH:mm:ss" in local time. An empty version asks the server for the whole table.
class SyncVersionRules {
 public:
  // `localVersions` is the `versions` table as read once at the start of the pass's table loop;
  // `headers` the pass's header text.
  SyncVersionRules(QMap<QString, QString> localVersions, QString headers);

  // Before applying `table`: nothing when it is to be applied, otherwise the table's result.
  // A server version older than the local one empties the table's version row (so the next pass
  // asks for the whole table); the other refusals leave the row as it is.
  std::optional<UpdateDBResult> check(const QString& table) const;

  // After applying `table`: its version row becomes the server's version on success and the
  // empty text on failure; for `users` the `users_offset` row follows (the header's
  // "users_offset" on success, the empty text on failure). Throws what the database throws.
  void record(const QString& table, bool success) const;

  // Whether the server's version is older than the local one. A text that does not read as a
  // date and time is logged and gives false, so the table is applied.
  static bool checkOldVersion(const QString& localVersion, const QString& serverVersion);

 private:
  QMap<QString, QString> localVersions_;
  QString headers_;
};

}  // namespace ktr
