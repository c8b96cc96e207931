// The read path, the partition filter, the look-ups by key, the counts and the writes, each on
// a real database of the current schema.

#include <gtest/gtest.h>

#include <functional>

#include <QFile>

#include "keltrin2/database/database_helper.h"
#include "keltrin2/test_support/app_database_test.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

namespace dh = database_helper;
using app_testing::run;

using ktr::s;

// Gives the tests below their two ways to see a failure: look-ups and writes are checked through
// queryFailures(), the counts through reports(). LookupTest and ZoneMoveTest add their rows on top
// of this fixture.
class DatabaseHelperTest : public app_testing::AppDatabaseTest {
 protected:
  // The reports of the error-reporting service so far, as "context: message".
  static QStringList reports() {
    QStringList lines;
    for (const ErrorReport& report : ErrorReportingService::instance().recentReports()) {
      lines << report.context + s(": ") + report.message;
    }
    return lines;
  }

  // The fallback of -99 means that no integer came back. It differs from a count of 0 and from the
  // -1 many look-ups return, so a query without a result cannot pass for an expected number.
  static qint64 intAt(const QString& sql, const DbArgs& arguments = {}) {
    return DatabaseInterface::firstIntValue(select(sql, arguments)).value_or(-99);
  }
};

// --- partitions ---------------------------------------------------------------------------

TEST_F(DatabaseHelperTest, PartitionFilterIsEmptyWithoutAPartition) {
  for (const char* table : {"users", "doors", "zones", "muster_sites"}) {
    EXPECT_EQ(dh::getPartitionFilter(s(table)), QString()) << table;
  }
  // A partition of 0 counts as no partition: the filter stays empty instead of selecting rows
  // whose partition_id is 0.
  setPartition(0);
  EXPECT_EQ(dh::getPartitionFilter(), QString());
}

TEST_F(DatabaseHelperTest, PartitionFilterRestrictsToThePartitionAndZonesAlsoToGlobalOnes) {
  setPartition(3);
  // Without arguments the filter is for users and starts with AND, ready to follow an existing
  // condition. Passing false leaves the AND out, so the fragment can be the first condition of a
  // WHERE. The blanks at both ends let it be joined to other SQL as it is.
  EXPECT_EQ(dh::getPartitionFilter(), s(" AND  (users.partition_id = 3) "));
  EXPECT_EQ(dh::getPartitionFilter(s("doors"), false), s(" (doors.partition_id = 3) "));
  EXPECT_EQ(dh::getPartitionFilter(s("zones")), s(" AND  (zones.is_global = 1 OR zones.partition_id = 3) "));
  // The table name becomes part of the SQL text, where no value can be bound, so a name that is
  // not a plain table name throws instead of ending up in a query.
  EXPECT_THROW(dh::getPartitionFilter(s("users; DROP TABLE users")), std::invalid_argument);

  // And it is SQL that selects what it says.
  insert(s("zones"), {{s("id"), 1}, {s("name"), s("Mine")}, {s("partition_id"), 3}});
  insert(s("zones"), {{s("id"), 2}, {s("name"), s("Theirs")}, {s("partition_id"), 4}});
  // This zone belongs to partition 4 just like "Theirs", so only is_global can let it through.
  // With partition 3 set, the query must give zones 1 and 3 and drop zone 2.
  insert(s("zones"), {{s("id"), 3}, {s("name"), s("Everyone's")}, {s("partition_id"), 4}, {s("is_global"), 1}});
  QStringList names;
  // The 1 = 1 gives the filter's leading AND a condition to follow, and the ORDER BY makes the
  // comparison of the names below independent of how SQLite reads the table.
  for (const DbRow& row :
       dh::performRawQuery(s("SELECT name FROM zones WHERE 1 = 1") + dh::getPartitionFilter(s("zones")) + s(" ORDER BY id"))) {
    names << row.value(s("name")).toString();
  }
  EXPECT_EQ(names, (QStringList{s("Mine"), s("Everyone's")}));
}

// --- look-ups -----------------------------------------------------------------------------

class LookupTest : public DatabaseHelperTest {
 protected:
  // Fills the tables so that most look-ups have a full row, a row with a NULL and an id without a
  // row to try. Many expectations rest on these exact ids and on the rows left out, so a change
  // here can alter what several tests prove.
  void SetUp() override {
    DatabaseHelperTest::SetUp();
    // The three roles separate the two flags: role 1 is an administrator without can_login, role 2
    // may log in without being an administrator, and role 3 has neither.
    insert(s("roles"), {{s("id"), 1}, {s("name"), s("Admin")}, {s("is_admin"), 1}});
    insert(s("roles"), {{s("id"), 2}, {s("name"), s("Guard")}, {s("can_login"), 1}});
    insert(s("roles"), {{s("id"), 3}, {s("name"), s("Staff")}});
    insert(s("groups"), {{s("id"), 10}, {s("name"), s("Operators")}, {s("allows_reader_login"), 1}});
    insert(s("groups"), {{s("id"), 11}, {s("name"), s("Visitors")}});
    // Users 1 and 3 get opposite answers by role and by group: Ada is an administrator in no
    // group, Alan has a role without rights but belongs to group 10, which allows reader login.
    // User 4 has no role and only a group that does not allow it.
    insert(s("users"), {{s("id"), 1}, {s("first_name"), s("Ada")}, {s("last_name"), s("Lovelace")}, {s("role_id"), 1},
                        {s("company_id"), 5}});
    insert(s("users"), {{s("id"), 2}, {s("first_name"), s("Grace")}, {s("last_name"), s("Hopper")}, {s("role_id"), 2}});
    insert(s("users"), {{s("id"), 3}, {s("first_name"), s("Alan")}, {s("last_name"), s("Turing")}, {s("role_id"), 3}});
    insert(s("users"), {{s("id"), 4}, {s("first_name"), s("Nobody")}, {s("last_name"), s("Roleless")}});
    insert(s("groups_users"), {{s("group_id"), 10}, {s("user_id"), 3}});
    insert(s("groups_users"), {{s("group_id"), 11}, {s("user_id"), 4}});
    // The length is given so that the bytes are stored as they are, the first one not being text:
    // one escaped byte and the seven characters of PNG-ada make 8. The escape ends before P
    // because P is no hexadecimal digit.
    insert(s("pictures"), {{s("id"), 1}, {s("picture"), QByteArray("\x89PNG-ada", 8)}});
    insert(s("pictures"), {{s("id"), 2}, {s("picture"), QVariant()}});
    insert(s("badges"), {{s("id"), 20}, {s("user_id"), 1}, {s("badge_no"), s("AbC-1")}});
    insert(s("badge_layouts"), {{s("id"), 30}, {s("query_string"), s("SELECT 1")}, {s("badge_data"), s("<xml/>")}});
    insert(s("muster_sites"), {{s("id"), 40}, {s("name"), s("Yard")}});
    insert(s("zones"), {{s("id"), 50}, {s("name"), s("Street")}, {s("zone_outside"), 1}});
    insert(s("zones"), {{s("id"), 51}, {s("name"), s("Lobby")}});
    insert(s("readers"), {{s("id"), 60}, {s("name"), s("Front reader")}});
    // Only the entry reader is set. The exit reader stays unset, which getExternalReadersForDoor
    // must give as 0, hence the expected pair of 60 and 0.
    insert(s("doors"), {{s("id"), 70}, {s("name"), s("Main Gate")}, {s("zone_1_id"), 50}, {s("zone_2_id"), 51},
                        {s("external_entry_reader_id"), 60}});
    insert(s("users_last_zone"), {{s("user_id"), 2}, {s("zone_id"), 51}, {s("current_zone_timestamp"), s("2024-05-01 08:00:00")}});
    insert(s("vehicle_types"), {{s("id"), 80}, {s("name"), s("Van")}});
    // Vehicle 81 is complete, and each of the others lacks something different: 82 names a type
    // that has no row, 83 has a NULL plate and company, and 84 has no type id at all. Only the
    // last one must not be found.
    insert(s("vehicles"), {{s("id"), 81}, {s("name"), s("Blue van")}, {s("tag_no"), s("T-81")}, {s("license_plate"), s("AB 123")},
                           {s("vehicle_type_id"), 80}, {s("company_name"), s("Acme")}});
    insert(s("vehicles"), {{s("id"), 82}, {s("name"), s("Typeless")}, {s("tag_no"), s("T-82")}, {s("vehicle_type_id"), 99}});
    insert(s("vehicles"), {{s("id"), 83}, {s("tag_no"), s("T-83")}, {s("license_plate"), QVariant()},
                           {s("company_name"), QVariant()}, {s("vehicle_type_id"), 80}});
    insert(s("vehicles"), {{s("id"), 84}, {s("tag_no"), s("T-84")}, {s("vehicle_type_id"), QVariant()}});
    // The later activity is inserted first and carries no answers, so neither the order of
    // insertion nor the latest timestamp alone leads to the right row for user 2.
    insert(s("activity_queue"), {{s("request"), s("ACCESS")}, {s("user_id"), 2}, {s("timestamp"), s("2024-05-01 09:00:00.000Z")},
                                 {s("message_content"), s("later")}});
    insert(s("activity_queue"), {{s("request"), s("ACCESS")}, {s("user_id"), 2}, {s("timestamp"), s("2024-05-01 08:00:00.000Z")},
                                 {s("message_content"), s("ALLOW&raw_badge_data=77&activity_form_data=q1=Yes,q2=No&searched=false")}});
    // Here the key of the answers is present but its value is empty, which is a different case
    // from the message "later" above, where the key is missing.
    insert(s("activity_queue"), {{s("request"), s("ACCESS")}, {s("user_id"), 3}, {s("timestamp"), s("2024-05-01 07:00:00.000Z")},
                                 {s("message_content"), s("ALLOW&raw_badge_data=78&activity_form_data=&searched=false")}});
    // The status is kept as text in external_data. The four rows hold a valid number, one just
    // past the valid ones, a text that is no number and a negative number.
    insert(s("validation_messages"), {{s("message_id"), s("7")}, {s("message"), s("Show your ID")}, {s("external_data"), s("6")}});
    insert(s("validation_messages"), {{s("message_id"), s("8")}, {s("message"), QVariant()}, {s("external_data"), s("7")}});
    insert(s("validation_messages"), {{s("message_id"), s("9")}, {s("external_data"), s("x")}});
    insert(s("validation_messages"), {{s("message_id"), s("10")}, {s("external_data"), s("-1")}});
    insert(s("events"), {{s("id"), 90}, {s("name"), s("Fire drill")}, {s("single_scan_enabled"), 1},
                         {s("start_time"), s("2020-01-01 08:00:00")}, {s("end_time"), s("2020-01-01 09:00:00")}});
  }
};

TEST_F(LookupTest, LookupsByKeyFindWhatTheRowsHold) {
  EXPECT_EQ(dh::getUserImage(1), QByteArray("\x89PNG-ada", 8));
  EXPECT_FALSE(dh::getUserImage(2).has_value());  // a NULL picture
  EXPECT_FALSE(dh::getUserImage(3).has_value());  // no row
  EXPECT_EQ(dh::selectBadgeData(30), s("<xml/>"));
  EXPECT_EQ(dh::selectBadgeSQL(30), s("SELECT 1"));
  // A layout that does not exist gives an empty text and no failure.
  EXPECT_EQ(dh::selectBadgeSQL(31), QString());
  ASSERT_EQ(dh::getMusterSiteNameFromID(40).size(), 1);
  EXPECT_EQ(dh::getMusterSiteNameFromID(40)[0].value(s("name")).toString(), s("Yard"));
  EXPECT_EQ(dh::findUserCompanyId(1), 5);
  EXPECT_EQ(dh::findUserCompanyId(2), -1);  // NULL
  // A user without a company and a user who does not exist both give -1, so the caller cannot tell
  // them apart by the value.
  EXPECT_EQ(dh::findUserCompanyId(99), -1);
  EXPECT_EQ(dh::findUserZoneID(2), 51);
  EXPECT_EQ(dh::findUserZoneID(1), -1);
  // The time comes from users_last_zone, not from the activity queue: user 2 also has a queued
  // activity at 09:00, yet the stored zone timestamp of 08:00 is given, in its own format without
  // milliseconds.
  EXPECT_EQ(dh::findLastActivityTime(2), s("2024-05-01 08:00:00"));
  EXPECT_EQ(dh::findLastActivityTime(1), QString());
  EXPECT_TRUE(dh::getZoneOutside(50));
  EXPECT_FALSE(dh::getZoneOutside(51));
  // An unknown zone counts as not outside, the same answer as for a zone whose flag is not set.
  EXPECT_FALSE(dh::getZoneOutside(99));
  EXPECT_EQ(dh::findHostName(1), s("Ada Lovelace"));
  EXPECT_EQ(dh::findHostName(99), QString());
  EXPECT_TRUE(dh::checkBadgeExits(s("abc-1")));  // without regard to letter case
  EXPECT_FALSE(dh::checkBadgeExits(s("abc-2")));
  EXPECT_EQ(dh::findReaderByID(60), s("Front reader"));
  EXPECT_EQ(dh::findReaderByID(61), QString());
  EXPECT_EQ(dh::findZoneByID(51), (KTRZone{51, s("Lobby")}));
  EXPECT_FALSE(dh::findZoneByID(52).has_value());
  EXPECT_EQ(dh::getExternalReadersForDoor(70), (dh::ExternalReaders{60, 0}));
  // For an unknown door both readers are 0, the same value that stands for a reader that is not
  // set.
  EXPECT_EQ(dh::getExternalReadersForDoor(71), (dh::ExternalReaders{0, 0}));
}

TEST_F(LookupTest, DoorLookupGivesBothZonesAndTheNoDoorValueWithoutQueryingForMinusOne) {
  const KTRDoor door = dh::findDoorByID(70);
  EXPECT_EQ(door.name, s("Main Gate"));
  EXPECT_EQ(door.z1name, s("Street"));
  EXPECT_EQ(door.z2id, 51);
  // An unknown id gives the default KTRDoor, the same value as -1 does, but only after a query.
  EXPECT_EQ(dh::findDoorByID(71), KTRDoor());

  DatabaseUtils::instance().reset();  // a query now would fail and say so
  EXPECT_EQ(dh::findDoorByID(-1), KTRDoor());
  EXPECT_TRUE(queryFailures().isEmpty());
}

TEST_F(LookupTest, ReaderLoginByRoleOrByGroup) {
  EXPECT_TRUE(dh::isUserHandHeldAdmin(1));
  EXPECT_FALSE(dh::isUserHandHeldAdmin(2));
  EXPECT_FALSE(dh::isUserHandHeldAdmin(4));  // no role
  // By role: an administrator or a role that may log in.
  EXPECT_TRUE(dh::checkUserLogin(1, false));
  // Either flag of the role is enough: user 1 passes by is_admin and user 2 by can_login.
  EXPECT_TRUE(dh::checkUserLogin(2, false));
  EXPECT_FALSE(dh::checkUserLogin(3, false));
  EXPECT_FALSE(dh::checkUserLogin(4, false));
  // By group: only a group that allows reader login counts.
  EXPECT_TRUE(dh::checkUserLogin(3, true));
  EXPECT_FALSE(dh::checkUserLogin(4, true));
  // The group check does not fall back on the role: user 1 is an administrator and still refused,
  // being in no group.
  EXPECT_FALSE(dh::checkUserLogin(1, true));
}

TEST_F(LookupTest, VehicleByFieldIgnoresLetterCaseOfTextsAndNeedsATypeId) {
  const auto byPlate = dh::getVehicleDetailsByField(s("license_plate"), s("ab 123"));
  ASSERT_TRUE(byPlate.has_value());
  EXPECT_EQ(byPlate->vehicleId, 81);
  EXPECT_EQ(byPlate->vehicleTypeName, s("Van"));
  EXPECT_EQ(byPlate->tagNo, s("T-81"));
  const auto byId = dh::getVehicleDetailsByField(s("id"), 81);
  ASSERT_TRUE(byId.has_value());
  EXPECT_EQ(byId->licensePlate, s("AB 123"));
  // A vehicle that is not found is an ordinary result: the optional is empty and no failure is
  // logged, as the next line checks.
  EXPECT_FALSE(dh::getVehicleDetailsByField(s("tag_no"), s("t-99")).has_value());
  EXPECT_TRUE(queryFailures().isEmpty());

  // An empty text runs no query, so even a closed database says nothing.
  expectQueryFailures();
  EXPECT_FALSE(dh::getVehicleDetailsByField(s("tag_no"), s("")).has_value());
  EXPECT_TRUE(queryFailures().isEmpty());
  // A type whose row is missing, a NULL plate and company: the vehicle is still found.
  const auto typeless = dh::getVehicleDetailsByField(s("tag_no"), s("t-82"));
  ASSERT_TRUE(typeless.has_value());
  // The missing type row leaves only the type's name empty. The type id itself, 99, is present,
  // and that is all the look-up insists on.
  EXPECT_EQ(typeless->vehicleTypeName, QString());
  const auto withoutPlate = dh::getVehicleDetailsByField(s("tag_no"), s("T-83"));
  ASSERT_TRUE(withoutPlate.has_value());
  EXPECT_EQ(withoutPlate->licensePlate, QString());
  EXPECT_EQ(withoutPlate->vehicleTypeName, s("Van"));
  EXPECT_TRUE(queryFailures().isEmpty());
  // Without a type id there is no vehicle; a column that is not the table's is refused.
  EXPECT_FALSE(dh::getVehicleDetailsByField(s("tag_no"), s("T-84")).has_value());
  EXPECT_FALSE(dh::getVehicleDetailsByField(s("tag_no) = 1 OR LOWER(tag_no"), s("x")).has_value());
  // Both refusals above write a line, unlike a vehicle that is simply not found. The column name
  // becomes part of the SQL text, so one that is not a column of the table must fail before it can
  // change the condition.
  ASSERT_EQ(queryFailures().size(), 2);
  EXPECT_TRUE(queryFailures()[0].startsWith(s("Exception in getVehicleDetailsByField: ")));
}

TEST_F(LookupTest, QueuedAnswersOfAUserAreTheNewest) {
  // The answers travel inside the access activity's message content; a later activity without
  // answers does not hide them.
  const LastQuestionnaireData last = dh::getActivityQueueForUser(2);
  // For user 2 the 09:00 row has no answers and is passed over, so the 08:00 row is used. Its
  // answers run from after activity_form_data= to the next &, and the equals signs inside them do
  // not end the value.
  EXPECT_EQ(last.timestamp, s("2024-05-01 08:00:00.000Z"));
  EXPECT_EQ(last.activityFormData, s("q1=Yes,q2=No"));
  insert(s("activity_queue"), {{s("request"), s("ACCESS")}, {s("user_id"), 2}, {s("timestamp"), s("2024-05-01 10:00:00.000Z")},
                               {s("message_content"), s("ALLOW&raw_badge_data=77&activity_form_data=q1=No&searched=false")}});
  EXPECT_EQ(dh::getActivityQueueForUser(2), (LastQuestionnaireData{s("2024-05-01 10:00:00.000Z"), s("q1=No")}));
  // An empty value still counts as answers given: the timestamp of the row is returned with an
  // empty text. User 1 below has no queued row and gets the default value, without a timestamp.
  EXPECT_EQ(dh::getActivityQueueForUser(3), (LastQuestionnaireData{s("2024-05-01 07:00:00.000Z"), QString()}));
  EXPECT_EQ(dh::getActivityQueueForUser(1), LastQuestionnaireData());
}

TEST_F(LookupTest, LiveValidationMessagesAndStatuses) {
  // Three outcomes are kept apart: the stored text, an empty text for a NULL message, and a fixed
  // sentence when there is no such row.
  EXPECT_EQ(dh::getValidationMessageByID(7), s("Show your ID"));
  EXPECT_EQ(dh::getValidationMessageByID(8), QString());
  EXPECT_EQ(dh::getValidationMessageByID(99), s("No message found"));
  // The text is read as a number and accepted only when it is a known status: 6 is one, while 7, a
  // negative number and a text that is no number all become none instead of an invalid enum value.
  EXPECT_EQ(dh::getValidationStatusByID(7), LiveValidationStatus::highSecurityReason);  // "6"
  EXPECT_EQ(dh::getValidationStatusByID(8), LiveValidationStatus::none);                // "7"
  EXPECT_EQ(dh::getValidationStatusByID(9), LiveValidationStatus::none);                // "x"
  EXPECT_EQ(dh::getValidationStatusByID(10), LiveValidationStatus::none);               // "-1"
  EXPECT_EQ(dh::getValidationStatusByID(99), LiveValidationStatus::none);
}

TEST_F(LookupTest, EventInfoOrThePlaceholder) {
  const EventsInfo event = dh::getEventsInfo(90);
  EXPECT_EQ(event.id, 90);
  EXPECT_EQ(event.name, s("Fire drill"));
  EXPECT_TRUE(event.singleScanEnabled);
  EXPECT_EQ(event.startTime, s("2020-01-01 08:00:00"));  // ended: shown as stored
  // An event that does not exist gives the default EventsInfo and not a failure.
  EXPECT_EQ(dh::getEventsInfo(91), EventsInfo());
}

// The look-ups never throw: with the database closed each gives its neutral value and writes
// its own line; those whose failures reach the caller throw.
TEST_F(LookupTest, WithTheDatabaseClosedLookupsGiveTheirNeutralValues) {
  // Nothing reopens the database in this test, so every call from here on meets the same closed
  // state.
  DatabaseUtils::instance().reset();
  expectQueryFailures();
  EXPECT_FALSE(dh::getUserImage(1).has_value());
  EXPECT_EQ(dh::selectBadgeData(30), QString());
  EXPECT_EQ(dh::selectBadgeSQL(30), QString());
  EXPECT_FALSE(dh::isUserHandHeldAdmin(1));
  EXPECT_FALSE(dh::checkUserLogin(1, false));
  EXPECT_EQ(dh::findDoorByID(70), KTRDoor());
  EXPECT_EQ(dh::findUserCompanyId(1), -1);
  EXPECT_EQ(dh::findUserZoneID(2), -1);
  EXPECT_EQ(dh::findLastActivityTime(2), QString());
  EXPECT_FALSE(dh::getZoneOutside(50));
  EXPECT_EQ(dh::findHostName(1), QString());
  EXPECT_FALSE(dh::getVehicleDetailsByField(s("tag_no"), s("T-81")).has_value());
  EXPECT_EQ(dh::getActivityQueueForUser(2), LastQuestionnaireData());
  EXPECT_EQ(dh::getCustomSQLData(s("SELECT 1")), QString());
  EXPECT_EQ(dh::findReaderByID(60), QString());
  EXPECT_FALSE(dh::findZoneByID(51).has_value());
  EXPECT_EQ(dh::getExternalReadersForDoor(70), (dh::ExternalReaders{0, 0}));
  // The empty text differs from the sentence given for an unknown id, so a failed read does not
  // look like a missing message.
  EXPECT_EQ(dh::getValidationMessageByID(7), QString());
  EXPECT_EQ(dh::getValidationStatusByID(7), LiveValidationStatus::none);
  EXPECT_EQ(dh::getExtraValidations(70, 1), QString());
  EXPECT_EQ(dh::getEventsInfo(90), EventsInfo());
  // One line is expected for each look-up above, in the order of the calls, so a look-up added
  // there needs its prefix at the same place here. Some prefixes differ from the function's name:
  // getValidationMessageByID logs as getMessageFromMessageId, getValidationStatusByID as
  // getLiveValidationStatus.
  const QStringList expected = {
      s("Exception in getUserImage: "),         s("Exception in selectBadgeData: "),
      s("Exception in selectBadgeSQL: "),       s("Error checking is logged in user handHeld admin: "),
      s("Error on check user login: "),         s("Exception on findDoorByID -  "),
      s("Exception in findUserCompanyId: "),    s("Exception in findUserZoneID: "),
      s("Exception in findLastActivityTime: "), s("Exception in getZoneOutside: "),
      s("Exception in findHostName: "),         s("Exception in getVehicleDetailsByField: "),
      s("Exception in getActivityQueueForUser: "), s("Error executing Custom SQL: "),
      s("Exception in findReaderByID: "),       s("Exception in findZoneById: "),
      s("Exception on getExternalReadersForDoor - "), s("Exception in getMessageFromMessageId: "),
      s("Exception in getLiveValidationStatus: "), s("Exception in getExtraValidations: "),
      s("Error getting events info: ")};
  // An ASSERT, because the loop below indexes queryFailures() by the positions of the expected
  // list and must not run past a shorter one.
  ASSERT_EQ(queryFailures().size(), expected.size()) << queryFailures().join(QLatin1Char('\n')).toStdString();
  for (qsizetype i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(queryFailures()[i], expected[i] + s("Database has not been initialized."));
  }
  // These report by throwing, since a plain false, an empty list or a 0 would read like a real
  // answer: no such badge, no such site, no row changed.
  EXPECT_THROW(dh::checkBadgeExits(s("AbC-1")), DatabaseNotInitialized);
  EXPECT_THROW(dh::getMusterSiteNameFromID(40), DatabaseNotInitialized);
  EXPECT_THROW(dh::insertRecord(s("zones"), {{s("id"), 1}}), DatabaseNotInitialized);
  EXPECT_THROW(dh::updateRecord(s("users_last_zone"), {{s("zone_id"), 1}}, 2), DatabaseNotInitialized);
}

// --- server-configured SQL ------------------------------------------------------------------

TEST_F(LookupTest, CustomSqlReadsOneValueWithItsValuesBound) {
  EXPECT_EQ(dh::getCustomSQLData(s("SELECT first_name || ' ' || last_name FROM users WHERE id = ?"), {1}),
            s("Ada Lovelace"));
  EXPECT_EQ(dh::getCustomSQLData(s("SELECT COUNT(*) FROM users")), s("4"));
  // A real number keeps its decimal part in text form, 2.0 and not 2.
  EXPECT_EQ(dh::getCustomSQLData(s("SELECT 2.0")), s("2.0"));
  // A NULL, a missing row and a refused statement all give the empty text. Only the logged line
  // tells a refusal from the other two.
  EXPECT_EQ(dh::getCustomSQLData(s("SELECT company_id FROM users WHERE id = 2")), QString());  // NULL
  EXPECT_EQ(dh::getCustomSQLData(s("SELECT name FROM zones WHERE id = -5")), QString());       // no row
  // A scanned value with a quote is a value, not SQL.
  EXPECT_EQ(dh::getCustomSQLData(s("SELECT COUNT(*) FROM badges WHERE badge_no = ?"), {s("x' OR '1'='1")}), s("0"));
}

TEST_F(LookupTest, CustomSqlThatWritesOrHoldsMoreThanOneStatementChangesNothing) {
  expectQueryFailures();
  // Beyond plain writes, the list holds two reads in one text, statements that would change the
  // state of the connection (BEGIN, ATTACH), a write that contains a SELECT, and a text of blanks,
  // which holds no statement at all.
  const QStringList refused = {
      s("DELETE FROM users"),
      s("UPDATE zones SET name = 'x'"),
      s("INSERT INTO roles (id, name) VALUES (9, 'Root')"),
      s("SELECT 1; DELETE FROM users"),
      s("SELECT 1; SELECT 2"),
      s("BEGIN"),
      s("ATTACH DATABASE 'elsewhere.db' AS other"),
      s("CREATE TABLE stolen AS SELECT * FROM users"),
      s("   "),
  };
  for (const QString& sql : refused) EXPECT_EQ(dh::getCustomSQLData(sql), QString()) << sql.toStdString();
  ASSERT_EQ(queryFailures().size(), refused.size());
  for (const QString& line : queryFailures()) EXPECT_TRUE(line.startsWith(s("Error executing Custom SQL: "))) << line.toStdString();
  // An empty answer alone would not prove that nothing ran, so the tables are counted: the 4 users
  // and 3 roles of SetUp are still there, no zone was renamed and no table was added.
  EXPECT_EQ(intAt(s("SELECT COUNT(*) FROM users")), 4);
  EXPECT_EQ(intAt(s("SELECT COUNT(*) FROM roles")), 3);
  EXPECT_EQ(intAt(s("SELECT COUNT(*) FROM zones WHERE name = 'x'")), 0);
  EXPECT_EQ(intAt(s("SELECT COUNT(*) FROM sqlite_master WHERE name = 'stolen'")), 0);
  // Reads still work afterwards: nothing was left half-open on the read handle.
  EXPECT_EQ(dh::getCustomSQLData(s("SELECT name FROM roles WHERE id = 2")), s("Guard"));
}

TEST_F(LookupTest, CustomSqlInDemoModeReadsTheDemoDatabaseAndCannotWriteItEither) {
  DatabaseFfi& demo = enterDemoMode();
  demo.insert(s("users"), {{s("id"), 1}, {s("first_name"), s("Demo")}});
  // User 1 exists in both databases, as Ada in the real one and Demo in this one, so the name
  // shows which database was read.
  EXPECT_EQ(dh::getCustomSQLData(s("SELECT first_name FROM users WHERE id = 1")), s("Demo"));
  expectQueryFailures();
  EXPECT_EQ(dh::getCustomSQLData(s("DELETE FROM users")), QString());
  EXPECT_EQ(DatabaseInterface::firstIntValue(demo.rawQuery(s("SELECT COUNT(*) FROM users"))), 1);
}

// --- counts -------------------------------------------------------------------------------

TEST_F(DatabaseHelperTest, CountsGiveTheNumberOrZeroWithAWarning) {
  for (int i = 0; i < 3; ++i) insert(s("activity_log"), {{s("request"), s("ACCESS")}, {s("enter_exit"), 1}});
  EXPECT_EQ(dh::getCount(), 3);
  EXPECT_EQ(dh::getCountWithArgs(s("SELECT COUNT(*) FROM activity_log WHERE enter_exit = ?"), {1}), 3);
  EXPECT_EQ(dh::getCountByQuery(s("SELECT COUNT(*) FROM activity_log WHERE enter_exit = 0")), 0);
  EXPECT_TRUE(reports().isEmpty());

  // The count of 0 is the same as for an empty table, so the report is the only sign of the
  // failure.
  EXPECT_EQ(dh::getCountWithArgs(s("SELECT COUNT(*) FROM no_such_table"), {}), 0);
  EXPECT_EQ(dh::getCountByQuery(s("SELECT COUNT(*) FROM no_such_table")), 0);
  EXPECT_EQ(reports(), (QStringList{s("database: getCountWithArgs failed"), s("database: getCountByQuery failed")}));

  // getCount treats a missing activity_log as nothing to count and stays silent, whereas the two
  // functions that take a query report a missing table, as shown above.
  db().execute(s("DROP TABLE activity_log"));
  EXPECT_EQ(dh::getCount(), 0);
  EXPECT_EQ(reports().size(), 2);  // a missing table is no failure

  DatabaseUtils::instance().reset();
  EXPECT_EQ(dh::getCount(), 0);
  // The reports add up over the test, so the newest one is looked at. A closed database is
  // reported, unlike the dropped table.
  EXPECT_EQ(reports().last(), s("database: getCount failed on activity_log"));
}

// --- writes -------------------------------------------------------------------------------

class ZoneMoveTest : public DatabaseHelperTest {
 protected:
  void SetUp() override {
    DatabaseHelperTest::SetUp();
    // The clock is set to a local time that equals 09:30:15 UTC. On a machine outside UTC, a
    // timestamp written in local time would therefore differ from the expected one.
    app_testing::fixClock(QDateTime(QDate(2024, 5, 1), QTime(9, 30, 15), Qt::UTC).toLocalTime());
    for (int zone = 1; zone <= 3; ++zone) {
      insert(s("zones"), {{s("id"), zone}, {s("name"), s("Zone %1").arg(zone)}, {s("zone_occupancy"), 5}});
    }
    // Person 7 starts in zone 1 with an old timestamp. Each zone starts at an occupancy of 5, so
    // every move shows as a difference from 5, 5, 5.
    insert(s("users_last_zone"), {{s("user_id"), 7}, {s("zone_id"), 1}, {s("current_zone_timestamp"), s("2024-01-01 00:00:00")}});
  }

  static QList<qint64> occupancy() {
    QList<qint64> counts;
    for (const DbRow& row : select(s("SELECT zone_occupancy FROM zones ORDER BY id"))) counts << row.value(s("zone_occupancy")).toLongLong();
    return counts;
  }
  static DbRows lastZones(qint64 userId) {
    return select(s("SELECT zone_id, current_zone_timestamp, created_locally FROM users_last_zone WHERE user_id = ?"), {userId});
  }
};

TEST_F(ZoneMoveTest, AMoveTakesThePersonOutOfTheOldZoneAndIntoTheNewOneInUtc) {
  dh::updateUsersLastZone(7, 2);
  // Zone 1 goes from 5 to 4, zone 2 from 5 to 6, and zone 3 is not touched.
  EXPECT_EQ(occupancy(), (QList<qint64>{4, 6, 5}));
  const DbRows rows = lastZones(7);
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].value(s("zone_id")).toLongLong(), 2);
  EXPECT_EQ(rows[0].value(s("current_zone_timestamp")).toString(), s("2024-05-01 09:30:15"));
  // The existing row is updated in place and keeps its created_locally of 0. Only a row that the
  // move itself has to add is marked with 1, as the next test shows.
  EXPECT_EQ(rows[0].value(s("created_locally")).toLongLong(), 0);
}

TEST_F(ZoneMoveTest, APersonWithoutARowGetsOneAndOnlyTheNewZoneCounts) {
  dh::updateUsersLastZone(8, 3);
  EXPECT_EQ(occupancy(), (QList<qint64>{5, 5, 6}));
  const DbRows rows = lastZones(8);
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].value(s("zone_id")).toLongLong(), 3);
  EXPECT_EQ(rows[0].value(s("created_locally")).toLongLong(), 1);
}

TEST_F(ZoneMoveTest, TheSameZoneOrNoZone) {
  dh::updateUsersLastZone(7, 1);  // minus one, then plus one
  EXPECT_EQ(occupancy(), (QList<qint64>{5, 5, 5}));
  dh::updateUsersLastZone(7, 0);  // out of every zone
  EXPECT_EQ(occupancy(), (QList<qint64>{4, 5, 5}));
  // Leaving every zone keeps the person's row with zone 0 instead of deleting it, so the next move
  // updates that row and has no old zone to count down.
  EXPECT_EQ(lastZones(7)[0].value(s("zone_id")).toLongLong(), 0);
  dh::updateUsersLastZone(7, 2);  // from no zone: only the new one counts
  EXPECT_EQ(occupancy(), (QList<qint64>{4, 6, 5}));
}

// Moves written as one transaction: a move that fails takes back only itself, the others stay,
// and what is open when the transaction ends is committed.
TEST_F(ZoneMoveTest, MovesInOneWriteTransactionKeepTheirOwnFailureToThemselves) {
  // The trigger lets the earlier steps of a move succeed and fails only at the counter of zone 3.
  // In SQLite, RAISE(ABORT) undoes just the failing statement and leaves the transaction open, so
  // the move has to take back its other steps itself.
  db().execute(s("CREATE TRIGGER refuse_zone_3 BEFORE UPDATE OF zone_occupancy ON zones WHEN NEW.id = 3 "
                 "BEGIN SELECT RAISE(ABORT, 'zone 3 is sealed'); END"));
  expectQueryFailures();
  {
    // The block matters: the third move is never committed explicitly, so it is the end of this
    // object's life that must commit it. begin() is needed after commit() to group further moves
    // again.
    dh::WriteTransaction writes;
    dh::updateUsersLastZone(7, 2);
    dh::updateUsersLastZone(8, 3);  // fails
    writes.commit();
    writes.commit();  // once only
    writes.begin();
    dh::updateUsersLastZone(9, 1);
  }
  // Person 7 makes it 4, 6, 5. Person 8's move is undone, and person 9, who had no row, adds one
  // to zone 1, which gives 5, 6, 5.
  EXPECT_EQ(occupancy(), (QList<qint64>{5, 6, 5}));
  EXPECT_EQ(lastZones(7)[0].value(s("zone_id")).toLongLong(), 2);
  EXPECT_TRUE(lastZones(8).isEmpty());
  EXPECT_EQ(lastZones(9)[0].value(s("zone_id")).toLongLong(), 1);
  EXPECT_EQ(queryFailures().size(), 1);
  // Nothing is left open: a plain transaction can begin.
  db().execute(s("BEGIN"));
  db().execute(s("COMMIT"));
}

TEST_F(ZoneMoveTest, AMoveThatFailsHalfWayChangesNothing) {
  // The last step, the new zone's counter, fails; the earlier ones must not stay.
  db().execute(s("CREATE TRIGGER refuse_zone_3 BEFORE UPDATE OF zone_occupancy ON zones WHEN NEW.id = 3 "
                 "BEGIN SELECT RAISE(ABORT, 'zone 3 is sealed'); END"));
  expectQueryFailures();
  // By the time zone 3 refuses, zone 1 may already be counted down and the row rewritten. The
  // counters, the zone and the old timestamp are all checked, so a part left behind would show.
  dh::updateUsersLastZone(7, 3);
  EXPECT_EQ(occupancy(), (QList<qint64>{5, 5, 5}));
  EXPECT_EQ(lastZones(7)[0].value(s("zone_id")).toLongLong(), 1);
  EXPECT_EQ(lastZones(7)[0].value(s("current_zone_timestamp")).toString(), s("2024-01-01 00:00:00"));
  dh::updateUsersLastZone(9, 3);  // nor is a new row left behind
  EXPECT_TRUE(lastZones(9).isEmpty());
  ASSERT_EQ(queryFailures().size(), 2);
  EXPECT_TRUE(queryFailures()[0].startsWith(s("UpdateUsersLastZone: Exception in updating users_last_zone ")));
  EXPECT_TRUE(queryFailures()[0].contains(s("zone 3 is sealed")));
}

TEST_F(ZoneMoveTest, InDemoModeTheDemoDatabaseMoves) {
  DatabaseFfi& demo = enterDemoMode();
  // The demo database has its own zone 1 at 0 and no row for person 7, so the move only adds one
  // there. The real person 7 is in zone 1 as well, and neither that row nor its counters may
  // change.
  demo.insert(s("zones"), {{s("id"), 1}, {s("zone_occupancy"), 0}});
  dh::updateUsersLastZone(7, 1);
  EXPECT_EQ(demo.rawQuery(s("SELECT zone_occupancy FROM zones WHERE id = 1"))[0].value(s("zone_occupancy")).toLongLong(), 1);
  EXPECT_EQ(occupancy(), (QList<qint64>{5, 5, 5}));
  EXPECT_EQ(lastZones(7)[0].value(s("zone_id")).toLongLong(), 1);
}

TEST_F(DatabaseHelperTest, EnrolledPhotoIsStoredFromItsFileOrEmpty) {
  const QString photo = folder_.filePath(s("photo.jpg"));
  {
    QFile file(photo);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("\xff\xd8jpeg", 6));
  }
  dh::addUserImageFileToDatabase(11, photo);
  // Without a photo a row is still written, with an empty picture, and no failure is logged.
  dh::addUserImageFileToDatabase(12, std::nullopt);
  expectQueryFailures();
  dh::addUserImageFileToDatabase(13, folder_.filePath(s("missing.jpg")));
  dh::addUserImageFileToDatabase(11, photo);  // a second photo for the same id is refused and only logged

  const DbRows rows = select(s("SELECT id, picture, typeof(picture) AS kind FROM pictures ORDER BY id"));
  // Three rows for four calls: the unreadable file of person 13 is logged but still gets a row,
  // while the second photo of person 11 adds none and leaves the first in place.
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0].value(s("picture")).toByteArray(), QByteArray("\xff\xd8jpeg", 6));
  EXPECT_EQ(rows[1].value(s("kind")).toString(), s("blob"));  // empty, not NULL
  EXPECT_TRUE(rows[1].value(s("picture")).toByteArray().isEmpty());
  EXPECT_EQ(rows[2].value(s("id")).toLongLong(), 13);
  ASSERT_EQ(queryFailures().size(), 2);
  EXPECT_TRUE(queryFailures()[0].startsWith(s("Error reading image file: ")));
  EXPECT_TRUE(queryFailures()[1].startsWith(s("Error adding user image to database: ")));
}

// A person enrolled here is numbered above every person the reader has known: the users it has,
// the photos (which outlive a user removed by a synchronisation) and the people of its history
// (a server user deleted since); a history row without a numeric user is no person.
TEST_F(DatabaseHelperTest, APersonEnrolledHereGetsAnIdNoPersonHereHasHad) {
  // One step of a growing history: arrange adds rows to the database, and id is the number the
  // next enrolled person must then get.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    qint64 id;
  };
  // Takes a DbValue so that a case can log a number, a text or a NULL as the user of an activity.
  const auto logged = [](const DbValue& user) {
    insert(s("activity_log"), {{s("request"), s("ACCESS")}, {s("user_id"), user}, {s("timestamp"), s("2024-05-01")}});
  };
  const Case cases[] = {
      {"an empty reader", [] {}, 1},
      {"the users", [] { insert(s("users"), {{s("id"), 300}}); }, 301},
      {"a photo above them", [] { insert(s("pictures"), {{s("id"), 301}, {s("picture"), QByteArray("x")}}); }, 302},
      {"the history above both", [&] { logged(qint64(305)); }, 306},
      {"history rows that name nobody", [&] {
         // SQLite orders any text above any integer, so a plain maximum over user_id would pick
         // "unknown". Such rows and NULLs must be left out, and 305 stays the highest, giving 306
         // again.
         logged(s("unknown"));
         logged(DbValue());
       }, 306},
  };
  // Each case keeps what the ones before it added.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const qint64 id = dh::insertLocalUser({{s("first_name"), s("Ann")}, {s("created_locally"), s("1")}});
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(select(s("SELECT first_name FROM users WHERE id = ?"), {id}).value(0).value(s("first_name")).toString(),
              s("Ann"));
    // Removes the person just enrolled, so that the next id is decided by the rows of the cases.
    // If person 301 stayed, the photo case would give 302 even with the photos ignored.
    db().execute(s("DELETE FROM users WHERE created_locally = 1"));
  }
}

TEST_F(DatabaseHelperTest, RowWritesGoToTheDemoDatabaseInDemoMode) {
  insert(s("users_last_zone"), {{s("user_id"), 5}, {s("zone_id"), 1}});
  // The last argument is matched against user_id for this table, and the result is the number of
  // rows changed.
  EXPECT_EQ(dh::updateRecord(s("users_last_zone"), {{s("zone_id"), 2}}, 5), 1);
  EXPECT_EQ(intAt(s("SELECT zone_id FROM users_last_zone WHERE user_id = 5")), 2);

  DatabaseFfi& demo = enterDemoMode();
  const qint64 id = dh::insertRecord(s("users_last_zone"), {{s("user_id"), 5}, {s("zone_id"), 9}});
  EXPECT_GT(id, 0);
  EXPECT_EQ(dh::updateRecord(s("users_last_zone"), {{s("zone_id"), 8}}, 5), 1);
  EXPECT_EQ(DatabaseInterface::firstIntValue(demo.rawQuery(s("SELECT zone_id FROM users_last_zone WHERE user_id = 5"))), 8);
  // The same person has a row in both databases: the demo row went from 9 to 8, while the real one
  // must still hold the 2 written before demo mode began.
  EXPECT_EQ(intAt(s("SELECT zone_id FROM users_last_zone WHERE user_id = 5")), 2);
  EXPECT_TRUE(dh::isDatabaseInitialized());
}

}  // namespace
}  // namespace ktr
