/*
 * Renders per-table synchronisation results as text, folds them into one pass outcome and lists
 * the versioned tables. The text and the outcome depend on nothing but their arguments; the table
 * list is read from the schema once and then shared.
 */
#include "ktr_server_sync/sync/update_db_result.h"

#include <algorithm>

#include "ktr_server_sync/database/tables/table_helper.h"

namespace ktr {
namespace {

QString joinIds(const QList<qint64>& ids) {
  QStringList texts;
  texts.reserve(ids.size());
  for (const qint64 id : ids) texts << QString::number(id);
  return texts.join(QStringLiteral(", "));
}

QString resultFlag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

QString UpdateDBResult::toString() const {
  QString text = QStringLiteral("UpdateDBResult{tableName: ") + tableName + QStringLiteral(", success: ") +
                 resultFlag(success) + QStringLiteral(", updated: ") + QString::number(updated.size()) +
                 QStringLiteral(" items, inserted: ") + QString::number(inserted.size()) +
                 QStringLiteral(" items, deleted: ") + QString::number(deleted.size()) + QStringLiteral(" items");
  // The error part appears just for a non-empty text, whatever `success` says.
  if (!error.isEmpty()) text += QStringLiteral(", error: ") + error;
  text += QStringLiteral("\n  Updated: ") + joinIds(updated) + QStringLiteral("\n  Inserted: ") + joinIds(inserted) +
          QStringLiteral("\n  Deleted: ") + joinIds(deleted) + QLatin1Char('}');
  return text;
}

QString toString(LISTS value) {
  return value == LISTS::ALL ? QStringLiteral("LISTS.ALL") : QStringLiteral("LISTS.LIST_ERROR");
}

LISTS listsOutcome(const QList<UpdateDBResult>& results) {
  // The search ends at the first failed table. An empty list has none, so it yields ALL.
  const bool failed = std::any_of(results.cbegin(), results.cend(), [](const UpdateDBResult& r) { return !r.success; });
  return failed ? LISTS::LIST_ERROR : LISTS::ALL;
}

const QStringList& versionedSyncBootstrapTables() {
  // Built on the first call and kept for the process, so the returned reference stays valid for
  // callers.
  static const QStringList names = [] {
    QStringList list;
    for (const GenericTable& table : TableHelper::versionedSyncTables()) list << table.tableName();
    return list;
  }();
  return names;
}

}  // namespace ktr
