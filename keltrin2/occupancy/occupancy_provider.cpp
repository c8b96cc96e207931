#include "keltrin2/occupancy/occupancy_provider.h"

#include "keltrin2/common/clock.h"
#include "keltrin2/database/app_database_log.h"

namespace ktr {

OccupancyProvider::OccupancyProvider(ZoneOccupancyModel zone, QObject* parent)
    : QObject(parent), zone_(std::move(zone)) {}

OccupancyProvider::Page OccupancyProvider::load(const QString& search) const {
  Page result;
  if (zone_.id < 1) return result;
  QList<qint64> ids{zone_.id};
  zone_occupancy::collectZoneIds(zone_, ids);
  DbRows rows;
  try {
    rows = database_helper::queryOccupancyUsers(ids, sort_, search, page_);
  } catch (const std::exception& error) {
    database_helper::reportWarning(error, QStringLiteral("getOccupancyUsers failed"));
    result.ok = false;
    return result;
  }
  result.rows = int(rows.size());
  const QDateTime now = Clock::now();
  for (const DbRow& row : rows) {
    // One unreadable row costs that person's line, not the whole page.
    try {
      result.users.append(UserZoneModel::map(row, now));
    } catch (const std::exception& error) {
      database_helper::reportWarning(error, QStringLiteral("getOccupancyUsers skipped a row"));
    }
  }
  return result;
}

void OccupancyProvider::getUsers(bool isPagination, std::optional<database_helper::OccupancySort> sort) {
  if (zone_.id <= 0) return;
  isLoading_ = true;
  if (sort) {
    sort_ = *sort;
  } else if (!isPagination) {
    sort_ = {};
  }
  if (!isPagination) page_ = 1;
  const Page loaded = load(searchText_);
  isLoading_ = false;
  if (!loaded.ok && isPagination) {
    // The page was not read: the next scroll to the end asks for it again rather than the one
    // after it, and the rows already shown stay.
    --page_;
    Q_EMIT changed();
    return;
  }
  // A list that could not be read in its new order or search is shown empty, as nobody found,
  // never as the list of the order before it.
  hasMore_ = loaded.ok && loaded.rows >= kPageSize;
  if (isPagination) {
    users_ << loaded.users;
  } else {
    users_ = loaded.users;
  }
  Q_EMIT changed();
}

void OccupancyProvider::loadNextPage() {
  if (!hasMore_ || isLoading_) return;
  ++page_;
  getUsers(true, sort_);
}

void OccupancyProvider::searchUsers(const QString& text) {
  searchText_ = text;
  if (zone_.id <= 0) return;
  // A new search starts on its first page in the default order.
  page_ = 1;
  sort_ = {};
  isLoading_ = true;
  const Page loaded = load(text);
  isLoading_ = false;
  // Nobody found when the search could not be read.
  hasMore_ = loaded.ok && loaded.rows >= kPageSize;
  users_ = loaded.users;
  Q_EMIT changed();
}

void OccupancyProvider::clearSearch() {
  page_ = 1;
  searchText_.clear();
  getUsers();
}

}  // namespace ktr
