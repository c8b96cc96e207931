#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QVariantMap>

namespace ktr {

// The group screen's rows as the list and the grid draw them, one map of texts and colours per
// person. Rows join and leave one at a time, so the views add or drop one delegate instead of
// drawing every row again; a new group status changes the rows in place. UI thread only.
class MultiUserRowsModel : public QAbstractListModel {
  Q_OBJECT

 public:
  // The keys of each row's map, as the delegates' roles.
  static const QList<QByteArray>& roleNamesInOrder();

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  void insert(qsizetype position, QVariantMap row);
  void remove(qsizetype position);
  // As many rows as before: only the rows that differ are reported changed; else a reset.
  void setRows(QList<QVariantMap> rows);
  const QList<QVariantMap>& rows() const { return rows_; }

 private:
  QList<QVariantMap> rows_;
};

}  // namespace ktr
