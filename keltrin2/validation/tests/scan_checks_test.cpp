// Anti-passback, the PIN need, door and vehicle tags, the operator's own badge and the
// fingerprint templates.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QUrl>

#include "keltrin2/common/app_assets.h"
#include "keltrin2/database/current_location.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "keltrin2/model/ktr_door.h"
#include "keltrin2/sounds/media_player.h"
#include "keltrin2/sounds/validation_sounds.h"
#include "keltrin2/streams/app_streams.h"
#include "keltrin2/validation/tests/validation_test_world.h"

namespace ktr {
namespace {

using namespace validation_testing;

// Puts hand-made records or looked-up badges through BaseValidation and compares what comes back:
// the returned value, the record the call fills in and the rows left in activity_queue. The
// derived fixtures change one thing each, the time zone or the audio player. Several tests are
// tables of cases run in a loop, where each case builds a new validator. Logged-in operator,
// current door, sounds and queue are shared state outside the validator, so tests clear or set
// them before they count on them.
class ScanChecksTest : public ValidationTest {
 protected:
  // The default keeps local time equal to UTC, and it lets GoogleTest build the fixture without
  // arguments. A derived fixture passes another zone.
  explicit ScanChecksTest(const char* timeZone = "UTC0") : ValidationTest(timeZone) {}

  // Oldest request first, so first() is the earliest one queued.
  static DbRows queued() {
    return select(s("SELECT request, user_id, door_id, badge_no, enter_exit, message_content FROM activity_queue "
                    "ORDER BY id"));
  }
};

// --- anti-passback ------------------------------------------------------------------------

TEST_F(ScanChecksTest, AntiPassbackHardSoftIntervalsAndTheWayOut) {
  // Makes the lobby an outside zone, which the two cases entering kLobby depend on; they differ
  // only in whether exits are ignored.
  execute("UPDATE zones SET zone_outside = 1 WHERE id = ?", {kLobby});
  // The first fields are the input; passes, status and message are what the call must return and
  // write into the record.
  struct Case {
    const char* name;
    ValidationConfig config;
    int minutesSinceLastMove;  // -1: never moved
    bool inZone;
    qint64 entering;
    bool passes;
    AccessStatus status;
    const char* message;
  };
  // An interval of 0 sets no time limit: a return after 60 minutes is still refused. An empty
  // status leaves the standard text in place.
  const auto hard = [](qint64 interval = 0, const char* status = "") {
    ValidationConfig config;
    config.antiPassBackEnabled = true;
    config.hardAntiPassBackInterval = interval;
    config.statusAntiPassBack = s(status);
    return config;
  };
  // Takes the configuration by value and adds the soft rule to that copy, so a case can carry both
  // rules with separate intervals and texts.
  const auto softToo = [](ValidationConfig config, qint64 interval = 0, const char* status = "") {
    config.softAntiPassBackEnabled = true;
    config.softAntiPassBackInterval = interval;
    config.statusSoftAntiPassBack = s(status);
    return config;
  };
  const auto ignoringExit = [](ValidationConfig config) {
    config.antiPassBackIgnoreExit = true;
    return config;
  };
  // Intervals are in minutes. With hard(10), a move 9 minutes ago is refused and one 11 minutes
  // ago passes. With a soft interval of 10 over an unlimited hard rule, 11 minutes ago is past the
  // soft rule, so the hard one refuses. A text from the profile also changes the refusal's status
  // from antiPassbackViolation to accessDenied.
  const Case cases[] = {
      {"hard, back into the same zone", hard(), 60, true, kLab, false, AccessStatus::antiPassbackViolation,
       "Anti-Passback Violation"},
      {"hard with the profile's text", hard(0, "No re-entry"), 60, true, kLab, false, AccessStatus::accessDenied,
       "No re-entry"},
      {"hard, another zone", hard(), 60, false, kLab, true, AccessStatus::notDefined, ""},
      {"hard for 10 minutes, 11 ago", hard(10), 11, true, kLab, true, AccessStatus::notDefined, ""},
      {"hard for 10 minutes, 9 ago", hard(10), 9, true, kLab, false, AccessStatus::antiPassbackViolation,
       "Anti-Passback Violation"},
      {"hard for 10 minutes, never moved", hard(10), -1, true, kLab, true, AccessStatus::notDefined, ""},
      {"soft wins over hard", softToo(hard()), 60, true, kLab, true, AccessStatus::notDefined, "Soft Anti-Passback"},
      {"soft with the profile's text", softToo(hard(), 0, "Welcome back"), 60, true, kLab, true,
       AccessStatus::notDefined, "Welcome back"},
      {"soft for 10 minutes, 11 ago", softToo(hard(), 10), 11, true, kLab, false, AccessStatus::antiPassbackViolation,
       "Anti-Passback Violation"},
      {"into an outside zone, ignoring exits", ignoringExit(hard()), 60, true, kLobby, true, AccessStatus::notDefined,
       ""},
      {"into an outside zone", hard(), 60, true, kLobby, false, AccessStatus::antiPassbackViolation,
       "Anti-Passback Violation"},
      {"off", ValidationConfig(), 60, true, kLab, true, AccessStatus::notDefined, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserActivityObject record;
    record.zoneId = c.entering;
    // No earlier move is given as a null string; otherwise the minutes are taken off the test's
    // clock, so 11 becomes 660 seconds ago, written as stored UTC.
    const QString lastMove =
        c.minutesSinceLastMove < 0 ? QString() : storedUtc(now().addSecs(-60 * c.minutesSinceLastMove));
    BaseValidation validator;
    EXPECT_EQ(validator.processAntiPassBackValidation(record, c.config, lastMove, c.inZone), c.passes);
    EXPECT_EQ(record.accessStatus, c.status);
    EXPECT_EQ(record.checkDateMessage, s(c.message));
    // A refusal must clear bAccessAllowed and a soft warning must set it. A pass without a message
    // is not checked for it, as the rule had nothing to say.
    if (!c.passes) {
      EXPECT_FALSE(record.bAccessAllowed);
    } else if (!s(c.message).isEmpty()) {
      EXPECT_TRUE(record.bAccessAllowed) << "a grant with a warning";
    }
  }
  BaseValidation validator;
  UserActivityObject record;
  // A last move that is present but unreadable throws; it is not taken for "never moved". The
  // interval of 10 is what makes the time matter.
  EXPECT_THROW(validator.processAntiPassBackValidation(record, hard(10), s("13/13/2024"), true), std::runtime_error);
}

// West of UTC the local and the UTC time differ by hours: a zone change that the reader stamps
// must read back as the moment it was.
class AntiPassbackWestTest : public ScanChecksTest {
 protected:
  // A POSIX rule: eight hours behind UTC, with daylight time from the second Sunday of March to
  // the first Sunday of November. The rule is spelled out in full, so it needs no time zone
  // database.
  AntiPassbackWestTest() : ScanChecksTest("PST8PDT,M3.2.0,M11.1.0") {}
};

TEST_F(AntiPassbackWestTest, TheReadersOwnZoneChangesAreReadAtTheirMoment) {
  database_helper::updateUsersLastZone(kAda, kLab);
  const QString lastMove = database_helper::findLastActivityTime(kAda);
  // The stored text must be UTC although the reader runs on local time; a mix-up would shift the
  // move by hours and spoil the minute checks below.
  EXPECT_EQ(lastMove, storedUtc(now()));
  setNow(now().addSecs(5 * 60));
  EXPECT_TRUE(BaseValidation::checkAntiPassBackTimeInterval(true, true, lastMove, 10));
  // The clock already stands five minutes on, so this makes eleven in all, just past the interval
  // of 10.
  setNow(now().addSecs(6 * 60));
  EXPECT_FALSE(BaseValidation::checkAntiPassBackTimeInterval(true, true, lastMove, 10));
}

// --- PIN need -----------------------------------------------------------------------------

TEST_F(ScanChecksTest, WhetherTheHolderMustEnterAPin) {
  // The record's own reader is always kOwnReader, which is not the door's entry or exit reader.
  // That lets the last check tell the fallback from the door's readers.
  const auto record = [](bool exempt, const char* pin, Mode mode = Mode::entry, qint64 door = kDoor) {
    UserActivityObject result;
    result.bPinExempt = exempt;
    result.pin = s(pin);
    result.mode = mode;
    result.doorId = door;
    result.readerId = kOwnReader;
    return result;
  };
  BaseValidation validator;
  // The first value says whether to ask for the PIN, the second is the status. An exempt holder
  // and a missing mandatory PIN both give false; only the status tells them apart.
  const BaseValidationRet pin{true, AccessStatus::accessGranted};
  const BaseValidationRet noPin{false, AccessStatus::accessGranted};
  const QString readerSetting = s("pin_check;pin_uses_reader_setting");

  EXPECT_EQ(validator.isCheckingPinForUserAndDoor(record(true, ""), s("pin_check;pin_not_optional")), noPin);
  // Where a PIN is mandatory and the holder has none stored, there is nothing to compare an entry
  // with, so the answer is pinRequired instead of a prompt. Without pin_not_optional, the same
  // holder is still asked.
  EXPECT_EQ(validator.isCheckingPinForUserAndDoor(record(false, ""), s("pin_check;pin_not_optional")),
            (BaseValidationRet{false, AccessStatus::pinRequired}));
  EXPECT_EQ(validator.isCheckingPinForUserAndDoor(record(false, "4321"), s("pin_check;pin_not_optional")), pin);
  EXPECT_EQ(validator.isCheckingPinForUserAndDoor(record(false, ""), s("pin_check")), pin);
  // The readers of this database do not say whether they are card-only: the PIN is asked.
  EXPECT_EQ(validator.isCheckingPinForUserAndDoor(record(false, "4321"), readerSetting), pin);

  // The check above needs the column to be absent, so it has to stay before this line. Existing
  // rows get NULL in the new column.
  execute("ALTER TABLE readers ADD COLUMN card_and_pin_mode INTEGER");
  struct Case {
    DbValue mode;
    bool pinNeeded;
  };
  // NULL, 1 and 2 ask for the PIN; 0 and -1 do not. An unset mode therefore falls on the side of
  // asking.
  for (const Case& c : {Case{DbValue(), true}, Case{0, false}, Case{1, true}, Case{2, true}, Case{-1, false}}) {
    SCOPED_TRACE(c.mode.toString().toStdString());
    execute("UPDATE readers SET card_and_pin_mode = ? WHERE id = ?", {c.mode, kEntryReader});
    EXPECT_EQ(validator.isCheckingPinForUserAndDoor(record(false, "4321"), readerSetting).bCheckPin, c.pinNeeded);
  }
  // Exit: the door's exit reader decides; a door without readers falls back to the record's.
  execute("UPDATE readers SET card_and_pin_mode = 0 WHERE id = ?", {kExitReader});
  // The two readers get opposite modes, so each answer shows which of them was consulted.
  execute("UPDATE readers SET card_and_pin_mode = 1 WHERE id = ?", {kEntryReader});
  EXPECT_EQ(validator.isCheckingPinForUserAndDoor(record(false, "4321", Mode::exit), readerSetting), noPin);
  EXPECT_EQ(validator.isCheckingPinForUserAndDoor(record(false, "4321", Mode::entry), readerSetting), pin);
  // Door 404 has no readers. The record's reader is set to 0 while the entry reader stays at 1, so
  // an answer without a PIN can only come from the record's reader.
  execute("UPDATE readers SET card_and_pin_mode = 0 WHERE id = ?", {kOwnReader});
  EXPECT_EQ(validator.isCheckingPinForUserAndDoor(record(false, "4321", Mode::entry, 404), readerSetting), noPin);
}

// --- door and vehicle tags ----------------------------------------------------------------

// With the result player's sounds recorded.
class DoorTagTest : public ScanChecksTest {
 protected:
  // The player is replaced before the two sound singletons are reset, so they start again with the
  // recording player and nothing left over from an earlier test.
  void SetUp() override {
    ScanChecksTest::SetUp();
    PlatformPlugins::replace<vane::AudioPlayer>(player);
    AppAssets::setFolder(s(KELTRIN_ASSETS_SOURCE));
    MediaPlayer::instance().reset();
    ValidationSounds::instance().reset();
  }
  // Undoes the set-up from the top down: sounds, media player, replacement, asset folder, and the
  // base fixture last.
  void TearDown() override {
    ValidationSounds::instance().reset();
    MediaPlayer::instance().reset();
    PlatformPlugins::resetReplacements();
    AppAssets::setFolder(QString());
    ScanChecksTest::TearDown();
  }
  // Shared with the plug-in replacement; the fixture's own pointer lets a test read what was
  // played.
  std::shared_ptr<RecordingPlayer> player = std::make_shared<RecordingPlayer>();
};

TEST_F(DoorTagTest, ADoorsTagMakesItTheCurrentDoorInEntryAndExit) {
  // The badge row names no user, so looking it up ends in unknownUser; only the door's badge_id
  // ties it to the loading bay.
  insert(s("badges"), {{s("id"), 600}, {s("badge_no"), s("TAG-BAY")}});
  insert(s("doors"), {{s("id"), 6}, {s("name"), s("Loading bay")}, {s("badge_id"), 600}});
  QList<qint64> announced;
  auto subscription = DoorChangeStream::instance().doorChangeStream().listen([&](qint64 door) { announced << door; });

  BaseValidation verification;
  lookUp(verification, s("tag-bay"), profile(), Mode::verification);
  EXPECT_EQ(verification.uao.accessStatus, AccessStatus::unknownUser);
  // In verification the tag must leave the current door alone, which the next line confirms before
  // the entry scan changes it.
  EXPECT_FALSE(run(verification.checkIsDoorTagScan(Mode::verification)));
  EXPECT_EQ(getCurrentDoorId(), kDoor);

  BaseValidation unknown;
  lookUp(unknown, s("NO-SUCH-TAG"), profile());
  EXPECT_FALSE(run(unknown.checkIsDoorTagScan(Mode::entry)));

  BaseValidation entry;
  lookUp(entry, s("TAG-BAY"), profile());
  EXPECT_TRUE(run(entry.checkIsDoorTagScan(Mode::entry)));
  // Lets pending events run before the door and the listener's list are read.
  app_testing::processEvents();
  EXPECT_EQ(getCurrentDoorId(), 6);
  EXPECT_EQ(prefs().getString(s("current_door_name")), s("Loading bay"));
  EXPECT_EQ(announced, QList<qint64>{6});
  EXPECT_EQ(entry.uao.validationStatus, ValidationStatus::DOOR_CHANGED);
  EXPECT_EQ(entry.uao.doorTagName, s("Loading bay"));
  // The list covers the whole test, so three scans together may play just this one sound.
  EXPECT_EQ(player->played, QStringList{s("error.wav")}) << "the sound of a user not found, once";
  // One request in all: neither the verification scan nor the unknown tag may queue anything.
  ASSERT_EQ(queued().size(), 1);
  EXPECT_EQ(queued().first().value(s("request")).toString(), s("UPDATE_READER"));
}

// The tag is matched whole, apart from case: "trk-9" finds TRK-9, and an unknown tag gives an
// empty optional.
TEST_F(ScanChecksTest, AVehiclesTagRegardlessOfCase) {
  insert(s("vehicle_types"), {{s("id"), 3}, {s("name"), s("Truck")}});
  insert(s("vehicles"), {{s("id"), 77}, {s("tag_no"), s("TRK-9")}, {s("license_plate"), s("KL 123")},
                         {s("vehicle_type_id"), 3}});
  BaseValidation validator;
  const std::optional<VehicleModel> vehicle = validator.checkIsVehicleScan(s("trk-9"));
  ASSERT_TRUE(vehicle);
  EXPECT_EQ(vehicle->vehicleId, 77);
  EXPECT_EQ(vehicle->licensePlate, s("KL 123"));
  EXPECT_FALSE(validator.checkIsVehicleScan(s("TRK-10")));
}

// --- the operator's own badge -------------------------------------------------------------

TEST_F(ScanChecksTest, TheOperatorsOwnBadgeLogsTheReaderOut) {
  struct Case {
    const char* name;
    qint64 operatorId;  // -1: nobody logged in
    Mode mode;
    // Applied to a fresh copy of the standard profile in each round, so a setting from one case
    // does not reach the next.
    std::function<void(ReaderProfileModel&)> configure;
    ReaderLogoutStatus status;
  };
  const auto none = [](ReaderProfileModel&) {};
  // The holder must be the logged-in operator and log-in must not be disabled. Entry and events
  // then log out, events can ask first, and muster logs out only when its automatic log-out is on.
  const Case cases[] = {
      {"own badge in entry", kAda, Mode::entry, none, ReaderLogoutStatus::READER_LOGOUT},
      {"another operator", 2, Mode::entry, none, ReaderLogoutStatus::NONE},
      {"nobody logged in", -1, Mode::entry, none, ReaderLogoutStatus::NONE},
      {"log-in switched off", kAda, Mode::entry, [](ReaderProfileModel& p) { p.setDisableLogin(true); },
       ReaderLogoutStatus::NONE},
      {"events, asking first", kAda, Mode::events, [](ReaderProfileModel& p) { p.setConfirmReaderLogout(true); },
       ReaderLogoutStatus::CONFIRM_READER_LOGOUT},
      {"events", kAda, Mode::events, none, ReaderLogoutStatus::READER_LOGOUT},
      {"muster", kAda, Mode::muster, none, ReaderLogoutStatus::NONE},
      {"muster with automatic log-out", kAda, Mode::muster,
       [](ReaderProfileModel& p) { p.setMusterAutoLogoutEnabled(true); }, ReaderLogoutStatus::READER_LOGOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The queue and the operator outlast a round, so both are cleared here; otherwise the row
    // count below would include the previous case.
    execute("DELETE FROM activity_queue");
    LoginUserModel::current().reset();
    if (c.operatorId != -1) LoginUserModel::current() = LoginUserModel{.userId = c.operatorId};
    ReaderProfileModel readerProfile = profile();
    c.configure(readerProfile);
    BaseValidation validator;
    lookUp(validator, s(kAdaBadgeNo), readerProfile, c.mode);
    EXPECT_EQ(run(validator.checkBadgeLogout(readerProfile, c.mode, validator.uao)), c.status);
    const DbRows rows = queued();
    // Asking for confirmation is not yet a log-out, so it must leave the queue as empty as NONE
    // does.
    if (c.status != ReaderLogoutStatus::READER_LOGOUT) {
      EXPECT_TRUE(rows.isEmpty());
      continue;
    }
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().value(s("request")).toString(), s("LOGOUT"));
    EXPECT_EQ(rows.first().value(s("user_id")).toLongLong(), kAda);
    EXPECT_EQ(rows.first().value(s("door_id")).toLongLong(), kDoor);
    EXPECT_EQ(rows.first().value(s("badge_no")).toString(), s(kAdaBadgeNo));
    // Qt treats null and empty strings as equal, so either satisfies this. The guard activity
    // setting in the next test is what puts text here.
    EXPECT_EQ(rows.first().value(s("message_content")).toString(), QString());
  }
}

TEST_F(ScanChecksTest, ALogOutRecordedAsAGuardActivityMovesTheOperatorsZone) {
  LoginUserModel::current() = LoginUserModel{.userId = kAda};
  ReaderProfileModel readerProfile = profile();
  readerProfile.setActivityOnGuardLogInOut(true);
  BaseValidation validator;
  lookUp(validator, s(kAdaBadgeNo), readerProfile);
  // Set by hand after the look-up: this is the zone the log-out must write as the operator's last
  // one, which findUserZoneID reads back below.
  validator.uao.zoneId = kLobby;
  EXPECT_EQ(run(validator.checkBadgeLogout(readerProfile, Mode::entry, validator.uao)),
            ReaderLogoutStatus::READER_LOGOUT);
  EXPECT_EQ(database_helper::findUserZoneID(kAda), kLobby);
  ASSERT_EQ(queued().size(), 1);
  EXPECT_EQ(queued().first().value(s("message_content")).toString(), s("&activity_on_guard_log_in_out=true"));
}

// --- fingerprints -------------------------------------------------------------------------

TEST_F(ScanChecksTest, TheHoldersFingerprintTemplates) {
  insert(s("fingerprints"), {{s("user_id"), kAda}, {s("template"), s("T-LEFT")}});
  insert(s("fingerprints"), {{s("user_id"), kAda}, {s("template"), s("")}});
  insert(s("fingerprints"), {{s("user_id"), kAda}, {s("template"), s("T-RIGHT")}});
  insert(s("fingerprints"), {{s("user_id"), 2}, {s("template"), s("T-OTHER")}});
  BaseValidation validator;
  // The empty template is dropped, the other user's is left out, and the rest keep the order they
  // were inserted in. A user without templates gives an empty list.
  EXPECT_EQ(validator.getUserFingerPrints(kAda), (QStringList{s("T-LEFT"), s("T-RIGHT")}));
  EXPECT_TRUE(validator.getUserFingerPrints(3).isEmpty());
}

}  // namespace
}  // namespace ktr
