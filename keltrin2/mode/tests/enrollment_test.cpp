// The enrolment form on a real database and preference store: the next badge number, the reads
// it takes, its checks in their order, the local rows of a new user in one transaction, the
// "CREATE_USER" activity it queues, the pictures and their copies, and what survives the form.

#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

#include <qcoro/qcorofuture.h>

#include "keltrin2/base/open_forms.h"
#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/mode/enrollment/enrollment_page_state.h"
#include "keltrin2/mode/enrollment/enrollment_utils.h"
#include "keltrin2/mode/tests/form_test_world.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/streams/app_streams.h"
#include "ktr_server_sync/logging/error_reporting_service.h"

namespace ktr {
namespace {

using namespace form_testing;

// Expected texts go through the same translation call as the page's own, so these tests name keys
// and hold in whatever language is active.
QString t(const char* key) { return AppLocalizations::translate(key); }

TEST(IncrementBadgeNumberTest, DecimalNumbersGoUpByOneKeepingTheirWidthAnythingElseIsCleared) {
  struct Case {
    QString badge;
    QString next;
  };
  // The width is a minimum, not a limit: "0099" carries into its leading zero and becomes "0100",
  // while "999" has no room and grows to "1000". The row of 25 nines rules out a conversion to an
  // integer on the way. A sign or a space inside is enough to get the empty string, which leaves
  // the badge field blank.
  const Case cases[] = {
      {s("000123"), s("000124")},
      {s("999"), s("1000")},
      {s("0"), s("1")},
      {s("0099"), s("0100")},
      {QString(25, u'9'), s("1") + QString(25, u'0')},  // far beyond a 64-bit integer
      {s("A123"), QString()},
      {s("12 3"), QString()},
      {s("-5"), QString()},
      {QString(), QString()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(enrollment_utils::incrementBadgeNumber(c.badge), c.next) << c.badge.toStdString();
}

// Pages are owned by the fixture so that a test can end one at a moment of its choosing: much of
// what is checked here happens in the page's destructor, such as giving up the form key and
// deleting cropped files.
class EnrollmentTest : public FormTestWorld {
 protected:
  void TearDown() override {
    // Pages must go before the base class resets the model and takes the capture provider away.
    // Left to the fixture's own destructor, they would be destroyed after that world is gone.
    pages_.clear();
    FormTestWorld::TearDown();
  }

  // The enrolment page as the Navigator opens it, its state started.
  EnrollmentPageState& open() {
    // The route has to be in place before the page starts, since a page's start may look at where
    // the Navigator stands.
    Navigator::instance().reset({s("EnrollmentPage"), {}, {}}, QString(routes::kEnrollment));
    auto page = std::make_unique<EnrollmentPageState>();
    page->start();
    // Lets the work that the start has put on the event loop finish, so a test sees the page
    // settled.
    processEvents();
    pages_.push_back(std::move(page));
    // The reference stays good when further pages are opened: a growing vector moves the pointers,
    // not the pages they own.
    return *pages_.back();
  }
  void close(EnrollmentPageState& page) {
    // Destroys the page at once, so the caller's reference is dead afterwards. Pages are matched
    // by address, and with several open the others are left alone.
    std::erase_if(pages_, [&page](const auto& held) { return held.get() == &page; });
  }

  // A form that passes every check: both names, a role and an access group.
  static void fill(EnrollmentPageState& page, const QString& first = s("Ada"), const QString& last = s("Byron")) {
    page.setFirstName(first);
    page.setLastName(last);
    // Choices are made by list name and id text. Role 3 is the seeded "Contractor"; id 2 is the
    // administrator, which the form doesn't offer.
    page.choose(s("role"), s("3"));
    page.choose(s("accessGroup"), QString::number(kStaff));
  }
  static void submit(EnrollmentPageState& page) {
    // Runs the coroutine to its end first, then the event loop, because the list of recent
    // enrolments is brought up to date by an announcement and not by the submission itself.
    run(page.submit());
    processEvents();
  }

  std::vector<std::unique_ptr<EnrollmentPageState>> pages_;
};

TEST_F(EnrollmentTest, AFirstStartOffersTheListsAndSendsNoCompanyUntilOneIsPicked) {
  EnrollmentPageState& page = open();
  EXPECT_EQ(Model::instance().currentMode, Mode::enrollment);
  EXPECT_EQ(page.badgeNo(), QString());
  const QVariantList roles = page.roles();
  // Two of the three seeded roles plus the "select" entry with id -1 in front, so the first real
  // role is at index 1 and "Contractor" at index 2.
  ASSERT_EQ(roles.size(), 3) << "administrators are not offered";
  EXPECT_EQ(roles[0].toMap().value(s("id")).toString(), s("-1"));
  EXPECT_EQ(roles[0].toMap().value(s("name")).toString(), t("select_roles"));
  EXPECT_EQ(roles[2].toMap().value(s("name")).toString(), s("Contractor"));
  EXPECT_EQ(page.roleId(), s("-1"));
  EXPECT_EQ(page.accessGroups()[0].toMap().value(s("name")).toString(), t("select_access_group"));
  EXPECT_EQ(page.accessGroupId(), s("-1"));
  // Unlike the roles, the companies come without a "select" entry: the two rows are the two seeded
  // companies. That nothing is picked shows only in the id -1.
  EXPECT_EQ(page.companies().size(), 2);
  EXPECT_EQ(page.companyId(), s("-1"));
  EXPECT_EQ(page.expirationDateText(), t("select_date"));
  EXPECT_EQ(OpenForms::enrollmentPageKey().currentState(), &page);
}

// A form opened before the reader's first synchronisation has nothing to choose from; the lists
// come with the synchronisation that fills their tables, and a choice the new lists still hold
// stays.
TEST_F(EnrollmentTest, AFormOpenedBeforeTheListsArriveTakesThemWhenTheirTablesAreUpdated) {
  // The fixture has already filled these tables, so they are emptied before the page opens and
  // reads them.
  for (const char* table : {"companies", "roles", "groups"}) db().execute(s("DELETE FROM ") + s(table));
  EnrollmentPageState& page = open();
  ASSERT_EQ(offered(page.roles()), QStringList());
  ASSERT_EQ(offered(page.accessGroups()), QStringList());
  ASSERT_EQ(offered(page.companies()), QStringList());

  // Doors, zones and the rest are still there from the fixture; the filter keeps them from being
  // inserted a second time.
  seed([](const QString& table, const DbRow& row) {
    if (table == s("companies") || table == s("roles") || table == s("groups")) insert(table, row);
  });
  // Another table's update leaves the lists alone.
  TablesUpdatedStream::instance().setTablesUpdated({UpdateDBResult(QString(), true, s("doors"))});
  // The rows are in the database by now, yet the lists must stay empty: this tells a page that
  // reacts to the named tables from one that reloads on whatever update comes.
  processEvents();
  EXPECT_EQ(offered(page.roles()), QStringList());
  TablesUpdatedStream::instance().setTablesUpdated({UpdateDBResult(QString(), true, s("companies")),
                                                    UpdateDBResult(QString(), true, s("roles")),
                                                    UpdateDBResult(QString(), true, s("groups"))});
  processEvents();
  // The helper leaves out the "select" entry with id -1, so these are real rows only.
  EXPECT_EQ(offered(page.roles()), QStringList({s("1"), s("3")})) << "administrators are not offered";
  EXPECT_EQ(offered(page.accessGroups()), QStringList({QString::number(kStaff), QString::number(kVisitors)}));
  EXPECT_EQ(offered(page.companies()), QStringList({s("1"), s("2")}));
  EXPECT_EQ(page.roleId(), s("-1"));
  EXPECT_EQ(page.companyId(), s("-1")) << "no company until one is picked";

  // The operator picks; a later synchronisation renames the role and drops the group.
  page.choose(s("role"), s("3"));
  page.choose(s("accessGroup"), QString::number(kStaff));
  page.choose(s("company"), s("2"));
  // Writing to the tables directly announces nothing. The page learns of the new name and the
  // missing group from the stream update that follows.
  db().execute(s("UPDATE roles SET name = 'Subcontractor' WHERE id = 3"));
  db().rawDelete(s("DELETE FROM groups WHERE id = ?"), {kStaff});
  TablesUpdatedStream::instance().setTablesUpdated(
      {UpdateDBResult(QString(), true, s("roles")), UpdateDBResult(QString(), true, s("groups"))});
  processEvents();
  EXPECT_EQ(page.roleId(), s("3"));
  EXPECT_EQ(page.roles()[2].toMap().value(s("name")).toString(), s("Subcontractor"));
  // The choice falls back to -1, so the form can't send the id of a group that no longer exists.
  EXPECT_EQ(page.accessGroupId(), s("-1")) << "a group the list lost is no choice";
  // The companies weren't part of this update, and reloading the other lists must not disturb the
  // company picked.
  EXPECT_EQ(page.companyId(), s("2"));

  // With the lists in, the form enrols.
  fill(page);
  // This has to come after the fill, which picks the staff group deleted above.
  page.choose(s("accessGroup"), QString::number(kVisitors));
  submit(page);
  // A refused form would leave no user, and the last toast then tells which check refused it.
  EXPECT_EQ(rows("SELECT id FROM users").size(), 1) << lastToast().toStdString();
}

// The app bar's "enroll" reaches the form through its key: the newest page of the form holds it
// (a rebuilt window makes the new page before the old one goes), and only while it lives.
TEST_F(EnrollmentTest, TheEnrolKeyReachesTheNewestFormWhileItLives) {
  EnrollmentPageState& old = open();
  EnrollmentPageState& rebuilt = open();
  EXPECT_EQ(OpenForms::enrollmentPageKey().currentState(), &rebuilt);
  // The older page goes second in age but first in time. If its destructor cleared the key without
  // looking at who holds it, the app bar would lose the page that is still on screen.
  close(old);
  EXPECT_EQ(OpenForms::enrollmentPageKey().currentState(), &rebuilt) << "the old page's going leaves the key";
  close(rebuilt);
  EXPECT_EQ(OpenForms::enrollmentPageKey().currentState(), nullptr);
}

// One step in the order of the checks: what to type into a fresh page, and the localization key of
// the refusal expected for it.
struct CheckCase {
  const char* name;
  std::function<void(EnrollmentPageState&)> arrange;
  const char* refusal;
};

TEST_F(EnrollmentTest, TheChecksRunInTheirOrderAndARefusalStoresNothing) {
  // User 50 owns badge 7777, which the last case types again. It is also the one user that may be
  // in the table at the end.
  insert(s("users"), {{s("id"), 50}, {s("first_name"), s("Old")}});
  insert(s("badges"), {{s("user_id"), 50}, {s("badge_no"), s("7777")}});
  // Without this setting the "no badge" case would pass all checks and enrol someone.
  run(prefs().setBool(s("require_badge_on_enroll"), true));
  // Each case satisfies the checks that the earlier ones failed and stops at the next, so the rows
  // together fix the order: first name, last name, role, access group, badge present, badge
  // unused. Swapping two checks changes the toast of at least one row.
  const CheckCase cases[] = {
      {"nothing typed", [](EnrollmentPageState&) {}, "please_enter_first_name"},
      {"a blank is a name", [](EnrollmentPageState& p) { p.setFirstName(s(" ")); }, "please_enter_last_name"},
      {"no role",
       [](EnrollmentPageState& p) {
         p.setFirstName(s("Ada"));
         p.setLastName(s("Byron"));
       },
       "select_roles"},
      {"no group",
       [](EnrollmentPageState& p) {
         fill(p);
         // Puts the "select" entry back, since the fill has already picked a group.
         p.choose(s("accessGroup"), s("-1"));
       },
       "select_access_group"},
      {"no badge", [](EnrollmentPageState& p) { fill(p); }, "please_enter_badge_number"},
      {"a known badge",
       [](EnrollmentPageState& p) {
         fill(p);
         p.setBadgeNo(s("7777"));
       },
       "badge_already_exists"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    EnrollmentPageState& page = open();
    c.arrange(page);
    submit(page);
    EXPECT_EQ(lastToast(), t(c.refusal));
    // A refusal has to release the form as well; otherwise the operator could not correct the
    // entry and press again.
    EXPECT_FALSE(page.submitting());
    close(page);
  }
  EXPECT_EQ(rows("SELECT id FROM users").size(), 1);
  EXPECT_TRUE(rows("SELECT id FROM activity_queue").isEmpty());
}

TEST_F(EnrollmentTest, AnEnrolmentIsStoredQueuedListedAndTheFormMadeReadyForTheNext) {
  run(prefs().setBool(s("extended_visitor_fields"), true));
  EnrollmentPageState& page = open();
  // The ampersand and the blanks test the encoding: sent raw, "Ann & Bo" would end the first_name
  // parameter early. In the message it must read "Ann%20%26%20Bo", in the user row it stays as
  // typed.
  fill(page, s("Ann & Bo"), s("Smith"));
  page.choose(s("company"), s("2"));
  page.setBadgeNo(s("000123"));
  // Day and month differ so that a swap would show: the row stores "2027-01-02 00:00:00", the
  // message carries the month first, "01/02/2027", with its slashes encoded.
  page.pickDate(QDate(2027, 1, 2));
  page.setAddress1(s("1 Main St"));
  page.setState(s("CA"));
  page.setCity(s("Springfield"));
  page.setZip(s("12345"));
  // This is the path of the cropped file, not of the capture, and the crop is what the form holds.
  const QString photo = nextPicture("photo.png", "photo-cut.png");
  run(page.pickImage(true));
  ASSERT_EQ(page.photoFile(), photo);
  // The bytes are read now because a successful submission clears the picture and deletes this
  // file.
  const QByteArray photoBytes = bytesOf(photo);

  submit(page);

  EXPECT_EQ(lastToast(), t("successfully_enrolled_user"));
  const DbRows users = rows("SELECT * FROM users");
  ASSERT_EQ(users.size(), 1);
  const DbRow& user = users.first();
  // The local id is given out by the reader, so it is read back here and used to find the rows
  // that belong to it.
  const qint64 userId = number(user, "id");
  EXPECT_EQ(text(user, "first_name"), s("Ann & Bo"));
  EXPECT_EQ(text(user, "last_name"), s("Smith"));
  EXPECT_EQ(number(user, "role_id"), 3);
  EXPECT_EQ(number(user, "company_id"), 2);
  EXPECT_EQ(number(user, "gender"), -1);
  EXPECT_EQ(text(user, "end_date"), s("2027-01-02 00:00:00"));
  EXPECT_EQ(number(user, "created_locally"), 1);
  // The helper turns a null column into an empty string, so this accepts either; what it rules out
  // is a visitor flag.
  EXPECT_EQ(text(user, "is_visitor"), QString());
  // UTC with a trailing Z and a fraction of three or six digits, such as "2027-01-02
  // 08:30:00.123Z".
  EXPECT_TRUE(QRegularExpression(s(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}(\d{3})?Z$)"))
                  .match(text(user, "updated_at"))
                  .hasMatch())
      << text(user, "updated_at").toStdString();
  const DbRows badges = rows("SELECT user_id, badge_no, created_locally FROM badges");
  ASSERT_EQ(badges.size(), 1);
  EXPECT_EQ(number(badges.first(), "user_id"), userId);
  EXPECT_EQ(text(badges.first(), "badge_no"), s("000123"));
  EXPECT_EQ(number(badges.first(), "created_locally"), 1);
  const DbRows memberships = rows("SELECT group_id, created_locally FROM groups_users WHERE user_id = ?", {userId});
  ASSERT_EQ(memberships.size(), 1);
  EXPECT_EQ(number(memberships.first(), "group_id"), kStaff);
  // An absent row yields an empty picture here, so a missing insert fails the comparison instead
  // of crashing the test.
  EXPECT_EQ(rows("SELECT picture FROM pictures WHERE id = ?", {userId}).value(0).value(s("picture")).toByteArray(),
            photoBytes);

  // The server learns of the user from the activity alone, with the form's own texts.
  const DbRows queued = rows("SELECT * FROM activity_queue");
  ASSERT_EQ(queued.size(), 1);
  EXPECT_EQ(text(queued.first(), "request"), s("CREATE_USER"));
  // The queued row carries -1, not the local id, which means nothing to the server. The local id
  // is found in the activity log instead, checked further down.
  EXPECT_EQ(number(queued.first(), "user_id"), -1);
  EXPECT_EQ(number(queued.first(), "enter_exit"), 6);
  EXPECT_EQ(number(queued.first(), "door_id"), kDoor);
  EXPECT_EQ(text(queued.first(), "badge_no"), s("000123"));
  // The photo comes first as plain Base64, without percent encoding, and the parameters follow
  // from the first ampersand on. Fields left blank, such as address2, are still sent with an empty
  // value.
  EXPECT_EQ(text(queued.first(), "message_content"),
            QString::fromLatin1(photoBytes.toBase64()) +
                s("&id=-1&first_name=Ann%20%26%20Bo&last_name=Smith&company_id=2&role_id=3&group_id=4"
                  "&end_date=01%2F02%2F2027&address1=1%20Main%20St&address2=&state=CA&city=Springfield&zip=12345"
                  "&id_image=&gender=-1&fp1_template=&fp2_template=&template_type=7"));
  const DbRows logged = rows("SELECT user_id, enter_exit FROM activity_log");
  ASSERT_EQ(logged.size(), 1);
  EXPECT_EQ(number(logged.first(), "user_id"), userId);

  // Ready for the next user: the choices and the state stay, the badge goes up, the rest goes.
  EXPECT_EQ(page.firstName(), QString());
  EXPECT_EQ(page.lastName(), QString());
  // 000123 was used, so the field shows the next number with its width kept, ready for a stack of
  // consecutive cards.
  EXPECT_EQ(page.badgeNo(), s("000124"));
  EXPECT_EQ(page.companyId(), s("2"));
  EXPECT_EQ(page.roleId(), s("3"));
  EXPECT_EQ(page.address1(), QString());
  EXPECT_EQ(page.zip(), QString());
  EXPECT_EQ(page.state(), s("CA"));
  EXPECT_FALSE(page.expirationDate().has_value());
  EXPECT_EQ(page.photoFile(), QString());
  EXPECT_FALSE(QFileInfo::exists(photo)) << "the cropped copy went with the picture";
  // The queue's announcement brought the user into the list.
  ASSERT_EQ(page.recentlyEnrolledUsers().size(), 1);
  EXPECT_EQ(page.recentlyEnrolledUsers().first().id, userId);
  EXPECT_EQ(page.recentUsers().first().toMap().value(s("badge")).toString(), t("badge_#") + s("000123"));

  // What survives the form: the choices and the next badge number.
  close(page);
  // A second page object can know these values only from what the first one stored outside itself.
  EnrollmentPageState& again = open();
  EXPECT_EQ(again.badgeNo(), s("000124"));
  EXPECT_EQ(again.companyId(), s("2"));
  EXPECT_EQ(again.roleId(), s("3"));
  EXPECT_EQ(again.accessGroupId(), QString::number(kStaff));
  EXPECT_EQ(again.recentlyEnrolledUsers().size(), 1);
}

// A synchronisation removes the people enrolled here (the server's copy of them comes later, under
// the server's id); the next person enrolled gets an id none of them had, their photo is stored,
// and each enrolment in the list still shows its own person.
TEST_F(EnrollmentTest, PeopleEnrolledAroundASynchronisationKeepTheirOwnIdsPhotosAndNames) {
  // A user the server already knows, with an id high enough that a reader counting up from the
  // largest id must give the first local user more than 300.
  insert(s("users"), {{s("id"), 300}, {s("first_name"), s("Sam")}, {s("last_name"), s("Server")}});
  EnrollmentPageState& page = open();
  // Enrols one person and returns the local id with the bytes of their photo. The badge is left
  // alone on purpose, so it is whatever the form holds at that moment.
  const auto enrol = [&](const QString& first, const QString& last, const char* photoName, QSize size) {
    fill(page, first, last);
    const QString photo = nextPicture(photoName, (std::string(photoName) + "-cut.png").c_str(), size);
    run(page.pickImage(true));
    // Read before the submission deletes the cropped file.
    const QByteArray bytes = bytesOf(photo);
    submit(page);
    EXPECT_EQ(lastToast(), t("successfully_enrolled_user"));
    // The newest log row belongs to this enrolment. When none was written, -1 is returned and the
    // id comparisons below fail.
    const DbRows logged = rows("SELECT user_id FROM activity_log ORDER BY id DESC LIMIT 1");
    return std::pair{logged.isEmpty() ? qint64(-1) : number(logged.first(), "user_id"), bytes};
  };
  // Typed once: Ann takes 123, and the form itself moves on for Lena.
  page.setBadgeNo(s("123"));
  const auto [ann, annPhoto] = enrol(s("Ann & Bo"), s("Smith"), "ann", {60, 90});
  // Each file has a header and one row. None of them mentions Ann, so her user row, made on this
  // reader, goes and user 300 remains.
  synchronise("id,first_name,last_name\n300,Sam,Server\n", "id,user_id,badge_no\n1,300,900\n",
              "id,group_id,user_id\n1,4,300\n");
  ASSERT_TRUE(rows("SELECT id FROM users WHERE id = ?", {ann}).isEmpty()) << "the synchronisation kept Ann";
  // Test pictures all have the same colour, so a different size is what makes Lena's bytes differ
  // from Ann's.
  const auto [lena, lenaPhoto] = enrol(s("Lena"), s("Lang"), "lena", {64, 96});

  EXPECT_GT(ann, 300);
  // With Ann's row gone, the largest id in the table is 300 again. Taking that plus one would give
  // Lena Ann's id, and with it Ann's stored picture and her place in the list.
  EXPECT_GT(lena, ann);
  EXPECT_NE(annPhoto, lenaPhoto);
  const auto pictureOf = [](qint64 id) {
    return rows("SELECT picture FROM pictures WHERE id = ?", {id}).value(0).value(s("picture")).toByteArray();
  };
  // The synchronisation takes away the user row but not the picture, which the list still needs
  // for Ann.
  EXPECT_EQ(pictureOf(ann), annPhoto);
  EXPECT_EQ(pictureOf(lena), lenaPhoto);
  // Newest first: Lena from her user row, Ann from her enrolment once her row is gone.
  const QVariantList listed = page.recentUsers();
  ASSERT_EQ(listed.size(), 2);
  EXPECT_EQ(listed[0].toMap().value(s("name")).toString(), s("Lang, Lena"));
  EXPECT_EQ(listed[0].toMap().value(s("picture")).toByteArray(), lenaPhoto);
  EXPECT_EQ(listed[1].toMap().value(s("name")).toString(), s("Smith, Ann & Bo"));
  EXPECT_EQ(listed[1].toMap().value(s("picture")).toByteArray(), annPhoto);
  EXPECT_EQ(listed[1].toMap().value(s("badge")).toString(), t("badge_#") + s("123"));
}

TEST_F(EnrollmentTest, EnrolmentsWithoutABadgeAreAllowedAgainAndAgainWhenNoneIsRequired) {
  EnrollmentPageState& page = open();
  for (const char* name : {"Ada", "Alan"}) {
    // Both share the last name "Byron" and leave the badge empty; two empty badges must not count
    // as a duplicate.
    fill(page, s(name));
    submit(page);
    EXPECT_EQ(lastToast(), t("successfully_enrolled_user"));
  }
  EXPECT_EQ(rows("SELECT id FROM users").size(), 2);
  EXPECT_TRUE(rows("SELECT id FROM badges").isEmpty()) << "no badge row without a number";
  EXPECT_EQ(rows("SELECT id FROM groups_users").size(), 2);
  // Without pictures: an empty picture row, and the message starts with the user's id.
  const DbRows pictures = rows("SELECT picture FROM pictures");
  ASSERT_EQ(pictures.size(), 2);
  EXPECT_TRUE(pictures.first().value(s("picture")).toByteArray().isEmpty());
  // A null value would also pass as an empty byte array above, so that the column holds an empty
  // value and not null needs its own check.
  EXPECT_FALSE(pictures.first().value(s("picture")).isNull());
  const DbRows queued = rows("SELECT badge_no, message_content FROM activity_queue ORDER BY id");
  ASSERT_EQ(queued.size(), 2);
  EXPECT_EQ(text(queued.first(), "badge_no"), QString());
  const QString message = text(queued.first(), "message_content");
  // The place of the Base64 photo is empty, so the first character is the ampersand of the first
  // parameter.
  EXPECT_TRUE(message.startsWith(s("&id=-1&first_name=Ada&"))) << message.toStdString();
  EXPECT_TRUE(message.contains(s("&end_date=&address1=&"))) << message.toStdString();
  EXPECT_TRUE(message.contains(s("&id_image=&gender=-1&"))) << message.toStdString();
}

TEST_F(EnrollmentTest, AFailingInsertLeavesNoUserBehindAndTheFormAsItWas) {
  // The trigger's ABORT undoes only the failing insert. Rows written earlier in the same
  // transaction disappear only if the code rolls it back, which is what the empty tables below
  // prove.
  db().execute(s("CREATE TRIGGER refuse_badges BEFORE INSERT ON badges BEGIN SELECT RAISE(ABORT, 'no badges'); END"));
  EnrollmentPageState& page = open();
  fill(page);
  // Needed for the failure: without a number no badge row is written and the trigger would never
  // fire.
  page.setBadgeNo(s("5150"));
  submit(page);
  EXPECT_TRUE(rows("SELECT id FROM users").isEmpty());
  EXPECT_TRUE(rows("SELECT id FROM groups_users").isEmpty());
  EXPECT_TRUE(rows("SELECT id FROM pictures").isEmpty());
  EXPECT_TRUE(rows("SELECT id FROM activity_queue").isEmpty());
  // Looks through all toasts, since a success message could be followed by another one.
  EXPECT_FALSE(toasts().contains(t("successfully_enrolled_user")));
  // What was typed stays, so the operator can press again without entering it anew.
  EXPECT_EQ(page.firstName(), s("Ada"));
  EXPECT_EQ(page.badgeNo(), s("5150"));
  EXPECT_FALSE(page.submitting());
  const QList<ErrorReport> reports = ErrorReportingService::instance().recentReports();
  ASSERT_FALSE(reports.isEmpty());
  // The failure is not swallowed: the latest report names the database as its context.
  EXPECT_EQ(reports.last().context, s("database"));
}

TEST_F(EnrollmentTest, APressWhileTheFormIsSubmittedIsRefused) {
  EnrollmentPageState& page = open();
  fill(page);
  // The first submission stores the user, then waits for its preferences; the form still holds
  // the names meanwhile.
  QCoro::Task<void> first = page.submit();
  EXPECT_TRUE(page.submitting());
  // Called while the first is suspended. If only the names were checked, they would still be valid
  // and Ada would be stored twice.
  QCoro::Task<void> second = page.submit();
  run(std::move(first));
  run(std::move(second));
  EXPECT_EQ(rows("SELECT id FROM users").size(), 1);
  EXPECT_FALSE(page.submitting());
}

TEST_F(EnrollmentTest, DemoModeEnrolsNobody) {
  DatabaseFfi& demo = enterDemoMode();
  // The fixture seeds the real database only. Demo mode reads its own, which needs the same lists,
  // or the form would be refused for lack of a role or group and the test would prove nothing.
  seed([&demo](const QString& table, const DbRow& row) { demo.insert(table, row); });
  EnrollmentPageState& page = open();
  fill(page);
  submit(page);
  EXPECT_TRUE(demo.rawQuery(s("SELECT id FROM users")).isEmpty());
  EXPECT_TRUE(demo.rawQuery(s("SELECT id FROM activity_log")).isEmpty());
  // No toast at all: neither a failed check nor a success, so the submission ended silently
  // because of the mode.
  EXPECT_TRUE(toasts().isEmpty());
}

TEST_F(EnrollmentTest, AReadFillsTheBadgeAndADocumentTheNamesAndOnlyWithTheExtendedFieldsTheAddress) {
  const QMap<QString, QString> document{
      {s("firstName"), s("Jane")},    {s("lastName"), s("Roe")}, {s("licenseNumber"), s("D1234567")},
      {s("address1"), s("2 Elm St")}, {s("state"), s("CA")},     {s("expirationDate"), s("2030-05-06")}};
  for (const bool extended : {false, true}) {
    SCOPED_TRACE(extended);
    // Set before the page opens, once off and once on, with the same document read both times.
    run(prefs().setBool(s("extended_visitor_fields"), extended));
    EnrollmentPageState& page = open();
    run(page.putBadgeData({.badgeType = s("barcode"), .badgeData = s("CAD1234567"), .extraData = document}, true));
    // The badge is the read itself, not the document's licence number "D1234567".
    EXPECT_EQ(page.badgeNo(), s("CAD1234567"));
    EXPECT_EQ(page.firstName(), s("Jane"));
    EXPECT_EQ(page.lastName(), s("Roe"));
    EXPECT_EQ(page.address1(), extended ? s("2 Elm St") : QString());
    EXPECT_EQ(page.state(), extended ? s("CA") : QString());
    EXPECT_EQ(page.expirationDate(), extended ? std::optional<QDate>(QDate(2030, 5, 6)) : std::nullopt);

    // A map without a first name keeps the one typed; a date no pattern reads keeps the one set.
    page.setFirstName(s("Typed"));
    // This map holds nothing but an unreadable date. Missing keys must not blank the fields, and
    // "soon" must not reset the date taken from the first document.
    run(page.putBadgeData({.badgeData = s("X1"), .extraData = QMap<QString, QString>{{s("expirationDate"), s("soon")}}},
                          true));
    EXPECT_EQ(page.firstName(), s("Typed"));
    EXPECT_EQ(page.expirationDate(), extended ? std::optional<QDate>(QDate(2030, 5, 6)) : std::nullopt);
    close(page);
  }
}

TEST_F(EnrollmentTest, ALicenceTextGoesThroughTheDocumentParserWhereThereIsOne) {
  EnrollmentPageState& page = open();
  // Without a parser (this desktop) only the badge is taken, as read.
  run(page.putBadgeData({.badgeData = s("@ANSI 636014DL")}, true));
  EXPECT_EQ(page.badgeNo(), s("@ANSI 636014DL"));
  EXPECT_EQ(page.firstName(), QString());

  // Records what the parser is handed, to show that it gets the text unchanged and is called once.
  QStringList parsed;
  // Stands in for a platform's parser: it answers every text with the same badge number and names.
  PageHooks::instance().parseIdentityDocument = [&parsed](QString text) -> QCoro::Task<IdentityDocumentParse> {
    parsed << text;
    co_return IdentityDocumentParse{
        IdentityDocument{s("CAD7654321"), {{s("firstName"), s("Jo")}, {s("lastName"), s("Doe")}}}, {}};
  };
  run(page.putBadgeData({.badgeData = s("%CA^DOE$JO^")}, false));
  EXPECT_EQ(parsed, QStringList{s("%CA^DOE$JO^")});
  // With a parser, the badge comes from the parsed document and no longer from the raw text, in
  // contrast to the first read.
  EXPECT_EQ(page.badgeNo(), s("CAD7654321"));
  EXPECT_EQ(page.firstName(), s("Jo"));
  EXPECT_EQ(page.lastName(), s("Doe"));
}

TEST_F(EnrollmentTest, ThePageTakesTheDecodedBadgeNumberOfARead) {
  EnrollmentPageState& page = open();
  struct Case {
    const char* read;
    bool takeRawData;
    const char* badge;
  };
  // In the first row 0x1A is 26, the bit count. The bits after it, 0x02026073, shifted right by
  // one to drop the closing parity bit, have 0x3039 in their low sixteen, which is 12345. Reads
  // that don't decode, including "None", "-1" and an empty one, come back untouched.
  const Case cases[] = {
      {"0x1A02026073", false, "12345"},        // a 26-bit card, decoded
      {"0x1A02026073", true, "0x1A02026073"},  // as it came
      {"1001", false, "1001"},                 // nothing decoded: the read itself
      {"None", false, "None"},
      {"-1", false, "-1"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(enrollment_utils::getBadgeNumberFromBadgeData({.badgeData = s(c.read)}, c.takeRawData), s(c.badge))
        << c.read;
  }
  // A wedge read reaches the form decoded.
  page.onBadgeScan({.badgeType = s("raw_keyboard_input"), .badgeData = s("0x1A02026073")});
  // The scan handler returns nothing to wait for, so the event loop has to run before the field is
  // looked at.
  processEvents();
  EXPECT_EQ(page.badgeNo(), s("12345"));
}

TEST_F(EnrollmentTest, ACancelledCaptureOrCropLeavesNoPictureAndCropsAreTheFormsToDelete) {
  EnrollmentPageState& page = open();
  // Nothing taken.
  run(page.pickImage(true));
  EXPECT_EQ(page.photoFile(), QString());
  // Taken, then the crop cancelled.
  capture_->captures.push_back(pictureFile("taken.png"));
  capture_->crops.push_back(std::nullopt);
  run(page.pickImage(false));
  EXPECT_EQ(page.idCardFile(), QString());
  EXPECT_EQ(capture_->cropTitles.last(), t("crop_id_card_image"));

  // Taken and cropped; cropped again, the first cut goes.
  const QString taken = pictures_.filePath(s("card.png"));
  // The flag chooses the picture: true is the photo, false the ID card. Here both a capture and a
  // crop are queued for the card.
  capture_->captures.push_back(pictureFile("card.png"));
  capture_->crops.push_back(pictures_.filePath(s("card-cut.png")));
  run(page.pickImage(false));
  const QString firstCut = page.idCardFile();
  ASSERT_EQ(firstCut, pictures_.filePath(s("card-cut.png")));
  // A new crop takes no new picture, so only a crop is queued; its source is the cut already held,
  // not the original capture.
  capture_->crops.push_back(pictures_.filePath(s("card-cut-2.png")));
  run(page.recrop(false));
  EXPECT_EQ(capture_->cropped.last(), firstCut);
  EXPECT_EQ(page.idCardFile(), pictures_.filePath(s("card-cut-2.png")));
  // The form owns the cuts it holds. Once the second one replaces it, nobody else would delete the
  // first.
  EXPECT_FALSE(QFileInfo::exists(firstCut));
  // A cancelled crop of the held picture keeps it.
  run(page.recrop(false));
  EXPECT_EQ(page.idCardFile(), pictures_.filePath(s("card-cut-2.png")));

  // The photo; then the page goes: its cuts with it, what was taken stays.
  const QString photo = nextPicture("photo.png", "photo-cut.png");
  run(page.pickImage(true));
  EXPECT_EQ(page.photoFile(), photo);
  // Clearing the photo deletes its cut right away, while the ID card's cut waits for the page to
  // go.
  page.clearPicture(true);
  EXPECT_FALSE(QFileInfo::exists(photo));
  close(page);
  EXPECT_FALSE(QFileInfo::exists(pictures_.filePath(s("card-cut-2.png"))));
  // The captured file isn't the form's to delete, even though the cut made from it is.
  EXPECT_TRUE(QFileInfo::exists(taken));
  EXPECT_EQ(OpenForms::enrollmentPageKey().currentState(), nullptr);
}

TEST_F(EnrollmentTest, ACropThatEndsAfterThePageWentIsDeleted) {
  EnrollmentPageState& page = open();
  const QString cut = pictures_.filePath(s("late-cut.png"));
  // The operator is still cropping when the page goes.
  auto pending = std::make_shared<QPromise<std::optional<QString>>>();
  // A provider whose capture answers at once and whose crop stays open until the promise is
  // fulfilled.
  class SlowCrop final : public ImageCaptureProvider {
   public:
    explicit SlowCrop(std::shared_ptr<QPromise<std::optional<QString>>> answer) : answer_(std::move(answer)) {}
    QCoro::Task<std::optional<QString>> capture() override { co_return s("taken.png"); }
    QCoro::Task<std::optional<QString>> crop(QString, QString) override {
      QFuture<std::optional<QString>> answer = answer_->future();
      co_return co_await answer;
    }

   private:
    std::shared_ptr<QPromise<std::optional<QString>>> answer_;
  };
  ImageCaptureProvider::install(std::make_shared<SlowCrop>(pending));
  pending->start();
  // Runs through the capture and stops at the open crop. The task is kept because it has to be
  // finished after the page is gone.
  QCoro::Task<void> picking = page.pickImage(true);
  // From here on the suspended coroutine must not touch the page when it resumes.
  close(page);
  // This provider writes no file itself. Without the copy the last check would pass even if
  // nothing were deleted.
  QFile(pictureFile("late-source.png")).copy(cut);
  pending->addResult(cut);
  // Finishing is what wakes the waiting crop; the result has to be in place before it.
  pending->finish();
  run(std::move(picking));
  // No page is left to hold the cut, so the resumed coroutine has to remove it, or each such exit
  // would leave a picture of a person on disk.
  EXPECT_FALSE(QFileInfo::exists(cut));
}

}  // namespace
}  // namespace ktr
