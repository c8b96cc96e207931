// The access rules in their order: each rule's refusal, that it ends the rules, and the grant.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "keltrin2/validation/tests/validation_test_world.h"

namespace ktr {
namespace {

using namespace validation_testing;

// The rules these words switch on; the random challenge, invalid badge and UDF steps work without
// one. "holidays" must keep its semicolon, because the check date step removes the text
// "holidays;" as a whole.
const char* const kEveryRule =
    "user_start_end_date;badge_activation_expiration_date;zones;readers;door_reader;group_user_expiration_date;"
    "holidays;times;facility_codes(12);check_date;zone_max_occupancy;user_access_count";
// The limit of 2 matches the counter row of the access count step, which already holds a count of
// 2, so the next access is one too many.
const char* const kCountSettings = R"({"enabled":true,"access_type":2,"max_access_count":2})";
constexpr qint64 kSafetyUdf = 7;
constexpr qint64 kNights = 50;  // a time zone whose interval is not now

// Records what the overridable rules were asked: which readers the membership check looked at
// and how many time checks ran.
class ProbedValidation : public BaseValidation {
 public:
  QList<qint64> readersAsked;
  int timeChecks = 0;

  // Notes the reader and then hands over to the real rule, so probing does not change the outcome.
  // The order of the list is the order of the questions.
  bool userHasPermissionForReaderAndGroupsUsersActivationExpiration(qint64 userId, qint64 readerId) override {
    readersAsked << readerId;
    return BaseValidation::userHasPermissionForReaderAndGroupsUsersActivationExpiration(userId, readerId);
  }
  TimeZoneValidationResult validateTimezone(const QString& sql, const DbArgs& arguments, bool checkWarnings) override {
    // Counted before the check runs, so a check that refuses is counted as well.
    ++timeChecks;
    return BaseValidation::validateTimezone(sql, arguments, checkWarnings);
  }
};

// What one row of the table may change: the site before the look-up, the scan after it.
struct Scan {
  // The references point at the test's own variables: what a step changes here is what the test
  // then passes to verifyUserPermission().
  ReaderProfileModel& profile;
  BaseValidation& validator;
  BaseValidation::PermissionOptions& options;
  qint64& facilityCode;
  QString& methods;
  int row;  // the step whose refusal the row shows
};

// One rule with the status it leaves when it refuses. Either function may be empty, and the caller
// must test for that, since calling an empty std::function throws. Changes to stored rows belong
// in breakSite, so that the look-up reads them; changes to the validator or the call's arguments
// belong in breakScan.
struct Step {
  const char* name;
  AccessStatus status;
  std::function<void()> breakSite;        // makes the rule refuse, before the look-up
  std::function<void(Scan&)> breakScan;  // and after it
};

// Ada's site where every rule lets her through: a zone permission for the lab, group
// permissions for this reader and the door's entry reader without time zones, no holiday, the
// facility code 12, a lab without limit, no access counted yet, a UDF date in the future.
class AccessRulesTest : public ValidationTest {
 protected:
  void SetUp() override {
    ValidationTest::SetUp();
    insert(s("groups_zones"), {{s("group_id"), kGroup}, {s("zone_id"), kLab}});
    insert(s("groups_readers"), {{s("group_id"), kGroup}, {s("reader_id"), kOwnReader}});
    insert(s("groups_readers"), {{s("group_id"), kGroup}, {s("reader_id"), kEntryReader}});
    insert(s("timezones"), {{s("id"), kNights}, {s("name"), s("Nights")}});
    // The tests' clock stands at Wednesday 2024-03-13, 10:00. The day fits this interval and the
    // hour does not, so a refusal comes from the hours 20:00 to 23:00 alone.
    insert(s("timezone_intervals"), {{s("timezone_id"), kNights}, {s("start_time"), s("2000-01-01 20:00:00")},
                                     {s("end_time"), s("2000-01-01 23:00:00")}, {s("wednesday"), 1}});
    insert(s("udfs"), {{s("id"), kSafetyUdf}, {s("name"), s("Safety training")}});
    insert(s("users_udfs"), {{s("user_id"), kAda}, {s("udf_id"), kSafetyUdf}, {s("value"), s("12/31/2030 11:59:00 PM")}});
    // The preference names the field by its id as text, so this "7" must stay equal to kSafetyUdf.
    run(prefs().setString(s("check_udf_expiry_fields"), s("7")));
  }

  static void holidayNow();

 public:
  // The rules in their order, each with what makes it refuse.
  static const std::vector<Step>& ruleSteps();
  static int stepNamed(const char* stepName);

 protected:
  static qint64 countRows() {
    // A query without a value gives -1, which cannot be mistaken for an empty table's 0.
    return DatabaseInterface::firstIntValue(select(s("SELECT COUNT(*) FROM user_access_count"))).value_or(-1);
  }
};

// The holiday spans 12 to 14 March and so covers the tests' 13 March. It has a fixed id, so it is
// to be inserted once per test; the check date step takes care of that.
void AccessRulesTest::holidayNow() {
  insert(s("holidays"), {{s("id"), 30}, {s("start_date"), s("2024-03-12 00:00:00")}, {s("end_date"), s("2024-03-14 00:00:00")}});
  insert(s("groups_holidays"), {{s("group_id"), kGroup}, {s("holiday_id"), 30}});
}

// Counted from 0 and to be moved along whenever a step is added or removed before the holiday
// rule. RuleOrderTest asserts the status found at this place.
constexpr int kHolidaysStep = 13;  // the holiday rule's place in ruleSteps()

// The order of the table is what is tested: a new rule belongs exactly where it takes its turn.
// The list is built on the first call, so the suite's instantiation and its name generator can use
// it without depending on initialization order.
const std::vector<Step>& AccessRulesTest::ruleSteps() {
  static const std::vector<Step> steps = {
      {"random challenge", AccessStatus::deniedOnRandomChallenge, {},
       [](Scan& scan) {
         // At 100 per cent the draw cannot let anyone pass, which makes the row repeatable.
         scan.profile.setEnableRandomChallenge(true);
         scan.profile.setRandomChallengePct(100);
       }},
      {"no door", AccessStatus::notDefined, {}, [](Scan& scan) { scan.validator.iDoorID = -1; }},
      {"invalid badge", AccessStatus::customInvalidBadge,
       [] { execute("UPDATE badges SET invalid = 'Lost' WHERE id = ?", {kAdaBadge}); }, {}},
      {"valid badge required", AccessStatus::invalidBadge, {},
       [](Scan& scan) {
         // Cleared only after the look-up, so Ada has been found by her badge and just the
         // requirement for a valid one fails.
         scan.validator.sBadgeNo.clear();
         scan.profile.setRequireValidBadgeForAccess(true);
       }},
      {"before start date", AccessStatus::beforeStartDate,
       [] { execute("UPDATE users SET start_date = '2024-03-14 00:00:00' WHERE id = ?", {kAda}); }, {}},
      {"past end date", AccessStatus::afterEndDate,
       [] { execute("UPDATE users SET end_date = '2024-03-12 00:00:00' WHERE id = ?", {kAda}); }, {}},
      {"badge not activated", AccessStatus::inactiveBadge,
       [] { execute("UPDATE badges SET activation_date = '2024-03-13 10:01:00' WHERE id = ?", {kAdaBadge}); }, {}},
      {"badge expired", AccessStatus::badgeExpired,
       [] { execute("UPDATE badges SET expiration_date = '2024-03-13 09:59:00' WHERE id = ?", {kAdaBadge}); }, {}},
      {"identity document expired", AccessStatus::idCardExpired,
       [] { run(prefs().setBool(s("validate_scanned_ids"), true)); },
       [](Scan& scan) { scan.validator.uao.idExpirationDate = s("2024-03-12"); }},
      {"vehicle type", AccessStatus::noVehiclePermission, {}, [](Scan& scan) { scan.options.iVehicleTypeId = 3; }},
      {"zone", AccessStatus::deniedToZone, [] { execute("DELETE FROM groups_zones"); }, {}},
      {"reader", AccessStatus::deniedToReader,
       [] { execute("DELETE FROM groups_readers WHERE reader_id = ?", {kOwnReader}); }, {}},
      {"door reader", AccessStatus::deniedToReader,
       [] { execute("DELETE FROM groups_readers WHERE reader_id = ?", {kEntryReader}); }, {}},
      {"holiday", AccessStatus::notAllowedOnHolidays, &holidayNow, {}},
      {"time", AccessStatus::notAtThisTime, [] { execute("UPDATE groups_readers SET timezone_id = ?", {kNights}); },
       {}},
      {"facility code", AccessStatus::invalidFacilityCode, {}, [](Scan& scan) { scan.facilityCode = 34; }},
      // The check-date rule reads the same holidays: rows after the holiday rule's have that rule
      // switched off, so that the holiday reaches this one.
      {"check date", AccessStatus::notAllowedOnHolidays, {},
       [](Scan& scan) {
         // Rows up to 13 have already inserted the holiday through the holiday step, and a second
         // insert would repeat its id. In rows 14 to 16 that step did not run, so the holiday is
         // added here.
         if (scan.row <= kHolidaysStep) return;
         holidayNow();
         // Without this the holiday rule, which runs earlier and gives the same status, would
         // refuse first and the check-date rule would go untested.
         scan.methods.remove(s("holidays;"));
       }},
      {"zone occupancy", AccessStatus::maximumOccupancyReached,
       [] {
         // With a limit of 1 and user 2 already in the lab, Ada would be the second person.
         execute("UPDATE zones SET max_occupancy = 1 WHERE id = ?", {kLab});
         insert(s("users_last_zone"), {{s("user_id"), 2}, {s("zone_id"), kLab}});
       },
       {}},
      {"access count", AccessStatus::exceededAccessLimit,
       [] {
         // The count of 2 has reached max_access_count in kCountSettings. This row also exists
         // before the scan, which is why the test compares counts instead of expecting 0.
         insert(s("user_access_count"), {{s("user_id"), kAda}, {s("poly_table"), 2}, {s("poly_id"), kOwnReader},
                                         {s("count"), 2}, {s("last_timestamp"), s("2024-03-13 08:00:00.000Z")}});
       },
       {}},
      {"UDF expiry", AccessStatus::udfFieldExpired,
       [] { execute("UPDATE users_udfs SET value = '03/13/2024 09:00:00 AM' WHERE udf_id = ?", {kSafetyUdf}); }, {}},
  };
  return steps;
}

// Gives -1 for a name that is not in the table. No row equals -1 or lies below it, so after
// renaming a step the names used in the test must follow, or its extra checks no longer apply.
int AccessRulesTest::stepNamed(const char* stepName) {
  for (int i = 0; i < int(ruleSteps().size()); ++i) {
    if (QLatin1String(ruleSteps()[i].name) == QLatin1String(stepName)) return i;
  }
  return -1;
}

// One row of the rule-order table: row k breaks rule k and every rule after it, so the status
// must be rule k's and no later rule may have run (each would have left its own status). The
// last row breaks nothing.
class RuleOrderTest : public AccessRulesTest, public ::testing::WithParamInterface<int> {};

TEST_P(RuleOrderTest, EachRuleRefusesInItsTurnAndEndsTheRules) {
  const std::vector<Step>& steps = ruleSteps();
  // Stops the test when the table has shifted and kHolidaysStep no longer points at a holiday
  // refusal.
  ASSERT_EQ(steps[kHolidaysStep].status, AccessStatus::notAllowedOnHolidays);
  const int row = GetParam();
  // The row after the last step has no entry in the table, so steps[row] may be read only when
  // this is false.
  const bool granted = row == int(steps.size());
  // Runs before lookUp(), which has to find the user and badge rows in their broken form.
  for (int step = row; step < int(steps.size()); ++step) {
    if (steps[step].breakSite) steps[step].breakSite();
  }
  // Read after the site is broken, because the access count step inserts a counter row of its own.
  const qint64 countersBefore = countRows();

  ReaderProfileModel readerProfile = profile();
  ProbedValidation validator;
  lookUp(validator, s(kAdaBadgeNo), readerProfile);
  ASSERT_EQ(validator.uao.userId, kAda);
  validator.uao.zoneId = kLab;  // entering the lab
  BaseValidation::PermissionOptions options;
  qint64 facilityCode = 12;
  QString methods = s(kEveryRule);
  Scan scan{readerProfile, validator, options, facilityCode, methods, row};
  // Second pass over the same steps, now for what exists only after the look-up. It may also
  // shorten the methods text, so the call below must come after it.
  for (int step = row; step < int(steps.size()); ++step) {
    if (steps[step].breakScan) steps[step].breakScan(scan);
  }

  validator.verifyUserPermission(methods, Mode::entry, facilityCode, readerProfile, s(kCountSettings), options);

  const UserActivityObject& result = validator.uao;
  EXPECT_EQ(result.bAccessAllowed, granted);
  // The status alone tells which rule ended the run, except where two steps share one, as reader
  // and door reader do; the recorded questions below separate those.
  EXPECT_EQ(result.accessStatus, granted ? AccessStatus::accessGranted : steps[row].status)
      << name(result.accessStatus).toStdString();
  // The reader rules come after the zone rule, so up to there no membership may have been looked
  // up. A refusal at the own reader must stop before the door's reader is asked, and the door step
  // must have asked both, own reader first.
  if (row <= stepNamed("zone")) {
    EXPECT_TRUE(validator.readersAsked.isEmpty());
  } else if (row == stepNamed("reader")) {
    EXPECT_EQ(validator.readersAsked, QList<qint64>{kOwnReader});
  } else if (row == stepNamed("door reader")) {
    EXPECT_EQ(validator.readersAsked, (QList<qint64>{kOwnReader, kEntryReader}));
  }
  // The reader steps check membership without a time check, so up to the holiday rule the counter
  // must still be 0 and no time zone result may exist.
  if (row <= stepNamed("holiday")) {
    EXPECT_EQ(validator.timeChecks, 0);
    EXPECT_FALSE(result.timeZoneValidationResult.has_value());
  } else {
    EXPECT_GT(validator.timeChecks, 0);
  }
  // Only these two rules give a reason in words: the badge's own text, or the field's name
  // followed by "Expired". Anything in the other rows would show that a further rule had run.
  if (row == stepNamed("invalid badge")) {
    EXPECT_EQ(result.invalidReason, s("Lost"));
  } else if (row == stepNamed("UDF expiry")) {
    EXPECT_EQ(result.invalidReason, s("Safety training Expired"));
  } else {
    EXPECT_EQ(result.invalidReason, QString());
  }
  // An access is counted only when it is granted, also when only the UDF rule refused it.
  EXPECT_EQ(countRows(), countersBefore + (granted ? 1 : 0));
}

// Range() leaves out its end, so the + 1 adds the row that breaks nothing. With 20 steps the rows
// run from 0 to 20, which makes 21 tests.
INSTANTIATE_TEST_SUITE_P(Rules, RuleOrderTest, ::testing::Range(0, int(AccessRulesTest::ruleSteps().size()) + 1),
                         [](const ::testing::TestParamInfo<int>& param) {
                           if (param.param == int(AccessRulesTest::ruleSteps().size())) return std::string("NothingRefuses");
                           std::string label;
                           bool upper = true;
                           // Test names may hold only letters, digits and underscores, so blanks
                           // are dropped and the letter after each is raised: "no door" becomes
                           // "NoDoor" and "UDF expiry" becomes "UDFExpiry". Step names must
                           // therefore stay distinct without their blanks.
                           for (const char c : std::string(AccessRulesTest::ruleSteps()[param.param].name)) {
                             if (c == ' ') {
                               upper = true;
                               continue;
                             }
                             // toupper() is undefined for negative values, which a plain char may
                             // hold, hence the cast.
                             label += upper ? char(std::toupper(static_cast<unsigned char>(c))) : c;
                             upper = false;
                           }
                           return label;
                         });

TEST_F(AccessRulesTest, AGrantCountsTheAccessAndCarriesATimeWarning) {
  execute("UPDATE timezones SET issues_warning = 1, warning_message = 'Late shift' WHERE id = ?", {kNights});
  // The interval now runs from 09:00 to 23:00 and takes in 10:00, so the time rule grants and the
  // warning is all that remains of the time zone.
  execute("UPDATE timezone_intervals SET start_time = '2000-01-01 09:00:00' WHERE timezone_id = ?", {kNights});
  execute("UPDATE groups_readers SET timezone_id = ?", {kNights});
  ReaderProfileModel readerProfile = profile();
  BaseValidation validator;
  lookUp(validator, s(kAdaBadgeNo), readerProfile);
  validator.uao.zoneId = kLab;
  validator.verifyUserPermission(s(kEveryRule) + s(";time_warnings"), Mode::entry, 12, readerProfile,
                                 s(kCountSettings), {});
  EXPECT_TRUE(validator.uao.bAccessAllowed);
  EXPECT_EQ(validator.uao.accessStatus, AccessStatus::accessGranted);
  EXPECT_EQ(validator.uao.checkDateMessage, s("Late shift"));
  EXPECT_TRUE(validator.uao.bHasWarning());
  // The grant must leave exactly one counter row, for the own reader, started at 1 and marked as
  // made on this device.
  const DbRows counter = select(s("SELECT poly_table, poly_id, count, created_locally FROM user_access_count"));
  ASSERT_EQ(counter.size(), 1);
  EXPECT_EQ(counter.first().value(s("poly_id")).toLongLong(), kOwnReader);
  EXPECT_EQ(counter.first().value(s("count")).toLongLong(), 1);
  EXPECT_EQ(counter.first().value(s("created_locally")).toLongLong(), 1);

  // Without "time_warnings" the same grant is a plain one.
  BaseValidation plain;
  // The first grant left the counter at 1, below the limit of 2, so this second access still
  // passes the count rule.
  lookUp(plain, s(kAdaBadgeNo), readerProfile);
  plain.uao.zoneId = kLab;
  plain.verifyUserPermission(s(kEveryRule), Mode::entry, 12, readerProfile, s(kCountSettings), {});
  EXPECT_EQ(plain.uao.accessStatus, AccessStatus::accessGranted);
  EXPECT_FALSE(plain.uao.bHasWarning());
}

// Runs with an empty methods text against a site where zones, readers, dates and badge are all
// broken, to show that those rules stay silent until their word appears.
TEST_F(AccessRulesTest, WithoutVerificationMethodsOnlyTheSwitchesAndDataOfTheFirstStepsRefuse) {
  // Every rule that a word switches would refuse.
  execute("DELETE FROM groups_zones");
  execute("DELETE FROM groups_readers");
  execute("UPDATE users SET start_date = '2024-03-14 00:00:00', end_date = '2024-03-12 00:00:00'");
  execute("UPDATE badges SET expiration_date = '2020-01-01 00:00:00'");
  ReaderProfileModel readerProfile = profile();
  BaseValidation validator;
  lookUp(validator, s(kAdaBadgeNo), readerProfile);
  // The facility code 34 is no obstacle either, because no facility_codes word names an allowed
  // one.
  validator.verifyUserPermission(QString(), Mode::entry, 34, readerProfile, s(kCountSettings), {});
  EXPECT_EQ(validator.uao.accessStatus, AccessStatus::accessGranted);

  // The UDF rule is switched by its preference, not by a word.
  execute("UPDATE users_udfs SET value = '2024-03-13 09:00:00'");
  // A new validator keeps the status of the earlier grant out of this result. The field's value is
  // an hour in the past.
  BaseValidation udf;
  lookUp(udf, s(kAdaBadgeNo), readerProfile);
  udf.verifyUserPermission(QString(), Mode::entry, 34, readerProfile, QString(), {});
  EXPECT_EQ(udf.uao.accessStatus, AccessStatus::udfFieldExpired);
}

// The challenge is a matter of chance, so a single pass would prove little; 20 runs at 0 per cent
// must all be granted, and the first refusal ends the test.
TEST_F(AccessRulesTest, ARandomChallengeOfNothingNeverRefuses) {
  ReaderProfileModel readerProfile = profile();
  readerProfile.setEnableRandomChallenge(true);
  readerProfile.setRandomChallengePct(0);
  for (int i = 0; i < 20; ++i) {
    BaseValidation validator;
    lookUp(validator, s(kAdaBadgeNo), readerProfile);
    validator.verifyUserPermission(QString(), Mode::entry, -1, readerProfile, QString(), {});
    ASSERT_EQ(validator.uao.accessStatus, AccessStatus::accessGranted);
  }
}

// Each case sets both dates and runs the date rule with or without the word for the time of day.
// As calendar dates the hours are ignored: a start at 23:00 today already lets Ada in at 10:00,
// and an end at 00:00 today still does.
TEST_F(AccessRulesTest, StartAndEndAsCalendarDatesOrAsMoments) {
  struct Case {
    const char* name;
    const char* start;
    const char* end;
    bool asMoments;
    AccessStatus status;
  };
  // Now is 2024-03-13 10:00.
  const Case cases[] = {
      {"starts today: all day as a date", "2024-03-13 23:00:00", "2199-01-01 00:00:00", false, AccessStatus::accessGranted},
      {"starts in a minute: refused as a moment", "2024-03-13 10:01:00", "2199-01-01 00:00:00", true,
       AccessStatus::beforeStartDate},
      {"ended today: all day as a date", "2020-01-01 00:00:00", "2024-03-13 00:00:00", false,
       AccessStatus::accessGranted},
      {"ended a minute ago: refused as a moment", "2020-01-01 00:00:00", "2024-03-13 09:59:00", true,
       AccessStatus::afterEndDate},
      {"ended yesterday", "2020-01-01 00:00:00", "2024-03-12 23:59:00", false, AccessStatus::afterEndDate},
      {"no end date", "2020-01-01 00:00:00", "1900-01-01 00:00:00", true, AccessStatus::accessGranted},
      {"an empty end date is far ahead", "2020-01-01 00:00:00", "", true, AccessStatus::accessGranted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    execute("UPDATE users SET start_date = ?, end_date = ? WHERE id = ?", {s(c.start), s(c.end), kAda});
    ReaderProfileModel readerProfile = profile();
    // The second word turns the dates into moments. An end at 09:59 today then refuses at 10:00,
    // though the date alone would last the whole day.
    const QString methods = c.asMoments ? s("user_start_end_date user_start_end_time") : s("user_start_end_date");
    readerProfile.setVerificationMethods(methods);
    BaseValidation validator;
    lookUp(validator, s(kAdaBadgeNo), readerProfile);
    validator.verifyUserPermission(methods, Mode::entry, -1, readerProfile, QString(), {});
    EXPECT_EQ(validator.uao.accessStatus, c.status) << name(validator.uao.accessStatus).toStdString();
  }
}

TEST_F(AccessRulesTest, AnIdentityDocumentsExpiryCountsOnlyWhenScannedIdsAreValidated) {
  ReaderProfileModel readerProfile = profile();
  for (const bool validateIds : {false, true}) {
    run(prefs().setBool(s("validate_scanned_ids"), validateIds));
    for (const char* expiry : {"2024-03-12", "03/13/2024", "not a date"}) {
      SCOPED_TRACE(expiry);
      BaseValidation validator;
      lookUp(validator, s(kAdaBadgeNo), readerProfile);
      validator.uao.idExpirationDate = s(expiry);
      validator.verifyUserPermission(QString(), Mode::entry, -1, readerProfile, QString(), {});
      // Of the six combinations only one refuses: the switch is on and the text is yesterday's
      // date, year first. The other two texts must not refuse even with the switch on.
      const bool expired = validateIds && QLatin1String(expiry) == QLatin1String("2024-03-12");
      EXPECT_EQ(validator.uao.accessStatus, expired ? AccessStatus::idCardExpired : AccessStatus::accessGranted);
    }
  }
}

// Compares two checks on the same row: the plain one ignores the membership's dates, the other
// requires 10:00 to lie within them. An activation at 10:30 is still ahead and an expiration at
// 09:30 is over, so both fail the second check.
TEST_F(AccessRulesTest, OnlyActiveGroupMembershipsCountWhenAsked) {
  struct Case {
    const char* activation;
    const char* expiration;
    bool allowed;
  };
  const Case cases[] = {
      {nullptr, nullptr, true},
      {"", "", true},
      {"2024-03-13 09:00:00", "2024-03-13 11:00:00", true},
      {"2024-03-13 10:30:00", nullptr, false},
      {nullptr, "2024-03-13 09:30:00", false},
  };
  for (const Case& c : cases) {
    // A std::string must not be built from a null pointer, so missing dates are written as "NULL"
    // in the trace.
    SCOPED_TRACE(std::string(c.activation ? c.activation : "NULL") + " - " + (c.expiration ? c.expiration : "NULL"));
    // Keeps a missing date apart from an empty one: a null pointer becomes a database null and ""
    // an empty text. Both must mean that there is no bound.
    const auto value = [](const char* text) { return text ? DbValue(s(text)) : DbValue(); };
    execute("UPDATE groups_users SET activation_date = ?, expiration_date = ?", {value(c.activation), value(c.expiration)});
    BaseValidation validator;
    EXPECT_TRUE(validator.userHasPermissionForReader(kAda, kOwnReader));
    EXPECT_EQ(validator.userHasPermissionForReaderAndGroupsUsersActivationExpiration(kAda, kOwnReader), c.allowed);
  }
}

// Ada reaches the lab through her group and the lobby only once a row of her own is added. A user
// row alone is not enough, though: for zone 99 the row exists and the answer is still no.
TEST_F(AccessRulesTest, ZonePermissionByGroupOrByUserForAZoneThatExists) {
  BaseValidation validator;
  EXPECT_TRUE(validator.userHasPermissionForZone(kAda, kLab));
  EXPECT_FALSE(validator.userHasPermissionForZone(kAda, kLobby));
  insert(s("users_zones"), {{s("user_id"), kAda}, {s("zone_id"), kLobby}});
  EXPECT_TRUE(validator.userHasPermissionForZone(kAda, kLobby));
  insert(s("users_zones"), {{s("user_id"), kAda}, {s("zone_id"), 99}});
  EXPECT_FALSE(validator.userHasPermissionForZone(kAda, 99)) << "a zone the site does not have";
}

// The answer is -1 in three situations: a mode without a direction, a door that does not exist,
// and a door without a reader for that direction.
TEST_F(AccessRulesTest, TheDoorsReaderByDirection) {
  BaseValidation validator;
  EXPECT_EQ(validator.getReaderFromDoorAndMode(Mode::entry, kDoor), kEntryReader);
  EXPECT_EQ(validator.getReaderFromDoorAndMode(Mode::exit, kDoor), kExitReader);
  EXPECT_EQ(validator.getReaderFromDoorAndMode(Mode::verification, kDoor), -1);
  EXPECT_EQ(validator.getReaderFromDoorAndMode(Mode::entry, 404), -1);
  execute("UPDATE doors SET external_exit_reader_id = NULL");
  EXPECT_EQ(validator.getReaderFromDoorAndMode(Mode::exit, kDoor), -1);
}

TEST_F(AccessRulesTest, AVehicleSkipsThePersonsRulesAndNeedsItsOwnGroups) {
  // A vehicle's tag is no holder's badge: the look-up finds nobody (user -1), and every rule that
  // asks about a person's rights must stand aside rather than refuse.
  insert(s("vehicle_types"), {{s("id"), 3}, {s("name"), s("Van")}});
  insert(s("vehicles"), {{s("id"), 77}, {s("tag_no"), s("VAN-77")}, {s("vehicle_type_id"), 3}});
  // Together with user 2 in the lab this fills the zone, so the occupancy rule would refuse a
  // person and the vehicle has to get past it.
  execute("UPDATE zones SET max_occupancy = 1");
  insert(s("users_last_zone"), {{s("user_id"), 2}, {s("zone_id"), kLab}});
  ReaderProfileModel readerProfile = profile();
  // Each list runs with a validator of its own, so a rule that wrongly refuses shows up under its
  // own words in the trace.
  for (const char* methods : {"zones", "readers", "times", "zones;times", "readers;times", "zones;readers;times",
                              "user_start_end_date;badge_activation_expiration_date;holidays;check_date",
                              "zone_max_occupancy"}) {
    SCOPED_TRACE(methods);
    BaseValidation vehicle;
    lookUp(vehicle, s("VAN-77"), readerProfile);
    // The case means something only if the tag finds no person; otherwise the person's rules would
    // be judged by that user's rights.
    ASSERT_EQ(vehicle.iUserID, -1);
    vehicle.uao.zoneId = kLab;
    vehicle.verifyUserPermission(s(methods), Mode::entry, -1, readerProfile, QString(), {.iVehicleId = 77});
    EXPECT_TRUE(vehicle.uao.bAccessAllowed);
  }

  // The door-reader rule asks for the vehicle's own group permission, which this database does
  // not hold: no permission, not a failed validation; its schedules likewise.
  for (const char* methods : {"door_reader", "door_reader;times"}) {
    SCOPED_TRACE(methods);
    BaseValidation doorReader;
    lookUp(doorReader, s("VAN-77"), readerProfile);
    doorReader.verifyUserPermission(s(methods), Mode::entry, -1, readerProfile, QString(), {.iVehicleId = 77});
    EXPECT_EQ(doorReader.uao.accessStatus, AccessStatus::deniedToReader);
  }
  BaseValidation probe;
  EXPECT_FALSE(probe.vehicleHasPermissionForReaderAndGroupsVehiclesActivationExpiration(77, kOwnReader));
  EXPECT_FALSE(probe.vehicleHasGroupWithPermissionToReaderAtThisTime(77, kOwnReader).isAllowed);

  // A driver needs the vehicle type, and as a person the zones still count for her.
  insert(s("users_vehicle_types"), {{s("user_id"), kAda}, {s("vehicle_type_id"), 3}});
  BaseValidation driver;
  lookUp(driver, s(kAdaBadgeNo), readerProfile);
  driver.uao.zoneId = kLab;
  driver.verifyUserPermission(s("zones"), Mode::entry, -1, readerProfile, QString(), {.iVehicleTypeId = 3});
  EXPECT_EQ(driver.uao.accessStatus, AccessStatus::accessGranted);
  // With the zone permission gone the same driver is refused, so the right to a vehicle type does
  // not replace the right to the zone.
  execute("DELETE FROM groups_zones");
  BaseValidation refusedDriver;
  lookUp(refusedDriver, s(kAdaBadgeNo), readerProfile);
  refusedDriver.uao.zoneId = kLab;
  refusedDriver.verifyUserPermission(s("zones"), Mode::entry, -1, readerProfile, QString(), {.iVehicleTypeId = 3});
  EXPECT_EQ(refusedDriver.uao.accessStatus, AccessStatus::deniedToZone);
}

// In entry mode a door of -1 ends in notDefined, as the "no door" step shows. In verification the
// look-up leaves that same -1, and the reader rule must still run and grant.
TEST_F(AccessRulesTest, VerificationRunsWithoutADoor) {
  ReaderProfileModel readerProfile = profile();
  BaseValidation validator;
  lookUp(validator, s(kAdaBadgeNo), readerProfile, Mode::verification);
  EXPECT_EQ(validator.iDoorID, -1);
  validator.verifyUserPermission(s("readers"), Mode::verification, -1, readerProfile, QString(),
                                 {.verificationValidation = true});
  EXPECT_EQ(validator.uao.accessStatus, AccessStatus::accessGranted);
}

// The refusal by facility code comes first, and finishPermissionCheck() then replaces the holder
// found: the status becomes unknownUser, the id -1 and the last name "Unknown", so Ada's identity
// no longer shows.
TEST_F(AccessRulesTest, FinishingARefusedFacilityShowsAnUnknownHolder) {
  ReaderProfileModel readerProfile = profile();
  BaseValidation validator;
  lookUp(validator, s(kAdaBadgeNo), readerProfile);
  validator.verifyUserPermission(s("facility_codes(12)"), Mode::entry, 34, readerProfile, QString(), {});
  validator.finishPermissionCheck(readerProfile, s("facility_codes(12)"));
  EXPECT_EQ(validator.uao.accessStatus, AccessStatus::unknownUser);
  EXPECT_EQ(validator.uao.userId, -1);
  EXPECT_EQ(validator.uao.lastName, s("Unknown"));
}

// The warning begins slightly early: at 10:00 a value of 10:00:30 already warns, while 10:02:00
// does not. In every case the access itself stays granted.
TEST_F(AccessRulesTest, TheCheckDateWarningOnceTheUdfsDateHasCome) {
  const char* const methods = "check_date";
  struct Case {
    const char* value;
    const char* warning;
  };
  const Case cases[] = {
      {"03/13/2024 09:59:00 AM", "Certificate due"},  // passed
      {"03/13/2024 10:00:30 AM", "Certificate due"},  // less than a minute ahead
      {"03/13/2024 10:02:00 AM", ""},
      {"", ""},
      {"2024-03-01", ""},  // not its form: reported, no warning
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    execute("UPDATE users_udfs SET value = ?", {s(c.value)});
    ReaderProfileModel readerProfile = profile();
    // The setting points to the field by the number in its text, so UDF7 must agree with
    // kSafetyUdf, whose value each case rewrites.
    readerProfile.setCheckDateField(s("Certificate (UDF7)"));
    readerProfile.setCheckDateMessage(s("Certificate due"));
    // SetUp() makes this same field an expiry field. Without removing that preference, the case
    // that has passed would be refused as udfFieldExpired and no longer show a mere warning.
    run(prefs().remove(s("check_udf_expiry_fields")));
    BaseValidation validator;
    lookUp(validator, s(kAdaBadgeNo), readerProfile);
    validator.verifyUserPermission(s(methods), Mode::entry, -1, readerProfile, QString(), {});
    validator.finishPermissionCheck(readerProfile, s(methods));
    EXPECT_EQ(validator.uao.accessStatus, AccessStatus::accessGranted);
    EXPECT_EQ(validator.uao.checkDateMessage, s(c.warning));
  }
  // Looks at the last report only, so the case with the unreadable value has to stay at the end of
  // the table.
  const QList<ErrorReport> reports = ErrorReportingService::instance().recentReports();
  ASSERT_FALSE(reports.isEmpty());
  EXPECT_EQ(reports.last().context, s("validation"));
  EXPECT_EQ(reports.last().message, s("UDF warning field date parse failed"));
}

// An interval of -1 must come out as 0, while a real one such as 15 and the status text pass
// through unchanged.
TEST_F(AccessRulesTest, ValidationConfigReadsMinusOneIntervalsAsNone) {
  ReaderProfileModel readerProfile = profile();
  readerProfile.setHardAntiPassBackInterval(-1);
  readerProfile.setSoftAntiPassBackInterval(15);
  readerProfile.setStatusAntiPassBack(s("No re-entry"));
  const ValidationConfig config = BaseValidation::getValidationConfig(readerProfile);
  EXPECT_EQ(config.hardAntiPassBackInterval, 0);
  EXPECT_EQ(config.softAntiPassBackInterval, 15);
  EXPECT_EQ(config.statusAntiPassBack, s("No re-entry"));
}

}  // namespace
}  // namespace ktr
