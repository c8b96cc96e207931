// The user search and the activity history lists on a real database.

#include <gtest/gtest.h>

#include "keltrin2/database/database_helper.h"
#include "keltrin2/test_support/app_database_test.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

namespace dh = database_helper;
using app_testing::run;

using ktr::s;

// Checks the paged user search and the activity lists with rows inserted into a real database. The
// search tests try a text in the whole search, by name and by number, so that a hit can be traced
// to the column that gave it. The history tests read the log, the queue and an event's scans
// newest first and pass single rows on to UserInfo::setUser(). searchColumn() turns one column of
// a result into text, which lets values and their order be compared in one go; a NULL becomes an
// empty string.
QStringList searchColumn(const DbRows& rows, const char* name) {
  QStringList values;
  for (const DbRow& row : rows) values << row.value(s(name)).toString();
  return values;
}

class UserSearchTest : public app_testing::AppDatabaseTest {
 protected:
  static void addUser(qint64 id, const char* first, const char* last, qint64 partition = -1) {
    // The employee number follows from the id, so user 1 has E-1. A test that does not care about
    // partitions leaves the user at -1.
    insert(s("users"), {{s("id"), id}, {s("first_name"), s(first)}, {s("last_name"), s(last)},
                        {s("partition_id"), partition}, {s("employee_no"), s("E-%1").arg(id)}});
  }
  static void addBadge(qint64 userId, const char* number, const char* invalid = "") {
    insert(s("badges"), {{s("user_id"), userId}, {s("badge_no"), s(number)}, {s("invalid"), s(invalid)}});
  }
};

TEST_F(UserSearchTest, AnEmptyTextListsEveryoneThirtyAPageWithPhotosByLastName) {
  for (int i = 1; i <= 35; ++i) {
    // The number is padded to two digits, so L02 sorts before L10 and the order by last name
    // equals the order by id. Users 1 to 5 go into partition 3, the other 30 into partition 4.
    insert(s("users"), {{s("id"), i}, {s("first_name"), s("F")}, {s("last_name"), s("L%1").arg(i, 2, 10, QLatin1Char('0'))},
                        {s("partition_id"), i <= 5 ? 3 : 4}});
  }
  insert(s("pictures"), {{s("id"), 1}, {s("picture"), QByteArray("one")}});
  const DbRows first = dh::searchUsers({}, 1);
  ASSERT_EQ(first.size(), 30);
  EXPECT_EQ(first[0].value(s("user_id")).toLongLong(), 1);
  EXPECT_EQ(first[0].value(s("picture")).toByteArray(), QByteArray("one"));
  EXPECT_EQ(first[0].value(s("badge_no")).toString(), s("None"));
  EXPECT_EQ(first[0].value(s("facility_code")).toLongLong(), -1);
  EXPECT_EQ(first[0].value(s("is_vehicle")).toLongLong(), 0);
  // Page 0 gives the same rows as page 1. Page 2 holds the 35 - 30 = 5 that are left.
  EXPECT_EQ(searchColumn(dh::searchUsers({}, 0), "user_id"), searchColumn(first, "user_id"));
  EXPECT_EQ(dh::searchUsers({}, 2).size(), 5);

  setPartition(3);
  EXPECT_EQ(searchColumn(dh::searchUsers({}, 1), "user_id"), (QStringList{s("1"), s("2"), s("3"), s("4"), s("5")}));
  EXPECT_EQ(searchColumn(dh::searchUsersByName({}, 1), "user_id").size(), 5);
}

TEST_F(UserSearchTest, AShortTextFindsLastNamesAndFirstNamesAndBothWrittenTogether) {
  addUser(1, "Ann", "Smith");
  addUser(2, "Smiley", "Jones");
  addUser(3, "Bob", "Brown");
  addBadge(3, "SMI-3");
  const DbRows found = dh::searchUsers(s("smi"), 1);
  // Brown by his badge, Jones by "Smiley Jones" written together, Smith by name.
  EXPECT_EQ(searchColumn(found, "user_id"), (QStringList{s("3"), s("2"), s("1")}));
  // Unlike the list for an empty text, these rows carry no photo. need_picture_lookup tells
  // whether one is stored: 0 for Bob here, 1 for Ann below once she has a row in pictures.
  EXPECT_EQ(found[0].value(s("need_picture_lookup")).toLongLong(), 0);
  EXPECT_FALSE(found[0].contains(s("picture")));
  EXPECT_EQ(searchColumn(dh::searchUsers(s("smith a"), 1), "user_id"), (QStringList{s("1")}));  // "smithann"
  EXPECT_EQ(searchColumn(dh::searchUsersByName(s("smi"), 1), "user_id"), (QStringList{s("2"), s("1")}));
  EXPECT_EQ(searchColumn(dh::searchUsersByBadgeOrEmployeeNo(s("smi"), 1), "user_id"), (QStringList{s("3")}));

  insert(s("pictures"), {{s("id"), 1}, {s("picture"), QByteArray("ann")}});
  EXPECT_EQ(dh::searchUsers(s("smith"), 1)[0].value(s("need_picture_lookup")).toLongLong(), 1);

  setPartition(8);
  EXPECT_TRUE(dh::searchUsers(s("smi"), 1).isEmpty());
}

// The search reads its candidates through indexes first; the rows must be exactly those of its
// condition, whichever part of a name the text spans, its case, and texts that no index can serve.
TEST_F(UserSearchTest, EveryKindOfTextFindsExactlyWhatItsConditionMatches) {
  addUser(1, "Ann", "Smith");
  addUser(2, "Smiley", "Jones");
  addBadge(2, "J-2");
  addUser(3, "Bob", "Brown");
  addBadge(3, "SMI-3");
  addUser(5, "Jo", "Smithers");
  addBadge(5, "S-5");
  addUser(6, "Ron", "Mc Donald");
  addBadge(6, "M-6");
  addUser(7, "Eva", "Öberg");
  addBadge(7, "Ö-7");
  addUser(8, "Nora", "Nolan");
  struct Case {
    const char* text;
    // The user ids found, in order, by the whole search, by name, by badge (or employee) number.
    const char* all;
    const char* byName;
    const char* byNumber;
  };
  // Ids come by last name, so smi gives Brown 3, Jones 2, Smith 1 and Smithers 5. By name Brown is
  // lost, as only his badge matches; by number only he is left. In s_ith the underscore stands for
  // the m, which reaches both Smith and Smithers.
  const Case cases[] = {
      {"smi", "3,2,1,5", "2,1,5", "3"},
      {"smith, a", "1", "1", ""},     // the whole last name, then part of the first
      {"SMITH, ANN", "1", "1", ""},   // any case
      {"annsm", "1", "1", ""},        // first and last written together
      {"jo smi", "5", "5", ""},       // the same, typed with a blank
      {"mc don", "6", "6", ""},       // a last name with a blank
      {"Öb", "7", "7", ""},
      {"öb", "", "", ""},             // LIKE folds the case of ASCII letters only
      {"no", "8", "8", ""},           // "None", shown for no valid badge, is no badge number
      {"s_ith", "1,5", "1,5", ""},    // a LIKE wildcard
      {"s-", "5", "", "5"},
  };
  // SkipEmptyParts turns an empty text into an empty list, which equals a search without rows;
  // without it the list would hold one empty string.
  const auto ids = [](const char* list) { return s(list).split(u',', Qt::SkipEmptyParts); };
  for (const Case& c : cases) {
    const QString text = s(c.text);
    EXPECT_EQ(searchColumn(dh::searchUsers(text, 1), "user_id"), ids(c.all)) << c.text;
    EXPECT_EQ(searchColumn(dh::searchUsersByName(text, 1), "user_id"), ids(c.byName)) << c.text;
    EXPECT_EQ(searchColumn(dh::searchUsersByBadgeOrEmployeeNo(text, 1), "user_id"), ids(c.byNumber)) << c.text;
  }
}

TEST_F(UserSearchTest, EmployeeNumberStandsInForTheBadgeWhenTheProfileSaysSo) {
  addUser(1, "Ann", "Smith");
  // Badge E-99 and employee number E-1 differ, so E-9 can only hit the badge and E-1 only the
  // employee number: the result shows which column was read.
  addBadge(1, "E-99");
  EXPECT_EQ(searchColumn(dh::searchUsersByBadgeOrEmployeeNo(s("E-9"), 1), "user_id"), (QStringList{s("1")}));
  EXPECT_TRUE(dh::searchUsersByBadgeOrEmployeeNo(s("E-1"), 1).isEmpty());
  // From here on the two answers change places: the search by number reads the employee number and
  // no longer the badge. The setting takes effect on the next search, without a reload.
  run(prefs().setBool(s("enable_name_based_lookup"), true));
  EXPECT_TRUE(dh::searchUsersByBadgeOrEmployeeNo(s("E-9"), 1).isEmpty());
  EXPECT_EQ(searchColumn(dh::searchUsersByBadgeOrEmployeeNo(s("E-1"), 1), "user_id"), (QStringList{s("1")}));
  EXPECT_EQ(searchColumn(dh::searchUsers(s("E-1"), 1), "user_id"), (QStringList{s("1")}));
}

TEST_F(UserSearchTest, InvalidBadgesAreLeftOutUnlessTheProfileAllowsThem) {
  addUser(1, "Ann", "Smith");
  addBadge(1, "B-OLD", "lost");
  addUser(2, "Bea", "Smith");
  addBadge(2, "B-2");
  addBadge(2, "B-2X", "expired");
  // Ann's only badge is lost, so she stays in the list but with None; of Bea's two badges just the
  // valid one appears.
  EXPECT_EQ(searchColumn(dh::searchUsers({}, 1), "badge_no"), (QStringList{s("None"), s("B-2")}));
  EXPECT_TRUE(dh::searchUsers(s("B-OLD"), 1).isEmpty());

  run(prefs().setBool(s("allow_search_of_invalid_badge"), true));
  // Same last name: the valid badge first, then the invalid ones.
  EXPECT_EQ(searchColumn(dh::searchUsers({}, 1), "badge_no"), (QStringList{s("B-2"), s("B-2X"), s("B-OLD")}));
  EXPECT_EQ(searchColumn(dh::searchUsers(s("B-OLD"), 1), "user_id"), (QStringList{s("1")}));
}

TEST_F(UserSearchTest, VehiclesJoinTheListByName) {
  addUser(1, "Ann", "Tanner");
  insert(s("vehicles"), {{s("id"), 5}, {s("name"), s("Tank truck")}, {s("tag_no"), s("TA-1")}});
  insert(s("vehicles"), {{s("id"), 6}, {s("name"), s("Other")}, {s("tag_no"), s("ZZ-9")}});
  // The third argument holds LIKE patterns for vehicles, separate from the text for people. Both
  // kinds are sorted together by name, so Tank truck precedes Tanner, Ann because k comes before
  // n.
  const DbRows rows = dh::searchUsers(s("ta"), 1, {s("ta%")});
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(searchColumn(rows, "name"), (QStringList{s("Tank truck"), s("Tanner, Ann")}));
  EXPECT_EQ(rows[0].value(s("user_id")).toLongLong(), -1);
  EXPECT_EQ(rows[0].value(s("is_vehicle")).toLongLong(), 1);
  EXPECT_EQ(rows[0].value(s("badge_no")).toString(), s("TA-1"));
  EXPECT_EQ(dh::searchUsersByName(s("ta"), 1, {s("ta%")}).size(), 2);
  // The pattern fits the tag ZZ-9 and not the name Other, so a vehicle can be found by its tag as
  // well.
  EXPECT_EQ(dh::searchUsers({}, 1, {s("zz%")}).size(), 2);  // everyone, and the matching vehicle
}

// --- history ------------------------------------------------------------------------------

class HistoryTest : public app_testing::AppDatabaseTest {
 protected:
  // Gives the time i minutes after 08:00, so 69 becomes 1 hour and 9 minutes later, 09:09.
  // Two-digit fields make text order equal time order; i must stay below 960 to remain within the
  // day.
  static QString minute(int i) { return s("2024-05-01 %1:%2:00.000Z").arg(8 + i / 60, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0')); }
};

TEST_F(HistoryTest, PagesStopShortOfTheMaximum) {
  for (int i = 0; i < 100; ++i) {
    insert(s("activity_log"), {{s("request"), s("ACCESS")}, {s("enter_exit"), i % 2}, {s("timestamp"), minute(i)}});
  }
  const auto page = [](int number, qint64 maximum) {
    return dh::readAllActivityLogs(number, LogHistoryType::activityHistory, -1, {}, maximum);
  };
  // A maximum of 50 leaves 50 - 30 = 20 rows for the second page.
  EXPECT_EQ(page(1, 50).size(), 30);
  EXPECT_EQ(page(2, 50).size(), 20);
  EXPECT_EQ(page(3, 50).size(), 30);  // past the maximum the page size applies again
  // The shorter page does not move the offset: the newest row is minute 99, and skipping 30 leads
  // to 99 - 30 = 69.
  EXPECT_EQ(searchColumn(page(2, 50), "timestamp").first(), minute(69));  // offset 30, newest first
  EXPECT_EQ(searchColumn(page(0, 0), "timestamp").first(), minute(99));
  // The given time itself is excluded, so minutes 96 to 99 remain. A maximum of 0 does not empty
  // the page.
  EXPECT_EQ(dh::readAllActivityLogs(1, LogHistoryType::activityHistory, -1, minute(95), 0).size(), 4);
}

TEST_F(HistoryTest, TheLogGroupsAPassageAndNamesUnknownPeople) {
  insert(s("users"), {{s("id"), 1}, {s("first_name"), s("Ada")}, {s("last_name"), s("Lovelace")}});
  // The three rows differ only in their user, and the log shows them as one entry with a
  // group_count of 3.
  for (qint64 user : {1, 2, 3}) {
    insert(s("activity_log"), {{s("request"), s("ACCESS")}, {s("user_id"), user}, {s("enter_exit"), 22}, {s("timestamp"), minute(1)},
                               {s("status"), s("ACCESS_GRANTED")}, {s("message_content"), s("Granted&group=1")}});
  }
  // User 2 has no row in users, which is what brings up Unknown User. Being the newest one listed,
  // this passage comes first.
  insert(s("activity_log"), {{s("request"), s("ACCESS")}, {s("user_id"), 2}, {s("enter_exit"), 0}, {s("timestamp"), minute(2)}});
  insert(s("activity_log"), {{s("request"), s("UPDATE_READER")}, {s("enter_exit"), 2}, {s("timestamp"), minute(3)}});  // not listed
  const DbRows rows = dh::readAllActivityLogs(1, LogHistoryType::activityHistory, -1, {}, 0);
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].value(s("first_name")).toString(), s("Unknown"));
  EXPECT_EQ(rows[0].value(s("last_name")).toString(), s("User"));
  EXPECT_EQ(rows[1].value(s("group_count")).toLongLong(), 3);
  UserInfo group;
  // By the time it is in UserInfo, the message has lost its &group=1 tail and the status text has
  // become an enum value.
  group.setUser(rows[1]);
  EXPECT_EQ(group.groupCount, 3);
  EXPECT_EQ(group.message, s("Granted"));
  EXPECT_EQ(group.validationStatus, ValidationStatus::ACCESS_GRANTED);
}

// A person enrolled here whose user row a synchronisation has removed keeps, on every row of
// theirs, the name they were enrolled with and the photo stored with the enrolment; a user row
// names the person when there is one, and a row of nobody known stays an unknown user.
TEST_F(HistoryTest, APersonEnrolledHereKeepsTheirNameAndPhotoOnceTheirUserRowIsGone) {
  insert(s("users"), {{s("id"), 1}, {s("first_name"), s("Ada")}, {s("last_name"), s("Lovelace")}});
  const auto enrolment = [](const char* first, const char* last) {
    // Builds the message of an enrolment: a text, then parameters joined by ampersands, with the
    // names percent-encoded. Both names go into one arg() call, which fills them in a single pass,
    // so a %27 inside a name cannot be taken for a place marker.
    return s("QUJD&id=-1&first_name=%1&last_name=%2&company_id=3&gender=2").arg(s(first), s(last));
  };
  // Ada was enrolled here under another name before the server's row came.
  insert(s("activity_log"), {{s("request"), s("CREATE_USER")}, {s("user_id"), 1}, {s("enter_exit"), 6},
                             {s("timestamp"), minute(1)}, {s("message_content"), enrolment("Ad", "L")}});
  // Zoë was enrolled here; her user row is gone, her photo row stays.
  insert(s("activity_log"), {{s("request"), s("CREATE_USER")}, {s("user_id"), 7}, {s("enter_exit"), 6},
                             {s("timestamp"), minute(2)}, {s("message_content"), enrolment("Zo%C3%AB", "O%27Neil")}});
  insert(s("pictures"), {{s("id"), 7}, {s("picture"), QByteArray("zoe")}});
  // This row has no name of its own, so Zoë's has to come from her enrolment row with the same
  // user_id.
  insert(s("activity_log"), {{s("request"), s("ACCESS")}, {s("user_id"), 7}, {s("enter_exit"), 0},
                             {s("timestamp"), minute(3)}, {s("status"), s("ACCESS_GRANTED")}, {s("message_content"), s("Granted")}});
  // Nobody known.
  insert(s("activity_log"), {{s("request"), s("ACCESS")}, {s("user_id"), 9}, {s("enter_exit"), 1}, {s("timestamp"), minute(4)}});

  const DbRows rows = dh::readAllActivityLogs(1, LogHistoryType::activityHistory, -1, {}, 0);
  ASSERT_EQ(rows.size(), 4);
  const auto column = [&rows](const char* name) { return searchColumn(rows, name).join(u'|').toStdString(); };
  EXPECT_EQ(column("user_id"), "9|7|7|1");
  // Ada's row in users wins over the Ad of her enrolment, while Zoë's name is decoded from
  // Zo%C3%AB.
  EXPECT_EQ(column("first_name"), "Unknown|Zoë|Zoë|Ada");
  EXPECT_EQ(column("last_name"), "User|O'Neil|O'Neil|Lovelace");
  EXPECT_EQ(column("picture"), "|zoe|zoe|");
  UserInfo entry;
  // This is Zoë's passage at minute 3, not her enrolment, so name and photo were joined in while
  // the message stayed.
  entry.setUser(rows[1]);
  EXPECT_EQ(entry.sFullNameFL.toStdString(), "Zoë O'Neil");
  EXPECT_EQ(entry.userImage.toStdString(), "zoe");
  EXPECT_EQ(entry.message.toStdString(), "Granted") << "the row keeps its own message";
  EXPECT_EQ(entry.validationStatus, ValidationStatus::ACCESS_GRANTED);
}

TEST_F(HistoryTest, TheQueueAndAnEventsScans) {
  insert(s("users"), {{s("id"), 1}, {s("first_name"), s("Ada")}, {s("last_name"), s("Lovelace")}});
  insert(s("activity_queue"), {{s("request"), s("ACCESS")}, {s("user_id"), 1}, {s("timestamp"), minute(1)}});
  insert(s("activity_queue"), {{s("request"), s("ACCESS")}, {s("user_id"), 9}, {s("timestamp"), minute(2)}});
  DbRows queued = dh::readAllActivityLogs(1, LogHistoryType::activityQueued, -1, {}, 0);
  EXPECT_EQ(searchColumn(queued, "first_name"), (QStringList{s("Unknown"), s("Ada")}));
  // As in the log, a start time leaves out the row of that very time, here Ada's, and keeps user 9
  // at minute 2.
  queued = dh::readAllActivityLogs(1, LogHistoryType::activityQueued, -1, minute(1), 0);
  EXPECT_EQ(queued.size(), 1);

  insert(s("event_activities"), {{s("event_id"), 4}, {s("user_id"), 1}, {s("timestamp"), minute(1)}, {s("invalid_reason"), s("Allow")}});
  insert(s("event_activities"), {{s("event_id"), 4}, {s("user_id"), 9}, {s("timestamp"), minute(2)}, {s("invalid_reason"), s("Deny")}});
  insert(s("event_activities"), {{s("event_id"), 5}, {s("user_id"), 1}, {s("timestamp"), minute(3)}});
  const DbRows scans = dh::readAllActivityLogs(1, LogHistoryType::eventsHistory, 4, {}, 0);
  ASSERT_EQ(scans.size(), 2);
  EXPECT_EQ(scans[0].value(s("first_name")).toString(), s("User"));  // the event history's placeholder
  EXPECT_EQ(scans[0].value(s("last_name")).toString(), s("Unknown"));
  UserInfo scan;
  // This is Ada's scan at minute 1. Its insert sets neither enter_exit nor a status, yet UserInfo
  // ends up with 15, and with ACCESS_GRANTED from the reason Allow.
  scan.setUser(scans[1]);
  EXPECT_EQ(scan.enter_exit, 15);
  EXPECT_EQ(scan.validationStatus, ValidationStatus::ACCESS_GRANTED);
  EXPECT_EQ(dh::readAllActivityLogs(1, LogHistoryType::eventsHistory, 4, minute(1), 0).size(), 1);
}

}  // namespace
}  // namespace ktr
