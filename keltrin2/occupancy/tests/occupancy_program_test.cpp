// Occupancy, the activity history and the user search in the program as it starts (runStartup,
// the program's QML, offscreen), in demo mode: the grid beside the landscape banner and the
// occupancy toggle, the end drawer's history, the drawer's full pages, and a search that finds a
// demo person and opens the result screen.

#include <QQuickItem>
#include <QTimeZone>

#include <tuple>

#include <gtest/gtest.h>

#include "keltrin2/database/database_helper.h"
#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/mode/tests/program_window_test.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/navigation/navigation_hooks.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/search/user_search_page_state.h"
#include "ktr_server_sync/build_secrets.h"

namespace ktr {
namespace {

using keltrin::testing::waitUntil;

QString s(const char* text) { return QString::fromUtf8(text); }

class OccupancyProgramTest : public app_testing::ProgramWindowTest {
 protected:
  void SetUp() override {
    ProgramWindowTest::SetUp();
    useTheBuildsDemoDatabaseKey();
  }
  void start() {
    app_testing::run(runStartup(environment_));
    ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 30000))
        << Navigator::instance().screenStack().join(s(",")).toStdString();
  }
  UserSearchPageState* searchState() const {
    QQuickItem* page = item("userSearchPage");
    return page ? qobject_cast<UserSearchPageState*>(page->property("pageState").value<QObject*>()) : nullptr;
  }
};

TEST_F(OccupancyProgramTest, LandscapeEntryExitShowsTheGridAndTheOccupancyToggleSwitchesToZones) {
  view_->resize(1280, 720);
  start();
  ASSERT_TRUE(waitUntil([this] { return showing("activityGrid") || showing("gridEmpty"); }, 20000))
      << "no activity grid beside the banner";
  ASSERT_TRUE(tap("occupancyToggle"));
  ASSERT_TRUE(waitUntil([this] { return showing("zoneList"); }, 20000)) << "no zone tree after the toggle";
  EXPECT_FALSE(showing("activityGrid"));
  // The demo's inside zones are roots; the Lobby is one of them.
  EXPECT_TRUE(showing("zone_2"));
  ASSERT_TRUE(tap("occupancyToggle"));
  ASSERT_TRUE(waitUntil([this] { return showing("activityGrid") || showing("gridEmpty"); }, 20000));
}

// A card of the grid opens its activity as the validation screen shows it from the history, in
// a dialog over the mode screen; a group passage lists its members first, and a member opens in
// a dialog of its own.
TEST_F(OccupancyProgramTest, TheGridsCardsOpenTheValidationScreensViewOfTheActivityOrTheGroupMember) {
  view_->resize(1280, 720);
  start();
  // Ava and Liam passed as one group, after Ava alone.
  for (const auto& [user, badge, code, minute] : {std::tuple{1, "1001", 1, 0}, std::tuple{1, "1001", 22, 5},
                                                  std::tuple{2, "1002", 22, 5}}) {
    DemoMode::instance().demoDatabase()->insert(
        s("activity_log"), {{s("request"), s("{}")},
                            {s("user_id"), user},
                            {s("timestamp"), QDateTime(QDate(2024, 5, 2), QTime(8, minute), QTimeZone::utc())
                                                 .toString(s("yyyy-MM-dd HH:mm:ss"))},
                            {s("enter_exit"), code},
                            {s("badge_no"), s(badge)},
                            {s("status"), s("ACCESS_GRANTED")},
                            {s("message_content"), s("allow")}});
  }
  // The grid reads the log as its screen opens.
  Navigator::instance().resetTo(QString(routes::kEntryExit));
  ASSERT_TRUE(waitUntil([this] { return showing("card_1"); }, 20000)) << "no cards";

  ASSERT_TRUE(tap("card_0"));
  // A hidden window lays no list rows out by itself.
  ASSERT_TRUE(waitUntil([this] {
    QQuickItem* members = item("groupMembers");
    return members && QMetaObject::invokeMethod(members, "forceLayout") && showing("groupMember_1");
  }, 5000)) << "no group members";
  EXPECT_EQ(text("groupTitle"), AppLocalizations::translate("multi_user_access_granted"));
  ASSERT_TRUE(tap("groupMember_1"));
  ASSERT_TRUE(waitUntil([this] { return showing("activitySingleView") && showing("resultView"); }, 10000))
      << "no single view of the member";
  EXPECT_FALSE(showing("activityGroupView"));
  EXPECT_TRUE(text("nameLine").contains(s("Liam"))) << text("nameLine").toStdString();
  // The mode screen stays the only page: the view leaves for nowhere.
  EXPECT_EQ(Navigator::instance().screenStack(), QStringList{s("EntryExitPage")});
  ASSERT_TRUE(tap("singleDialogClose"));
  ASSERT_TRUE(waitUntil([this] { return !showing("activitySingleView") && !showing("resultView"); }, 5000));

  ASSERT_TRUE(tap("card_1"));
  ASSERT_TRUE(waitUntil([this] { return showing("activitySingleView") && showing("resultView"); }, 10000));
  EXPECT_FALSE(showing("activityGroupView"));
  EXPECT_TRUE(text("nameLine").contains(s("Ava"))) << text("nameLine").toStdString();
  EXPECT_EQ(Navigator::instance().screenStack(), QStringList{s("EntryExitPage")});
}

TEST_F(OccupancyProgramTest, TheEndDrawerAndTheDrawerEntriesOpenTheHistoryAndOccupancy) {
  view_->resize(600, 1000);
  start();
  ASSERT_TRUE(tap("lastScannedPicture"));
  ASSERT_TRUE(waitUntil([this] { return showing("historyList") || showing("historyEmpty"); }, 20000))
      << "the end drawer shows no history";
  EXPECT_FALSE(showing("drawerUnavailable"));
  ASSERT_TRUE(tap("lastScannedPicture"));
  ASSERT_TRUE(waitUntil([this] { return !showing("historyList") && !showing("historyEmpty"); }, 10000));
  // A passage recorded while the drawer was closed is listed when it opens again.
  database_helper::server().rawQuery(
      s("INSERT INTO activity_log (request, user_id, timestamp, enter_exit, badge_no, status, message_content) "
        "VALUES ('{}', 1, '2024-05-02 08:00:00', 1, '1001', 'ACCESS_GRANTED', 'allow')"));
  ASSERT_TRUE(tap("lastScannedPicture"));
  ASSERT_TRUE(waitUntil([this] { return showing("historyRow_0"); }, 20000)) << "the reopened drawer kept the old list";
  ASSERT_TRUE(tap("lastScannedPicture"));
  ASSERT_TRUE(waitUntil([this] { return !showing("historyList"); }, 10000));

  ASSERT_TRUE(tap("drawerButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("drawerEntry_activity_log"); }, 10000));
  ASSERT_TRUE(tap("drawerEntry_activity_log"));
  ASSERT_TRUE(waitUntil([this] { return showing("activityHistoryFullPage"); }, 20000))
      << Navigator::instance().screenStack().join(s(",")).toStdString();
  EXPECT_EQ(Navigator::instance().screenStack().last(), s("ActivityHistoryPage"));
  ASSERT_TRUE(Navigator::instance().pop());
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));

  ASSERT_TRUE(tap("drawerButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("drawerEntry_current_occupants"); }, 10000));
  ASSERT_TRUE(tap("drawerEntry_current_occupants"));
  ASSERT_TRUE(waitUntil([this] { return showing("occupancyFullPage") && showing("zoneList"); }, 20000))
      << Navigator::instance().screenStack().join(s(",")).toStdString();
}

TEST_F(OccupancyProgramTest, ASearchFindsADemoPersonAndOpensTheResultScreen) {
  view_->resize(600, 1000);
  start();
  navigation::navigateToSearchPage(Mode::entry);
  ASSERT_TRUE(waitUntil([this] { return searchState() && !searchState()->provider().users().isEmpty(); }, 20000))
      << "the search opened without the first page";
  UserSearchPageState* search = searchState();
  search->searchPressed(s("patel"));
  ASSERT_TRUE(waitUntil([search] { return search->provider().users().size() == 1; }, 10000));
  EXPECT_EQ(search->provider().users()[0].id, 2);
  ASSERT_TRUE(waitUntil([this] { return showing("searchRow_0"); }, 10000));
  ASSERT_TRUE(tap("searchRow_0"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView"); }, 20000))
      << Navigator::instance().screenStack().join(s(",")).toStdString();
  EXPECT_FALSE(Navigator::instance().screenStack().contains(s("UserSearchPage")));
}

TEST_F(OccupancyProgramTest, TheStartUpConnectsTheEmbeddingWorkerAndItsScreen) {
  start();
  EXPECT_TRUE(static_cast<bool>(NavigationHooks::instance().updateEmbeddings));
  EXPECT_TRUE(Navigator::screenComponent(s("EmbeddingStatusPage")).has_value());
  Navigator::instance().push(ScreenRequest{s("EmbeddingStatusPage"), {}, {}});
  ASSERT_TRUE(waitUntil([this] { return showing("embeddingSummary"); }, 20000));
}

}  // namespace
}  // namespace ktr
