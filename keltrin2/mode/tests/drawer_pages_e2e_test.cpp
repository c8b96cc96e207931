// The pages the drawers open over a reading screen, and a badge presented on each of them, as the
// program runs them (its own start-up and QML, offscreen, keys typed as a keyboard-wedge reader
// types them): in each reading mode, every such page either takes the read or refuses it with a
// message on screen and a line in the log, never drops it without a word; and Back brings the
// reading screen as it was (a group keeps its people), reading badges again.

#include <QQuickItem>

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/mode/tests/program_window_test.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/navigator.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "tools/testing/log_capture.h"

namespace ktr {
namespace {

using keltrin::testing::waitUntil;
using ktr::s;

// A page a drawer opens: how it is opened, and whether a read presented on it is taken (a
// result for it shows) in the mode.
enum class Page { activityDetails, groupDetails, activityLogPage, occupancyPage };

const char* nameOf(Page page) {
  switch (page) {
    case Page::activityDetails:
      return "an activity opened from the end drawer";
    case Page::groupDetails:
      return "a group passage opened from the end drawer";
    case Page::activityLogPage:
      return "the drawer's activity log";
    case Page::occupancyPage:
      return "the drawer's occupancy";
  }
  return "";
}

struct ReadingMode {
  const char* startupMode;
  const char* banner;  // the reading screen's banner
  Mode mode;
  // The pages on which a read is taken in this mode.
  QList<Page> taking;
};

class DrawerPagesTest : public app_testing::ProgramWindowTest,
                        public ::testing::WithParamInterface<ReadingMode> {
 protected:
  void SetUp() override {
    ProgramWindowTest::SetUp();
    view_->resize(1280, 720);
    const ReadingMode& reading = GetParam();
    setUpReader(s(reading.startupMode));
    app_testing::run(prefs().setInt(s("result_display_time"), 0));
    app_testing::run(prefs().setInt(s("current_door_id"), 3));
    app_testing::run(prefs().setInt(s("verification_zone_id"), 2));
    app_testing::run(prefs().setBool(s("activity_view"), true));
    app_testing::run(prefs().setBool(s("occupancy_view"), true));
    app_testing::run(runStartup(environment_));
    add("zones", {{s("id"), 1}, {s("name"), s("Street")}});
    add("zones", {{s("id"), 2}, {s("name"), s("Yard")}});
    add("doors", {{s("id"), 3}, {s("name"), s("Yard gate")}, {s("zone_1_id"), 1}, {s("zone_2_id"), 2}});
    for (const auto& [id, name, badge] : {std::tuple{1, "Ada", "2001"}, std::tuple{2, "Bo", "2002"},
                                          std::tuple{3, "Cy", "2003"}, std::tuple{4, "Di", "2004"}}) {
      add("users", {{s("id"), id}, {s("first_name"), s(name)}, {s("last_name"), s("Member")}});
      add("badges", {{s("id"), 100 + id}, {s("user_id"), id}, {s("badge_no"), s(badge)}});
    }
    // A single passage, then a group's two, recorded earlier.
    logActivity(1, "2001", 1, "2024-05-02 08:00:00");
    logActivity(1, "2001", 22, "2024-05-02 09:00:00");
    logActivity(2, "2002", 22, "2024-05-02 09:00:00");
  }

  static void add(const char* table, const DbRow& row) { DatabaseUtils::instance().server().insert(s(table), row); }
  static void logActivity(qint64 user, const char* badge, int code, const char* time) {
    add("activity_log", {{s("request"), s("{}")},
                         {s("user_id"), user},
                         {s("timestamp"), s(time)},
                         {s("enter_exit"), code},
                         {s("badge_no"), s(badge)},
                         {s("status"), s("ACCESS_GRANTED")},
                         {s("message_content"), s("allow")}});
  }
  // The passages of `badge` the reader recorded (a group's, once submitted).
  static qsizetype decided(const char* badge) {
    return DatabaseUtils::instance().server().rawQuery(s("SELECT id FROM activity_log WHERE badge_no = ?"), {s(badge)}).size();
  }

  bool readingScreenShows() const { return showing(GetParam().banner) || showing("groupGrid"); }
  bool isGroupMode() const { return GetParam().mode == Mode::multiEntry; }
  // The people of the group on the group screen.
  int groupCount() const {
    QQuickItem* page = item("multiUserEntryExitPage");
    QObject* state = page ? page->property("pageState").value<QObject*>() : nullptr;
    return state ? state->property("count").toInt() : -1;
  }
  // A badge presented on the reading screen is read: a result shows, or the group grows.
  void expectReadTaken(const char* badge) {
    const int before = groupCount();
    const qsizetype decidedBefore = decided(badge);
    type(s(badge));
    if (isGroupMode()) {
      ASSERT_TRUE(waitUntil([&] { return groupCount() == before + 1; }, 20000)) << badge << " did not join the group";
      return;
    }
    ASSERT_TRUE(waitUntil([&] { return decided(badge) == decidedBefore + 1; }, 20000)) << badge << " was not read";
    ASSERT_TRUE(waitUntil([this] { return readingScreenShows() && !showing("userValidationPage"); }, 20000))
        << "the result did not leave";
  }

  bool openEndDrawerRow(int code) {
    // The end drawer of the page on show (a page kept for later, hidden, has one too).
    QObject* drawer = nullptr;
    for (QObject* found : view_->contentItem()->findChildren<QObject*>(s("endDrawer"))) {
      auto* page = qobject_cast<QQuickItem*>(found->property("parent").value<QObject*>());
      if (page && page->isVisible()) drawer = found;
    }
    if (!drawer || !QMetaObject::invokeMethod(drawer, "open")) return false;
    // The window is kept hidden and never polished: the list lays its rows out when asked.
    const auto laidOut = [this] {
      QQuickItem* list = item("historyList");
      return list && QMetaObject::invokeMethod(list, "forceLayout") && showing("historyRow_0");
    };
    if (!waitUntil(laidOut, 20000)) {
      ADD_FAILURE() << "the end drawer shows no rows";
      return false;
    }
    QQuickItem* list = item("historyList");
    const QVariantList rows = list->property("model").toList();
    for (int index = 0; index < rows.size(); ++index) {
      if (rows[index].toMap().value(s("code")).toInt() == code) {
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 0));
        QMetaObject::invokeMethod(list, "forceLayout");
        const QByteArray row = "historyRow_" + QByteArray::number(index);
        return waitUntil([&] { return showing(row.constData()); }, 5000) && tap(row.constData());
      }
    }
    QStringList codes;
    for (const QVariant& row : rows) codes << row.toMap().value(s("code")).toString();
    ADD_FAILURE() << "no row of the code " << code << " among " << codes.join(u',').toStdString();
    return false;
  }
  bool openDrawerEntry(const char* entry) {
    const QByteArray name = QByteArray("drawerEntry_") + entry;
    return tap("drawerButton") && waitUntil([&] { return showing(name.constData()); }, 10000) &&
           tap(name.constData());
  }

  // Opens the page; true once it shows.
  bool open(Page page) {
    switch (page) {
      case Page::activityDetails:
        return openEndDrawerRow(1) && waitUntil([this] { return showing("userValidationPage"); }, 20000);
      case Page::groupDetails:
        return openEndDrawerRow(22) && waitUntil([this] { return showing("multiUsersHistoryPage"); }, 20000);
      case Page::activityLogPage:
        return openDrawerEntry("activity_log") &&
               waitUntil([this] { return showing("activityHistoryFullPage"); }, 20000);
      case Page::occupancyPage:
        return openDrawerEntry("current_occupants") && waitUntil([this] { return showing("occupancyFullPage"); }, 20000);
    }
    return false;
  }
};

TEST_P(DrawerPagesTest, EveryPageTakesAReadOrRefusesItAloudAndBackReadsAgain) {
  const ReadingMode& reading = GetParam();
  keltrin::testing::LogCapture log(s("keltrin.app.reads"));
  ASSERT_TRUE(waitUntil([this] { return readingScreenShows(); }, 20000)) << "no reading screen";
  if (isGroupMode()) {
    // Someone in the group already, who stays there through every page.
    expectReadTaken("2003");
  }

  for (const Page page : {Page::activityDetails, Page::groupDetails, Page::activityLogPage, Page::occupancyPage}) {
    SCOPED_TRACE(nameOf(page));
    const int groupBefore = groupCount();
    ASSERT_TRUE(open(page)) << Navigator::instance().screenStack().join(s(",")).toStdString();
    const qsizetype refusalsBefore = log.lines.size();
    const qsizetype decidedBefore = decided("2004");
    type(s("2004"));
    if (reading.taking.contains(page)) {
      ASSERT_TRUE(waitUntil([&] { return decided("2004") == decidedBefore + 1; }, 20000)) << "the read was not taken";
      ASSERT_TRUE(waitUntil([this] { return readingScreenShows() && !showing("userValidationPage"); }, 20000))
          << "the result did not leave";
      continue;
    }
    ASSERT_TRUE(waitUntil([&] { return log.lines.size() > refusalsBefore; }, 10000)) << "no line in the log";
    EXPECT_TRUE(log.lines.last().contains(s("refused"))) << log.lines.last().toStdString();
    // The message names the way out the page offers: its back arrow, or the side menu's modes.
    const char* const message =
        showing("backButton") ? "read_refused_screen_takes_none" : "read_refused_screen_takes_none_menu";
    ASSERT_TRUE(waitUntil([&] { return text("toastText") == AppLocalizations::translate(message); }, 5000))
        << "no message on screen: " << text("toastText").toStdString();
    EXPECT_EQ(page == Page::activityLogPage, !showing("backButton")) << "the page's way out changed";
    keltrin::testing::spinFor(200);
    EXPECT_EQ(decided("2004"), decidedBefore) << "the read was decided anyway";

    // Back (the pages without a back arrow of their own: the platform's back).
    ASSERT_TRUE(showing("backButton") ? tap("backButton") : Navigator::instance().pop());
    ASSERT_TRUE(waitUntil([this] { return readingScreenShows(); }, 20000)) << "Back did not return";
    EXPECT_EQ(Model::instance().currentMode, reading.mode);
    if (isGroupMode()) {
      EXPECT_EQ(groupCount(), groupBefore) << "the group lost its people";
      expectReadTaken("2001");
      // The group as it was before this page, for the next one.
      QQuickItem* pageItem = item("multiUserEntryExitPage");
      QObject* state = pageItem->property("pageState").value<QObject*>();
      QMetaObject::invokeMethod(state, "removeUser", Q_ARG(int, 0));
      ASSERT_TRUE(waitUntil([&] { return groupCount() == groupBefore; }, 5000));
    } else {
      expectReadTaken("2001");
    }
  }
}

// With login on and nobody logged in, the side menu's Settings takes the place of the drawer's
// activity log: the reader stays out of its reading mode while Settings shows (the list that
// leaves does not give the mode back under it), and gets it back with Back to the reading screen.
class SettingsInPlaceOfAListTest : public DrawerPagesTest {};

TEST_P(SettingsInPlaceOfAListTest, SettingsKeepsItsModeAndBackReadsAgain) {
  keltrin::testing::LogCapture log(s("keltrin.app.reads"));
  ASSERT_TRUE(waitUntil([this] { return readingScreenShows(); }, 20000)) << "no reading screen";
  ASSERT_TRUE(open(Page::activityLogPage));
  app_testing::run(prefs().setBool(s("disable_login"), false));
  ASSERT_TRUE(openDrawerEntry("settings"));
  ASSERT_TRUE(waitUntil([this] { return showing("settingsPage"); }, 20000));
  EXPECT_EQ(Navigator::instance().depth(), 2) << Navigator::instance().screenStack().join(u',').toStdString();
  EXPECT_EQ(Model::instance().currentMode, Mode::settings) << "the list gave the reading mode back under Settings";
  const qsizetype decidedBefore = decided("2004");
  type(s("2004"));
  ASSERT_TRUE(waitUntil(
      [this] { return text("toastText") == AppLocalizations::translate("read_refused_screen_takes_none"); }, 10000))
      << "no message on screen: " << text("toastText").toStdString();
  keltrin::testing::spinFor(200);
  EXPECT_EQ(decided("2004"), decidedBefore) << "a badge was read over Settings";

  ASSERT_TRUE(tap("backButton"));
  ASSERT_TRUE(waitUntil([this] { return readingScreenShows(); }, 20000)) << "Back did not return";
  EXPECT_EQ(Model::instance().currentMode, GetParam().mode);
  expectReadTaken("2001");
}

INSTANTIATE_TEST_SUITE_P(EntryMode, SettingsInPlaceOfAListTest,
                         ::testing::Values(ReadingMode{"ENTRY", "entryExitBanner", Mode::entry, {}}),
                         [](const ::testing::TestParamInfo<ReadingMode>&) { return std::string("entry"); });

INSTANTIATE_TEST_SUITE_P(
    ReadingModes, DrawerPagesTest,
    ::testing::Values(ReadingMode{"ENTRY", "entryExitBanner", Mode::entry, {Page::activityDetails}},
                      ReadingMode{"VERIFICATION", "verificationBanner", Mode::verification, {Page::activityDetails}},
                      ReadingMode{"MULTI_USER", "multiUserBanner", Mode::multiEntry, {}}),
    [](const ::testing::TestParamInfo<ReadingMode>& tested) {
      QString name = s(tested.param.startupMode).toLower();
      name.remove(u'_');
      return name.toStdString();
    });

}  // namespace
}  // namespace ktr
