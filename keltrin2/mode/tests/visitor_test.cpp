// The visitor registration on a real database and preference store: a document's fields in the
// form, the reads it takes, its checks, the expired-licence question, the visitor's local rows,
// the first passage decided and shown, and the one "ACCESS" activity that carries both.

#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

#include "keltrin2/base/open_forms.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/mode/tests/form_test_world.h"
#include "keltrin2/mode/visitor/visitor_enroll_page_state.h"
#include "keltrin2/mode/visitor/visitor_utils.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/streams/app_streams.h"

namespace ktr {
namespace {

using namespace form_testing;

// The tests here run the registration form as its page state. open() puts the form over the
// entry/exit page, fill() or a document supplies its fields, and submit() runs as a coroutine
// through the checks, the expiry question, the storing of rows and the first passage to the result
// screen. The results are then read back from the tables, the fake UI and the Navigator.
// Submitting depends on the fixed clock and on the chosen group, because the lobby admits the
// visitors' group and not the staff. The first two tests cover plain helper functions that need
// neither page nor database.
QString visitorText(const char* key) { return AppLocalizations::translate(key); }

// Sets just the four fields the status text is made from; the others keep their defaults.
UserActivityObject outcome(bool granted, AccessStatus status, const QString& invalidReason = {},
                           const QString& warning = {}) {
  UserActivityObject activity;
  activity.bAccessAllowed = granted;
  activity.accessStatus = status;
  activity.invalidReason = invalidReason;
  activity.checkDateMessage = warning;
  return activity;
}

TEST(VisitorStatusTextTest, TheFirstPassagesOutcomeAsTheServerReadsIt) {
  // A passage without any result reads as allowed. A warning replaces the plain "ALLOW" with
  // "WARN= " and its text. A refusal's own reason is put after "Access Denied - ", unless it
  // already begins that way, so the phrase never appears twice.
  struct Case {
    const char* name;
    std::optional<UserActivityObject> result;
    const char* text;
  };
  const Case cases[] = {
      {"no result", std::nullopt, "ALLOW"},
      {"granted", outcome(true, AccessStatus::accessGranted), "ALLOW"},
      {"granted with a warning", outcome(true, AccessStatus::accessGranted, {}, s("Badge expires soon")),
       "WARN= Badge expires soon"},
      {"a blank warning is none", outcome(true, AccessStatus::accessGranted, {}, s("  ")), "ALLOW"},
      {"denied to the zone", outcome(false, AccessStatus::deniedToZone), "Access Denied - To Zone"},
      {"denied as such", outcome(false, AccessStatus::accessDenied), "Access Denied"},
      {"a reason of its own", outcome(false, AccessStatus::customInvalidBadge, s("Reported lost")),
       "Access Denied - Reported lost"},
      {"a reason already phrased", outcome(false, AccessStatus::customInvalidBadge, s("Access Denied - Revoked")),
       "Access Denied - Revoked"},
      {"no reason at all", outcome(false, AccessStatus::customInvalidBadge), "Access Denied"},
      {"not found", outcome(false, AccessStatus::unknownUser), "Access Denied - User Not Found"},
  };
  for (const Case& c : cases) EXPECT_EQ(visitor_utils::visitorStatusText(c.result), s(c.text)) << c.name;
}

TEST(VisitorFormattedDateTest, YearMonthDayOrNothing) {
  // Month and day are padded to two digits: 2 January 2027 gives "2027-01-02".
  EXPECT_EQ(visitor_utils::getFormattedDate(QDate(2027, 1, 2)), s("2027-01-02"));
  EXPECT_EQ(visitor_utils::getFormattedDate(std::nullopt), QString());
}

class VisitorTest : public FormTestWorld {
 protected:
  void SetUp() override {
    FormTestWorld::SetUp();
    // The lobby only for the visitors' group.
    run(prefs().setString(s("verification_methods"), s("zones")));
    // The expiry checks compare with this day: a licence of 12 March 2024 has expired and one of
    // 13 March has not.
    app_testing::fixClock(QDateTime(QDate(2024, 3, 13), QTime(10, 0)));
  }
  void TearDown() override {
    // The pages go before the base's world, which they may still use while they are destroyed.
    pages_.clear();
    FormTestWorld::TearDown();
  }

  // The visitor registration pushed over the entry/exit page, with `direction` as its route
  // argument (none: without one) and a document's fields.
  VisitorEnrollPageState& open(std::optional<Mode> direction = std::nullopt, const QVariantMap& document = {}) {
    // The entry/exit page lies underneath, so a test can see what remains when the result screen
    // takes the form's place.
    Navigator::instance().reset({s("EntryExitPage"), {}, {}}, QString(routes::kEntryExit));
    Navigator::instance().push({s("VisitorEnrollPage"), {}, direction ? QVariant::fromValue(*direction) : QVariant()},
                               QString(routes::kVisitor));
    auto page = std::make_unique<VisitorEnrollPageState>();
    // The document is handed over before start(), so the page starts with its fields.
    page->setInitialData(document);
    page->start();
    processEvents();
    pages_.push_back(std::move(page));
    // The reference outlives later calls to open(): the vector may move its pointers, but the
    // pages stay where they are.
    return *pages_.back();
  }

  // A form that passes every check.
  static void fill(VisitorEnrollPageState& page, const QString& badge = s("V100")) {
    // Leaves the company at the page's default. A test that wants another name, group or badge
    // sets it after this call, since fill() would overwrite it.
    page.setFirstName(s("Jane"));
    page.setLastName(s("Roe"));
    page.setBadgeNo(badge);
    // The visitors' group is the one the lobby admits, so a form filled this way is granted its
    // first passage.
    page.choose(s("accessGroup"), QString::number(kVisitors));
  }

  // The expiry in 2030 lies well after the fixed clock, so submitting this document raises no
  // question.
  static QVariantMap licence(const QString& state = s("CA")) {
    return {{s("firstName"), s("Jane")}, {s("lastName"), s("Roe")},      {s("licenseNumber"), s("D1234567")},
            {s("state"), state},         {s("address1"), s("2 Elm St")}, {s("expirationDate"), s("2030-01-31")}};
  }

  // Owns the pages opened in a test. Clearing it early destroys them, which the picture test uses
  // to see their files go.
  std::vector<std::unique_ptr<VisitorEnrollPageState>> pages_;
};

TEST_F(VisitorTest, ADocumentFillsTheFormAndItsStateAndNumberMakeTheBadge) {
  VisitorEnrollPageState& page = open(std::nullopt, licence());
  EXPECT_EQ(page.direction(), Mode::entry) << "without a route argument the visitor enters";
  EXPECT_EQ(page.getRecordMode(), Mode::visitor);
  EXPECT_EQ(Model::instance().currentMode, Mode::visitor);
  EXPECT_EQ(page.firstName(), s("Jane"));
  EXPECT_EQ(page.licenseNumber(), s("D1234567"));
  EXPECT_EQ(page.address1(), s("2 Elm St"));
  // State and number are joined without a separator: "CA" and "D1234567" give "CAD1234567".
  EXPECT_EQ(page.badgeNo(), s("CAD1234567"));
  EXPECT_EQ(page.expirationDateText(), s("01/31/2030"));
  EXPECT_EQ(page.companyId(), s("1")) << "the first company";
  EXPECT_EQ(page.accessGroupId(), QString::number(kStaff)) << "the first group";
  // The open form registers itself, so that code outside the page can find it.
  EXPECT_EQ(OpenForms::visitorEnrollPageKey().currentState(), &page);

  VisitorEnrollPageState& withoutState = open(Mode::exit, licence(QString()));
  EXPECT_EQ(withoutState.direction(), Mode::exit);
  // The document still has its number, but without a state no badge is made from it.
  EXPECT_EQ(withoutState.badgeNo(), QString());
  QVariantMap noDate = licence();
  noDate.remove(s("expirationDate"));
  // A missing date leaves the field unset; it does not become an invalid date.
  EXPECT_FALSE(open(Mode::entry, noDate).expirationDate().has_value());
}

TEST_F(VisitorTest, APlainReadChangesOnlyTheBadgeADocumentReadTheWholeForm) {
  VisitorEnrollPageState& page = open(Mode::entry, licence());
  // No document carries this field, so it shows below what a document read leaves alone.
  page.setNewCompany(s("New Co"));
  run(page.takeBadgeScan({.badgeType = s("raw_keyboard_input"), .badgeData = s("0x1A02026073")}));
  // The raw keyboard read has been turned into a badge number by the time it reaches the field.
  EXPECT_EQ(page.badgeNo(), s("12345"));
  EXPECT_EQ(page.firstName(), s("Jane"));
  EXPECT_EQ(page.licenseNumber(), s("D1234567"));
  EXPECT_EQ(page.newCompany(), s("New Co"));

  // Licence text no parser takes (this desktop has none) is a plain read too.
  run(page.takeBadgeScan({.badgeData = s("  @ANSI 6360")}));
  // The text goes into the field with its leading blanks. Trimming waits until the form is
  // submitted.
  EXPECT_EQ(page.badgeNo(), s("  @ANSI 6360"));
  EXPECT_EQ(page.firstName(), s("Jane"));

  // What makes this a document read is the extra data: its fields are passed on beside the badge
  // text.
  run(page.takeBadgeScan({.badgeType = s("barcode"),
                          .badgeData = s("NYS9"),
                          .extraData = QMap<QString, QString>{
                              {s("licenseNumber"), s("S9")}, {s("state"), s("NY")}, {s("firstName"), s("Sam")}}}));
  EXPECT_EQ(page.badgeNo(), s("NYS9"));
  EXPECT_EQ(page.firstName(), s("Sam"));
  EXPECT_EQ(page.lastName(), QString()) << "a document's fields replace the form's";
  EXPECT_EQ(page.newCompany(), s("New Co")) << "what no document carries stays";

  // With a parser, licence text fills the form.
  PageHooks::instance().parseIdentityDocument = [](QString) -> QCoro::Task<IdentityDocumentParse> {
    co_return IdentityDocumentParse{
        IdentityDocument{s("TXL55"),
                         {{s("firstName"), s("Lee")}, {s("licenseNumber"), s("L55")}, {s("state"), s("TX")}}},
        {}};
  };
  run(page.takeBadgeScan({.badgeData = s("%TX^LEE^")}));
  EXPECT_EQ(page.badgeNo(), s("TXL55"));
  EXPECT_EQ(page.firstName(), s("Lee"));
}

TEST_F(VisitorTest, TheChecksRefuseMissingNamesABlankBadgeAndAKnownOne) {
  // An earlier user who holds badge 7777, for the last case to collide with.
  insert(s("users"), {{s("id"), 50}, {s("first_name"), s("Old")}});
  insert(s("badges"), {{s("user_id"), 50}, {s("badge_no"), s("7777")}});
  struct Case {
    const char* first;
    const char* last;
    const char* badge;
    const char* refusal;
  };
  const Case cases[] = {
      {"", "Roe", "V1", "please_enter_first_name"},
      {"Jane", "", "V1", "please_enter_last_name"},
      {"Jane", "Roe", "   ", "please_enter_badge_number"},  // blanks are no badge
      {"Jane", "Roe", " 7777 ", "badge_already_exists"},    // the badge is checked as it will be stored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    // A new page for every case, so that nothing typed in the case before is left in the form.
    VisitorEnrollPageState& page = open(Mode::entry);
    page.setFirstName(s(c.first));
    page.setLastName(s(c.last));
    page.setBadgeNo(s(c.badge));
    run(page.submit());
    EXPECT_EQ(lastToast(), visitorText(c.refusal));
    // The last case is refused because " 7777 " is compared without its blanks, yet the field
    // still shows them.
    EXPECT_EQ(page.badgeNo(), s(c.badge)) << "the form keeps what was typed";
  }
  // The one user is the seeded one: a refused form stores no visitor and queues nothing.
  EXPECT_EQ(rows("SELECT id FROM users").size(), 1);
  EXPECT_TRUE(rows("SELECT id FROM activity_queue").isEmpty());
}

TEST_F(VisitorTest, AnExpiredLicenceAsksBeforeTheVisitorIsStoredOneOfTodayDoesNot) {
  VisitorEnrollPageState& page = open(Mode::entry);
  fill(page);
  // One day before the fixed date, so this licence has just expired.
  page.pickDate(QDate(2024, 3, 12));
  // The coroutine runs at once as far as the dialog and waits there. The task is kept and not run
  // to its end, because the answer is given only further down.
  QCoro::Task<void> asking = page.submit();
  ASSERT_EQ(ui_->dialogs.size(), 1u);
  EXPECT_EQ(ui_->dialogs[0].content,
            (AlertDialogContent{s("Warning"),
                                s("License expired for Jane Roe\nExpired on: 03/12/2024\n\nWould you like to proceed "
                                  "with enrollment?"),
                                s("Yes"), s("No")}));
  // The form is locked while it asks: a second press asks nothing more.
  EXPECT_TRUE(page.submitting());
  // This second call returns without waiting for the dialog, which is still unanswered.
  run(page.submit());
  EXPECT_EQ(ui_->dialogs.size(), 1u);
  ui_->answer(0, DialogChoice::negative);
  // With the answer given, the first submission can finish. A task can be moved but not copied.
  run(std::move(asking));
  // "No" comes before any row is written, and the form keeps its fields, so the operator can
  // correct them and submit again.
  EXPECT_TRUE(rows("SELECT id FROM users").isEmpty());
  EXPECT_EQ(page.firstName(), s("Jane"));

  // Queued beforehand, this choice answers the next dialog as soon as it opens, so submit() can be
  // run in one go.
  ui_->queuedChoices.push_back(DialogChoice::positive);
  run(page.submit());
  EXPECT_EQ(rows("SELECT id FROM users").size(), 1);

  VisitorEnrollPageState& today = open(Mode::entry);
  // Needs a badge of its own: V100 now belongs to the visitor stored above, and the check for
  // known badges would refuse it.
  fill(today, s("V200"));
  today.pickDate(QDate(2024, 3, 13));
  run(today.submit());
  // Both dialogs came from the first form. A licence is valid through its last day.
  EXPECT_EQ(ui_->dialogs.size(), 2u) << "no question for a licence of today";
  EXPECT_EQ(rows("SELECT id FROM users").size(), 2);
}

// A form opened before the reader's first synchronisation has no company or group to offer; the
// lists come with the synchronisation that fills their tables, and a choice they still hold stays.
TEST_F(VisitorTest, AFormOpenedBeforeTheListsArriveTakesThemWhenTheirTablesAreUpdated) {
  // Empties what the base has seeded, to give the state of a reader not yet synchronised.
  for (const char* table : {"companies", "groups"}) db().execute(s("DELETE FROM ") + s(table));
  VisitorEnrollPageState& page = open(Mode::entry);
  ASSERT_EQ(offered(page.companies()), QStringList());
  ASSERT_EQ(offered(page.accessGroups()), QStringList());

  // Runs the base's rows through a filter, so the two tables get back the same ids they had and
  // nothing else is inserted twice.
  seed([](const QString& table, const DbRow& row) {
    if (table == s("companies") || table == s("groups")) insert(table, row);
  });
  // Another table's update leaves the lists alone.
  TablesUpdatedStream::instance().setTablesUpdated({UpdateDBResult(QString(), true, s("doors"))});
  processEvents();
  // The groups are back in their table by now. The list is still empty because the update named
  // only "doors".
  EXPECT_EQ(offered(page.accessGroups()), QStringList());
  TablesUpdatedStream::instance().setTablesUpdated(
      {UpdateDBResult(QString(), true, s("companies")), UpdateDBResult(QString(), true, s("groups"))});
  processEvents();
  EXPECT_EQ(offered(page.companies()), QStringList({s("1"), s("2")}));
  EXPECT_EQ(offered(page.accessGroups()), QStringList({QString::number(kStaff), QString::number(kVisitors)}));
  EXPECT_EQ(page.companyId(), s("1")) << "the first of each, as on a form opened now";
  EXPECT_EQ(page.accessGroupId(), QString::number(kStaff));

  // The operator picks; a later synchronisation drops the company and keeps the group.
  page.choose(s("company"), s("2"));
  page.choose(s("accessGroup"), QString::number(kVisitors));
  db().rawDelete(s("DELETE FROM companies WHERE id = ?"), {2});
  TablesUpdatedStream::instance().setTablesUpdated(
      {UpdateDBResult(QString(), true, s("companies")), UpdateDBResult(QString(), true, s("groups"))});
  processEvents();
  // The two lists are judged separately: the group is still offered and stays chosen, although the
  // company beside it was dropped.
  EXPECT_EQ(page.accessGroupId(), QString::number(kVisitors));
  EXPECT_EQ(page.companyId(), s("1")) << "a company the list lost gives way to the first";

  // With the lists in, the visitor is registered into the chosen group.
  fill(page);
  // Shows that the lists which arrived late serve for storing as well as for display.
  run(page.submit());
  const DbRows users = rows("SELECT id FROM users");
  ASSERT_EQ(users.size(), 1);
  EXPECT_EQ(number(rows("SELECT group_id FROM groups_users WHERE user_id = ?", {number(users.first(), "id")}).first(),
                   "group_id"),
            kVisitors);
}

TEST_F(VisitorTest, AVisitorIsStoredDecidedQueuedOnceAndShown) {
  VisitorEnrollPageState& page = open(Mode::entry, licence());
  page.choose(s("accessGroup"), QString::number(kVisitors));
  // The blanks around the company and the badge are there to be trimmed: the message and the badge
  // row below hold "New Co" and "V100".
  page.setNewCompany(s(" New Co "));
  page.setBadgeNo(s(" V100 "));
  // Prepares the picture that pickImage() will get, and returns the path of the cropped copy.
  const QString photo = nextPicture("visitor.png", "visitor-cut.png");
  run(page.pickImage());
  // Read before submitting, while the file is certain to be there: the copy is deleted together
  // with the page.
  const QByteArray photoBytes = bytesOf(photo);
  run(page.submit());

  const DbRows users = rows("SELECT * FROM users");
  ASSERT_EQ(users.size(), 1);
  const DbRow& user = users.first();
  const qint64 userId = number(user, "id");
  EXPECT_EQ(text(user, "first_name"), s("Jane"));
  EXPECT_EQ(text(user, "is_visitor"), s("1"));
  EXPECT_EQ(text(user, "is_host"), QString());
  EXPECT_EQ(number(user, "role_id"), -1);
  // The company chosen in the form is not written to the user's row. It travels in the queued
  // message, as visit_company_id=1.
  EXPECT_EQ(number(user, "company_id"), -1);
  EXPECT_EQ(number(user, "created_locally"), 1);
  const DbRows badges =
      rows("SELECT badge_no, expiration_date, created_locally FROM badges WHERE user_id = ?", {userId});
  ASSERT_EQ(badges.size(), 1);
  EXPECT_EQ(text(badges.first(), "badge_no"), s("V100"));
  // The form shows this date as 01/31/2030, but it is stored with the year first.
  EXPECT_EQ(text(badges.first(), "expiration_date"), s("2030-01-31"));
  EXPECT_EQ(number(rows("SELECT group_id FROM groups_users WHERE user_id = ?", {userId}).first(), "group_id"),
            kVisitors);
  // Pictures are stored under the user's id, so the photo is found without a further key.
  EXPECT_EQ(rows("SELECT picture FROM pictures WHERE id = ?", {userId}).value(0).value(s("picture")).toByteArray(),
            photoBytes);
  // The passage was decided: the visitor is in the lobby now.
  EXPECT_EQ(database_helper::findUserZoneID(userId), kLobby);

  const DbRows queued = rows("SELECT * FROM activity_queue");
  ASSERT_EQ(queued.size(), 1) << "the validator queued nothing of its own";
  EXPECT_EQ(text(queued.first(), "request"), s("ACCESS"));
  // The queue holds -1 in place of the local id, which means nothing to the server. The message
  // repeats it as visit_user_id=-1, and the visitor is described by the fields that follow.
  EXPECT_EQ(number(queued.first(), "user_id"), -1);
  // 1 stands for an entry; the test of the exit page below expects 0.
  EXPECT_EQ(number(queued.first(), "enter_exit"), 1);
  EXPECT_EQ(number(queued.first(), "door_id"), kDoor);
  EXPECT_EQ(text(queued.first(), "status"), s("ACCESS_GRANTED"));
  EXPECT_EQ(text(queued.first(), "badge_no"), s("V100"));
  // The message starts with the status text, and the fields follow in a fixed order. Blanks are
  // encoded, so "New Co" becomes "New%20Co", and a field without a value keeps its name with
  // nothing after the equals sign.
  EXPECT_EQ(text(queued.first(), "message_content"),
            s("ALLOW&visit_user_id=-1&visit_first_name=Jane&visit_last_name=Roe&visit_company_name=New%20Co"
              "&visit_company_id=1&visit_id_number=D1234567&visit_id_state=CA&visit_id_expiry=2030-01-31"
              "&visit_badge_no=V100&visit_group_id=5&address1=2%20Elm%20St&address2=&city=&state=CA&zip=&sB64Pic=") +
                QString::fromLatin1(photoBytes.toBase64()) +
                s("&occupancy=0&destination=&start_date=&nda=False&host_id=-1"));
  const DbRows logged = rows("SELECT user_id FROM activity_log");
  ASSERT_EQ(logged.size(), 1);
  // The reader's own log, unlike the queue, keeps the local id, so its history can find the
  // visitor's name.
  EXPECT_EQ(number(logged.first(), "user_id"), userId);

  // The result screen in the page's place, with the decided passage.
  EXPECT_EQ(screenStack(), (QStringList{s("EntryExitPage"), s("UserValidationPage")}));
  // The passage is already decided when the result screen opens. It therefore receives the
  // finished activity and no badge read, which would call for a second decision.
  const ValidationScreenArguments arguments = validationArguments();
  EXPECT_EQ(arguments.mode, Mode::entry);
  EXPECT_FALSE(arguments.badgeScanData.has_value());
  ASSERT_TRUE(arguments.userActivityObject.has_value());
  EXPECT_EQ(arguments.userActivityObject->validationStatus, ValidationStatus::ACCESS_GRANTED);
  EXPECT_EQ(arguments.userActivityObject->userId, userId);
  // Destroys the page now and not in TearDown, so that the removal of its file can be checked.
  pages_.clear();
  EXPECT_FALSE(QFileInfo::exists(photo)) << "the cropped copy went with the page";
}

// A synchronisation removes the visitors registered here; the next one gets an id neither they nor
// anyone else here had, their photo is stored, and the history shows nobody else's name on them.
TEST_F(VisitorTest, AVisitorRegisteredAfterASynchronisationHasAnIdAndPhotoOfTheirOwn) {
  // A user known to the server, with an id well above the few rows a new table would hold. New
  // visitors have to be numbered above it.
  insert(s("users"), {{s("id"), 300}, {s("first_name"), s("Sam")}, {s("last_name"), s("Server")}});
  // Registers one visitor and returns the id from the newest log row with the photo's bytes. If
  // nothing was logged the id is -1, and the comparisons of ids below fail.
  const auto registerVisitor = [&](const QString& first, const QString& badge, const char* photoName, QSize size) {
    VisitorEnrollPageState& page = open(Mode::entry);
    fill(page, badge);
    // After fill(), which would put "Jane" back.
    page.setFirstName(first);
    const QString photo = nextPicture(photoName, (std::string(photoName) + "-cut.png").c_str(), size);
    run(page.pickImage());
    const QByteArray bytes = bytesOf(photo);
    run(page.submit());
    const DbRows logged = rows("SELECT user_id FROM activity_log ORDER BY id DESC LIMIT 1");
    return std::pair{logged.isEmpty() ? qint64(-1) : number(logged.first(), "user_id"), bytes};
  };
  const auto [jane, janePhoto] = registerVisitor(s("Jane"), s("V100"), "jane.png", {60, 90});
  // The server's tables list user 300 alone, so the synchronisation takes Jane's row away while
  // her passage remains in the log.
  synchronise("id,first_name,last_name\n300,Sam,Server\n", "id,user_id,badge_no\n1,300,900\n",
              "id,group_id,user_id\n1,5,300\n");
  app_testing::fixClock(QDateTime(QDate(2024, 3, 13), QTime(10, 5)));
  // The photo has another size than Jane's, so the two files differ and a mix-up of the pictures
  // would be seen.
  const auto [pia, piaPhoto] = registerVisitor(s("Pia"), s("V200"), "pia.png", {64, 96});

  EXPECT_GT(jane, 300);
  // Taking the highest remaining id plus one would not do. If Jane had 301, the highest id after
  // the synchronisation would be 300 again, and Pia would get 301 and with it Jane's passage and
  // photo.
  EXPECT_GT(pia, jane);
  // Jane's picture outlasts her user row and has not been overwritten by Pia's.
  EXPECT_EQ(rows("SELECT picture FROM pictures WHERE id = ?", {jane}).value(0).value(s("picture")).toByteArray(),
            janePhoto);
  EXPECT_EQ(rows("SELECT picture FROM pictures WHERE id = ?", {pia}).value(0).value(s("picture")).toByteArray(),
            piaPhoto);
  const DbRows history = database_helper::readAllActivityLogs(1, LogHistoryType::activityHistory, -1, QString(), 0);
  ASSERT_EQ(history.size(), 2);
  for (const DbRow& passage : history) {
    const bool isPia = number(passage, "user_id") == pia;
    // Compares two truths, so it checks both directions: Pia's passage carries her name, and
    // Jane's passage does not.
    EXPECT_EQ(text(passage, "first_name") == s("Pia"), isPia) << number(passage, "user_id");
  }
}

TEST_F(VisitorTest, ARefusedPassageFromAnExitPageIsRecordedWithCodeZero) {
  VisitorEnrollPageState& page = open(Mode::exit);
  fill(page);
  // Overrides the group set by fill(). The staff group is not admitted to the lobby, and that
  // makes the passage a refusal.
  page.choose(s("accessGroup"), QString::number(kStaff));
  run(page.submit());
  const DbRows queued = rows("SELECT enter_exit, status, message_content FROM activity_queue");
  ASSERT_EQ(queued.size(), 1);
  EXPECT_EQ(number(queued.first(), "enter_exit"), 0);
  EXPECT_EQ(text(queued.first(), "status"), s("ACCESS_DENIED"));
  // The refusal's text stands where a granted passage has "ALLOW". The visitor's fields follow in
  // the same way, so the server learns of the visitor either way.
  EXPECT_TRUE(text(queued.first(), "message_content").startsWith(s("Access Denied - To Zone&visit_user_id=-1&")))
      << text(queued.first(), "message_content").toStdString();
  // No photo: its piece is empty.
  EXPECT_TRUE(text(queued.first(), "message_content").contains(s("&sB64Pic=&occupancy=0&")));
  // The operator sees the same verdict that was queued.
  EXPECT_EQ(validationArguments().userActivityObject->validationStatus, ValidationStatus::ACCESS_DENIED);
}

// The first passage cannot be decided once the visitor's rows are stored (the rules cannot read
// the groups): the visitor is not left on the reader unknown to the server. Their activity is
// queued with the passage refused, the operator is told, and the refusal is shown.
TEST_F(VisitorTest, AVisitorWhosePassageCannotBeDecidedReachesTheServerRefusedAndTheOperatorIsTold) {
  VisitorEnrollPageState& page = open(Mode::entry);
  fill(page);
  // Announces that queries are going to fail, so that the failures do not count against this test.
  expectQueryFailures();
  // The table goes only after the form has been opened and filled, since the page reads its list
  // of groups from it. The failure thus strikes during submit().
  db().rawUpdate(s("DROP TABLE groups"), {});
  run(page.submit());
  processEvents();

  const DbRows users = rows("SELECT id FROM users");
  // The visitor's row was stored before the decision failed, and it is not taken back.
  ASSERT_EQ(users.size(), 1);
  const qint64 userId = number(users.first(), "id");
  const DbRows queued = rows("SELECT request, user_id, status, message_content FROM activity_queue");
  ASSERT_EQ(queued.size(), 1) << "the stored visitor is reported";
  EXPECT_EQ(text(queued.first(), "request"), s("ACCESS"));
  EXPECT_EQ(number(queued.first(), "user_id"), -1);
  EXPECT_EQ(text(queued.first(), "status"), s("ACCESS_DENIED"));
  // There is no reason to give, so the status is the bare "Access Denied", followed directly by
  // the visitor's fields.
  EXPECT_TRUE(text(queued.first(), "message_content").startsWith(s("Access Denied&visit_user_id=-1&visit_first_name=Jane&")))
      << text(queued.first(), "message_content").toStdString();
  EXPECT_EQ(number(rows("SELECT user_id FROM activity_log").value(0), "user_id"), userId);
  EXPECT_EQ(ui_->longToasts, QStringList{AppLocalizations::translate("visitor_passage_not_decided")});
  EXPECT_EQ(screenStack().last(), s("UserValidationPage"));
  const ValidationScreenArguments arguments = validationArguments();
  ASSERT_TRUE(arguments.userActivityObject.has_value());
  // The screen gets a complete refused activity with the local user's id, as it would after an
  // ordinary refusal.
  EXPECT_EQ(arguments.userActivityObject->validationStatus, ValidationStatus::ACCESS_DENIED);
  EXPECT_EQ(arguments.userActivityObject->userId, userId);
}

TEST_F(VisitorTest, InDemoModeTheVisitorAndItsOnePassageRowStayInTheDemoDatabase) {
  DatabaseFfi& demo = enterDemoMode();
  // The demo database gets the same rows as the real one, so the form finds its companies, groups
  // and zones there.
  seed([&demo](const QString& table, const DbRow& row) { demo.insert(table, row); });
  VisitorEnrollPageState& page = open(Mode::entry);
  fill(page);
  run(page.submit());

  const DbRows users = demo.rawQuery(s("SELECT id, is_visitor FROM users"));
  ASSERT_EQ(users.size(), 1);
  const DbRows history = demo.rawQuery(s("SELECT request, user_id, enter_exit, message_content FROM activity_log"));
  // A real registration is spread over a queue row and a log row. Here the log row alone carries
  // the request and the message.
  ASSERT_EQ(history.size(), 1) << "the first passage is the visitor's activity, not a second row";
  EXPECT_EQ(text(history.first(), "request"), s("ACCESS"));
  // The row holds the visitor's local id, while the message inside it still says -1, as it does
  // outside demo mode.
  EXPECT_EQ(number(history.first(), "user_id"), number(users.first(), "id"));
  EXPECT_TRUE(text(history.first(), "message_content").startsWith(s("ALLOW&visit_user_id=-1&")));
  EXPECT_TRUE(demo.rawQuery(s("SELECT id FROM activity_queue")).isEmpty());
  // rows() reads the real database, where the demo visitor must leave no trace in users, queue or
  // log.
  EXPECT_TRUE(rows("SELECT id FROM users").isEmpty());
  EXPECT_TRUE(rows("SELECT id FROM activity_queue").isEmpty());
  EXPECT_TRUE(rows("SELECT id FROM activity_log").isEmpty());
  EXPECT_EQ(screenStack().last(), s("UserValidationPage"));
}

}  // namespace
}  // namespace ktr

