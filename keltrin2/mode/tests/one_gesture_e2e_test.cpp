// One gesture, one action, from the program's own start-up (runStartup, its QML, the built demo
// database), under a person's hand (pointer events through the window): a double or triple click
// on a control that opens, submits, starts or ends something leaves what a single click leaves,
// and its later clicks never land on what the first one opened or uncovered; a press that slides
// across a control that takes taps is no tap, and a tap there still is one.

#include <QQuickItem>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "keltrin2/demo_mode/demo_mode.h"
#include "ktr_server_sync/database/database_utils.h"
#include "keltrin2/keyboard_wedge/window_input_guard.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/login/login_qml.h"
#include "keltrin2/mode/guard_tour/guard_tour_points_state.h"
#include "keltrin2/mode/tests/program_window_test.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/model/login_user_model.h"
#include "keltrin2/navigation/navigator.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "tools/testing/key_input.h"
#include "tools/testing/pointer_input.h"
#include "tools/testing/window_picture.h"

namespace ktr {
namespace {

using keltrin::testing::spinFor;
using keltrin::testing::waitUntil;

using ktr::s;

// Fixture behind both tables of cases below. The methods that reach a control drive the program
// from its start to the point where that control can be clicked, each building on a shorter one;
// the outcome methods flatten what is left afterwards into one string. They are public because the
// tables, their lambdas and openGroupScreen use them from outside the class.
class GestureTest : public app_testing::ProgramWindowTest {
 protected:
  void SetUp() override {
    ProgramWindowTest::SetUp();
    registerLoginScreens();
    // The logged-in user and the cached tour points are shared by the whole process, not owned by
    // a fixture, so they are cleared before and after each test; otherwise a login from one case
    // would carry over into the next.
    LoginUserModel::current().reset();
    GuardTourPointsViewState::invalidatePointsCache();
    useTheBuildsDemoDatabaseKey();
  }
  void TearDown() override {
    LoginUserModel::current().reset();
    GuardTourPointsViewState::invalidatePointsCache();
    ProgramWindowTest::TearDown();
  }

 public:
  // A failed ASSERT leaves only the function it stands in. Every step built on this one is
  // therefore called through ASSERT_NO_FATAL_FAILURE, which stops the caller too instead of
  // letting it click on a screen that never came.
  void startProgram() {
    app_testing::run(runStartup(environment_));
    ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  }
  // The window kept hidden lays its items out only when it is drawn: drawn once, every control
  // stands where a person would see it.
  void layOut() { keltrin::testing::hiddenWindowPicture(*view_); }
  // A point of `name`, as a fraction of its size, in the window.
  QPointF at(const char* name, qreal x = 0.5, qreal y = 0.5) {
    layOut();
    QQuickItem* found = item(name);
    // The fractions are of the item's own size: with the defaults, an item 200 wide and 80 high
    // gives its local point (100, 40), mapped to the window. A missing item gives (-1, -1), which
    // the click test tells by its negative x.
    return found ? found->mapToScene(QPointF(found->width() * x, found->height() * y)) : QPointF(-1, -1);
  }
  // The window upright, as a handheld reader holds it, from the start.
  void upright() { view_->resize(600, 1000); }
  // For use as a waitUntil condition: the window is drawn afresh on each poll, so rows that only
  // come into being with a layout can be found. A plain showing() does not draw.
  bool laidOutShowing(const char* name) {
    layOut();
    return showing(name);
  }
  keltrin::testing::MouseHand hand() { return keltrin::testing::MouseHand(*view_); }
  // Every popup open has finished coming in, or going.
  bool popupsStill() const {
    // Qt Quick Controls keeps a popup's "opened" false while its enter or exit transition runs.
    // With no popup open the answer is true, so a caller waiting for a popup to appear must also
    // check that one of its controls is showing.
    for (QObject* popup : WindowInputGuard::openPopups(*view_)) {
      if (!popup->property("opened").toBool()) return false;
    }
    return true;
  }
  int openDialogs() const { return int(WindowInputGuard::openModalPopups(*view_).size()); }

  // The condition goes into the statement as it stands, so callers pass complete SQL with its own
  // quotes, such as "request = 'GUARDTOUR_START'". The count is the number of ids returned, read
  // from the demo database only.
  static qsizetype demoRows(const char* where) {
    return DemoMode::instance().demoDatabase()->rawQuery(s("SELECT id FROM activity_log WHERE ") + s(where)).size();
  }
  // The stack from the bottom page to the top one: the activity log opened over the start screen
  // reads "EntryExitPage,ActivityHistoryPage". A page opened twice would be listed twice.
  static QString pages() { return Navigator::instance().screenStack().join(u','); }
  static QString yesNo(bool yes) { return yes ? s("yes") : s("no"); }

  // --- the places the controls are reached at -------------------------------------------------
  void openTourList() {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    // Going to the tour mode with nobody logged in brings up the login page over it. The badge
    // typed next logs in, and the wait asks for both the first row and the login, so that later
    // steps start from a settled list.
    ASSERT_NE(Navigator::instance().resetTo(s("/mode/guard_tour")), nullptr);
    ASSERT_TRUE(waitUntil([this] { return showing("loginBanner"); }, 20000)) << "no login page";
    type(s("1020"));
    ASSERT_TRUE(waitUntil([this] { return showing("tourRow_0") && LoginUserModel::isLoggedIn(); }, 20000))
        << "no tour list: " << pages().toStdString();
  }
  void askToStartTour() {
    ASSERT_NO_FATAL_FAILURE(openTourList());
    ASSERT_TRUE(tap("tourRow_0"));
    // Waiting for the popup to come to rest matters because the click point is worked out once
    // from the button's position; taken in the middle of the transition, it could miss where the
    // button ends up.
    ASSERT_TRUE(waitUntil([this] { return showing("startTourButton") && popupsStill(); }, 10000));
  }
  void openRunningTour() {
    ASSERT_NO_FATAL_FAILURE(askToStartTour());
    ASSERT_TRUE(tap("startTourButton"));
    // The quit icon alone is not enough: the start question must be gone as well, or the next
    // click could still meet it.
    ASSERT_TRUE(waitUntil([this] { return showing("quitItem") && !showing("startTourButton"); }, 20000));
  }
  void askToQuitTour() {
    ASSERT_NO_FATAL_FAILURE(openRunningTour());
    ASSERT_TRUE(tap("quitItem"));
    ASSERT_TRUE(waitUntil([this] { return showing("quitDialogAction") && popupsStill(); }, 10000));
    ASSERT_TRUE(showing("quitDialogNote"));
    // The note is set on the field directly, with no key events, since the gesture under test is
    // the click on the quit button and not the typing.
    item("quitDialogNote")->setProperty("text", s("Fire alarm"));
  }
  void openPinCard() {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    type(s("1018"));
    // Showing is not enough here: the field must also hold the keyboard focus, which marks the
    // card as ready. Badge 1018 is the one pinOutcome looks for when it counts records.
    ASSERT_TRUE(waitUntil([this] { return showing("pinField") && view_->activeFocusItem() == item("pinField"); },
                          20000));
    item("pinField")->setProperty("text", s("1234"));
  }
  void askToChangeLanguage() {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NE(Navigator::instance().pushNamed(s("/choose_language")), nullptr);
    // The language rows are waited for with a draw on each poll, since in the hidden window they
    // get their places only when drawn.
    ASSERT_TRUE(waitUntil([this] { return laidOutShowing("language_de"); }, 10000));
    ASSERT_TRUE(tap("language_de"));
    ASSERT_TRUE(waitUntil([this] { return showing("okButton") && popupsStill(); }, 10000));
  }
  void openSideDrawer() {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_TRUE(tap("drawerButton"));
    ASSERT_TRUE(waitUntil([this] { return showing("drawerEntry_switch_mode") && popupsStill(); }, 10000));
  }
  void openModeList() {
    ASSERT_NO_FATAL_FAILURE(openSideDrawer());
    ASSERT_TRUE(tap("drawerEntry_switch_mode"));
    // The row's object name carries the mode's route, slash included, so it has to match the route
    // exactly.
    ASSERT_TRUE(waitUntil([this] { return showing("modeRow_/mode/guard_tour"); }, 10000));
  }

  // Opens the inherited environment to openGroupScreen, which is a free function and could not
  // reach it otherwise.
  AppEnvironment& environment() { return environment_; }
  using ProgramWindowTest::item;
  using ProgramWindowTest::setUpReader;
  using ProgramWindowTest::showing;
  using ProgramWindowTest::tap;
  using ProgramWindowTest::text;
  using ProgramWindowTest::tapAt;
  using ProgramWindowTest::type;
  // The end drawer of the page on show, its rows laid out.
  bool openEndDrawer() {
    QObject* drawer = nullptr;
    // Several pages of the stack may each have an end drawer of the same name, so the one whose
    // parent page is visible is taken. With no such page the pointer stays null and the method
    // returns false without opening anything.
    for (QObject* found : view_->contentItem()->findChildren<QObject*>(s("endDrawer"))) {
      auto* page = qobject_cast<QQuickItem*>(found->property("parent").value<QObject*>());
      if (page && page->isVisible()) drawer = found;
    }
    if (!drawer || !QMetaObject::invokeMethod(drawer, "open")) return false;
    return waitUntil([this] {
      QQuickItem* list = item("historyList");
      // forceLayout makes the list create its rows now instead of at the next frame, which a
      // hidden window may not get. It is repeated on every poll because the rows may arrive after
      // the drawer has opened.
      return list && QMetaObject::invokeMethod(list, "forceLayout") && showing("historyRow_0") && popupsStill();
    }, 20000);
  }

  // The readers' group screen, out of demo mode, with Ada read into the group; a result stays
  // until it is tapped away.
  void openGroupWithAda() {
    // The reader's mode and both settings are in place before start-up runs, so the program comes
    // up on the group screen already set for door 3.
    setUpReader(s("MULTI_USER"));
    app_testing::run(prefs().setInt(s("result_display_time"), 600000));
    app_testing::run(prefs().setInt(s("current_door_id"), 3));
    app_testing::run(runStartup(environment_));
    ASSERT_TRUE(waitUntil([this] { return showing("multiUserBanner"); }, 20000)) << "no group screen";
    auto& server = DatabaseUtils::instance().server();
    // The rows are linked by id: badge 2001 belongs to user 1, Ada, and door 3, the reader's
    // current door, joins zones 1 and 2. They must be in before the badge is typed, or there would
    // be nobody to find for it.
    server.insert(s("zones"), {{s("id"), 1}, {s("name"), s("Street")}});
    server.insert(s("zones"), {{s("id"), 2}, {s("name"), s("Yard")}});
    server.insert(s("doors"), {{s("id"), 3}, {s("name"), s("Yard gate")}, {s("zone_1_id"), 1}, {s("zone_2_id"), 2}});
    server.insert(s("users"), {{s("id"), 1}, {s("first_name"), s("Ada")}, {s("last_name"), s("Member")}});
    server.insert(s("badges"), {{s("id"), 101}, {s("user_id"), 1}, {s("badge_no"), s("2001")}});
    type(s("2001"));
    ASSERT_TRUE(waitUntil([this] { return showing("groupTile_0") && showing("submitButton"); }, 20000))
        << "Ada did not join";
  }
  void askToDenyTheGroup() {
    ASSERT_NO_FATAL_FAILURE(openGroupWithAda());
    ASSERT_TRUE(tap("denyButton"));
    ASSERT_TRUE(waitUntil([this] { return showing("confirmDenyButton"); }, 10000));
  }
  QString groupOutcome() {
    // This run is outside demo mode, so records are counted in the server database and not through
    // demoRows. The query has no condition: any record written, whatever its request, raises the
    // number.
    const DbRows logged = DatabaseUtils::instance().server().rawQuery(s("SELECT request FROM activity_log"), {});
    QQuickItem* page = item("multiUserEntryExitPage");
    // Without the page the state stays null and the outcome reads validated=no, so a lost page
    // shows up as a mismatch in the compared string instead of a crash.
    QObject* group = page ? page->property("pageState").value<QObject*>() : nullptr;
    return s("pages=") + pages() + s(" records=") + QString::number(logged.size()) + s(" validated=") +
           yesNo(group && group->property("validated").toBool()) + s(" confirming=") +
           yesNo(showing("confirmDenyButton") || showing("confirmCancelButton"));
  }

  // --- what a click leaves ---------------------------------------------------------------------
  QString tourOutcome() {
    // Starts and quits are totals for the whole test, including those made on the way to the
    // control. Quitting a tour therefore expects starts=1 from the approach and quits=1 from the
    // click itself.
    return s("pages=") + pages() + s(" starts=") + QString::number(demoRows("request = 'GUARDTOUR_START'")) +
           s(" quits=") + QString::number(demoRows("request = 'GUARDTOUR_QUIT'")) + s(" question=") +
           yesNo(showing("startTourButton")) + s(" quitDialog=") + yesNo(showing("quitDialogAction"));
  }
  QString pinOutcome() {
    // Only ACCESS records of badge 1018 are counted, so a PIN submitted twice would read
    // records=2, while other log entries leave the number alone.
    return s("pages=") + pages() + s(" records=") + QString::number(demoRows("request = 'ACCESS' AND badge_no = '1018'")) +
           s(" result=") + text("statusTitle") + s(" dialogs=") + QString::number(openDialogs());
  }
  QString pageOutcome() {
    // The entry/exit banner is looked up by name and its picture stands for the direction it
    // shows; a page without that banner gives banner=none.
    QQuickItem* banner = item("entryExitBanner");
    return s("pages=") + pages() + s(" language=") + AppLocalizations::instance().languageCode() + s(" dialogs=") +
           QString::number(openDialogs()) + s(" login=") + yesNo(showing("loginBanner")) + s(" banner=") +
           (banner ? banner->property("logoFile").toString() : s("none"));
  }
};

// --- a double and a triple click act as one -----------------------------------------------------

struct ClickCase {
  const char* name;
  void (GestureTest::*reach)();
  const char* control;
  // What the click leaves, once it has settled: the pages, the records, what is open.
  QString (GestureTest::*outcome)();
  // What one click leaves.
  const char* once;
  // The click has taken effect (an effect that comes later than the click); null: at once.
  bool (*done)(GestureTest&);
};

// Each expected string must match its outcome method to the letter, spaces and order included.
// CancelTheStart has no condition to wait for, because its click only takes the question away; the
// pause in the test body covers it.
const ClickCase kClickCases[] = {
    {"StartTour", &GestureTest::askToStartTour, "startTourButton", &GestureTest::tourOutcome,
     "pages=GuardTourViewOverride,GuardTourPointsView starts=1 quits=0 question=no quitDialog=no",
     [](GestureTest& t) { return t.showing("quitItem"); }},
    {"CancelTheStart", &GestureTest::askToStartTour, "cancelStartButton", &GestureTest::tourOutcome,
     "pages=GuardTourViewOverride starts=0 quits=0 question=no quitDialog=no", nullptr},
    {"TourRow", &GestureTest::openTourList, "tourRow_0", &GestureTest::tourOutcome,
     "pages=GuardTourViewOverride starts=0 quits=0 question=yes quitDialog=no",
     [](GestureTest& t) { return t.showing("startTourButton"); }},
    {"QuitTheTour", &GestureTest::askToQuitTour, "quitDialogAction", &GestureTest::tourOutcome,
     "pages=GuardTourViewOverride starts=1 quits=1 question=no quitDialog=no",
     [](GestureTest& t) { return t.showing("tourRow_0"); }},
    {"QuitIconOfTheTourBar", &GestureTest::openRunningTour, "quitItem", &GestureTest::tourOutcome,
     "pages=GuardTourViewOverride,GuardTourPointsView starts=1 quits=0 question=no quitDialog=yes",
     [](GestureTest& t) { return t.showing("quitDialogAction"); }},
    {"SubmitThePin", &GestureTest::openPinCard, "submitButton", &GestureTest::pinOutcome,
     "pages=UserValidationPage records=1 result=Entry Granted! dialogs=0",
     [](GestureTest& t) { return !t.text("statusTitle").isEmpty(); }},
    {"LanguageOk", &GestureTest::askToChangeLanguage, "okButton", &GestureTest::pageOutcome,
     "pages=EntryExitPage language=de dialogs=0 login=no banner=entry.png",
     [](GestureTest& t) { return t.showing("entryExitBanner") && AppLocalizations::instance().languageCode() == s("de"); }},
    {"SubmitTheGroup", &GestureTest::openGroupWithAda, "submitButton", &GestureTest::groupOutcome,
     "pages=MultiUserEntryExitPage records=1 validated=yes confirming=no",
     [](GestureTest& t) { return t.showing("groupBand_0"); }},
    {"DenyTheGroup", &GestureTest::openGroupWithAda, "denyButton", &GestureTest::groupOutcome,
     "pages=MultiUserEntryExitPage records=0 validated=no confirming=yes",
     [](GestureTest& t) { return t.showing("confirmDenyButton"); }},
    {"CancelTheGroup", &GestureTest::openGroupWithAda, "cancelButton", &GestureTest::groupOutcome,
     "pages=MultiUserEntryExitPage records=0 validated=no confirming=yes",
     [](GestureTest& t) { return t.showing("confirmCancelButton"); }},
    {"ConfirmTheDenial", &GestureTest::askToDenyTheGroup, "confirmDenyButton", &GestureTest::groupOutcome,
     "pages=MultiUserEntryExitPage records=1 validated=yes confirming=no",
     [](GestureTest& t) { return t.showing("groupBand_0"); }},
    {"DrawerEntry", &GestureTest::openSideDrawer, "drawerEntry_activity_log", &GestureTest::pageOutcome,
     "pages=EntryExitPage,ActivityHistoryPage language=en dialogs=0 login=no banner=none",
     [](GestureTest&) { return Navigator::instance().depth() > 1; }},
    {"ModeSwitchEntry", &GestureTest::openModeList, "modeRow_/mode/guard_tour", &GestureTest::pageOutcome,
     "pages=GuardTourViewOverride,LoginPage language=en dialogs=0 login=yes banner=none",
     [](GestureTest& t) { return t.showing("loginBanner"); }},
};

// The parameter is a pair: the row in kClickCases, then the number of clicks.
class OneClickGestureTest : public GestureTest, public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(OneClickGestureTest, ActsAsOneClick) {
  const ClickCase& c = kClickCases[std::get<0>(GetParam())];
  const int clicks = std::get<1>(GetParam());
  ASSERT_NO_FATAL_FAILURE((this->*c.reach)());
  // The point is worked out once, before the first click, so the later clicks fall on the same
  // spot of the window even if something else has opened there or been uncovered.
  const QPointF point = at(c.control);
  ASSERT_GE(point.x(), 0) << "no " << c.control;
  hand().clicks(point, clicks);
  if (c.done) {
    ASSERT_TRUE(waitUntil([&] { return c.done(*this); }, 20000)) << (this->*c.outcome)().toStdString();
  }
  // Whatever a later click would still bring (a second record, a page over the first) has come
  // by the time the gesture is well over.
  spinFor(700);
  // A popup still coming or going could be counted either way, so the outcome is read only once
  // all open ones are at rest.
  ASSERT_TRUE(waitUntil([this] { return popupsStill(); }, 10000));
  // One comparison covers pages, records and open questions together: a second click that got
  // through would show as starts=2, an extra page name or a dialog left open.
  EXPECT_EQ((this->*c.outcome)().toStdString(), c.once);
}

std::string clickCaseName(const ::testing::TestParamInfo<OneClickGestureTest::ParamType>& info) {
  // Indexed by the click count, with an empty entry for 0: row 0 with 2 clicks is named
  // StartTourTwice. A count above 3 needs another word here first.
  static const char* const kTimes[] = {"", "Once", "Twice", "Thrice"};
  return std::string(kClickCases[std::get<0>(info.param)].name) + kTimes[std::get<1>(info.param)];
}

// Each control is run with each click count: 13 rows by 3 counts make 39 tests. The range follows
// the table's size, so a new row is picked up by itself.
INSTANTIATE_TEST_SUITE_P(Controls, OneClickGestureTest,
                         ::testing::Combine(::testing::Range(0, int(std::size(kClickCases))), ::testing::Values(1, 2, 3)),
                         clickCaseName);

// A start asked for twice before the first has shown its page (a second confirmation, a click
// that the window still took) opens one tour: one page, one start recorded.
TEST_F(GestureTest, ATourStartedTwiceFromItsListStartsOnce) {
  ASSERT_NO_FATAL_FAILURE(openTourList());
  QObject* tours = item("guardTourPage")->property("pageState").value<QObject*>();
  ASSERT_NE(tours, nullptr);
  // The page's state is called directly, without the window, so nothing about pointer handling can
  // hide the second request. Both calls are made back to back with no wait between them; the
  // ASSERT shows only that the call could be made.
  for (int time = 0; time < 2; ++time) ASSERT_TRUE(QMetaObject::invokeMethod(tours, "startTour", Q_ARG(qint64, 1)));
  // Waits for at least one start, not exactly one, and then lets time pass, so that a late second
  // record still arrives before the count is compared.
  ASSERT_TRUE(waitUntil([] { return demoRows("request = 'GUARDTOUR_START'") > 0; }, 20000));
  spinFor(500);
  EXPECT_EQ(pages().toStdString(), "GuardTourViewOverride,GuardTourPointsView");
  EXPECT_EQ(demoRows("request = 'GUARDTOUR_START'"), 1);

  // Once that tour has been quit, the list starts the next one.
  ASSERT_TRUE(tap("quitItem"));
  ASSERT_TRUE(waitUntil([this] { return showing("quitDialogAction") && showing("quitDialogNote"); }, 10000));
  item("quitDialogNote")->setProperty("text", s("Fire alarm"));
  ASSERT_TRUE(tap("quitDialogAction"));
  ASSERT_TRUE(waitUntil([this] { return showing("tourRow_0") && !showing("quitItem"); }, 20000));
  // The same state object is used again, as its page stayed on the stack under the tour. The count
  // runs over both tours, so a working second start brings it to exactly 2.
  ASSERT_TRUE(QMetaObject::invokeMethod(tours, "startTour", Q_ARG(qint64, 1)));
  EXPECT_TRUE(waitUntil([] { return demoRows("request = 'GUARDTOUR_START'") == 2; }, 20000))
      << "the list started no other tour";
}

// --- a drag is never a tap ----------------------------------------------------------------------

// The readers' group screen, out of demo mode, with nobody in the group yet.
void openGroupScreen(GestureTest& test) {
  test.setUpReader(s("MULTI_USER"));
  app_testing::run(runStartup(test.environment()));
  ASSERT_TRUE(waitUntil([&test] { return test.showing("multiUserBanner"); }, 20000)) << "no group screen";
}

// One row of the drag table. Unlike the click table it holds plain function pointers taking the
// test, so lambdas without captures and openGroupScreen fit alike.
struct DragCase {
  const char* name;
  void (*reach)(GestureTest&);
  const char* target;
  // As a hand slides: 12 px a step, a step every 16 ms.
  QPointF by;
  // What a tap there does; a drag does none of it.
  QString (*shown)(GestureTest&);
};

// The banner's picture changes with the direction it stands for, so comparing the file name before
// and after tells whether the banner took a tap.
QString bannerDirection(GestureTest& test, const char* banner) {
  QQuickItem* found = test.item(banner);
  return found ? found->property("logoFile").toString() : QString();
}

const DragCase kDragCases[] = {
    {"EntryExitBannerSideways", [](GestureTest& t) { t.startProgram(); }, "entryExitBanner", QPointF(204, 0),
     [](GestureTest& t) { return bannerDirection(t, "entryExitBanner"); }},
    {"EntryExitBannerDown", [](GestureTest& t) { t.startProgram(); }, "entryExitBanner", QPointF(0, 204),
     [](GestureTest& t) { return bannerDirection(t, "entryExitBanner"); }},
    {"GroupBannerSideways", openGroupScreen, "multiUserBanner", QPointF(204, 0),
     [](GestureTest& t) { return bannerDirection(t, "multiUserBanner"); }},
    {"TourRowSideways", [](GestureTest& t) { t.openTourList(); }, "tourRow_0", QPointF(204, 0),
     [](GestureTest& t) { return GestureTest::yesNo(t.showing("startTourButton")); }},
    {"LanguageRowSideways",
     [](GestureTest& t) {
       t.startProgram();
       ASSERT_NE(Navigator::instance().pushNamed(s("/choose_language")), nullptr);
       ASSERT_TRUE(waitUntil([&t] { return t.laidOutShowing("language_de"); }, 10000));
     },
     "language_de", QPointF(204, 0), [](GestureTest& t) { return GestureTest::yesNo(t.showing("okButton")); }},
    {"HistoryRowSideways",
     [](GestureTest& t) {
       t.startProgram();
       // A badge is read first so that the history has a row to slide on. Its result covers the
       // start screen and is tapped away before the drawer is opened.
       t.type(s("1001"));
       ASSERT_TRUE(waitUntil([&t] { return t.showing("resultView") && !t.text("statusTitle").isEmpty(); }, 20000));
       t.tapAt(QPointF(640, 360));
       ASSERT_TRUE(waitUntil([&t] { return t.showing("entryExitBanner"); }, 20000));
       ASSERT_TRUE(t.openEndDrawer());
     },
     "historyRow_0", QPointF(-204, 0), [](GestureTest&) { return GestureTest::pages(); }},
    {"MusterMissingRowSideways",
     [](GestureTest& t) {
       // The window is resized before start-up, so the screens are built upright from the first.
       t.upright();
       t.startProgram();
       ASSERT_NE(Navigator::instance().resetTo(s("/mode/muster")), nullptr);
       ASSERT_TRUE(waitUntil([&t] {
         QQuickItem* list = t.item("missingListView");
         return list && QMetaObject::invokeMethod(list, "forceLayout") && t.laidOutShowing("missingRow_8");
       }, 20000)) << "no missing list";
     },
     "missingRow_8", QPointF(204, 0), [](GestureTest&) { return GestureTest::pages(); }},
};

class DragIsNoTapTest : public GestureTest, public ::testing::WithParamInterface<int> {};

TEST_P(DragIsNoTapTest, ASlideDoesNothingAndATapStillActs) {
  const DragCase& c = kDragCases[GetParam()];
  ASSERT_NO_FATAL_FAILURE(c.reach(*this));
  const QString before = c.shown(*this);
  // The slide starts half its length before the target's centre, so its middle crosses it: for
  // (204, 0) it runs from 102 left of the centre to 102 right of it.
  const QPointF from = at(c.target, 0.5, 0.5) - c.by / 2;
  ASSERT_GE(from.x(), 0) << "no " << c.target;
  // The longer axis sets the number of steps: 204 / 12 gives 17, whichever way the slide goes.
  const int steps = int(std::max(std::abs(c.by.x()), std::abs(c.by.y())) / 12);
  hand().drag(from, c.by, steps);
  spinFor(500);
  ASSERT_TRUE(waitUntil([this] { return popupsStill(); }, 10000));
  EXPECT_EQ(c.shown(*this).toStdString(), before.toStdString()) << "the slide acted as a tap";

  // The same place still takes a tap.
  if (c.shown(*this) != before) return;
  // The point is worked out again, since the slide may have moved the target. This half runs only
  // if the slide changed nothing; after a change, a difference from the earlier state would no
  // longer prove that the tap acted.
  hand().tap(at(c.target));
  EXPECT_TRUE(waitUntil([&] { return c.shown(*this) != before; }, 10000)) << "a tap did nothing";
}

std::string dragCaseName(const ::testing::TestParamInfo<int>& info) { return kDragCases[info.param].name; }

// One test for each row, named after it; the range takes the table's size, so new rows need no
// change here.
INSTANTIATE_TEST_SUITE_P(TapSurfaces, DragIsNoTapTest, ::testing::Range(0, int(std::size(kDragCases))), dragCaseName);

}  // namespace
}  // namespace ktr
