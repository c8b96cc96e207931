// Occupancy, the activity history and the user search in the program as it starts (runStartup,
// the program's QML, offscreen), in demo mode: the grid beside the landscape banner and the
// occupancy toggle, the end drawer's history, the drawer's full pages, and a search that finds a
// demo person and opens the result screen.

#include <QColor>
#include <QPointer>
#include <QQmlProperty>
#include <QQuickItem>
#include <QTimeZone>

#include <tuple>

#include <gtest/gtest.h>

#include "keltrin2/database/database_helper.h"
#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/embedding_status/embedding_status.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/mode/tests/program_window_test.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/navigation/navigation_hooks.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/occupancy/occupancy_view_state.h"
#include "keltrin2/search/user_search_page_state.h"
#include "keltrin2/ui_kit/user_photo.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

using keltrin::testing::waitUntil;

using ktr::s;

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
  // One passage of the demo database's activity log, on 2 May 2024 at 08:`minute` UTC.
  static void logPassage(int user, const char* badge, int code, int minute, const char* status, const char* message) {
    DemoMode::instance().demoDatabase()->insert(
        s("activity_log"), {{s("request"), s("{}")},
                            {s("user_id"), user},
                            {s("timestamp"), QDateTime(QDate(2024, 5, 2), QTime(8, minute), QTimeZone::utc())
                                                 .toString(s("yyyy-MM-dd HH:mm:ss"))},
                            {s("enter_exit"), code},
                            {s("badge_no"), s(badge)},
                            {s("status"), s(status)},
                            {s("message_content"), s(message)}});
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

// The zone list beside the banner is part of the reading screen: a badge typed while it shows is
// read, as one typed beside the activity grid is.
TEST_F(OccupancyProgramTest, BadgesAreReadWhileTheZoneListShowsBesideTheBanner) {
  view_->resize(1280, 720);
  start();
  type(s("1001"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && text("statusTitle") == s("Entry Granted!"); }, 20000));
  tapAt(QPointF(view_->width() / 2.0, view_->height() / 2.0));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  ASSERT_TRUE(tap("occupancyToggle"));
  ASSERT_TRUE(waitUntil([this] { return showing("zoneList"); }, 20000)) << "no zone tree after the toggle";
  EXPECT_EQ(Model::instance().currentMode, Mode::entry) << "the zone list took the reader out of its reading mode";

  type(s("1002"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000))
      << "the badge typed beside the zone list was not read";
  EXPECT_EQ(text("statusTitle"), s("Entry Granted!"));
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
    logPassage(user, badge, code, minute, "ACCESS_GRANTED", "allow");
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
  // The list closes as the member's view opens; its dialog fades out meanwhile.
  EXPECT_TRUE(waitUntil([this] { return !showing("activityGroupView"); }, 5000)) << "the group's list stayed";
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

// A vehicle passage refused at the vehicle screen (the vehicle recorded before its driver) is the
// vehicle on its card and in the record the card opens: the plate for a name, the car for a
// picture.
TEST_F(OccupancyProgramTest, AVehiclesCardAndRecordShowItsPlateAndTheCar) {
  view_->resize(1280, 720);
  start();
  logPassage(-1, "7001", 43, 5, "ACCESS_DENIED",
             "Vehicle Entry Denied - Invalid Driver&vehicle_id=1&driver_id=20&is_vehicle=1&license_plate=KD-482-LX");
  logPassage(20, "1020", 43, 5, "ACCESS_DENIED",
             "Vehicle Entry Denied - Invalid Driver&vehicle_id=1&driver_id=20&is_driver=1");
  Navigator::instance().resetTo(QString(routes::kEntryExit));
  ASSERT_TRUE(waitUntil([this] { return showing("card_0"); }, 20000)) << "no cards";
  const auto nameOn = [this](const char* name) {
    QList<QQuickItem*> items;
    keltrin::testing::collectItems(item(name), items);
    QStringList texts;
    for (const QQuickItem* found : items) {
      const QString shown = found->property("text").toString();
      if (found->isVisible() && !shown.isEmpty()) texts << shown;
    }
    return texts.join(u'|');
  };
  EXPECT_TRUE(nameOn("card_0").contains(s("KD-482-LX"))) << nameOn("card_0").toStdString();
  QQuickItem* photo = item("cardPhoto_0");
  ASSERT_NE(photo, nullptr);
  EXPECT_EQ(photo->property("placeholder").toString(), s("assets/images/car.png"));

  ASSERT_TRUE(tap("card_0"));
  ASSERT_TRUE(waitUntil([this] { return showing("activitySingleView") && showing("resultView"); }, 10000));
  EXPECT_EQ(text("nameLine"), s("KD-482-LX"));
  QQuickItem* resultPhoto = item("resultPhoto");
  ASSERT_NE(resultPhoto, nullptr);
  EXPECT_EQ(resultPhoto->property("placeholder").toString(), s("assets/images/car.png"));
  ASSERT_TRUE(tap("singleDialogClose"));
  ASSERT_TRUE(waitUntil([this] { return !showing("activitySingleView"); }, 5000));
}

// The record a card opens is the result area alone, under the dialog's close button in its top
// right corner, drawn in the result's text colour; the group's list lines its members' names
// and marks up from row to row.
TEST_F(OccupancyProgramTest, TheGridsRecordDialogIsTheResultAloneUnderItsCloseButton) {
  view_->resize(1280, 720);
  start();
  // Ava, then Ava and Liam as one group, refused.
  for (const auto& [user, badge, code, minute, status, message] :
       {std::tuple{1, "1001", 1, 0, "ACCESS_GRANTED", "ALLOW"},
        std::tuple{1, "1001", 22, 5, "ACCESS_GRANTED", "Group Access Denied - Verified User"},
        std::tuple{2, "1002", 22, 5, "ACCESS_DENIED", "Group Access Denied - Not Allowed on Holidays"}}) {
    logPassage(user, badge, code, minute, status, message);
  }
  Navigator::instance().resetTo(QString(routes::kEntryExit));
  ASSERT_TRUE(waitUntil([this] { return showing("card_1"); }, 20000)) << "no cards";
  const auto sceneRect = [](const QQuickItem* found) {
    return found->mapRectToScene(QRectF(0, 0, found->width(), found->height()));
  };

  ASSERT_TRUE(tap("card_0"));
  ASSERT_TRUE(waitUntil([this] {
    QQuickItem* members = item("groupMembers");
    return members && QMetaObject::invokeMethod(members, "forceLayout") && showing("groupMemberMark_1");
  }, 5000)) << "no group members";
  for (const char* part : {"groupMemberName_", "groupMemberMark_"}) {
    const QByteArray first = QByteArray(part) + "0";
    const QByteArray second = QByteArray(part) + "1";
    EXPECT_NEAR(sceneRect(item(first.constData())).left(), sceneRect(item(second.constData())).left(), 0.5) << part;
  }
  ASSERT_TRUE(tap("groupMember_0"));
  ASSERT_TRUE(waitUntil([this] { return showing("activitySingleView") && showing("resultView"); }, 10000));
  ASSERT_TRUE(waitUntil([this] { return !showing("activityGroupView"); }, 5000));

  QQuickItem* single = item("activitySingleView");
  QList<QQuickItem*> inside;
  keltrin::testing::collectItems(single, inside);
  for (const QQuickItem* found : inside) {
    EXPECT_FALSE(found->isVisible() && (found->objectName() == s("appBar") || found->objectName() == s("backButton") ||
                                        found->objectName() == s("pageTitle")))
        << "the record carries a " << found->objectName().toStdString();
  }
  // The dialog, in the window's overlay at the scene's origin.
  QObject* popup = view_->contentItem()->findChild<QObject*>(s("activitySingleDialog"));
  ASSERT_NE(popup, nullptr);
  const QRectF dialog(popup->property("x").toReal(), popup->property("y").toReal(), popup->property("width").toReal(),
                      popup->property("height").toReal());
  EXPECT_NEAR(sceneRect(single).top(), dialog.top(), 0.5) << "the dialog has a strip above its record";
  EXPECT_NEAR(sceneRect(item("resultArea")).top(), dialog.top(), 0.5) << "something stands above the result";
  QQuickItem* close = item("singleDialogClose");
  ASSERT_NE(close, nullptr);
  EXPECT_NEAR(sceneRect(close).right(), dialog.right(), 0.5);
  EXPECT_NEAR(sceneRect(close).top(), dialog.top(), 0.5);
  // Ava was refused with her group: the close button is drawn in the refusal's text colour.
  const QVariantMap shown = item("resultView")->property("view").toMap();
  EXPECT_EQ(QQmlProperty::read(close, s("icon.color")).value<QColor>(), shown.value(s("foreground")).value<QColor>());
  EXPECT_NE(shown.value(s("foreground")).value<QColor>(), shown.value(s("background")).value<QColor>());
  ASSERT_TRUE(tap("singleDialogClose"));
  ASSERT_TRUE(waitUntil([this] { return !showing("activitySingleView"); }, 5000));
}

// The grid's dialogs go with the screen that opened them. A member's record is opened from a group
// passage, again and again, and its screen left in each way it can be: the record closed by its
// close button or by a press beside it and Switch Mode chosen in the side menu, or, with the record
// still open, the screen replaced (as a command from the server replaces it) or covered by another
// page. No dialog of the grid stays over the next screen, and presses there (where a dialog left
// behind would take them as presses beside it and close itself on what its screen had left) find
// none.
TEST_F(OccupancyProgramTest, TheGridsDialogsNeverOutliveTheirScreen) {
  view_->resize(1280, 720);
  start();
  for (const auto& [user, badge, status, message] :
       {std::tuple{1, "1001", "ACCESS_GRANTED", "Group Access Denied - Verified User"},
        std::tuple{8, "1008", "ACCESS_DENIED", "Group Access Denied - To Zone"}}) {
    logPassage(user, badge, 22, 5, status, message);
  }
  const auto switchTo = [this](const char* route, const char* screen) {
    ASSERT_TRUE(tap("drawerButton"));
    ASSERT_TRUE(waitUntil([this] { return showing("drawerEntry_switch_mode"); }, 10000));
    ASSERT_TRUE(tap("drawerEntry_switch_mode"));
    const QByteArray row = QByteArray("modeRow_") + route;
    ASSERT_TRUE(waitUntil([&] { return showing(row.constData()); }, 10000)) << route;
    ASSERT_TRUE(tap(row.constData()));
    ASSERT_TRUE(waitUntil([&] { return showing(screen); }, 20000))
        << screen << ": " << Navigator::instance().screenStack().join(s(",")).toStdString();
  };
  // The popups shown in the window's overlay, by name.
  const auto popupsShown = [this] {
    QStringList shown;
    for (QQuickItem* layer : view_->contentItem()->childItems()) {
      if (!layer->inherits("QQuickOverlay")) continue;
      for (QQuickItem* child : layer->childItems()) {
        if (child->isVisible() && child->parent()) shown << child->parent()->objectName();
      }
    }
    return shown;
  };
  enum class Leaving { byCloseButton, byPressBeside, replacedWhileOpen, coveredWhileOpen, coveredWithTheGroupOpen };
  for (int round = 0; round < 10; ++round) {
    const auto leaving = Leaving(round % 5);
    SCOPED_TRACE(round);
    Navigator::instance().resetTo(QString(routes::kEntryExit));
    ASSERT_TRUE(waitUntil([this] { return showing("card_0"); }, 20000)) << "no cards";
    ASSERT_TRUE(tap("card_0"));
    ASSERT_TRUE(waitUntil([this] {
      QQuickItem* members = item("groupMembers");
      return members && QMetaObject::invokeMethod(members, "forceLayout") && showing("groupMember_0");
    }, 5000)) << "no group members";
    if (leaving != Leaving::coveredWithTheGroupOpen) {
      ASSERT_TRUE(tap("groupMember_0"));
      ASSERT_TRUE(waitUntil([this] { return showing("activitySingleView") && showing("resultView"); }, 10000));
    }
    switch (leaving) {
      case Leaving::byCloseButton:
      case Leaving::byPressBeside:
        if (leaving == Leaving::byCloseButton) {
          ASSERT_TRUE(tap("singleDialogClose"));
        } else {
          tapAt(QPointF(640, 715));  // below the dialog, on its dimmed ground
        }
        ASSERT_TRUE(waitUntil([&] { return popupsShown().isEmpty(); }, 5000))
            << popupsShown().join(u',').toStdString();
        switchTo("/mode/events_selection", "eventsSelectionPage");
        break;
      case Leaving::replacedWhileOpen:
        Navigator::instance().resetTo(QString(routes::kVerification));
        ASSERT_TRUE(waitUntil([this] { return showing("verificationPage"); }, 20000));
        break;
      case Leaving::coveredWhileOpen:
      case Leaving::coveredWithTheGroupOpen:
        Navigator::instance().pushNamed(QString(routes::kVerification));
        ASSERT_TRUE(waitUntil([this] { return showing("verificationPage"); }, 20000));
        break;
    }
    if (HasFatalFailure()) return;
    // What the screen that went leaves is deleted as the event loop gets to it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(waitUntil([&] { return popupsShown().isEmpty(); }, 5000))
        << "over the next screen: " << popupsShown().join(u',').toStdString();
    for (const QPointF point : {QPointF(640, 715), QPointF(640, 400), QPointF(30, 300)}) tapAt(point);
    app_testing::processEvents();
  }
}

// A member's record opened from the grid is only shown: it never takes the reader out of the
// screen the grid stands beside, however the operator came to that screen (through another mode's
// screen and the activity log, or from the entry screen through the activity log), and a press on
// its card, as a person's tap gives it, opens it at once.
TEST_F(OccupancyProgramTest, AMembersRecordFromTheGridLeavesTheReaderOnItsScreenInItsMode) {
  view_->resize(1280, 720);
  start();
  for (const auto& [user, badge, status, message] :
       {std::tuple{1, "1001", "ACCESS_GRANTED", "Group Access Denied - Verified User"},
        std::tuple{2, "1002", "ACCESS_DENIED", "Group Access Denied - To Zone"}}) {
    logPassage(user, badge, 22, 5, status, message);
  }
  const auto stack = [] {
    const QString shown = Navigator::instance().screenStack().join(s(",")) + s(" mode ") +
                          QString::number(int(Model::instance().currentMode));
    return shown.toStdString();
  };
  const auto openFromTheMenu = [&](const char* entry, const char* page) {
    ASSERT_TRUE(tap("drawerButton"));
    const QByteArray name = QByteArray("drawerEntry_") + entry;
    ASSERT_TRUE(waitUntil([&] { return showing(name.constData()); }, 10000)) << entry;
    ASSERT_TRUE(tap(name.constData()));
    ASSERT_TRUE(waitUntil([&] { return showing(page); }, 20000)) << page << ": " << stack();
  };
  const auto switchTo = [&](const char* route, const char* screen) {
    ASSERT_TRUE(tap("drawerButton"));
    ASSERT_TRUE(waitUntil([this] { return showing("drawerEntry_switch_mode"); }, 10000));
    ASSERT_TRUE(tap("drawerEntry_switch_mode"));
    const QByteArray row = QByteArray("modeRow_") + route;
    ASSERT_TRUE(waitUntil([&] { return showing(row.constData()); }, 10000)) << route;
    ASSERT_TRUE(tap(row.constData()));
    ASSERT_TRUE(waitUntil([&] { return showing(screen); }, 20000))
        << screen << ": " << stack();
  };
  // A press and release in the middle of the item, as a finger gives them.
  const auto pressOn = [this](QQuickItem* target) {
    ASSERT_NE(target, nullptr);
    tapAt(target->mapToScene(QPointF(target->width() / 2.0, target->height() / 2.0)));
  };
  for (const bool throughEvents : {true, false}) {
    SCOPED_TRACE(throughEvents ? "through the events screen" : "from the entry screen");
    if (throughEvents) switchTo("/mode/events_selection", "eventsSelectionPage");
    if (HasFatalFailure()) return;
    openFromTheMenu("activity_log", "activityHistoryFullPage");
    if (HasFatalFailure()) return;
    switchTo("/mode/entry_exit", "entryExitBanner");
    if (HasFatalFailure()) return;
    EXPECT_EQ(Model::instance().currentMode, Mode::entry) << stack();
    const QStringList pages = Navigator::instance().screenStack();
    ASSERT_EQ(pages.last(), s("EntryExitPage"));

    ASSERT_TRUE(waitUntil([this] { return showing("card_0"); }, 20000)) << "no cards";
    pressOn(item("card_0"));
    ASSERT_TRUE(waitUntil([this] {
      QQuickItem* members = item("groupMembers");
      return members && QMetaObject::invokeMethod(members, "forceLayout") && showing("groupMember_1");
    }, 5000)) << "no group members";
    pressOn(item("groupMember_1"));
    ASSERT_TRUE(waitUntil([this] { return showing("activitySingleView") && showing("resultView"); }, 5000))
        << "the member's record did not open: " << stack();
    EXPECT_TRUE(text("nameLine").contains(s("Liam"))) << text("nameLine").toStdString();
    // Long enough for a record that would leave to have left.
    keltrin::testing::spinFor(1500);
    EXPECT_EQ(Navigator::instance().screenStack(), pages) << stack();
    EXPECT_EQ(Model::instance().currentMode, Mode::entry) << stack();
    EXPECT_TRUE(showing("activitySingleView") && showing("entryExitBanner")) << stack();
    ASSERT_TRUE(tap("singleDialogClose"));
    ASSERT_TRUE(waitUntil([this] { return !showing("activitySingleView"); }, 5000));
  }

  // The reader reads in its mode on the screen it stayed on.
  type(s("1002"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000)) << stack();
  EXPECT_EQ(text("statusTitle"), s("Entry Granted!"));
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

// The sort buttons mark the order the list is in: time in zone as the list opens, then the
// button last pressed, and time in zone again once a new search has put the list back in it.
TEST_F(OccupancyProgramTest, TheHighlightedSortButtonIsTheOrderTheListIsIn) {
  view_->resize(1280, 720);
  start();
  ASSERT_TRUE(tap("occupancyToggle"));
  ASSERT_TRUE(waitUntil([this] { return showing("zone_2"); }, 20000)) << "no zone tree";
  ASSERT_TRUE(tap("zone_2"));  // the Lobby: Ava Thompson, Sofia Garcia and Daniel Okafor
  const auto details = [this]() -> OccupancyDetailsState* {
    QQuickItem* body = item("occupancyDetails");
    return body ? qobject_cast<OccupancyDetailsState*>(body->property("detailsState").value<QObject*>()) : nullptr;
  };
  ASSERT_TRUE(waitUntil([&] { return details() && details()->rows().size() == 3; }, 20000)) << "no occupants";
  // The highlighted buttons, and the first names in the list's order.
  const auto highlighted = [this] {
    QStringList names;
    for (const char* button : {"sortLast", "sortFirst", "sortTime"}) {
      if (item(button)->property("highlighted").toBool()) names << s(button);
    }
    return names.join(u',').toStdString();
  };
  const auto firstNames = [&] {
    QStringList names;
    for (const QVariant& row : details()->rows()) {
      const QString name = row.toMap().value(s("name")).toString();
      for (const char* first : {"Ava", "Sofia", "Daniel"}) {
        if (name.contains(s(first), Qt::CaseInsensitive)) names << s(first);
      }
    }
    return names.join(u',').toStdString();
  };
  EXPECT_EQ(highlighted(), "sortTime");
  EXPECT_EQ(firstNames(), "Sofia,Ava,Daniel");  // the latest arrival first

  struct Press {
    const char* button;
    const char* order;
  };
  for (const Press& press : {Press{"sortFirst", "Ava,Daniel,Sofia"}, Press{"sortLast", "Sofia,Daniel,Ava"},
                             Press{"sortLast", "Ava,Daniel,Sofia"}, Press{"sortTime", "Daniel,Ava,Sofia"}}) {
    SCOPED_TRACE(press.button);
    ASSERT_TRUE(tap(press.button));
    ASSERT_TRUE(waitUntil([&] { return firstNames() == press.order; }, 10000)) << firstNames();
    EXPECT_EQ(highlighted(), press.button);
  }

  ASSERT_TRUE(tap("sortFirst"));
  ASSERT_TRUE(waitUntil([&] { return highlighted() == "sortFirst"; }, 10000));
  details()->searchChanged(s("10"));  // every badge of the three
  ASSERT_TRUE(waitUntil([&] { return highlighted() == "sortTime"; }, 10000)) << highlighted();
  EXPECT_EQ(firstNames(), "Sofia,Ava,Daniel");
}

// The occupant's picture is a tenth of the screen's width, in the zone's own page and beside the
// banner alike, not a tenth of the narrower pane it sits in there.
TEST_F(OccupancyProgramTest, AnOccupantsPictureIsATenthOfTheScreenWidthInBothForms) {
  const auto pictureEdge = [this]() -> qreal {
    QQuickItem* list = item("occupantList");
    if (!list || !QMetaObject::invokeMethod(list, "forceLayout")) return -1;
    QQuickItem* photo = item("occupantPhoto");
    return photo ? photo->width() : -1;
  };
  view_->resize(1280, 720);
  start();
  ASSERT_TRUE(tap("occupancyToggle"));
  ASSERT_TRUE(waitUntil([this] { return showing("zone_2"); }, 20000)) << "no zone tree";
  ASSERT_TRUE(tap("zone_2"));
  ASSERT_TRUE(waitUntil([&] { return pictureEdge() > 0; }, 20000)) << "no occupant beside the banner";
  EXPECT_LT(item("occupancyDetails")->width(), 1000) << "the details sit in the side pane";
  EXPECT_NEAR(pictureEdge(), 128, 0.5);

  ASSERT_TRUE(tap("occupancyBack"));
  ASSERT_TRUE(waitUntil([this] { return showing("drawerButton"); }, 10000));
  ASSERT_TRUE(tap("drawerButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("drawerEntry_current_occupants"); }, 10000));
  ASSERT_TRUE(tap("drawerEntry_current_occupants"));
  ASSERT_TRUE(waitUntil([this] { return showing("occupancyFullPage") && showing("zone_2"); }, 20000));
  ASSERT_TRUE(tap("zone_2"));
  ASSERT_TRUE(waitUntil([&] { return showing("occupancyDetailsPage") && pictureEdge() > 0; }, 20000))
      << Navigator::instance().screenStack().join(s(",")).toStdString();
  EXPECT_NEAR(pictureEdge(), 128, 0.5);
}

TEST_F(OccupancyProgramTest, ASearchFindsADemoPersonAndOpensTheResultScreen) {
  view_->resize(600, 1000);
  start();
  navigation::navigateToSearchPage(Mode::entry);
  ASSERT_TRUE(waitUntil([this] { return searchState() && !searchState()->provider().users().isEmpty(); }, 20000))
      << "the search opened without the first page";
  // The first page's rows alternate white and cream from the top.
  ASSERT_TRUE(waitUntil([this] { return showing("searchRow_0") && showing("searchRow_1"); }, 10000));
  const auto rowColor = [this](const char* row) {
    return item(row)->property("background").value<QQuickItem*>()->property("color").value<QColor>();
  };
  EXPECT_EQ(rowColor("searchRow_0"), QColor(Qt::white));
  EXPECT_EQ(rowColor("searchRow_1"), QColor(s("#F5EAD5")));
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

// The app bar's two actions on the running page: "Refresh" draws the page again from what is
// loaded, and "Requeue failures" queues the failed embedding again while the rows keep the status
// they were read with. Pulled down, the list is read again: its rows are made anew, and each
// avatar shows its photo from the photo cache.
TEST_F(OccupancyProgramTest, TheEmbeddingStatusActionsRedrawAndRequeueAndRowsMadeAnewKeepTheirPhotos) {
  start();
  // James Anderson, first by last name and with a demo photo, failed: no face found.
  database_helper::server().rawQuery(
      s("INSERT INTO picture_embeddings (user_id, picture_id, embedding, status) VALUES (14, 14, x'00', '3')"));
  Navigator::instance().push(ScreenRequest{s("EmbeddingStatusPage"), {}, {}});
  const auto photoShown = [this] {
    QQuickItem* list = item("embeddingList");
    return list && QMetaObject::invokeMethod(list, "forceLayout") && showing("embeddingPhoto_0") &&
           !showing("embeddingInitials_0");
  };
  ASSERT_TRUE(waitUntil(photoShown, 20000)) << "the first row shows no photo";
  auto* status = item("embeddingStatusPage")->findChild<EmbeddingStatusState*>();
  ASSERT_TRUE(status);
  const auto firstLabel = [status] { return status->rows().value(0).toMap().value(s("label")).toString(); };
  ASSERT_EQ(firstLabel(), s("No Face Found"));
  int redrawn = 0;
  QObject::connect(status, &EmbeddingStatusState::changed, [&redrawn] { ++redrawn; });

  ASSERT_TRUE(tap("embeddingRefresh"));
  EXPECT_EQ(redrawn, 1) << "the refresh button drew nothing";

  ASSERT_TRUE(tap("embeddingMenu"));
  ASSERT_TRUE(waitUntil([this] { return showing("requeue"); }, 10000)) << "no menu";
  ASSERT_TRUE(tap("requeue"));
  EXPECT_EQ(redrawn, 2) << "the requeue drew nothing";
  const DbRows stored =
      database_helper::server().rawQuery(s("SELECT status FROM picture_embeddings WHERE user_id = 14"));
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored[0].value(s("status")).toInt(), 0) << "the failure was not queued again";
  EXPECT_EQ(firstLabel(), s("No Face Found")) << "the rows change only when the list is read again";

  QPointer<QQuickItem> oldPhoto = item("embeddingPhoto_0");
  status->refresh();  // as the list pulled down does
  EXPECT_EQ(firstLabel(), s("Unprocessed"));
  ASSERT_TRUE(waitUntil([&] {
    // The old rows go as the event loop deletes them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return oldPhoto.isNull() && photoShown();
  }, 20000)) << "the row made anew shows " << (showing("embeddingInitials_0") ? "the initials" : "no photo");
}

// A user whose picture is stored empty has the initials in the embedding list, as one without a
// picture has, not the photo placeholder.
TEST_F(OccupancyProgramTest, AnEmptyPictureShowsTheInitialsInTheEmbeddingList) {
  start();
  // James Anderson, first by last name; his demo photo emptied.
  database_helper::server().rawQuery(s("UPDATE pictures SET picture = x'' WHERE id = 14"));
  ImageCacheManager::clear();
  Navigator::instance().push(ScreenRequest{s("EmbeddingStatusPage"), {}, {}});
  // Once the row's look-up has reported what it found.
  ASSERT_TRUE(waitUntil([this] {
    QQuickItem* list = item("embeddingList");
    if (!list || !QMetaObject::invokeMethod(list, "forceLayout")) return false;
    QQuickItem* photo = keltrin::testing::findItem(list, s("embeddingPhoto_0"));
    return photo && !photo->property("loading").toBool() && !photo->property("picture").isNull();
  }, 20000)) << "the first row's picture was never looked up";
  EXPECT_TRUE(showing("embeddingInitials_0"));
  EXPECT_FALSE(showing("embeddingPhoto_0"));
  EXPECT_EQ(text("embeddingInitials_0"), s("JA"));
}

}  // namespace
}  // namespace ktr
