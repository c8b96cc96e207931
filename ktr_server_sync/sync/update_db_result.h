#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <utility>

namespace ktr {

// The outcome of applying one table of a synchronisation pass. `inserted` holds the ids written
// and `deleted` the ids removed; `updated` stays empty (readers merge it with `inserted` as the
// changed rows).
struct UpdateDBResult {
  bool success = false;
  QString error;  // empty when there is none
  QString tableName;
  QList<qint64> updated;
  QList<qint64> inserted;
  QList<qint64> deleted;
  // Lines of the table's file that were left out because they have fewer cells than its header.
  int skippedRows = 0;

  UpdateDBResult() = default;
  UpdateDBResult(QString errorText, bool succeeded, QString table)
      : success(succeeded), error(std::move(errorText)), tableName(std::move(table)) {}

  // "UpdateDBResult{tableName: users, success: true, updated: 0 items, …}" with one line each
  // for the updated, inserted and deleted ids.
  QString toString() const;

  friend bool operator==(const UpdateDBResult&, const UpdateDBResult&) = default;
};

// The overall outcome of one pass's table loop.
enum class LISTS { ALL, LIST_ERROR };
QString toString(LISTS value);  // "LISTS.ALL", "LISTS.LIST_ERROR"

// LIST_ERROR as soon as one table failed.
LISTS listsOutcome(const QList<UpdateDBResult>& results);

// The names of the tables synchronised by per-table versions, in schema order: the rows a pass
// seeds in `versions` before it reports them to the server.
const QStringList& versionedSyncBootstrapTables();

}  // namespace ktr
