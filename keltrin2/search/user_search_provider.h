#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include "keltrin2/search/user_search_repository.h"
#include "keltrin2/ui_kit/kit_rules.h"

namespace ktr {

// The user search's state: the text, the pages read so far (30 rows a page), the loading and
// more-pages flags, the calling screen's mode and the filter. Typing is debounced by 500 ms so
// that only the last text is searched. Emits changed() on every change. UI thread only.
class UserSearchProvider : public QObject {
  Q_OBJECT

 public:
  static constexpr int kPageSize = 30;
  static constexpr int kDebounceMs = 500;

  explicit UserSearchProvider(QObject* parent = nullptr);

  const QList<UserInfo>& users() const { return users_; }
  QList<UserInfo>& mutableUsers() { return users_; }
  bool isLoading() const { return isLoading_; }
  bool hasMore() const { return hasMore_; }
  int currentPage() const { return currentPage_; }
  const QString& query() const { return query_; }
  Mode mode() const { return mode_; }
  SearchFilterOption searchFilter() const { return searchFilter_; }
  bool debouncePending() const { return debounceTimer_.isActive(); }

  // A new search for `query` from page 1.
  void fetchUsers(const QString& query = {});
  // The next page, when none is loading and one may remain.
  void loadMore();
  // Debounced: a non-empty text is searched 500 ms after the last change; an empty one clears at once.
  void onQueryChanged(const QString& text);
  // The first page of the empty search.
  void clearSearch();
  void setSearchFilter(SearchFilterOption filter);
  void setMode(Mode mode);
  // The key of the search box's hint.
  static QString getSearchHintKey(KtrListType listType, bool musterEnableMissingSearch, bool showSearchFilter,
                                  SearchFilterOption filter);
  QString getSearchHint(KtrListType listType, bool musterEnableMissingSearch, bool showSearchFilter) const;
  void dispose();

 Q_SIGNALS:
  void changed();

 private:
  void fetchResults();

  UserSearchRepository repository_;
  QList<UserInfo> users_;
  bool isLoading_ = false;
  bool hasMore_ = false;
  int currentPage_ = 1;
  QString query_;
  QTimer debounceTimer_;
  QString pendingQuery_;
  Mode mode_ = Mode::entry;
  SearchFilterOption searchFilter_ = SearchFilterOption::noFilter;
};

}  // namespace ktr
