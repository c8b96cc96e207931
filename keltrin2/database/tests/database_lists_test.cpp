// The lists, the activity log and queue, the extra validations, the name search and the debug
// badges, each on a real database of the current schema.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QSet>

#include <stdexcept>

#include "keltrin2/database/database_helper.h"
#include "keltrin2/database/name_lookup_service.h"
#include "keltrin2/test_support/app_database_test.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "tools/sim_server/activities_endpoint.h"
#include "tools/sim_server/sim_server.h"

namespace ktr {
namespace {

namespace dh = database_helper;
using app_testing::processEvents;
using app_testing::run;

using ktr::s;

// Keeps the order of the records, so comparing the result with a list checks the sort order as
// well as which rows came back.
template <class Record>
QList<qint64> idsOf(const QList<Record>& records) {
  QList<qint64> ids;
  for (const Record& record : records) ids << record.id;
  return ids;
}

// Reads one named column in row order. A NULL turns into an empty string through toString(), so a
// missing value still takes a place in the list.
QStringList column(const DbRows& rows, const char* name) {
  QStringList values;
  for (const DbRow& row : rows) values << row.value(s(name)).toString();
  return values;
}

// Base for the more specific fixtures below. It adds nothing to AppDatabaseTest and only gives
// these tests their own suite name.
class DatabaseListsTest : public app_testing::AppDatabaseTest {};

// --- doors and zones ----------------------------------------------------------------------

class DoorListTest : public DatabaseListsTest {
 protected:
  // The base set-up has to run first, since the inserts need its database. The rows are chosen so
  // that partition, selection and zone links can each be seen to matter.
  void SetUp() override {
    DatabaseListsTest::SetUp();
    insert(s("zones"), {{s("id"), 1}, {s("name"), s("Street")}, {s("partition_id"), 2}});
    insert(s("zones"), {{s("id"), 2}, {s("name"), s("Lobby")}, {s("partition_id"), 1}});
    // Belongs to partition 2 but is global, so partition 1 must list it too. Its lower-case name
    // also tests the sorting: in plain byte order "atrium" would come after "Street".
    insert(s("zones"), {{s("id"), 4}, {s("name"), s("atrium")}, {s("partition_id"), 2}, {s("is_global"), 1}});
    // The three doors cover a door with both zones, one with none (5) and one with only its second
    // zone (7).
    insert(s("doors"), {{s("id"), 3}, {s("name"), s("west gate")}, {s("partition_id"), 1}, {s("zone_1_id"), 1}, {s("zone_2_id"), 2}});
    insert(s("doors"), {{s("id"), 5}, {s("name"), s("Dock")}, {s("partition_id"), 2}});
    insert(s("doors"), {{s("id"), 7}, {s("name"), s("East Gate")}, {s("partition_id"), 2}, {s("zone_2_id"), 4}});
  }
  // Stores the door selection preference that the door queries read. Inside this fixture the name
  // hides the select that takes SQL, which other tests here use.
  void select(const char* doors) { run(prefs().setString(s("doors_selected"), s(doors))); }
};

TEST_F(DoorListTest, AllDoorsWithoutASelectionByNameWhateverTheCase) {
  // An empty preference and "-1" both mean that nothing is selected, and then every door is
  // listed.
  for (const char* selection : {"", "-1"}) {
    select(selection);
    // The parentheses around the braced list are needed: the preprocessor does not group by
    // braces, so the commas would otherwise split the macro's arguments.
    EXPECT_EQ(idsOf(dh::getDoors()), (QList<qint64>{5, 7, 3})) << selection;
    EXPECT_EQ(idsOf(dh::getDoorsWithZoneInfo()), (QList<qint64>{5, 7, 3})) << selection;
  }
}

TEST_F(DoorListTest, OnlyTheSelectedDoorsOfThePartition) {
  // Ids are separated by semicolons. The result follows the door names, not this list: East Gate
  // (7) comes before west gate (3). No partition is set yet, so doors of partitions 1 and 2 both
  // appear.
  select("3;7");
  EXPECT_EQ(idsOf(dh::getDoors()), (QList<qint64>{7, 3}));
  const QList<KTRDoor> withZones = dh::getDoorsWithZoneInfo();
  ASSERT_EQ(idsOf(withZones), (QList<qint64>{7, 3}));
  EXPECT_EQ(withZones[0].z2name, s("atrium"));
  // Door 7 has no first zone. A missing zone id is read as -1, and the second zone is still filled
  // in on its own.
  EXPECT_EQ(withZones[0].z1id, -1);
  EXPECT_EQ(withZones[1].z1name, s("Street"));
  EXPECT_EQ(withZones[1].z2name, s("Lobby"));
  EXPECT_EQ(dh::getDoors()[1].z1id, -1);  // the plain list has no zones

  setPartition(2);
  // Selection and partition both apply: door 3 is still selected but lies in partition 1, so only
  // 7 is left.
  EXPECT_EQ(idsOf(dh::getDoors()), (QList<qint64>{7}));
  EXPECT_EQ(idsOf(dh::getDoorsWithZoneInfo()), (QList<qint64>{7}));
  // With the selection cleared, the partition alone filters, and door 5, which was never selected,
  // comes back.
  select("");
  EXPECT_EQ(idsOf(dh::getDoors()), (QList<qint64>{5, 7}));
  EXPECT_EQ(idsOf(dh::getDoorsWithZoneInfo()), (QList<qint64>{5, 7}));
}

TEST_F(DoorListTest, ZonesOfThePartitionIncludeTheGlobalOnes) {
  // Without a partition all three zones are listed by name regardless of case: atrium, Lobby,
  // Street.
  EXPECT_EQ(idsOf(dh::getZones()), (QList<qint64>{4, 2, 1}));
  setPartition(1);
  // Street drops out with partition 2, while atrium stays because it is global.
  EXPECT_EQ(idsOf(dh::getZones()), (QList<qint64>{4, 2}));
  EXPECT_EQ(dh::getZones()[0].name, s("atrium"));
}

// --- pickers, events, questionnaire -------------------------------------------------------

TEST_F(DatabaseListsTest, PickersNeverOfferAdministratorsAndAreNeverEmpty) {
  // An empty table gives one default-constructed entry rather than an empty list, so a picker has
  // something to show.
  EXPECT_EQ(dh::getRoles(), (QList<BaseModel>{BaseModel()}));
  EXPECT_EQ(dh::getAccessGroups(), (QList<BaseModel>{BaseModel()}));
  EXPECT_EQ(dh::getCompanies(), (QList<BaseModel>{BaseModel()}));
  // The administrator role is stored next to an ordinary one, and only the ordinary one may be
  // offered. Once a real entry exists, the default entry is gone as well.
  insert(s("roles"), {{s("id"), 1}, {s("name"), s("Admin")}, {s("is_admin"), 1}});
  insert(s("roles"), {{s("id"), 3}, {s("name"), s("Guard")}});
  insert(s("groups"), {{s("id"), 4}, {s("name"), s("Staff")}});
  insert(s("companies"), {{s("id"), 5}, {s("name"), s("Acme")}});
  EXPECT_EQ(dh::getRoles(), (QList<BaseModel>{{s("3"), s("Guard")}}));
  EXPECT_EQ(dh::getAccessGroups(), (QList<BaseModel>{{s("4"), s("Staff")}}));
  EXPECT_EQ(dh::getCompanies(), (QList<BaseModel>{{s("5"), s("Acme")}}));

  DatabaseUtils::instance().reset();
  expectQueryFailures();
  // A failed query gives a truly empty list, without the default entry that stands for an empty
  // table. The two cases can therefore be told apart.
  EXPECT_TRUE(dh::getRoles().isEmpty());
  EXPECT_EQ(queryFailures(), QStringList{s("Error executing SQL: Database has not been initialized.")});
}

TEST_F(DatabaseListsTest, EventsThatHaveNotEndedThirtyAPage) {
  // 32 running events are one full page of 30 and a second page of 2.
  for (int i = 1; i <= 32; ++i) {
    insert(s("events"), {{s("id"), i}, {s("name"), s("Event %1").arg(i)}, {s("end_time"), s("2999-01-01 00:00:00")}});
  }
  // If ended events were not filtered out, this one would be a third row on page two.
  insert(s("events"), {{s("id"), 40}, {s("name"), s("Over")}, {s("end_time"), s("2000-01-01 00:00:00")}});
  EXPECT_EQ(dh::getEvents(1).size(), 30);
  // Page 0 holds a full page as well; it is not an error and does not come back empty.
  EXPECT_EQ(dh::getEvents(0).size(), 30);
  const DbRows second = dh::getEvents(2);
  EXPECT_EQ(column(second, "id"), (QStringList{s("31"), s("32")}));
  // The names and order of the columns are part of what callers get, so adding or moving a column
  // in the query shows up here.
  EXPECT_EQ(second[0].columns(), (QStringList{s("id"), s("name"), s("description"), s("single_scan_enabled"),
                                              s("start_time"), s("end_time"), s("ticketing_enabled")}));
}

TEST_F(DatabaseListsTest, QuestionnaireFieldsOfTheListedIds) {
  insert(s("activity_form_fields"), {{s("id"), 1}, {s("name"), s("temperature")}});
  insert(s("activity_form_fields"), {{s("id"), 3}, {s("name"), s("symptoms")}});
  insert(s("activity_form_fields"), {{s("id"), 4}, {s("name"), s("other")}});
  // Spaces around an id are ignored, and "x" matches no row without spoiling the other ids. Row 4
  // exists but is not listed, so it must stay out. The names are compared as a set because order
  // is not the point here.
  const QStringList names = column(dh::getQuestionnaireData(s("1; 3;x")), "name");
  EXPECT_EQ(QSet<QString>(names.begin(), names.end()), (QSet<QString>{s("temperature"), s("symptoms")}));
  EXPECT_TRUE(dh::getQuestionnaireData(s("")).isEmpty());
}

// A profile may name more questions than one "ID = ?" term per id can carry (SQLite refuses the
// nesting at about a thousand): two thousand come back, the rows of the same ids as that form
// brings for a short list, repeats and pieces that name no row included. At every length the
// questions come in the order the profile lists them (that form brings them by id), each once,
// where it first lists it.
TEST_F(DatabaseListsTest, QuestionnaireFieldsOfThousandsOfIdsComeBackAsTheShortListDid) {
  // One recursive statement writes the rows 1 to 2100, which is much quicker than 2100 inserts.
  // The upper limit matters below, where 2101 is used as an id without a row.
  db().rawUpdate(s("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2100) "
                   "INSERT INTO activity_form_fields (id, name) SELECT i, 'question ' || i FROM n"),
                 {});
  // An id past the 53 bits of a double.
  insert(s("activity_form_fields"), {{s("id"), Q_INT64_C(9007199254740993)}, {s("name"), s("large")}});

  // Mixes a repeated id (7), a word, an empty piece, a number written as "4.0", an id without a
  // row (2101) and the large id. Read as a double, 9007199254740993 would round to
  // 9007199254740992 and find nothing.
  const QString shortList = s("12; 7;x;3;7;4.0;;2101;9007199254740993;1");
  // The reference result, with one bound value per piece of the list. SQLite converts the text
  // "4.0" to the integer 4 when comparing it with the id column, while "x" and the empty text
  // equal no id.
  const DbRows termPerId = select(
      s("SELECT * FROM activity_form_fields WHERE (ID = ? OR ID = ? OR ID = ? OR ID = ? OR ID = ? OR ID = ? OR ID = ? "
        "OR ID = ? OR ID = ? OR ID = ?)"),
      {12, 7, s("x"), 3, 7, s("4.0"), s(""), 2101, Q_INT64_C(9007199254740993), 1});
  // Ten pieces leave six rows: 12, 7, 3, 4, the large id and 1. The repeat of 7 adds none, and
  // three pieces match nothing.
  ASSERT_EQ(termPerId.size(), 6);
  const QStringList sameRows = column(termPerId, "id");
  const QStringList read = column(dh::getQuestionnaireData(shortList), "id");
  // Compared as sets, because the reference query does not follow the order of the list; the next
  // check covers the order.
  EXPECT_EQ(QSet<QString>(read.begin(), read.end()), QSet<QString>(sameRows.begin(), sameRows.end()));
  EXPECT_EQ(read, (QStringList{s("12"), s("7"), s("3"), s("4"), s("9007199254740993"), s("1")}));

  // Each length listed from the highest id down, every third id moved to the front.
  for (const int length : {10, 100, 2000}) {
    SCOPED_TRACE(length);
    QStringList ids;
    // For length 10 this gives 3, 6, 9, 10, 8, 7, 5, 4, 2, 1. The multiples of three are prepended
    // on the way down and so end up ascending, while the rest descend. Sorting by id in either
    // direction would therefore not pass for the listed order.
    for (int id = length; id >= 1; --id) {
      if (id % 3 == 0) {
        ids.prepend(QString::number(id));
      } else {
        ids << QString::number(id);
      }
    }
    const DbRows fields = dh::getQuestionnaireData(ids.join(QLatin1Char(';')));
    EXPECT_EQ(column(fields, "id"), ids);
    // Must stop the test on a mismatch, since first() on an empty list is undefined behaviour.
    ASSERT_EQ(fields.size(), length);
    EXPECT_EQ(fields.first().value(s("name")).toString(), s("question ") + ids.first());
  }
}

// --- occupancy ----------------------------------------------------------------------------

class OccupancyTest : public DatabaseListsTest {
 protected:
  void SetUp() override {
    DatabaseListsTest::SetUp();
    // 35 people in zone 1, numbered so that a later arrival has a higher number.
    for (int i = 1; i <= 35; ++i) {
      // First names rise with the id and last names fall (user 1 is First01 Last35, user 33 is
      // First33 Last03), so sorting by one or the other starts at opposite ends. The zero padding
      // makes text order equal number order.
      insert(s("users"), {{s("id"), i}, {s("first_name"), s("First%1").arg(i, 2, 10, QLatin1Char('0'))},
                          {s("last_name"), s("Last%1").arg(36 - i, 2, 10, QLatin1Char('0'))}, {s("employee_no"), s("E%1").arg(i)}});
      insert(s("badges"), {{s("user_id"), i}, {s("badge_no"), s("B%1").arg(i, 3, 10, QLatin1Char('0'))}});
      // Users 1 to 33 are in zone 1, and 34 and 35 in zone 2. Zone 1 thus fills one page of 30 and
      // leaves three rows for the next. The minute equals the id, which makes the most recent
      // arrival the highest id.
      insert(s("users_last_zone"), {{s("user_id"), i}, {s("zone_id"), i <= 33 ? 1 : 2},
                                    {s("current_zone_timestamp"), s("2024-05-01 08:%1:00").arg(i, 2, 10, QLatin1Char('0'))}});
    }
    insert(s("pictures"), {{s("id"), 35}, {s("picture"), QByteArray("png35")}});
  }
  static QStringList users(const DbRows& rows) { return column(rows, "user_id"); }
};

TEST_F(OccupancyTest, PagesOfThirtyMostRecentFirst) {
  // The arguments are the zones, the sort, the search text and the page. An empty sort means the
  // default, latest arrival first.
  const DbRows first = dh::queryOccupancyUsers({1}, {}, {}, 1);
  ASSERT_EQ(first.size(), 30);
  EXPECT_EQ(first[0].value(s("user_id")).toLongLong(), 33);
  EXPECT_EQ(first[0].value(s("badge_no")).toString(), s("B033"));
  EXPECT_EQ(first[0].value(s("first_name")).toString(), s("First33"));
  EXPECT_EQ(users(dh::queryOccupancyUsers({1}, {}, {}, 0)), users(first));
  // Page two continues where the first stopped: 33 down to 4 are on page one, which leaves 3, 2
  // and 1.
  EXPECT_EQ(users(dh::queryOccupancyUsers({1}, {}, {}, 2)), (QStringList{s("3"), s("2"), s("1")}));
  // Both zones together hold 35 people, so 5 remain after the first 30.
  EXPECT_EQ(dh::queryOccupancyUsers({1, 2}, {}, {}, 2).size(), 5);
  // No zones means no people, not people from every zone.
  EXPECT_TRUE(dh::queryOccupancyUsers({}, {}, {}, 1).isEmpty());
  const DbRows zone2 = dh::queryOccupancyUsers({2}, {}, {}, 1);
  EXPECT_EQ(zone2[0].value(s("picture")).toByteArray(), QByteArray("png35"));
}

TEST_F(OccupancyTest, SortIsAColumnAndADirection) {
  using Column = dh::OccupancySort::Column;
  EXPECT_EQ(dh::OccupancySort().clause(), s("ORDER BY current_zone_timestamp DESC"));
  EXPECT_EQ((dh::OccupancySort{Column::lastName, false}.clause()), s("ORDER BY last_name ASC"));
  // Users 34 and 35 have the smaller last names Last02 and Last01 but are in zone 2, so user 33
  // leads in zone 1.
  EXPECT_EQ(users(dh::queryOccupancyUsers({1}, {Column::lastName, false}, {}, 1)).first(), s("33"));  // Last03
  EXPECT_EQ(users(dh::queryOccupancyUsers({1}, {Column::firstName, false}, {}, 1)).first(), s("1"));
  EXPECT_EQ(users(dh::queryOccupancyUsers({1}, {Column::currentZoneTimestamp, false}, {}, 1)).first(), s("1"));
}

TEST_F(OccupancyTest, SearchByBadgeOrEmployeeNumberOrName) {
  EXPECT_EQ(users(dh::queryOccupancyUsers({1, 2}, {}, s("B01"), 1)).size(), 10);  // B010..B019
  // Finds user 2, whose last name is Last34. User 34, First34 Last02, must not be found although
  // both pieces of the text occur somewhere in that name.
  EXPECT_EQ(users(dh::queryOccupancyUsers({1, 2}, {}, s("last 34"), 1)), (QStringList{s("2")}));
  // Employee numbers are not searched by default, and no badge or name matches "E3".
  EXPECT_EQ(users(dh::queryOccupancyUsers({1, 2}, {}, s("E3"), 1)), QStringList());
  run(prefs().setBool(s("search_employee_no_instead_of_badge_no"), true));
  // With the preference set, the same text finds E3 and E30 to E35, still latest arrival first.
  EXPECT_EQ(users(dh::queryOccupancyUsers({1, 2}, {}, s("E3"), 1)),
            (QStringList{s("35"), s("34"), s("33"), s("32"), s("31"), s("30"), s("3")}));
}

TEST_F(OccupancyTest, OccupantsAsRecordsWithoutTheRowsThatFail) {
  // The caller passes the function that turns a row into its own record type. QString is enough
  // here to see which rows were converted.
  const auto badgeOf = [](const DbRow& row) { return row.value(s("badge_no")).toString(); };
  EXPECT_EQ(dh::getOccupancyUsers<QString>({2}, {}, {}, 1, badgeOf), (QList<QString>{s("B035"), s("B034")}));
  // Throws for user 34 only, to show that one bad row costs just that row.
  const auto failing = [](const DbRow& row) -> QString {
    if (row.value(s("user_id")).toLongLong() == 34) throw std::invalid_argument("unreadable time");
    return row.value(s("badge_no")).toString();
  };
  // User 35 is still returned, and the skipped row leaves exactly one error report.
  EXPECT_EQ(dh::getOccupancyUsers<QString>({2}, {}, {}, 1, failing), QList<QString>{s("B035")});
  ASSERT_EQ(ErrorReportingService::instance().recentReports().size(), 1);
  EXPECT_EQ(ErrorReportingService::instance().recentReports()[0].message, s("getOccupancyUsers skipped a row"));
  // Now the query itself fails instead of a single conversion: the whole result is empty and the
  // report carries a different message.
  db().execute(s("DROP TABLE users_last_zone"));
  EXPECT_TRUE(dh::getOccupancyUsers<QString>({2}, {}, {}, 1, badgeOf).isEmpty());
  EXPECT_EQ(ErrorReportingService::instance().recentReports().last().message, s("getOccupancyUsers failed"));
}

// --- activity log and queue ---------------------------------------------------------------

TEST_F(DatabaseListsTest, RecentlyEnrolledAreTheLastDaysEnrolmentsNewestFirst) {
  // Taken once, so that at(n) gives the same text when rows are written and when they are compared
  // further down.
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // The format holds no zone marker, so the Z that marks the time as UTC is appended by hand.
  const auto at = [&now](int minutesAgo) -> QString {
    return now.addSecs(-60 * minutesAgo).toString(s("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char('Z');
  };
  insert(s("users"), {{s("id"), 1}, {s("first_name"), s("New")}, {s("last_name"), s("Person")}, {s("gender"), 2}});
  // Seven enrolments, 0 to 60 minutes old, all of one person.
  for (int i = 0; i < 7; ++i) {
    insert(s("activity_log"), {{s("request"), s("ENROLL_USER")}, {s("user_id"), 1}, {s("enter_exit"), 6}, {s("timestamp"), at(i * 10)}});
  }
  insert(s("activity_log"), {{s("request"), s("ACCESS")}, {s("user_id"), 1}, {s("enter_exit"), 1}, {s("timestamp"), at(1)}});
  insert(s("activity_log"), {{s("request"), s("ENROLL_USER")}, {s("user_id"), 1}, {s("enter_exit"), 6}, {s("timestamp"), at(25 * 60)}});
  const QList<UserInfo> users = dh::getRecentlyEnrolledUsers();
  // The list stops at five and has one entry per enrolment, so the same person may appear
  // repeatedly. Entries 0 to 4 are those from 0, 10, 20, 30 and 40 minutes ago.
  ASSERT_EQ(users.size(), 5);
  EXPECT_EQ(users[0].sFullNameFL, s("New Person"));
  EXPECT_EQ(users[0].gender, 2);
  EXPECT_EQ(users[0].validationStatus, ValidationStatus::USER_ENROLLED);
  EXPECT_EQ(users[0].timestamp, at(0));
  EXPECT_EQ(users[4].timestamp, at(40));
}

TEST_F(DatabaseListsTest, UsersOfOneGroupedPassage) {
  insert(s("users"), {{s("id"), 1}, {s("first_name"), s("Ada")}, {s("last_name"), s("Lovelace")}});
  insert(s("pictures"), {{s("id"), 1}, {s("picture"), QByteArray("ada")}});
  const QString t = s("2024-05-01 08:00:00.000Z");
  insert(s("activity_log"), {{s("request"), s("ACCESS")}, {s("user_id"), 1}, {s("enter_exit"), 22}, {s("timestamp"), t}, {s("status"), s("ACCESS_GRANTED")}});
  // User 2 has no row in users, yet the passage must still be listed.
  insert(s("activity_log"), {{s("request"), s("ACCESS")}, {s("user_id"), 2}, {s("enter_exit"), 22}, {s("timestamp"), t}});
  // Has the same time but another code, so it must not join the group: code and time together
  // identify a passage.
  insert(s("activity_log"), {{s("request"), s("ACCESS")}, {s("user_id"), 1}, {s("enter_exit"), 23}, {s("timestamp"), t}});
  const DbRows rows = dh::readActivityLogUsersByTime(22, t);
  ASSERT_EQ(rows.size(), 2);
  const QStringList names = column(rows, "name");
  // The joined name is empty for the person without a user row, while the separate name columns
  // fall back to "Unknown" and "User", as checked below.
  EXPECT_EQ(QSet<QString>(names.begin(), names.end()), (QSet<QString>{s("Lovelace, Ada"), s("")}));
  // The order of rows with the same timestamp is not relied on, so each row is recognised by its
  // user id.
  for (const DbRow& row : rows) {
    if (row.value(s("user_id")).toLongLong() == 1) {
      EXPECT_EQ(row.value(s("picture")).toByteArray(), QByteArray("ada"));
      EXPECT_EQ(row.value(s("validation_status")).toString(), s("ACCESS_GRANTED"));
    } else {
      EXPECT_EQ(row.value(s("first_name")).toString(), s("Unknown"));
      EXPECT_EQ(row.value(s("last_name")).toString(), s("User"));
    }
  }
}

TEST_F(DatabaseListsTest, LastScannedUserSkipsDoorChangesAndOtherCodesAndIsPublished) {
  // Declared before the subscription whose callback writes into it, so that it is destroyed after
  // the subscription.
  std::vector<ScannedUserData> published;
  auto subscription = ScannedUserImageStream::instance().scannedUserImageStream().listen(
      [&](const ScannedUserData& data) { published.push_back(data); });
  EXPECT_TRUE(dh::getLastScannedUserImage().isEmpty());
  // Events are processed before looking at the vector, so a delivery waiting in the event loop
  // would be noticed here.
  processEvents();
  EXPECT_TRUE(published.empty());

  insert(s("users"), {{s("id"), 1}, {s("gender"), 1}});
  insert(s("users"), {{s("id"), 2}, {s("gender"), 2}});
  insert(s("pictures"), {{s("id"), 1}, {s("picture"), QByteArray("one")}});
  insert(s("pictures"), {{s("id"), 2}, {s("picture"), QByteArray("two")}});
  // The oldest of the three rows is the only one that counts. The two later ones belong to user 2,
  // so a query that merely took the newest row would return "two".
  insert(s("activity_log"), {{s("request"), s("ACCESS")}, {s("user_id"), 1}, {s("enter_exit"), 15}, {s("timestamp"), s("2024-05-01 08:00:00")}});
  insert(s("activity_log"), {{s("request"), s("UPDATE_READER")}, {s("user_id"), 2}, {s("enter_exit"), 1}, {s("status"), s("99")}, {s("timestamp"), s("2024-05-01 09:00:00")}});
  insert(s("activity_log"), {{s("request"), s("MUSTER")}, {s("user_id"), 2}, {s("enter_exit"), 3}, {s("timestamp"), s("2024-05-01 10:00:00")}});
  EXPECT_EQ(dh::getLastScannedUserImage(), QByteArray("one"));
  processEvents();
  ASSERT_EQ(published.size(), 1U);
  EXPECT_EQ(published[0], (ScannedUserData{QByteArray("one"), 1}));
}

TEST_F(DatabaseListsTest, TheLastScannedPictureOfAPersonEnrolledHereOutlivesTheirUserRow) {
  // Enrolled here as person 7; a synchronisation has removed the user row, the photo row stays.
  insert(s("pictures"), {{s("id"), 7}, {s("picture"), QByteArray("zoe")}});
  insert(s("activity_log"), {{s("request"), s("ACCESS")}, {s("user_id"), 7}, {s("enter_exit"), 0}, {s("timestamp"), s("2024-05-01 08:00:00")}});
  // The picture has to be found through the log's user id alone. A query that required a row in
  // users would lose it.
  EXPECT_EQ(dh::getLastScannedUserImage(), QByteArray("zoe"));
}

TEST_F(DatabaseListsTest, QueueCountLeavesOutLocationReports) {
  for (const char* request : {"ACCESS", "READER_LOCATION", "UPDATE_READER", "READER_LOCATION"}) {
    insert(s("activity_queue"), {{s("request"), s(request)}});
  }
  EXPECT_EQ(dh::getActivityQueueCount(), 2);
}

// The waiting count against a count of the queue itself, after each way the queue changes.
class WaitingCountTest : public DatabaseListsTest {
 protected:
  // The request queue and the uploader are singletons that outlive a test, so they are reset
  // before and after each one to keep state from leaking into the next.
  void SetUp() override {
    DatabaseListsTest::SetUp();
    ServerEnqueueRequests::instance().reset();
    PostDataToServer::instance().reset();
    PostDataToServer::instance().setOptions({.postTimeoutMs = 5000, .checkTimeoutMs = 3000});
  }
  void TearDown() override {
    // Both are reset while the base fixture's database is still there; the base is torn down last.
    PostDataToServer::instance().reset();
    ServerEnqueueRequests::instance().reset();
    DatabaseListsTest::TearDown();
  }
  // Goes through the program's own enqueue path instead of a direct insert, so the count is tested
  // with the writes that really happen.
  static void enqueue(const char* request) {
    run(ServerEnqueueRequests::instance().enqueueServerRequest(ServerRequest(s(request))));
  }
  static qint64 counted() {
    // Counts the rows afresh each time. Without a result it gives -1, which no expected count
    // equals.
    return DatabaseInterface::firstIntValue(
               db().rawQuery(s("SELECT COUNT(*) FROM activity_queue WHERE request != 'READER_LOCATION'")))
        .value_or(-1);
  }
  // The kept count, checked against the queue's rows.
  static void expectWaiting(qint64 expected, const char* after) {
    SCOPED_TRACE(after);
    // Checks the expectation against the real rows first, then the kept count against the same
    // number. A failed ASSERT leaves only this helper, so the calling test goes on to its next
    // step.
    ASSERT_EQ(counted(), expected);
    EXPECT_EQ(dh::getActivityQueueCount(), expected);
  }
};

TEST_F(WaitingCountTest, FollowsTheQueueThroughWritesFailuresRestartsAndWipes) {
  expectWaiting(0, "an empty queue");
  for (const char* request : {"ACCESS", "READER_LOCATION", "LOGIN", "ACCESS", "READER_LOCATION"}) enqueue(request);
  expectWaiting(3, "the program's enqueue");
  // Kept in the file itself, beside the queue, rather than counted.
  EXPECT_EQ(DatabaseInterface::firstIntValue(db().rawQuery(s("SELECT n FROM activity_queue_waiting"))), 3);

  // A write cut short between the queue row and anything after it leaves neither behind.
  EXPECT_THROW(db().transaction([](TransactionInterface& transaction) {
    // The row is written before the exception leaves the callback. The rollback has to undo both
    // the row and the change it made to the count.
    transaction.rawUpdate(s("INSERT INTO activity_queue (request) VALUES ('ACCESS')"));
    throw std::runtime_error("power cut");
  }),
               std::runtime_error);
  expectWaiting(3, "a rolled-back write");

  // Only one row is a LOGIN, so the count drops from 3 to 2 although no row was added or removed.
  db().rawUpdate(s("UPDATE activity_queue SET request = 'READER_LOCATION' WHERE request = 'LOGIN'"), {});
  expectWaiting(2, "a row that became a location report");
  // MIN(id) picks exactly one of the three location reports, which brings the count back to 3.
  db().rawUpdate(s("UPDATE activity_queue SET request = 'ACCESS' WHERE id = (SELECT MIN(id) FROM activity_queue "
                   "WHERE request = 'READER_LOCATION')"),
                 {});
  expectWaiting(3, "a location report that became an activity");
  // Touches all five rows without changing their request, so the count must not move.
  db().rawUpdate(s("UPDATE activity_queue SET status = 'GRANTED'"), {});
  expectWaiting(3, "rows changed in other columns");

  // Stands in for a restart: the database object is dropped, given its collaborators again and
  // loaded from the same file, so the count has to come from what was stored.
  DatabaseUtils::instance().reset();
  DatabaseUtils::instance().setCollaborators({secureStore_, {}});
  loadDatabase();
  expectWaiting(3, "a restart");
  enqueue("ACCESS");
  expectWaiting(4, "an enqueue after the restart");

  // A file whose queue was written without the count kept (an older build, a restored copy).
  db().execute(s("DROP TRIGGER activity_queue_waiting_added"));
  enqueue("ACCESS");
  enqueue("ACCESS");
  // The two rows added without the trigger would leave a stored count at 4. The answer must still
  // be the real 4 + 2 = 6.
  expectWaiting(6, "rows queued while the count was not kept");
  enqueue("ACCESS");
  expectWaiting(7, "an enqueue once it is kept again");
  db().execute(s("DROP TABLE activity_queue_waiting"));
  expectWaiting(7, "a file without the count's table");

  // One statement removes every row at once, so the count has to follow bulk deletes as well as
  // single ones.
  db().rawDelete(s("DELETE FROM activity_queue"));
  expectWaiting(0, "the queue emptied");
  // Leaves one row waiting, so that the wipe has a count to bring back to zero.
  enqueue("ACCESS");
  run(dh::resetDatabase());
  expectWaiting(0, "the database wiped");
  enqueue("ACCESS");
  expectWaiting(1, "an enqueue into the new file");
}

// The upload takes the acknowledged rows off the queue: the count follows, location reports aside.
TEST_F(WaitingCountTest, AnUploadTakesItsRowsOffTheCount) {
  keltrin::sim::SimServer sim;
  keltrin::sim::SimServer::Options options;
  // The simulated server needs the same digest prefix and device credential as the program, or the
  // two sides would not agree on a request.
  options.digestPrefix = BuildSecrets::current().digestPrefix;
  options.deviceCredential = s("device-credential");
  ASSERT_TRUE(sim.start(options));
  keltrin::sim::ActivitiesEndpoint endpoint(sim);
  // Comes after start(), because the port is taken from the running server.
  run(ServerDetails::instance().setServerData(s("1.0.0"), s("guid-test"), s("127.0.0.1"), sim.port(), s("http"), true));
  run(ServerDetails::instance().setDeviceCredential(s("device-credential")));
  run(ServerDetails::instance().setServerVersion(s("4.2")));

  for (const char* request : {"ACCESS", "READER_LOCATION", "LOGIN"}) enqueue(request);
  // A pass may find another already running: pass again until the queue is empty.
  QDeadlineTimer deadline(20000);
  // Repeats until the queue is empty or 20 seconds have passed, so a failing upload ends in the
  // assertion below and not in an endless loop.
  while (DatabaseUtils::instance().hasRows(s("activity_queue")) && !deadline.hasExpired()) {
    run(PostDataToServer::instance().postNow());
    processEvents();
  }
  ASSERT_FALSE(DatabaseUtils::instance().hasRows(s("activity_queue")));
  EXPECT_FALSE(endpoint.uploads().isEmpty());
  // Three rows left the queue but only two were counted. Subtracting the location report as well
  // would give -1.
  expectWaiting(0, "the upload");
  enqueue("ACCESS");
  expectWaiting(1, "an enqueue after the upload");
  sim.stop();
}

TEST_F(DatabaseListsTest, ClearingTheActivityLog) {
  EXPECT_TRUE(dh::isActivityLogsEmpty());
  // The result tells whether anything was removed, so clearing an empty log gives false.
  EXPECT_FALSE(dh::clearActivityLogs());
  for (int i = 0; i < 12; ++i) {
    insert(s("activity_log"), {{s("request"), s("ACCESS")}, {s("timestamp"), s("2024-05-01 08:%1:00.000Z").arg(i, 2, 10, QLatin1Char('0'))}});
  }
  EXPECT_FALSE(dh::isActivityLogsEmpty());
  // The comparison is on text. The rows of 08:00 and 08:01 sort below the limit; the 08:02 row
  // ends in ".000Z", which makes it longer than the limit and therefore greater, so it stays.
  EXPECT_EQ(dh::deleteRecordsWithCount(s("timestamp < ? "), {s("2024-05-01 08:02:00")}), 2);
  EXPECT_EQ(dh::deleteRecordsWithCount(), 10);
  EXPECT_TRUE(dh::isActivityLogsEmpty());
  insert(s("activity_log"), {{s("request"), s("ACCESS")}});
  EXPECT_TRUE(dh::clearActivityLogs());

  DatabaseUtils::instance().reset();
  expectQueryFailures();
  // -1 marks a failure and differs from 0, which means that nothing matched.
  EXPECT_EQ(dh::deleteRecordsWithCount(), -1);
  EXPECT_FALSE(dh::clearActivityLogs());
  // On failure the log is reported as not empty, while the queue count falls back to 0.
  EXPECT_FALSE(dh::isActivityLogsEmpty());
  EXPECT_EQ(dh::getActivityQueueCount(), 0);
  // Clearing the log and deleting with a count report the same message, hence the repeat. The
  // queue count is missing from this list because its failure goes to the error reports.
  EXPECT_EQ(queryFailures(), (QStringList{s("Error clearing activity logs: Database has not been initialized."),
                                          s("Error clearing activity logs: Database has not been initialized."),
                                          s("Error checking activity log table: Database has not been initialized.")}));
  EXPECT_EQ(ErrorReportingService::instance().recentReports().last().message, s("getActivityQueueCount failed"));
}

// --- extra validations --------------------------------------------------------------------

class ExtraValidationsTest : public DatabaseListsTest {
 protected:
  // Builds the chain the look-up follows: user 1 is in group 2, the group may use reader 31 during
  // time zone 4, and reader 31 is the exit reader of door 3. The group has no row for entry reader
  // 30, so a match on the exit reader alone is enough.
  void SetUp() override {
    DatabaseListsTest::SetUp();
    insert(s("users"), {{s("id"), 1}});
    insert(s("groups"), {{s("id"), 2}});
    insert(s("groups_users"), {{s("group_id"), 2}, {s("user_id"), 1}});
    insert(s("doors"), {{s("id"), 3}, {s("external_entry_reader_id"), 30}, {s("external_exit_reader_id"), 31}});
    insert(s("timezones"), {{s("id"), 4}, {s("external_data"), s("office")}});
    insert(s("groups_readers"), {{s("group_id"), 2}, {s("reader_id"), 31}, {s("timezone_id"), 4}});
  }
  // The day is given as a column name; that column is set to 1 and the other days are left out.
  static void interval(qint64 timezone, const char* start, const char* end, const char* day) {
    insert(s("timezone_intervals"),
           {{s("timezone_id"), timezone}, {s("start_time"), s(start)}, {s("end_time"), s(end)}, {s(day), 1}});
  }
  // 1 May 2024 was a Wednesday; 5 May a Sunday.
  static void at(int day, int hour, int minute) {
    // The clock is fixed in local time, so the hours in these tests are wall-clock hours whatever
    // time zone the machine uses.
    app_testing::fixClock(QDateTime(QDate(2024, 5, day), QTime(hour, minute), Qt::LocalTime));
  }
};

TEST_F(ExtraValidationsTest, TheIntervalMustHaveStartedStrictlyBeforeNowAndNotEnded) {
  // The date of 1900 plays no part; only the time of day and the weekday column decide.
  interval(4, "1900-01-01 08:00:00", "1900-01-01 17:00:00", "wednesday");
  // Both ends are exclusive: 08:00 is too early and 08:01 counts, 16:59 counts and 17:00 is too
  // late.
  at(1, 8, 0);
  EXPECT_EQ(dh::getExtraValidations(3, 1), QString());
  at(1, 8, 1);
  EXPECT_EQ(dh::getExtraValidations(3, 1), s("office"));
  at(1, 16, 59);
  EXPECT_EQ(dh::getExtraValidations(3, 1), s("office"));
  at(1, 17, 0);
  EXPECT_EQ(dh::getExtraValidations(3, 1), QString());
  // Back inside the interval, so the empty results that follow come from the user and the door,
  // not from the hour.
  at(1, 12, 0);
  EXPECT_EQ(dh::getExtraValidations(3, 2), QString());  // another user
  EXPECT_EQ(dh::getExtraValidations(4, 1), QString());  // another door
}

TEST_F(ExtraValidationsTest, TodaysColumnDecidesOnSundayAsOnAnyDay) {
  // Uses the T separator and another date, both of which must read like the earlier form. Sunday
  // deserves its own test because day numbers differ: Qt counts it as 7, SQLite's %w as 0.
  interval(4, "2024-01-01T08:00:00", "2024-01-01T17:00:00", "sunday");
  at(5, 12, 0);
  EXPECT_EQ(dh::getExtraValidations(3, 1), s("office"));
  at(6, 12, 0);  // Monday
  EXPECT_EQ(dh::getExtraValidations(3, 1), QString());
}

TEST_F(ExtraValidationsTest, AnIntervalOfAnotherDayDoesNotCountToday) {
  // The time zone has an interval today (in the morning) and one on Thursday (afternoon).
  interval(4, "1900-01-01 06:00:00", "1900-01-01 07:00:00", "wednesday");
  interval(4, "1900-01-01 13:00:00", "1900-01-01 18:00:00", "thursday");
  // Wednesday 14:00 fits the hours of the Thursday interval and the day of the morning one. Hours
  // and day must match within one interval, so neither counts.
  at(1, 14, 0);
  EXPECT_EQ(dh::getExtraValidations(3, 1), QString());
  at(2, 14, 0);
  EXPECT_EQ(dh::getExtraValidations(3, 1), s("office"));
}

TEST_F(ExtraValidationsTest, AnUnreadableTimeEndsTheLookUp) {
  interval(4, "8 o'clock", "17:00", "wednesday");
  at(1, 12, 0);
  expectQueryFailures();
  // The parse error does not reach the caller: the result is empty, as when no interval applies,
  // and only the reported failure tells the difference.
  EXPECT_EQ(dh::getExtraValidations(3, 1), QString());
  ASSERT_EQ(queryFailures().size(), 1);
  EXPECT_TRUE(queryFailures()[0].startsWith(s("Exception in getExtraValidations: ")));
}

// --- name search --------------------------------------------------------------------------

TEST_F(DatabaseListsTest, NameSearchNormalisesAndSplitsIntoWords) {
  // Apostrophes and hyphens separate words, and the words are put in lower case.
  EXPECT_EQ(NameLookupService::tokens(s("O'Brien-Smith")), (QStringList{s("o"), s("brien"), s("smith")}));
  EXPECT_EQ(NameLookupService::tokens(s("  Mary\u2019Ann.  JONES`x ")), (QStringList{s("mary"), s("ann"), s("jones"), s("x")}));
  EXPECT_EQ(NameLookupService::normalizeName(s("Mary-Ann")), NameLookupService::normalizeName(s("mary ann")));
  EXPECT_TRUE(NameLookupService::tokens(s(" '-.` \u2018")).isEmpty());
}

TEST_F(DatabaseListsTest, NameSearchFindsAnyWordOnceEachUser) {
  insert(s("users"), {{s("id"), 1}, {s("first_name"), s("Liam")}, {s("last_name"), s("O'Brien-Smith")}, {s("company_id"), 4}});
  insert(s("users"), {{s("id"), 2}, {s("first_name"), s("Anna")}, {s("last_name"), s("Brienne")}, {s("employee_no"), s("X9")}});
  insert(s("users"), {{s("id"), 3}, {s("first_name"), s("Zed")}, {s("last_name"), s("Quux")}});
  insert(s("badges"), {{s("user_id"), 1}, {s("badge_no"), s("B-1")}});
  // A second badge would list user 1 twice if users were simply joined with their badges.
  insert(s("badges"), {{s("user_id"), 1}, {s("badge_no"), s("B-2")}});
  // Matches "brien" inside O'Brien-Smith as a word of its own and in Brienne as the start of one,
  // whatever the case.
  const QList<NameLookupUser> found = NameLookupService::instance().searchByNameOrEmail(s("BRIEN"));
  ASSERT_EQ(found.size(), 2);
  EXPECT_EQ(found[0].userId, 2);  // Brienne before O'Brien-Smith
  EXPECT_EQ(found[0].employeeNo, s("X9"));
  EXPECT_EQ(found[0].badgeNo, QString());
  EXPECT_EQ(found[0].companyId, -1);
  EXPECT_EQ(found[1].fullName(), s("Liam O'Brien-Smith"));
  EXPECT_EQ(found[1].companyId, 4);
  // Either of the two badges may be returned, so only the common beginning is checked.
  EXPECT_TRUE(found[1].badgeNo.startsWith(s("B-")));
  // The search also covers employee numbers, again regardless of case.
  EXPECT_EQ(NameLookupService::instance().searchByNameOrEmail(s("x9")).size(), 1);
}

TEST_F(DatabaseListsTest, NameSearchOfPunctuationOnlyRunsNoQuery) {
  DatabaseUtils::instance().reset();  // any query would now throw
  EXPECT_TRUE(NameLookupService::instance().searchByNameOrEmail(s("'-.")).isEmpty());
  // Shows that the empty result above came without a query: as soon as one real word is left, the
  // missing database is noticed.
  EXPECT_THROW(NameLookupService::instance().searchByNameOrEmail(s("a")), DatabaseNotInitialized);
}

// --- debug badges -------------------------------------------------------------------------

TEST_F(DatabaseListsTest, DebugBadgesComeFromUsersAndForMusterFromUnmusteredPeopleInHazardZones) {
  EXPECT_EQ(dh::getRandomBadgeNumberForDebug(), QString());
  insert(s("users"), {{s("id"), 1}});
  insert(s("users"), {{s("id"), 2}});
  insert(s("users"), {{s("id"), 3}});
  insert(s("badges"), {{s("user_id"), 1}, {s("badge_no"), s("B1")}});
  insert(s("badges"), {{s("user_id"), 2}, {s("badge_no"), s("B2")}});
  insert(s("badges"), {{s("user_id"), 3}, {s("badge_no"), s("B3")}});
  // This badge has no user, so the random pick must never return it.
  insert(s("badges"), {{s("user_id"), 99}, {s("badge_no"), s("orphan")}});
  EXPECT_TRUE((QStringList{s("B1"), s("B2"), s("B3")}).contains(dh::getRandomBadgeNumberForDebug()));

  insert(s("zones"), {{s("id"), 10}, {s("is_hazard_area"), 1}});
  insert(s("zones"), {{s("id"), 11}, {s("is_hazard_area"), 0}});
  insert(s("users_last_zone"), {{s("user_id"), 1}, {s("zone_id"), 10}});
  insert(s("users_last_zone"), {{s("user_id"), 2}, {s("zone_id"), 10}});
  insert(s("users_last_zone"), {{s("user_id"), 3}, {s("zone_id"), 11}});
  insert(s("muster_activities"), {{s("user_id"), 2}});
  // Leaves user_id NULL. In SQL a NULL among the values of a NOT IN makes the test never true, so
  // a careless query would leave nobody to pick.
  insert(s("muster_activities"), {{s("badge_no"), s("unknown badge")}});  // no user
  // Only user 1 qualifies: user 2 has mustered, and zone 11 of user 3 is not a hazard area. The
  // pick is random, so it is repeated to make a wrong candidate likely to show. Spaces and the "x"
  // in the list are ignored.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(dh::getRandomBadgeNumberForMusterDebug(s(" 10, 11,x")), s("B1"));
  EXPECT_EQ(dh::getRandomBadgeNumberForMusterDebug(s("11")), QString());
  // A list without any usable id gives an empty badge number, not a pick from all zones.
  EXPECT_EQ(dh::getRandomBadgeNumberForMusterDebug(s(" , ")), QString());
}

// --- demo mode ----------------------------------------------------------------------------

TEST_F(DatabaseListsTest, InDemoModeTheQueriesReadTheDemoDatabase) {
  // Written before the switch, so it goes into the real database and must not show up in the
  // queries that follow.
  insert(s("doors"), {{s("id"), 1}, {s("name"), s("Real door")}});
  DatabaseFfi& demo = enterDemoMode();
  // Rows for the demo database are written through the returned reference.
  demo.insert(s("doors"), {{s("id"), 2}, {s("name"), s("Demo door")}});
  demo.insert(s("activity_log"), {{s("request"), s("ACCESS")}});
  EXPECT_EQ(idsOf(dh::getDoors()), (QList<qint64>{2}));
  EXPECT_EQ(dh::findDoorByID(2).name, s("Demo door"));
  EXPECT_FALSE(dh::isActivityLogsEmpty());
  // Deleting follows the switch as well: it removes the one log row of the demo database.
  EXPECT_EQ(dh::deleteRecordsWithCount(), 1);
  EXPECT_EQ(DatabaseInterface::firstIntValue(select(s("SELECT COUNT(*) FROM doors"))), 1);
}

}  // namespace
}  // namespace ktr
