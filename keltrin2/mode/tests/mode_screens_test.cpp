// The entry/exit screen's direction, toggle, lock and banner, and the door list, on a real
// database and preference store.

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <functional>

#include "keltrin2/base/tests/page_test_world.h"
#include "keltrin2/credential_input/grabba_listener.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/mode/door/set_door_page_state.h"
#include "keltrin2/mode/entry_exit/entry_exit_page_state.h"
#include "keltrin2/mode/events/events_page_state.h"
#include "keltrin2/mode/live_validation/live_validation_page_state.h"
#include "keltrin2/mode/multi_user/multi_user_entry_exit_page_state.h"
#include "keltrin2/model/ktr_door.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

using page_testing::PageTestWorld;
using page_testing::processEvents;
using page_testing::run;

using ktr::s;

// Holds the pages under test by unique_ptr, so the references that openEntryExit and openDoors
// return stay valid when a later page makes a vector grow. Pages opened earlier in a test stay
// alive until TearDown.
class ModeScreensTest : public PageTestWorld {
 protected:
  // The base goes first because the preferences and tables used below come from it. The model is a
  // singleton that outlives a test, so it is reset here and again in TearDown.
  void SetUp() override {
    PageTestWorld::SetUp();
    Model::instance().reset();
    run(prefs().setBool(s("is_demo_mode"), false));
    // A new profile would otherwise send the reader to its login.
    run(prefs().setBool(s("disable_login"), true));
    insert(s("zones"), {{s("id"), 1}, {s("name"), s("Street")}});
    insert(s("zones"), {{s("id"), 2}, {s("name"), s("Lobby")}});
    // Door 4: an external entry reader only; door 9: an exit reader only; door 6: both.
    insert(s("doors"), {{s("id"), 4}, {s("name"), s("dock")}, {s("zone_1_id"), 1}, {s("zone_2_id"), 2},
                        {s("external_entry_reader_id"), 12}, {s("external_exit_reader_id"), 0}});
    insert(s("doors"), {{s("id"), 9}, {s("name"), s("Atrium")}, {s("zone_1_id"), 1}, {s("zone_2_id"), 2},
                        {s("external_entry_reader_id"), 0}, {s("external_exit_reader_id"), 7}});
    // A reader id of 0 stands for no reader. This door's zones also run the other way round from
    // those of doors 4 and 9.
    insert(s("doors"), {{s("id"), 6}, {s("name"), s("Main Gate")}, {s("zone_1_id"), 2}, {s("zone_2_id"), 1},
                        {s("external_entry_reader_id"), 12}, {s("external_exit_reader_id"), 7}});
  }
  // Undoes SetUp in reverse: the pages are destroyed first, while the model and the base's
  // database and preferences still stand.
  void TearDown() override {
    entryExit_.clear();
    doors_.clear();
    Model::instance().reset();
    PageTestWorld::TearDown();
  }

  // Replaces the screen stack with a single entry/exit screen, then builds the page state behind
  // it. The automatic flag has to be set before start(). The events are run before returning, so a
  // test can check the page at once.
  EntryExitPageState& openEntryExit(bool automatic = false) {
    Navigator::instance().reset({s("EntryExitPage"), {}, {}},
                                QString(automatic ? routes::kAutoEntryExit : routes::kEntryExit));
    auto state = std::make_unique<EntryExitPageState>();
    state->setAutomatic(automatic);
    state->start();
    entryExit_.push_back(std::move(state));
    processEvents();
    return *entryExit_.back();
  }

  // Unlike openEntryExit, this runs no events after start(): tests read the list straight from the
  // returned page, so it must be filled by the time start() returns.
  SetDoorPageState& openDoors(bool inDrawer) {
    auto state = std::make_unique<SetDoorPageState>();
    state->setInDrawer(inDrawer);
    state->start();
    doors_.push_back(std::move(state));
    return *doors_.back();
  }

  // Keeps the page's own order, so comparing the result checks the sorting as well as the content.
  static QStringList names(const SetDoorPageState& doors) {
    QStringList list;
    for (const KTRDoor& door : doors.doors()) list << door.name;
    return list;
  }

  std::vector<std::unique_ptr<EntryExitPageState>> entryExit_;
  std::vector<std::unique_ptr<SetDoorPageState>> doors_;
};

// --- entry/exit ----------------------------------------------------------------------------------

TEST_F(ModeScreensTest, TheDirectionDecidesTheRecordModeBannerAndTitle) {
  EntryExitPageState& page = openEntryExit();
  EXPECT_EQ(page.getRecordMode(), Mode::entry);
  EXPECT_EQ(Model::instance().currentMode, Mode::entry);
  EXPECT_EQ(page.bannerLogo(), s("entry.png"));
  EXPECT_EQ(page.title(), AppLocalizations::translate("entry_exit_mode"));
  EXPECT_TRUE(page.showDoorLine());

  // One tap must move the page's direction, the model's current mode and the banner together; a
  // page that changed just its own state would fail the model check below.
  page.tapBanner();
  EXPECT_EQ(page.getRecordMode(), Mode::exit);
  EXPECT_EQ(page.mode(), Mode::exit);
  EXPECT_EQ(Model::instance().currentMode, Mode::exit);
  EXPECT_EQ(page.bannerLogo(), s("exit.png"));
  EXPECT_EQ(page.bannerMode(), int(Mode::exit));

  // Locked: the tap changes nothing.
  Model::instance().readerDirectionLocked = true;
  page.tapBanner();
  EXPECT_EQ(page.getRecordMode(), Mode::exit);
}

TEST_F(ModeScreensTest, AnExitStartUpOpensOnTheExitBannerAndAutomaticForcesEntry) {
  // Set before the page opens, because the start is what picks the direction up.
  Model::instance().readerDirectionIsEntry = false;
  EntryExitPageState& exitPage = openEntryExit();
  EXPECT_EQ(exitPage.getRecordMode(), Mode::exit);
  EXPECT_EQ(exitPage.bannerLogo(), s("exit.png"));

  // The model still says exit from the first half of the test, so the entry direction checked
  // below can come only from opening the automatic page.
  EntryExitPageState& automatic = openEntryExit(true);
  EXPECT_EQ(automatic.getRecordMode(), Mode::autoEntryExit);
  EXPECT_TRUE(Model::instance().readerDirectionIsEntry);
  EXPECT_EQ(Model::instance().currentMode, Mode::autoEntryExit);
  EXPECT_EQ(automatic.title(), AppLocalizations::translate("auto_entry_exit_mode"));
  automatic.tapBanner();
  EXPECT_EQ(automatic.getRecordMode(), Mode::autoEntryExit);
}

struct DoorDirectionCase {
  qint64 door;  // -1: a door without a row
  bool entry;
};

TEST_F(ModeScreensTest, TheDoorsExternalReadersImposeAndLockTheDirection) {
  run(prefs().setBool(s("enable_auto_select_mode"), true));
  // Door 4 has just an entry reader and gives entry, door 9 just an exit reader and gives exit.
  // Door 6 has both and gives entry, as does 77, which is not among the seeded doors.
  for (const DoorDirectionCase c : {DoorDirectionCase{4, true}, DoorDirectionCase{9, false},
                                    DoorDirectionCase{6, true}, DoorDirectionCase{77, true}}) {
    // Clears the lock left by the previous round; otherwise the lock check below would pass
    // without this door having set it.
    Model::instance().reset();
    // Starts from the opposite of the expected direction, so a page that ignores the door fails.
    // Door 9, for example, expects exit and so starts from entry.
    Model::instance().readerDirectionIsEntry = !c.entry;
    run(prefs().setInt(s("current_door_id"), c.door));
    EntryExitPageState& page = openEntryExit();
    EXPECT_EQ(page.entryDirection(), c.entry) << c.door;
    EXPECT_EQ(page.getRecordMode(), c.entry ? Mode::entry : Mode::exit) << c.door;
    EXPECT_TRUE(Model::instance().readerDirectionLocked) << c.door;
    // With the automatic choice on, the banner never toggles.
    page.tapBanner();
    EXPECT_EQ(page.entryDirection(), c.entry) << c.door;
  }
}

TEST_F(ModeScreensTest, ADoorChangeRunsTheChoiceAgainAndDisableExitModeTurnsExitIntoEntry) {
  run(prefs().setBool(s("enable_auto_select_mode"), true));
  run(prefs().setInt(s("current_door_id"), 4));
  EntryExitPageState& page = openEntryExit();
  ASSERT_TRUE(page.entryDirection());
  // The preference is written before the change is announced, so a listener that reads it back
  // already finds door 9.
  run(prefs().setInt(s("current_door_id"), 9));
  DoorChangeStream::instance().setDoorId(9);
  processEvents();
  EXPECT_FALSE(page.entryDirection());

  // Door 9 is still current and its lone exit reader asks for exit, so the entry direction below
  // shows that disabling exit mode outranks the door's choice.
  run(prefs().setBool(s("disable_exit_mode"), true));
  ReaderProfileChangeStream::instance().setStatus();
  processEvents();
  EXPECT_TRUE(page.entryDirection());
  EXPECT_EQ(page.getRecordMode(), Mode::entry);
  EXPECT_EQ(page.bannerMode(), int(Mode::entry));
}

// The model and the page part ways here: the profile change moves the shared current mode from
// automatic to entry, while the page's own record mode stays automatic.
TEST_F(ModeScreensTest, AProfileThatDisablesExitModeMakesTheAutomaticPageAnEntryPage) {
  EntryExitPageState& automatic = openEntryExit(true);
  ASSERT_EQ(Model::instance().currentMode, Mode::autoEntryExit);
  run(prefs().setBool(s("disable_exit_mode"), true));
  ReaderProfileChangeStream::instance().setStatus();
  processEvents();
  EXPECT_TRUE(Model::instance().readerDirectionIsEntry);
  EXPECT_EQ(Model::instance().currentMode, Mode::entry);
  // Its own reads are still decided in both directions.
  EXPECT_EQ(automatic.getRecordMode(), Mode::autoEntryExit);
}

TEST_F(ModeScreensTest, DeferredEntryExitHasItsTitleAndNoDoorLine) {
  run(prefs().setBool(s("enable_deferred_entry_exit"), true));
  EntryExitPageState& page = openEntryExit();
  EXPECT_EQ(page.title(), AppLocalizations::translate("deferred_entry_exit_mode"));
  EXPECT_FALSE(page.showDoorLine());
  // The same preference is still on, so the door line depends on the page being automatic as well
  // as on the deferred setting.
  EntryExitPageState& automatic = openEntryExit(true);
  EXPECT_TRUE(automatic.showDoorLine());
}

TEST_F(ModeScreensTest, AReadOnTheEntryExitScreenOpensTheResultScreenInItsDirection) {
  Model::instance().readerDirectionIsEntry = false;
  openEntryExit();
  scan(s("1001"));
  // The stack holds a single screen: the result takes the place of the entry/exit screen instead
  // of lying on top of it.
  EXPECT_EQ(screenStack(), QStringList{s("UserValidationPage")});
  EXPECT_EQ(validationArguments().mode, Mode::exit);
  EXPECT_EQ(validationArguments().badgeScanData->badgeData, s("1001"));
}

// --- the door list ---------------------------------------------------------------------------------

TEST_F(ModeScreensTest, TheListHoldsTheSelectedDoorsByNameAndHighlightsTheCurrentOne) {
  run(prefs().setInt(s("current_door_id"), 9));
  SetDoorPageState& all = openDoors(false);
  // The order ignores case: a plain comparison of character codes would put the lower-case dock
  // after Main Gate.
  EXPECT_EQ(names(all), (QStringList{s("Atrium"), s("dock"), s("Main Gate")}));
  EXPECT_EQ(all.selectedDoorId(), 9);
  const QVariantList rows = all.doorRows();
  EXPECT_TRUE(rows[0].toMap().value(s("selected")).toBool());
  EXPECT_FALSE(rows[1].toMap().value(s("selected")).toBool());

  // Door ids separated by semicolons; door 6 drops out. The order stays by name and does not
  // follow the preference: 4 is dock, yet Atrium (9) comes first.
  run(prefs().setString(s("doors_selected"), s("4;9")));
  EXPECT_EQ(names(openDoors(false)), (QStringList{s("Atrium"), s("dock")}));
  // A value of -1 lifts the filter, so all three seeded doors are back.
  run(prefs().setString(s("doors_selected"), s("-1")));
  EXPECT_EQ(names(openDoors(false)).size(), 3);

  // No current door and a profile door of 0: nothing highlighted.
  run(prefs().remove(s("current_door_id")));
  run(prefs().setInt(s("door_id"), 0));
  // No selection is reported as -1, not as the stored 0.
  EXPECT_EQ(openDoors(false).selectedDoorId(), -1);
}

TEST_F(ModeScreensTest, ChoosingADoorStoresAnnouncesQueuesAndClosesTheDrawer) {
  Model::instance().readerDirectionIsEntry = true;
  Navigator::instance().reset({s("EntryExitPage"), {}, {}}, QString(routes::kEntryExit));
  // Starts the drawer on its door list, so that its return to the main view after the choice can
  // be seen.
  DrawerUpdateStream::instance().setDrawerMode(DrawerMode::doors);
  SetDoorPageState& doors = openDoors(true);
  page_testing::SignalCount closed(&doors, &SetDoorPageState::closeRequested);
  QList<qint64> announced;
  // Listens before the choice is made, and collects the ids in a list so that a second
  // announcement would show too.
  auto subscription = DoorChangeStream::instance().doorChangeStream().listen([&](qint64 id) { announced << id; });

  run(doors.chooseDoor(6));
  processEvents();
  EXPECT_EQ(prefs().getInt(s("current_door_id")), 6);
  EXPECT_EQ(prefs().getString(s("current_door_name")), s("Main Gate"));
  EXPECT_EQ(announced, QList<qint64>{6});
  EXPECT_EQ(closed.count(), 1);
  EXPECT_EQ(Model::instance().drawerMode, DrawerMode::main);
  // Closing the drawer must not take the screen beneath it off the stack.
  EXPECT_EQ(screenStack(), QStringList{s("EntryExitPage")});
  const DbRows queued = select(s("SELECT request, door_id, enter_exit FROM activity_queue"));
  ASSERT_EQ(queued.size(), 1);
  EXPECT_EQ(queued[0].value(s("request")).toString(), s("UPDATE_READER"));
  // The queued row carries the reader's direction: 1 goes with the entry direction set at the top
  // of the test.
  EXPECT_EQ(queued[0].value(s("enter_exit")).toLongLong(), 1);
}

TEST_F(ModeScreensTest, AStoreThatCannotWriteKeepsTheDoorAndSaysSo) {
  run(prefs().setInt(s("current_door_id"), 9));
  run(prefs().setString(s("current_door_name"), s("Atrium")));
  // Writes the file out first: the removal below needs an existing file, since QFile::remove
  // returns false when there is none.
  ASSERT_TRUE(run(prefs().flush()));
  // The preference file becomes a folder with something in it: no file can replace it.
  const QString file = folder_.filePath(s("prefs.json"));
  ASSERT_TRUE(QFile::remove(file));
  ASSERT_TRUE(QDir().mkpath(file + s("/blocked")));

  Navigator::instance().reset({s("EntryExitPage"), {}, {}}, QString(routes::kEntryExit));
  SetDoorPageState& doors = openDoors(true);
  page_testing::SignalCount closed(&doors, &SetDoorPageState::closeRequested);
  QList<qint64> announced;
  auto subscription = DoorChangeStream::instance().doorChangeStream().listen([&](qint64 id) { announced << id; });
  run(doors.chooseDoor(6));
  processEvents();

  EXPECT_EQ(ui_->toasts, QStringList{AppLocalizations::translate("door_change_failed")});
  // The failed write must not leave the new door in memory either: the store reads back door 9 and
  // its old name.
  EXPECT_EQ(prefs().getInt(s("current_door_id")), 9);
  EXPECT_EQ(prefs().getString(s("current_door_name")), s("Atrium"));
  EXPECT_EQ(doors.selectedDoorId(), 9);
  // The choice stops at the failed write: nothing is announced, the drawer stays open and no
  // activity is queued.
  EXPECT_TRUE(announced.isEmpty());
  EXPECT_EQ(closed.count(), 0);
  EXPECT_TRUE(select(s("SELECT id FROM activity_queue")).isEmpty());
  QDir(file).removeRecursively();
}

TEST_F(ModeScreensTest, ASynchronisationOfTheDoorsRefreshesTheListAndAProfileWithoutDoorChoiceClosesIt) {
  run(prefs().setBool(s("allow_user_set_manway"), true));
  SetDoorPageState& doors = openDoors(true);
  page_testing::SignalCount closed(&doors, &SetDoorPageState::closeRequested);
  insert(s("doors"), {{s("id"), 11}, {s("name"), s("Bike shed")}});
  // Door 11 is already in the table, but an update that names another table must not reload the
  // list, so it still counts three.
  TablesUpdatedStream::instance().setTablesUpdated({UpdateDBResult(QString(), true, s("users"))});
  processEvents();
  EXPECT_EQ(doors.doors().size(), 3);
  TablesUpdatedStream::instance().setTablesUpdated({UpdateDBResult(QString(), true, s("doors"))});
  processEvents();
  EXPECT_EQ(doors.doors().size(), 4);

  // The preference was on when the list opened, so this is a real change, and the profile signal
  // is what makes the page look at it again.
  run(prefs().setBool(s("allow_user_set_manway"), false));
  ReaderProfileChangeStream::instance().setStatus();
  processEvents();
  EXPECT_EQ(closed.count(), 1);
}

// --- the scanner sled -----------------------------------------------------------------------------

// A mode screen that takes reads sets the scanner sled as its profile says when it starts (on
// this platform: not listening), so a sled left listening by another screen stops; the screens
// that follow the profile set it again at every change.
TEST_F(ModeScreensTest, EveryModeScreenSetsTheSledAsTheProfileSays) {
  // Holds a factory instead of a finished page, because starting the page is what sets the sled:
  // it has to happen inside the loop, after the sled has been switched on.
  struct Screen {
    const char* name;
    std::function<std::unique_ptr<PageState>()> make;
    bool followsProfile;
  };
  // Each made and started as its page does once the page is complete.
  const auto started = [](auto state) -> std::unique_ptr<PageState> {
    // Started through its concrete type, then handed back as a PageState pointer, so that the loop
    // can treat the different screens alike.
    state->start();
    return state;
  };
  const Screen screens[] = {
      {"entry/exit", [&] { return started(std::make_unique<EntryExitPageState>()); }, true},
      {"event",
       [&] {
         // This page is given its event before it starts, so it cannot be made in one step like
         // the others.
         auto state = std::make_unique<EventsPageState>();
         state->setEvent(EventsInfo());
         return started(std::move(state));
       },
       false},
      {"live validation", [&] { return started(std::make_unique<LiveValidationPageState>()); }, true},
      {"group", [&] { return started(std::make_unique<MultiUserEntryExitPageState>()); }, true},
  };
  GrabbaListener& sled = GrabbaListener::instance();
  // The sled is shared by the whole process. The guard resets it even when an ASSERT leaves the
  // test early.
  const auto restore = qScopeGuard([&sled] {
    sled.reset();
    processEvents();
  });
  for (const Screen& screen : screens) {
    SCOPED_TRACE(screen.name);
    // Switched on and checked first, so that finding it off afterwards is the screen's doing.
    sled.set(true);
    ASSERT_TRUE(sled.isListening());
    // Lives for one round of the loop, so the screen of the previous round is gone before the sled
    // is switched on for the next.
    const std::unique_ptr<PageState> state = screen.make();
    processEvents();
    EXPECT_FALSE(sled.isListening()) << "when it starts";
    // The event screen sets the sled at its start but is not expected to react to a profile
    // change, so its round ends here.
    if (!screen.followsProfile) continue;

    sled.set(true);
    ReaderProfileChangeStream::instance().setStatus();
    processEvents();
    EXPECT_FALSE(sled.isListening()) << "at a profile change";
  }
}

}  // namespace
}  // namespace ktr
