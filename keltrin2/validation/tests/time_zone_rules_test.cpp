// Time zones, their intervals and date ranges, holidays and the time rule, each in a test
// process west and one east of UTC: schedules are local wall-clock times wherever the reader is.

#include <gtest/gtest.h>

#include "keltrin2/validation/tests/validation_test_world.h"

namespace ktr {
namespace {

using namespace validation_testing;

constexpr qint64 kOffice = 60;  // Wednesdays 08:00 to 17:00

class TimeZoneRulesTest : public ValidationTest, public ::testing::WithParamInterface<const char*> {
 protected:
  TimeZoneRulesTest() : ValidationTest(GetParam()) {}

  void SetUp() override {
    ValidationTest::SetUp();
    addTimeZone(kOffice, "Office", "08:00:00", "17:00:00");
  }

  // A time zone with one interval on Wednesdays.
  static void addTimeZone(qint64 id, const char* name, const char* start, const char* end, int wednesday = 1) {
    insert(s("timezones"), {{s("id"), id}, {s("name"), s(name)}});
    insert(s("timezone_intervals"), {{s("timezone_id"), id},
                                     {s("start_time"), QString(s("2000-01-01 ") + s(start))},
                                     {s("end_time"), QString(s("2000-01-01 ") + s(end))},
                                     {s("wednesday"), wednesday}});
  }
  static void grantReader(qint64 reader, const DbValue& timeZone) {
    insert(s("groups_readers"), {{s("group_id"), kGroup}, {s("reader_id"), reader}, {s("timezone_id"), timeZone}});
  }
  static void addHoliday(qint64 id, const char* start, const char* end, bool yearly, const DbValue& timeZone = {}) {
    insert(s("holidays"), {{s("id"), id}, {s("start_date"), s(start)}, {s("end_date"), s(end)},
                           {s("repeat_yearly"), yearly ? 1 : 0}});
    insert(s("groups_holidays"), {{s("group_id"), kGroup}, {s("holiday_id"), id}, {s("timezone_id"), timeZone}});
  }

  // The verdict of the rules with `methods` for Ada at this reader, entering the lab.
  UserActivityObject decide(const QString& methods) {
    ReaderProfileModel readerProfile = profile();
    readerProfile.setVerificationMethods(methods);
    BaseValidation validator;
    lookUp(validator, s(kAdaBadgeNo), readerProfile);
    validator.iCurrentZoneID = currentZone;
    validator.uao.zoneId = kLab;
    validator.verifyUserPermission(methods, Mode::entry, -1, readerProfile, QString(), {});
    return validator.uao;
  }

  qint64 currentZone = -1;
};

TEST_P(TimeZoneRulesTest, AnIntervalHoldsTodayBetweenItsBoundsBothIncluded) {
  grantReader(kOwnReader, kOffice);
  struct Case {
    QDate day;
    QTime time;
    bool allowed;
  };
  const QDate wednesday(2024, 3, 13);
  const Case cases[] = {
      {wednesday, QTime(7, 59, 59), false}, {wednesday, QTime(8, 0), true},      {wednesday, QTime(12, 0), true},
      {wednesday, QTime(17, 0), true},      {wednesday, QTime(17, 0, 1), false}, {wednesday.addDays(1), QTime(12, 0), false},
      {wednesday.addDays(7), QTime(9, 0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QDateTime(c.day, c.time).toString(Qt::ISODate).toStdString());
    setNow(QDateTime(c.day, c.time));
    BaseValidation validator;
    EXPECT_EQ(validator.userHasGroupWithPermissionToReaderAtThisTime(kAda, kOwnReader).isAllowed, c.allowed);
  }
}

TEST_P(TimeZoneRulesTest, APermissionWithoutATimeZoneHoldsAtAnyTime) {
  grantReader(kOwnReader, DbValue());
  for (const QTime time : {QTime(0, 0), QTime(3, 30), QTime(23, 59, 59)}) {
    setNow(QDateTime(QDate(2024, 3, 16), time));
    BaseValidation validator;
    EXPECT_TRUE(validator.userHasGroupWithPermissionToReaderAtThisTime(kAda, kOwnReader).isAllowed);
  }
  BaseValidation validator;
  EXPECT_FALSE(validator.userHasGroupWithPermissionToReaderAtThisTime(kAda, kEntryReader).isAllowed)
      << "no permission at all";
}

TEST_P(TimeZoneRulesTest, AnIntervalAcrossMidnightNeverHolds) {
  addTimeZone(61, "Night shift", "22:00:00", "06:00:00");
  grantReader(kOwnReader, 61);
  for (const QTime time : {QTime(23, 0), QTime(2, 0)}) {
    setNow(QDateTime(QDate(2024, 3, 13), time));
    BaseValidation validator;
    EXPECT_FALSE(validator.userHasGroupWithPermissionToReaderAtThisTime(kAda, kOwnReader).isAllowed);
  }
}

TEST_P(TimeZoneRulesTest, EachRowIsHeldToItsOwnDateRange) {
  // March nights, and January days: at 10:00 on a March Wednesday neither holds. The March range
  // holds today, but only for the nights.
  addTimeZone(62, "March nights", "20:00:00", "23:00:00");
  addTimeZone(63, "January days", "08:00:00", "17:00:00");
  execute("UPDATE timezones SET enable_date_ranges = 1 WHERE id IN (62, 63)");
  insert(s("timezone_dates"), {{s("timezone_id"), 62}, {s("start_date"), s("2024-03-01 00:00:00")},
                               {s("end_date"), s("2024-03-31 23:59:59")}});
  insert(s("timezone_dates"), {{s("timezone_id"), 63}, {s("start_date"), s("2025-01-01 00:00:00")},
                               {s("end_date"), s("2025-01-31 23:59:59")}});
  grantReader(kOwnReader, 62);
  grantReader(kOwnReader, 63);
  BaseValidation validator;
  // Every moment is a Wednesday.
  struct Case {
    QDateTime now;
    bool allowed;
  };
  const Case cases[] = {
      {QDateTime(QDate(2024, 3, 13), QTime(10, 0)), false},
      {QDateTime(QDate(2024, 3, 13), QTime(21, 0)), true},
      {QDateTime(QDate(2025, 1, 15), QTime(10, 0)), true},
      // The same nights just before the March range begins and just after it ends.
      {QDateTime(QDate(2024, 2, 28), QTime(21, 0)), false},
      {QDateTime(QDate(2024, 4, 10), QTime(21, 0)), false},
      // The same days just after the January range ends.
      {QDateTime(QDate(2025, 2, 5), QTime(10, 0)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now.toString(Qt::ISODate).toStdString());
    setNow(c.now);
    EXPECT_EQ(validator.userHasGroupWithPermissionToReaderAtThisTime(kAda, kOwnReader).isAllowed, c.allowed);
  }
  setNow(QDateTime(QDate(2024, 3, 13), QTime(21, 0)));
  // A time zone with date ranges but none stored never holds.
  execute("DELETE FROM timezone_dates");
  EXPECT_FALSE(validator.userHasGroupWithPermissionToReaderAtThisTime(kAda, kOwnReader).isAllowed);
}

TEST_P(TimeZoneRulesTest, TheFirstAllowingRowDecidesTheWarning) {
  addTimeZone(64, "Early", "06:00:00", "12:00:00");
  addTimeZone(65, "Late", "09:00:00", "18:00:00");
  execute("UPDATE timezones SET issues_warning = 1, warning_message = name || ' warning' WHERE id IN (64, 65)");
  grantReader(kOwnReader, 64);
  grantReader(kOwnReader, 65);
  BaseValidation validator;
  TimeZoneValidationResult result = validator.userHasGroupWithPermissionToReaderAtThisTime(kAda, kOwnReader);
  EXPECT_TRUE(result.isAllowed);
  EXPECT_TRUE(result.hasWarning);
  EXPECT_EQ(result.warningMessage, s("Early warning"));
  EXPECT_EQ(result.accessStatus, AccessStatus::notDefined);

  // A first allowing row without a warning ends the check without one.
  execute("UPDATE timezones SET issues_warning = 0 WHERE id = 64");
  result = validator.userHasGroupWithPermissionToReaderAtThisTime(kAda, kOwnReader);
  EXPECT_TRUE(result.isAllowed);
  EXPECT_FALSE(result.hasWarning);

  // The user's own schedules never warn.
  insert(s("timezones_users"), {{s("user_id"), kAda}, {s("timezone_id"), 65}});
  EXPECT_TRUE(validator.userHasPermissionAtThisTime(kAda));
}

TEST_P(TimeZoneRulesTest, HolidaysOnTheirDatesWithStrictBoundsAndAcrossNewYear) {
  addHoliday(31, "2019-12-25 00:00:00", "2019-12-26 00:00:00", true);
  addHoliday(32, "2019-12-31 00:00:00", "2020-01-02 00:00:00", true);  // New Year's Eve and Day
  addHoliday(33, "2024-03-12 00:00:00", "2024-03-14 00:00:00", false);
  struct Case {
    QDateTime now;
    bool holiday;
  };
  const Case cases[] = {
      {QDateTime(QDate(2024, 12, 25), QTime(10, 0)), true},
      {QDateTime(QDate(2024, 12, 25), QTime(0, 0)), false},  // the start is not in it
      {QDateTime(QDate(2024, 12, 26), QTime(0, 0)), false},
      {QDateTime(QDate(2024, 12, 31), QTime(10, 0)), true},
      {QDateTime(QDate(2025, 1, 1), QTime(10, 0)), true},
      {QDateTime(QDate(2025, 1, 2), QTime(10, 0)), false},
      {QDateTime(QDate(2024, 12, 30), QTime(10, 0)), false},
      {QDateTime(QDate(2024, 3, 13), QTime(10, 0)), true},
      {QDateTime(QDate(2025, 3, 13), QTime(10, 0)), false},  // not yearly
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now.toString(Qt::ISODate).toStdString());
    setNow(c.now);
    BaseValidation validator;
    EXPECT_EQ(validator.userHasHoliday(kAda), c.holiday);
    EXPECT_FALSE(validator.bOutsideHolidayInterval);
  }
}

TEST_P(TimeZoneRulesTest, AHolidayLimitedToAnIntervalRefusesInsideItAndWaivesTheTimeRuleOutside) {
  addTimeZone(66, "Morning", "09:00:00", "12:00:00");
  addHoliday(34, "2024-03-13 00:00:00", "2024-03-14 00:00:00", false, 66);
  // Outside the office's hours: the time rule alone would refuse.
  grantReader(kOwnReader, kOffice);
  const QString methods = s("readers;holidays;times");

  setNow(QDateTime(QDate(2024, 3, 13), QTime(10, 0)));
  EXPECT_EQ(decide(methods).accessStatus, AccessStatus::notAllowedOnHolidays);

  setNow(QDateTime(QDate(2024, 3, 13), QTime(18, 0)));
  BaseValidation validator;
  EXPECT_FALSE(validator.userHasHoliday(kAda));
  EXPECT_TRUE(validator.bOutsideHolidayInterval);
  const UserActivityObject waived = decide(methods);
  EXPECT_EQ(waived.accessStatus, AccessStatus::accessGranted);
  EXPECT_FALSE(waived.timeZoneValidationResult.has_value()) << "the time rule did not run";

  // Without the holiday the same scan is refused by the time rule.
  execute("DELETE FROM groups_holidays");
  EXPECT_EQ(decide(methods).accessStatus, AccessStatus::notAtThisTime);
}

TEST_P(TimeZoneRulesTest, TheTimeRuleFromReaderToDoorReaderToZoneToOwnSchedule) {
  addTimeZone(67, "Evenings", "18:00:00", "22:00:00");
  grantReader(kOwnReader, kOffice);
  grantReader(kEntryReader, 67);
  // Any time when no rule names a schedule.
  setNow(QDateTime(QDate(2024, 3, 13), QTime(3, 0)));
  EXPECT_EQ(decide(s("times")).accessStatus, AccessStatus::accessGranted);

  setNow(QDateTime(QDate(2024, 3, 13), QTime(10, 0)));
  EXPECT_EQ(decide(s("readers;times")).accessStatus, AccessStatus::accessGranted);
  // The door's reader replaces this reader's verdict.
  EXPECT_EQ(decide(s("readers;door_reader;times")).accessStatus, AccessStatus::notAtThisTime);

  // The schedule of the zone the holder is in, not of the zone entered: Ada may enter the lab
  // (her own permission, evenings only) while the lobby she is in has office hours.
  insert(s("groups_zones"), {{s("group_id"), kGroup}, {s("zone_id"), kLobby}, {s("timezone_id"), kOffice}});
  insert(s("users_zones"), {{s("user_id"), kAda}, {s("zone_id"), kLab}, {s("timezone_id"), 67}});
  currentZone = kLobby;
  EXPECT_EQ(decide(s("door_reader;times;zones")).accessStatus, AccessStatus::accessGranted);
  currentZone = kLab;
  EXPECT_EQ(decide(s("door_reader;times;zones")).accessStatus, AccessStatus::notAtThisTime);

  // The user's own schedule can still allow; the record keeps the permission's result.
  insert(s("timezones_users"), {{s("user_id"), kAda}, {s("timezone_id"), kOffice}});
  const UserActivityObject own = decide(s("door_reader;times;zones"));
  EXPECT_EQ(own.accessStatus, AccessStatus::accessGranted);
  ASSERT_TRUE(own.timeZoneValidationResult.has_value());
  EXPECT_FALSE(own.timeZoneValidationResult->isAllowed);
}

TEST_P(TimeZoneRulesTest, AScheduleTimeThatDoesNotReadEndsTheValidation) {
  execute("UPDATE timezone_intervals SET start_time = '8 AM' WHERE timezone_id = ?", {kOffice});
  grantReader(kOwnReader, kOffice);
  BaseValidation validator;
  EXPECT_THROW(validator.userHasGroupWithPermissionToReaderAtThisTime(kAda, kOwnReader), std::runtime_error);
  EXPECT_EQ(BaseValidation::parseIntervalTimeToday(s(" 2000-01-01 08:30:15 "), QDate(2024, 3, 13)),
            QDateTime(QDate(2024, 3, 13), QTime(8, 30, 15), Qt::LocalTime));
}

TEST_P(TimeZoneRulesTest, AHolderWithoutAnEndDatePassesInEveryZone) {
  // "No end date" is stored as 1900-01-01; as a moment read in local time west of UTC it falls
  // on 31 December 1899.
  for (const char* methods : {"user_start_end_date", "user_start_end_date;user_start_end_time"}) {
    SCOPED_TRACE(methods);
    EXPECT_EQ(decide(s(methods)).accessStatus, AccessStatus::accessGranted);
  }
  execute("UPDATE users SET end_date = '2024-03-12 00:00:00'");
  EXPECT_EQ(decide(s("user_start_end_date;user_start_end_time")).accessStatus, AccessStatus::afterEndDate);
}

INSTANTIATE_TEST_SUITE_P(TestProcessZones, TimeZoneRulesTest,
                         ::testing::Values("PST8PDT,M3.2.0,M11.1.0", "JST-9"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(param.index == 0 ? "WestOfUtc" : "EastOfUtc");
                         });

}  // namespace
}  // namespace ktr
