// The muster screen's state without its QML: the pages and orientation, the stream handlers,
// marking safe by swipe (with undo, and when the screen goes), the drop, the zones page's
// selection, the sites menu and the finish dialog.

#include <gtest/gtest.h>

#include "keltrin2/muster/muster_page_state.h"
#include "keltrin2/muster/muster_sites_menu_state.h"
#include "keltrin2/muster/tests/muster_fixture.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/validation/screen/validation_screen_qml.h"

namespace ktr::muster_testing {
namespace {

using keltrin::testing::spinUntil;

// Fixture for the screen tests. Three people are missing in monitored zones of site 1, with zone 6
// as muster point. They are listed newest first as Cy, Ben, Ada, so index 0 is Cy, 1 is Ben and 2
// is Ada in the tests that swipe, drop or tap by index.
class MusterScreenTest : public MusterWorld {
 protected:
  void SetUp() override {
    MusterWorld::SetUp();
    standardSite();
    person(1, "Ada", "Lovelace", 3, "2024-05-02 08:00:00");
    person(2, "Ben", "Brown", 3, "2024-05-02 08:01:00");
    person(3, "Cy", "Clark", 5, "2024-05-02 08:02:00");
    setPref("muster_site_id", 1);
    setPref("muster_site_zone_name", s("Main site"));
    setPref("muster_to_zone_id", 6);
    setFlag("swipe_to_muster", true);
    setFlag("first_name_first", true);
    // The validation code gets the muster point and site through these hooks. They read
    // MusterHelper on each call, so a scan takes the values in effect at that time and not those
    // of the setup.
    ValidationHooks::instance().musterPointId = [] { return MusterHelper::getMusterPointId(); };
    ValidationHooks::instance().musterSiteId = [] { return MusterHelper::getMusterSiteId(); };
  }

  // The muster screen as the only page, started as after its first frame.
  MusterPageState& openScreen(QSizeF size = {800, 1280}) {
    // The size is set before initState because the orientation decides the page: 800 by 1280 is
    // portrait and starts on one list, 1280 by 800 shows both.
    Navigator::instance().reset({s("MusterPage"), {}, {}}, QString(routes::kMuster));
    screen_ = std::make_unique<MusterPageState>();
    screen_->setSize(size);
    screen_->initState();
    screen_->start();
    return *screen_;
  }
  // Counts visible rows for the fixture's muster point and site only. A scan recorded with another
  // zone or site gives 0, so the tests that wait for 1 also check those two values.
  static qint64 musterRows(qint64 userId) {
    return select(s("SELECT id FROM muster_activities WHERE user_id = ? AND visible = 1 AND zone_end_id = 6 AND "
                    "muster_site_id = 1"),
                  {userId})
        .size();
  }
  // The running scans are counted statically, so a test can still wait for them after it has
  // destroyed the screen.
  static bool scansDone() { return MusterPageState::musterScansRunning() == 0; }

  // Held by pointer so that a test can end the screen early with reset(). References to the screen
  // or its parts must not be used after that.
  std::unique_ptr<MusterPageState> screen_;
};

TEST_F(MusterScreenTest, ItStartsOnTheMissingListWithTheSiteAsTitle) {
  MusterPageState& screen = openScreen();
  EXPECT_EQ(screen.title(), s("Site: Main site"));
  EXPECT_EQ(screen.currentPage(), MusterPageState::missing);
  EXPECT_EQ(Model::instance().musterListType, MusterListType::missing);
  EXPECT_EQ(screen.missingCount(), 3);
  EXPECT_EQ(recordIds(screen.viewModel().missingRecords()), (QList<qint64>{3, 2, 1}));
  // The count and the loop over five different names together show that exactly these streams are
  // subscribed, with none missing and none extra.
  EXPECT_EQ(screen.musterSubscriptionNames().size(), 5);
  for (const char* name : {"tablesUpdated", "userUpdate", "musterZoneChange", "musterSiteChange", "readerProfileChange"}) {
    EXPECT_TRUE(screen.musterSubscriptionNames().contains(s(name))) << name;
  }
}

TEST_F(MusterScreenTest, TheTitleFollowsDemoModeAndTheSite) {
  MusterPageState& screen = openScreen();
  // A local id of -1 with a name means that no site was chosen on purpose, and it overrides the
  // profile's site 1. With an empty name the same id means no local choice, and the profile's site
  // applies.
  setPref("local_muster_site_id", -1);
  setPref("local_muster_site_name", s("No Muster Site"));
  screen.setMusterSite();
  EXPECT_EQ(screen.title(), s("All Zones"));
  // In demo mode the title is fixed, whatever site is set.
  enterDemoMode();
  screen.setMusterSite();
  EXPECT_EQ(screen.title(), s("Keltrin Demo"));
}

TEST_F(MusterScreenTest, TabsAndOrientationChooseThePage) {
  MusterPageState& screen = openScreen();
  struct Step {
    const char* what;
    std::function<void()> act;
    MusterPageState::Page page;
    MusterListType listType;
  };
  // Each step starts from the state the previous one left, so their order matters. Turning to
  // landscape from the scanned list shows both lists, and turning back gives the missing list, not
  // the scanned one. The zones page survives the turn.
  const std::vector<Step> steps = {
      {"tap scanned", [&] { screen.selectPage(1); }, MusterPageState::scanned, MusterListType::scanned},
      {"rotate to landscape", [&] { screen.setSize({1280, 800}); }, MusterPageState::both, MusterListType::both},
      {"back to portrait", [&] { screen.setSize({800, 1280}); }, MusterPageState::missing, MusterListType::missing},
      {"tap zones", [&] { screen.selectPage(2); }, MusterPageState::zones, MusterListType::none},
      {"zones stay zones in landscape", [&] { screen.setSize({1280, 800}); }, MusterPageState::zones,
       MusterListType::none},
      {"tap personnel", [&] { screen.selectPage(3); }, MusterPageState::both, MusterListType::both},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(screen.currentPage(), step.page) << step.what;
    EXPECT_EQ(Model::instance().musterListType, step.listType) << step.what;
  }
  // In landscape "personnel" is current on page 3, "zones" on any other.
  EXPECT_TRUE(screen.isTabCurrent(3));
  EXPECT_FALSE(screen.isTabCurrent(2));
  screen.selectPage(0);
  EXPECT_FALSE(screen.isTabCurrent(3));
  EXPECT_TRUE(screen.isTabCurrent(2));
  // An orientation announced anew shows both lists, even from the zones page.
  screen.selectPage(2);
  // The stream delivers its event later, so the events have to be processed before the page is
  // checked.
  OrientationStream::instance().orientationStream().add(ScreenOrientation::landscape);
  processEvents();
  EXPECT_EQ(screen.currentPage(), MusterPageState::both);
}

TEST_F(MusterScreenTest, AScanReachesTheListsThroughTheStream) {
  MusterPageState& screen = openScreen();
  musterRow(2, s("1002"), "2024-05-02 09:00:00", 1, 6, 1);
  // The stream carries just the user id, so the muster row is stored first for the lists to find.
  // Ben then moves from the missing list to the scanned list and the count falls from 3 to 2.
  MusterUserScannedStream::instance().setScannedUser(2);
  ASSERT_TRUE(spinUntil([&] { return screen.scannedCount() == 1; }, 5000));
  EXPECT_EQ(recordIds(screen.viewModel().missingRecords()), (QList<qint64>{3, 1}));
  EXPECT_EQ(recordIds(screen.viewModel().scannedRecords()), (QList<qint64>{2}));
  EXPECT_EQ(screen.missingCount(), 2);
}

// The person leaves the missing list at the swipe, while the database row waits for the undo time.
// List and database differ in between, which is what makes the undo possible without removing a
// record.
TEST_F(MusterScreenTest, ASwipeRecordsTheScanOnceAfterTheUndoTime) {
  MusterPageState& screen = openScreen();
  screen.swipeToSafe(1);  // Ben
  EXPECT_EQ(recordIds(screen.viewModel().missingRecords()), (QList<qint64>{3, 1}));
  ASSERT_EQ(ui_->snackBarRequests.size(), 1u);
  EXPECT_EQ(ui_->snackBarRequests[0].text, s("Ben Brown is marked as safe"));
  EXPECT_EQ(ui_->snackBarRequests[0].actionLabel, s("Undo"));
  EXPECT_EQ(musterRows(2), 0) << "not before the undo time";
  ASSERT_TRUE(spinUntil([] { return musterRows(2) == 1; }, 10000));
  // Waiting for the row alone is not enough: the scan may still have work left after writing it,
  // and the count must hold once everything has settled.
  ASSERT_TRUE(spinUntil(&MusterScreenTest::scansDone, 10000));
  ASSERT_TRUE(spinUntil([&] { return screen.scannedCount() == 1; }, 5000));
  processEvents();
  EXPECT_EQ(musterRows(2), 1) << "once";
  EXPECT_EQ(recordIds(screen.viewModel().scannedRecords()), (QList<qint64>{2}));
}

TEST_F(MusterScreenTest, UndoPutsThePersonBackInPlaceAndRecordsNothing) {
  MusterPageState& screen = openScreen();
  screen.swipeToSafe(1);
  ASSERT_EQ(ui_->snackBarRequests.size(), 1u);
  ui_->snackBarRequests[0].onAction();
  EXPECT_EQ(recordIds(screen.viewModel().missingRecords()), (QList<qint64>{3, 2, 1}));
  // That nothing happens cannot be waited for, so the test lets a fixed time pass. It must stay
  // longer than the undo time, or the check would pass before a scan could have run.
  keltrin::testing::spinFor(2500);
  EXPECT_EQ(musterRows(2), 0);
  EXPECT_EQ(screen.missingCount(), 3);
}

// Leaving the screen must not lose a pending swipe. The second swipe also uses index 0, because Cy
// is gone from the list by then and Ben has moved up.
TEST_F(MusterScreenTest, ASwipeJustBeforeLeavingIsStillRecorded) {
  MusterPageState& screen = openScreen();
  screen.swipeToSafe(0);  // Cy
  screen.swipeToSafe(0);  // Ben: the first snack bar is replaced, both are recorded
  screen_.reset();
  ASSERT_TRUE(spinUntil([] { return musterRows(3) == 1 && musterRows(2) == 1; }, 10000));
  ASSERT_TRUE(spinUntil(&MusterScreenTest::scansDone, 10000));
  EXPECT_EQ(musterRows(1), 0);
}

// A drop has no undo: the row is written straight away and no snack bar is asked for. The swipe
// stays off in landscape although its flag is set.
TEST_F(MusterScreenTest, ADropRecordsAtOnce) {
  MusterPageState& screen = openScreen({1280, 800});
  EXPECT_FALSE(screen.swipeToMuster()) << "landscape drags instead";
  screen.dropOnScanned(2);  // Ada
  ASSERT_TRUE(spinUntil([] { return musterRows(1) == 1; }, 5000));
  ASSERT_TRUE(spinUntil(&MusterScreenTest::scansDone, 10000));
  EXPECT_TRUE(ui_->snackBarRequests.empty());
  ASSERT_TRUE(spinUntil([&] { return screen.scannedCount() == 1; }, 5000));
}

TEST_F(MusterScreenTest, ScrollingToTheEndFetchesTheNextPageOnce) {
  // The 30 extra people make 33 with the fixture's three. They are added before the screen opens,
  // so that its first page is full at 30 and more can be fetched.
  for (int i = 10; i < 40; ++i) person(i, "P", "Q", 3, "2024-05-02 07:00:00");
  MusterPageState& screen = openScreen();
  ASSERT_EQ(screen.viewModel().missingRecords().size(), 30);
  EXPECT_TRUE(screen.hasMoreMissing());
  // The second page brings the remaining 3 rows. Fewer than 30 means the end is reached, so the
  // next call leaves the list at 33.
  screen.loadMoreMissing();
  EXPECT_EQ(screen.viewModel().missingRecords().size(), 33);
  EXPECT_FALSE(screen.hasMoreMissing());
  screen.loadMoreMissing();
  EXPECT_EQ(screen.viewModel().missingRecords().size(), 33) << "nothing more after a short page";
}

// Ticks are gathered and saved together after a short pause, with one announcement for the burst.
// Leaving the zones page or the screen saves a waiting change at once instead of dropping it.
TEST_F(MusterScreenTest, AZoneBurstIsSavedOnceAndLeavingSavesAPendingChange) {
  int changes = 0;
  auto subscription = MusterZoneChangeStream::instance().musterZoneChangeStream().listen([&](bool) { ++changes; });
  MusterPageState& screen = openScreen();
  ZoneSelectionState& zones = screen.zoneSelection();
  ASSERT_EQ(zones.zoneItems().size(), 4) << "muster point and hazard areas of the site";
  // Zones 3 and 5 are ticked out of 3, 4, 5 and 6. Tapping 6 and then 4 completes the set and
  // ticks the toggle; tapping 4 again leaves 3, 5, 6.
  EXPECT_FALSE(zones.toggleItem().isSelected);
  zones.tapZone(6);
  zones.tapZone(4);
  EXPECT_TRUE(zones.toggleItem().isSelected) << "the last unticked zone ticks the toggle";
  zones.tapZone(4);
  EXPECT_FALSE(zones.toggleItem().isSelected);
  EXPECT_EQ(MusterHelper::getMonitoredZones(), s("3,5")) << "not yet";
  ASSERT_TRUE(spinUntil([&] { return changes == 1; }, 5000));
  // Gives a second, unwanted save the chance to show itself before the count is checked.
  keltrin::testing::spinFor(400);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(MusterHelper::getMonitoredZones(), s("3,5,6"));
  // A change then leaving the zones page at once: saved all the same.
  screen.selectPage(2);
  zones.tapToggle();
  screen.selectPage(0);
  // The toggle ticks the one zone still open, 4, and adds it at the end, so the stored order is
  // that of ticking and not of id.
  EXPECT_EQ(MusterHelper::getMonitoredZones(), s("3,5,6,4"));
  processEvents();
  EXPECT_EQ(changes, 2);
  // The same when the screen goes.
  zones.tapToggle();
  // With every zone ticked the toggle had just unticked them all, so the change saved on the way
  // out is an empty list.
  screen_.reset();
  EXPECT_TRUE(MusterHelper::getMonitoredZones().isEmpty());
}

TEST_F(MusterScreenTest, TheCheckBoxesFollowASelectionChangedElsewhere) {
  MusterPageState& screen = openScreen();
  ZoneSelectionState& zones = screen.zoneSelection();
  MusterHelper::saveMonitoredZones(s("4"));
  screen.viewModel().handleMusterZoneChange();
  EXPECT_EQ(zones.selectedIds(), QStringList{s("4")});
  // The tap must build on the selection read anew. Had the boxes kept 3 and 5, this tap would have
  // unticked 5 instead of adding it to 4.
  zones.tapZone(5);
  // Saves the waiting change without the pause, so the result can be read on the next line.
  zones.flush();
  EXPECT_EQ(MusterHelper::getMonitoredZones(), s("4,5"));
}

TEST_F(MusterScreenTest, TheDisabledSettingLocksTheBoxesButNotTheMusterPoint) {
  setFlag("disable_muster_zone_setting", true);
  MusterPageState& screen = openScreen();
  screen.zoneSelection().tapToggle();
  screen.zoneSelection().tapZone(4);
  // No save may be pending, or the locked selection would still be written later. The muster point
  // is a separate setting and can be changed below.
  EXPECT_FALSE(screen.zoneSelection().savePending());
  screen.chooseMusterPoint(-1);
  EXPECT_EQ(MusterHelper::getMusterPointId(), -1);
}

TEST_F(MusterScreenTest, TheDrawerOffersTheSitesAndTheFinishAsTheProfileAllows) {
  MusterPageState& screen = openScreen();
  EXPECT_TRUE(screen.getDrawerTiles().isEmpty());
  setFlag("allow_change_muster_site", true);
  setFlag("allow_finishing_muster", true);
  // The tiles are checked after the profile change has been announced and its event processed, as
  // the rights come from the profile.
  ReaderProfileChangeStream::instance().setStatus();
  processEvents();
  QStringList ids;
  for (const DrawerTile& tile : screen.getDrawerTiles()) ids << tile.id;
  EXPECT_EQ(ids, (QStringList{s("set_muster_site"), s("finish_muster")}));
  screen.tapDrawerTile(s("set_muster_site"));
  EXPECT_EQ(Model::instance().drawerMode, DrawerMode::musterSites);
}

TEST_F(MusterScreenTest, FinishingAsksThenEndsTheMusterAndClosesTheDrawer) {
  musterRow(1, s("1001"), "2024-05-02 09:00:00", 1, 6, 1);
  MusterPageState& screen = openScreen();
  ASSERT_EQ(screen.scannedCount(), 1);
  int closes = 0;
  QObject::connect(&screen, &MusterPageState::closeDrawerRequested, [&] { ++closes; });
  screen.tapDrawerTile(s("finish_muster"));
  // The dialog opens some time after the tap, so it is awaited before its content is read.
  ASSERT_TRUE(spinUntil([this] { return !ui_->dialogs.empty(); }));
  EXPECT_EQ(ui_->dialogs[0].content.title, s("Finish Muster"));
  EXPECT_EQ(ui_->dialogs[0].content.textPositive, s("Yes"));
  ui_->answer(0, DialogChoice::positive);
  // After Yes the request is queued and the drawer asked to close. The negative answer below must
  // add neither a second request nor a second close.
  ASSERT_TRUE(spinUntil([&] { return closes == 1; }, 5000));
  const DbRows queued = select(s("SELECT request FROM activity_queue"));
  ASSERT_EQ(queued.size(), 1);
  EXPECT_EQ(queued.first().value(s("request")).toString(), s("FINISH_MUSTER"));
  // Cancel closes only the dialog.
  screen.tapDrawerTile(s("finish_muster"));
  ASSERT_TRUE(spinUntil([this] { return ui_->dialogs.size() == 2; }));
  ui_->answer(1, DialogChoice::negative);
  processEvents();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(select(s("SELECT request FROM activity_queue")).size(), 1);
}

// The menu stores a choice for this reader and leaves the profile's site alone. Three choices
// cover the cases: another site, none at all, and the profile's own.
TEST_F(MusterScreenTest, ASiteChosenInTheMenuIsThisReadersOwn) {
  MusterPageState& screen = openScreen();
  int announcements = 0;
  auto subscription = MusterSiteChangeStream::instance().musterSiteChangeStream().listen(
      [&](const QList<MusterSites>&) { ++announcements; });
  MusterSitesMenuState menu;
  menu.setViewModel(&screen.viewModel());
  ASSERT_EQ(menu.siteRows().size(), 3);
  EXPECT_EQ(menu.siteRows()[0].toMap().value(s("name")).toString(), s("Main site (Default)"));
  EXPECT_TRUE(menu.siteRows()[0].toMap().value(s("selected")).toBool());
  int closes = 0;
  QObject::connect(&menu, &MusterSitesMenuState::closeRequested, [&] { ++closes; });

  // Choosing another site also empties the monitored zones, since those were picked for the old
  // one. The title follows through the site stream, so it is awaited.
  menu.choose(2);
  EXPECT_EQ(MusterHelper::getLocalMusterSiteId(), 2);
  EXPECT_EQ(MusterHelper::getLocalMusterSiteName(), s("North site"));
  EXPECT_TRUE(MusterHelper::getMonitoredZones().isEmpty());
  EXPECT_EQ(closes, 1);
  ASSERT_TRUE(spinUntil([&] { return screen.title() == s("Site: North site"); }, 5000));
  EXPECT_EQ(announcements, 1);

  menu.choose(-1);  // "No Muster Site" while the profile has a site: none in effect
  EXPECT_EQ(MusterHelper::getMusterSiteId(), -1);
  ASSERT_TRUE(spinUntil([&] { return screen.title() == s("All Zones"); }, 5000));
  EXPECT_TRUE(menu.siteRows().last().toMap().value(s("selected")).toBool());

  menu.choose(1);  // the profile's own: the local choice is cleared
  EXPECT_EQ(MusterHelper::getLocalMusterSiteId(), -1);
  EXPECT_TRUE(MusterHelper::getLocalMusterSiteName().isEmpty());
  EXPECT_EQ(MusterHelper::getMusterSiteId(), 1);
}

// The right to choose a site can end while the menu is open. The menu closes on the next profile
// announcement, and the drawer leaves its sites mode without taking the screen from the navigator.
TEST_F(MusterScreenTest, AProfileWithdrawingTheSiteChoiceClosesOnlyTheDrawer) {
  MusterPageState& screen = openScreen();
  setFlag("allow_change_muster_site", true);
  screen.tapDrawerTile(s("set_muster_site"));
  MusterSitesMenuState menu;
  int closes = 0;
  QObject::connect(&menu, &MusterSitesMenuState::closeRequested, [&] { ++closes; });
  // The first announcement comes with the flag still set and must close nothing; only the one
  // after the flag is cleared may do so.
  ReaderProfileChangeStream::instance().setStatus();
  processEvents();
  EXPECT_EQ(closes, 0) << "a profile that keeps the right changes nothing";
  setFlag("allow_change_muster_site", false);
  ReaderProfileChangeStream::instance().setStatus();
  ASSERT_TRUE(spinUntil([&] { return closes == 1; }));
  EXPECT_NE(Model::instance().drawerMode, DrawerMode::musterSites);
  EXPECT_EQ(Navigator::instance().depth(), 1) << "the muster screen stays";
}

TEST_F(MusterScreenTest, TappingAPersonOpensTheirDetails) {
  MusterPageState& screen = openScreen();
  // Index 0 is Cy. The details page goes on top of the muster screen, so the stack holds two and
  // going back would return to the lists.
  screen.openMissing(0);
  processEvents();
  ASSERT_EQ(screenStack().size(), 2);
  EXPECT_EQ(screenStack().last(), s("UserValidationPage"));
}

}  // namespace
}  // namespace ktr::muster_testing
