/*
 * Serves user records to a view and turns each new record list into an insert, a remove or a reset
 * by comparing its head and tail with the rows held. Ids, pictures and badge numbers come from the
 * record, while the display texts come from a callback asked at read time. A new profile therefore
 * needs no new records, just refreshAll.
 */
#include "keltrin2/muster/muster_list_model.h"

#include <utility>

namespace ktr {

MusterListModel::MusterListModel(QObject* parent) : QAbstractListModel(parent) {}

QHash<int, QByteArray> MusterListModel::roleNames() const {
  return {{userIdRole, "userId"},
          {nameRole, "name"},
          {linesRole, "lines"},
          {customLineRole, "customLine"},
          {customLineSizeRole, "customLineSize"},
          {pictureRole, "picture"},
          {lookUpPictureRole, "lookUpPicture"},
          {genderRole, "gender"},
          {badgeNoRole, "badgeNo"}};
}

QVariant MusterListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const UserInfo& user = rows_[index.row()];
  switch (role) {
    case userIdRole:
      return user.id;
    case pictureRole:
      return user.userImage.isEmpty() ? QVariant() : QVariant(user.userImage);
    case lookUpPictureRole:
      return user.bNeedPictureLookup && user.userImage.isEmpty();
    case genderRole:
      return user.gender;
    case badgeNoRole:
      return user.badgeNo;
    default:
      break;
  }
  // Built after the record's own roles have returned, so reading an id or picture does not run the
  // callback.
  const UserRowContent content = content_ ? content_(user) : UserRowContent{};
  switch (role) {
    case nameRole:
      return content.name;
    case linesRole:
      return content.lines;
    case customLineRole:
      return content.customLine;
    case customLineSizeRole:
      return content.customLineSize;
    default:
      return {};
  }
}

void MusterListModel::setRowContent(RowContent content) {
  content_ = std::move(content);
  refreshAll();
}

void MusterListModel::refreshAll() {
  // Without the check an empty list would announce a range ending at row -1.
  if (!rows_.isEmpty()) Q_EMIT dataChanged(index(0), index(int(rows_.size()) - 1));
}

// The timestamp counts, so the same person with a new scan time is a different row.
bool MusterListModel::sameRow(const UserInfo& a, const UserInfo& b) {
  return a.id == b.id && a.badgeNo == b.badgeNo && a.timestamp == b.timestamp;
}

// Old rows A B C D and new rows A C D give common 1 and tail 2, so removed is 1, added is 0 and
// row 1 alone is removed.
void MusterListModel::setRecords(const QList<UserInfo>& records) {
  const qsizetype oldSize = rows_.size();
  const qsizetype newSize = records.size();
  qsizetype common = 0;
  while (common < oldSize && common < newSize && sameRow(rows_[common], records[common])) ++common;
  qsizetype tail = 0;
  // The tail stops where the common head ends, so no row is counted twice: A A becoming A gives
  // common 1, tail 0 and one removal.
  while (tail < oldSize - common && tail < newSize - common &&
         sameRow(rows_[oldSize - 1 - tail], records[newSize - 1 - tail])) {
    ++tail;
  }
  const qsizetype removed = oldSize - common - tail;
  const qsizetype added = newSize - common - tail;
  // The same rows may still carry changed details, so the records are taken over and redrawn.
  if (removed == 0 && added == 0) {
    rows_ = records;
    refreshAll();
    return;
  }
  if (removed == 0) {
    // A page appended, or a row put back.
    beginInsertRows({}, int(common), int(common + added - 1));
    // The rows must change between the begin and end calls, as Qt's model contract demands.
    rows_ = records;
    endInsertRows();
  } else if (added == 0) {
    beginRemoveRows({}, int(common), int(common + removed - 1));
    rows_ = records;
    endRemoveRows();
  } else {
    beginResetModel();
    rows_ = records;
    endResetModel();
  }
  Q_EMIT countChanged();
}

}  // namespace ktr
