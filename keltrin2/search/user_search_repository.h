#pragma once

#include <QList>
#include <QString>

#include "keltrin2/model/user_info.h"
#include "keltrin2/muster/muster_repository.h"
#include "ktr_server_sync/database/interface/database_interface.h"
#include "ktr_server_sync/helpers/mode.h"

namespace ktr {

// What the search text is matched against; the index is what the preference "searchFilterOption"
// stores.
enum class SearchFilterOption { noFilter = 0, name = 1, badge = 2 };

// "SearchFilterOption.noFilter" and the like.
QString searchFilterOptionText(SearchFilterOption option);
// The stored index: 0 to 2 as their options, anything else (a missing key reads -1) noFilter.
SearchFilterOption searchFilterOptionFromIndex(qint64 index);

// The queries behind the user search: the muster lists in muster mode, the user table (and the
// vehicles where the mode scans them) otherwise. Local SQL runs synchronously on the UI thread,
// so one search query runs at a time in the whole process without a lock of its own.
class UserSearchRepository {
 public:
  // One page (from 1) of rows for `text` in the screen's `mode` with `filter`. Failures reach the
  // caller.
  DbRows searchUsers(const QString& text, int page, Mode mode, SearchFilterOption filter);
  // The rows as records, leaving out rows without a user id, users already in `shown` or taken
  // earlier in `rows`, and vehicles (user id -1) whose tag number is already listed.
  static QList<UserInfo> getFilteredUsers(const DbRows& rows, const QList<UserInfo>& shown);

 private:
  MusterRepository muster_;
};

}  // namespace ktr
