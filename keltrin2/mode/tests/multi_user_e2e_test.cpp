// Group passages end to end, as an operator meets them: the program starts (its own QML,
// offscreen) as a reader set up for groups; badges typed into the keyboard wedge join the list,
// the group is submitted, its banner shows, its activities are queued and the screen empties
// again. A vehicle's tag opens the vehicle screen, its driver's badge the group screen with the
// driver on top, a passenger joins and the group is submitted with the vehicle.

#include <QElapsedTimer>
#include <QFont>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <string_view>
#include <tuple>

#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/mode/multi_user/multi_user_entry_exit_page_state.h"
#include "keltrin2/mode/tests/program_window_test.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/reader_profile_change_stream.h"
#include "tools/testing/log_capture.h"
#include "tools/testing/pointer_input.h"

namespace ktr {
namespace {

using keltrin::testing::waitUntil;

using ktr::s;

class MultiUserPathTest : public app_testing::ProgramWindowTest {
 protected:
  void SetUp() override {
    ProgramWindowTest::SetUp();
    view_->resize(windowSize_);
    setUpReader(s("MULTI_USER"));
    app_testing::run(prefs().setInt(s("result_display_time"), resultDisplayTimeMs_));
    app_testing::run(prefs().setInt(s("current_door_id"), 3));
    app_testing::run(prefs().setBool(s("enable_vehicle_multi_scan"), true));
    app_testing::run(runStartup(environment_));
    add("zones", {{s("id"), 1}, {s("name"), s("Street")}});
    add("zones", {{s("id"), 2}, {s("name"), s("Yard")}});
    add("doors", {{s("id"), 3}, {s("name"), s("Yard gate")}, {s("zone_1_id"), 1}, {s("zone_2_id"), 2}});
    for (const auto& [id, name, badge] :
         {std::tuple{1, "Ada", "2001"}, std::tuple{2, "Bo", "2002"}, std::tuple{3, "Cy", "2003"}}) {
      add("users", {{s("id"), id}, {s("first_name"), s(name)}, {s("last_name"), s("Member")}});
      add("badges", {{s("id"), 100 + id}, {s("user_id"), id}, {s("badge_no"), s(badge)}});
    }
    add("vehicle_types", {{s("id"), 7}, {s("name"), s("Truck")}});
    add("vehicles", {{s("id"), 70}, {s("tag_no"), s("7070")}, {s("license_plate"), s("KL 70")},
                     {s("vehicle_type_id"), 7}});
    add("users_vehicle_types", {{s("user_id"), 1}, {s("vehicle_type_id"), 7}});
  }

  // Lays a view's delegates out as a frame would; true when there is such a view.
  bool laidOut(const char* view) const {
    QQuickItem* found = item(view);
    return found && QMetaObject::invokeMethod(found, "forceLayout");
  }

  static void add(const char* table, const DbRow& row) { DatabaseUtils::instance().server().insert(s(table), row); }
  QSize windowSize_{1280, 720};
  int resultDisplayTimeMs_ = 0;
  static DbRows logged() {
    return DatabaseUtils::instance().server().rawQuery(
        s("SELECT request, badge_no, enter_exit, timestamp FROM activity_log ORDER BY id"), {});
  }
  static qsizetype queued() {
    return DatabaseUtils::instance().server().rawQuery(s("SELECT id FROM activity_queue"), {}).size();
  }
};

TEST_F(MultiUserPathTest, ThreeTypedBadgesAreSubmittedAsOneGroupAndTheScreenEmptiesAgain) {
  ASSERT_TRUE(waitUntil([this] { return showing("multiUserBanner") && showing("noUsersText"); }, 20000))
      << "no group screen";
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/mode/multi-user_entry_exit"));
  EXPECT_EQ(text("pageTitle"), AppLocalizations::translate("multi_user_entry"));

  for (const char* badge : {"2001", "2002", "2003"}) type(s(badge));
  ASSERT_TRUE(waitUntil([this] { return showing("groupTile_2"); }, 20000)) << "the three did not join";
  EXPECT_TRUE(queued() == 0) << "nothing is recorded before the submission";
  // Beside the landscape banner, three square tiles a row, each (0.6 of the width - 48) / 3, on
  // the screens of every size.
  const auto sceneTop = [this](const char* name) { return item(name)->mapToScene(QPointF(0, 0)).y(); };
  for (const QSize window : {QSize(1280, 720), QSize(1024, 600), QSize(1366, 768)}) {
    SCOPED_TRACE(testing::Message() << window.width() << "x" << window.height());
    resizeRunning(window);
    ASSERT_TRUE(laidOut("groupGrid"));
    for (const char* tile : {"groupTile_0", "groupTile_1", "groupTile_2"}) {
      ASSERT_TRUE(showing(tile)) << tile;
      EXPECT_NEAR(item(tile)->width(), (window.width() * 0.6 - 48) / 3, 0.5) << tile;
      EXPECT_NEAR(item(tile)->height(), item(tile)->width(), 0.5) << tile;
      EXPECT_NEAR(sceneTop(tile), sceneTop("groupTile_0"), 0.5) << tile << " is not on the first row";
    }
  }
  resizeRunning(windowSize_);

  ASSERT_TRUE(tap("submitButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("groupBand_0"); }, 10000)) << "no group banner";
  EXPECT_EQ(text("groupBand_0"), AppLocalizations::translate("access_granted"));
  EXPECT_FALSE(text("accessTimeText").isEmpty());
  ASSERT_TRUE(waitUntil([this] { return !player_->played.isEmpty(); }, 5000));
  EXPECT_EQ(player_->played, QStringList{s("success.wav")});
  const DbRows rows = logged();
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(queued(), 3);
  for (const DbRow& row : rows) {
    EXPECT_EQ(row.value(s("request")).toString(), s("ACCESS"));
    EXPECT_EQ(row.value(s("enter_exit")).toLongLong(), 22);
    EXPECT_EQ(row.value(s("timestamp")), rows.first().value(s("timestamp")));
  }

  ASSERT_TRUE(waitUntil([this] { return showing("noUsersText") && !showing("groupBand_0"); }, 10000))
      << "the result stayed";
}

// In landscape the group screen has no bar under it once a denial or a cancel is confirmed: the
// result, and the empty screen after it, reach the foot of the window again.
TEST_F(MultiUserPathTest, AConfirmedDenialOrCancelLeavesNoStripUnderTheLandscapeScreen) {
  ASSERT_TRUE(waitUntil([this] { return showing("multiUserBanner") && showing("noUsersText"); }, 20000));
  QQuickItem* page = item("multiUserEntryExitPage");
  ASSERT_NE(page, nullptr);
  const auto bodyReachesTheFoot = [this, page] {
    QQuickItem* body = item("pageBody");
    if (!body) return false;
    const QRectF rect = body->mapRectToItem(page, QRectF(0, 0, body->width(), body->height()));
    return qAbs(rect.bottom() - page->height()) < 0.5;
  };
  ASSERT_TRUE(bodyReachesTheFoot()) << "the empty screen is short from the start";
  for (const auto& [button, confirm] : {std::pair{"denyButton", "confirmDenyButton"},
                                        std::pair{"cancelButton", "confirmCancelButton"}}) {
    SCOPED_TRACE(button);
    type(s("2001"));
    ASSERT_TRUE(waitUntil([this] { return showing("groupTile_0"); }, 20000)) << "Ada did not join";
    ASSERT_TRUE(tap(button));
    ASSERT_TRUE(waitUntil([this, confirm] { return showing(confirm); }, 10000)) << "no confirmation";
    EXPECT_FALSE(bodyReachesTheFoot()) << "the confirmation takes the foot of the screen";
    ASSERT_TRUE(tap(confirm));
    ASSERT_TRUE(waitUntil([this, confirm] { return !showing(confirm); }, 10000));
    EXPECT_TRUE(bodyReachesTheFoot()) << "a strip stays where the confirmation was";
    ASSERT_TRUE(waitUntil([this] { return showing("noUsersText"); }, 10000)) << "the result stayed";
    EXPECT_TRUE(bodyReachesTheFoot()) << "the empty screen after the result is short";
  }
}

class MultiUserPortraitTest : public MultiUserPathTest {
 protected:
  MultiUserPortraitTest() { windowSize_ = QSize(720, 1280); }
};

TEST_F(MultiUserPortraitTest, TheOptionsBarOfAGroupThatHoldsPeopleLeavesTheGpsStatusOut) {
  app_testing::run(prefs().setBool(s("enable_location_tracking"), true));
  ReaderProfileChangeStream::instance().setStatus();
  ASSERT_TRUE(waitUntil([this] { return showing("multiUserOptionsBar") && showing("option_gpsStatus"); }, 20000))
      << "no GPS status under the empty group";
  EXPECT_TRUE(showing("option_connectionStatus"));
  type(s("2001"));
  ASSERT_TRUE(waitUntil([this] { return !showing("multiUserBanner"); }, 20000)) << "Ada did not join";
  ASSERT_TRUE(waitUntil([this] { return showing("multiUserOptionsBar") && !showing("option_gpsStatus"); }, 5000));
  EXPECT_TRUE(showing("option_connectionStatus"));
}

// A row's status line (a person refused, here a badge nobody holds) is set smaller than its name
// and identifier lines.
TEST_F(MultiUserPortraitTest, ARowsStatusLineIsSmallerThanItsOtherLines) {
  ASSERT_TRUE(waitUntil([this] { return showing("multiUserBanner"); }, 20000)) << "no group screen";
  type(s("2001"));
  type(s("5555"));
  ASSERT_TRUE(waitUntil([this] { return laidOut("groupList") && showing("groupRow_1"); }, 20000))
      << "the two did not join";
  QQuickItem* page = item("multiUserEntryExitPage");
  ASSERT_NE(page, nullptr);
  auto* state = qobject_cast<MultiUserEntryExitPageState*>(page->property("pageState").value<QObject*>());
  ASSERT_NE(state, nullptr);
  // The newest on top: the unknown badge, with its status line; Ada's granted row has none.
  const QVariantMap unknown = state->rowList().at(0).toMap();
  ASSERT_TRUE(unknown.value(s("showStatus")).toBool());
  const auto lineOf = [this](const char* row, const QString& text) -> QQuickItem* {
    QList<QQuickItem*> items;
    keltrin::testing::collectItems(item(row), items);
    for (QQuickItem* found : items) {
      if (found->isVisible() && found->property("text").toString() == text) return found;
    }
    return nullptr;
  };
  QQuickItem* status = lineOf("groupRow_0", unknown.value(s("statusText")).toString());
  ASSERT_NE(status, nullptr) << "no status line";
  EXPECT_EQ(status->property("font").value<QFont>().pixelSize(), 16);
  QQuickItem* identifier = lineOf("groupRow_0", unknown.value(s("idLine")).toString());
  ASSERT_NE(identifier, nullptr);
  EXPECT_EQ(identifier->property("font").value<QFont>().pixelSize(), 18);
  EXPECT_EQ(lineOf("groupRow_1", state->rowList().at(1).toMap().value(s("statusText")).toString()), nullptr)
      << "a granted row shows no status line";
}

// The portrait list under a person's hand: a row dragged sideways leaves the group with its undo,
// and once the group is submitted a tap anywhere on the group ends its result at once.
class MultiUserPortraitHandTest : public MultiUserPortraitTest {
 protected:
  // Long enough that only a tap can end the result within the test.
  MultiUserPortraitHandTest() { resultDisplayTimeMs_ = 600000; }
  MultiUserEntryExitPageState* group() const {
    QQuickItem* page = item("multiUserEntryExitPage");
    return page ? qobject_cast<MultiUserEntryExitPageState*>(page->property("pageState").value<QObject*>()) : nullptr;
  }
  // The group of Cy, Bo and Ada (the newest on top), laid out.
  void readThree() {
    ASSERT_TRUE(waitUntil([this] { return showing("multiUserBanner"); }, 20000)) << "no group screen";
    for (const char* badge : {"2001", "2002", "2003"}) type(s(badge));
    ASSERT_TRUE(waitUntil([this] { return laidOut("groupList") && showing("groupRow_2"); }, 20000))
        << "the three did not join";
  }
  // A point of `name`, as a fraction of its size, in the window.
  QPointF at(const char* name, qreal x = 0.5, qreal y = 0.5) const {
    QQuickItem* found = item(name);
    return found ? found->mapToScene(QPointF(found->width() * x, found->height() * y)) : QPointF(-1, -1);
  }
  QString name(int row) const {
    return group() ? group()->rowList().value(row).toMap().value(s("name")).toString() : QString();
  }
};

TEST_F(MultiUserPortraitHandTest, ARowDraggedSidewaysLeavesTheGroupWithItsUndo) {
  readThree();
  const QString bo = name(1);
  ASSERT_FALSE(bo.isEmpty());
  // A tap is no swipe: the row stays.
  keltrin::testing::MouseHand(*view_).tap(at("groupRow_1"));
  keltrin::testing::spinFor(500);
  EXPECT_EQ(group()->count(), 3);
  EXPECT_FALSE(showing("snackBarText"));

  keltrin::testing::MouseHand(*view_).drag(at("groupRow_1", 0.15), QPointF(450, 0));
  ASSERT_TRUE(waitUntil([this] { return group() && group()->count() == 2; }, 5000)) << "the row stayed";
  for (const QVariant& row : group()->rowList()) EXPECT_NE(row.toMap().value(s("name")).toString(), bo);
  ASSERT_TRUE(waitUntil([this] { return showing("snackBarText"); }, 5000)) << "no snack bar";
  EXPECT_EQ(text("snackBarText"), bo + s(" ") + AppLocalizations::translate("removed_from_list"));
  EXPECT_EQ(text("snackBarAction"), AppLocalizations::translate("undo").toUpper());

  // Back where it was with the undo.
  ASSERT_TRUE(tap("snackBarAction"));
  ASSERT_TRUE(waitUntil([this] { return group()->count() == 3; }, 5000));
  EXPECT_EQ(name(1), bo);
}

TEST_F(MultiUserPortraitHandTest, ATapOnTheGroupAfterItsSubmissionEndsTheResultAtOnce) {
  // The view a tap lands on goes with the result: its handler is left with no window to finish in.
  keltrin::testing::LogCapture qtConnections(s("qt.core.qobject.connect"));
  // A row, the list below its rows, the group's banner and the time under the list.
  for (const char* target : {"groupRow_1", "groupList", "groupBand_0", "accessTimeText"}) {
    SCOPED_TRACE(target);
    readThree();
    ASSERT_TRUE(tap("submitButton"));
    ASSERT_TRUE(waitUntil([this] { return showing("groupBand_0") && laidOut("groupList"); }, 10000)) << "no result";
    QPointF point = at(target);
    if (target == std::string_view("groupList")) {
      // Halfway between the last row and the foot of the list.
      const qreal listFoot = at("groupList", 0.5, 1.0).y();
      const qreal rowsFoot = at("groupRow_2", 0.5, 1.0).y();
      ASSERT_GT(listFoot - rowsFoot, 40) << "the rows fill the list";
      point.setY((listFoot + rowsFoot) / 2);
    }
    keltrin::testing::MouseHand(*view_).tap(point);
    if (!waitUntil([this] { return showing("multiUserBanner") && !showing("groupBand_0"); }, 3000)) {
      ADD_FAILURE() << "the result stayed after a tap at " << point.x() << "," << point.y();
      // The next target starts from the empty screen all the same.
      ASSERT_NE(group(), nullptr);
      group()->backToMainPage();
    }
    ASSERT_TRUE(waitUntil([this] { return showing("multiUserBanner") && group()->count() == 0; }, 10000));
  }
  EXPECT_TRUE(qtConnections.lines.isEmpty()) << qtConnections.lines.join(u'\n').toStdString();
}

// A group under a person's hand, in either orientation: a member swiped off leaves the snack bar
// with its undo, which stands clear of the group's Deny, Cancel and Submit (and of the options bar
// under the list in portrait), so that they take their own clicks while it shows.
class MultiUserSwipeTest : public MultiUserPathTest, public ::testing::WithParamInterface<QSize> {
 protected:
  MultiUserSwipeTest() {
    windowSize_ = GetParam();
    // Long enough that the result still shows when the test looks.
    resultDisplayTimeMs_ = 600000;
  }
  bool landscape() const { return windowSize_.width() > windowSize_.height(); }
  QByteArray member(int index) const {
    return (landscape() ? "groupTile_" : "groupRow_") + QByteArray::number(index);
  }
  int count() const {
    QQuickItem* page = item("multiUserEntryExitPage");
    QObject* state = page ? page->property("pageState").value<QObject*>() : nullptr;
    return state ? state->property("count").toInt() : -1;
  }
  // The three read; true once each shows.
  bool readThree() {
    if (!waitUntil([this] { return showing("multiUserBanner"); }, 20000)) return false;
    for (const char* badge : {"2001", "2002", "2003"}) type(s(badge));
    return waitUntil(
        [this] { return laidOut(landscape() ? "groupGrid" : "groupList") && showing(member(2).constData()); }, 20000);
  }
  // `name`'s box in the window.
  QRectF box(const char* name) const {
    QQuickItem* found = item(name);
    return found ? found->mapRectToScene(QRectF(0, 0, found->width(), found->height())) : QRectF();
  }
  QPointF at(const char* name, qreal x = 0.5) const {
    const QRectF found = box(name);
    return QPointF(found.left() + found.width() * x, found.center().y());
  }
  // The snack bar's box in the window while it is open, else an empty box.
  QRectF snackBar() const {
    auto* host = view_->rootObject()->findChild<QObject*>(s("snackBarHost"));
    auto* content = host ? host->property("contentItem").value<QQuickItem*>() : nullptr;
    if (!content || !content->parentItem() || !host->property("opened").toBool()) return {};
    QQuickItem* shown = content->parentItem();
    return shown->mapRectToScene(QRectF(0, 0, shown->width(), shown->height()));
  }
  // A swipe of the middle member off to the end, as a hand makes it; true once the snack bar shows.
  bool swipeMiddle() {
    keltrin::testing::MouseHand(*view_).drag(at(member(1).constData(), 0.15), QPointF(450, 0));
    return waitUntil([this] { return count() == 2 && !snackBar().isEmpty(); }, 5000);
  }
};

TEST_P(MultiUserSwipeTest, TheSnackBarOfASwipedMemberLeavesTheGroupsButtonsToTakeTheirClicks) {
  ASSERT_TRUE(readThree()) << "the three did not join";
  ASSERT_TRUE(swipeMiddle()) << "the swipe left no snack bar";
  const QRectF snack = snackBar();
  EXPECT_GE(snack.top(), 0);
  EXPECT_LE(snack.bottom(), windowSize_.height());
  const QList<const char*> kept = landscape() ? QList<const char*>{"denyButton", "cancelButton", "submitButton"}
                                              : QList<const char*>{"denyButton", "cancelButton", "submitButton",
                                                                   "multiUserOptionsBar"};
  for (const char* name : kept) {
    ASSERT_FALSE(box(name).isEmpty()) << name << " does not show";
    EXPECT_FALSE(snack.intersects(box(name))) << "the snack bar (" << snack.top() << " to " << snack.bottom()
                                              << ") covers " << name << " (" << box(name).top() << " to "
                                              << box(name).bottom() << ")";
  }
  if (const QString folder = qEnvironmentVariable("KELTRIN_REVIEW_SHOTS"); !folder.isEmpty()) {
    saveReviewShot(folder, s("group_snack_bar"), 400);
  }

  // Submit, clicked while the snack bar shows, submits the two left.
  keltrin::testing::MouseHand(*view_).tap(at("submitButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("groupBand_0"); }, 10000)) << "Submit did not take the click";
  ASSERT_TRUE(waitUntil([] { return logged().size() == 2; }, 10000)) << logged().size() << " passages recorded";
  EXPECT_TRUE(snackBar().isEmpty()) << "the undo outlived the submission";
}

// The undo pressed as the snack bar's four seconds run out (a hand's press and release straddle
// its end): the press began while it showed, so its release still brings the member back, and
// the bar goes then.
TEST_P(MultiUserSwipeTest, AnUndoPressedAsTheSnackBarsTimeRunsOutBringsTheMemberBack) {
  ASSERT_TRUE(readThree()) << "the three did not join";
  QObject* host = view_->rootObject()->findChild<QObject*>(s("snackBarHost"));
  ASSERT_NE(host, nullptr);
  const int duration = host->property("duration").toInt();
  QElapsedTimer shown;
  ASSERT_TRUE(swipeMiddle()) << "the swipe left no snack bar";
  shown.start();
  ASSERT_EQ(count(), 2);

  keltrin::testing::MouseHand hand(*view_);
  hand.press(at("snackBarAction"));
  // The bar's time runs out during the press.
  ASSERT_TRUE(waitUntil([&] { return shown.elapsed() > duration + 300; }, duration + 5000));
  hand.release();
  ASSERT_TRUE(waitUntil([this] { return count() == 3; }, 5000)) << "the undo was lost";
  ASSERT_TRUE(waitUntil([this] { return snackBar().isEmpty(); }, 5000)) << "the bar stayed after its undo";
}

INSTANTIATE_TEST_SUITE_P(BothOrientations, MultiUserSwipeTest,
                         ::testing::Values(QSize(1280, 720), QSize(720, 1280)),
                         [](const ::testing::TestParamInfo<QSize>& size) {
                           return std::string(size.param.width() > size.param.height() ? "Landscape" : "Portrait");
                         });

TEST_F(MultiUserPathTest, AVehiclesDriverAndPassengerAreSubmittedWithTheVehicle) {
  ASSERT_TRUE(waitUntil([this] { return showing("multiUserBanner"); }, 20000)) << "no group screen";
  type(s("7070"));
  ASSERT_TRUE(waitUntil([this] { return showing("vehicleEntryExitPage"); }, 20000)) << "no vehicle screen";
  type(s("2001"));
  ASSERT_TRUE(waitUntil([this] { return showing("vehicleCard") && showing("groupTile_0"); }, 20000))
      << "no vehicle group";
  type(s("2002"));
  // The window is kept hidden and never polished: the grid lays its new tile out when asked.
  ASSERT_TRUE(waitUntil([this] { return laidOut("groupGrid") && showing("groupTile_1"); }, 20000))
      << "the passenger did not join";
  EXPECT_FALSE(showing("denyButton")) << "a vehicle group is not denied as a whole";

  ASSERT_TRUE(tap("submitButton"));
  ASSERT_TRUE(waitUntil([] { return logged().size() == 3; }, 10000));
  const DbRows rows = logged();
  EXPECT_EQ(rows[0].value(s("badge_no")).toString(), s("2001")) << "the driver first";
  EXPECT_EQ(rows[1].value(s("badge_no")).toString(), s("2002"));
  EXPECT_EQ(rows[2].value(s("request")).toString(), s("VEHICLE_ACCESS"));
  for (const DbRow& row : rows) {
    EXPECT_EQ(row.value(s("enter_exit")).toLongLong(), 43);
    EXPECT_EQ(row.value(s("timestamp")), rows.first().value(s("timestamp")));
  }
  ASSERT_TRUE(waitUntil([] { return Navigator::instance().currentRoute() == s("/mode/entry_exit"); }, 10000))
      << "the vehicle group did not leave";
}

}  // namespace
}  // namespace ktr
