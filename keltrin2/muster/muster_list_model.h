#pragma once

#include <QAbstractListModel>
#include <QList>

#include <functional>

#include "keltrin2/model/user_info.h"
#include "keltrin2/ui_kit/kit_rules.h"

namespace ktr {

// One muster list as its view draws it: the rows the view model has loaded (never more than the
// pages scrolled so far), each with what its row shows. A page that arrives is added to the end,
// a row that leaves or returns is removed or inserted on its own, so the view keeps its place;
// anything else replaces the rows. UI thread only.
class MusterListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum Role {
    userIdRole = Qt::UserRole,
    nameRole,
    linesRole,
    customLineRole,
    customLineSizeRole,
    pictureRole,
    lookUpPictureRole,
    genderRole,
    badgeNoRole,
  };

  using RowContent = std::function<UserRowContent(const UserInfo&)>;

  explicit MusterListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  int count() const { return int(rows_.size()); }

  // What a row shows, from its record (the page's profile and list kind).
  void setRowContent(RowContent content);
  // The rows become `records`, by the smallest change that gets there.
  void setRecords(const QList<UserInfo>& records);
  const QList<UserInfo>& records() const { return rows_; }
  // Every row's content again (a new profile).
  void refreshAll();

  // Whether two records stand for the same row.
  static bool sameRow(const UserInfo& a, const UserInfo& b);

 Q_SIGNALS:
  void countChanged();

 private:
  QList<UserInfo> rows_;
  RowContent content_;
};

}  // namespace ktr
