// The access counter and its daily reset, zone occupancy, facility codes and UDF expiry.

#include <gtest/gtest.h>

#include "keltrin2/database/database_helper.h"
#include "keltrin2/validation/tests/validation_test_world.h"

namespace ktr {
namespace {

using namespace validation_testing;

// Calls the counting and comparing rules of one BaseValidation directly, without a whole badge
// read around them. The fixture prepares the validator for Ada's badge on entry; a test then
// writes rows, moves the clock with setNow, calls a check and compares its answer, for the counter
// also the user_access_count row left behind. The validator keeps reader, zone and user ids
// between calls, and those ids pick the counter row, so a test sets them before it calls the
// check.
const char* const kByReader = R"({"enabled":true,"access_type":2,"max_access_count":2})";
// Same scope and limit as kByReader, so a different outcome between the two can only come from the
// reset. The hour 6 is local time.
const char* const kResetAtSix =
    R"({"enabled":true,"access_type":2,"max_access_count":2,"allow_count_reset":true,"count_reset_time":6})";

// Tokyo: the local day and the UTC day differ for part of it.
class CountRulesTest : public ValidationTest {
 protected:
  // POSIX zone strings count westward, so JST-9 means nine hours ahead of UTC.
  CountRulesTest() : ValidationTest("JST-9") {}

  void SetUp() override {
    ValidationTest::SetUp();
    validator.prepare(s(kAdaBadgeNo), kAda, Mode::entry);
  }

  static DbRows counters() {
    return select(s("SELECT user_id, poly_table, poly_id, count, last_timestamp, updated_at, created_locally "
                    "FROM user_access_count ORDER BY id"));
  }
  // Looks up by poly_id alone, so use it only while a single scope has written rows; a door and a
  // reader with equal ids would be mixed up. Without a row it gives -1, which cannot be taken for
  // a count of 0.
  static qint64 counterOf(qint64 polyId) {
    return DatabaseInterface::firstIntValue(
               select(s("SELECT count FROM user_access_count WHERE poly_id = ?"), {polyId}))
        .value_or(-1);
  }

  BaseValidation validator;
};

TEST_F(CountRulesTest, TheMaximumNumberOfAccessesThenRefusalsThatWriteNothing) {
  EXPECT_TRUE(validator.checkUserAccessCount(kAda, s(kByReader)));
  DbRows rows = counters();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows.first().value(s("user_id")).toLongLong(), kAda);
  // The scope number from access_type is stored as poly_table, and poly_id holds the id within
  // that scope, here the reader's.
  EXPECT_EQ(rows.first().value(s("poly_table")).toLongLong(), 2);
  EXPECT_EQ(rows.first().value(s("poly_id")).toLongLong(), kOwnReader);
  EXPECT_EQ(rows.first().value(s("count")).toLongLong(), 1);
  EXPECT_EQ(rows.first().value(s("created_locally")).toLongLong(), 1);
  // 10:00 in Tokyo, stamped in UTC.
  EXPECT_EQ(rows.first().value(s("last_timestamp")).toString(), s("2024-03-13 01:00:00.000Z"));
  EXPECT_EQ(rows.first().value(s("updated_at")).toString(), s("2024-03-13 01:00:00.000Z"));

  setNow(QDateTime(QDate(2024, 3, 13), QTime(11, 0)));
  EXPECT_TRUE(validator.checkUserAccessCount(kAda, s(kByReader)));
  EXPECT_EQ(counterOf(kOwnReader), 2);
  // The counter stands at 2 of 2, so this third try is refused. The clock has moved to 03:00 UTC,
  // yet the row must keep 02:00 from the last counted access, because the daily reset is decided
  // from that stamp.
  setNow(QDateTime(QDate(2024, 3, 13), QTime(12, 0)));
  EXPECT_FALSE(validator.checkUserAccessCount(kAda, s(kByReader)));
  rows = counters();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows.first().value(s("count")).toLongLong(), 2);
  EXPECT_EQ(rows.first().value(s("last_timestamp")).toString(), s("2024-03-13 02:00:00.000Z"));
}

TEST_F(CountRulesTest, TheDailyResetReadsBothStoredForms) {
  // The last access was yesterday at 20:00 in Tokyo, 11:00 UTC.
  struct Case {
    const char* name;
    const char* settings;
    // The older form puts the day first: 12-03-2024 is 12 March. Read as 3 December it would lie
    // after the reset, and the first case would be refused.
    const char* lastAccess;
    QTime now;
    bool allowed;
  };
  // At 07:00 today's 06:00 reset has passed and yesterday's 20:00 access lies before it, so
  // counting starts again; at 05:00 that reset is still to come. 21:30 UTC on the 12th is 06:30 on
  // the 13th in Tokyo, already after the reset. A stamp that is empty or unreadable gives no
  // reset, so the full counter keeps refusing.
  const Case cases[] = {
      {"after the reset hour, older form", kResetAtSix, "12-03-2024 11:00:00 AM", QTime(7, 0), true},
      {"after the reset hour, UTC text", kResetAtSix, "2024-03-12 11:00:00.000Z", QTime(7, 0), true},
      {"before the reset hour, older form", kResetAtSix, "12-03-2024 11:00:00 AM", QTime(5, 0), false},
      {"before the reset hour, UTC text", kResetAtSix, "2024-03-12 11:00:00.000Z", QTime(5, 0), false},
      {"last access after today's reset", kResetAtSix, "2024-03-12 21:30:00.000Z", QTime(7, 0), false},
      {"no reset allowed", kByReader, "2024-03-12 11:00:00.000Z", QTime(7, 0), false},
      {"a last access that does not read", kResetAtSix, "yesterday", QTime(7, 0), false},
      {"no last access", kResetAtSix, "", QTime(7, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from one full counter, 2 of 2, so only a reset can let the access through.
    execute("DELETE FROM user_access_count");
    insert(s("user_access_count"), {{s("user_id"), kAda}, {s("poly_table"), 2}, {s("poly_id"), kOwnReader},
                                    {s("count"), 2}, {s("last_timestamp"), s(c.lastAccess)}});
    // 07:00 in Tokyo is 22:00 UTC on the day before, so comparing UTC dates instead of local ones
    // would miss the reset.
    setNow(QDateTime(QDate(2024, 3, 13), c.now));
    EXPECT_EQ(validator.checkUserAccessCount(kAda, s(c.settings)), c.allowed);
    // A reset access counts as the first of the day.
    EXPECT_EQ(counterOf(kOwnReader), c.allowed ? 1 : 2);
  }
}

TEST_F(CountRulesTest, EachScopeKeepsItsOwnCounter) {
  BaseValidation otherReader;
  otherReader.prepare(s(kAdaBadgeNo), kAda, Mode::entry);
  // Only the reader id differs from the fixture's validator, so the fresh count of 1 below shows
  // that the id is part of the counter's key.
  otherReader.iReaderID = kEntryReader;
  EXPECT_TRUE(validator.checkUserAccessCount(kAda, s(kByReader)));
  EXPECT_TRUE(validator.checkUserAccessCount(kAda, s(kByReader)));
  EXPECT_FALSE(validator.checkUserAccessCount(kAda, s(kByReader)));
  EXPECT_TRUE(otherReader.checkUserAccessCount(kAda, s(kByReader)));
  EXPECT_EQ(counterOf(kEntryReader), 1);

  // By door, by the holder's current zone, and without scope.
  validator.iCurrentZoneID = kLab;
  // With a maximum of 1, a scope that shared the reader's counter, already at 2, would be refused.
  // The cast on -1 keeps all three pairs of one type, as the braced list requires.
  for (const auto& [type, polyId] : {std::pair{1, kDoor}, std::pair{3, kLab}, std::pair{0, qint64(-1)}}) {
    SCOPED_TRACE(type);
    EXPECT_TRUE(validator.checkUserAccessCount(kAda, s(R"({"access_type":%1,"max_access_count":1})").arg(type)));
    // The fallback is -99 because -1 is itself an expected poly_id, the one stored without scope.
    EXPECT_EQ(DatabaseInterface::firstIntValue(
                  select(s("SELECT poly_id FROM user_access_count WHERE poly_table = ?"), {type}))
                  .value_or(-99),
              polyId);
  }
}

TEST_F(CountRulesTest, TheCounterTextOfAnAllowedAccess) {
  const char* const byDoor = R"({"enabled":true,"access_type":1,"max_access_count":5})";
  UserActivityObject record;
  record.bAccessAllowed = true;
  // The call below takes no user id, so the holder comes from this field.
  validator.iUserID = kAda;
  validator.processUserAccessCountValidation(record, s(byDoor));
  EXPECT_EQ(record.accessCountMessage, s("&poly_table=1&poly_id=5&count=-1"));

  // The text call only reports: it gave -1 while no row existed, and three checks make exactly 3.
  // Had it counted as well, the number would be higher.
  for (int i = 0; i < 3; ++i) validator.checkUserAccessCount(kAda, s(byDoor));
  validator.processUserAccessCountValidation(record, s(byDoor));
  EXPECT_EQ(record.accessCountMessage, s("&poly_table=1&poly_id=5&count=3"));

  UserActivityObject refused;
  validator.processUserAccessCountValidation(refused, s(byDoor));
  UserActivityObject disabled;
  disabled.bAccessAllowed = true;
  validator.processUserAccessCountValidation(disabled, s(R"({"enabled":false,"access_type":1})"));
  // Joining the two texts compares equal to empty only if both are empty.
  EXPECT_EQ(refused.accessCountMessage + disabled.accessCountMessage, QString());
}

TEST_F(CountRulesTest, TheCounterLetsThroughWhenItCannotDecideAndSaysSo) {
  EXPECT_TRUE(validator.checkUserAccessCount(kAda, QString()));
  EXPECT_TRUE(validator.checkUserAccessCount(kAda, s("max 2 a day")));
  // Dropped last, since every counter query after this fails.
  execute("DROP TABLE user_access_count");
  EXPECT_TRUE(validator.checkUserAccessCount(kAda, s(kByReader)));
  QStringList messages;
  for (const ErrorReport& report : ErrorReportingService::instance().recentReports()) {
    messages << report.context + s(": ") + report.message;
  }
  // Three calls let the holder through but only two reports are expected. The list is compared
  // whole, so a report from the setup would fail the test too.
  EXPECT_EQ(messages, (QStringList{s("validation: Exception on checkUserAccessCount :"),
                                   s("validation: Exception on checkUserAccessCount :")}));
}

TEST_F(CountRulesTest, ZoneOccupancyBelowTheMaximum) {
  // Five occupants in the lab. User 16 in the lobby must not count: with him a maximum of 6 would
  // already be reached.
  for (qint64 user = 11; user <= 15; ++user) insert(s("users_last_zone"), {{s("user_id"), user}, {s("zone_id"), kLab}});
  insert(s("users_last_zone"), {{s("user_id"), 16}, {s("zone_id"), kLobby}});
  struct Case {
    DbValue maximum;
    bool allowed;
  };
  // The count must be below the maximum: 5 occupants fail against 5 and pass against 6. Zero,
  // negative, non-numeric and null maximums set no limit.
  const Case cases[] = {{5, false}, {6, true}, {0, true}, {-1, true}, {s("many"), true}, {DbValue(), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maximum.toString().toStdString());
    execute("UPDATE zones SET max_occupancy = ? WHERE id = ?", {c.maximum, kLab});
    EXPECT_EQ(validator.checkMaxZoneOccupancy(kLab), c.allowed);
  }
  EXPECT_TRUE(validator.checkMaxZoneOccupancy(0));
  EXPECT_TRUE(validator.checkMaxZoneOccupancy(404));

  // The occupants as the application moves them; a holder already inside counts.
  execute("UPDATE zones SET max_occupancy = 7 WHERE id = ?", {kLab});
  // Ada makes six of seven, which passes; user 16 moving over from the lobby makes seven, which
  // does not.
  database_helper::updateUsersLastZone(kAda, kLab);
  EXPECT_TRUE(validator.checkMaxZoneOccupancy(kLab));
  database_helper::updateUsersLastZone(16, kLab);
  EXPECT_FALSE(validator.checkMaxZoneOccupancy(kLab));
}

TEST_F(CountRulesTest, FacilityCodesAreComparedAsTexts) {
  struct Case {
    const char* methods;
    qint64 facilityCode;
    bool allowed;
  };
  // The code 34 is compared as "34" and so differs from "034", while blanks around an entry are
  // dropped. A list without entries restricts nothing, and -1 passes even where codes are listed.
  const Case cases[] = {
      {"facility_codes(12; 034)", 12, true},
      {"facility_codes(12; 034)", 34, false},
      {"zones;facility_codes(12;34);times", 34, true},
      {"facility_codes(12)", -1, true},
      {"facility_codes()", 99, true},
      {"facility_codes(;;)", 99, true},
      {"facility_codes", 99, true},
      {"zones", 99, true},
      {"", 99, true},
      {"facility_codes( 7 )", 7, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BaseValidation::checkFacilityCodes(c.facilityCode, s(c.methods)), c.allowed)
        << c.methods << " " << c.facilityCode;
  }
}

TEST_F(CountRulesTest, TheFirstExpiredUdfInTheConfiguredOrder) {
  insert(s("udfs"), {{s("id"), 7}, {s("name"), s("Induction")}});
  insert(s("udfs"), {{s("id"), 9}, {s("name"), s("Medical")}});
  insert(s("udfs"), {{s("id"), 11}, {s("name"), s("Licence")}});
  insert(s("users_udfs"), {{s("user_id"), kAda}, {s("udf_id"), 7}, {s("value"), s("12/31/2030 11:59:00 PM")}});
  // One second before the fixture's 10:00, in local time. Read as UTC it would be 18:59:59 in
  // Tokyo and not yet expired.
  insert(s("users_udfs"), {{s("user_id"), kAda}, {s("udf_id"), 9}, {s("value"), s("2024-03-13 09:59:59")}});
  insert(s("users_udfs"), {{s("user_id"), kAda}, {s("udf_id"), 11}, {s("value"), s("03/01/2024 08:00:00 AM")}});
  // Another holder's values are not Ada's.
  insert(s("users_udfs"), {{s("user_id"), 2}, {s("udf_id"), 7}, {s("value"), s("01/01/2020 08:00:00 AM")}});
  struct Case {
    const char* ids;
    const char* expired;  // nullptr: none
  };
  // Medical and Licence are both expired, so the order of the ids alone decides which is named,
  // not the dates or the row order. Entries that are no number, are empty or match no field are
  // skipped.
  const Case cases[] = {
      {"7;9", "Medical"}, {"7", nullptr},        {"11;9", "Licence"}, {" 9 ; 11 ", "Medical"},
      {"x;7", nullptr},   {";;", nullptr},       {"42", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ids);
    const std::optional<QString> expired = validator.checkUdfExpiryFields(kAda, s(c.ids));
    EXPECT_EQ(expired.value_or(s("(none)")), c.expired ? s(c.expired) : s("(none)"));
  }
  // Only the exact forms: a value of another shape is passed over.
  for (const char* value : {"3/1/2024 8:00:00 AM", "2024-03-01", "01.03.2024"}) {
    execute("UPDATE users_udfs SET value = ? WHERE udf_id = 11 AND user_id = ?", {s(value), kAda});
    EXPECT_FALSE(validator.checkUdfExpiryFields(kAda, s("11"))) << value;
  }
}

}  // namespace
}  // namespace ktr
