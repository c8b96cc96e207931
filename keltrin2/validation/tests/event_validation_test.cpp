// The event validator on the test site: who is on an event's list, single-scan and capped events,
// the unknown badge, the operator's own badge with its confirmation, and the override of a
// refusal; each with its status, sound, event activity row and "EVENT" activity.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "keltrin2/model/app_model.h"
#include "keltrin2/validation/event_validation.h"
#include "keltrin2/validation/tests/validation_test_world.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"

namespace ktr {
namespace {

using namespace validation_testing;

constexpr qint64 kGrace = 2;  // of company 4, in no group
const char* const kGraceBadgeNo = "GRACE-2";

// Grace joins the base world here, and the helpers split the work: begin() and listGroup() set up
// an event, scan() reads a badge, and eventRows() and reported() show what that read left in the
// two tables.
class EventValidationTest : public SoundingValidationTest {
 protected:
  void SetUp() override {
    SoundingValidationTest::SetUp();
    insert(s("users"),
           {{s("id"), kGrace}, {s("first_name"), s("Grace")}, {s("last_name"), s("Hopper")}, {s("company_id"), 4}});
    insert(s("badges"), {{s("id"), 200}, {s("user_id"), kGrace}, {s("badge_no"), s(kGraceBadgeNo)}});
  }
  // begin() writes to the model's single shared instance, which outlives the test. Without the
  // reset, the event of one test would still be the current one in the next.
  void TearDown() override {
    Model::instance().reset();
    SoundingValidationTest::TearDown();
  }

  // An event that has begun: the current one.
  static void begin(qint64 id, bool singleScan = false, bool capEnabled = false, qint64 cap = -1) {
    // The cap is stored even when capEnabled is false, so a test can tell a cap that is switched
    // off from a cap of -1, which stands for none.
    insert(s("events"), {{s("id"), id},
                         {s("name"), s("Event %1").arg(id)},
                         {s("single_scan_enabled"), singleScan ? 1 : 0},
                         {s("enable_max_users_validation"), capEnabled ? 1 : 0},
                         {s("max_allowed_users"), cap}});
    // scan() hands the validator no event id, so the event has to be current in the model as well
    // as stored in the table. The single-scan flag is set in both places and must agree, while the
    // cap is written to the row alone.
    Model::instance().currentEventsInfo =
        EventsInfo{.id = id, .name = s("Event %1").arg(id), .singleScanEnabled = singleScan};
  }
  // The default group is one Ada belongs to and Grace does not, so a call with the event id alone
  // admits Ada and still leaves Grace to be refused.
  static void listGroup(qint64 eventId, qint64 groupId = kGroup) {
    insert(s("events_groups"), {{s("event_id"), eventId}, {s("group_id"), groupId}});
  }

  // Each read gets a new validator, so whatever a second read knows of the first must come from
  // the database, the model or the logged-in user. The -1 stands for no searched user: the badge
  // was scanned.
  static std::optional<UserActivityObject> scan(const char* badge) {
    EventValidation validator;
    return run(validator.validateBadge(s(badge), -1));
  }

  // The order by id makes first() the oldest read and last() the newest, which the tests with
  // several reads rely on.
  static DbRows eventRows() {
    return select(
        s("SELECT event_id, reader_id, zone_id, badge_no, badge_id, valid, invalid_reason, user_id, "
          "user_name, search, created_locally, timestamp FROM event_activities ORDER BY id"));
  }
  // The queue holds other requests too, such as the "LOGOUT" of an operator who leaves, so the
  // count is taken for one kind of request at a time.
  static DbRows reported(const char* request = "EVENT") {
    return select(s("SELECT request, user_id, door_id, badge_no, enter_exit, status, message_content FROM "
                    "activity_queue WHERE request = ? ORDER BY id"),
                  {s(request)});
  }
};

// --- the event's list -------------------------------------------------------------------------

struct ListCase {
  const char* name;
  std::function<void(qint64 eventId)> list;  // puts Ada on the event's list, or not
  ValidationStatus status;
  const char* sound;
  const char* reason;   // the row's invalid_reason
  const char* content;  // the activity's message content up to the raw badge data
};

// GoogleTest finds this function through the type's namespace and prints the case by its name.
// Without it a failure would show the bytes of the struct.
void PrintTo(const ListCase& c, std::ostream* out) { *out << c.name; }

// The parameter is added through the interface class, so the same fixture can serve the plain
// TEST_F tests below as well.
class EventListTest : public EventValidationTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(EventListTest, AHolderIsAdmittedOnlyFromTheEventsList) {
  const ListCase& c = GetParam();
  begin(7);
  // The list is filled after the event has begun and before the read, so the validator has to look
  // it up when the badge is read.
  c.list(7);
  const std::optional<UserActivityObject> result = scan(kAdaBadgeNo);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->validationStatus, c.status);
  // Comparing the whole list also proves that the read made one sound and no second one.
  EXPECT_EQ(sounds(), QStringList{s(c.sound)});

  const DbRows rows = eventRows();
  ASSERT_EQ(rows.size(), 1);
  const DbRow& row = rows.first();
  EXPECT_EQ(row.value(s("event_id")).toLongLong(), 7);
  EXPECT_EQ(row.value(s("reader_id")).toLongLong(), kOwnReader);
  EXPECT_EQ(row.value(s("zone_id")).toLongLong(), -1);
  // The row identifies the badge by its number alone. The id stays -1 although the holder was
  // found through that badge.
  EXPECT_EQ(row.value(s("badge_id")).toLongLong(), -1);
  EXPECT_EQ(row.value(s("badge_no")).toString(), s(kAdaBadgeNo));
  EXPECT_EQ(row.value(s("user_id")).toLongLong(), kAda);
  // The name is stored as last name, line break, first name, so Ada Lovelace becomes two lines
  // with the last name on top.
  EXPECT_EQ(row.value(s("user_name")).toString(), s("Lovelace\nAda"));
  EXPECT_EQ(row.value(s("valid")).toLongLong(), c.status == ValidationStatus::ACCESS_GRANTED ? 1 : 0);
  EXPECT_EQ(row.value(s("invalid_reason")).toString(), s(c.reason));
  // This column holds the word "false" as text, unlike valid and created_locally, which are
  // compared as numbers.
  EXPECT_EQ(row.value(s("search")).toString(), s("false"));
  EXPECT_EQ(row.value(s("created_locally")).toLongLong(), 1);
  // The comparison is exact, so now() must give the same stored time here as it gave during the
  // scan.
  EXPECT_EQ(row.value(s("timestamp")).toString(), storedUtc(now()));

  const DbRows activities = reported();
  ASSERT_EQ(activities.size(), 1);
  // The case supplies the front part and the rest is common to all. An admission reads
  // ALLOW&event_id=7 and goes straight on to the raw badge data, while a refusal from the list
  // puts zone_id=-1 in between.
  EXPECT_EQ(activities.first().value(s("message_content")).toString(),
            s(c.content) + s("&raw_badge_data=ADA-1001&activity_form_data=&searched=false"));
  EXPECT_EQ(activities.first().value(s("status")).toString(), name(c.status));
  EXPECT_EQ(activities.first().value(s("enter_exit")).toLongLong(), 15);
  EXPECT_EQ(activities.first().value(s("door_id")).toLongLong(), kDoor);
  EXPECT_EQ(activities.first().value(s("user_id")).toLongLong(), kAda);
}

// The first three cases each give Ada a single link to event 7, so each proves that one kind of
// link is enough. The last two leave her without a link to that event.
INSTANTIATE_TEST_SUITE_P(
    Lists, EventListTest,
    ::testing::Values(
        ListCase{"in person",
                 [](qint64 id) {
                   addRow("events_users", {{s("event_id"), id}, {s("user_id"), kAda}});
                 },
                 ValidationStatus::ACCESS_GRANTED, SoundingValidationTest::kGranted, "ALLOW", "ALLOW&event_id=7"},
        ListCase{"through the company only",
                 [](qint64 id) {
                   // Ada moves to company 3 and only that company is listed, so neither her own
                   // entry nor her group can be what admits her.
                   runSql("UPDATE users SET company_id = 3 WHERE id = ?", {kAda});
                   addRow("events_companies", {{s("event_id"), id}, {s("company_id"), 3}});
                 },
                 ValidationStatus::ACCESS_GRANTED, SoundingValidationTest::kGranted, "ALLOW", "ALLOW&event_id=7"},
        ListCase{"through a group",
                 [](qint64 id) {
                   addRow("events_groups", {{s("event_id"), id}, {s("group_id"), kGroup}});
                 },
                 ValidationStatus::ACCESS_GRANTED, SoundingValidationTest::kGranted, "ALLOW", "ALLOW&event_id=7"},
        ListCase{"on another event's list",
                 [](qint64) {
                   // The entry belongs to event 8 while 7 is current. A look-up that forgot to
                   // compare the event id would admit her here.
                   addRow("events_users", {{s("event_id"), 8}, {s("user_id"), kAda}});
                 },
                 ValidationStatus::ACCESS_DENIED, SoundingValidationTest::kDenied, "Not on Event List",
                 "Not on Event List&event_id=7&zone_id=-1"},
        ListCase{"on no list", [](qint64) {}, ValidationStatus::ACCESS_DENIED, SoundingValidationTest::kDenied,
                 "Not on Event List", "Not on Event List&event_id=7&zone_id=-1"}),
    [](const ::testing::TestParamInfo<ListCase>& param) {
      // GoogleTest accepts only letters, digits and underscores in a test name, so "on another
      // event's list" becomes on_another_event_s_list. Two cases whose names differ only in
      // punctuation would collide.
      std::string text = param.param.name;
      // isalnum is undefined for negative values, which a plain char may hold, hence the cast.
      for (char& c : text) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return text;
    });

// --- single scan and the cap ------------------------------------------------------------------

TEST_F(EventValidationTest, ASingleScanEventAdmitsOnceAndCountsRefusedReadsToo) {
  begin(7, /*singleScan=*/true);
  listGroup(7);
  // This admission leaves the record that the next scan runs into; the two validators share
  // nothing else about the read.
  EXPECT_EQ(scan(kAdaBadgeNo)->validationStatus, ValidationStatus::ACCESS_GRANTED);
  const std::optional<UserActivityObject> again = scan(kAdaBadgeNo);
  EXPECT_EQ(again->validationStatus, ValidationStatus::ACCESS_DENIED);
  EXPECT_EQ(again->accessStatus, AccessStatus::priorEntryRecorded);

  // Grace is refused, then put on the list: her refused read was a read at the event.
  EXPECT_EQ(scan(kGraceBadgeNo)->accessStatus, AccessStatus::notOnEventList);
  // Being on the list now removes the first reason for refusal, so the next scan shows whether the
  // earlier refused read counts by itself.
  insert(s("events_users"), {{s("event_id"), 7}, {s("user_id"), kGrace}});
  EXPECT_EQ(scan(kGraceBadgeNo)->accessStatus, AccessStatus::priorEntryRecorded);

  // Another event of the same holder is another list.
  begin(9, /*singleScan=*/true);
  listGroup(9);
  EXPECT_EQ(scan(kAdaBadgeNo)->validationStatus, ValidationStatus::ACCESS_GRANTED);
  // Ada was admitted and refused at event 7, Grace was refused twice there, and Ada was admitted
  // at event 9: five reads and five activities, refusals included.
  EXPECT_EQ(reported().size(), 5);
}

TEST_F(EventValidationTest, ACapOfOneAdmitsOneHolderAndNoRescan) {
  begin(7, /*singleScan=*/false, /*capEnabled=*/true, /*cap=*/1);
  listGroup(7);
  // Grace is listed in person, so the only thing that can keep her out is the cap.
  insert(s("events_users"), {{s("event_id"), 7}, {s("user_id"), kGrace}});
  EXPECT_EQ(scan(kAdaBadgeNo)->validationStatus, ValidationStatus::ACCESS_GRANTED);
  EXPECT_EQ(scan(kGraceBadgeNo)->accessStatus, AccessStatus::maximumUsersEntered);
  const std::optional<UserActivityObject> rescan = scan(kAdaBadgeNo);
  // Ada is the one holder already admitted, yet her second read is refused as well: once the count
  // has reached the cap, having been admitted before gives no exemption.
  EXPECT_EQ(rescan->accessStatus, AccessStatus::maximumUsersEntered);
  // The first three fields are the reason, the event and the zone; the raw badge data after them
  // is left out of the comparison.
  EXPECT_EQ(reported().last().value(s("message_content")).toString().section(u'&', 0, 2),
            s("Maximum Users Entered&event_id=7&zone_id=-1"));

  // A cap that is switched off, or none (-1), admits everyone.
  for (const auto& [enabled, cap] : {std::pair{0, 1}, std::pair{1, -1}}) {
    // The two rounds use events 20 and 21, so the admissions of the first cannot count towards the
    // cap of the second.
    const qint64 id = 20 + enabled;
    begin(id, false, enabled == 1, cap);
    listGroup(id);
    insert(s("events_users"), {{s("event_id"), id}, {s("user_id"), kGrace}});
    EXPECT_EQ(scan(kAdaBadgeNo)->validationStatus, ValidationStatus::ACCESS_GRANTED) << id;
    // Grace is the second holder, so in the round with the switched-off cap of 1 this is the read
    // a working cap would refuse.
    EXPECT_EQ(scan(kGraceBadgeNo)->validationStatus, ValidationStatus::ACCESS_GRANTED) << id;
  }
}

// --- the unknown badge ------------------------------------------------------------------------

TEST_F(EventValidationTest, ABadgeOfNobodyIsRecordedAsUserNotFound) {
  begin(7);
  listGroup(7);
  const std::optional<UserActivityObject> result = scan("NOBODY-5");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->validationStatus, ValidationStatus::ACCESS_USER_NOT_FOUND);
  // An unknown badge has a sound of its own, the warning, which differs from the sound of a
  // refused holder.
  EXPECT_EQ(sounds(), QStringList{s(kWarning)});
  const DbRows rows = eventRows();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows.first().value(s("valid")).toLongLong(), 0);
  EXPECT_EQ(rows.first().value(s("invalid_reason")).toString(), s("User Not Found"));
  EXPECT_EQ(rows.first().value(s("user_id")).toLongLong(), -1);
  EXPECT_EQ(rows.first().value(s("badge_no")).toString(), s("NOBODY-5"));
  const DbRows activities = reported();
  ASSERT_EQ(activities.size(), 1);
  // Unlike a refusal from the list, this content has no zone_id between the event and the raw
  // badge data.
  EXPECT_EQ(activities.first().value(s("message_content")).toString(),
            s("User Not Found&event_id=7&raw_badge_data=NOBODY-5&activity_form_data=&searched=false"));
  EXPECT_EQ(activities.first().value(s("user_id")).toLongLong(), -1);
  EXPECT_EQ(activities.first().value(s("status")).toString(), s("ACCESS_USER_NOT_FOUND"));
}

// --- the operator's own badge -----------------------------------------------------------------

TEST_F(EventValidationTest, TheOperatorsOwnBadgeRecordsNothingUntilTheOperatorAnswers) {
  begin(7);
  listGroup(7);
  // The question needs all of this together: log-in in use, the confirmation switched on, and a
  // logged-in operator whose own badge is read.
  run(prefs().setBool(s("disable_login"), false));
  run(prefs().setBool(s("confirm_reader_logout"), true));
  LoginUserModel::current() = LoginUserModel{.userId = kAda, .badgeNo = s(kAdaBadgeNo)};

  const std::optional<UserActivityObject> asked = scan(kAdaBadgeNo);
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->readerLogoutStatus, ReaderLogoutStatus::CONFIRM_READER_LOGOUT);
  // The read stops before the list is checked, so the record carries no verdict yet, although
  // Ada's group is on the list and would admit her.
  EXPECT_EQ(asked->validationStatus, ValidationStatus::NOT_VALIDATED);
  EXPECT_TRUE(sounds().isEmpty());
  EXPECT_TRUE(eventRows().isEmpty());
  // The whole queue is checked here, not just the "EVENT" requests, so no activity of any kind may
  // come from the question alone.
  EXPECT_TRUE(select(s("SELECT id FROM activity_queue")).isEmpty());

  // "No": the read goes on as any other.
  EventValidation goingOn;
  // The answer goes to a new validator, so the record returned by the first scan has to carry all
  // that is needed to finish the read. The first flag is the operator's choice to log out.
  const std::optional<UserActivityObject> scanned = run(goingOn.processBadgeLogout(*asked, false, false));
  ASSERT_TRUE(scanned.has_value());
  EXPECT_EQ(scanned->readerLogoutStatus, ReaderLogoutStatus::NONE);
  EXPECT_EQ(scanned->validationStatus, ValidationStatus::ACCESS_GRANTED);
  EXPECT_EQ(sounds(), QStringList{s(kGranted)});
  EXPECT_EQ(eventRows().size(), 1);
  EXPECT_EQ(reported().size(), 1);
  EXPECT_TRUE(LoginUserModel::isLoggedIn());

  // "Log out": the log-out is reported and nobody is logged in; the read is not recorded.
  EventValidation leaving;
  // Ada is still logged in after "No", so this inner scan asks again and records nothing. Logging
  // out then returns an empty result, as there is no read left to show.
  EXPECT_FALSE(run(leaving.processBadgeLogout(*scan(kAdaBadgeNo), true, false)).has_value());
  EXPECT_FALSE(LoginUserModel::isLoggedIn());
  EXPECT_EQ(reported("LOGOUT").size(), 1);
  // Still one event row and one "EVENT" activity, both from the "No" answer above.
  EXPECT_EQ(eventRows().size(), 1);
  EXPECT_EQ(reported().size(), 1);
}

// --- the override ---------------------------------------------------------------------------------

TEST_F(EventValidationTest, AnOverriddenRefusalIsAnAdmissionThatKeepsItsReason) {
  // No list is filled for event 7, so Grace's read is certain to be refused and gives the record
  // to override.
  begin(7);
  const std::optional<UserActivityObject> refused = scan(kGraceBadgeNo);
  ASSERT_EQ(refused->accessStatus, AccessStatus::notOnEventList);
  sounds();
  // The refusal has already made its own sound; it is cleared so that the check below sees the
  // sound of the override alone.
  player->played.clear();

  EventValidation overriding;
  const UserActivityObject admitted = run(overriding.overrideEventDeniedResponse(*refused));
  EXPECT_EQ(admitted.validationStatus, ValidationStatus::ACCESS_GRANTED);
  // The record ends up granted by its validation status while its access status reads accessDenied
  // in place of notOnEventList. Code that wants the outcome has to look at the validation status.
  EXPECT_EQ(admitted.accessStatus, AccessStatus::accessDenied);
  EXPECT_TRUE(admitted.bAccessAllowed);
  EXPECT_EQ(sounds(), QStringList{s(kGranted)});

  const DbRows rows = eventRows();
  // The override adds a row and leaves that of the refusal in place, so the table shows both the
  // refusal and the admission after it.
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows.last().value(s("valid")).toLongLong(), 1);
  EXPECT_EQ(rows.last().value(s("invalid_reason")).toString(), s("Access Denied"));
  EXPECT_EQ(rows.last().value(s("user_id")).toLongLong(), kGrace);
  const DbRows activities = reported();
  ASSERT_EQ(activities.size(), 2);
  // The activity reads like that of an ordinary admission; it is the event row, valid with the
  // reason "Access Denied", that tells the two apart.
  EXPECT_EQ(activities.last().value(s("message_content")).toString(),
            s("ALLOW&event_id=7&raw_badge_data=GRACE-2&activity_form_data=&searched=false"));
  EXPECT_EQ(activities.last().value(s("status")).toString(), s("ACCESS_GRANTED"));
}

}  // namespace
}  // namespace ktr
