// The muster view model on a real database: set-up, paging, and how a synchronisation, a scan
// and the operator's edits reach the two lists.

#include <gtest/gtest.h>

#include "keltrin2/muster/muster_view_model.h"
#include "keltrin2/muster/tests/muster_fixture.h"

namespace ktr::muster_testing {
namespace {

// Runs the muster view model against a real database. A typical test writes people and zones
// through the fixture, stores the site in the preferences and calls setupMuster to fill the
// missing and scanned lists. It then changes the tables and tells the model through
// updateMusterLists or handleUserScanned; the rows have to be written first, because the message
// carries ids and not the records. A planted record that no table holds shows whether a list was
// patched or reloaded, since a reload loses it. The sort and list model tests hand records over
// directly and need no tables.
class MusterViewModelTest : public MusterWorld {
 protected:
  // `missing` people in the Laboratory, a minute apart, the newest first in the list.
  void seedMissing(int missing) {
    standardSite();
    setPref("muster_site_id", 1);
    // The id sets the time, so a higher id is a newer record: person 45 gets 00:45:00 and person
    // 60 gets 01:00:00. The hour has one digit after the fixed 0, so `missing` must stay below
    // 600.
    for (int i = 1; i <= missing; ++i) {
      person(i, "P", qPrintable(QStringLiteral("L%1").arg(i, 3, 10, QLatin1Char('0'))), 3,
             qPrintable(QStringLiteral("2024-05-02 0%1:%2:00").arg(i / 60).arg(i % 60, 2, 10, QLatin1Char('0'))));
    }
  }
  // Builds the message of a synchronisation without touching the tables; the caller writes the
  // rows that the ids name.
  static UpdateDBResult changed(const char* table, QList<qint64> inserted, QList<qint64> deleted = {}) {
    UpdateDBResult result(QString(), true, s(table));
    result.inserted = std::move(inserted);
    result.deleted = std::move(deleted);
    return result;
  }
  // A record that is in no table: it stays only while its list is patched, not reloaded.
  static UserInfo marker() {
    UserInfo user;
    user.id = 9999;
    user.badgeNo = s("marker");
    user.timestamp = s("2030-01-01 00:00:00");
    return user;
  }
  static bool listed(const QList<UserInfo>& records, qint64 id) {
    return std::any_of(records.cbegin(), records.cend(), [id](const UserInfo& user) { return user.id == id; });
  }

  MusterViewModel model_;
};

TEST_F(MusterViewModelTest, SetUpMonitorsEveryZoneAndPicksTheFirstMusterPoint) {
  seedMissing(3);
  // Starts from an empty selection, so the zones expected below can only come from the set-up
  // itself.
  monitor("");
  setPref("muster_site_id", 1);
  model_.setupMuster();
  EXPECT_EQ(MusterHelper::getMonitoredZones(), s("6,3,4,5"));
  EXPECT_EQ(MusterHelper::getMusterPointId(), 6);
  EXPECT_EQ(recordIds(model_.missingRecords()), (QList<qint64>{3, 2, 1}));
  EXPECT_EQ(model_.missingCount(), 3);
  EXPECT_FALSE(model_.hasMoreMissing());
  EXPECT_FALSE(model_.isMissingListLoading());
  EXPECT_TRUE(model_.isScannedListEmpty());
  EXPECT_EQ(model_.missingModel()->count(), 3);
}

TEST_F(MusterViewModelTest, WithoutAMusterPointTheChoiceSaysSoAndNothingIsStored) {
  seedMissing(1);
  // Site 2 has no muster point here. The choice then holds one placeholder entry with id -1, and
  // the stored muster point reads -1 as well.
  setPref("muster_site_id", 2);
  model_.setupMuster();
  EXPECT_EQ(model_.musterPointZones(), (QList<KTRZone>{{-1, s("No muster point set")}}));
  EXPECT_EQ(MusterHelper::getMusterPointId(), -1);
}

TEST_F(MusterViewModelTest, AFullPageMayBeFollowedAndTheNextOneIsAppended) {
  seedMissing(45);
  model_.setupMuster();
  // A page holds 30 records. The first comes back full, so more may follow; the second brings the
  // other 15 and, being short, ends the paging.
  EXPECT_EQ(model_.missingRecords().size(), 30);
  EXPECT_TRUE(model_.hasMoreMissing());
  // Moving to the next page and loading it are separate steps, and the rows are appended by the
  // second.
  model_.nextMissingPage();
  model_.getMissingList();
  EXPECT_EQ(model_.missingRecords().size(), 45);
  EXPECT_FALSE(model_.hasMoreMissing());
  EXPECT_EQ(model_.missingModel()->count(), 45);
}

// Pins the limit at ten changed activities. With 10 the marker stays, giving 11 scanned rows and 2
// of the 12 people still missing; with 11 the list is read again, giving 11 rows without the
// marker and 1 person missing.
TEST_F(MusterViewModelTest, TenChangedActivitiesArePatchedElevenReloadTheScannedList) {
  for (const int changedCount : {10, 11}) {
    SCOPED_TRACE(changedCount);
    seedMissing(12);
    model_.setupMuster();
    model_.addScannedUser(marker());
    QList<qint64> activities;
    for (int i = 1; i <= changedCount; ++i) activities << musterRow(i, QString::number(1000 + i), "2024-05-02 09:00:00", 1, 6, 1);
    model_.updateMusterLists({changed("muster_activities", activities)});
    EXPECT_EQ(listed(model_.scannedRecords(), 9999), changedCount <= 10) << "patched keeps the marker";
    EXPECT_EQ(model_.scannedRecords().size(), changedCount + (changedCount <= 10 ? 1 : 0));
    EXPECT_EQ(model_.missingRecords().size(), 12 - changedCount);
    // The count leaves the marker out: after a patch of 10 the list has 11 rows, yet the count is
    // 10.
    EXPECT_EQ(model_.scannedCount(), changedCount);
    // A fresh world for the next round.
    emptySite();
    // The same model serves both rounds, so its lists have to be emptied along with the tables.
    model_.clearAllRecords();
  }
}

// Pins the limit on the other side: here the number of missing rows already loaded decides, not
// the number of changes. Both rounds change a single activity.
TEST_F(MusterViewModelTest, NineLoadedMissingRowsReloadTenArePatched) {
  for (const int loaded : {9, 10}) {
    SCOPED_TRACE(loaded);
    MusterViewModel model;
    seedMissing(loaded);
    model.setupMuster();
    // One record added and one removed leave the size at 9 or 10, so the limit is tested exactly.
    // The two edits also give opposite signs of a reload: the marker vanishes and person 1
    // returns.
    model.addMissingRecords({marker()});
    model.removeMissingUser(1);
    ASSERT_EQ(model.missingRecords().size(), loaded);
    model.nextScannedPage();
    const qint64 activity = musterRow(2, s("1002"), "2024-05-02 09:00:00", 1, 6, 1);
    model.updateMusterLists({changed("muster_activities", {activity})});
    EXPECT_EQ(listed(model.missingRecords(), 9999), loaded >= 10) << "patched keeps the marker";
    EXPECT_FALSE(listed(model.missingRecords(), 2)) << "the mustered person left";
    EXPECT_EQ(listed(model.missingRecords(), 1), loaded < 10) << "a reload brings back the row removed by hand";
    EXPECT_TRUE(listed(model.scannedRecords(), 2));
    emptySite();
  }
}

TEST_F(MusterViewModelTest, AMoveIntoAMonitoredHazardZoneIsMissingIntoAnUnmonitoredOneIsNot) {
  seedMissing(12);
  // Both start in zone 2, which is not monitored, so neither is missing until the moves below.
  person(50, "Mo", "Mover", 2, "2024-05-02 07:00:00");
  person(51, "Ux", "Unwatched", 2, "2024-05-02 07:00:00");
  setPref("muster_site_id", 1);
  model_.setupMuster();
  monitor("3,5");  // zone 4, a hazard area of the site, is not monitored
  // The second set-up must keep the narrowed selection. If it went back to all zones, person 51
  // would be listed after moving to zone 4.
  model_.setupMuster();
  ASSERT_FALSE(listed(model_.missingRecords(), 50));
  db().execute(s("UPDATE users_last_zone SET zone_id = 5, current_zone_timestamp = '2024-05-02 10:00:00' WHERE user_id = 50"));
  db().execute(s("UPDATE users_last_zone SET zone_id = 4 WHERE user_id = 51"));
  db().execute(s("UPDATE users_last_zone SET zone_id = 4 WHERE user_id = 3"));
  // For users_last_zone the ids are those of the users, as in the updates above; for
  // muster_activities the tests pass what musterRow returned.
  model_.updateMusterLists({changed("users_last_zone", {50, 51, 3})});
  EXPECT_TRUE(listed(model_.missingRecords(), 50));
  EXPECT_FALSE(listed(model_.missingRecords(), 51)) << "an unmonitored hazard area";
  EXPECT_FALSE(listed(model_.missingRecords(), 3)) << "left for an unmonitored hazard area";
  // Twelve were missing, person 50 joined and person 3 left: 12 + 1 - 1 = 12.
  EXPECT_EQ(model_.missingCount(), 12);
}

TEST_F(MusterViewModelTest, AnUnknownBadgeReloadsOnlyTheScannedList) {
  seedMissing(40);
  model_.setupMuster();
  model_.nextMissingPage();
  model_.getMissingList();
  ASSERT_EQ(model_.missingRecords().size(), 40);
  // Moves the scanned list on, so that page 1 below shows a reset and not a page that was never
  // left.
  model_.nextScannedPage();
  model_.addMissingRecords({marker()});
  // User id -1 with a badge number is a scan that matches no person, so there is no missing row to
  // take out and the missing list can stay as it is.
  musterRow(-1, s("X-1"), "2024-05-02 09:00:00", 1, 6, 1);
  model_.handleUserScanned(-1);
  EXPECT_EQ(model_.scannedPage(), 1);
  EXPECT_EQ(model_.missingPage(), 2) << "the missing list keeps its place";
  EXPECT_TRUE(listed(model_.missingRecords(), 9999));
  ASSERT_EQ(model_.scannedRecords().size(), 1);
  EXPECT_EQ(model_.scannedRecords().first().badgeNo, s("X-1"));
  EXPECT_EQ(model_.scannedCount(), 1);
}

TEST_F(MusterViewModelTest, AScanOfAPersonAlreadySafeReplacesTheirRecord) {
  seedMissing(3);
  model_.setupMuster();
  musterRow(1, s("1001"), "2024-05-02 09:00:00", 1, 6, 1);
  model_.handleUserScanned(1);
  musterRow(2, s("1002"), "2024-05-02 09:05:00", 1, 6, 1);
  model_.handleUserScanned(2);
  // The third scan is person 1 again. Their record moves to the top with the new time instead of
  // appearing twice, so three scans still count two people.
  musterRow(1, s("1001"), "2024-05-02 09:10:00", 1, 6, 1);
  model_.handleUserScanned(1);
  EXPECT_EQ(recordIds(model_.scannedRecords()), (QList<qint64>{1, 2}));
  EXPECT_EQ(model_.scannedRecords().first().timestamp, s("2024-05-02 09:10:00"));
  EXPECT_EQ(model_.scannedCount(), 2);
}

TEST_F(MusterViewModelTest, RecordsWithoutATimeSortFirstThenTheNewest) {
  UserInfo none;
  none.id = 1;
  UserInfo old;
  old.id = 2;
  old.setTimeStamp(s("2024-05-02 08:00:00"));
  UserInfo recent;
  recent.id = 3;
  recent.setTimeStamp(s("2024-05-02 09:00:00"));
  // Added in an order that differs from the expected one, so the result depends on the sort.
  model_.addScannedRecords({old, recent, none});
  model_.sortScannedRecords();
  EXPECT_EQ(recordIds(model_.scannedRecords()), (QList<qint64>{1, 3, 2}));
}

TEST_F(MusterViewModelTest, AFinishInDemoModeEmptiesTheScannedListAndEveryoneIsMissingAgain) {
  DatabaseFfi& demo = enterDemoMode();
  demo.insert(s("zones"), {{s("id"), 3}, {s("name"), s("Laboratory")}, {s("is_hazard_area"), 1}});
  demo.insert(s("users"), {{s("id"), 1}, {s("first_name"), s("Ada")}, {s("last_name"), s("One")}});
  // This row survives the finish and still places person 1 in monitored zone 3, which is why they
  // count as missing again once the scan no longer hides them.
  demo.insert(s("users_last_zone"), {{s("user_id"), 1}, {s("zone_id"), 3}, {s("current_zone_timestamp"), s("2024-05-02 08:00:00")}});
  demo.insert(s("muster_activities"), {{s("user_id"), 1}, {s("badge_no"), s("1")}, {s("visible"), 1}, {s("muster_site_id"), 1}});
  monitor("3");
  setPref("muster_site_id", 1);
  model_.setupMuster();
  ASSERT_EQ(recordIds(model_.scannedRecords()), (QList<qint64>{1}));
  ASSERT_TRUE(model_.missingRecords().isEmpty());
  EXPECT_TRUE(app_testing::run(model_.finishMuster()));
  EXPECT_TRUE(model_.scannedRecords().isEmpty());
  EXPECT_EQ(recordIds(model_.missingRecords()), (QList<qint64>{1}));
  EXPECT_EQ(model_.missingCount(), 1);
  EXPECT_EQ(model_.scannedCount(), 0);
}

TEST_F(MusterViewModelTest, TheListModelFollowsRecordsByTheSmallestChange) {
  MusterListModel model;
  int inserted = 0;
  int removed = 0;
  int resets = 0;
  // The counters count signals, not rows: two rows appended together add one to `inserted`.
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
  QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
  QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
  QList<UserInfo> rows;
  for (int i = 0; i < 5; ++i) rows << userWithId(i);
  model.setRecords(rows);
  rows << userWithId(5) << userWithId(6);
  model.setRecords(rows);  // a page appended
  const UserInfo taken = rows.takeAt(2);
  model.setRecords(rows);  // one row swiped away
  rows.insert(2, taken);
  model.setRecords(rows);  // and put back by undo
  // The three insertions are the first fill of five rows, the appended pair and the undo. Even the
  // first fill must not reset the model.
  EXPECT_EQ(inserted, 3);
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(resets, 0);
  // A reversed list is no single insertion or removal, so the model falls back to one reset with
  // the same seven rows.
  std::reverse(rows.begin(), rows.end());
  model.setRecords(rows);
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(model.count(), 7);
}

}  // namespace
}  // namespace ktr::muster_testing
