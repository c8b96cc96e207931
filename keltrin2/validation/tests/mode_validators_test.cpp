// The verification, muster and login validators on the test site: what each decides, plays,
// writes and reports, and what each refuses to record.

#include <gtest/gtest.h>

#include <functional>

#include "keltrin2/database/current_location.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/streams/app_streams.h"
#include "keltrin2/validation/login_validation.h"
#include "keltrin2/validation/muster_validation.h"
#include "keltrin2/validation/tests/validation_test_world.h"
#include "keltrin2/validation/validation_hooks.h"
#include "keltrin2/validation/verification_validation.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"

namespace ktr {
namespace {

using namespace validation_testing;

// Reads the queued activities of one request type from the server database. Ordering by id keeps
// them in the order they were queued, so first() is the earliest one.
DbRows reported(const char* request) {
  return DatabaseUtils::instance().server().rawQuery(
      s("SELECT request, user_id, door_id, badge_no, enter_exit, status, message_content FROM activity_queue "
        "WHERE request = ? ORDER BY id"),
      {s(request)});
}

// --- verification ---------------------------------------------------------------------------

struct VerificationCase {
  const char* name;
  // May be null, and the case then runs on the fixture's stock data. The test checks this before
  // the call, since calling an empty std::function throws.
  std::function<void()> setUp;
  const char* badge;
  ValidationStatus status;
  // The one sound expected. The test compares the whole list of played sounds, so an extra sound
  // fails the case as well.
  const char* sound;
  const char* content;  // the VERIFY activity's outcome text
};

// GoogleTest finds this through argument-dependent lookup and shows the case's name in its
// messages, where it would otherwise dump the struct's bytes.
void PrintTo(const VerificationCase& c, std::ostream* out) { *out << c.name; }

class VerificationTest : public SoundingValidationTest, public ::testing::WithParamInterface<VerificationCase> {
 protected:
  // Each read gets a fresh validator, so no state of an earlier read can reach it. The -1 names no
  // chosen user, which leaves the badge text to decide who the holder is.
  static std::optional<UserActivityObject> verify(const char* badge) {
    VerificationValidation validator;
    return run(validator.validateBadge(s(badge), -1));
  }
};

// Runs one read per case and checks it at three places: the returned object, the sounds played and
// the queued VERIFY row. The zone and the case's own rows must be in place before verify() builds
// its validator.
TEST_P(VerificationTest, TheHolderIsCheckedAgainstTheVerificationZone) {
  const VerificationCase& c = GetParam();
  setCurrentVerificationZoneId(kLab);
  if (c.setUp) c.setUp();
  // The optional is asserted before it is dereferenced, because reading an empty one is undefined
  // behaviour.
  const std::optional<UserActivityObject> result = verify(c.badge);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->validationStatus, c.status);
  EXPECT_EQ(result->zoneId, kLab);
  EXPECT_EQ(result->mode, Mode::verification);
  EXPECT_EQ(sounds(), QStringList{s(c.sound)});
  EXPECT_EQ(result->messageContent, s(c.content));

  const DbRows activities = reported("VERIFY");
  ASSERT_EQ(activities.size(), 1);
  const DbRow& row = activities.first();
  // The stored text is the outcome with the zone and the search flag appended, while the returned
  // object holds the outcome alone. A denial for the zone is returned as "To Zone" and queued as
  // "To Zone&zone_id=2&searched=false", 2 being kLab.
  EXPECT_EQ(row.value(s("message_content")).toString(), s(c.content) + s("&zone_id=2&searched=false"));
  EXPECT_EQ(row.value(s("status")).toString(), name(c.status));
  // Verification rows carry 8 in enter_exit, where the tests below expect 3 for a muster and 2 for
  // a login.
  EXPECT_EQ(row.value(s("enter_exit")).toLongLong(), 8);
  EXPECT_EQ(row.value(s("badge_no")).toString(), s(c.badge));
  // Verification moves nobody.
  EXPECT_EQ(database_helper::findUserZoneID(kAda), -1);
}

// The cases are named by index because GoogleTest accepts only letters, digits and underscores in
// a parameter name, and the descriptive names contain spaces.
INSTANTIATE_TEST_SUITE_P(
    Paths, VerificationTest,
    ::testing::Values(
        VerificationCase{"a plain grant", nullptr, kAdaBadgeNo, ValidationStatus::ACCESS_GRANTED,
                         SoundingValidationTest::kGranted, "ALLOW"},
        VerificationCase{"a grant for the zone",
                         [] {
                           // With "zones" as the checking method, the grant has to come from a
                           // groups_zones row that links the holder's group to the verification
                           // zone, kLab.
                           setMethods("zones");
                           addRow("groups_zones", {{s("group_id"), kGroup}, {s("zone_id"), kLab}});
                         },
                         kAdaBadgeNo, ValidationStatus::ACCESS_GRANTED, SoundingValidationTest::kGranted, "ALLOW"},
        VerificationCase{"a permission for another zone only",
                         [] {
                           // The method is the same as in the case before, but the row is for
                           // kLobby. The zone being verified is kLab, so the holder is refused
                           // with "To Zone".
                           setMethods("zones");
                           addRow("groups_zones", {{s("group_id"), kGroup}, {s("zone_id"), kLobby}});
                         },
                         kAdaBadgeNo, ValidationStatus::ACCESS_DENIED, SoundingValidationTest::kDenied, "To Zone"},
        VerificationCase{"a badge marked invalid gives its own text",
                         [] { runSql("UPDATE badges SET invalid = 'Reported lost' WHERE id = ?", {kAdaBadge}); },
                         kAdaBadgeNo, ValidationStatus::ACCESS_DENIED, SoundingValidationTest::kDenied,
                         "Reported lost"},
        VerificationCase{
            "a time zone with a warning is still an ALLOW",
            [] {
              // The warning needs all three parts: the time zone that carries it, an interval that
              // covers the current time, and a reader permission tied to that time zone.
              setMethods("readers;times;time_warnings");
              // The warning changes the status only: the sound is still the granted one, and the
              // outcome text is "ALLOW" and not this message.
              addRow("timezones", {{s("id"), 60},
                                   {s("name"), s("Escorted")},
                                   {s("issues_warning"), 1},
                                   {s("warning_message"), s("Escort required")}});
              // The interval runs from 00:00 to 23:59 with just the Wednesday flag set. Its date
              // part, 2000-01-01, was a Saturday, so the weekday has to come from the flag and the
              // date from the test clock, which the rows in this file place on Wednesday
              // 2024-03-13.
              addRow("timezone_intervals", {{s("timezone_id"), 60},
                                            {s("start_time"), s("2000-01-01 00:00:00")},
                                            {s("end_time"), s("2000-01-01 23:59:00")},
                                            {s("wednesday"), 1}});
              addRow("groups_readers", {{s("group_id"), kGroup}, {s("reader_id"), kOwnReader}, {s("timezone_id"), 60}});
            },
            kAdaBadgeNo, ValidationStatus::ACCESS_GRANTED_WITH_WARNING, SoundingValidationTest::kGranted, "ALLOW"},
        VerificationCase{"a badge of nobody", nullptr, "NOBODY-5", ValidationStatus::ACCESS_USER_NOT_FOUND,
                         SoundingValidationTest::kWarning, "User Not Found"}),
    [](const ::testing::TestParamInfo<VerificationCase>& param) { return std::to_string(param.index); });

class VerificationZoneTest : public SoundingValidationTest {};

// Covers both moments at which the zone can be missing: before the read starts, and between the
// rule check and the recording.
TEST_F(VerificationZoneTest, WithoutAZoneThatExistsNothingIsVerifiedOrRecorded) {
  // -1 stands for no zone set, and 77 is an id with no row in zones. Both must end in the same
  // refusal.
  for (const qint64 stored : {qint64(-1), qint64(77)}) {
    SCOPED_TRACE(stored);
    setCurrentVerificationZoneId(stored);
    VerificationValidation validator;
    const std::optional<UserActivityObject> result = run(validator.validateBadge(s(kAdaBadgeNo), -1));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->validationStatus, ValidationStatus::NO_BADGE_DATA);
    EXPECT_EQ(result->messageContent, s("Please set the zone first"));
    // The check sits inside the loop, so a row queued for either stored id is caught in the pass
    // that wrote it.
    EXPECT_TRUE(select(s("SELECT id FROM activity_queue")).isEmpty());
  }
  // A zone deleted after the rules ran leaves the read unrecorded too.
  setCurrentVerificationZoneId(kLab);
  // The read is taken apart here so that the zone can be deleted halfway: lookUp() fills
  // validator.uao, and the closing step is then called by hand.
  VerificationValidation validator;
  lookUp(validator, s(kAdaBadgeNo), profile(), Mode::verification);
  // Sets the outcome of the rules to allowed, so that the refusal below can come only from the
  // deleted zone. It also shows that the closing step looks at the zone again.
  validator.uao.bAccessAllowed = true;
  execute("DELETE FROM zones WHERE id = ?", {kLab});
  EXPECT_EQ(run(validator.setValidationStatusAndUpdateResult(validator.uao)).validationStatus,
            ValidationStatus::NO_BADGE_DATA);
  EXPECT_TRUE(select(s("SELECT id FROM activity_queue")).isEmpty());
}

// --- muster ---------------------------------------------------------------------------------

constexpr qint64 kAssembly = 6;
// Differs from kAssembly on purpose of the checks: with 3 and 6, a row or message that swapped the
// site and the muster point would not match.
constexpr qint64 kSite = 3;

// Gives the reader a muster point and a site, places the holder in kLab and listens for scanned
// users, so that the tests can follow the record, the move and the notice of one scan.
class MusterValidationTest : public SoundingValidationTest {
 protected:
  void SetUp() override {
    SoundingValidationTest::SetUp();
    insert(s("zones"), {{s("id"), kAssembly}, {s("name"), s("Assembly point")}, {s("is_muster_point"), 1}});
    // The hooks hand the validator its muster settings. Resetting them, as a later test does,
    // models a reader without such settings, and both ids are then recorded as -1.
    ValidationHooks::instance().musterPointId = [] { return kAssembly; };
    ValidationHooks::instance().musterSiteId = [] { return kSite; };
    // The holder starts in kLab, so a move to the muster point, a removal and a stay all give
    // different zones afterwards.
    execute("INSERT INTO users_last_zone (user_id, zone_id, current_zone_timestamp) VALUES (?, ?, ?)",
            {kAda, kLab, s("2024-03-13 09:00:00")});
    subscription_ = MusterUserScannedStream::instance().musterUserScannedStream().listen(
        [this](qint64 userId) { scannedUsers << userId; });
  }
  // The hooks belong to a shared instance, so they are reset here. Left in place, they would give
  // the next test this fixture's muster point and site.
  void TearDown() override {
    ValidationHooks::reset();
    SoundingValidationTest::TearDown();
  }

  static std::optional<UserActivityObject> muster(const char* badge) {
    MusterValidation validator;
    return run(validator.validateBadge(s(badge), -1));
  }
  // Reads the current database by default. The demo test passes the demo database instead, to
  // compare the two.
  static DbRows musterRows(DatabaseInterface& database = db()) {
    return database.rawQuery(s("SELECT badge_no, timestamp, visible, reader_id, zone_end_id, user_id, "
                               "created_locally, muster_site_id FROM muster_activities ORDER BY id"),
                             {});
  }

  QList<qint64> scannedUsers;

 private:
  // Declared after scannedUsers and therefore destroyed before it, as the callback appends to that
  // list.
  vane::EventStream<qint64>::Subscription subscription_;
};

// Mustering counts whoever turns up, so a badge without a holder is granted here, while
// verification answers the same badge with ACCESS_USER_NOT_FOUND.
TEST_F(MusterValidationTest, ABadgeOfNobodyIsMusteredRecordedAndReported) {
  const std::optional<UserActivityObject> result = muster("NOBODY-5");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->validationStatus, ValidationStatus::ACCESS_GRANTED);
  EXPECT_EQ(sounds(), QStringList{s(kGranted)});

  const DbRows rows = musterRows();
  ASSERT_EQ(rows.size(), 1);
  const DbRow& row = rows.first();
  EXPECT_EQ(row.value(s("badge_no")).toString(), s("NOBODY-5"));
  EXPECT_EQ(row.value(s("user_id")).toString(), s("-1"));
  EXPECT_EQ(row.value(s("zone_end_id")).toLongLong(), kAssembly);
  EXPECT_EQ(row.value(s("muster_site_id")).toLongLong(), kSite);
  EXPECT_EQ(row.value(s("reader_id")).toLongLong(), kOwnReader);
  EXPECT_EQ(row.value(s("visible")).toLongLong(), 1);
  EXPECT_EQ(row.value(s("created_locally")).toLongLong(), 1);
  // An exact match works because the test clock gives the same moment to the validator and to this
  // line.
  EXPECT_EQ(row.value(s("timestamp")).toString(), storedUtc(now()));

  const DbRows activities = reported("MUSTER");
  ASSERT_EQ(activities.size(), 1);
  EXPECT_EQ(activities.first().value(s("user_id")).toLongLong(), -1);
  EXPECT_EQ(activities.first().value(s("enter_exit")).toLongLong(), 3);
  // Without a holder the name parts fall back to "User" and "Unknown", and the raw badge text is
  // sent along to identify the scan. The 6 is kAssembly and the 3 is kSite.
  EXPECT_EQ(activities.first().value(s("message_content")).toString(),
            s("&first_name=User&last_name=Unknown&zone_id=6&raw_badge_data=NOBODY-5&searched=false&muster_site_id=3"));
  // Pending events are processed first, so that a notice delivered through the event loop has
  // arrived before the list is compared.
  app_testing::processEvents();
  EXPECT_EQ(scannedUsers, QList<qint64>{-1});
  // Nobody moved into the muster point: there is no holder to move.
  EXPECT_TRUE(select(s("SELECT id FROM users_last_zone WHERE user_id = -1")).isEmpty());
  // The occupancy is checked besides the missing last-zone row, since a move writes to both places
  // and a count could rise without a row.
  EXPECT_EQ(select(s("SELECT zone_occupancy FROM zones WHERE id = ?"), {kAssembly})
                .first()
                .value(s("zone_occupancy"))
                .toLongLong(),
            0);
}

TEST_F(MusterValidationTest, AHolderMovesToTheMusterPointUnlessTheProfileKeepsTheZone) {
  ASSERT_EQ(muster(kAdaBadgeNo)->userId, kAda);
  EXPECT_EQ(database_helper::findUserZoneID(kAda), kAssembly);

  // Puts the holder back in kLab directly. Otherwise they would already stand at the muster point,
  // and the second scan could not show whether the preference kept them in place.
  execute("UPDATE users_last_zone SET zone_id = ? WHERE user_id = ?", {kLab, kAda});
  run(prefs().setBool(s("muster_remain_in_zone"), true));
  ASSERT_TRUE(muster(kAdaBadgeNo).has_value());
  EXPECT_EQ(database_helper::findUserZoneID(kAda), kLab);
  // Two scans give two rows in each table: the preference stops the move but not the recording.
  EXPECT_EQ(musterRows().size(), 2);
  EXPECT_EQ(reported("MUSTER").size(), 2);
}

TEST_F(MusterValidationTest, AReaderWithoutMusterSettingsRecordsTheScanAndStillTakesTheHolderOutOfTheirZone) {
  ValidationHooks::reset();
  // Starts the count at 1 so that leaving is visible as 1 - 1 = 0. From 0, an untouched count
  // would look the same.
  execute("UPDATE zones SET zone_occupancy = 1 WHERE id = ?", {kLab});
  ASSERT_TRUE(muster(kAdaBadgeNo).has_value());
  const DbRows rows = musterRows();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows.first().value(s("zone_end_id")).toLongLong(), -1);
  EXPECT_EQ(rows.first().value(s("muster_site_id")).toLongLong(), -1);
  // Without a muster point the target zone is -1, and the move still runs, so the holder ends up
  // in no zone.
  EXPECT_EQ(database_helper::findUserZoneID(kAda), -1);
  EXPECT_EQ(select(s("SELECT zone_occupancy FROM zones WHERE id = ?"), {kLab}).first().value(s("zone_occupancy")).toLongLong(),
            0);
  // Kept in the zone, the holder stays where they were.
  execute("UPDATE users_last_zone SET zone_id = ? WHERE user_id = ?", {kLab, kAda});
  run(prefs().setBool(s("muster_remain_in_zone"), true));
  ASSERT_TRUE(muster(kAdaBadgeNo).has_value());
  EXPECT_EQ(database_helper::findUserZoneID(kAda), kLab);
}

TEST_F(MusterValidationTest, InDemoModeTheScanStaysInTheDemoDatabasesMusterRows) {
  // From here on the scan goes to the demo database, whose reference is kept so that its rows can
  // be read directly.
  DatabaseFfi& demo = enterDemoMode();
  ASSERT_TRUE(muster("1001").has_value());
  EXPECT_EQ(musterRows(demo).size(), 1);
  EXPECT_TRUE(demo.rawQuery(s("SELECT id FROM activity_log"), {}).isEmpty());
  // Demo mode has to end before the next two checks, because they read whichever database is
  // current and must reach the ordinary one.
  DemoModeState::install(nullptr);
  EXPECT_TRUE(musterRows().isEmpty());
  EXPECT_TRUE(select(s("SELECT id FROM activity_queue")).isEmpty());
}

// --- login ----------------------------------------------------------------------------------

constexpr qint64 kGuardRole = 4;

struct LoginCase {
  const char* name;
  std::function<void()> setUp;
  // A refused login returns an empty optional, not an object with a denied status, so one flag
  // describes the result.
  bool loggedIn;
};

void PrintTo(const LoginCase& c, std::ostream* out) { *out << c.name; }

class LoginValidationTest : public ValidationTest {
 protected:
  void SetUp() override {
    ValidationTest::SetUp();
    // The role may log in but is no administrator. Each case then changes one side of that, which
    // shows which right let the holder in.
    insert(s("roles"), {{s("id"), kGuardRole}, {s("name"), s("Guard")}, {s("can_login"), 1}, {s("is_admin"), 0}});
    execute("UPDATE users SET role_id = ?, gender = 1 WHERE id = ?", {kGuardRole, kAda});
    // Someone else, user 55, is logged in beforehand. A refused badge must leave that session
    // alone, and an accepted one must replace it.
    LoginUserModel::current() = LoginUserModel{.userId = 55, .badgeNo = s("OLD-55")};
  }

  static std::optional<UserActivityObject> logIn(Mode mode = Mode::entry) {
    LoginValidation validator(mode);
    return run(validator.validateBadge(s(kAdaBadgeNo)));
  }
};

class LoginPathTest : public LoginValidationTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginPathTest, OnlyAValidBadgeWithTheRightLogsIn) {
  const LoginCase& c = GetParam();
  if (c.setUp) c.setUp();
  const std::optional<UserActivityObject> result = logIn();
  EXPECT_EQ(result.has_value(), c.loggedIn);
  const DbRows activities = reported("LOGIN");
  // A refusal leaves no trace: no activity is queued and user 55 stays logged in. The checks after
  // this block need a row, so the case ends here.
  if (!c.loggedIn) {
    EXPECT_TRUE(activities.isEmpty());
    EXPECT_EQ(LoginUserModel::current()->userId, 55);
    return;
  }
  ASSERT_EQ(activities.size(), 1);
  EXPECT_EQ(activities.first().value(s("user_id")).toLongLong(), kAda);
  EXPECT_EQ(activities.first().value(s("door_id")).toLongLong(), kDoor);
  EXPECT_EQ(activities.first().value(s("enter_exit")).toLongLong(), 2);
  EXPECT_EQ(activities.first().value(s("message_content")).toString(), QString());
  ASSERT_TRUE(LoginUserModel::isLoggedIn());
  EXPECT_EQ(LoginUserModel::current()->userId, kAda);
  EXPECT_EQ(LoginUserModel::current()->badgeNo, s(kAdaBadgeNo));
  // The holder's stored gender is 1, but with the gender filter off the login keeps -1 in its
  // place.
  EXPECT_EQ(LoginUserModel::current()->gender, -1);
}

INSTANTIATE_TEST_SUITE_P(
    Badges, LoginPathTest,
    ::testing::Values(
        LoginCase{"a guard", nullptr, true},
        LoginCase{"no right by role", [] { runSql("UPDATE roles SET can_login = 0"); }, false},
        LoginCase{"an administrator", [] { runSql("UPDATE roles SET can_login = 0, is_admin = 1"); }, true},
        LoginCase{"by group, in no group that allows it",
                  [] { run(PreferenceHelper::instance().setBool(s("reader_login_by_group"), true)); }, false},
        LoginCase{"by group, in a group that allows it",
                  [] {
                    // With this preference the group decides and not the role: the case before
                    // sets it alone and is refused, although the role still has can_login = 1.
                    run(PreferenceHelper::instance().setBool(s("reader_login_by_group"), true));
                    runSql("UPDATE groups SET allows_reader_login = 1 WHERE id = ?", {kGroup});
                  },
                  true},
        LoginCase{"a badge marked invalid", [] { runSql("UPDATE badges SET invalid = 'Reported lost'"); }, false},
        // The dates hold whatever the reader's own rules check: here none.
        LoginCase{"an expired badge", [] { runSql("UPDATE badges SET expiration_date = '2024-01-31 23:59:59'"); },
                  false},
        LoginCase{"a badge not yet active", [] { runSql("UPDATE badges SET activation_date = '2025-01-01 00:00:00'"); },
                  false},
        LoginCase{"a user past the end date", [] { runSql("UPDATE users SET end_date = '2024-03-12 00:00:00'"); },
                  false},
        LoginCase{"a user before the start date", [] { runSql("UPDATE users SET start_date = '2024-03-14 00:00:00'"); },
                  false}),
    [](const ::testing::TestParamInfo<LoginCase>& param) { return std::to_string(param.index); });

TEST_F(LoginValidationTest, ABadgeOfNobodyLogsNobodyIn) {
  LoginValidation validator(Mode::entry);
  EXPECT_FALSE(run(validator.validateBadge(s("NOBODY-5"))).has_value());
  EXPECT_TRUE(reported("LOGIN").isEmpty());
}

// Logs the operator in by an entry read and then by an exit read, and follows them from zone to
// zone. The preferences and the administrator role are set first, as the login takes them over
// into the model and the message.
TEST_F(LoginValidationTest, AGuardActivityMovesTheOperatorThroughTheDoorAndTheGenderFilterKeepsTheGender) {
  run(prefs().setBool(s("activity_on_guard_log_in_out"), true));
  run(prefs().setBool(s("enable_gender_filter"), true));
  execute("UPDATE roles SET is_admin = 1");
  ASSERT_TRUE(logIn(Mode::entry).has_value());
  EXPECT_EQ(database_helper::findUserZoneID(kAda), kLab);
  EXPECT_EQ(LoginUserModel::current()->gender, 1);
  EXPECT_TRUE(LoginUserModel::current()->isHandHeldAdmin);
  // Read before the second login, while the entry's row is the only one queued.
  EXPECT_EQ(reported("LOGIN").first().value(s("message_content")).toString(), s("&activity_on_guard_log_in_out=true"));

  // The direction picks the side of the door: entry led to kLab, and exit leads to kLobby.
  ASSERT_TRUE(logIn(Mode::exit).has_value());
  EXPECT_EQ(database_helper::findUserZoneID(kAda), kLobby);
}

}  // namespace
}  // namespace ktr
