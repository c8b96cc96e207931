// The verification screen and the zone list, the event list and the event screen, on a real
// database and preference store.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "keltrin2/base/page_frame_state.h"
#include "keltrin2/base/tests/page_test_world.h"
#include "keltrin2/database/current_location.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/mode/events/events_page_state.h"
#include "keltrin2/mode/events/events_selection_page_state.h"
#include "keltrin2/mode/verification/verification_page_state.h"
#include "keltrin2/mode/zone/set_zone_page_state.h"
#include "keltrin2/test_support/scoped_time_zone.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "tools/testing/log_capture.h"

namespace ktr {
namespace {

using page_testing::PageTestWorld;
using page_testing::processEvents;
using page_testing::run;
using page_testing::SignalCount;

using ktr::s;

// These tests drive the screens' page states directly in C++. A test first puts the page's route
// on the Navigator, then builds the state through started(), and then reads the results from the
// state, the Model, the Navigator's stack and the messages the fake UI recorded. The route comes
// first because a state is started for whatever page is on top. Table changes made behind a page's
// back are announced through TablesUpdatedStream, and processEvents() runs before the checks so
// that the listeners have been called. The Model, the Navigator and the streams are shared
// instances, so set-up and tear-down both reset the Model.
class ScreensTest : public PageTestWorld {
 protected:
  // Changes rows with plain SQL. The tests that want an open page to notice the change announce
  // the table themselves afterwards.
  static void execute(const char* sql, const DbArgs& arguments = {}) { db().rawUpdate(s(sql), arguments); }

  void SetUp() override {
    // The base comes first: the preference store written below belongs to its world.
    PageTestWorld::SetUp();
    Model::instance().reset();
    run(prefs().setBool(s("is_demo_mode"), false));
    run(prefs().setBool(s("disable_login"), true));
    // Both names get one placeholder address, since the tests build the page states themselves
    // rather than from QML.
    for (const char* screen : {"SetZonePage", "EventsPage"})
      Navigator::registerScreen(s(screen), QUrl(s("qrc:/test/x.qml")));
  }
  void TearDown() override {
    // The states go first, while the Model, the registered screens and the base's database they
    // may still use are in place. The rest undoes SetUp in reverse.
    states_.clear();
    for (const char* screen : {"SetZonePage", "EventsPage"}) Navigator::unregisterScreen(s(screen));
    Model::instance().reset();
    PageTestWorld::TearDown();
  }

  // Starts a state for the Navigator's top page, as its QML does once it is made.
  template <class State>
  State& started(std::unique_ptr<State> state) {
    state->start();
    // The reference is taken before the pointer moves into the vector. It stays valid until
    // TearDown, because a growing vector moves the pointers and not the states they own.
    State& kept = *state;
    states_.push_back(std::move(state));
    // Lets the work that start() left in the event queue finish before the test looks at the page.
    processEvents();
    return kept;
  }

  // A test may open several pages. The earlier ones stay alive beside the later ones until
  // TearDown.
  std::vector<std::unique_ptr<PageState>> states_;

 private:
  // Event times are shown in local time: here UTC.
  app_testing::ScopedTimeZone zone_{"UTC0"};
};

// --- verification -------------------------------------------------------------------------------

class VerificationScreenTest : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    // The zones differ in what the list filters and sorts by: the lobby has no partition, the
    // others have 5 and 6, and only the lobby begins with a small letter.
    insert(s("zones"), {{s("id"), 1}, {s("name"), s("lobby")}});
    insert(s("zones"), {{s("id"), 2}, {s("name"), s("Archive")}, {s("partition_id"), 5}});
    insert(s("zones"), {{s("id"), 3}, {s("name"), s("Vault")}, {s("partition_id"), 6}});
  }

  VerificationPageState& openVerification() {
    // Resetting rather than pushing leaves this page alone on the stack, so a test that opens it
    // repeatedly starts from the same stack each time.
    Navigator::instance().reset({s("VerificationPage"), {}, {}}, QString(routes::kVerification));
    return started(std::make_unique<VerificationPageState>());
  }
  // Leaves the Navigator as it is: in the drawer the list has no route of its own, and a test that
  // wants it as a page pushes the route itself. The drawer flag is set before start().
  SetZonePageState& openZones(bool inDrawer) {
    auto state = std::make_unique<SetZonePageState>();
    state->setInDrawer(inDrawer);
    return started(std::move(state));
  }
  // Keeps the order of the list, so comparing the names checks the sorting as well.
  static QStringList names(const SetZonePageState& zones) {
    QStringList list;
    for (const KTRZone& zone : zones.zones()) list << zone.name;
    return list;
  }
};

TEST_F(VerificationScreenTest, WithoutAZoneAReadIsRefusedOnTheScreen) {
  VerificationPageState& page = openVerification();
  EXPECT_EQ(Model::instance().currentMode, Mode::verification);
  EXPECT_EQ(page.getRecordMode(), Mode::verification);
  EXPECT_EQ(page.title(), s("Verification Mode"));
  // The capture has to exist before the scan whose line it is to hold. The read "1001" gives the 4
  // characters named in that line.
  keltrin::testing::LogCapture log(s("keltrin.app.reads"));
  scan(s("1001"));
  EXPECT_EQ(ui_->snackBars, QStringList{s("Please set the zone first")});
  EXPECT_EQ(screenStack(), QStringList{s("VerificationPage")});
  // Like every refusal, it leaves its line in the reads' log: the read's source and length only.
  EXPECT_EQ(log.lines, QStringList{s("A raw_keyboard_input read of 4 characters refused: no verification zone is set")});

  // The page is not opened again: the zone is looked up when a read arrives, so the same read now
  // gets through.
  setCurrentVerificationZoneId(2);
  scan(s("1001"));
  EXPECT_EQ(screenStack(), QStringList{s("UserValidationPage")});
  EXPECT_EQ(validationArguments().mode, Mode::verification);
}

// One row of preferences and the dialog expected from them: needed goes to need_pass_set_zone, own
// to pass_set_zone and setup to setup_password.
struct ZonePasswordCase {
  const char* name;
  bool needed;
  const char* own;
  const char* setup;
  const char* asked;  // the password the dialog takes; nullptr: no dialog
};

TEST_F(VerificationScreenTest, SetZoneAsksTheZonePasswordOrTheSetupPasswordThenShowsTheList) {
  const ZonePasswordCase cases[] = {
      {"switched off", false, "zone", "setup", nullptr},
      {"its own password", true, "zone", "setup", "zone"},
      {"the set-up password stands in", true, "", "setup", "setup"},
      {"no password at all", true, "", "", nullptr},
  };
  for (const ZonePasswordCase& c : cases) {
    SCOPED_TRACE(c.name);
    run(prefs().setBool(s("need_pass_set_zone"), c.needed));
    run(prefs().setString(s("pass_set_zone"), s(c.own)));
    run(prefs().setString(s("setup_password"), s(c.setup)));
    // Requests pile up in the fake UI, so they are cleared for the count below to belong to this
    // case alone.
    ui_->passwordRequests.clear();
    // The wrong entry comes first, so a case that asks proves both that it is turned down and that
    // the expected password is then taken.
    ui_->passwordEntries = {s("wrong"), s(c.asked ? c.asked : "")};
    // The case before left the drawer on the zones. Without going back to the main menu, the last
    // check of this loop would hold even if chooseZone() did nothing.
    DrawerUpdateStream::instance().setDrawerMode(DrawerMode::main);
    processEvents();
    VerificationPageState& page = openVerification();
    ASSERT_EQ(page.getDrawerTiles().size(), 1);
    EXPECT_EQ(page.getDrawerTiles().first().id, s("set_zone"));
    run(page.chooseZone());
    processEvents();
    // Two entries but one request: the second try happens within the same dialog request.
    EXPECT_EQ(ui_->passwordRequests.size(), c.asked ? 1 : 0);
    EXPECT_EQ(Model::instance().drawerMode, DrawerMode::zones);
  }
  // A cancelled password keeps the menu.
  run(prefs().setBool(s("need_pass_set_zone"), true));
  run(prefs().setString(s("pass_set_zone"), s("zone")));
  // There is no second entry this time. The fake runs out after the wrong one, which plays the
  // part of the operator cancelling.
  ui_->passwordEntries = {s("wrong")};
  DrawerUpdateStream::instance().setDrawerMode(DrawerMode::main);
  processEvents();
  run(openVerification().chooseZone());
  processEvents();
  EXPECT_EQ(Model::instance().drawerMode, DrawerMode::main);
}

TEST_F(VerificationScreenTest, TheListHoldsThePartitionsZonesAndTheGlobalOnesAndHighlightsTheChoice) {
  setCurrentVerificationZoneId(2);
  SetZonePageState& all = openZones(false);
  // No partition is selected, so all three zones are listed. The order ignores case: by character
  // codes "lobby" would come after "Vault".
  EXPECT_EQ(names(all), (QStringList{s("Archive"), s("lobby"), s("Vault")}));
  ASSERT_TRUE(all.selectedZone().has_value());
  EXPECT_EQ(all.selectedZone()->id, 2);
  // Row 0 is Archive, whose id 2 is the stored choice; row 1 is the lobby.
  EXPECT_TRUE(all.zoneRows()[0].toMap().value(s("selected")).toBool());
  EXPECT_FALSE(all.zoneRows()[1].toMap().value(s("selected")).toBool());

  // With partition 5 selected, Archive belongs to it, the lobby is listed as a global zone, and
  // Vault of partition 6 drops out.
  run(prefs().setInt(s("selected_partition_id"), 5));
  execute("UPDATE zones SET is_global = 1 WHERE id = 1");
  EXPECT_EQ(names(openZones(false)), (QStringList{s("Archive"), s("lobby")}));

  // A stored zone that is gone: nothing highlighted.
  setCurrentVerificationZoneId(44);
  SetZonePageState& gone = openZones(false);
  EXPECT_FALSE(gone.selectedZone().has_value());
  for (const QVariant& row : gone.zoneRows()) EXPECT_FALSE(row.toMap().value(s("selected")).toBool());
}

TEST_F(VerificationScreenTest, ChoosingAZoneStoresAnnouncesClosesTheDrawerAndReportsNothing) {
  openVerification();
  DrawerUpdateStream::instance().setDrawerMode(DrawerMode::zones);
  SetZonePageState& zones = openZones(true);
  // The counter and the listener below are attached before the first choice, so they would also
  // catch anything the unknown zone set off.
  SignalCount closed(&zones, &SetZonePageState::closeRequested);
  QList<qint64> announced;
  auto subscription = ZoneChangeStream::instance().zoneChangeStream().listen([&](qint64 id) { announced << id; });

  zones.choose(404);  // no such row
  zones.choose(3);
  processEvents();
  EXPECT_EQ(getCurrentVerificationZoneId(), 3);
  EXPECT_EQ(getCurrentVerificationZone(), (KTRZone{3, s("Vault")}));
  // Exactly one id arrived: the unknown zone 404 was neither stored nor announced, and the count
  // below shows that it did not close the drawer either.
  EXPECT_EQ(announced, QList<qint64>{3});
  EXPECT_EQ(closed.count(), 1);
  EXPECT_EQ(Model::instance().drawerMode, DrawerMode::main);
  // In the drawer a choice leaves the stack alone. As a page, further down, it pops the list.
  EXPECT_EQ(screenStack(), QStringList{s("VerificationPage")});
  // The choice of a zone stays on the reader: no activity is queued for it.
  EXPECT_TRUE(select(s("SELECT id FROM activity_queue")).isEmpty());

  // As the page "/zone" over the settings, a choice goes back to them.
  Navigator::instance().reset({s("SettingsPage"), {}, {}}, QString(routes::kSettings));
  Navigator::instance().push({s("SetZonePage"), {}, {}}, QString(routes::kZone));
  openZones(false).choose(1);
  EXPECT_EQ(getCurrentVerificationZoneId(), 1);
  EXPECT_EQ(screenStack(), QStringList{s("SettingsPage")});
}

TEST_F(VerificationScreenTest, ASynchronisationOfTheZonesRefreshesTheRowsAndKeepsTheHighlight) {
  setCurrentVerificationZoneId(3);
  SetZonePageState& zones = openZones(true);
  SignalCount changed(&zones, &SetZonePageState::zonesChanged);
  insert(s("zones"), {{s("id"), 4}, {s("name"), s("Annex")}});
  // The new zone is already in the table, but the update names only "doors", so the list must not
  // reread its rows.
  TablesUpdatedStream::instance().setTablesUpdated({UpdateDBResult(QString(), true, s("doors"))});
  processEvents();
  EXPECT_EQ(changed.count(), 0);
  TablesUpdatedStream::instance().setTablesUpdated({UpdateDBResult(QString(), true, s("zones"))});
  processEvents();
  EXPECT_EQ(names(zones), (QStringList{s("Annex"), s("Archive"), s("lobby"), s("Vault")}));
  EXPECT_EQ(zones.selectedZone()->id, 3);
  // Annex sorts to the front and pushes Vault from row 2 to row 3. The highlight follows the
  // zone's id and not its old position.
  EXPECT_TRUE(zones.zoneRows()[3].toMap().value(s("selected")).toBool());
}

// --- the event list ---------------------------------------------------------------------------------

class EventsScreensTest : public ScreensTest {
 protected:
  // `count` current events with ids from `firstId` up, inserted newest id first.
  static void addEvents(int count, qint64 firstId = 1) {
    // Counting down makes the insertion order the reverse of the id order, so a list in id order
    // cannot owe it to the order of insertion. The end in 2199 keeps the events current.
    for (qint64 id = firstId + count - 1; id >= firstId; --id) {
      insert(s("events"), {{s("id"), id},
                           {s("name"), s("Event %1").arg(id)},
                           {s("start_time"), s("2024-06-01 16:00:00")},
                           {s("end_time"), s("2199-06-01 22:00:00")}});
    }
  }

  EventsSelectionPageState& openList() {
    // The list read earlier by another state is not reused: each call builds a new state that
    // starts at its first page.
    Navigator::instance().reset({s("EventsSelectionPage"), {}, {}}, QString(routes::kEventsSelection));
    return started(std::make_unique<EventsSelectionPageState>());
  }
  static QList<qint64> ids(const EventsSelectionPageState& list) {
    QList<qint64> all;
    for (const EventsInfo& event : list.events()) all << event.id;
    return all;
  }
};

// A page holds 30 rows, and a full page is the sign that more may follow. With 29 events the first
// page is short and paging ends there. With 30 it is full, so a second page is asked for and comes
// back empty. With 35 the second brings the last 5.
struct PagingCase {
  int events;
  int pagesAsked;  // once the list has been scrolled to its end every time it could
  bool moreAfterFirstPage;
};

TEST_F(EventsScreensTest, AFullPageEndsWithALoadingRowAndTheNextPageEndsThePaging) {
  for (const PagingCase c : {PagingCase{29, 1, false}, PagingCase{30, 2, true}, PagingCase{35, 2, true}}) {
    SCOPED_TRACE(c.events);
    // addEvents() numbers from 1 in every case, so the rows of the case before have to go first.
    execute("DELETE FROM events");
    addEvents(c.events);
    EventsSelectionPageState& list = openList();
    EXPECT_TRUE(list.loaded());
    EXPECT_EQ(list.events().size(), std::min(c.events, 30));
    EXPECT_EQ(list.hasMore(), c.moreAfterFirstPage);
    // Three calls are more than any case needs. Once hasMore() is false a further call asks for
    // nothing, and so currentPage() stops at 1 or 2.
    for (int arrival = 0; arrival < 3; ++arrival) list.loadNextPage();
    EXPECT_EQ(list.currentPage(), c.pagesAsked);
    EXPECT_FALSE(list.hasMore());
    EXPECT_EQ(list.events().size(), c.events);
  }
}

TEST_F(EventsScreensTest, EventsComeInTheOrderOfTheirIdsWithoutThoseEndedOrMalformed) {
  addEvents(31, 10);  // inserted 40 down to 10
  // Event 5 ended in 2001, so it takes no place on the page, unlike the malformed event 6 below.
  insert(s("events"), {{s("id"), 5}, {s("name"), s("Over")}, {s("end_time"), s("2001-01-01 00:00:00")}});
  insert(
      s("events"),
      {{s("id"), 6}, {s("name"), s("Odd")}, {s("start_time"), s("soon")}, {s("end_time"), s("2199-01-01 00:00:00")}});
  EventsSelectionPageState& list = openList();
  // Starts as the order of the rows read, 6 and then 10 to 40, 32 in all. The first page covers 6
  // and 10 to 38, which is 30 places and 29 listed events; the second brings 39 and 40.
  QList<qint64> expected{6};
  for (qint64 id = 10; id <= 40; ++id) expected << id;
  // The malformed event 6 fills a place on the first page but is not listed.
  EXPECT_EQ(list.events().size(), 29);
  // Whether more follow is judged by the 30 rows read and not by the 29 listed. Otherwise one
  // malformed event would end the paging early.
  EXPECT_TRUE(list.hasMore());
  list.loadNextPage();
  expected.removeFirst();
  EXPECT_EQ(ids(list), expected);
  EXPECT_FALSE(list.hasMore());
  // Times are shown in local time, 12-hour.
  EXPECT_EQ(list.events().first().endTime, s("06-01-2199 10:00:00 PM"));
}

// The list takes no reads before an event is begun: its frame has neither the scan options nor the
// last-scanned picture, in either orientation, whatever scan options the profile turns on.
TEST_F(EventsScreensTest, TheListsFrameIsThatOfASettingsPage) {
  for (const char* key : {"use_ocr_scan", "use_mrz_scan", "use_barcode", "show_search_users"}) {
    run(prefs().setBool(s(key), true));
  }
  EventsSelectionPageState& list = openList();
  // The two modes differ on purpose: the record mode decides what the frame offers, while mode()
  // is what the drawer marks.
  EXPECT_EQ(list.getRecordMode(), Mode::settings);
  EXPECT_EQ(list.mode(), Mode::events) << "the drawer's mode list still marks event mode";
  PageFrameState frame;
  frame.setPage(&list);
  // Portrait first, then landscape, on the same page and frame.
  for (const QSizeF size : {QSizeF(720, 1280), QSizeF(1280, 720)}) {
    SCOPED_TRACE(size.width());
    list.setSize(size);
    EXPECT_FALSE(frame.showOptionsBar());
    EXPECT_EQ(frame.actionElements(), QStringList{s("connectionStatus")});
  }
}

TEST_F(EventsScreensTest, BeginNeedsAnEventAndStartsTheChosenOne) {
  EventsSelectionPageState& empty = openList();
  EXPECT_EQ(empty.events().size(), 0);
  // With nothing to choose from, begin() does nothing at all. The request to select an event
  // appears only when there are events.
  empty.begin();
  EXPECT_TRUE(ui_->toasts.isEmpty());
  EXPECT_EQ(screenStack(), QStringList{s("EventsSelectionPage")});

  addEvents(3);
  // The first list was read before the events were inserted, so a new one is opened.
  EventsSelectionPageState& list = openList();
  EXPECT_FALSE(list.hasSelection());
  list.begin();
  EXPECT_EQ(ui_->toasts, QStringList{s("Please select an event to begin")});
  // select() takes an event's id and not a row index: as an index, 2 would mean Event 3.
  list.select(2);
  EXPECT_EQ(list.selectedName(), s("Event 2"));
  // The time set apart as a left-to-right run, so that it keeps its order after an Arabic label.
  EXPECT_EQ(list.selectedStart(), s("Start date: \u2066" "06-01-2024 04:00:00 PM\u2069"));
  EXPECT_EQ(list.selectedEnd(), s("End date: \u2066" "06-01-2199 10:00:00 PM\u2069"));
  list.begin();
  // The event begun is handed on twice, in the Model and as the route's argument.
  EXPECT_EQ(Model::instance().currentEventsInfo.id, 2);
  EXPECT_EQ(screenStack(), QStringList{s("EventsPage")});
  EXPECT_EQ(Navigator::instance().currentArgument().value<EventsInfo>().name, s("Event 2"));
}

TEST_F(EventsScreensTest, TheEventBegunLastIsHighlightedAgainAlsoOnALaterPage) {
  addEvents(35);
  // Set before the list opens, as it would be after an earlier visit to the event.
  Model::instance().currentEventsInfo = EventsInfo{.id = 33, .name = s("Event 33")};
  EventsSelectionPageState& list = openList();
  // Event 33 is beyond the first page's ids 1 to 30, so there is nothing to highlight until the
  // second page is loaded, where it becomes row 32 counted from 0.
  EXPECT_FALSE(list.hasSelection());
  list.loadNextPage();
  EXPECT_EQ(list.selectedEvent().id, 33);
  EXPECT_TRUE(list.eventRows().at(32).toMap().value(s("selected")).toBool());
}

TEST_F(EventsScreensTest, ASynchronisationOfTheEventsReloadsFromThePageOneAndKeepsTheSelection) {
  addEvents(35);
  EventsSelectionPageState& list = openList();
  list.loadNextPage();
  // Event 4 is on the first page, so the reload that falls back to that page still finds it.
  list.select(4);
  execute("UPDATE events SET name = 'Renamed', end_time = '2199-07-01 22:00:00' WHERE id = 4");
  TablesUpdatedStream::instance().setTablesUpdated({UpdateDBResult(QString(), true, s("events"))});
  processEvents();
  EXPECT_EQ(list.currentPage(), 1);
  EXPECT_EQ(list.events().size(), 30);
  // The selection is matched by id and then shows the row as reread, so the new name and end date
  // appear without a new choice.
  EXPECT_EQ(list.selectedEvent().id, 4);
  EXPECT_EQ(list.selectedName(), s("Renamed"));
  EXPECT_EQ(list.selectedEnd(), s("End date: \u2066" "07-01-2199 10:00:00 PM\u2069"));
}

// --- the event screen -----------------------------------------------------------------------------

class EventsPageTest : public EventsScreensTest {
 protected:
  EventsPageState& openEvent(const EventsInfo& event) {
    // The same hand-over as begin() makes: the Model's event and the route's argument are both in
    // place before the page's state is built.
    Model::instance().currentEventsInfo = event;
    navigation::navigateToEvent(event);
    return started(std::make_unique<EventsPageState>());
  }
};

TEST_F(EventsPageTest, TheBannerShowsTheRoutesEventAndReadsGoToTheResultInEventMode) {
  addEvents(2);
  Navigator::instance().reset({s("EventsSelectionPage"), {}, {}}, QString(routes::kEventsSelection));
  EventsPageState& page = openEvent(database_helper::getEventsInfo(2));
  EXPECT_EQ(page.eventName(), s("Event 2"));
  EXPECT_EQ(page.title(), s("Events Mode"));
  EXPECT_EQ(Model::instance().currentMode, Mode::events);
  // The event page has taken the place of the list and not been put on top of it.
  EXPECT_EQ(screenStack(), QStringList{s("EventsPage")});

  scan(s("1001"));
  EXPECT_EQ(screenStack(), QStringList{s("UserValidationPage")});
  EXPECT_EQ(validationArguments().mode, Mode::events);
  // The result screen comes back to the event.
  navigation::popBack(Mode::events);
  // The route is rebuilt with its argument, so the page that comes back still knows which event it
  // is for.
  EXPECT_EQ(screenStack(), QStringList{s("EventsPage")});
  EXPECT_EQ(Navigator::instance().currentArgument().value<EventsInfo>().id, 2);
}

TEST_F(EventsPageTest, ASynchronisedRenameSurvivesARotationAndADeletionEmptiesTheName) {
  addEvents(2);
  EventsPageState& page = openEvent(database_helper::getEventsInfo(2));
  execute("UPDATE events SET name = 'Gala' WHERE id = 2");
  TablesUpdatedStream::instance().setTablesUpdated({UpdateDBResult(QString(), true, s("events"))});
  processEvents();
  EXPECT_EQ(page.eventName(), s("Gala"));
  EXPECT_EQ(Model::instance().currentEventsInfo.name, s("Gala"));
  // Turns to landscape and back. The route's argument was given before the rename, so a page that
  // read its name from there again would show "Event 2".
  page.setSize(QSizeF(1280, 720));
  page.setSize(QSizeF(720, 1280));
  EXPECT_EQ(page.eventName(), s("Gala"));

  execute("DELETE FROM events WHERE id = 2");
  TablesUpdatedStream::instance().setTablesUpdated({UpdateDBResult(QString(), true, s("events"))});
  processEvents();
  EXPECT_EQ(page.eventName(), QString());
  // An id of -1 in the Model means that no event is current.
  EXPECT_EQ(Model::instance().currentEventsInfo.id, -1);
}

TEST_F(EventsPageTest, SwitchEventLeavesTheEventListAsTheOnlyPage) {
  addEvents(1);
  Navigator::instance().reset({s("SettingsPage"), {}, {}}, QString(routes::kSettings));
  EventsPageState& page = openEvent(database_helper::getEventsInfo(1));
  const QList<DrawerTile> tiles = page.getDrawerTiles();
  // Stops the test here if the list is empty, since first() may not be called on an empty list.
  ASSERT_EQ(tiles.size(), 1);
  EXPECT_EQ(tiles.first().id, s("switch_event"));
  // A page on top of the event page shows that the tile clears the whole stack and does not merely
  // replace the top page.
  Navigator::instance().push({s("UserSearchPage"), {}, {}});
  page.tapDrawerTile(s("switch_event"));
  EXPECT_EQ(screenStack(), QStringList{s("EventsSelectionPage")});
}

}  // namespace
}  // namespace ktr
