// The result screen's helpers: titles and status texts, the holder's name and badge line, the
// server's custom display and badge layout queries, the questionnaire's time rule and the text
// functions.

#include <gtest/gtest.h>

#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/validation/tests/validation_test_world.h"
#include "keltrin2/validation/validation_hooks.h"
#include "keltrin2/validation/validation_utils.h"

namespace ktr {
namespace {

using namespace validation_testing;
namespace vu = validation_utils;

// Passes hand-built activities and reader profiles to the validation_utils functions and compares
// the returned texts, statements and decisions with literal expectations. Most cases sit in
// tables, where each row builds its own activity and profile so that one row's settings don't
// reach the next. activity() serves the tests that depend on mode and status, while ada() carries
// the ids of rows the base fixture has inserted, so the SQL, layout and queue tests find real data
// behind it. Hooks, preferences, Model and the clock are shared beyond a single call, so the order
// of steps within a test matters.
class ValidationUtilsTest : public ValidationTest {
 protected:
  // The hooks belong to the process, not to the fixture. Without this reset the muster site name
  // installed by the title test would still answer in later tests.
  void TearDown() override {
    ValidationHooks::reset();
    ValidationTest::TearDown();
  }
  static UserActivityObject activity(Mode mode, ValidationStatus status) {
    UserActivityObject a;
    a.mode = mode;
    a.validationStatus = status;
    return a;
  }
  // The ids must match the rows the base fixture inserts: user 1, badge 100 and door 5. Mode and
  // status keep their defaults, so a test that depends on those uses activity() instead.
  static UserActivityObject ada() {
    UserActivityObject a;
    a.userId = kAda;
    a.badgeId = kAdaBadge;
    a.badgeNo = s(kAdaBadgeNo);
    a.firstName = s("Ada");
    a.lastName = s("Lovelace");
    a.doorId = kDoor;
    return a;
  }
};

// --- titles and status texts ----------------------------------------------------------------

TEST_F(ValidationUtilsTest, PageTitlesByMode) {
  const std::pair<Mode, const char*> titles[] = {
      {Mode::entry, "Entry/Exit Mode"},        {Mode::exit, "Entry/Exit Mode"},
      {Mode::events, "Events Mode"},           {Mode::enrollment, "Enrollment Mode"},
      {Mode::verification, "Verification Mode"}, {Mode::autoEntryExit, "Auto Entry/Exit Mode"},
      {Mode::liveValidationEntry, "Live Validation Mode"}, {Mode::multiExit, "Multi-User Exit"},
      {Mode::vehicleEntry, "Vehicle Entry"},   {Mode::muster, "All Zones"},
      {Mode::settings, "Badge Validation"},
  };
  for (const auto& [mode, title] : titles) EXPECT_EQ(vu::getValidationPageTitle(mode), s(title)) << toString(mode).toStdString();

  // Installed only after the table has run, because the table expects "All Zones" for muster while
  // no site name is given.
  ValidationHooks::instance().musterSiteName = [] { return std::optional<QString>(s("North yard")); };
  EXPECT_EQ(vu::getValidationPageTitle(Mode::muster), s("Site: North yard"));

  // The site name hook is still in place here, so the muster row also shows that the demo title
  // wins over the site title. Events mode keeps its own title even in the demo.
  enterDemoMode();
  for (const Mode mode : {Mode::entry, Mode::exit, Mode::muster}) {
    EXPECT_EQ(vu::getValidationPageTitle(mode), s("Keltrin Demo")) << toString(mode).toStdString();
  }
  EXPECT_EQ(vu::getValidationPageTitle(Mode::events), s("Events Mode"));
}

TEST_F(ValidationUtilsTest, StatusLineByStatusModeAndProfileTexts) {
  struct Case {
    const char* name;
    Mode mode;
    ValidationStatus status;
    // Changes the activity, the profile or the global Model just before the call; null where the
    // row needs no change.
    std::function<void(UserActivityObject&, ReaderProfileModel&)> adjust;
    const char* line;
  };
  using VS = ValidationStatus;
  // Rows differ from a neighbour in one thing where possible. A plain entry gives "Entry
  // Granted!", but with a questionnaire message or a warning the exclamation mark goes. An empty
  // line means that the mode has no status text for that result. A text set in the profile
  // replaces the built-in one.
  const Case cases[] = {
      {"before the result", Mode::entry, VS::NOT_VALIDATED, nullptr, "Validating badge..."},
      {"entry granted", Mode::entry, VS::ACCESS_GRANTED, nullptr, "Entry Granted!"},
      {"entry granted beside an answer", Mode::entry, VS::ACCESS_GRANTED,
       [](UserActivityObject& a, ReaderProfileModel&) { a.questionnaireMessage = s("Thanks"); }, "Entry Granted"},
      {"exit granted", Mode::exit, VS::ACCESS_GRANTED, nullptr, "Exit Granted!"},
      {"the profile's entry text", Mode::autoEntryExit, VS::ACCESS_GRANTED,
       [](UserActivityObject&, ReaderProfileModel& p) { p.setStatusAccessGrantedEntry(s("Welcome")); }, "Welcome"},
      {"board mode goes the reader's way", Mode::ondrel, VS::ACCESS_GRANTED,
       [](UserActivityObject&, ReaderProfileModel&) { Model::instance().readerDirectionIsEntry = false; },
       "Exit Granted!"},
      {"granted elsewhere has no line", Mode::multiEntry, VS::ACCESS_GRANTED, nullptr, ""},
      {"a warning on entry", Mode::entry, VS::ACCESS_GRANTED_WITH_WARNING, nullptr, "Entry Granted"},
      {"a warning in events", Mode::events, VS::ACCESS_GRANTED_WITH_WARNING, nullptr, ""},
      {"denied", Mode::exit, VS::ACCESS_DENIED, nullptr, "Access Denied"},
      {"denied in the history", Mode::exit, VS::ACCESS_DENIED,
       [](UserActivityObject& a, ReaderProfileModel&) { a.bFromActivityLog = true; }, "Exit Denied"},
      {"the profile's denial", Mode::entry, VS::ACCESS_DENIED,
       [](UserActivityObject&, ReaderProfileModel& p) { p.setStatusAccessDenied(s("Go away")); }, "Go away"},
      {"not found", Mode::entry, VS::ACCESS_USER_NOT_FOUND, nullptr, "User Not Found"},
      {"the profile's not found names the badge", Mode::entry, VS::ACCESS_USER_NOT_FOUND,
       [](UserActivityObject& a, ReaderProfileModel& p) {
         // The profile's text is a template: SCANNED_BADGE_NO is replaced by the activity's badge
         // number, so 777 gives "Badge 777 is unknown".
         a.badgeNo = s("777");
         p.setStatusUserNotFound(s("Badge SCANNED_BADGE_NO is unknown"));
       },
       "Badge 777 is unknown"},
      {"muster details", Mode::muster, VS::DISPLAY_USER_DETAILS, nullptr, "Mustered"},
      {"muster granted", Mode::muster, VS::ACCESS_GRANTED, nullptr, "Muster Successful"},
      {"enrolment", Mode::enrollment, VS::USER_ENROLLED, nullptr, "User Enrolled"},
  };
  for (const Case& c : cases) {
    // The board mode row turns the reader's direction to exit in the global Model, which would
    // otherwise outlive its row.
    Model::instance().reset();
    UserActivityObject a = activity(c.mode, c.status);
    ReaderProfileModel p;
    // Calling an empty std::function throws, so rows without an adjustment must skip this.
    if (c.adjust) c.adjust(a, p);
    EXPECT_EQ(vu::getAccessStatusTitle(a, p), s(c.line)) << c.name;
  }
  // Both the status and the mode count: a denial has reason content in verification but not in
  // muster, and a holder who was not found is not a denial.
  EXPECT_TRUE(vu::hasDeniedReasonContent(activity(Mode::verification, ValidationStatus::ACCESS_DENIED)));
  EXPECT_FALSE(vu::hasDeniedReasonContent(activity(Mode::muster, ValidationStatus::ACCESS_DENIED)));
  EXPECT_FALSE(vu::hasDeniedReasonContent(activity(Mode::entry, ValidationStatus::ACCESS_USER_NOT_FOUND)));
}

// --- the holder -----------------------------------------------------------------------------

TEST_F(ValidationUtilsTest, NamesInTheProfilesOrder) {
  struct Case {
    bool firstNameFirst;
    const char* first;
    const char* last;
    bool singleLine;
    const char* name;
  };
  // On two lines an empty first name still leaves its line break, giving "\nLovelace". The single
  // line is in capitals and joined by a space. When both names are empty, the order setting also
  // turns the placeholder around: "User Unknown" or "Unknown User".
  const Case cases[] = {
      {true, "Ada", "Lovelace", false, "Ada\nLovelace"},   {false, "Ada", "Lovelace", false, "Lovelace\nAda"},
      {true, "", "Lovelace", false, "\nLovelace"},         {false, "Ada", "Lovelace", true, "LOVELACE ADA"},
      {true, "", "", false, "User Unknown"},               {false, "", "", false, "Unknown User"},
  };
  for (const Case& c : cases) {
    ReaderProfileModel p;
    p.setFirstNameFirst(c.firstNameFirst);
    UserActivityObject a;
    a.firstName = s(c.first);
    a.lastName = s(c.last);
    EXPECT_EQ(vu::getUserName(&a, p, c.singleLine), s(c.name));
  }
  // No activity at all gives an empty text, unlike an activity with empty names, which gives the
  // placeholder.
  EXPECT_EQ(vu::getUserName(nullptr, ReaderProfileModel()), QString());
  EXPECT_EQ(vu::getDisplayBadgeNumber(s("1001")), s("ID #: 1001"));
  EXPECT_EQ(vu::getDisplayBadgeNumber(QString()), s("ID #: None"));
}

TEST_F(ValidationUtilsTest, FontSizeByLengthUnlessTheProfileSetsOne) {
  // The two lengths lie on either side of the limit: 18 characters keep the size passed in, 19
  // change it.
  const QString eighteen(18, u'x');
  const QString nineteen(19, u'x');
  ReaderProfileModel p;
  // Has no effect until use_text_size is switched on below, so the next four results depend on
  // length, flag and passed size alone.
  p.setTextSize(50);
  EXPECT_EQ(vu::getFontSize(p, eighteen, false, 36), 36);
  EXPECT_EQ(vu::getFontSize(p, nineteen, false, 36), 30);
  // With the flag set, the longer text gets the larger size: 19 characters turn 30 into 40, while
  // 18 keep 30.
  EXPECT_EQ(vu::getFontSize(p, nineteen, true, 30), 40);
  EXPECT_EQ(vu::getFontSize(p, eighteen, true, 30), 30);
  // The profile was built before this write and still follows it, so the switch is read when the
  // size is asked for, not when the profile is created.
  run(prefs().setBool(s("use_text_size"), true));
  EXPECT_EQ(vu::getFontSize(p, nineteen, false, 36), 50);
  // A size of 0 counts as not set. The result is then the passed 36, not the 30 that the length
  // rule would give for 19 characters.
  p.setTextSize(0);
  EXPECT_EQ(vu::getFontSize(p, nineteen, false, 36), 36);
}

// --- SQL the server configures --------------------------------------------------------------

TEST_F(ValidationUtilsTest, TheScannedBadgeOnlyEverTravelsAsABoundValue) {
  UserActivityObject a = ada();
  struct Case {
    const char* sql;
    const char* bound;
    bool bindsBadge;
  };
  // A quoted placeholder loses its quotes, since ?1 inside a literal would be plain text; with
  // other words around it the literal is split and joined with ||. The doubled quote in 'it''s'
  // must not end its literal. SCANNED_USER_ID becomes the number itself, and texts without it get
  // a users.id condition at the end. Character entities are decoded first: &#44; becomes a comma,
  // &#39; a quote, and the closing line break is dropped.
  const Case cases[] = {
      {"SELECT name FROM users", "SELECT name FROM users WHERE users.id = 1", false},
      {"SELECT 1 FROM badges WHERE badge_no = 'SCANNED_BADGE_NO' AND user_id = SCANNED_USER_ID",
       "SELECT 1 FROM badges WHERE badge_no = ?1 AND user_id = 1", true},
      {"SELECT 'No. SCANNED_BADGE_NO!' FROM users", "SELECT ('No. ' || ?1 || '!') FROM users WHERE users.id = 1", true},
      {"SELECT SCANNED_BADGE_NO, 'it''s' FROM users", "SELECT ?1, 'it''s' FROM users WHERE users.id = 1", true},
      {"SELECT x&#44;y FROM t WHERE n = &#39;a&#39;&#13;&#10;", "SELECT x,y FROM t WHERE n = 'a' WHERE users.id = 1",
       false},
  };
  for (const Case& c : cases) {
    const vu::BoundStatement statement = vu::bindCustomDisplaySQL(s(c.sql), a);
    EXPECT_EQ(statement.sql, s(c.bound)) << c.sql;
    // The argument list has to fit the statement: one value where ?1 appears, none where it
    // doesn't.
    EXPECT_EQ(statement.arguments, c.bindsBadge ? DbArgs{s(kAdaBadgeNo)} : DbArgs{}) << c.sql;
  }

  // Run on the database: a badge that is an attack matches nothing but itself.
  insert(s("badges"), {{s("id"), 101}, {s("user_id"), kAda}, {s("badge_no"), s("1' OR '1'='1")}});
  // Pasted in as text, the first badge below would turn the condition into badge_no = 'x' OR
  // ('1'='1' AND user_id = 1) and count both of Ada's badges. Bound as a value, it is compared
  // whole and matches 0 rows; the second equals the number of badge 101 and matches exactly 1.
  const char* const count = "SELECT COUNT(*) FROM badges WHERE badge_no = 'SCANNED_BADGE_NO' AND user_id = SCANNED_USER_ID";
  a.badgeNo = s("x' OR '1'='1");
  EXPECT_EQ(vu::parseCustomDisplaySQL(s(count), a), s("0"));
  a.badgeNo = s("1' OR '1'='1");
  EXPECT_EQ(vu::parseCustomDisplaySQL(s(count), a), s("1"));
}

TEST_F(ValidationUtilsTest, CustomDisplayTextsOnlyRead) {
  UserActivityObject a = ada();
  // The doubled backslash puts a backslash and an n into the SQL, not a line break. The returned
  // text has CR LF in their place.
  EXPECT_EQ(vu::parseCustomDisplaySQL(s("SELECT first_name || '\\nof ' || 'SCANNED_BADGE_NO' FROM users"), a),
            s("Ada\r\nof ADA-1001"));
  // The flag alone decides here: when it is false, even a valid query gives an empty text.
  EXPECT_EQ(vu::getCustomDisplaySQLText(a, false, s("SELECT first_name FROM users")), QString());
  EXPECT_EQ(vu::getCustomDisplaySQLText(a, true, QString()), QString());
  // Only the outer spaces are removed; the one between the words stays.
  EXPECT_EQ(vu::getCustomDisplaySQLText(a, true, s("SELECT '  Lab crew  ' FROM users")), s("Lab crew"));

  // What is not one statement that only reads gives nothing and changes nothing.
  expectQueryFailures();
  EXPECT_EQ(vu::parseCustomDisplaySQL(s("DELETE FROM users"), a), QString());
  // The first statement alone would be a valid read, yet the text is refused as a whole rather
  // than run up to the semicolon.
  EXPECT_EQ(vu::parseCustomDisplaySQL(s("SELECT first_name FROM users; DELETE FROM users"), a), QString());
  // The fixture stores a single user, so a count of 1 shows that neither DELETE took effect.
  EXPECT_EQ(select(s("SELECT COUNT(*) FROM users")).first().values().first().toInt(), 1);
}

// --- badge layouts --------------------------------------------------------------------------

TEST_F(ValidationUtilsTest, TheLayoutOfTheResultsKind) {
  EXPECT_FALSE(vu::checkForBadgeLayout(QString()));
  EXPECT_FALSE(vu::checkForBadgeLayout(s("-1")));
  EXPECT_TRUE(vu::checkForBadgeLayout(s("4;5")));

  // Each kind of result has its own preferences. Granted gets an id, a drawing and a query, denied
  // gets the id 0, and not found gets nothing, so the three ways to a result or to none are
  // covered.
  run(prefs().setInt(s("granted_badge_layout_id"), 4));
  run(prefs().setString(s("granted_bp"), s("{\"drawings\":[]}")));
  run(prefs().setString(s("granted_badge_layout_query"), s("SELECT 1")));
  run(prefs().setInt(s("denied_badge_layout_id"), 0));
  using VS = ValidationStatus;
  const auto kind = [](VS status, ValidationDataType state = ValidationDataType::VALIDATED) {
    return vu::getBadgeLayout(activity(Mode::entry, status), state);
  };
  // A grant with a warning uses the granted layout; there is no separate kind for it here.
  const std::optional<vu::StoredBadgeLayout> granted = kind(VS::ACCESS_GRANTED_WITH_WARNING);
  ASSERT_TRUE(granted.has_value());
  EXPECT_EQ(*granted, (vu::StoredBadgeLayout{vu::BadgeLayoutKind::granted, 4, s("{\"drawings\":[]}"), s("SELECT 1")}));
  // The same status gives no layout while the state is NEW_DATA: the state must fit as well as the
  // status.
  EXPECT_FALSE(kind(VS::ACCESS_GRANTED, ValidationDataType::NEW_DATA).has_value());
  EXPECT_FALSE(kind(VS::ACCESS_DENIED).has_value()) << "an id of 0 is no layout";
  EXPECT_FALSE(kind(VS::ACCESS_USER_NOT_FOUND).has_value()) << "none stored";
  EXPECT_FALSE(kind(VS::DOOR_CHANGED).has_value());
}

TEST_F(ValidationUtilsTest, PlaceholderValuesFromTheQueryThenTheActivity) {
  insert(s("companies"), {{s("id"), 3}, {s("name"), s("Analytical Engines")}});
  // The activity from ada() has no company set, so "Analytical Engines" below can only come from
  // the database.
  execute("UPDATE users SET company_id = 3 WHERE id = ?", {kAda});
  const UserActivityObject a = ada();

  // An empty query text selects the built-in query.
  const QMap<QString, QString> standard = vu::getUserDataToDisplayInBadgeLayout(QString(), a);
  EXPECT_EQ(standard.value(s("[@first_name]")), s("Ada"));
  EXPECT_EQ(standard.value(s("[@badge_no]")), s(kAdaBadgeNo));
  EXPECT_EQ(standard.value(s("[@company_name]")), s("Analytical Engines"));
  // value() returns an empty text for a missing key as well as for an empty value, so this holds
  // in either case.
  EXPECT_EQ(standard.value(s("[@role_name]")), QString());
  EXPECT_EQ(standard.value(s("[@door_name]")), s("Lab door")) << "a placeholder the query does not give";

  // The server's text: escaped line breaks and ";" for ",".
  const QMap<QString, QString> own = vu::getUserDataToDisplayInBadgeLayout(
      s("SELECT u.last_name AS surname;\\n u.employee_no AS staff FROM users u WHERE u.id = @user_id"), a);
  // Each column alias becomes a placeholder name, so surname is found as [@surname]. @user_id
  // stands for the holder's id, and first_name, which this query doesn't select, is filled in from
  // the activity.
  EXPECT_EQ(own.value(s("[@surname]")), s("Lovelace"));
  EXPECT_EQ(own.value(s("[@staff]")), s("E-1"));
  EXPECT_EQ(own.value(s("[@first_name]")), s("Ada"));

  // A query that fails still gives the activity's values.
  expectQueryFailures();
  const QMap<QString, QString> failed = vu::getUserDataToDisplayInBadgeLayout(s("DROP TABLE users"), a);
  EXPECT_EQ(failed.value(s("[@last_name]")), s("Lovelace"));
  // The company name comes from the built-in query, which is not run in place of a failed one.
  // contains() is needed here, since value() would not tell a missing key from an empty one.
  EXPECT_FALSE(failed.contains(s("[@company_name]")));
}

// --- the questionnaire ----------------------------------------------------------------------

TEST_F(ValidationUtilsTest, TheQuestionnaireIsDueByDirectionAndTime) {
  // Now: Wednesday 13 March 2024, 10:00 UTC.
  struct Case {
    const char* name;
    Mode mode;
    bool onEntry;
    qint64 hours;
    bool onceDaily;
    const char* lastResponse;
    const char* queuedAt;  // the oldest queued activity with answers
    bool due;
  };
  // The limit is inclusive: with 4 hours, an answer from 07:00 is 3 hours old and still counts,
  // while one from 06:00 is exactly 4 and is due again. The 11 PM answer is 11 hours old, under
  // its limit of 12; read as 11 AM it would be 23 hours old and due. The queued answer is 2 hours
  // old and outweighs the stored one of 33 hours. Once daily goes by the date instead of the
  // hours: 10.5 hours is due despite a limit of 100.
  const Case cases[] = {
      {"entry, switched on", Mode::entry, true, 0, false, "13-03-2024 09:59:00 AM", nullptr, true},
      {"exit, only entry switched on", Mode::exit, true, 0, false, "", nullptr, false},
      {"never answered", Mode::entry, true, 4, false, "", nullptr, true},
      {"answered 3 hours ago, every 4", Mode::entry, true, 4, false, "13-03-2024 07:00:00 AM", nullptr, false},
      {"answered 4 hours ago, every 4", Mode::entry, true, 4, false, "13-03-2024 06:00:00 AM", nullptr, true},
      {"the 24-hour form", Mode::entry, true, 4, false, "13-03-2024 07:00:00", nullptr, false},
      {"an evening answer in the 12-hour form", Mode::entry, true, 12, false, "12-03-2024 11:00:00 PM", nullptr, false},
      {"an answer queued later than the stored one", Mode::entry, true, 4, false, "12-03-2024 01:00:00 AM",
       "2024-03-13 08:00:00.000Z", false},
      {"a stored answer that does not read", Mode::entry, true, 4, false, "yesterday", nullptr, true},
      {"once daily, answered yesterday", Mode::entry, true, 100, true, "12-03-2024 11:30:00 PM", nullptr, true},
      {"once daily, answered today", Mode::entry, true, 0, true, "13-03-2024 12:10:00 AM", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An answer queued for one row would count as a recent answer in the rows after it.
    execute("DELETE FROM activity_queue");
    if (c.queuedAt) {
      insert(s("activity_queue"), {{s("request"), s("ACCESS")}, {s("user_id"), kAda}, {s("timestamp"), s(c.queuedAt)},
                                   {s("message_content"), s("ALLOW&raw_badge_data=1&activity_form_data=q=1&searched=false")}});
    }
    ReaderProfileModel p;
    p.setEnableFormFieldOnEntry(c.onEntry);
    p.setDisableFormFieldPromptHours(c.hours);
    p.setPromptFormFieldOnceDaily(c.onceDaily);
    UserActivityObject a = ada();
    // An empty text stands for a holder who has never answered.
    a.lastFormFieldResponse = s(c.lastResponse);
    EXPECT_EQ(vu::isQuestionnaireValidationRequired(c.mode, p, a), c.due);
  }
}

// The limit of 48 hours would not be reached at either moment, so the date alone decides. At 00:10
// the answer of 23:30 is 40 minutes old but from the day before, hence due; at 23:50 it is 20
// minutes old and from the same day, hence not due.
TEST_F(ValidationUtilsTest, OnceDailyIsDueAgainJustAfterMidnightUtc) {
  ReaderProfileModel p;
  p.setEnableFormFieldOnEntry(true);
  p.setPromptFormFieldOnceDaily(true);
  p.setDisableFormFieldPromptHours(48);
  UserActivityObject a = ada();
  a.lastFormFieldResponse = s("12-03-2024 11:30:00 PM");
  // The moment is set in UTC and handed over as local time, the form in which the fixture's
  // setNow() also fixes the clock.
  app_testing::fixClock(QDateTime(QDate(2024, 3, 13), QTime(0, 10), Qt::UTC).toLocalTime());
  EXPECT_TRUE(vu::isQuestionnaireValidationRequired(Mode::entry, p, a));
  app_testing::fixClock(QDateTime(QDate(2024, 3, 12), QTime(23, 50), Qt::UTC).toLocalTime());
  EXPECT_FALSE(vu::isQuestionnaireValidationRequired(Mode::entry, p, a));
}

// --- texts ----------------------------------------------------------------------------------

TEST_F(ValidationUtilsTest, TextFunctions) {
  EXPECT_EQ(vu::toCapitalized(s("cANCEL")), s("Cancel"));
  EXPECT_EQ(vu::toCapitalized(QString()), QString());
  // Leading spaces are dropped and runs between words shrink to one, while each word is
  // capitalized and the rest of it lowered.
  EXPECT_EQ(vu::toTitleCase(s("  access   DENIED  now")), s("Access Denied Now"));
  // Without a second argument the character trimmed is the comma, and the whole run at that end
  // goes, not just one. Commas between the values stay.
  EXPECT_EQ(vu::trimCharRight(s("1,2,3,,,")), s("1,2,3"));
  EXPECT_EQ(vu::trimCharLeft(s(",1,2,3")), s("1,2,3"));
  // A text of nothing but commas ends up empty, so trimming has to stop at the end of the text.
  EXPECT_EQ(vu::trimCharLeft(vu::trimCharRight(s(",,,"))), QString());
  EXPECT_EQ(vu::trimCharRight(s("1,2")), s("1,2"));
  EXPECT_EQ(getPolyIdFromPolyTable(0, 5, 9, 2), -1);
}

}  // namespace
}  // namespace ktr
