/*
 * Runs a paged user search: typed text waits on a timer and then replaces the current search,
 * while scrolling appends the next page to the same list. Both paths end in fetchResults, which
 * reads query, page, mode and filter from the members, so these must be set before it is called.
 * The query runs synchronously, with changed() emitted before and after it.
 */
#include "keltrin2/search/user_search_provider.h"

#include "keltrin2/localization/app_localizations.h"
#include "ktr_server_sync/logging/error_reporting_service.h"

namespace ktr {

UserSearchProvider::UserSearchProvider(QObject* parent) : QObject(parent) {
  // Single shot, since a repeating timer would run the same search again every 500 ms. The slot
  // reads pendingQuery_ when it fires and so gets the latest text.
  debounceTimer_.setSingleShot(true);
  debounceTimer_.setInterval(kDebounceMs);
  connect(&debounceTimer_, &QTimer::timeout, this, [this] { fetchUsers(pendingQuery_); });
}

void UserSearchProvider::fetchUsers(const QString& query) {
  query_ = query;
  currentPage_ = 1;
  hasMore_ = true;
  users_.clear();
  fetchResults();
}

void UserSearchProvider::loadMore() {
  if (isLoading_ || !hasMore_) return;
  // Raised first because fetchResults reads it. A failed query lowers it again: with page 2 shown
  // and page 3 failing, the next call asks for page 3 once more.
  ++currentPage_;
  fetchResults();
}

void UserSearchProvider::onQueryChanged(const QString& text) {
  debounceTimer_.stop();
  if (text.isEmpty()) {
    clearSearch();
    return;
  }
  pendingQuery_ = text;
  debounceTimer_.start();
}

void UserSearchProvider::clearSearch() {
  debounceTimer_.stop();
  query_.clear();
  currentPage_ = 1;
  hasMore_ = true;
  users_.clear();
  Q_EMIT changed();
  fetchResults();
}

void UserSearchProvider::setSearchFilter(SearchFilterOption filter) {
  searchFilter_ = filter;
  Q_EMIT changed();
}

void UserSearchProvider::setMode(Mode mode) {
  if (mode != mode_) mode_ = mode;
}

// The filter counts for the user search list alone, and only with showSearchFilter set; otherwise
// a name filter still gives search_users.
QString UserSearchProvider::getSearchHintKey(KtrListType listType, bool musterEnableMissingSearch,
                                             bool showSearchFilter, SearchFilterOption filter) {
  if (listType == KtrListType::userSearch && showSearchFilter) {
    if (filter == SearchFilterOption::badge) return QStringLiteral("search_badge_employee_number");
    if (filter == SearchFilterOption::name) return QStringLiteral("search_name");
    return QStringLiteral("search_users");
  }
  if (listType == KtrListType::musterMissing) {
    return musterEnableMissingSearch ? QStringLiteral("search_missing") : QStringLiteral("search_users");
  }
  if (listType == KtrListType::musterScanned) return QStringLiteral("search_scanned");
  return QStringLiteral("search_users");
}

QString UserSearchProvider::getSearchHint(KtrListType listType, bool musterEnableMissingSearch,
                                          bool showSearchFilter) const {
  return AppLocalizations::translate(
      getSearchHintKey(listType, musterEnableMissingSearch, showSearchFilter, searchFilter_));
}

void UserSearchProvider::dispose() { debounceTimer_.stop(); }

void UserSearchProvider::fetchResults() {
  if (isLoading_) return;
  isLoading_ = true;
  Q_EMIT changed();
  try {
    const DbRows rows = repository_.searchUsers(query_.toLower(), currentPage_, mode_, searchFilter_);
    // Counts the raw rows, before duplicates are dropped: 30 rows with 5 already listed still
    // leave hasMore_ set, while 29 end the paging.
    if (rows.size() < kPageSize) hasMore_ = false;
    users_ << UserSearchRepository::getFilteredUsers(rows, users_);
  } catch (const std::exception& error) {
    // The list keeps what it held; the next text, or a scroll to the same page, tries again.
    if (currentPage_ > 1) --currentPage_;
    ErrorReportingService::instance().warning(error, std::nullopt, QStringLiteral("database"),
                                              QStringLiteral("User search failed"));
  }
  isLoading_ = false;
  Q_EMIT changed();
}

}  // namespace ktr
