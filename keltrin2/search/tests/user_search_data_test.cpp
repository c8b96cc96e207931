// The user search's data on a real database: the filters, the pages, duplicates (several badges,
// rows across pages, vehicles), the muster lists in muster mode, the debounce, a failing query,
// and the search box's hint.

#include <gtest/gtest.h>

#include "keltrin2/model/app_model.h"
#include "keltrin2/muster/tests/muster_fixture.h"
#include "keltrin2/search/user_search_provider.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "tools/testing/event_loop.h"

namespace ktr::muster_testing {
namespace {

using keltrin::testing::spinUntil;

// Keeps the order and any repeats of the list, so comparing ids also checks the sorting and that
// nobody is listed twice.
QList<qint64> idsOf(const QList<UserInfo>& users) {
  QList<qint64> ids;
  for (const UserInfo& user : users) ids << user.id;
  return ids;
}

class UserSearchDataTest : public MusterWorld {
 protected:
  // The list type and the error reports live in singletons that outlast a test, so both are put
  // back to a known state before each one; the failing-query test counts reports from zero.
  void SetUp() override {
    MusterWorld::SetUp();
    emptySite();
    Model::instance().musterListType = MusterListType::missing;
    ErrorReportingService::instance().reset();
  }
  void TearDown() override {
    Model::instance().musterListType = MusterListType::missing;
    MusterWorld::TearDown();
  }
  // Someone with a badge 1000 + id and the employee number "E-" + id.
  static void someone(qint64 id, const char* first, const char* last) { person(id, first, last, 2, "2024-05-02 08:00:00"); }
  // A new provider for each call, so no text, page or filter carries over from the search before.
  // Mode and filter are set ahead of fetchUsers, and the result can be read as soon as it returns.
  QList<qint64> search(const char* text, SearchFilterOption filter, Mode mode = Mode::entry) {
    UserSearchProvider provider;
    provider.setMode(mode);
    provider.setSearchFilter(filter);
    provider.fetchUsers(s(text));
    return idsOf(provider.users());
  }
};

TEST_F(UserSearchDataTest, FiltersMatchNamesBadgesOrEmployeeNumbers) {
  someone(1, "John", "Smith");
  someone(2, "Jane", "Doe");
  someone(3, "Joe", "Smithers");
  const struct {
    const char* text;
    SearchFilterOption filter;
    // In the order the list shows them. All three badges start with "100", so that case gives Doe,
    // Smith, Smithers: 2, 1, 3.
    QList<qint64> ids;
  } cases[] = {
      {"smith jo", SearchFilterOption::name, {1}},      // last, blank, first: through lf
      {"john smi", SearchFilterOption::name, {1}},      // first, blank, last: through fl
      {"smith, jo", SearchFilterOption::name, {1}},     // as the list writes it: through name
      {"1002", SearchFilterOption::name, {}},           // a name filter ignores badges
      {"1002", SearchFilterOption::badge, {2}},
      {"100", SearchFilterOption::badge, {2, 1, 3}},  // by last name
      {"doe", SearchFilterOption::badge, {}},
      {"1003", SearchFilterOption::noFilter, {3}},
      {"ja", SearchFilterOption::noFilter, {2}},  // the start of a first name, through fl
      {"smithe", SearchFilterOption::noFilter, {3}},
      {"", SearchFilterOption::noFilter, {2, 1, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(search(c.text, c.filter), c.ids) << c.text;

  // The flag makes the badge filter look at employee numbers instead: "e-2" finds "E-2" whatever
  // its case, and badge 1002 no longer finds Jane.
  setFlag("search_employee_no_instead_of_badge_no", true);
  EXPECT_EQ(search("e-2", SearchFilterOption::badge), QList<qint64>{2});
  EXPECT_EQ(search("1002", SearchFilterOption::badge), QList<qint64>{});
}

TEST_F(UserSearchDataTest, EachUserOnceWithHisFirstBadgeEvenAcrossPages) {
  someone(1, "Ann", "Able");
  // Ann's second badge, beside the 1001 that someone() gave her. The join yields two rows for her,
  // and the list must show her once, with 1001.
  insert(s("badges"), {{s("user_id"), 1}, {s("badge_no"), s("2001")}});
  someone(2, "Bob", "Able");  // the same last name: the user id settles the order
  // Inserted by hand because someone() would also add a valid badge. Cid's only badge is marked
  // invalid, so he is listed without one.
  insert(s("badges"), {{s("user_id"), 3}, {s("badge_no"), s("3001")}, {s("invalid"), s("1")}});
  insert(s("users"), {{s("id"), 3}, {s("first_name"), s("Cid")}, {s("last_name"), s("Bart")}});

  UserSearchProvider provider;
  provider.fetchUsers();
  ASSERT_EQ(idsOf(provider.users()), (QList<qint64>{1, 2, 3}));
  EXPECT_EQ(provider.users()[0].badgeNo, s("1001"));
  EXPECT_EQ(provider.users()[2].badgeNo, s("None")) << "an invalid badge is not searched";

  // A user whose rows straddle a page border is taken from the first page only.
  UserInfo shown;
  // Stands for a user already listed from an earlier page.
  shown.id = 1;
  // Four rows give one user: the first belongs to a user already shown, the second has no user id,
  // and the last two are the same user 4, whose first row wins with badge "4".
  const DbRows rows{{{s("user_id"), 1}, {s("badge_no"), s("2001")}},
                    {{s("user_id"), QVariant()}},
                    {{s("user_id"), 4}, {s("badge_no"), s("4")}},
                    {{s("user_id"), 4}, {s("badge_no"), s("5")}}};
  const QList<UserInfo> taken = UserSearchRepository::getFilteredUsers(rows, {shown});
  ASSERT_EQ(idsOf(taken), QList<qint64>{4});
  EXPECT_EQ(taken[0].badgeNo, s("4"));

  // The same provider picks the flag up on its next fetch, and Cid's invalid badge now counts.
  setFlag("allow_search_of_invalid_badge", true);
  provider.fetchUsers(s("bart"));
  ASSERT_EQ(provider.users().size(), 1);
  EXPECT_EQ(provider.users()[0].badgeNo, s("3001"));
}

TEST_F(UserSearchDataTest, VehiclesJoinInEntryModeEachOnceByTag) {
  someone(1, "Tom", "Truck");
  insert(s("vehicles"), {{s("id"), 7}, {s("name"), s("Blue van")}, {s("tag_no"), s("T100")}});
  insert(s("vehicles"), {{s("id"), 8}, {s("name"), s("Red van")}, {s("tag_no"), s("T101")}});
  // The control: "t1" begins T100 and T101 but not X900, and Tom Truck's names begin with "t" but
  // not with "t1".
  insert(s("vehicles"), {{s("id"), 9}, {s("name"), s("Grey car")}, {s("tag_no"), s("X900")}});
  setFlag("enable_vehicle_multi_scan", true);

  UserSearchProvider provider;
  provider.setMode(Mode::entry);
  provider.fetchUsers(s("t1"));
  ASSERT_EQ(provider.users().size(), 2);
  for (const UserInfo& vehicle : provider.users()) {
    // Both vehicles carry id -1, so the rule of one row per user id cannot apply to them; the tag
    // number tells them apart.
    EXPECT_EQ(vehicle.id, -1);
    EXPECT_TRUE(vehicle.isVehicle);
  }
  EXPECT_EQ(provider.users()[0].badgeNo, s("T100"));
  EXPECT_EQ(provider.users()[1].badgeNo, s("T101"));
  // Verification does not scan vehicles.
  EXPECT_EQ(search("t1", SearchFilterOption::noFilter, Mode::verification), QList<qint64>{});
}

TEST_F(UserSearchDataTest, PagesEndWithTheFirstShortPage) {
  // Identical names leave only the user id to sort by, so the expected order is simply 1 to 60.
  for (int id = 1; id <= 60; ++id) someone(id, "P", "Person");
  UserSearchProvider provider;
  provider.fetchUsers();
  EXPECT_EQ(provider.users().size(), 30);
  EXPECT_TRUE(provider.hasMore());
  provider.loadMore();
  EXPECT_EQ(provider.users().size(), 60);
  EXPECT_TRUE(provider.hasMore()) << "a page of exactly 30 may have a next";
  // Sixty people fill two pages of 30 exactly. Only the third fetch, which brings nothing, shows
  // that the list has ended, and it still counts as page 3.
  provider.loadMore();
  EXPECT_EQ(provider.users().size(), 60);
  EXPECT_FALSE(provider.hasMore());
  EXPECT_EQ(provider.currentPage(), 3);
  // With hasMore() false this does nothing, so the page number stays where it is.
  provider.loadMore();
  EXPECT_EQ(provider.currentPage(), 3);
  QList<qint64> expected;
  for (int id = 1; id <= 60; ++id) expected << id;
  // The full sequence proves that no one is lost or repeated where one page meets the next.
  EXPECT_EQ(idsOf(provider.users()), expected);
}

TEST_F(UserSearchDataTest, MusterModeSearchesTheMusterListsWhateverTheFilter) {
  standardSite();
  person(1, "Ada", "Missing", 3, "2024-05-02 08:00:00");
  person(2, "Ben", "Safe", 3, "2024-05-02 08:00:00");
  // Puts Ben on the scanned list; Ada has no such row and so counts as missing.
  musterRow(2, s("1002"), "2024-05-02 09:00:00", 1, 6, 1);
  setPref("muster_site_id", 1);
  Model::instance().musterListType = MusterListType::both;
  EXPECT_EQ(search("", SearchFilterOption::badge, Mode::muster), (QList<qint64>{1, 2}));
  Model::instance().musterListType = MusterListType::scanned;
  EXPECT_EQ(search("", SearchFilterOption::name, Mode::muster), QList<qint64>{2});
  Model::instance().musterListType = MusterListType::missing;
  // "ada" is part of a name, which the badge filter would not match in the ordinary search.
  // Finding her shows that the filter is ignored in muster mode.
  EXPECT_EQ(search("ada", SearchFilterOption::badge, Mode::muster), QList<qint64>{1});
}

TEST_F(UserSearchDataTest, ThreeQuickKeystrokesRunOneSearchForTheLastText) {
  someone(1, "Ann", "Able");
  someone(2, "Ben", "Abbot");
  UserSearchProvider provider;
  int searches = 0;
  // A fetch announces itself with a change while loading, so counting those changes counts the
  // searches started.
  QObject::connect(&provider, &UserSearchProvider::changed, [&] {
    if (provider.isLoading()) ++searches;
  });
  // Each keystroke restarts the wait, so "a" and "ab" are never searched and nothing has run by
  // the time the third call returns.
  provider.onQueryChanged(s("a"));
  provider.onQueryChanged(s("ab"));
  provider.onQueryChanged(s("abb"));
  EXPECT_EQ(searches, 0);
  ASSERT_TRUE(spinUntil([&] { return !provider.debouncePending(); }, 10000));
  EXPECT_EQ(searches, 1);
  EXPECT_EQ(provider.query(), s("abb"));
  // "abb" begins Abbot but not Able, so a search for "a" or "ab" would have listed both people.
  EXPECT_EQ(idsOf(provider.users()), QList<qint64>{2});
  // Emptying the box runs the empty search at once.
  provider.onQueryChanged(s("x"));
  // Cancels the wait begun by "x". The count goes from 1 to 2 for the empty text alone, so "x" is
  // never searched.
  provider.onQueryChanged(QString());
  EXPECT_FALSE(provider.debouncePending());
  EXPECT_EQ(searches, 2);
  EXPECT_EQ(idsOf(provider.users()), (QList<qint64>{2, 1}));
}

TEST_F(UserSearchDataTest, AFailingQueryEndsTheFetchAndKeepsTheList) {
  expectQueryFailures();  // the search's indexes cannot be made without their table either
  someone(1, "Ann", "Able");
  UserSearchProvider provider;
  provider.fetchUsers();
  ASSERT_EQ(provider.users().size(), 1);
  // From here on a search cannot succeed, because its query needs this table.
  db().execute(s("DROP TABLE badges"));
  provider.loadMore();  // nothing: the first page was short
  provider.clearSearch();
  EXPECT_FALSE(provider.isLoading());
  EXPECT_TRUE(provider.users().isEmpty()) << "a new search starts empty";
  // One report, from clearSearch() alone. Had loadMore() run a query as well, there would be two.
  EXPECT_EQ(ErrorReportingService::instance().recentReports().size(), 1);
  provider.fetchUsers(s("a"));
  // A failed fetch must still end the loading state, or the screen would wait forever; each
  // failure adds a report of its own.
  EXPECT_FALSE(provider.isLoading());
  EXPECT_EQ(ErrorReportingService::instance().recentReports().size(), 2);
}

TEST_F(UserSearchDataTest, TheHintFollowsTheListTypeAndFilter) {
  using F = SearchFilterOption;
  using L = KtrListType;
  // The filter changes the hint only in the ordinary search and only while the filter is shown.
  // The missing list has its own hint only when missing search is enabled, and a list kind without
  // a hint of its own falls back to "search_users".
  const struct {
    L type;
    bool missingSearch;
    bool showFilter;
    F filter;
    const char* key;
  } cases[] = {
      {L::userSearch, false, true, F::badge, "search_badge_employee_number"},
      {L::userSearch, false, true, F::name, "search_name"},
      {L::userSearch, false, true, F::noFilter, "search_users"},
      {L::userSearch, false, false, F::badge, "search_users"},
      {L::musterMissing, true, true, F::name, "search_missing"},
      {L::musterMissing, false, true, F::name, "search_users"},
      {L::musterScanned, false, false, F::noFilter, "search_scanned"},
      {L::multiUserItem, true, true, F::name, "search_users"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UserSearchProvider::getSearchHintKey(c.type, c.missingSearch, c.showFilter, c.filter), s(c.key)) << c.key;
  }
  // The choice is stored as a number, so an index that matches no filter must fall back to
  // noFilter.
  EXPECT_EQ(searchFilterOptionFromIndex(-1), F::noFilter);
  EXPECT_EQ(searchFilterOptionFromIndex(2), F::badge);
  EXPECT_EQ(searchFilterOptionText(F::name), s("SearchFilterOption.name"));
}

}  // namespace
}  // namespace ktr::muster_testing
