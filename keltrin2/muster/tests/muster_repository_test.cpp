// The muster queries on a real encrypted database: who is missing and who is safe, the counts,
// paging, searching, the sites and zones, the patch queries, the custom list SQL and the end of
// a muster in demo mode.

#include <gtest/gtest.h>

#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/muster/muster_repository.h"
#include "keltrin2/muster/tests/muster_fixture.h"

namespace ktr::muster_testing {
namespace {

// Fixture for the repository tests. MusterWorld supplies the database, the preferences and the row
// helpers. GoogleTest builds a new fixture for each test, so rows, preferences and flags set in
// one test must not be relied on in another. A test usually fills the site, adds people and muster
// rows, then compares the ids a query returns, in their order.
class MusterRepositoryTest : public MusterWorld {
 protected:
  MusterRepository repository_;
};

// Each person after Ada breaks or bends one condition of the missing list, so a failing id points
// at the condition that changed. Gus is the deliberate exception: his muster row is invisible, so
// he still counts as missing.
TEST_F(MusterRepositoryTest, APersonIsMissingOnlyWhileEveryConditionHolds) {
  standardSite();
  setPartition(1);
  person(1, "Ada", "Missing", 3, "2024-05-02 08:00:00", 1);        // all conditions hold
  person(2, "Ben", "Lobby", 2, "2024-05-02 08:01:00", 1);          // not a hazard area
  person(3, "Cy", "Vault", 4, "2024-05-02 08:02:00", 1);           // hazard area, not monitored
  person(4, "Di", "Nowhere", -1, "2024-05-02 08:03:00", 1);        // no zone
  person(5, "Ed", "Gone", 99, "2024-05-02 08:04:00", 1);           // a zone that does not exist
  // Flo's muster row belongs to site 2. It still takes her off the missing list, because no muster
  // site is set here and the row is visible.
  person(6, "Flo", "Mustered", 5, "2024-05-02 08:05:00", 1);       // a visible muster row (other site)
  person(7, "Gus", "Hidden", 5, "2024-05-02 08:06:00", 1);         // only an invisible muster row
  person(8, "Hal", "Elsewhere", 3, "2024-05-02 08:07:00", 2);      // another partition
  musterRow(6, s("1006"), "2024-05-02 09:00:00", 1, 6, 2);
  musterRow(6, s("1006"), "2024-05-02 09:03:00", 1, 6, 1);  // mustered twice is still one person
  musterRow(7, s("1007"), "2024-05-02 09:00:00", 0, 6, 1);
  // A muster row without a user must not hide everyone.
  insert(s("muster_activities"), {{s("badge_no"), s("x")}, {s("visible"), 1}, {s("zone_end_id"), 6}});

  // Gus entered his zone at 08:06 and Ada at 08:00, so the order is 7, 1. The count below must
  // agree with this list, since both are meant to apply the same conditions.
  const DbRows rows = repository_.getMusterMissingUsers(1);
  EXPECT_EQ(ids(rows), (QList<qint64>{7, 1})) << "newest zone entry first";
  EXPECT_EQ(repository_.updateMissingCount(), 2);
  // An assertion that stops the test, because the lines below index rows[1] and would read past
  // the end of a shorter list.
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[1].value(s("zone_name")).toString(), s("Laboratory"));
  EXPECT_EQ(rows[1].value(s("badge_no")).toString(), s("1001"));
  EXPECT_EQ(rows[1].value(s("picture")).toByteArray(), QByteArray("picture-of-1"));
}

// An empty list of monitored zones means that nobody can be missing, not that every zone is
// watched. The scanned list does not depend on monitored zones and still shows its records.
TEST_F(MusterRepositoryTest, WithoutMonitoredZonesNobodyIsMissingAndEveryVisibleRecordIsSafe) {
  standardSite();
  monitor("");
  person(1, "Ada", "Lab", 3, "2024-05-02 08:00:00");
  person(2, "Ben", "Safe", 3, "2024-05-02 08:00:00");
  musterRow(2, s("1002"), "2024-05-02 09:00:00", 1, 6, 2);
  // A muster row with user id -1 stands for a badge that matches no user. This one is invisible:
  // it leads the list because 09:01 is newer than Ben's 09:00, yet the count leaves it out and
  // gives 1.
  musterRow(-1, s("777"), "2024-05-02 09:01:00", 0, 9, 1);
  EXPECT_TRUE(repository_.getMusterMissingUsers(1).isEmpty());
  EXPECT_EQ(repository_.updateMissingCount(), 0);
  EXPECT_EQ(ids(repository_.getMusterScannedUsers(1)), (QList<qint64>{-1, 2}));
  // The count takes visible rows only (the list shows unknown badges whatever their flag).
  EXPECT_EQ(repository_.updateScannedCount(), 1);
}

// Ben's record is the newer one but lies at site 2. With site 1 in effect the list, the count and
// the newest record must all leave him out and agree on Ada, so the three queries need the same
// site filter.
TEST_F(MusterRepositoryTest, TheSiteInEffectScopesTheScannedListAndCounts) {
  standardSite();
  person(1, "Ada", "One", 3, "2024-05-02 08:00:00");
  person(2, "Ben", "Two", 3, "2024-05-02 08:00:00");
  musterRow(1, s("1001"), "2024-05-02 09:00:00", 1, 6, 1);
  musterRow(2, s("1002"), "2024-05-02 09:01:00", 1, 6, 2);
  setPref("muster_site_id", 1);
  EXPECT_EQ(ids(repository_.getMusterScannedUsers(1)), (QList<qint64>{1}));
  EXPECT_EQ(repository_.updateScannedCount(), 1);
  EXPECT_EQ(repository_.getUserFromId().id, 1);
  // No site and no monitored zones: the newest visible record of any site.
  setPref("muster_site_id", -1);
  // Emptying the monitored zones as well shows that the newest record is still found without them.
  // Ben's 09:01 now wins over Ada's 09:00 because no site narrows the search.
  monitor("");
  EXPECT_EQ(repository_.getUserFromId().id, 2);
}

// Rows 4 and 5 are the newest by time but fail a filter, so a query that picks the latest time
// first and filters afterwards would return the wrong person or none. Among the rows that qualify,
// 09:05 beats 09:00, and the tie at 09:05 goes to Abel before Zed.
TEST_F(MusterRepositoryTest, TheNewestRecordIsTheLatestVisibleRowOfTheSiteWithTiesByName) {
  standardSite();
  // The read has to give the right record with the time indexes in place too, since an index can
  // change the order in which SQLite meets tied rows.
  MusterRepository::ensureIndexes();
  setPref("muster_site_id", 1);
  person(1, "Ada", "Zed", 3, "2024-05-02 08:00:00");
  person(2, "Ben", "Abel", 3, "2024-05-02 08:00:00");
  person(3, "Cy", "Early", 3, "2024-05-02 08:00:00");
  person(4, "Di", "Hidden", 3, "2024-05-02 08:00:00");
  person(5, "Ed", "Elsewhere", 3, "2024-05-02 08:00:00");
  musterRow(3, s("1003"), "2024-05-02 09:00:00", 1, 6, 1);
  musterRow(1, s("1001"), "2024-05-02 09:05:00", 1, 6, 1);
  musterRow(2, s("1002"), "2024-05-02 09:05:00", 1, 6, 1);
  musterRow(4, s("1004"), "2024-05-02 09:10:00", 0, 6, 1);  // newer, but of a finished muster
  musterRow(5, s("1005"), "2024-05-02 09:20:00", 1, 6, 2);  // newer, but of another site
  EXPECT_EQ(repository_.getUserFromId().id, 2) << "same time: last name first";
}

// All three rows share user id -1, so grouping by user would merge the two badges into one entry.
// Grouping by badge number gives A-1 once and A-2 once: two list rows and a count of 2 from three
// scans.
TEST_F(MusterRepositoryTest, UnknownBadgesAreListedAndCountedOncePerNumber) {
  standardSite();
  setPref("muster_site_id", 1);
  musterRow(-1, s("A-1"), "2024-05-02 09:00:00", 1, 6, 1);
  musterRow(-1, s("A-2"), "2024-05-02 09:01:00", 1, 6, 1);
  musterRow(-1, s("A-2"), "2024-05-02 09:02:00", 1, 6, 1);
  const DbRows rows = repository_.getMusterScannedUsers(1);
  // The size is asserted before rows[0] is read below. A-2 comes first because its group carries
  // the time of its latest scan, 09:02, against 09:01 for its earlier one and 09:00 for A-1.
  ASSERT_EQ(rows.size(), 2);
  for (const DbRow& row : rows) {
    EXPECT_EQ(row.value(s("first_name")).toString(), s("Unknown"));
    EXPECT_EQ(row.value(s("last_name")).toString(), s("User"));
  }
  EXPECT_EQ(rows[0].value(s("badge_no")).toString(), s("A-2"));
  EXPECT_EQ(rows[0].value(s("timestamp")).toString(), s("2024-05-02 09:02:00")) << "the group's newest scan";
  EXPECT_EQ(repository_.updateScannedCount(), 2);
}

// The typed text is matched in two forms, so that a name is found whether or not it is written
// with a space. "Mc Donald" is bound as typed and as "mcdonald", lower-cased with the space
// removed; the second form is what finds Bob McDonald.
TEST_F(MusterRepositoryTest, ASearchTextIsBoundAsAPrefixAndInItsCompactForm) {
  standardSite();
  person(1, "Ann", "Mc Donald", 3, "2024-05-02 08:00:00");
  person(2, "Bob", "McDonald", 2, "2024-05-02 08:01:00");
  person(3, "Cat", "Other", 3, "2024-05-02 08:02:00");
  const MusterRepository::Sql sql = repository_.getMusterMissingSql(s("Mc Donald"), 1);
  // Each form is bound twice. The percent sign stands only at the end, which makes every pattern a
  // prefix match. The order of the arguments must follow the order of the placeholders in the
  // statement.
  EXPECT_EQ(sql.arguments, (DbArgs{s("Mc Donald%"), s("Mc Donald%"), s("mcdonald%"), s("mcdonald%")}));
  // The typed text must not appear in the SQL itself; it may reach SQLite only as a bound value.
  EXPECT_FALSE(sql.text.contains(s("Donald")));
  // Without the missing-only switch every user is searched, wherever they are.
  EXPECT_EQ(ids(repository_.getMusterMissingUsers(1, s("Mc Donald"))), (QList<qint64>{2, 1}));
  // With the switch on, the search keeps the conditions of the missing list. Bob is in zone 2,
  // which is not a hazard area, so he drops out and Ann remains.
  setFlag("muster_enable_missing_search", true);
  EXPECT_EQ(ids(repository_.getMusterMissingUsers(1, s("Mc Donald"))), (QList<qint64>{1}));
  // A quote in the text is only text.
  EXPECT_TRUE(repository_.getMusterMissingUsers(1, s("x' OR 1=1 --")).isEmpty());
}

// Seventy missing people fill two pages of 30 and one of 10. Page 4 lies past the end and is
// empty, and page 0 is treated as page 1.
TEST_F(MusterRepositoryTest, PagesHoldThirtyRowsFromTheirOffset) {
  standardSite();
  // The minute is i % 60, so people 61 to 70 repeat the times of people 1 to 10. The last names
  // differ, which settles those ties; without that, a row could move between pages from one query
  // to the next.
  for (int i = 1; i <= 70; ++i) {
    person(i, "P", qPrintable(QString::number(1000 + i)), 3,
           qPrintable(QStringLiteral("2024-05-02 08:%1:00").arg(i % 60, 2, 10, QLatin1Char('0'))));
  }
  struct Case {
    int page;
    qsizetype rows;
  };
  for (const Case& c : {Case{0, 30}, Case{1, 30}, Case{2, 30}, Case{3, 10}, Case{4, 0}}) {
    EXPECT_EQ(repository_.getMusterMissingUsers(c.page).size(), c.rows) << "page " << c.page;
  }
  EXPECT_EQ(ids(repository_.getMusterMissingUsers(0)), ids(repository_.getMusterMissingUsers(1)));
  QList<qint64> all;
  for (int page = 1; page <= 3; ++page) all += ids(repository_.getMusterMissingUsers(page));
  // The three pages hold 30, 30 and 10 rows. Seventy distinct ids among seventy rows leaves no
  // room for a repeat, and so none for a gap.
  EXPECT_EQ(QSet<qint64>(all.begin(), all.end()).size(), 70) << "no row twice, none skipped";
}

// The paged reads must return the same rows in the same order as the single SQL statement, which
// serves here as the reference. A change to the sort order or the conditions of one form has to be
// made in the other as well.
TEST_F(MusterRepositoryTest, KeysFirstGivesTheRowsOfTheSingleStatementInItsOrder) {
  standardSite();
  for (int i = 1; i <= 40; ++i) {
    // Times and last names repeat; first names do not, so that the order is one order.
    person(i, qPrintable(QStringLiteral("P%1").arg(i)), qPrintable(QStringLiteral("N%1").arg(i % 7)), i % 2 ? 3 : 5,
           qPrintable(QStringLiteral("2024-05-02 08:%1:00").arg(i % 13, 2, 10, QLatin1Char('0'))));
    // Every third person is mustered, 13 of the 40, which leaves 27 missing. Page 1 therefore
    // holds all of them, and page 2 checks that both forms return nothing past the end.
    if (i % 3 == 0) {
      musterRow(i, QString::number(1000 + i),
                qPrintable(QStringLiteral("2024-05-02 09:%1:00").arg(i, 2, 10, QLatin1Char('0'))), 1, 6, 1);
    }
  }
  // Reader times in another order than zone times, some of them unknown.
  db().execute(s("UPDATE users_last_zone SET last_seen_timestamp = CASE WHEN user_id % 5 = 0 THEN NULL ELSE "
                 "'2024-05-02 07:' || printf('%02d', user_id % 11) || ':00' END"));
  MusterRepository::ensureIndexes();  // so the pages walk their time indexes
  // The flag swaps the time that sorts the list. By reader time, users 5 and 40 both have an
  // unknown time and the last name N5, so only their first names, P5 and P40, can put them in
  // order.
  for (const bool byReader : {false, true}) {
    setFlag("show_and_sort_by_last_reader_scan", byReader);
    for (int page = 1; page <= 2; ++page) {
      const MusterRepository::Sql missing = repository_.getMusterMissingSql(QString(), page, true);
      const DbRows expected = db().rawQuery(missing.text, missing.arguments);
      const DbRows actual = repository_.getMusterMissingUsers(page);
      // The ids are asserted first because the loop below uses one index for both lists. Picture
      // and time are then compared row by row, which would show a column attached to the wrong
      // person.
      ASSERT_EQ(ids(actual), ids(expected)) << "page " << page << (byReader ? " by reader" : "");
      for (qsizetype i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].value(s("picture")), expected[i].value(s("picture")));
        EXPECT_EQ(actual[i].value(s("timestamp")), expected[i].value(s("timestamp")));
      }
    }
  }
  // The scanned list gets the same comparison. Its 13 rows have distinct times, minutes 03 to 39,
  // so the order needs no tie rule; page 2 is empty again.
  for (int page = 1; page <= 2; ++page) {
    const MusterRepository::Sql scanned = repository_.getMusterScannedSql(QString(), page, true);
    const DbRows expectedScanned = db().rawQuery(scanned.text, scanned.arguments);
    const DbRows actualScanned = repository_.getMusterScannedUsers(page);
    ASSERT_EQ(ids(actualScanned), ids(expectedScanned));
    for (qsizetype i = 0; i < actualScanned.size(); ++i) {
      EXPECT_EQ(actualScanned[i].value(s("picture")), expectedScanned[i].value(s("picture")));
    }
  }
}

// Guards the speed of the queries rather than their results, by reading the plan SQLite reports.
// The checks match SQLite's own wording, so an SQLite upgrade that rephrases its plans can fail
// this test although the queries are unchanged.
TEST_F(MusterRepositoryTest, ThePagesQueriesReadTheirRowsThroughIndexes) {
  standardSite();
  person(1, "Ada", "One", 3, "2024-05-02 08:00:00");
  MusterRepository::ensureIndexes();
  // Joins the plan's detail lines into one text to search in. EXPLAIN QUERY PLAN describes a
  // statement without running it, so no search values are needed.
  const auto plan = [](const QString& sql) {
    QStringList steps;
    for (const DbRow& row : db().rawQuery(s("EXPLAIN QUERY PLAN ") + sql)) steps << row.value(s("detail")).toString();
    return steps.join(u'\n');
  };
  const QString missing = plan(repository_.getMusterMissingSql(QString(), 1, false).text);
  EXPECT_TRUE(missing.contains(s("USING INDEX users_last_zone_zone_user"))) << missing.toStdString();
  EXPECT_FALSE(missing.contains(s("SCAN users_last_zone"))) << missing.toStdString();
  // This text is also the start of "SCAN users_last_zone", so it rules out a walk through either
  // table.
  EXPECT_FALSE(missing.contains(s("SCAN users"))) << missing.toStdString();
  // A page's keys: the people walked newest first, only the ties on the same time sorted by name.
  for (const bool byReader : {false, true}) {
    setFlag("show_and_sort_by_last_reader_scan", byReader);
    const QString keys = plan(repository_.getMusterMissingKeysSql(1));
    const QString index = byReader ? s("users_last_zone_last_seen_time") : s("users_last_zone_current_zone_time");
    // A scan is wanted here, unlike above: walking the time index in its order yields the newest
    // people first. Either wording will do, since SQLite says COVERING when the index alone holds
    // every column needed.
    EXPECT_TRUE(keys.contains(s("SCAN users_last_zone USING INDEX ") + index) ||
                keys.contains(s("SCAN users_last_zone USING COVERING INDEX ") + index))
        << keys.toStdString();
    // The first sort term, the time, then comes from the index, and SQLite sorts just the
    // remaining two terms within equal times. Without this it would have to sort the whole list
    // before it could return one page.
    EXPECT_TRUE(keys.contains(s("FOR LAST 2 TERMS OF ORDER BY"))) << keys.toStdString();
  }
  setPref("muster_site_id", 1);
  const QString scanned = plan(repository_.getMusterScannedSql(QString(), 1, false).text);
  // The check accepts any index whose name begins with muster_activities_site_. What matters is
  // that the rows are looked up by site and not found by reading the whole table.
  EXPECT_TRUE(scanned.contains(s("SEARCH m_log USING INDEX muster_activities_site_")) ||
              scanned.contains(s("SEARCH m_log USING COVERING INDEX muster_activities_site_")))
      << scanned.toStdString();
  const QString newest = plan(MusterRepository::getNewestRecordKeySql());
  EXPECT_TRUE(newest.contains(s("INDEX muster_activities_site_time"))) << newest.toStdString();
  EXPECT_TRUE(newest.contains(s("FOR LAST 2 TERMS OF ORDER BY"))) << newest.toStdString();
}

// The entry with id -1 is added to the two stored sites and has to stay last. The word "(Default)"
// is put on by listedName, which compares the entry with the profile's site, so the mark moves
// from -1 to 2 as soon as the preference changes.
TEST_F(MusterRepositoryTest, SitesEndWithNoSiteAndNameTheProfilesOwnAsDefault) {
  standardSite();
  QList<MusterSites> sites = repository_.getAllMusterSites();
  ASSERT_EQ(sites.size(), 3);
  EXPECT_EQ(sites.last(), (MusterSites{-1, s("No Muster Site")}));
  EXPECT_EQ(MusterRepository::listedName(sites.last()), s("No Muster Site (Default)"));
  setPref("muster_site_id", 2);
  sites = repository_.getAllMusterSites();
  EXPECT_EQ(sites[1], (MusterSites{2, s("North site")})) << "the stored name stays plain";
  EXPECT_EQ(MusterRepository::listedName(sites[1]), s("North site (Default)"));
  EXPECT_EQ(MusterRepository::listedName(sites.last()), s("No Muster Site"));
}

// The "No Muster Site" entry belongs to no partition and is kept under each selection. With 5
// selected just site 2 joins it, with 6 just site 3; with -1 all three sites do, which makes four
// entries.
TEST_F(MusterRepositoryTest, WithAPartitionSelectedOnlyItsSitesAreListed) {
  standardSite();
  db().execute(s("UPDATE muster_sites SET partition_id = 5 WHERE id = 2"));
  insert(s("muster_sites"), {{s("id"), 3}, {s("partition_id"), 6}, {s("name"), s("East site")}});
  setPref("selected_partition_id", 5);
  EXPECT_EQ(repository_.getAllMusterSites(), (QList<MusterSites>{{2, s("North site")}, {-1, s("No Muster Site")}}));
  setPref("selected_partition_id", 6);
  EXPECT_EQ(repository_.getAllMusterSites(), (QList<MusterSites>{{3, s("East site")}, {-1, s("No Muster Site")}}));
  // None selected: every site.
  setPref("selected_partition_id", -1);
  EXPECT_EQ(repository_.getAllMusterSites().size(), 4);
}

// Without a site, zone 7 is included beside zones 3 to 6, giving five. With site 1 it drops out,
// and the remaining zones come in name order, not in order of id.
TEST_F(MusterRepositoryTest, ZonesOfTheSiteInEffect) {
  standardSite();
  zone(7, "Annex", true);  // a hazard area of no site
  EXPECT_EQ(repository_.getMusterPointZones(), (QList<KTRZone>{{6, s("Assembly point")}}));
  EXPECT_EQ(repository_.getMonitoredZonesFiltered().size(), 5) << "hazard areas and muster points of every site";
  setPref("muster_site_id", 1);
  const QList<KTRZone> zones = repository_.getMonitoredZonesFiltered();
  EXPECT_EQ(zones, (QList<KTRZone>{{6, s("Assembly point")}, {3, s("Laboratory")}, {4, s("Vault")}, {5, s("Warehouse")}}));
  setPref("muster_site_id", 2);
  EXPECT_TRUE(repository_.getMusterPointZones().isEmpty());
}

TEST_F(MusterRepositoryTest, DeletedActivitiesAreLeftOutByTheirOwnIds) {
  standardSite();
  setPref("muster_site_id", 1);
  person(1, "Ada", "One", 3, "2024-05-02 08:00:00");
  person(2, "Ben", "Two", 3, "2024-05-02 08:00:00");
  const qint64 first = musterRow(1, s("1001"), "2024-05-02 09:00:00", 1, 6, 1);
  const qint64 second = musterRow(2, s("1002"), "2024-05-02 09:01:00", 1, 6, 1);
  // The deleted id equals user 1's id: user 1 stays, the deleted activity goes.
  ASSERT_EQ(first, 1);
  // Activities 1 and 2 are given and 2 is named as deleted, so only the person of activity 1 is
  // returned to be added.
  EXPECT_EQ(recordIds(repository_.getMusteredUsersToAdd({first, second}, {second})), (QList<qint64>{1}));
  EXPECT_EQ(repository_.getMusteredUsersToRemove({first, second}), (QList<qint64>{1, 2}));
  // User 3 has no muster row and is left out of the answer. The same holds below for zone 2, which
  // is not a hazard area, and for user 1, who was not asked for.
  EXPECT_EQ(repository_.checkUsersMustered({userWithId(2), userWithId(3)}), (QList<qint64>{2}));
  EXPECT_EQ(repository_.getHazardZonesOnly({{2, {}}, {3, {}}, {5, {}}}), (QList<qint64>{3, 5}));
  EXPECT_EQ(recordIds(repository_.getUsersLastZones({2})), (QList<qint64>{2}));
}

TEST_F(MusterRepositoryTest, ACustomListLineComesFromTheProfilesQuery) {
  standardSite();
  person(1, "Ada", "One", 3, "2024-05-02 08:00:00");
  // The custom SQL runs as a subselect inside the list query. It has no FROM of its own and takes
  // users from the row being listed, so it is worked out anew for each person.
  setPref("muster_custom_list_sql", s("SELECT 'Desk ' || users.employee_no"));
  const DbRows rows = repository_.getMusterMissingUsers(1);
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows.first().value(s("muster_custom_list_display")).toString(), s("Desk E-1"));
  EXPECT_TRUE(repository_.usesCustomListSql());
  EXPECT_TRUE(ui_->toasts.isEmpty());
}

// Custom SQL that fails must not cost the user the list. The page is read without it, one toast is
// shown and the preference is emptied, so that the next read starts clean.
TEST_F(MusterRepositoryTest, ABadCustomListSqlIsDroppedOnceAndThePageStillLoads) {
  expectQueryFailures();
  standardSite();
  person(1, "Ada", "One", 3, "2024-05-02 08:00:00");
  struct Case {
    const char* sql;
    const char* why;
  };
  // The second text closes the parenthesis around the subselect, adds a DELETE and opens another
  // parenthesis to match the rest. It must be turned down like the first one, and the user must
  // still be there at the end.
  for (const Case& c : {Case{"SELECT nothing FROM nowhere", "fails to prepare"},
                        Case{"SELECT 1); DELETE FROM users; SELECT (1", "a second statement that writes"}}) {
    // Toasts are cleared for each case, so that the count of one below belongs to this case alone.
    ui_->toasts.clear();
    setPref("muster_custom_list_sql", s(c.sql));
    EXPECT_EQ(ids(repository_.getMusterMissingUsers(1)), (QList<qint64>{1})) << c.why;
    EXPECT_EQ(ui_->toasts, QStringList{s("BAD SUBSELECT SQL QUERY")}) << c.why;
    EXPECT_TRUE(prefs().getString(s("muster_custom_list_sql")).isEmpty()) << c.why;
    // The second read finds the preference empty and therefore succeeds without another toast.
    EXPECT_EQ(ids(repository_.getMusterMissingUsers(1)), (QList<qint64>{1}));
    EXPECT_EQ(ui_->toasts.size(), 1) << "one toast";
  }
  EXPECT_EQ(select(s("SELECT id FROM users")).size(), 1) << "nothing was deleted";
}

// Only a statement that carried the custom SQL may blame it: when the page's plain key query fails
// after a read that used the custom SQL, the page is empty for now and the SQL stays.
TEST_F(MusterRepositoryTest, APlainQueryThatFailsAfterACustomOneLeavesTheCustomSql) {
  expectQueryFailures();
  standardSite();
  person(1, "Ada", "One", 3, "2024-05-02 08:00:00");
  const QString custom = s("SELECT 'Desk ' || users.employee_no");
  setPref("muster_custom_list_sql", custom);
  // One good read with the custom SQL comes first, so that the repository has used it by the time
  // the plain query fails. Only then can the test tell whether the failure is blamed on the right
  // statement.
  ASSERT_EQ(ids(repository_.getMusterMissingUsers(1)), (QList<qint64>{1}));
  ASSERT_TRUE(repository_.usesCustomListSql());
  // A table every missing-list query joins goes: the key query fails before any custom column.
  db().execute(s("DROP TABLE readers"));
  DbRows rows;
  EXPECT_NO_THROW(rows = repository_.getMusterMissingUsers(1));
  EXPECT_TRUE(rows.isEmpty());
  EXPECT_TRUE(ui_->toasts.isEmpty());
  EXPECT_EQ(prefs().getString(s("muster_custom_list_sql")), custom);
}

// In demo mode the finish is carried out on the local records: they become invisible and get a
// deletion time. It is noted in activity_log but not put in activity_queue.
TEST_F(MusterRepositoryTest, AFinishInDemoModeHidesOnlyTheSitesRecordsAndQueuesNothing) {
  DatabaseFfi& demo = enterDemoMode();
  const auto row = [&demo](qint64 id, qint64 site, int visible) {
    demo.insert(s("muster_activities"), {{s("id"), id}, {s("user_id"), id}, {s("badge_no"), QString::number(id)},
                                         {s("visible"), visible}, {s("muster_site_id"), site}});
  };
  row(1, 1, 1);
  row(2, 1, 1);
  row(3, 2, 1);
  setPref("muster_site_id", 1);
  // Site 1 is in effect, so rows 1 and 2 are hidden and row 3 of site 2 keeps both its visible
  // flag and its empty deletion time.
  EXPECT_TRUE(app_testing::run(repository_.finishMuster()));
  const DbRows rows = demo.rawQuery(s("SELECT id, visible, deleted_at FROM muster_activities ORDER BY id"));
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0].value(s("visible")).toInt(), 0);
  EXPECT_FALSE(rows[0].value(s("deleted_at")).isNull());
  EXPECT_EQ(rows[1].value(s("visible")).toInt(), 0);
  EXPECT_EQ(rows[2].value(s("visible")).toInt(), 1) << "another site's record";
  EXPECT_TRUE(rows[2].value(s("deleted_at")).isNull());
  EXPECT_EQ(demo.rawQuery(s("SELECT id FROM activity_queue")).size(), 0);
  EXPECT_EQ(demo.rawQuery(s("SELECT id FROM activity_log WHERE request = 'FINISH_MUSTER'")).size(), 1);
  // With no site in effect every visible record goes.
  setPref("muster_site_id", -1);
  EXPECT_TRUE(app_testing::run(repository_.finishMuster()));
  EXPECT_EQ(demo.rawQuery(s("SELECT id FROM muster_activities WHERE visible <> 0")).size(), 0);
}

// Outside demo mode the finish leaves the local muster rows as they are and queues one request
// carrying the site id. The row at site 4 therefore still counts as visible afterwards.
TEST_F(MusterRepositoryTest, AFinishOutsideDemoModeQueuesTheRequestForTheSite) {
  DemoMode::install({});
  // Demo mode is installed and then cleared, so that finishMuster takes the queueing path whatever
  // state came before.
  app_testing::run(DemoMode::instance().clearDemoMode());
  setPref("muster_site_id", 4);
  musterRow(1, s("1001"), "2024-05-02 09:00:00", 1, 6, 4);
  EXPECT_TRUE(app_testing::run(repository_.finishMuster()));
  const DbRows queued = select(s("SELECT request, message_content FROM activity_queue"));
  ASSERT_EQ(queued.size(), 1);
  EXPECT_EQ(queued.first().value(s("request")).toString(), s("FINISH_MUSTER"));
  EXPECT_TRUE(queued.first().value(s("message_content")).toString().contains(s("&muster_site_id=4")));
  EXPECT_EQ(select(s("SELECT id FROM muster_activities WHERE visible = 1")).size(), 1) << "the server hides them";
}

}  // namespace
}  // namespace ktr::muster_testing
