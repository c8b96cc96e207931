// Every reading mode reached through the side menu's "Switch Mode" from each page the menus open
// (the activity log, its queued activities, the current occupants, the door list, the language
// choice, the settings), as the program runs it (its own start-up and QML, offscreen, badges typed
// as a keyboard-wedge reader types them): the mode's screen puts the reader in its mode, whatever
// mode the page before it held, and reads one badge after another in that mode, its screen coming
// back after each result.

#include <QQuickItem>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <tuple>

#include "keltrin2/mode/tests/program_window_test.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_manager.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "tools/testing/log_capture.h"

namespace ktr {
namespace {

using keltrin::testing::waitUntil;
using ktr::s;

// A mode of the Switch Mode list: its row, the screen that reads in it, the mode the reader is
// then in, and what one read taken in that mode adds (a row of its own; a group's member).
struct SwitchedMode {
  const char* route;
  const char* screen;
  Mode mode;
  const char* recorded;  // counts the reads decided in the mode; none for the group
};

const SwitchedMode kSwitchedModes[] = {
    {"/mode/auto_entry_exit", "entryExitBanner", Mode::autoEntryExit,
     "SELECT COUNT(*) AS n FROM activity_queue WHERE request = 'ACCESS'"},
    {"/mode/entry_exit", "entryExitBanner", Mode::entry,
     "SELECT COUNT(*) AS n FROM activity_queue WHERE request = 'ACCESS'"},
    {"/mode/muster", "musterPage", Mode::muster,
     "SELECT COUNT(*) AS n FROM activity_queue WHERE request = 'MUSTER'"},
    {"/mode/verification", "verificationBanner", Mode::verification,
     "SELECT COUNT(*) AS n FROM activity_queue WHERE request = 'VERIFY'"},
    {"/mode/events_selection", "eventBanner", Mode::events,
     "SELECT COUNT(*) AS n FROM activity_queue WHERE request = 'EVENT'"},
    {"/mode/multi-user_entry_exit", "multiUserBanner", Mode::multiEntry, nullptr},
};

class SwitchModeTest;

// A page of the menus, and the way from it to the Switch Mode list, as an operator goes.
struct MenuPage {
  const char* name;
  std::function<void(SwitchModeTest&)> reachSwitchMode;
};

void PrintTo(const MenuPage& page, std::ostream* out) { *out << page.name; }

class SwitchModeTest : public app_testing::ProgramWindowTest, public ::testing::WithParamInterface<MenuPage> {
 public:
  using ProgramWindowTest::showing;
  using ProgramWindowTest::tap;
  using ProgramWindowTest::text;

  void SetUp() override {
    ProgramWindowTest::SetUp();
    view_->resize(1280, 720);
    setUpReader(s("ENTRY"));
    for (const char* flag : {"enable_auto_entry_exit", "enable_entry_exit", "enable_musters", "enable_verification",
                             "enable_events", "enable_multi_user_entry_exit", "allow_user_set_manway",
                             "activity_view", "occupancy_view"}) {
      app_testing::run(prefs().setBool(s(flag), true));
    }
    app_testing::run(prefs().setInt(s("result_display_time"), 0));
    app_testing::run(prefs().setInt(s("current_door_id"), 3));
    app_testing::run(prefs().setInt(s("verification_zone_id"), 2));
    app_testing::run(runStartup(environment_));
    add("zones", {{s("id"), 1}, {s("name"), s("Street")}});
    add("zones", {{s("id"), 2}, {s("name"), s("Yard")}});
    add("doors", {{s("id"), 3}, {s("name"), s("Yard gate")}, {s("zone_1_id"), 1}, {s("zone_2_id"), 2}});
    add("groups", {{s("id"), 10}, {s("name"), s("Staff")}});
    for (const auto& [id, name, badge] : {std::tuple{1, "Ada", "2001"}, std::tuple{2, "Bo", "2002"}}) {
      add("users", {{s("id"), id}, {s("first_name"), s(name)}, {s("last_name"), s("Member")}});
      add("badges", {{s("id"), 100 + id}, {s("user_id"), id}, {s("badge_no"), s(badge)}});
      add("groups_users", {{s("group_id"), 10}, {s("user_id"), id}});
    }
    add("events", {{s("id"), 7}, {s("name"), s("Gala")}, {s("end_time"), s("2199-01-01 00:00:00")}});
    add("events_groups", {{s("event_id"), 7}, {s("group_id"), 10}});
  }

  static void add(const char* table, const DbRow& row) { DatabaseUtils::instance().server().insert(s(table), row); }
  static qint64 count(const char* sql) {
    return DatabaseUtils::instance().server().rawQuery(s(sql), {}).first().value(s("n")).toLongLong();
  }
  // The pages on the stack and the reader's mode, for a failure's message.
  QString stack() const {
    return Navigator::instance().screenStack().join(u',') + s(" mode ") +
           QString::number(int(Model::instance().currentMode));
  }

  // The side drawer of the page `pageName` opened, as a swipe from its edge opens it (where the
  // page lets a swipe open it).
  bool swipeTheDrawerOpen(const char* pageName) {
    QQuickItem* page = item(pageName);
    QObject* drawer = page ? page->findChild<QObject*>(s("sideDrawer")) : nullptr;
    return drawer && drawer->property("interactive").toBool() && QMetaObject::invokeMethod(drawer, "open");
  }
  bool tapWhenShown(const char* name) {
    return waitUntil([&] { return showing(name); }, 10000) && tap(name);
  }
  void openFromTheMainMenu(const char* entry, const char* page) {
    ASSERT_TRUE(tap("drawerButton"));
    const QByteArray name = QByteArray("drawerEntry_") + entry;
    ASSERT_TRUE(tapWhenShown(name.constData())) << entry;
    ASSERT_TRUE(waitUntil([&] { return showing(page); }, 20000)) << page << " did not open: " << stack().toStdString();
  }
  void chooseSwitchModeInTheDrawer() {
    ASSERT_TRUE(tapWhenShown("drawerEntry_switch_mode")) << "no Switch Mode: " << stack().toStdString();
  }

  // One read of `badge` in `reading`'s mode: decided in that mode, and its screen back after it.
  void expectRead(const SwitchedMode& reading, const char* badge) {
    const qint64 before = reading.recorded ? count(reading.recorded) : groupCount();
    type(s(badge));
    if (!reading.recorded) {
      ASSERT_TRUE(waitUntil([&] { return groupCount() == before + 1; }, 20000)) << badge << " did not join the group";
      return;
    }
    ASSERT_TRUE(waitUntil([&] { return count(reading.recorded) == before + 1; }, 20000))
        << badge << " was not read in the mode: " << stack().toStdString();
    ASSERT_TRUE(waitUntil([&] { return showing(reading.screen) && !showing("userValidationPage"); }, 20000))
        << "the mode's screen did not come back after " << badge << ": " << stack().toStdString();
    EXPECT_EQ(Model::instance().currentMode, reading.mode) << stack().toStdString();
  }
  int groupCount() const {
    QQuickItem* page = item("multiUserEntryExitPage");
    QObject* state = page ? page->property("pageState").value<QObject*>() : nullptr;
    return state ? state->property("count").toInt() : -1;
  }
};

TEST_P(SwitchModeTest, EveryModeReachedFromThePageReadsBadgesInItsMode) {
  keltrin::testing::LogCapture log(s("keltrin.app.reads"));
  for (const SwitchedMode& reading : kSwitchedModes) {
    SCOPED_TRACE(reading.route);
    // From the reader's first screen each time: the door list is a choice of the entry screens.
    ASSERT_NE(Navigator::instance().resetTo(QString(routes::kEntryExit)), nullptr);
    ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";

    GetParam().reachSwitchMode(*this);
    if (HasFatalFailure()) return;
    const QByteArray row = QByteArray("modeRow_") + reading.route;
    ASSERT_TRUE(tapWhenShown(row.constData())) << "no row for the mode: " << stack().toStdString();
    if (reading.mode == Mode::events) {
      ASSERT_TRUE(tapWhenShown("event_7"));
      ASSERT_TRUE(waitUntil([this] { return text("selectedEventName") == s("Gala"); }));
      ASSERT_TRUE(tap("beginEventButton"));
    }
    ASSERT_TRUE(waitUntil([&] { return showing(reading.screen); }, 20000))
        << "the mode's screen did not open: " << stack().toStdString();
    EXPECT_EQ(Model::instance().currentMode, reading.mode) << stack().toStdString();
    // Nothing of the way there stays beneath, the old mode's screen least of all.
    EXPECT_EQ(Navigator::instance().depth(), 1) << stack().toStdString();

    const qsizetype refusalsBefore = log.lines.filter(s("refused")).size();
    expectRead(reading, "2001");
    if (HasFatalFailure()) return;
    expectRead(reading, "2002");
    if (HasFatalFailure()) return;
    EXPECT_EQ(log.lines.filter(s("refused")).size(), refusalsBefore) << log.lines.join(u'\n').toStdString();
  }
}

const MenuPage kMenuPages[] = {
    {"activityLog",
     [](SwitchModeTest& t) {
       t.openFromTheMainMenu("activity_log", "activityHistoryFullPage");
       ASSERT_TRUE(t.tap("drawerButton"));
       t.chooseSwitchModeInTheDrawer();
     }},
    {"queuedActivities",
     [](SwitchModeTest& t) {
       t.openFromTheMainMenu("activity_log", "activityHistoryFullPage");
       ASSERT_TRUE(t.tap("drawerButton"));
       ASSERT_TRUE(t.tapWhenShown("drawerTile_history_queue"));
       ASSERT_TRUE(waitUntil([&t] { return t.text("pageTitle") == s("Queued Activities"); }, 10000))
           << t.text("pageTitle").toStdString();
       if (!t.showing("drawerEntry_switch_mode")) {
         ASSERT_TRUE(t.tap("drawerButton"));
       }
       t.chooseSwitchModeInTheDrawer();
     }},
    {"currentOccupants",
     [](SwitchModeTest& t) {
       t.openFromTheMainMenu("current_occupants", "occupancyFullPage");
       ASSERT_TRUE(t.swipeTheDrawerOpen("occupancyFullPage"));
       t.chooseSwitchModeInTheDrawer();
     }},
    {"setDoor",
     [](SwitchModeTest& t) {
       ASSERT_TRUE(t.tap("drawerButton"));
       ASSERT_TRUE(t.tapWhenShown("drawerTile_set_door"));
       ASSERT_TRUE(waitUntil([&t] { return t.showing("setDoorPage"); }, 10000)) << "no door list";
       // The drawer's button goes back to its main menu.
       ASSERT_TRUE(t.tap("drawerButton"));
       t.chooseSwitchModeInTheDrawer();
     }},
    {"chooseLanguage",
     [](SwitchModeTest& t) {
       t.openFromTheMainMenu("settings", "settingsPage");
       ASSERT_TRUE(t.tapWhenShown("section_general"));
       ASSERT_TRUE(t.tapWhenShown("row_choose_language"));
       ASSERT_TRUE(waitUntil([&t] { return t.showing("languageSelectionPage"); }, 10000)) << "no language list";
       // Neither page has a side menu: Back to the reading screen, and its menu.
       ASSERT_TRUE(t.tap("backButton"));
       ASSERT_TRUE(waitUntil([&t] { return t.showing("settingsPage") && !t.showing("languageSelectionPage"); }, 10000));
       ASSERT_TRUE(t.tap("backButton"));
       ASSERT_TRUE(waitUntil([&t] { return t.showing("entryExitBanner") && !t.showing("settingsPage"); }, 10000));
       ASSERT_TRUE(t.tap("drawerButton"));
       t.chooseSwitchModeInTheDrawer();
     }},
    {"settings",
     [](SwitchModeTest& t) {
       t.openFromTheMainMenu("settings", "settingsPage");
       // It has no side menu: Back to the reading screen, and its menu.
       ASSERT_TRUE(t.tap("backButton"));
       ASSERT_TRUE(waitUntil([&t] { return t.showing("entryExitBanner") && !t.showing("settingsPage"); }, 10000));
       ASSERT_TRUE(t.tap("drawerButton"));
       t.chooseSwitchModeInTheDrawer();
     }},
};

INSTANTIATE_TEST_SUITE_P(DrawerPages, SwitchModeTest, ::testing::ValuesIn(kMenuPages),
                         [](const ::testing::TestParamInfo<MenuPage>& tested) {
                           return std::string(tested.param.name);
                         });

}  // namespace
}  // namespace ktr
