#pragma once

#include <QObject>
#include <QString>

#include <optional>

#include "keltrin2/database/database_helper.h"
#include "keltrin2/occupancy/zone_occupancy.h"

namespace ktr {

// The occupant list of one zone (and the zones below it): pages of 30, newest arrivals first
// unless a sort is chosen, optionally those matching a search text. Loads run on the UI thread
// (local queries), so a page is in place when a call returns. Emits changed() when the list or
// a flag moves.
class OccupancyProvider : public QObject {
  Q_OBJECT

 public:
  static constexpr int kPageSize = 30;

  explicit OccupancyProvider(ZoneOccupancyModel zone, QObject* parent = nullptr);

  const ZoneOccupancyModel& zone() const { return zone_; }
  const QList<UserZoneModel>& users() const { return users_; }
  bool hasMore() const { return hasMore_; }
  bool isLoading() const { return isLoading_; }
  int page() const { return page_; }
  void setPage(int page) { page_ = page; }
  const QString& searchText() const { return searchText_; }
  // The order of the last load.
  const database_helper::OccupancySort& sort() const { return sort_; }

  // Page 1 (or, for a pagination, the page set) of the list in `sort` (the last one kept when
  // none is given for a pagination, the default otherwise), with the search text in force. A page
  // 1 that cannot be read leaves the list empty; a further page that cannot be read leaves the
  // list as it was and the page counter back on the last page read.
  void getUsers(bool isPagination = false, std::optional<database_helper::OccupancySort> sort = std::nullopt);
  // The next page, only while one may exist and none is loading.
  void loadNextPage();
  // Page 1 of the people matching `text`, in the default order.
  void searchUsers(const QString& text);
  // Page 1 of everybody in the default order.
  void clearSearch();

 Q_SIGNALS:
  void changed();

 private:
  struct Page {
    QList<UserZoneModel> users;
    int rows = 0;  // before unreadable rows were left out
    bool ok = true;
  };
  Page load(const QString& search) const;

  ZoneOccupancyModel zone_;
  QList<UserZoneModel> users_;
  bool hasMore_ = false;
  bool isLoading_ = false;
  int page_ = 1;
  QString searchText_;
  database_helper::OccupancySort sort_;
};

}  // namespace ktr
