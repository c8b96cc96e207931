// Deferred entry/exit: the holder first, without a door; then the passage at the chosen door
// with its status, sound, activity and the holder's move; the PIN before anything is recorded;
// the zone permission the door chooser filters with; demo mode.

#include <gtest/gtest.h>

#include <functional>

#include "keltrin2/common/app_assets.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "keltrin2/model/login_user_model.h"
#include "keltrin2/sounds/media_player.h"
#include "keltrin2/sounds/validation_sounds.h"
#include "keltrin2/validation/deferred_entry_exit_validation.h"
#include "keltrin2/validation/tests/validation_test_world.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"

namespace ktr {
namespace {

using namespace validation_testing;

// Walks a passage through its separate steps: validateBadgeBasic finds the holder without a door,
// completeValidationWithDoor decides at the chosen door, and processPinValidation finishes the
// passage when a PIN was asked for. Each step returns a UserActivityObject that the test hands to
// the next one, so the order is fixed. Outcomes are read from the returned status, the sounds
// caught by a recording player, the activity queue and log, and the holder's last zone. Sound
// singletons, asset folder and preferences are shared beyond a single validation object, so the
// fixture and the cases set them before a validation is created.
void setPreference(const char* key, bool value) { run(PreferenceHelper::instance().setBool(s(key), value)); }

class DeferredValidationTest : public ValidationTest {
 protected:
  // The recording player and the asset folder go in before the two sound singletons are reset, so
  // that what these load afterwards comes from the replacements.
  void SetUp() override {
    ValidationTest::SetUp();
    PlatformPlugins::replace<vane::AudioPlayer>(player);
    AppAssets::setFolder(s(KELTRIN_ASSETS_SOURCE));
    MediaPlayer::instance().reset();
    ValidationSounds::instance().reset();
    // The reader serves no door of its own.
    run(prefs().setInt(s("current_door_id"), -1));
  }
  // The singletons outlive the fixture. Without these resets a test could start with the sound
  // state of the one before it; the base class goes last because its SetUp ran first.
  void TearDown() override {
    ValidationSounds::instance().reset();
    MediaPlayer::instance().reset();
    AppAssets::setFolder(QString());
    ValidationTest::TearDown();
  }

  // The direction decides the target zone: entry leads into z2id, the lab, and exit into z1id, the
  // lobby.
  static KTRDoor labDoor() {
    KTRDoor door(kDoor, s("Lab door"));
    door.z1id = kLobby;
    door.z2id = kLab;
    return door;
  }
  // Returns only ACCESS rows, so records of other requests go unnoticed here. Queue and log are
  // read with the same columns, which lets a test compare the two results directly. The table name
  // is put in as text because SQL cannot bind it as a parameter.
  static DbRows activities(const char* table) {
    return select(
        s("SELECT request, door_id, enter_exit, status, message_content FROM %1 WHERE request = 'ACCESS' ORDER BY id")
            .arg(s(table)));
  }
  // Pending events are processed first, since a sound still waiting in the event loop would
  // otherwise be missing from the list.
  QStringList sounds() {
    app_testing::processEvents();
    return player->played;
  }

  // Shared with the plugin registry, so the test can read what was played through it.
  std::shared_ptr<RecordingPlayer> player = std::make_shared<RecordingPlayer>();
};

// --- the first half -------------------------------------------------------------------------

TEST_F(DeferredValidationTest, AnUnknownBadgeIsRefusedAtOnceWithNothingRecorded) {
  DeferredEntryExitValidation validation(Mode::entry);
  const std::optional<UserActivityObject> result = run(validation.validateBadgeBasic(s("NOBODY-7"), -1));
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->bAccessAllowed);
  EXPECT_EQ(result->validationStatus, ValidationStatus::ACCESS_USER_NOT_FOUND);
  EXPECT_EQ(result->accessStatus, AccessStatus::unknownUser);
  // Reader and mode are filled in even though no holder was found.
  EXPECT_EQ(result->readerId, kOwnReader);
  EXPECT_EQ(result->mode, Mode::entry);
  EXPECT_EQ(sounds(), QStringList{s(kWarning)});
  // Queried without the ACCESS filter of activities(), so a record of any kind would fail the
  // test.
  EXPECT_TRUE(select(s("SELECT id FROM activity_queue")).isEmpty());
  EXPECT_TRUE(select(s("SELECT id FROM activity_log")).isEmpty());
}

TEST_F(DeferredValidationTest, AHolderWaitsForTheDoorSilentlyAndWithoutADoor) {
  // Even a reader that stands at a door does not take it for this read.
  run(prefs().setInt(s("current_door_id"), kDoor));
  DeferredEntryExitValidation validation(Mode::exit);
  const std::optional<UserActivityObject> result = run(validation.validateBadgeBasic(s(kAdaBadgeNo), -1));
  ASSERT_TRUE(result.has_value());
  // Allowed means here only that the holder may go on to the choice of a door. The status shows
  // that nothing is decided yet, hence no sound and no queued activity.
  EXPECT_TRUE(result->bAccessAllowed);
  EXPECT_EQ(result->validationStatus, ValidationStatus::DEFERRED_ZONE_SELECTION);
  EXPECT_EQ(result->userId, kAda);
  EXPECT_EQ(result->userName, s("Lovelace\nAda"));
  EXPECT_EQ(result->doorId, -1);
  EXPECT_EQ(result->mode, Mode::exit);
  EXPECT_TRUE(sounds().isEmpty());
  EXPECT_TRUE(select(s("SELECT id FROM activity_queue")).isEmpty());
}

TEST_F(DeferredValidationTest, TheOperatorsOwnBadgeLogsTheReaderOut) {
  // With Ada logged in as operator, her badge is a logout and not a passage. The result is then an
  // empty optional, so a caller has to test it before going on to the door step.
  LoginUserModel::current() = LoginUserModel{.userId = kAda};
  DeferredEntryExitValidation validation(Mode::entry);
  EXPECT_FALSE(run(validation.validateBadgeBasic(s(kAdaBadgeNo), -1)).has_value());
  EXPECT_FALSE(LoginUserModel::isLoggedIn());
  // This covers ACCESS rows only; it does not say whether the logout itself is recorded.
  EXPECT_TRUE(activities("activity_queue").isEmpty());
}

// --- the second half ------------------------------------------------------------------------

struct DoorCase {
  const char* name;
  // May be empty, in which case the row runs on the fixture's world unchanged.
  std::function<void()> setUp;
  Mode mode;
  ValidationStatus status;
  const char* sound;    // nullptr: none
  const char* content;  // the ACCESS activity's message content; nullptr: none recorded
  qint64 adaZoneAfter;  // -1: none
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DoorCase. Failures then show the case's name instead of its raw bytes.
void PrintTo(const DoorCase& c, std::ostream* out) { *out << c.name; }

class DeferredDoorTest : public DeferredValidationTest, public ::testing::WithParamInterface<DoorCase> {};

TEST_P(DeferredDoorTest, StatusSoundActivityAndLastZone) {
  const DoorCase& c = GetParam();
  // Runs before the validation object exists, so both steps already see the case's methods,
  // preferences and rows.
  if (c.setUp) c.setUp();
  DeferredEntryExitValidation validation(c.mode);
  const std::optional<UserActivityObject> first = run(validation.validateBadgeBasic(s(kAdaBadgeNo), -1));
  ASSERT_TRUE(first.has_value());
  const UserActivityObject result = run(validation.completeValidationWithDoor(*first, labDoor(), c.mode));

  EXPECT_EQ(result.validationStatus, c.status);
  EXPECT_EQ(result.doorId, kDoor);
  EXPECT_EQ(result.zoneId, c.mode == Mode::entry ? kLab : kLobby);
  EXPECT_EQ(sounds(), c.sound ? QStringList{s(c.sound)} : QStringList());
  const DbRows queued = activities("activity_queue");
  // A null content means the passage is still open: until the PIN is answered, no row may be
  // queued.
  if (c.content == nullptr) {
    EXPECT_TRUE(queued.isEmpty());
  } else {
    ASSERT_EQ(queued.size(), 1);
    const DbRow& row = queued.first();
    EXPECT_EQ(row.value(s("door_id")).toLongLong(), kDoor);
    EXPECT_EQ(row.value(s("enter_exit")).toLongLong(), c.mode == Mode::entry ? 1 : 0);
    EXPECT_EQ(row.value(s("status")).toString(), name(c.status));
    // The whole text is compared, including the fields after the reason. An unescaped ampersand in
    // "Lost & found" would look like the start of another field, so it has to arrive as %26.
    EXPECT_EQ(row.value(s("message_content")).toString(),
              s(c.content) + s("&raw_badge_data=ADA-1001&activity_form_data=&searched=false"));
    EXPECT_EQ(activities("activity_log"), queued);
  }
  // A refusal leaves the last zone as it was: -1 for a holder who was never placed, the lab for
  // the anti-passback case that starts there.
  EXPECT_EQ(database_helper::findUserZoneID(kAda), c.adaZoneAfter);
}

const DoorCase kDoorCases[] = {
    {"a grant on entry moves the holder into zone 2", nullptr, Mode::entry, ValidationStatus::ACCESS_GRANTED, kGranted,
     "ALLOW", kLab},
    {"a grant on exit moves the holder into zone 1", nullptr, Mode::exit, ValidationStatus::ACCESS_GRANTED, kGranted,
     "ALLOW", kLobby},
    {"the zone rule refuses a zone the holder has no right to", [] { setMethods("zones"); }, Mode::entry,
     ValidationStatus::ACCESS_DENIED, kDenied, "Access Denied - To Zone", -1},
    {"the zone rule lets a group's zone through",
     [] {
       // The right is given to the group and not to Ada herself, so the grant shows that her
       // membership is followed. The case before is the same without this row and is refused.
       setMethods("zones");
       runSql("INSERT INTO groups_zones (group_id, zone_id) VALUES (?, ?)", {kGroup, kLab});
     },
     Mode::entry, ValidationStatus::ACCESS_GRANTED, kGranted, "ALLOW", kLab},
    {"anti-passback at the chosen door",
     [] {
       // Entry at this door leads into the lab, where Ada already is, so she would enter twice
       // without having left.
       putAdaIn(kLab);
       setPreference("anti_passback_enabled", true);
     },
     Mode::entry, ValidationStatus::ACCESS_DENIED, kDenied, "Access Denied - Anti-Passback Violation", kLab},
    {"a soft anti-passback is a grant with its warning",
     [] {
       // Same situation as the case before; the second preference alone turns the refusal into a
       // grant with a warning.
       putAdaIn(kLab);
       setPreference("anti_passback_enabled", true);
       setPreference("soft_anti_passback_enabled", true);
     },
     Mode::entry, ValidationStatus::ACCESS_GRANTED_WITH_WARNING, kWarning, "WARN=  Soft Anti-Passback", kLab},
    {"a badge marked invalid keeps its reason, escaped",
     [] { runSql("UPDATE badges SET invalid = ? WHERE id = ?", {s("Lost & found"), kAdaBadge}); }, Mode::entry,
     ValidationStatus::ACCESS_DENIED, kDenied, "Access Denied - Lost %26 found", -1},
    {"a reader that asks for the PIN records nothing yet",
     [] {
       // The exemption is switched off explicitly, so the case does not depend on how the badge
       // was seeded. The next case differs only in this flag.
       setMethods("pin_check");
       runSql("UPDATE badges SET pin_exempt = 0 WHERE id = ?", {kAdaBadge});
     },
     Mode::entry, ValidationStatus::VERIFY_USER_PIN, nullptr, nullptr, -1},
    {"a PIN-exempt badge passes a PIN reader",
     [] {
       setMethods("pin_check");
       runSql("UPDATE badges SET pin_exempt = 1 WHERE id = ?", {kAdaBadge});
     },
     Mode::entry, ValidationStatus::ACCESS_GRANTED, kGranted, "ALLOW", kLab},
};

// Every row becomes a test of its own with a fresh fixture, so one case cannot use the last zone
// or the sounds of another.
INSTANTIATE_TEST_SUITE_P(Doors, DeferredDoorTest, ::testing::ValuesIn(kDoorCases));

TEST_F(DeferredValidationTest, ThePinDecidesThenThePassageIsRecorded) {
  setMethods("pin_check");
  runSql("UPDATE badges SET pin_exempt = 0 WHERE id = ?", {kAdaBadge});
  struct Case {
    const char* typed;
    ValidationStatus status;
    const char* sound;
    const char* content;
    qint64 adaZoneAfter;
  };
  // Blanks around the typed PIN are ignored. Both answers record exactly one passage, and only the
  // right one moves the holder.
  const Case cases[] = {
      {" 4321 ", ValidationStatus::ACCESS_GRANTED, kGranted, "ALLOW", kLab},
      {"0000", ValidationStatus::ACCESS_DENIED, kDenied, "Access Denied - PIN Validation Failed", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Both cases share one fixture. Without this cleanup the first grant would leave its row, its
    // sound and Ada in the lab, and the second case expects one row, one sound and no zone.
    runSql("DELETE FROM activity_queue");
    runSql("DELETE FROM users_last_zone");
    player->played.clear();
    DeferredEntryExitValidation validation(Mode::entry);
    const std::optional<UserActivityObject> first = run(validation.validateBadgeBasic(s(kAdaBadgeNo), -1));
    ASSERT_TRUE(first.has_value());
    const UserActivityObject asked = run(validation.completeValidationWithDoor(*first, labDoor(), Mode::entry));
    // An assertion that stops the test, because answering a PIN makes sense only for a passage
    // that is waiting for one.
    ASSERT_EQ(asked.validationStatus, ValidationStatus::VERIFY_USER_PIN);
    EXPECT_TRUE(activities("activity_queue").isEmpty());

    // The door is not passed again: it travels in the object from the door step, and the queued
    // row below must still name it.
    const UserActivityObject answered = run(validation.processPinValidation(asked, s(c.typed)));
    EXPECT_EQ(answered.validationStatus, c.status);
    EXPECT_EQ(sounds(), QStringList{s(c.sound)});
    const DbRows queued = activities("activity_queue");
    ASSERT_EQ(queued.size(), 1);
    EXPECT_EQ(queued.first().value(s("door_id")).toLongLong(), kDoor);
    // The added ampersand makes sure the content ends there and is not merely the beginning of a
    // longer reason.
    EXPECT_TRUE(queued.first().value(s("message_content")).toString().startsWith(s(c.content) + s("&")));
    EXPECT_EQ(database_helper::findUserZoneID(kAda), c.adaZoneAfter);
  }
}

TEST_F(DeferredValidationTest, InDemoModeThePassageStaysInTheDemoHistory) {
  // Demo mode works on a database of its own, so zones, holder and badge have to be inserted there
  // before the badge can be found.
  DatabaseFfi& demo = enterDemoMode();
  demo.insert(s("zones"), {{s("id"), kLobby}, {s("name"), s("Lobby")}});
  demo.insert(s("zones"), {{s("id"), kLab}, {s("name"), s("Lab")}});
  demo.insert(s("users"), {{s("id"), kAda}, {s("first_name"), s("Ada")}, {s("last_name"), s("Lovelace")}});
  demo.insert(s("badges"), {{s("id"), kAdaBadge}, {s("user_id"), kAda}, {s("badge_no"), s(kAdaBadgeNo)}});

  DeferredEntryExitValidation validation(Mode::entry);
  const std::optional<UserActivityObject> first = run(validation.validateBadgeBasic(s(kAdaBadgeNo), -1));
  ASSERT_TRUE(first.has_value());
  const UserActivityObject result = run(validation.completeValidationWithDoor(*first, labDoor(), Mode::entry));
  EXPECT_EQ(result.validationStatus, ValidationStatus::ACCESS_GRANTED);

  // The demo passage goes to the history alone. The demo queue stays empty, and so do the queue
  // and log of the regular database, which activities() reads.
  const DbRows history = demo.rawQuery(s("SELECT request, door_id, message_content FROM activity_log"));
  ASSERT_EQ(history.size(), 1);
  EXPECT_EQ(history.first().value(s("door_id")).toLongLong(), kDoor);
  EXPECT_EQ(history.first().value(s("message_content")).toString(),
            s("ALLOW&raw_badge_data=ADA-1001&activity_form_data=&searched=false"));
  EXPECT_TRUE(demo.rawQuery(s("SELECT id FROM activity_queue")).isEmpty());
  EXPECT_TRUE(activities("activity_queue").isEmpty());
  EXPECT_TRUE(activities("activity_log").isEmpty());
}

TEST_F(DeferredValidationTest, AZoneIsPermittedByAGroupOrTheUsersOwnRightOnly) {
  // Gives zone 3 a row of its own, so the rights to 3 and 99 differ only in whether the zone
  // exists.
  insert(s("zones"), {{s("id"), 3}, {s("name"), s("Vault")}});
  runSql("INSERT INTO groups_zones (group_id, zone_id) VALUES (?, ?)", {kGroup, kLab});
  runSql("INSERT INTO users_zones (user_id, zone_id) VALUES (?, ?)", {kAda, 3});
  // A right to a zone that has no row any more is no right.
  runSql("INSERT INTO users_zones (user_id, zone_id) VALUES (?, ?)", {kAda, 99});
  DeferredEntryExitValidation validation(Mode::entry);
  // Asked on a new object without a badge read before it; the user and the zone come in as
  // arguments. The lab is open through the group and zone 3 through Ada's own right, while the
  // lobby has neither.
  EXPECT_TRUE(validation.checkUserZonePermission(kAda, kLab));
  EXPECT_TRUE(validation.checkUserZonePermission(kAda, 3));
  EXPECT_FALSE(validation.checkUserZonePermission(kAda, kLobby));
  EXPECT_FALSE(validation.checkUserZonePermission(kAda, 99));
  // User 2 has no right to the lab, so what Ada's group may do must not spill over to another
  // holder.
  EXPECT_FALSE(validation.checkUserZonePermission(2, kLab));
}

}  // namespace
}  // namespace ktr
