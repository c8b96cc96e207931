/*
 * Turns a search text, page, mode and filter into database rows, and rows into the records a list
 * can append. In muster mode the model's muster list type picks the query and the filter plays no
 * part; in other modes the filter picks it and the mode decides whether vehicles are searched too.
 * The caller passes the rows on to getFilteredUsers together with the list it already shows, so
 * that a person or vehicle met again is not listed twice.
 */
#include "keltrin2/search/user_search_repository.h"

#include <QLoggingCategory>
#include <QSet>

#include "keltrin2/credential_input/scan_options.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/model/app_model.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

Q_LOGGING_CATEGORY(lcUserSearch, "keltrin.search")

QString musterListTypeName(MusterListType type) {
  switch (type) {
    case MusterListType::missing:
      return s("MusterListType.missing");
    case MusterListType::scanned:
      return s("MusterListType.scanned");
    case MusterListType::both:
      return s("MusterListType.both");
    case MusterListType::none:
      break;
  }
  return s("MusterListType.none");
}

}  // namespace

QString searchFilterOptionText(SearchFilterOption option) {
  switch (option) {
    case SearchFilterOption::name:
      return s("SearchFilterOption.name");
    case SearchFilterOption::badge:
      return s("SearchFilterOption.badge");
    case SearchFilterOption::noFilter:
      break;
  }
  return s("SearchFilterOption.noFilter");
}

SearchFilterOption searchFilterOptionFromIndex(qint64 index) {
  if (index == 1) return SearchFilterOption::name;
  if (index == 2) return SearchFilterOption::badge;
  return SearchFilterOption::noFilter;
}

DbRows UserSearchRepository::searchUsers(const QString& text, int page, Mode mode, SearchFilterOption filter) {
  const MusterListType listType = Model::instance().musterListType;
  qCInfo(lcUserSearch).noquote() << s("SearchUsers - MusterListType: ") + musterListTypeName(listType);
  qCInfo(lcUserSearch).noquote() << s("SearchUsers - SearchText: ") + text;
  qCInfo(lcUserSearch).noquote() << s("SearchUsers - Mode: ") + toString(mode);
  if (mode == Mode::muster) {
    switch (listType) {
      case MusterListType::both: {
        // Both lists are asked for the same page and the missing rows come first. As
        // getFilteredUsers keeps the first row of a user id, a person found in both lists stays
        // with the missing row.
        DbRows rows = muster_.getMusterMissingUsers(page, text);
        rows << muster_.getMusterScannedUsers(page, text);
        return rows;
      }
      case MusterListType::missing:
        return muster_.getMusterMissingUsers(page, text);
      case MusterListType::scanned:
        return muster_.getMusterScannedUsers(page, text);
      case MusterListType::none:
        // Searches the user table as outside muster mode, but passes neither the filter nor a
        // vehicle pattern.
        return database_helper::searchUsers(text, page);
    }
  }
  DbArgs vehicles;
  // The list stays empty unless the mode scans vehicles. The text "ab" becomes "ab%", a prefix
  // pattern in SQL LIKE, and an empty text becomes "%", which matches any tag.
  if (scan_options::isVehicleMultiScanEnabled(mode)) vehicles << QString(text + QLatin1Char('%'));
  switch (filter) {
    case SearchFilterOption::badge:
      return database_helper::searchUsersByBadgeOrEmployeeNo(text, page, vehicles);
    case SearchFilterOption::name:
      return database_helper::searchUsersByName(text, page, vehicles);
    case SearchFilterOption::noFilter:
      break;
  }
  return database_helper::searchUsers(text, page, vehicles);
}

QList<UserInfo> UserSearchRepository::getFilteredUsers(const DbRows& rows, const QList<UserInfo>& shown) {
  // Two sets, because vehicles share one user id: with ids alone, the second vehicle would be
  // dropped as a duplicate. With user 7 shown, rows for users 7, 9 and 9 and one new vehicle tag
  // yield user 9 once and the vehicle.
  QSet<qint64> ids;
  QSet<QString> vehicleTags;
  for (const UserInfo& user : shown) {
    if (user.isVehicle) {
      vehicleTags.insert(user.badgeNo);
    } else {
      ids.insert(user.id);
    }
  }
  QList<UserInfo> taken;
  for (const DbRow& row : rows) {
    const QVariant userId = row.value(s("user_id"));
    // Tested before the conversion, since a NULL would turn into 0 and pass for a real user id.
    if (userId.isNull() || !userId.isValid()) continue;
    // Every vehicle row carries the user id -1: a vehicle is one by its tag number.
    const bool vehicle = row.value(s("is_vehicle")).toLongLong() == 1;
    if (vehicle) {
      const QString tag = row.value(s("badge_no")).toString();
      if (vehicleTags.contains(tag)) continue;
      vehicleTags.insert(tag);
    } else {
      const qint64 id = userId.toLongLong();
      if (ids.contains(id)) continue;
      ids.insert(id);
    }
    UserInfo user;
    user.setUser(row);
    taken.append(user);
  }
  return taken;
}

}  // namespace ktr
