#include "keltrin2/mode/multi_user/multi_user_rows_model.h"

#include <utility>

namespace ktr {

const QList<QByteArray>& MultiUserRowsModel::roleNamesInOrder() {
  static const QList<QByteArray> names{"name",       "idLine",     "gridIdLine", "statusText", "showStatus", "foreground",
                                       "background", "picture",    "gender",     "isDriver",   "badgeNo"};
  return names;
}

QHash<int, QByteArray> MultiUserRowsModel::roleNames() const {
  QHash<int, QByteArray> roles;
  for (qsizetype i = 0; i < roleNamesInOrder().size(); ++i) roles.insert(Qt::UserRole + int(i), roleNamesInOrder()[i]);
  return roles;
}

QVariant MultiUserRowsModel::data(const QModelIndex& index, int role) const {
  const qsizetype key = role - Qt::UserRole;
  if (!index.isValid() || index.row() >= rows_.size() || key < 0 || key >= roleNamesInOrder().size()) return {};
  return rows_[index.row()].value(QString::fromLatin1(roleNamesInOrder()[key]));
}

void MultiUserRowsModel::insert(qsizetype position, QVariantMap row) {
  beginInsertRows({}, int(position), int(position));
  rows_.insert(position, std::move(row));
  endInsertRows();
}

void MultiUserRowsModel::remove(qsizetype position) {
  beginRemoveRows({}, int(position), int(position));
  rows_.removeAt(position);
  endRemoveRows();
}

void MultiUserRowsModel::setRows(QList<QVariantMap> rows) {
  if (rows.size() != rows_.size()) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    return;
  }
  // The same people with new texts and colours (a decided group): the delegates stay and read
  // their changed rows again, instead of all of them being destroyed and built anew in one frame.
  for (qsizetype i = 0; i < rows.size(); ++i) {
    if (rows_[i] == rows[i]) continue;
    rows_[i] = std::move(rows[i]);
    const QModelIndex changed = index(int(i));
    Q_EMIT dataChanged(changed, changed);
  }
}

}  // namespace ktr
