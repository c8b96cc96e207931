// The occupancy tree and occupant list on a real database: zone id lists, the tree with its
// counts (roots, outside zones, loops), the time-in-zone texts, and the paged, searched and
// sorted occupant list.

#include <QTimeZone>

#include <functional>

#include <gtest/gtest.h>

#include "keltrin2/common/clock.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/occupancy/occupancy_provider.h"
#include "keltrin2/occupancy/occupancy_view_state.h"
#include "keltrin2/occupancy/zone_occupancy.h"
#include "keltrin2/test_support/app_database_test.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/reader_profile_change_stream.h"

namespace ktr {
namespace {

using app_testing::run;

using ktr::s;

// Builds a zone by hand, without the database. Only the id and the children are set; a test that
// needs a parent link sets it itself.
ZoneOccupancyModel zoneNode(qint64 id, std::vector<ZoneOccupancyModel> children = {}) {
  ZoneOccupancyModel zone;
  zone.id = id;
  zone.children = std::move(children);
  return zone;
}

// Each test fills the zone and user tables through the static helpers below and then reads them
// through the code under test. The helpers give names and numbers that follow from the user id, so
// a test can tell from a first name alone who is in the list.
class OccupancyDataTest : public app_testing::AppDatabaseTest {
 protected:
  void TearDown() override {
    // Takes away a time source that a test may have set, so that it does not carry over into the
    // next one.
    Clock::setSource({});
    AppDatabaseTest::TearDown();
  }
  // The parent is a QVariant so that a test can store a null, an empty text or a number, which are
  // different ways to write a root.
  static void zone(qint64 id, const char* name, QVariant parent, bool outside = false) {
    insert(s("zones"), {{s("id"), id}, {s("name"), s(name)}, {s("parent_zone_id"), parent},
                        {s("zone_outside"), outside ? 1 : 0}});
  }
  // One person takes three rows: user, badge and last zone. User 7 becomes First7 with employee
  // number E7 and badge B7. The arrival time is stored as text in UTC.
  static void occupant(qint64 userId, qint64 zoneId, const QString& since, const char* last = "Last") {
    insert(s("users"), {{s("id"), userId}, {s("first_name"), QString(s("First") + QString::number(userId))},
                        {s("last_name"), s(last)}, {s("employee_no"), QString(s("E") + QString::number(userId))}});
    insert(s("badges"), {{s("user_id"), userId}, {s("badge_no"), QString(s("B") + QString::number(userId))}});
    insert(s("users_last_zone"),
           {{s("user_id"), userId}, {s("zone_id"), zoneId}, {s("current_zone_timestamp"), since}});
  }
  // 45 people in zone 1, person i arriving i minutes after 08:00 UTC.
  static void fortyFive() {
    zone(1, "Hall", QVariant());
    // Person 1 arrives at 08:01 and person 45 at 08:45, so newest first runs from First45 down to
    // First1. The last names split them into 23 Odd and 22 Even, which the search tests count on.
    for (int i = 1; i <= 45; ++i) {
      occupant(i, 1, QDateTime(QDate(2024, 5, 2), QTime(8, 0), QTimeZone::utc()).addSecs(i * 60).toString(
                         s("yyyy-MM-dd HH:mm:ss")),
               i % 2 ? "Odd" : "Even");
    }
  }
  static QList<QString> firstNames(const QList<UserZoneModel>& users) {
    QList<QString> names;
    for (const UserZoneModel& user : users) names << user.firstName;
    return names;
  }
  // Looks through the zones depth first and returns null when the id is nowhere. The pointer leads
  // into the given vector, which must outlive it.
  static const ZoneOccupancyModel* find(const std::vector<ZoneOccupancyModel>& zones, qint64 id) {
    for (const ZoneOccupancyModel& zone : zones) {
      if (zone.id == id) return &zone;
      if (const ZoneOccupancyModel* found = find(zone.children, id)) return found;
    }
    return nullptr;
  }
};

TEST_F(OccupancyDataTest, ZoneIdListsWalkDepthFirstInChildOrder) {
  // Zone 8 is followed down to 12 before its sibling 9 is written, hence 12 ahead of 9.
  EXPECT_EQ(zone_occupancy::zoneIdsForSqlQuery(zoneNode(7, {zoneNode(8, {zoneNode(12)}), zoneNode(9)})),
            s("(7,8,12,9)"));
  EXPECT_EQ(zone_occupancy::zoneIdsForSqlQuery(zoneNode(5)), s("(5)"));
  // A zone met again below itself is listed once.
  EXPECT_EQ(zone_occupancy::zoneIdsForSqlQuery(zoneNode(7, {zoneNode(8, {zoneNode(7, {zoneNode(8)})})})),
            s("(7,8)"));
}

TEST_F(OccupancyDataTest, TreeHoldsInsideZonesUnderTheirRootsWithCountsOfEverythingBelow) {
  zone(1, "Building 7", QVariant());
  zone(2, "Hall 2 (5)", 1);
  zone(3, "Gate-3", 2);
  zone(4, "Lobby", s(""));  // an empty parent is a root
  zone(5, "Yard", 0);       // so is 0
  zone(6, "Outside", QVariant(), true);
  zone(7, "Below outside", 6);
  zone(20, "Loop A", 21);  // a parent link that loops never reaches a root
  zone(21, "Loop B", 20);
  // Users 1 to 4 stand in the chain 1, 2, 3, two of them in zone 3. Users 5 and 6 stand in zones
  // that the tree leaves out, so they must not appear in a count.
  occupant(1, 1, s("2024-05-02 08:00:00"));
  occupant(2, 2, s("2024-05-02 08:00:00"));
  occupant(3, 3, s("2024-05-02 08:00:00"));
  occupant(4, 3, s("2024-05-02 08:00:00"));
  occupant(5, 7, s("2024-05-02 08:00:00"));
  occupant(6, 20, s("2024-05-02 08:00:00"));

  const QList<ZoneOccupancyModel> roots = zone_occupancy::getZones();
  // Copied into a vector because find() walks the same container type that holds a zone's
  // children.
  std::vector<ZoneOccupancyModel> all(roots.cbegin(), roots.cend());
  QList<qint64> rootIds;
  for (const ZoneOccupancyModel& root : roots) rootIds << root.id;
  EXPECT_EQ(rootIds, (QList<qint64>{1, 4, 5}));
  ASSERT_TRUE(find(all, 3));
  // The counts add up from below: zone 3 has users 3 and 4, zone 2 adds user 2 to make 3, and zone
  // 1 adds user 1 to make 4.
  EXPECT_EQ(find(all, 1)->count, 4);
  EXPECT_EQ(find(all, 2)->count, 3);
  EXPECT_EQ(find(all, 3)->count, 2);
  EXPECT_EQ(find(all, 4)->count, 0);
  // Zone 7 is not marked as outside itself; it is missing because its parent, zone 6, is.
  EXPECT_EQ(find(all, 7), nullptr);
  EXPECT_EQ(find(all, 20), nullptr);
  // The trimmed name keeps its trailing blank before the count.
  EXPECT_EQ(find(all, 1)->getZoneNameWithCount(), s("Building  (4)"));
  // The "(5)" in the stored name gives way to the real count of 3.
  EXPECT_EQ(find(all, 2)->getZoneNameWithCount(), s("Hall 2  (3)"));
  // The "-3" is dropped, and as no blank stood before it, only one blank comes before the count.
  EXPECT_EQ(find(all, 3)->getZoneNameWithCount(), s("Gate (2)"));
}

TEST_F(OccupancyDataTest, LinkingStopsAtALoopAndCountsItsLinks) {
  ZoneOccupancyModel root = zoneNode(1);
  QList<ZoneOccupancyModel> roots{root};
  // Sets just the id and the parent link, which is what addChildToParentZones goes by here.
  auto child = [](qint64 id, qint64 parent) {
    ZoneOccupancyModel zone = zoneNode(id);
    zone.parentZoneId = parent;
    return zone;
  };
  // 3 claims 1 as its parent too: the root is never placed twice.
  EXPECT_EQ(zone_occupancy::addChildToParentZones(roots, {child(2, 1), child(3, 2), child(1, 3), child(4, 4)}), 2);
  // The two links counted are 2 under 1 and 3 under 2. Zone 4 names itself as its parent, so it
  // hangs under no root and is not listed.
  EXPECT_EQ(zone_occupancy::zoneIdsForSqlQuery(roots[0]), s("(1,2,3)"));
}

TEST_F(OccupancyDataTest, TimeInZoneNamesTheLargestUnit) {
  const QDateTime now(QDate(2025, 6, 1), QTime(12, 0));
  // Two units are shown only from a minute up to a day, as in "3h 7m"; elsewhere one unit stands
  // with a plus, and "0 second" stands without one. 400 days lose a whole year, and the 35 days
  // left give "1 month +".
  const struct {
    qint64 secondsAgo;
    const char* text;
  } cases[] = {
      {45LL * 86400, "1 month +"},     {13LL * 86400, "1 week +"},           {2LL * 86400 + 5 * 3600, "2 days +"},
      {3 * 3600 + 7 * 60, "3h 7m"},    {42, "42 seconds +"},                 {400LL * 86400, "1 month +"},
      {365LL * 86400, "365 days +"},   {1, "1 second +"},                    {0, "0 second"},
      {5 * 60 + 2, "5m 2s"},           {-2 * 3600, "0 second"},  // ahead of the reader's clock: just arrived
      {14LL * 86400, "2 weeks +"},
  };
  // The start time is worked out back from now, so a negative secondsAgo puts the arrival in the
  // future.
  for (const auto& c : cases) {
    EXPECT_EQ(zone_occupancy::timeInZoneText(now.addSecs(-c.secondsAgo), now), s(c.text)) << c.secondsAgo;
  }
}

// Each unit begins exactly at its boundary and not a second before: months are whole 30-day
// spans of the days past whole years, weeks whole 7-day spans.
TEST_F(OccupancyDataTest, TimeInZoneTurnsOverAtEachUnitsBoundary) {
  const QDateTime now(QDate(2025, 6, 1), QTime(12, 0));
  constexpr qint64 kDay = 86400;
  // Months are tried before weeks: 29 days give 29 / 7 = 4 weeks, and 30 days give one month. When
  // fewer than 7 days are left past a whole year, the text names all the days: 365 + 6 gives "371
  // days +", while 365 + 7 gives "1 week +".
  const struct {
    qint64 secondsAgo;
    const char* text;
  } cases[] = {
      {59, "59 seconds +"},
      {60, "1m 0s"},
      {3599, "59m 59s"},
      {3600, "1h 0m"},
      {kDay - 1, "23h 59m"},
      {kDay, "1 day +"},
      {7 * kDay - 1, "6 days +"},
      {7 * kDay, "1 week +"},
      {30 * kDay - 1, "4 weeks +"},
      {29 * kDay, "4 weeks +"},
      {30 * kDay, "1 month +"},
      {60 * kDay - 1, "1 month +"},
      {60 * kDay, "2 months +"},
      {364 * kDay, "12 months +"},
      // Whole years drop out: the units count what is left of the last year.
      {365 * kDay - 1, "12 months +"},
      {365 * kDay + 6 * kDay, "371 days +"},
      {365 * kDay + 7 * kDay, "1 week +"},
      {365 * kDay + 29 * kDay, "4 weeks +"},
      {365 * kDay + 30 * kDay, "1 month +"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zone_occupancy::timeInZoneText(now.addSecs(-c.secondsAgo), now), s(c.text)) << c.secondsAgo;
  }
}

TEST_F(OccupancyDataTest, OccupantRowsMapOrFailOnAnUnreadableTime) {
  // The row holds its time in UTC while now is local. Converting 09:00 UTC keeps the difference to
  // 08:00 at one hour in whatever time zone the test runs.
  const QDateTime now = QDateTime(QDate(2024, 5, 2), QTime(9, 0), QTimeZone::utc()).toLocalTime();
  const DbRow row{{s("user_id"), 3},           {s("first_name"), s("Ann")},
                  {s("last_name"), QVariant()}, {s("gender"), s("2")},
                  {s("badge_no"), s("77")},     {s("current_zone_timestamp"), s("2024-05-02 08:00:00")}};
  const UserZoneModel user = UserZoneModel::map(row, now);
  // A null last name counts as empty, but the blank between the names stays, on whichever side the
  // gap falls.
  EXPECT_EQ(user.firstLastName, s("Ann "));
  EXPECT_EQ(user.lastFirstName, s(" Ann"));
  EXPECT_EQ(user.gender, 2);
  EXPECT_EQ(user.timeInZone, s("1h 0m"));
  // A null, an empty text and a date in another format are each refused with an exception; none of
  // them may pass as a time.
  for (const QVariant& bad : {QVariant(), QVariant(s("")), QVariant(s("02/05/2024 08:00"))}) {
    // A fresh copy each time, so that the time is the one field that is wrong.
    DbRow broken = row;
    broken.insert(s("current_zone_timestamp"), bad);
    EXPECT_THROW(UserZoneModel::map(broken, now), std::invalid_argument) << bad.toString().toStdString();
  }
  // A user id that is not a number fails the whole row, whereas an unreadable gender below only
  // becomes -1 and the row is kept.
  DbRow noNumber = row;
  noNumber.insert(s("user_id"), s("x"));
  EXPECT_THROW(UserZoneModel::map(noNumber, now), std::invalid_argument);
  DbRow noGender = row;
  noGender.insert(s("gender"), s("male"));
  EXPECT_EQ(UserZoneModel::map(noGender, now).gender, -1);
}

TEST_F(OccupancyDataTest, OccupantsComeThirtyAPageNewestFirstUntilTheLastPage) {
  fortyFive();
  OccupancyProvider provider(zoneNode(1));
  int notified = 0;
  // Connected before the first read, so the count at the end covers each read of the test.
  QObject::connect(&provider, &OccupancyProvider::changed, [&] { ++notified; });
  provider.getUsers();
  ASSERT_EQ(provider.users().size(), 30);
  EXPECT_EQ(provider.users().first().firstName, s("First45"));
  EXPECT_TRUE(provider.hasMore());
  // This is the order a provider starts in when no sort has been given.
  EXPECT_EQ(provider.sort().clause(), s("ORDER BY current_zone_timestamp DESC"));
  provider.loadNextPage();
  EXPECT_EQ(provider.users().size(), 45);
  EXPECT_EQ(provider.users().last().firstName, s("First1"));
  // The second page brought 15 rows, fewer than the 30 of a full page, so nothing is left to read.
  EXPECT_FALSE(provider.hasMore());
  // Nothing more to read: a scroll at the end reads nothing.
  provider.loadNextPage();
  EXPECT_EQ(provider.page(), 2);
  EXPECT_EQ(provider.users().size(), 45);
  // One notification for page 1 and one for page 2; the call that read nothing sent none.
  EXPECT_EQ(notified, 2);
}

TEST_F(OccupancyDataTest, ASortOrSearchStartsAtPageOneAndClearingReturnsToEverybody) {
  fortyFive();
  // Fifty more people, all a day earlier than the first 45. The 95 make pages of 30, 30, 30 and 5,
  // so page 3 is not yet the end.
  for (int i = 46; i <= 95; ++i) occupant(i, 1, s("2024-05-01 08:00:00"));
  OccupancyProvider provider(zoneNode(1));
  provider.getUsers();
  provider.loadNextPage();
  provider.loadNextPage();
  EXPECT_EQ(provider.page(), 3);
  // The second field of the sort is descending, so false puts the earliest arrival first.
  provider.getUsers(false, database_helper::OccupancySort{database_helper::OccupancySort::Column::currentZoneTimestamp,
                                                          false});
  EXPECT_EQ(provider.page(), 1);
  ASSERT_EQ(provider.users().size(), 30);
  // The fifty share one arrival time, so which of them comes first is not settled; the test checks
  // the last name they share.
  EXPECT_EQ(provider.users().first().lastName, s("Last"));  // the earliest arrivals first

  provider.loadNextPage();
  EXPECT_EQ(provider.page(), 2);
  provider.searchUsers(s("odd"));
  EXPECT_EQ(provider.page(), 1);
  // The search ignores case and finds the 23 people named Odd. They fit on one page, so there is
  // no next one.
  EXPECT_EQ(provider.users().size(), 23);
  // The latest arrival is first again: the search has dropped the ascending order chosen above.
  EXPECT_EQ(provider.users().first().firstName, s("First45"));
  EXPECT_FALSE(provider.hasMore());

  provider.clearSearch();
  EXPECT_EQ(provider.searchText(), QString());
  EXPECT_EQ(provider.users().size(), 30);
  EXPECT_EQ(provider.users().first().firstName, s("First45"));
  EXPECT_TRUE(provider.hasMore());
}

TEST_F(OccupancyDataTest, AnUnreadableRowCostsOnlyItsOwnLine) {
  // Empties the list of reports first, so the one counted at the end comes from this test.
  ErrorReportingService::instance().reset();
  fortyFive();
  db().execute(s("UPDATE users_last_zone SET current_zone_timestamp = 'yesterday' WHERE user_id = 44"));
  OccupancyProvider provider(zoneNode(1));
  provider.getUsers();
  // Thirty rows were read and one could not be mapped, so 29 are shown. Whether more may follow
  // has to be judged by the rows read, since 29 shown would look like a last page.
  EXPECT_EQ(provider.users().size(), 29);
  // Second place goes to 43: the rows close up over the missing 44.
  EXPECT_EQ(provider.users()[1].firstName, s("First43"));
  EXPECT_TRUE(provider.hasMore()) << "a full page of rows still has a next page";
  ASSERT_EQ(ErrorReportingService::instance().recentReports().size(), 1);
}

// The occupant query fails while its table is away: a new sort, a search or a cleared search
// then shows nobody ("no_occupants_found"), not the list of the order before it.
TEST_F(OccupancyDataTest, AFailedReloadEmptiesTheList) {
  using database_helper::OccupancySort;
  using SortColumn = OccupancySort::Column;
  // Each case names a reload and runs it, since all three must end in the same empty state.
  const struct {
    const char* reload;
    std::function<void(OccupancyProvider&)> run;
  } cases[] = {
      {"sort", [](OccupancyProvider& p) { p.getUsers(false, OccupancySort{SortColumn::lastName, false}); }},
      {"search", [](OccupancyProvider& p) { p.searchUsers(s("odd")); }},
      {"cleared search", [](OccupancyProvider& p) { p.clearSearch(); }},
  };
  fortyFive();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reload);
    // A new provider for each case, so that one failure cannot colour the next.
    OccupancyProvider provider(zoneNode(1));
    // This gives each reload a filled list to lose, and the last case a search to clear.
    provider.searchUsers(s("e"));  // the people named Even
    ASSERT_EQ(provider.users().size(), 22);
    int notified = 0;
    QObject::connect(&provider, &OccupancyProvider::changed, [&] { ++notified; });
    // Renaming the table makes the query fail but keeps its rows.
    db().execute(s("ALTER TABLE users_last_zone RENAME TO users_last_zone_away"));
    c.run(provider);
    // The name is put back before the checks, so the next case finds its table again.
    db().execute(s("ALTER TABLE users_last_zone_away RENAME TO users_last_zone"));
    EXPECT_TRUE(provider.users().isEmpty());
    EXPECT_FALSE(provider.hasMore());
    EXPECT_FALSE(provider.isLoading());
    EXPECT_EQ(provider.page(), 1);
    // At least one, because the view must hear of the emptied list; how many more a reload sends
    // is left open.
    EXPECT_GE(notified, 1);
  }
}

// A next page that fails to load leaves the list and the page counter as they were, so the next
// scroll to the end reads that same page rather than the one after it.
TEST_F(OccupancyDataTest, AFailedNextPageIsReadAgainByTheNextScroll) {
  fortyFive();
  OccupancyProvider provider(zoneNode(1));
  provider.getUsers();
  ASSERT_EQ(provider.users().size(), 30);
  db().execute(s("ALTER TABLE users_last_zone RENAME TO users_last_zone_away"));
  provider.loadNextPage();
  db().execute(s("ALTER TABLE users_last_zone_away RENAME TO users_last_zone"));
  EXPECT_EQ(provider.users().size(), 30);
  // The counter may move on only with a page that was read. Had it gone to 2 here, the next scroll
  // would ask for page 3 and people 15 to 1 would be skipped.
  EXPECT_EQ(provider.page(), 1);
  EXPECT_FALSE(provider.isLoading());
  // If the failure cleared this flag, the loadNextPage() below would read nothing.
  ASSERT_TRUE(provider.hasMore()) << "the rest of the list is still to be read";

  provider.loadNextPage();
  ASSERT_EQ(provider.users().size(), 45);
  // Page 1 holds 45 down to 16, at indexes 0 to 29, so index 30 must be person 15.
  EXPECT_EQ(provider.users()[30].firstName, s("First15"));
  EXPECT_EQ(provider.users().last().firstName, s("First1"));
  EXPECT_FALSE(provider.hasMore());
}

TEST_F(OccupancyDataTest, AZoneWithoutAnIdHasNoOccupants) {
  fortyFive();
  // The id -1 is also what setZone uses for a map without an id. Neither the plain list nor a
  // search may then fall back to people of other zones.
  OccupancyProvider provider(zoneNode(-1));
  provider.getUsers();
  provider.searchUsers(s("odd"));
  EXPECT_TRUE(provider.users().isEmpty());
}

TEST_F(OccupancyDataTest, TheDetailRowsFollowEachNewReaderProfile) {
  zone(1, "Hall", QVariant());
  occupant(7, 1, s("2024-05-02 08:00:00"), "Nakamura");
  OccupancyDetailsState details;
  // The map has the shape zoneDescription gives, and setting it reads page 1 at once, so the row
  // is there on the next line.
  details.setZone({{s("id"), 1}, {s("title"), s("Hall (1)")}, {s("ids"), QVariantList{1}}});
  // Reads the rows anew at each call, because they are built from the profile of the moment. An
  // empty list gives an empty map, not a failed access.
  const auto row = [&details] { return details.rows().value(0).toMap(); };
  ASSERT_EQ(details.rows().size(), 1);
  EXPECT_EQ(row().value(s("name")).toString(), s("NAKAMURA FIRST7"));
  EXPECT_EQ(row().value(s("badgeLine")).toString(), AppLocalizations::translate("badge__") + s("B7"));

  int redrawn = 0;
  // Connected after setZone, so the signals of the first read are not counted.
  QObject::connect(&details, &OccupancyDetailsState::changed, [&redrawn] { ++redrawn; });
  run(prefs().setBool(s("first_name_first"), true));
  run(prefs().setBool(s("display_employee_no_instead"), true));
  ReaderProfileChangeStream::instance().setStatus();
  // The two preference writes and setStatus() together bring one redraw, and that one profile
  // carries both changes.
  EXPECT_EQ(redrawn, 1);
  // The occupants were not read again: the same user is written first name first, and the badge
  // line now shows the employee number.
  EXPECT_EQ(row().value(s("name")).toString(), s("FIRST7 NAKAMURA"));
  EXPECT_EQ(row().value(s("badgeLine")).toString(), AppLocalizations::translate("badge_no_") + s("E7"));
}

}  // namespace
}  // namespace ktr
