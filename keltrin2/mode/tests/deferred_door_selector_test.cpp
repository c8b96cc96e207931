// The door chooser of deferred entry/exit on a real database, with the real validator: which
// doors it lists for a direction, the choice that finishes the read at one door (also with the
// PIN the reader asks for), taps while that runs, a failure, reads meanwhile, the badge line.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "keltrin2/base/tests/page_test_world.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/mode/entry_exit/deferred_door_selector_page_state.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/validation/deferred_entry_exit_validation.h"
#include "keltrin2/validation/screen/user_validation_page_state.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

using page_testing::PageTestWorld;
using page_testing::processEvents;
using page_testing::run;

using ktr::s;

// The holder's group is granted the Warehouse; the Yard and the Street only serve as the far sides
// of its doors.
constexpr qint64 kWarehouse = 5;
constexpr qint64 kSelectorYard = 6;
constexpr qint64 kSelectorStreet = 7;
constexpr qint64 kHolder = 1;

// A validator whose second half fails the first time it runs.
class FailingOnceValidator : public DeferredEntryExitValidation {
 public:
  using DeferredEntryExitValidation::DeferredEntryExitValidation;
  QCoro::Task<UserActivityObject> completeValidationWithDoor(UserActivityObject activity, KTRDoor door,
                                                             Mode mode) override {
    // Counted before the throw, so the failed attempt is included and the next call, the second,
    // goes on to the real validator.
    ++completions;
    // This is a coroutine, so the exception is kept in the task and reaches the caller when it
    // awaits the result, not at the call itself.
    if (completions == 1) throw std::runtime_error("database is locked");
    QCoro::Task<UserActivityObject> completing =
        DeferredEntryExitValidation::completeValidationWithDoor(std::move(activity), std::move(door), mode);
    co_return co_await std::move(completing);
  }
  int completions = 0;
};

// Gives each test one holder, five doors and the rights between them, and opens choosers the way
// the program does. Tests then tap doors, let the pending work run with processEvents, and look at
// the page stack and at the queued rows.
class DeferredDoorSelectorTest : public PageTestWorld {
 protected:
  void SetUp() override {
    PageTestWorld::SetUp();
    run(prefs().setBool(s("is_demo_mode"), false));
    run(prefs().setBool(s("disable_login"), true));
    run(prefs().setBool(s("enable_deferred_entry_exit"), true));
    insert(s("zones"), {{s("id"), kWarehouse}, {s("name"), s("Warehouse")}});
    insert(s("zones"), {{s("id"), kSelectorYard}, {s("name"), s("Yard")}});
    insert(s("zones"), {{s("id"), kSelectorStreet}, {s("name"), s("Street")}});
    // A zone row 0, which the holder may even enter: still no door leads into zone 0.
    insert(s("zones"), {{s("id"), 0}, {s("name"), s("Nowhere")}});
    // Into the warehouse on entry: Alpha and Echo; out into it on exit: Bravo. Charlie's zones
    // are 0 and Delta's -1: no door into anywhere.
    addDoor(11, "Alpha gate", kSelectorYard, kWarehouse);
    addDoor(12, "bravo dock", kWarehouse, kSelectorYard);
    addDoor(13, "Charlie", 0, 0);
    addDoor(14, "Delta", -1, -1);
    addDoor(15, "Echo ramp", kSelectorStreet, kWarehouse);
    insert(s("users"), {{s("id"), kHolder},
                        {s("first_name"), s("Ada")},
                        {s("last_name"), s("Lovelace")},
                        {s("employee_no"), s("E-1")}});
    insert(s("badges"), {{s("id"), 100}, {s("user_id"), kHolder}, {s("badge_no"), s("4711")}, {s("pin"), s("1234")}});
    insert(s("groups"), {{s("id"), 10}, {s("name"), s("Stores")}});
    // The right to enter runs from the user through the group to the zone. Without the
    // groups_zones rows the holder may enter nowhere, which one test brings about by deleting
    // them.
    insert(s("groups_users"), {{s("group_id"), 10}, {s("user_id"), kHolder}});
    insert(s("groups_zones"), {{s("group_id"), 10}, {s("zone_id"), kWarehouse}});
    insert(s("groups_zones"), {{s("group_id"), 10}, {s("zone_id"), 0}});
    // Zones alone are checked here, so a tapped door is decided at once; the PIN test adds
    // pin_check to this list.
    run(prefs().setString(s("verification_methods"), s("zones")));
  }
  void TearDown() override {
    // The page states go before the base takes its world down; as members they would otherwise be
    // destroyed only after TearDown, with that world already gone.
    states_.clear();
    PageTestWorld::TearDown();
  }

  // On entry a door leads from zone1 to zone2, on exit from zone2 to zone1, so the order of the
  // two arguments decides in which direction the door can be listed.
  static void addDoor(qint64 id, const char* name, qint64 zone1, qint64 zone2) {
    insert(s("doors"), {{s("id"), id}, {s("name"), s(name)}, {s("zone_1_id"), zone1}, {s("zone_2_id"), zone2}});
  }

  // What the page base does for a read of `badge` in `mode`: the first half, then the chooser
  // pushed over the entry/exit page with its arguments; the chooser's state started as its QML
  // starts it.
  DeferredDoorSelectorPageState& openChooser(Mode mode, const char* badge = "4711",
                                             std::shared_ptr<DeferredEntryExitValidation> validation = nullptr) {
    // A test that needs to watch or break the second half passes its own validator and keeps a
    // pointer to it; the others get the real one for the mode.
    if (!validation) validation = std::make_shared<DeferredEntryExitValidation>(mode);
    const std::optional<UserActivityObject> first = run(validation->validateBadgeBasic(s(badge), -1, false));
    EXPECT_TRUE(first.has_value());
    // Starts from a fresh stack on each call, so a test may open several choosers in a loop and
    // still find just the entry/exit page beneath the last one.
    Navigator::instance().reset({s("EntryExitPage"), {}, {}}, QString(routes::kEntryExit));
    // The arguments carry the validator that ran the first half, so the same object completes the
    // read once a door is chosen.
    Navigator::instance().push(
        {s("DeferredDoorSelectorPage"), {}, QVariant::fromValue(DeferredDoorSelectorArguments{*first, validation, mode})});
    auto state = std::make_unique<DeferredDoorSelectorPageState>();
    state->start();
    // Only the pointer moves into the vector, not the state itself, so references returned earlier
    // stay valid when a later call makes the vector grow.
    states_.push_back(std::move(state));
    return *states_.back();
  }

  // Writes each row as "Alpha gate -> Warehouse", keeping the chooser's order, so one comparison
  // checks the doors, their target zones and their sequence.
  static QStringList doorNames(const DeferredDoorSelectorPageState& chooser) {
    QStringList names;
    for (const QVariant& row : chooser.doorRows()) {
      const QVariantMap door = row.toMap();
      names << door.value(s("name")).toString() + s(" -> ") + door.value(s("zoneName")).toString();
    }
    return names;
  }
  // Only ACCESS requests, oldest first: any other kind of queued request does not disturb the
  // counts.
  static DbRows accessRows() {
    return select(s("SELECT door_id, status, enter_exit FROM activity_queue WHERE request = 'ACCESS' ORDER BY id"));
  }
  // The finished activity the result screen was opened with.
  static std::optional<UserActivityObject> shownResult() {
    // Empty when the page on top was opened with another kind of argument, so a test can tell that
    // no result screen has come up.
    const QVariant argument = Navigator::instance().currentArgument();
    if (!argument.canConvert<ValidationScreenArguments>()) return std::nullopt;
    return argument.value<ValidationScreenArguments>().userActivityObject;
  }

  // Owns every chooser opened through openChooser until TearDown, since work started by a tap may
  // still finish after the call that began it.
  std::vector<std::unique_ptr<DeferredDoorSelectorPageState>> states_;
};

// On entry, bravo dock leads into the Yard, which the holder's group is not granted, so it is left
// out. On exit, Alpha gate leads into the Yard and Echo ramp into the Street, and both drop out
// for the same reason, leaving bravo dock alone.
TEST_F(DeferredDoorSelectorTest, OnlyDoorsIntoAZoneTheHolderMayEnterInTheReadsDirection) {
  const struct {
    Mode mode;
    QStringList doors;
  } cases[] = {
      {Mode::entry, {s("Alpha gate -> Warehouse"), s("Echo ramp -> Warehouse")}},
      {Mode::exit, {s("bravo dock -> Warehouse")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.mode));
    DeferredDoorSelectorPageState& chooser = openChooser(c.mode);
    EXPECT_TRUE(chooser.loaded());
    EXPECT_EQ(doorNames(chooser), c.doors);
    EXPECT_EQ(chooser.directionText(), c.mode == Mode::entry ? s("ENTRY") : s("EXIT"));
    EXPECT_EQ(chooser.modeColor(), c.mode == Mode::entry ? QColor(0xFF2E7D32) : QColor(0xFFFFBF46));
    EXPECT_EQ(chooser.userName(), s("Lovelace\nAda"));
    EXPECT_EQ(chooser.getRecordMode(), Mode::none);
  }
}

TEST_F(DeferredDoorSelectorTest, AHolderWhoMayEnterNoZoneGetsNoDoors) {
  // The rights go before the chooser opens, because it reads its doors when it starts. The doors
  // themselves remain in the table, so an empty list can only come from the missing rights.
  db().rawUpdate(s("DELETE FROM groups_zones"), {});
  DeferredDoorSelectorPageState& chooser = openChooser(Mode::entry);
  // Tells a finished search that found nothing from one that has not finished yet; the row list is
  // empty in both cases.
  EXPECT_TRUE(chooser.loaded());
  EXPECT_TRUE(chooser.doorRows().isEmpty());
}

TEST_F(DeferredDoorSelectorTest, ATappedDoorFinishesTheReadThereAndTheResultTakesThePlace) {
  DeferredDoorSelectorPageState& chooser = openChooser(Mode::entry);
  chooser.selectDoor(15);
  processEvents();
  // Still two pages: the result replaces the chooser instead of lying over it, so Back from the
  // result does not lead to a read that is already finished.
  EXPECT_EQ(screenStack(), (QStringList{s("EntryExitPage"), s("UserValidationPage")}));
  const std::optional<UserActivityObject> shown = shownResult();
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->validationStatus, ValidationStatus::ACCESS_GRANTED);
  EXPECT_EQ(shown->doorId, 15);
  const DbRows queued = accessRows();
  ASSERT_EQ(queued.size(), 1);
  EXPECT_EQ(queued.first().value(s("door_id")).toLongLong(), 15);
  // The passage also moves the holder: door 15 leads from the Street into the Warehouse, zone 5.
  EXPECT_EQ(database_helper::findUserZoneID(kHolder), kWarehouse);
}

TEST_F(DeferredDoorSelectorTest, TwoQuickTapsOnTwoCardsValidateOnlyTheFirstDoor) {
  DeferredDoorSelectorPageState& chooser = openChooser(Mode::entry);
  chooser.selectDoor(11);
  // The flag must be up as soon as selectDoor returns. No events run between the two taps, so it
  // is what turns the second one away.
  EXPECT_TRUE(chooser.processing());
  chooser.selectDoor(15);
  processEvents();
  const DbRows queued = accessRows();
  ASSERT_EQ(queued.size(), 1);
  // Door 11 and a single row: the second tap neither replaced the first choice nor added a passage
  // of its own.
  EXPECT_EQ(queued.first().value(s("door_id")).toLongLong(), 11);
  ASSERT_TRUE(shownResult().has_value());
  EXPECT_EQ(shownResult()->doorId, 11);
}

TEST_F(DeferredDoorSelectorTest, AFailedValidationIsShownAndTheChooserTakesAnotherTap) {
  // Held here as well as by the chooser, so that the number of completions can be read at the end.
  auto validation = std::make_shared<FailingOnceValidator>(Mode::entry);
  DeferredDoorSelectorPageState& chooser = openChooser(Mode::entry, "4711", validation);
  chooser.selectDoor(11);
  processEvents();
  // The flag has to come down after a failure too, otherwise the chooser would ignore every later
  // tap.
  EXPECT_FALSE(chooser.processing());
  EXPECT_EQ(ui_->toasts, QStringList{AppLocalizations::translate("validation_failed_try_again")});
  EXPECT_EQ(screenStack().last(), s("DeferredDoorSelectorPage"));
  // The validator throws before it reaches the real second half, so the failed attempt leaves no
  // row, and the retry below leaves exactly one.
  EXPECT_TRUE(accessRows().isEmpty());

  chooser.selectDoor(11);
  processEvents();
  // Two completions for one row: the same validator and the same first half serve both taps, with
  // no new read of the badge.
  EXPECT_EQ(validation->completions, 2);
  EXPECT_EQ(accessRows().size(), 1);
  EXPECT_EQ(screenStack().last(), s("UserValidationPage"));
}

TEST_F(DeferredDoorSelectorTest, AReaderAskingForThePinShowsThePadAndRecordsOnlyAfterIt) {
  // Set before the badge is read, so both halves of the validation run with the PIN required.
  run(prefs().setString(s("verification_methods"), s("zones,pin_check")));
  DeferredDoorSelectorPageState& chooser = openChooser(Mode::entry);
  chooser.selectDoor(11);
  processEvents();
  ASSERT_EQ(screenStack().last(), s("UserValidationPage"));
  // The door is chosen and the result screen is up, but the passage must wait for the PIN.
  EXPECT_TRUE(accessRows().isEmpty());

  // The result screen as its QML starts it, on the route's arguments.
  UserValidationPageState result;
  result.start();
  EXPECT_EQ(result.content(), s("pin"));
  // The PIN stored with badge 4711 in SetUp. Once it is accepted, the passage is recorded at door
  // 11, chosen before the pad appeared.
  result.submitPin(s("1234"));
  processEvents();
  ASSERT_TRUE(result.result().has_value());
  EXPECT_EQ(result.result()->validationStatus, ValidationStatus::ACCESS_GRANTED);
  const DbRows queued = accessRows();
  ASSERT_EQ(queued.size(), 1);
  EXPECT_EQ(queued.first().value(s("door_id")).toLongLong(), 11);
  EXPECT_EQ(database_helper::findUserZoneID(kHolder), kWarehouse);
}

TEST_F(DeferredDoorSelectorTest, AReadWhileTheChooserIsOpenIsIgnored) {
  openChooser(Mode::entry);
  scan(s("4711"));
  EXPECT_EQ(screenStack(), (QStringList{s("EntryExitPage"), s("DeferredDoorSelectorPage")}));
  // Looks at requests of every kind, not only ACCESS as accessRows does, so a read that left any
  // other trace in the queue would fail here too.
  EXPECT_TRUE(select(s("SELECT id FROM activity_queue")).isEmpty());
}

// The result screen decides in entry/exit only through the chooser: whatever hands it a holder (a
// read, a name looked up on a document, a user's details submitted, a read over a record of the
// history or over a result), it identifies the holder, nothing is recorded, and the chooser takes
// its place; Back from that chooser, the only page then, is the entry/exit screen.
TEST_F(DeferredDoorSelectorTest, EveryWayTheResultScreenDecidesInEntryExitOpensTheChooser) {
  UserInfo holder;
  holder.id = kHolder;
  holder.firstName = s("Ada");
  holder.lastName = s("Lovelace");
  holder.badgeNo = s("4711");
  const BadgeScanData read{.badgeType = s("raw_keyboard_input"), .badgeData = s("4711")};
  UserActivityObject shown;
  shown.mode = Mode::entry;
  // Another user than the holder: the check for kHolder below then proves that the new read was
  // identified and the old result was not carried over.
  shown.userId = 2;
  shown.validationStatus = ValidationStatus::ACCESS_GRANTED;
  // One way to reach the decision: arguments fills in what the result screen is opened with, and
  // then acts on the screen once it has started. A null then means that starting the screen is
  // enough.
  const struct Way {
    const char* name;
    std::function<void(ValidationScreenArguments&)> arguments;
    std::function<void(UserValidationPageState&)> then;
  } ways[] = {
      {"a read", [&](ValidationScreenArguments& a) { a.badgeScanData = read; }, nullptr},
      {"a name looked up",
       [&](ValidationScreenArguments& a) {
         a.userInfo = holder;
         a.autoSubmitForUserInfo = true;
       },
       nullptr},
      {"a user's details submitted", [&](ValidationScreenArguments& a) { a.userInfo = holder; },
       [](UserValidationPageState& state) { state.submitUser(); }},
      {"a read over a record",
       [&](ValidationScreenArguments& a) {
         UserInfo record = holder;
         record.bFromActivityLog = true;
         // The old record says denied, while the read over it must end as DEFERRED_ZONE_SELECTION,
         // so a status copied from the record would show.
         record.validationStatus = ValidationStatus::ACCESS_DENIED;
         a.userInfo = record;
         a.isFromMainActivityLog = true;
       },
       [&](UserValidationPageState& state) { state.onBadgeScan(read); }},
      {"a read over a result", [&](ValidationScreenArguments& a) { a.userActivityObject = shown; },
       [&](UserValidationPageState& state) { state.onBadgeScan(read); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // Set anew in each round, because the model is shared by all of them.
    Model::instance().currentMode = Mode::entry;
    ValidationScreenArguments arguments;
    arguments.mode = Mode::entry;
    way.arguments(arguments);
    // In place of the entry/exit screen, as a name looked up opens it.
    Navigator::instance().reset({s("EntryExitPage"), {}, {}}, QString(routes::kEntryExit));
    // Replacing rather than pushing leaves the result screen as the only page, which is why the
    // stack below holds the chooser alone.
    Navigator::instance().replace({s("UserValidationPage"), {}, QVariant::fromValue(arguments)},
                                  QString(routes::kUserValidation));
    UserValidationPageState state;
    state.start();
    processEvents();
    // A std::function made from nullptr is empty and must not be called.
    if (way.then) {
      way.then(state);
      processEvents();
    }
    ASSERT_EQ(screenStack(), QStringList{s("DeferredDoorSelectorPage")});
    const auto chosen = Navigator::instance().currentArgument().value<DeferredDoorSelectorArguments>();
    EXPECT_EQ(chosen.userActivityObject.userId, kHolder);
    EXPECT_EQ(chosen.userActivityObject.validationStatus, ValidationStatus::DEFERRED_ZONE_SELECTION);
    EXPECT_EQ(chosen.mode, Mode::entry);
    EXPECT_TRUE(select(s("SELECT id FROM activity_queue")).isEmpty());

    // Starts on the arguments the result screen left on the route, as the page itself would.
    DeferredDoorSelectorPageState chooser;
    chooser.start();
    chooser.back();
    processEvents();
    // With no page beneath it to return to, the chooser has to put the entry/exit screen in its
    // own place, so the depth stays 1.
    EXPECT_EQ(Navigator::instance().currentRoute(), QString(routes::kEntryExit));
    EXPECT_EQ(Navigator::instance().depth(), 1);
    // Leaving without choosing a door records nothing either.
    EXPECT_TRUE(select(s("SELECT id FROM activity_queue")).isEmpty());
  }
}

TEST_F(DeferredDoorSelectorTest, TheBadgeLineFollowsTheProfile) {
  const struct {
    const char* key;  // a profile switch turned on; nullptr: none
    const char* line;
  } cases[] = {
      {nullptr, "ID #: 4711"},
      {"hide_badge_no", ""},
      {"enable_name_based_lookup", "Email: E-1"},
      {"display_employee_no_instead", "ID #: E-1"},
  };
  // The holder has badge 4711 and employee number E-1, so the line shows which of the two was used
  // and under which label.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key ? c.key : "none");
    // All three switches are written in every round, so the one turned on in the round before is
    // off again; with no key, all are off.
    for (const char* key : {"hide_badge_no", "enable_name_based_lookup", "display_employee_no_instead"}) {
      run(prefs().setBool(s(key), c.key != nullptr && qstrcmp(key, c.key) == 0));
    }
    // Opens a new chooser after the switches are written, so each line is built under the current
    // profile.
    EXPECT_EQ(openChooser(Mode::entry).badgeLine(), s(c.line));
  }
}

}  // namespace
}  // namespace ktr
