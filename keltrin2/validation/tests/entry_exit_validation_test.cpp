// The entry/exit validator: each way a read can go, with its status, its sound, the activity it
// records and the holder's move; the PIN and questionnaire answers; the silent form for group
// members; demo mode and the activity that cannot be written.

#include <gtest/gtest.h>

#include <functional>

#include "keltrin2/common/app_assets.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/ktr_door.h"
#include "keltrin2/model/login_user_model.h"
#include "keltrin2/sounds/media_player.h"
#include "keltrin2/sounds/validation_sounds.h"
#include "keltrin2/validation/entry_exit_validation.h"
#include "keltrin2/validation/tests/validation_test_world.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"

namespace ktr {
namespace {

using namespace validation_testing;

// The table of paths sets its cases up from outside the fixture.
PreferenceHelper& preferences() { return PreferenceHelper::instance(); }
// Writes straight to the server database through its singleton, because the set-up lambdas in
// kPaths are built before a fixture object exists and cannot reach its members.
void add(const char* table, const DbRow& row) { DatabaseUtils::instance().server().insert(s(table), row); }

// Adds to the sounding fixture a one-call read and two ways of looking at the recorded rows. The
// helpers are static, since they keep no state between calls; what a read leaves behind is in the
// database and in the player.
class EntryExitValidationTest : public SoundingValidationTest {
 protected:
  // Makes a new validator for the read, so nothing can carry over from one read to the next except
  // through the database and preferences. An empty optional means the read had no result to show,
  // as with a vehicle's tag or the operator's own badge.
  static std::optional<UserActivityObject> validate(const QString& raw, Mode mode,
                                                    EntryExitValidateOptions options = {}) {
    EntryExitValidation validator(mode);
    return run(validator.validateBadge(raw, -1, options));
  }
  // Leaves the id column out of the selection, so that a row of activity_queue and one of
  // activity_log can be compared as a whole. The table name goes in through arg because SQL
  // placeholders stand for values, not for table names.
  static DbRows rows(const char* table) {
    return select(s("SELECT request, user_id, door_id, badge_no, enter_exit, status, message_content FROM %1 "
                    "ORDER BY id")
                      .arg(s(table)));
  }
  // Keeps the ACCESS requests alone, as the same tables hold other requests too, such as the
  // LOGOUT an operator's own badge queues. Use rows() where a test has to show that nothing of any
  // kind was written.
  static DbRows accessRows(const char* table) {
    DbRows access;
    for (const DbRow& row : rows(table)) {
      if (row.value(s("request")).toString() == s("ACCESS")) access << row;
    }
    return access;
  }
};

// --- the ways a read goes -------------------------------------------------------------------

struct PathCase {
  const char* name;
  // Runs after the fixture's SetUp and before the read; nullptr leaves the world as the fixture
  // built it. The lambdas capture nothing, since the table outlives the individual tests.
  std::function<void()> setUp;
  const char* raw;
  Mode mode;
  ValidationStatus status;
  const char* sound;      // nullptr: none
  const char* content;    // the ACCESS activity's message content; nullptr: none recorded
  // 1 for going in and 0 for going out. It is compared only when content is set, so the 0 in the
  // rows without an activity is a filler.
  qint64 enterExit;       // of the activity
  // Ada's zone even where the badge read is not hers: after NOBODY-7 it has to be still -1.
  qint64 adaZoneAfter;    // -1: none
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PathCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

class EntryExitPathTest : public EntryExitValidationTest, public ::testing::WithParamInterface<PathCase> {};

// Runs one row of kPaths from read to record: first the status and sound, then the queued and
// logged activity, and last Ada's zone, which is checked whether or not something was recorded.
TEST_P(EntryExitPathTest, StatusSoundActivityAndLastZone) {
  const PathCase& c = GetParam();
  // Calling an empty std::function throws std::bad_function_call, and several cases have no
  // set-up.
  if (c.setUp) c.setUp();
  const std::optional<UserActivityObject> result = validate(s(c.raw), c.mode);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->validationStatus, c.status);
  // Compares the whole list, so a second sound fails the case just as a wrong or missing one does.
  EXPECT_EQ(sounds(), c.sound ? QStringList{s(c.sound)} : QStringList());

  const DbRows queued = accessRows("activity_queue");
  const DbRows logged = accessRows("activity_log");
  // A read that only leads to another step, or that fails on the door, must leave no access in
  // either table.
  if (c.content == nullptr) {
    EXPECT_TRUE(queued.isEmpty());
    EXPECT_TRUE(logged.isEmpty());
  } else {
    // An ASSERT rather than an EXPECT, because first() on an empty list is undefined and the test
    // must stop here.
    ASSERT_EQ(queued.size(), 1);
    const DbRow& row = queued.first();
    EXPECT_EQ(row.value(s("message_content")).toString(), s(c.content));
    EXPECT_EQ(row.value(s("status")).toString(), name(c.status));
    EXPECT_EQ(row.value(s("enter_exit")).toLongLong(), c.enterExit);
    EXPECT_EQ(row.value(s("door_id")).toLongLong(), kDoor);
    // The text as it was read, which is recorded for an unknown badge as well.
    EXPECT_EQ(row.value(s("badge_no")).toString(), s(c.raw));
    // The log row is the queued row.
    ASSERT_EQ(logged.size(), 1);
    // Equal in the seven columns that rows() selects; the ids are not part of the comparison.
    EXPECT_EQ(logged.first(), row);
    // The record is the result's text with three fields appended. For the counted access that is
    // ALLOW&poly_table=2&poly_id=9&count=1 followed by &raw_badge_data=ADA-1001, an empty
    // activity_form_data and searched=false.
    EXPECT_EQ(result->messageContent + s("&raw_badge_data=") + s(c.raw) + s("&activity_form_data=&searched=false"),
              row.value(s("message_content")).toString())
        << "the access text is the result's message content";
  }
  // Denials are covered too: a refused holder keeps the zone she had, which is kLab in the
  // anti-passback case and -1 where she had none.
  EXPECT_EQ(database_helper::findUserZoneID(kAda), c.adaZoneAfter);
}

// Each row is a complete case in the order of PathCase's fields: name, set-up, raw read, mode,
// status, sound, content, direction, zone afterwards. Cases with a nullptr content are the ones
// that must record no access. The array has to stand above the INSTANTIATE line that reads it.
const PathCase kPaths[] = {
    {"a plain grant", nullptr, kAdaBadgeNo, Mode::entry, ValidationStatus::ACCESS_GRANTED, kGranted,
     "ALLOW&raw_badge_data=ADA-1001&activity_form_data=&searched=false", 1, kLab},
    {"a grant on exit plays the grant's sound", nullptr, kAdaBadgeNo, Mode::exit, ValidationStatus::ACCESS_GRANTED,
     kGranted, "ALLOW&raw_badge_data=ADA-1001&activity_form_data=&searched=false", 0, kLobby},
    {"an unknown badge", nullptr, "NOBODY-7", Mode::entry, ValidationStatus::ACCESS_USER_NOT_FOUND, kWarning,
     "Access Denied - User Not Found&raw_badge_data=NOBODY-7&activity_form_data=&searched=false", 1, -1},
    {"a grant with a warning",
     [] {
       // Ada is already in the zone she asks to enter, which is what anti-passback objects to.
       // With the soft switch on as well, the objection becomes a warning and she is let through.
       putAdaIn(kLab);
       run(preferences().setBool(s("anti_passback_enabled"), true));
       run(preferences().setBool(s("soft_anti_passback_enabled"), true));
     },
     kAdaBadgeNo, Mode::entry, ValidationStatus::ACCESS_GRANTED_WITH_WARNING, kWarning,
     "WARN=  Soft Anti-Passback&raw_badge_data=ADA-1001&activity_form_data=&searched=false", 1, kLab},
    {"anti-passback",
     [] {
       // The same start as the case before but without the soft switch, so the read is refused.
       // The kLab expected afterwards is where she already was, not a move.
       putAdaIn(kLab);
       run(preferences().setBool(s("anti_passback_enabled"), true));
     },
     kAdaBadgeNo, Mode::entry, ValidationStatus::ACCESS_DENIED, kDenied,
     "Access Denied - Anti-Passback Violation&raw_badge_data=ADA-1001&activity_form_data=&searched=false", 1, kLab},
    {"a rule refuses", [] { setMethods("zones"); }, kAdaBadgeNo, Mode::entry, ValidationStatus::ACCESS_DENIED, kDenied,
     "Access Denied - To Zone&raw_badge_data=ADA-1001&activity_form_data=&searched=false", 1, -1},
    {"a badge marked invalid, its reason escaped",
     [] { runSql("UPDATE badges SET invalid = ? WHERE id = ?", {s("Lost & found\r\nbox"), kAdaBadge}); }, kAdaBadgeNo,
     Mode::entry, ValidationStatus::ACCESS_DENIED, kDenied,
     "Access Denied - Lost %26 found%0D%0Abox&raw_badge_data=ADA-1001&activity_form_data=&searched=false", 1, -1},
    {"a counted access carries its counter",
     [] {
       // The counter's fields stand between ALLOW and &raw_badge_data. With a maximum of 5 the
       // access is within the limit, and it travels with count=1.
       setMethods("user_access_count");
       run(preferences().setString(s("user_access_count_validation_settings"),
                             s(R"({"enabled":true,"access_type":2,"max_access_count":5})")));
     },
     kAdaBadgeNo, Mode::entry, ValidationStatus::ACCESS_GRANTED, kGranted,
     "ALLOW&poly_table=2&poly_id=9&count=1&raw_badge_data=ADA-1001&activity_form_data=&searched=false", 1, kLab},
    {"automatic, from the door's inner zone: out", [] { putAdaIn(kLab); }, kAdaBadgeNo, Mode::autoEntryExit,
     ValidationStatus::ACCESS_GRANTED, kGranted, "ALLOW&raw_badge_data=ADA-1001&activity_form_data=&searched=false", 0,
     kLobby},
    {"automatic, from nowhere: in", nullptr, kAdaBadgeNo, Mode::autoEntryExit, ValidationStatus::ACCESS_GRANTED,
     kGranted, "ALLOW&raw_badge_data=ADA-1001&activity_form_data=&searched=false", 1, kLab},
    {"no current door", [] { run(preferences().setInt(s("current_door_id"), 404)); }, kAdaBadgeNo, Mode::entry,
     ValidationStatus::NO_BADGE_DATA, kWarning, nullptr, 0, -1},
    {"a door without the zone entered", [] { runSql("UPDATE doors SET zone_2_id = -1 WHERE id = ?", {kDoor}); },
     kAdaBadgeNo, Mode::entry, ValidationStatus::NO_BADGE_DATA, kWarning, nullptr, 0, -1},
    {"a PIN to enter first",
     [] {
       // The method turns the check on, and clearing pin_exempt makes sure the badge is not
       // excused from it. The read then stops at the question: no sound, no activity and no move.
       setMethods("pin_check");
       runSql("UPDATE badges SET pin_exempt = 0 WHERE id = ?", {kAdaBadge});
     },
     kAdaBadgeNo, Mode::entry, ValidationStatus::VERIFY_USER_PIN, nullptr, nullptr, 0, -1},
    {"a badge without the PIN the reader requires",
     [] {
       // pin_not_optional is what turns a missing PIN into an immediate, recorded denial. With
       // pin_check alone the holder would still be asked, as
       // AHolderWithoutAStoredPinIsNotLetInByAnEmptyOne shows.
       setMethods("pin_check;pin_not_optional");
       runSql("UPDATE badges SET pin_exempt = 0, pin = '' WHERE id = ?", {kAdaBadge});
     },
     kAdaBadgeNo, Mode::entry, ValidationStatus::ACCESS_DENIED, kDenied,
     "Access Denied - PIN Required&raw_badge_data=ADA-1001&activity_form_data=&searched=false", 1, -1},
    {"the questionnaire first", [] { run(preferences().setBool(s("enable_form_field_on_entry"), true)); }, kAdaBadgeNo,
     Mode::entry, ValidationStatus::QUESTIONNAIRE_COMPLETION_REQUIRED, nullptr, nullptr, 0, -1},
    {"a door's tag",
     [] {
       // Badge 600 has no user; it counts as a door's tag because door 6 names it in badge_id.
       // Reading it changes the door and records no access.
       add("badges", {{s("id"), 600}, {s("badge_no"), s("TAG-BAY")}});
       add("doors", {{s("id"), 6}, {s("name"), s("Loading bay")}, {s("badge_id"), 600}});
     },
     "TAG-BAY", Mode::entry, ValidationStatus::DOOR_CHANGED, kWarning, nullptr, 0, -1},
};

// ValuesIn copies the table, and each row becomes a test with its own fixture, so the preferences
// and rows one case sets up need no undoing by the next, as far as SetUp rebuilds them.
INSTANTIATE_TEST_SUITE_P(Paths, EntryExitPathTest, ::testing::ValuesIn(kPaths));

// Both failures share the status NO_BADGE_DATA with the table's door cases, so the texts are what
// tells the operator which one it is.
TEST_F(EntryExitValidationTest, ADoorFailureSaysWhatIsWrongWithTheDoor) {
  run(prefs().setInt(s("current_door_id"), 404));
  const std::optional<UserActivityObject> noDoor = validate(s(kAdaBadgeNo), Mode::entry);
  ASSERT_TRUE(noDoor.has_value());
  EXPECT_EQ(noDoor->messageContent, s("Door not selected"));
  EXPECT_EQ(noDoor->message, s("Check the door configuration"));

  // The first half left 404 selected. Without the real door back, the second read would fail on
  // the missing door and never get to its zones.
  run(prefs().setInt(s("current_door_id"), kDoor));
  // An exit leads from zone_2 to zone_1, so here zone_1 is the end zone. The table's case removes
  // zone_2, the end zone of an entry.
  execute("UPDATE doors SET zone_1_id = -1 WHERE id = ?", {kDoor});
  const std::optional<UserActivityObject> noZone = validate(s(kAdaBadgeNo), Mode::exit);
  ASSERT_TRUE(noZone.has_value());
  EXPECT_EQ(noZone->validationStatus, ValidationStatus::NO_BADGE_DATA);
  EXPECT_EQ(noZone->messageContent, s("Invalid end zone"));
}

// Fills in the optional details around a plain grant and follows them into the result: joined
// names, ids, the caller's options and a line from a configured query.
TEST_F(EntryExitValidationTest, TheResultCarriesWhatTheScreenShows) {
  execute("UPDATE users SET company_id = 3, host_id = 2, created_locally = 0 WHERE id = ?", {kAda});
  // The row that host_id = 2 points to; the result's hostName is made from it.
  insert(s("users"), {{s("id"), 2}, {s("first_name"), s("Grace")}, {s("last_name"), s("Hopper")}});
  run(prefs().setBool(s("custom_display_sql1_enabled"), true));
  // SCANNED_BADGE_NO is replaced by the number read before the query runs. The text becomes 'Badge
  // ' || 'ADA-1001', which SQL joins to Badge ADA-1001.
  run(prefs().setString(s("custom_display_sql1"), s("SELECT 'Badge ' || 'SCANNED_BADGE_NO' FROM users")));
  const std::optional<UserActivityObject> result =
      validate(s(kAdaBadgeNo), Mode::entry, {.bSearched = true, .idExpirationDate = s("2030-01-01")});
  ASSERT_TRUE(result.has_value());
  // The holder's name comes last name first on two lines, while the host's is first name first on
  // one line.
  EXPECT_EQ(result->userName, s("Lovelace\nAda"));
  EXPECT_EQ(result->companyId, 3);
  EXPECT_EQ(result->hostName, s("Grace Hopper"));
  EXPECT_EQ(result->doorId, kDoor);
  EXPECT_EQ(result->readerId, kOwnReader);
  EXPECT_EQ(result->zoneId, kLab);
  EXPECT_EQ(result->mode, Mode::entry);
  EXPECT_TRUE(result->bSearched);
  EXPECT_EQ(result->idExpirationDate, s("2030-01-01"));
  EXPECT_EQ(result->customDisplay1, s("Badge ADA-1001"));
  ASSERT_EQ(accessRows("activity_queue").size(), 1);
  // bSearched reaches the record as well as the result, as the last field of the text.
  EXPECT_TRUE(accessRows("activity_queue").first().value(s("message_content")).toString().endsWith(s("&searched=true")));
}

// --- the PIN and the questionnaire ----------------------------------------------------------

class PinTest : public EntryExitValidationTest {
 protected:
  // The base class has to build the world first, since the method setting and the badge row
  // changed here belong to it. Ada is then asked for her PIN on a normal read.
  void SetUp() override {
    EntryExitValidationTest::SetUp();
    setMethods("pin_check");
    execute("UPDATE badges SET pin_exempt = 0 WHERE id = ?", {kAdaBadge});
  }
  // Every console line written meanwhile.
  static QStringList linesWhile(const std::function<void()>& action) {
    // A Qt message handler is a plain function pointer, so the lambda cannot capture the list. The
    // static pointer is how it reaches it.
    static QStringList* lines = nullptr;
    QStringList collected;
    lines = &collected;
    // While this handler is installed, messages go into the list instead of to the handler before
    // it, which is kept so it can be put back.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
      if (lines) *lines << m;
    });
    action();
    // The former handler returns before the pointer is cleared, and the pointer is cleared because
    // it refers to a local that ends with this call.
    qInstallMessageHandler(previous);
    lines = nullptr;
    return collected;
  }
};

// Each turn goes through two steps: the read, which must only ask, and the answer, which must
// decide, sound and record exactly once. The lines logged during the answer are searched for the
// PIN.
TEST_F(PinTest, NothingIsRecordedUntilThePinAndTheAnswerDecides) {
  struct Case {
    const char* typed;
    ValidationStatus status;
    const char* sound;
    const char* content;
    qint64 adaZoneAfter;
  };
  // The second case shows that blanks around the PIN are ignored: " 4321 " passes just as 4321
  // does. A wrong PIN and an empty one end in the same denial.
  const Case cases[] = {
      {"4321", ValidationStatus::ACCESS_GRANTED, kGranted, "ALLOW", kLab},
      {" 4321 ", ValidationStatus::ACCESS_GRANTED, kGranted, "ALLOW", kLab},
      {"0000", ValidationStatus::ACCESS_DENIED, kDenied, "Access Denied - PIN Validation Failed", -1},
      {"", ValidationStatus::ACCESS_DENIED, kDenied, "Access Denied - PIN Validation Failed", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // All turns share one fixture. Without this clearing, the second turn would find two queued
    // rows, and the denied ones would find Ada still in kLab from the grants before them.
    execute("DELETE FROM activity_queue");
    execute("DELETE FROM activity_log");
    execute("DELETE FROM users_last_zone");
    player->played.clear();

    const std::optional<UserActivityObject> asked = validate(s(kAdaBadgeNo), Mode::entry);
    ASSERT_TRUE(asked.has_value());
    ASSERT_EQ(asked->validationStatus, ValidationStatus::VERIFY_USER_PIN);
    EXPECT_TRUE(accessRows("activity_queue").isEmpty());
    EXPECT_TRUE(sounds().isEmpty());

    UserActivityObject answered;
    const QStringList lines = linesWhile([&] {
      // The result screen makes a validator of its own for the answer.
      EntryExitValidation validator(Mode::entry);
      answered = run(validator.processPinValidation(*asked, s(c.typed)));
      // Runs pending events while the handler is still in place, so lines logged from queued work
      // are caught too.
      app_testing::processEvents();
    });
    EXPECT_EQ(answered.validationStatus, c.status);
    EXPECT_EQ(sounds(), QStringList{s(c.sound)});
    const DbRows queued = accessRows("activity_queue");
    ASSERT_EQ(queued.size(), 1);
    EXPECT_EQ(queued.first().value(s("message_content")).toString(),
              s(c.content) + s("&raw_badge_data=ADA-1001&activity_form_data=&searched=false"));
    EXPECT_EQ(database_helper::findUserZoneID(kAda), c.adaZoneAfter);
    // Skipped when nothing was typed. Otherwise each line is checked for both PINs, so a wrong
    // answer must not bring the stored 4321 into the log either.
    if (*c.typed != '\0') {
      for (const QString& line : lines) EXPECT_FALSE(line.contains(s("4321")) || line.contains(s("0000"))) << line.toStdString();
    }
  }
}

// An empty stored PIN and an empty answer are equal as texts, so a bare comparison would let the
// holder in. Three blanks are tried as well, since blanks around an answer are dropped.
TEST_F(PinTest, AHolderWithoutAStoredPinIsNotLetInByAnEmptyOne) {
  // The door checks PINs without making them compulsory, so a holder without one is still asked.
  execute("UPDATE badges SET pin = '' WHERE id = ?", {kAdaBadge});
  for (const char* typed : {"", "   "}) {
    SCOPED_TRACE(std::string("typed '") + typed + "'");
    // Clearing the queue is enough here: both turns are denied, so Ada's zone stays -1, and the
    // log is not looked at.
    execute("DELETE FROM activity_queue");
    const std::optional<UserActivityObject> asked = validate(s(kAdaBadgeNo), Mode::entry);
    ASSERT_TRUE(asked.has_value());
    ASSERT_EQ(asked->validationStatus, ValidationStatus::VERIFY_USER_PIN);

    EntryExitValidation validator(Mode::entry);
    const UserActivityObject answered = run(validator.processPinValidation(*asked, s(typed)));
    EXPECT_EQ(answered.accessStatus, AccessStatus::pinAuthFailed);
    EXPECT_FALSE(answered.bAccessAllowed);
    EXPECT_EQ(answered.validationStatus, ValidationStatus::ACCESS_DENIED);
    EXPECT_EQ(database_helper::findUserZoneID(kAda), -1);
    const DbRows queued = accessRows("activity_queue");
    ASSERT_EQ(queued.size(), 1);
    // The & at the end of the prefix shows that the reason stops there and the next field follows.
    EXPECT_TRUE(queued.first().value(s("message_content")).toString().startsWith(s("Access Denied - PIN Validation Failed&")));
  }
}

// The direction is resolved from Ada's zone at the read and has to survive the PIN step, although
// the validator for the answer is again made for the automatic mode.
TEST_F(PinTest, TheAnswerOfAnAutomaticReadKeepsTheDirectionItResolved) {
  putAdaIn(kLab);
  // Only the exit's questionnaire is turned on, so being asked for it proves the direction was
  // kept. An answer handled as an entry would not call for this form.
  run(prefs().setBool(s("enable_form_field_on_exit"), true));
  const std::optional<UserActivityObject> asked = validate(s(kAdaBadgeNo), Mode::autoEntryExit);
  ASSERT_TRUE(asked.has_value());
  ASSERT_EQ(asked->mode, Mode::exit);
  // The screen's validator for the answer is made for the automatic mode; the exit's
  // questionnaire still comes before the exit is recorded.
  EntryExitValidation validator(Mode::autoEntryExit);
  // The PIN is right, yet this answer only leads on to the questionnaire. The exit must not be in
  // the queue before that is completed.
  const UserActivityObject answered = run(validator.processPinValidation(*asked, s("4321")));
  EXPECT_EQ(answered.validationStatus, ValidationStatus::QUESTIONNAIRE_COMPLETION_REQUIRED);
  EXPECT_TRUE(accessRows("activity_queue").isEmpty());
}

// The read stops at the questionnaire, and processQuestionnaireResult then finishes it from the
// result of the form, recording one access whichever way the answer went.
TEST_F(EntryExitValidationTest, TheQuestionnairesAnswerDecidesAndTravelsWithTheActivity) {
  run(prefs().setBool(s("enable_form_field_on_entry"), true));
  struct Case {
    const char* name;
    QuestionnaireResult result;
    ValidationStatus status;
    const char* content;
    qint64 adaZoneAfter;
  };
  // The result holds whether the holder may pass, the form's data and the reason for a refusal.
  // The data is recorded as given, also on a refusal, while the reason is escaped: "Not fit &
  // well" becomes Not fit %26 well. A skipped form passes with empty data.
  const Case cases[] = {
      {"answered", {true, s("q1=Yes;q2=No"), QString()}, ValidationStatus::ACCESS_GRANTED,
       "ALLOW&raw_badge_data=ADA-1001&activity_form_data=q1=Yes;q2=No&searched=false", kLab},
      {"skipped", {true, QString(), QString()}, ValidationStatus::ACCESS_GRANTED,
       "ALLOW&raw_badge_data=ADA-1001&activity_form_data=&searched=false", kLab},
      {"refused", {false, s("q1=No"), s("Not fit & well")}, ValidationStatus::ACCESS_DENIED,
       "Access Denied - Not fit %26 well&raw_badge_data=ADA-1001&activity_form_data=q1=No&searched=false", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    execute("DELETE FROM activity_queue");
    execute("DELETE FROM activity_log");
    // Without this, the refused turn would find Ada in kLab from the turns before it instead of at
    // -1.
    execute("DELETE FROM users_last_zone");
    const std::optional<UserActivityObject> asked = validate(s(kAdaBadgeNo), Mode::entry);
    ASSERT_TRUE(asked.has_value());
    ASSERT_EQ(asked->validationStatus, ValidationStatus::QUESTIONNAIRE_COMPLETION_REQUIRED);
    ASSERT_TRUE(accessRows("activity_queue").isEmpty());

    EntryExitValidation validator(Mode::entry);
    const UserActivityObject answered = run(validator.processQuestionnaireResult(*asked, c.result));
    EXPECT_EQ(answered.validationStatus, c.status);
    const DbRows queued = accessRows("activity_queue");
    ASSERT_EQ(queued.size(), 1);
    EXPECT_EQ(queued.first().value(s("message_content")).toString(), s(c.content));
    EXPECT_EQ(database_helper::findUserZoneID(kAda), c.adaZoneAfter);
  }
}

// --- without recording -----------------------------------------------------------------------

TEST_F(EntryExitValidationTest, AGroupMembersCheckRecordsAndPlaysNothing) {
  insert(s("users"), {{s("id"), 2}, {s("first_name"), s("Bob")}});
  // Bob's badge is known but marked invalid, which gives the denial among the three outcomes
  // below.
  insert(s("badges"), {{s("id"), 200}, {s("user_id"), 2}, {s("badge_no"), s("BOB-1")}, {s("invalid"), s("Lost")}});
  struct Case {
    const char* raw;
    ValidationStatus status;
  };
  for (const Case& c : {Case{kAdaBadgeNo, ValidationStatus::ACCESS_GRANTED},
                        Case{"BOB-1", ValidationStatus::ACCESS_DENIED},
                        Case{"NOBODY", ValidationStatus::ACCESS_USER_NOT_FOUND}}) {
    SCOPED_TRACE(c.raw);
    // With bProcessUserResult off the validator still decides, but does not act on the decision.
    const std::optional<UserActivityObject> result = validate(s(c.raw), Mode::entry, {.bProcessUserResult = false});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->validationStatus, c.status);
  }
  EXPECT_TRUE(sounds().isEmpty());
  // Uses rows() rather than accessRows(), so a request of another kind would fail the test too.
  EXPECT_TRUE(rows("activity_queue").isEmpty());
  EXPECT_TRUE(rows("activity_log").isEmpty());
  // Ada's read was granted and still must not move her, unlike a normal grant.
  EXPECT_EQ(database_helper::findUserZoneID(kAda), -1);
}

// Turning off the queueing is narrower than turning off bProcessUserResult: the sound is played
// and the holder moves, and only the activity is left out.
TEST_F(EntryExitValidationTest, AValidatorThatQueuesNothingStillDecidesAndMovesTheHolder) {
  EntryExitValidation validator(Mode::entry, /*shouldEnqueueServerRequest=*/false);
  const std::optional<UserActivityObject> result = run(validator.validateBadge(s(kAdaBadgeNo), -1));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->validationStatus, ValidationStatus::ACCESS_GRANTED);
  EXPECT_EQ(sounds(), QStringList{s(kGranted)});
  EXPECT_TRUE(rows("activity_queue").isEmpty());
  EXPECT_EQ(database_helper::findUserZoneID(kAda), kLab);
}

TEST_F(EntryExitValidationTest, InDemoModeTheActivityStaysInTheDemoHistory) {
  // Demo mode works on a database of its own, so the zones, door, holder and badge the read needs
  // are inserted there again.
  DatabaseFfi& demo = enterDemoMode();
  demo.insert(s("zones"), {{s("id"), kLobby}, {s("name"), s("Lobby")}});
  demo.insert(s("zones"), {{s("id"), kLab}, {s("name"), s("Lab")}});
  demo.insert(s("doors"), {{s("id"), kDoor}, {s("name"), s("Lab door")}, {s("zone_1_id"), kLobby}, {s("zone_2_id"), kLab}});
  demo.insert(s("users"), {{s("id"), kAda}, {s("first_name"), s("Ada")}, {s("last_name"), s("Lovelace")}});
  demo.insert(s("badges"), {{s("id"), kAdaBadge}, {s("user_id"), kAda}, {s("badge_no"), s(kAdaBadgeNo)}});

  // The first turn records and the second does not, which is why the history below must hold one
  // row after two grants.
  for (const bool enqueue : {true, false}) {
    EntryExitValidation validator(Mode::entry, enqueue);
    const std::optional<UserActivityObject> result = run(validator.validateBadge(s(kAdaBadgeNo), -1));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->validationStatus, ValidationStatus::ACCESS_GRANTED);
  }
  // A validator that queues nothing leaves the record to its caller in demo mode too.
  const DbRows history = demo.rawQuery(s("SELECT request, message_content FROM activity_log ORDER BY id"));
  ASSERT_EQ(history.size(), 1);
  EXPECT_EQ(history.first().value(s("message_content")).toString(),
            s("ALLOW&raw_badge_data=ADA-1001&activity_form_data=&searched=false"));
  // The demo history is in the log alone; nothing is queued for a server, and the fixture's
  // ordinary tables stay empty as well.
  EXPECT_TRUE(demo.rawQuery(s("SELECT id FROM activity_queue")).isEmpty());
  EXPECT_TRUE(rows("activity_queue").isEmpty());
  EXPECT_TRUE(rows("activity_log").isEmpty());
}

TEST_F(EntryExitValidationTest, AnActivityThatCannotBeWrittenLeavesTheDecisionStanding) {
  // Makes the write of the activity fail while everything the decision depends on stays in place.
  execute("DROP TABLE activity_queue");
  const std::optional<UserActivityObject> result = validate(s(kAdaBadgeNo), Mode::entry);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->validationStatus, ValidationStatus::ACCESS_GRANTED);
  EXPECT_EQ(sounds(), QStringList{s(kGranted)});
  EXPECT_EQ(database_helper::findUserZoneID(kAda), kLab);
  // The failure is reported instead of changing the result. The list is checked first because
  // last() on an empty one is undefined.
  ASSERT_FALSE(ErrorReportingService::instance().recentReports().isEmpty());
  EXPECT_TRUE(ErrorReportingService::instance().recentReports().last().message.startsWith(
      s("The access activity could not be recorded")));
}

// --- reads that go elsewhere ----------------------------------------------------------------

TEST_F(EntryExitValidationTest, TheOperatorsOwnBadgeLogsTheReaderOutInsteadOfPassing) {
  // Makes Ada the operator logged in on the reader, so the badge read next is the operator's own.
  // Without a login the same read is a plain grant.
  LoginUserModel::current() = LoginUserModel{.userId = kAda};
  const std::optional<UserActivityObject> result = validate(s(kAdaBadgeNo), Mode::entry);
  EXPECT_FALSE(result.has_value());
  EXPECT_FALSE(LoginUserModel::isLoggedIn());
  // Takes all requests, since accessRows() would filter out the LOGOUT this test looks for. The
  // count of one also shows that no access was queued beside it.
  const DbRows queued = rows("activity_queue");
  ASSERT_EQ(queued.size(), 1);
  EXPECT_EQ(queued.first().value(s("request")).toString(), s("LOGOUT"));
  EXPECT_TRUE(sounds().isEmpty());
}

// Covers both sides of a vehicle's passage: the tag that starts it, which gives no result, and the
// read of a driver within it, marked by iVehicleTypeId.
TEST_F(EntryExitValidationTest, AVehiclesTagOpensTheVehiclePassageInsteadOfAResult) {
  run(prefs().setBool(s("enable_vehicle_multi_scan"), true));
  insert(s("vehicle_types"), {{s("id"), 3}, {s("name"), s("Truck")}});
  // The read matches tag_no, not the license plate.
  insert(s("vehicles"), {{s("id"), 77}, {s("tag_no"), s("TRK-9")}, {s("license_plate"), s("KL 123")},
                         {s("vehicle_type_id"), 3}});
  EXPECT_FALSE(validate(s("TRK-9"), Mode::entry).has_value());
  EXPECT_TRUE(rows("activity_queue").isEmpty());

  // A driver nobody knows is refused at once, silently: the vehicle's passage records it.
  const std::optional<UserActivityObject> driver = validate(s("NOBODY"), Mode::entry, {.iVehicleTypeId = 3});
  ASSERT_TRUE(driver.has_value());
  // Outside a vehicle's passage an unknown badge gives ACCESS_USER_NOT_FOUND, a warning sound and
  // a record. Here it is a denial, and the cause is left in accessStatus.
  EXPECT_EQ(driver->validationStatus, ValidationStatus::ACCESS_DENIED);
  EXPECT_EQ(driver->accessStatus, AccessStatus::unknownUser);
  EXPECT_TRUE(sounds().isEmpty());
  EXPECT_TRUE(rows("activity_queue").isEmpty());
}

}  // namespace
}  // namespace ktr
