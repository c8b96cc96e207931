// The muster screen in the program as it starts (runStartup, the program's QML, offscreen), in
// demo mode: the demo site's missing people, a typed badge that moves its holder to the scanned
// list, and a finish that makes everyone missing again.

#include <QQuickItem>

#include <algorithm>

#include <gtest/gtest.h>

#include "keltrin2/base/send_debug_activities_helper.h"
#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/mode/tests/program_window_test.h"
#include "keltrin2/muster/muster_helper.h"
#include "keltrin2/muster/muster_page_state.h"
#include "keltrin2/muster/muster_repository.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/server_link/sync_manager.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/reader_profile_change_stream.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/sync/sync_view_model.h"
#include "tools/sim_server/lists_endpoint.h"
#include "tools/sim_server/sim_server.h"
#include "tools/testing/log_capture.h"
#include "tools/testing/pointer_input.h"

namespace ktr {
namespace {

using keltrin::testing::waitUntil;

using ktr::s;

class MusterProgramTest : public app_testing::ProgramWindowTest {
 protected:
  // A fresh installation: demo mode, on the demo database the build made, in portrait.
  void SetUp() override {
    ProgramWindowTest::SetUp();
    useTheBuildsDemoDatabaseKey();
    view_->resize(600, 1000);
  }

  // The demo reader started, then switched to its muster screen.
  void startMuster() {
    app_testing::run(runStartup(environment_));
    ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 30000))
        << Navigator::instance().screenStack().join(s(",")).toStdString();
    Navigator::instance().resetTo(QString(routes::kMuster));
    ASSERT_TRUE(waitUntil([this] { return showing("musterPage"); }, 20000)) << "no muster screen";
  }
  QString header() const { return text("countHeader"); }
  // The people a list shows, from the screen's own state (a hidden window lays no list rows out).
  QList<qint64> listed(bool missing) const {
    QQuickItem* page = item("musterPage");
    auto* state = page ? qobject_cast<MusterPageState*>(page->property("pageState").value<QObject*>()) : nullptr;
    QList<qint64> ids;
    if (!state) return ids;
    for (const UserInfo& user : missing ? state->viewModel().missingRecords() : state->viewModel().scannedRecords()) {
      ids << user.id;
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

TEST_F(MusterProgramTest, ADemoMusterFollowsATypedBadgeAndAFinish) {
  startMuster();
  // The demo's people in its monitored hazard areas: users 2 and 18 in the Laboratory, 8 in the Warehouse.
  ASSERT_TRUE(waitUntil([this] { return listed(true) == QList<qint64>{2, 8, 18}; }, 20000));
  ASSERT_TRUE(waitUntil([this] { return header() == s("MISSING (3)"); }, 5000)) << header().toStdString();

  // The demo profile keeps people in their zone when they report, so a finish makes them missing
  // again; its setting is read at every muster scan.
  keltrin::testing::LogCapture profileLog(s("keltrin.reader_profile"));
  type(s("1002"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView"); }, 20000)) << "no result";
  ASSERT_TRUE(waitUntil([this] { return showing("musterPage") && !showing("resultView"); }, 30000))
      << "the muster screen did not come back";
  ASSERT_TRUE(waitUntil([this] { return header() == s("MISSING (2)"); }, 20000)) << header().toStdString();
  EXPECT_EQ(listed(true), (QList<qint64>{8, 18}));
  EXPECT_TRUE(profileLog.linesStartingWith(s("Error reading")).isEmpty()) << profileLog.lines.join(u'\n').toStdString();
  ASSERT_TRUE(tap("tab_scanned"));
  ASSERT_TRUE(waitUntil([this] { return header() == s("SCANNED (1)"); }, 10000)) << header().toStdString();
  EXPECT_EQ(listed(false), QList<qint64>{2});

  ASSERT_TRUE(tap("drawerButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("drawerTile_finish_muster"); }, 10000));
  ASSERT_TRUE(tap("drawerTile_finish_muster"));
  ASSERT_TRUE(waitUntil([this] { return showing("positiveButton"); }, 10000));
  ASSERT_TRUE(tap("positiveButton"));
  ASSERT_TRUE(waitUntil([this] { return header() == s("SCANNED (0)"); }, 20000)) << header().toStdString();
  EXPECT_TRUE(listed(false).isEmpty());
  ASSERT_TRUE(tap("tab_missing"));
  ASSERT_TRUE(waitUntil([this] { return header() == s("MISSING (3)"); }, 10000)) << header().toStdString();
  EXPECT_EQ(listed(true), (QList<qint64>{2, 8, 18}));
}

// In portrait, where the profile lets people be swiped to safe, a missing person's row dragged
// sideways by hand marks them safe and opens nothing; a tap on a row still opens the person.
TEST_F(MusterProgramTest, AMissingRowDraggedSidewaysIsMarkedSafeAndATapOpensThePerson) {
  app_testing::run(prefs().setBool(s("swipe_to_muster"), true));
  startMuster();
  ASSERT_TRUE(waitUntil([this] { return listed(true) == QList<qint64>{2, 8, 18}; }, 20000));
  const auto laidOutRow = [this](const char* row) {
    QQuickItem* view = item("missingListView");
    return view && QMetaObject::invokeMethod(view, "forceLayout") && showing(row);
  };
  const auto centreOf = [this](const char* name, qreal x) {
    QQuickItem* found = item(name);
    return found->mapToScene(QPointF(found->width() * x, found->height() / 2));
  };
  ASSERT_TRUE(waitUntil([&] { return laidOutRow("missingRow_8"); }, 10000)) << "no row of the person";

  keltrin::testing::MouseHand(*view_).drag(centreOf("missingRow_8", 0.1), QPointF(450, 0));
  ASSERT_TRUE(waitUntil([this] { return listed(true) == QList<qint64>{2, 18}; }, 5000))
      << "the person stayed missing; the screens: " << Navigator::instance().screenStack().join(s(",")).toStdString();
  ASSERT_TRUE(waitUntil([this] { return showing("snackBarAction"); }, 5000)) << "no undo";
  keltrin::testing::spinFor(500);
  EXPECT_EQ(Navigator::instance().screenStack().size(), 1)
      << "the drag opened " << Navigator::instance().screenStack().join(s(",")).toStdString();

  ASSERT_TRUE(waitUntil([&] { return laidOutRow("missingRow_2"); }, 10000));
  keltrin::testing::MouseHand(*view_).tap(centreOf("missingRow_2", 0.5));
  ASSERT_TRUE(waitUntil([] { return Navigator::instance().screenStack().size() == 2; }, 10000))
      << "the tap opened nobody";
  EXPECT_EQ(Navigator::instance().screenStack().last(), s("UserValidationPage"));
}

// A scanned person's details, opened from the scanned list, end in an empty space a tenth of the
// screen's height where a decided result has its scan options, in portrait and in landscape.
TEST_F(MusterProgramTest, AScannedPersonsDetailsEndInASpaceATenthOfTheScreensHeight) {
  startMuster();
  ASSERT_TRUE(waitUntil([this] { return header() == s("MISSING (3)"); }, 20000)) << header().toStdString();
  type(s("1002"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView"); }, 20000)) << "no result";
  ASSERT_TRUE(waitUntil([this] { return showing("musterPage") && !showing("resultView"); }, 30000));
  ASSERT_TRUE(tap("tab_scanned"));
  ASSERT_TRUE(waitUntil([this] { return listed(false) == QList<qint64>{2}; }, 10000));
  for (const QSize size : {QSize(600, 1000), QSize(1000, 600)}) {
    SCOPED_TRACE(size.width());
    resizeRunning(size);
    ASSERT_TRUE(waitUntil([this] { return showing("musterPage"); }, 10000));
    QQuickItem* page = item("musterPage");
    ASSERT_TRUE(QMetaObject::invokeMethod(page->property("pageState").value<QObject*>(), "openScanned", Q_ARG(int, 0)));
    ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("nameLine").isEmpty(); }, 20000))
        << "no details";
    EXPECT_FALSE(showing("resultOptionsBar"));
    // Laid out as a shown window draws it.
    keltrin::testing::settledWindowPicture(*view_);
    QQuickItem* space = item("resultSpacer");
    ASSERT_NE(space, nullptr) << "no space under the details";
    EXPECT_EQ(space->height(), size.height() * 0.1);
    ASSERT_TRUE(Navigator::instance().pop());
  }
}

TEST_F(MusterProgramTest, TheDebugGeneratorReadsABadgeOfSomeoneInTheMonitoredZones) {
  startMuster();
  ASSERT_TRUE(waitUntil([this] { return header() == s("MISSING (3)"); }, 20000)) << header().toStdString();
  // A badge of someone whose last zone is one of the running muster's hazard zones: the muster
  // area gave the generator its zones at start-up.
  const QString badge = SendDebugActivitiesHelper::instance().injectOnce();
  ASSERT_FALSE(badge.isEmpty()) << "the generator found nobody in the monitored zones";
  // The read is validated as a muster scan like a typed one.
  ASSERT_TRUE(waitUntil(
      [&badge] {
        return !DemoMode::instance()
                    .demoDatabase()
                    ->rawQuery(s("SELECT id FROM muster_activities WHERE badge_no = ?"), {badge})
                    .isEmpty();
      },
      30000))
      << "no muster scan of " << badge.toStdString();
  ASSERT_TRUE(waitUntil([this] { return showing("musterPage") && !showing("resultView"); }, 30000));
}

TEST_F(MusterProgramTest, TheDrawersSiteListSwitchesTheReadersSite) {
  startMuster();
  app_testing::run(prefs().setBool(s("allow_change_muster_site"), true));
  ReaderProfileChangeStream::instance().setStatus();
  ASSERT_TRUE(tap("drawerButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("drawerTile_set_muster_site"); }, 10000));
  ASSERT_TRUE(tap("drawerTile_set_muster_site"));
  ASSERT_TRUE(waitUntil([this] { return showing("setMusterSitesDrawerMenu") && showing("musterSite_-1"); }, 10000));
  EXPECT_EQ(item("musterSite_1")->property("label").toString(), s("Main site (Default)"));
  EXPECT_TRUE(item("musterSite_1")->property("selected").toBool());
  ASSERT_TRUE(tap("musterSite_-1"));
  ASSERT_TRUE(waitUntil([this] { return !showing("setMusterSitesDrawerMenu"); }, 10000));
  EXPECT_EQ(prefs().getString(s("local_muster_site_name")), s("No Muster Site"));
  EXPECT_EQ(MusterHelper::getMusterSiteId(), -1);
}

// A muster reader set up against the server simulator, whose table synchronisation sends
// muster_sites with no partition_id column.
class MusterSitesSyncTest : public app_testing::ProgramWindowTest {
 protected:
  void SetUp() override {
    ProgramWindowTest::SetUp();
    keltrin::sim::SimServer::Options options;
    options.digestPrefix = BuildSecrets::current().digestPrefix;
    options.deviceCredential = s("muster-credential");
    ASSERT_TRUE(sim_.start(options));
    keltrin::sim::ListsEndpoint::Config lists;
    lists.people = 4;
    lists.pictures = keltrin::sim::ListsEndpoint::Pictures::none;
    lists.musterSites = {s("North yard"), s("South yard")};
    lists_ = std::make_unique<keltrin::sim::ListsEndpoint>(sim_, lists);
    app_testing::run(ServerDetails::instance().setServerData(s("1.0"), s("guid-muster"), s("127.0.0.1"), sim_.port(),
                                                             s("http"), false));
    app_testing::run(ServerDetails::instance().setDeviceCredential(s("muster-credential")));
  }
  void TearDown() override {
    waitUntil([] { return !SyncCoordinator::instance().syncInProgress(); }, 10000);
    lists_.reset();
    sim_.stop();
    ProgramWindowTest::TearDown();
  }

  // The sites the drawer's site list shows, as their rows read.
  QStringList drawerSites() {
    QStringList labels;
    if (!tap("drawerButton") || !waitUntil([this] { return showing("drawerTile_set_muster_site"); }, 10000) ||
        !tap("drawerTile_set_muster_site") ||
        !waitUntil([this] { return showing("setMusterSitesDrawerMenu") && showing("musterSite_-1"); }, 10000)) {
      return {s("no site list")};
    }
    for (const char* row : {"musterSite_1", "musterSite_2", "musterSite_-1"}) {
      if (QQuickItem* site = item(row)) labels << site->property("label").toString();
    }
    return labels;
  }

  keltrin::sim::SimServer sim_;
  std::unique_ptr<keltrin::sim::ListsEndpoint> lists_;
};

// The rows take the column's default, "no partition" (-1): every site is listed while no partition
// is selected, and none of them once one is, as the sites of the selected partition only are.
TEST_F(MusterSitesSyncTest, SitesSynchronisedWithoutAPartitionAreListedOnlyWhileNoneIsSelected) {
  setUpReader(s("MUSTER"));
  app_testing::run(prefs().setBool(s("allow_change_muster_site"), true));
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("musterPage"); }, 20000))
      << Navigator::instance().screenStack().join(s(",")).toStdString();
  app_testing::run(SyncManager::instance().callAllListsUpdate(true));
  const auto stored = [] {
    return DatabaseUtils::instance().server().rawQuery(s("SELECT id, partition_id FROM muster_sites ORDER BY id"));
  };
  ASSERT_TRUE(waitUntil([&] { return !SyncCoordinator::instance().syncInProgress() && stored().size() == 2; }, 20000))
      << "the sites did not arrive";
  for (const DbRow& row : stored()) EXPECT_EQ(row.value(s("partition_id")).toLongLong(), -1);

  app_testing::run(prefs().setInt(s("selected_partition_id"), -1));
  EXPECT_EQ(MusterRepository().getAllMusterSites(),
            (QList<MusterSites>{{1, s("North yard")}, {2, s("South yard")}, {-1, s("No Muster Site")}}));
  EXPECT_EQ(drawerSites(), (QStringList{s("North yard"), s("South yard"), s("No Muster Site (Default)")}));
  ASSERT_TRUE(tap("musterSite_-1"));
  ASSERT_TRUE(waitUntil([this] { return !showing("setMusterSitesDrawerMenu"); }, 10000));

  app_testing::run(prefs().setInt(s("selected_partition_id"), 5));
  EXPECT_EQ(MusterRepository().getAllMusterSites(), (QList<MusterSites>{{-1, s("No Muster Site")}}));
  EXPECT_EQ(drawerSites(), QStringList{s("No Muster Site (Default)")});
}

}  // namespace
}  // namespace ktr
