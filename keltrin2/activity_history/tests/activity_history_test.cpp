// The activity history list and grid on a real database: paging (45 rows, caps of 50 and 60, 31
// cards), rows never repeated across pages, a failed page and its retry, the group and vehicle
// lines, colours and labels, the card marks and their local time, clearing the log, and the
// verdict of a group passage.

#include <QTimeZone>

#include <functional>

#include <gtest/gtest.h>

#include "keltrin2/activity_history/activity_history_state.h"
#include "keltrin2/base/tests/page_test_world.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_arguments.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/mode/vehicle_entry_exit/vehicle_entry_exit_repository.h"
#include "keltrin2/streams/app_streams.h"
#include "keltrin2/test_support/scoped_time_zone.h"
#include "keltrin2/ui_kit/validation_colors.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "tools/testing/event_loop.h"

namespace ktr {
namespace {

using ktr::s;

// Rows are written straight into the tables, so a test decides exactly what the history reads.
// Activities with the same code and the same minute form one passage, and those with different
// minutes are listed apart.
class ActivityHistoryTest : public page_testing::PageTestWorld {
 protected:
  // The base class has to set up the database before the insert. Ann Able is user 1, the default
  // user of activity(), so ordinary rows find a name.
  void SetUp() override {
    PageTestWorld::SetUp();
    insert(s("users"), {{s("id"), 1}, {s("first_name"), s("Ann")}, {s("last_name"), s("Able")}, {s("employee_no"), s("E1")}});
  }
  // One activity `minute` minutes after 2024-05-02 08:00 UTC.
  static void activity(int minute, qint64 code, const char* status, const char* message = "allow", qint64 user = 1,
                       const char* badge = "1001") {
    // The time is stored as UTC text without a zone; minute 100, for example, is written as
    // 09:40:00.
    insert(s("activity_log"),
           {{s("request"), s("{}")},
            {s("user_id"), user},
            {s("timestamp"), QDateTime(QDate(2024, 5, 2), QTime(8, 0), QTimeZone::utc())
                                 .addSecs(minute * 60)
                                 .toString(s("yyyy-MM-dd HH:mm:ss"))},
            {s("enter_exit"), code},
            {s("badge_no"), s(badge)},
            {s("status"), s(status)},
            {s("message_content"), s(message)}});
  }
  // Each activity gets its own minute and so its own row in the history, with minute `count` as
  // the newest.
  static void many(int count) {
    for (int i = 1; i <= count; ++i) activity(i, 1, "ACCESS_GRANTED");
  }
  // Loads at once instead of waiting for the event loop. The load queued by the constructor then
  // does nothing, because the history counts as started.
  static ActivityHistoryState& started(ActivityHistoryState& history) {
    history.reload();
    return history;
  }
  // A record made in memory, with no row behind it, for the functions that need no database. Half
  // an hour before the year ends in UTC, its time changes day, month and year when shown one hour
  // ahead.
  static UserInfo record(qint64 code, qint64 groupCount, const char* status = "ACCESS_GRANTED") {
    UserInfo user;
    user.setUser({{s("user_id"), 1},
                  {s("first_name"), s("Ann")},
                  {s("last_name"), s("Able")},
                  {s("badge_no"), s("1001")},
                  {s("enter_exit"), code},
                  {s("group_count"), groupCount},
                  {s("validation_status"), s(status)},
                  {s("message"), s("allow")},
                  {s("timestamp"), s("2024-12-31 23:30:00")}});
    return user;
  }
};

// The second page has 15 rows, fewer than 30, so `hasMore` turns false. The last reachedEnd must
// then return without reading.
TEST_F(ActivityHistoryTest, FortyFiveRowsComeAsThirtyAndThenFifteen) {
  many(45);
  ActivityHistoryState history;
  started(history);
  EXPECT_EQ(history.logs().size(), 30);
  EXPECT_TRUE(history.hasMore());
  history.reachedEnd();
  EXPECT_EQ(history.logs().size(), 45);
  EXPECT_FALSE(history.hasMore());
  EXPECT_FALSE(history.loadingMore());
  history.reachedEnd();
  EXPECT_EQ(history.logs().size(), 45);
}

// The list and the grid never show more than the cap, also when it ends on a page border (60:
// the second page is full, and the third starts at the cap).
TEST_F(ActivityHistoryTest, ACapStopsTheRowsAtItsCountWhereverItFalls) {
  // More rows than either cap, so it is the cap that ends the paging and not the data.
  many(100);
  for (const int cap : {50, 60}) {
    SCOPED_TRACE(cap);
    // Has to be stored before the objects below load, since each load builds its profile again and
    // takes the cap from it.
    app_testing::run(prefs().setInt(s("max_scan_history_count"), cap));
    ActivityHistoryState history;
    started(history);
    ActivityHistoryGridState grid;
    grid.load();
    // Three scrolls cover both ends. With 50 the second page brings 20 rows and ends the paging;
    // with 60 it is full, so an empty third page is needed to find the end, and the last scroll
    // does nothing.
    for (int scroll = 0; scroll < 3; ++scroll) {
      history.reachedEnd();
      grid.reachedEnd();
    }
    EXPECT_EQ(history.logs().size(), cap);
    EXPECT_FALSE(history.hasMore());
    EXPECT_EQ(grid.cards().size(), cap);
    EXPECT_FALSE(grid.hasMore());
  }
}

// The first page holds minutes 31 to 2. Once minute 100 is added, the second page starts at minute
// 2 again and goes on to minute 1. Minute 2 must be dropped and minute 1 appended, which makes 31
// rows; the new activity itself waits for a reload.
TEST_F(ActivityHistoryTest, AnActivityAddedBetweenPagesIsNotListedTwice) {
  many(31);
  ActivityHistoryState history;
  started(history);
  activity(100, 1, "ACCESS_GRANTED");  // newer: shifts the second page by one
  history.reachedEnd();
  ASSERT_EQ(history.logs().size(), 31);
  // The minutes all differ, so 31 distinct timestamps mean that no activity is listed twice.
  QSet<QString> times;
  for (const UserInfo& record : history.logs()) times.insert(record.timestamp);
  EXPECT_EQ(times.size(), 31);
}

TEST_F(ActivityHistoryTest, AFailedNextPageShowsItsErrorAndCanBeAskedForAgain) {
  many(45);
  ActivityHistoryState history;
  started(history);
  // Renaming the table makes the read throw while keeping the rows, so the same page can succeed
  // later.
  db().execute(s("ALTER TABLE activity_log RENAME TO activity_log_away"));
  history.reachedEnd();
  EXPECT_FALSE(history.loadingMore());
  EXPECT_TRUE(history.errorText().startsWith(s("Error")) || !history.errorText().isEmpty());
  // The rows of the first page must outlive the failure.
  EXPECT_EQ(history.logs().size(), 30);
  db().execute(s("ALTER TABLE activity_log_away RENAME TO activity_log"));
  // The list still has rows and `page_` is still 1, so the retry clears the error and asks for
  // page 2.
  history.retry();
  EXPECT_TRUE(history.errorText().isEmpty());
  EXPECT_EQ(history.logs().size(), 45);
}

TEST_F(ActivityHistoryTest, GroupVehicleAndBadgeLines) {
  const ReaderProfileModel profile;
  const QString badge = AppLocalizations::translate("badge__") + s(" 1001");
  // A group's line leaves out the person shown: 4 in the group give "+ 3 users". A vehicle's
  // leaves out two, the vehicle and its driver: 4 give "+ 2 passengers", and with 2 nobody is
  // left, so the badge is shown. The cases also cover the singular forms.
  const struct {
    qint64 code;
    qint64 group;
    QString line;
  } cases[] = {
      {22, 4, s(" + 3 users")},       {23, 2, s(" + 1 user")},        {43, 2, badge},
      {44, 4, s(" + 2 passengers")}, {43, 3, s(" + 1 passenger")}, {1, 1, badge},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(activity_history::badgeLine(record(c.code, c.group), profile), c.line) << c.code << "/" << c.group;
  }
  UserInfo none = record(1, 1);
  none.badgeNo.clear();
  EXPECT_EQ(activity_history::badgeLine(none, profile), s("Badge: None"));
}

TEST_F(ActivityHistoryTest, AnUnknownPersonReadsUnknownUserInEitherOrder) {
  // No user 99 exists, so the names come from the fallback for an unknown person.
  activity(1, 1, "ACCESS_USER_NOT_FOUND", "deny", 99, "555");
  ActivityHistoryState history;
  started(history);
  ASSERT_EQ(history.logs().size(), 1);
  EXPECT_EQ(history.rows()[0].toMap().value(s("name")).toString(), s("USER, UNKNOWN"));
  app_testing::run(prefs().setBool(s("first_name_first"), true));
  // The profile is made after the setting was stored and so sees it; the list itself would go on
  // using the profile of its last reload.
  EXPECT_EQ(activity_history::displayName(history.logs()[0], ReaderProfileModel()), s("UNKNOWN USER"));
}

TEST_F(ActivityHistoryTest, ColoursAndLabelsFollowTheStatusAndTheCode) {
  // The colour goes by the status and the label by the code, independently: code 99 has no mode
  // and so no label, yet keeps the colour of a granted row.
  const struct {
    qint64 code;
    const char* status;
    QColor background;
    const char* label;
  } cases[] = {
      {1, "ACCESS_GRANTED", visual::getValidColorPair().background, "Entry"},
      {0, "ACCESS_DENIED", visual::getInvalidColorPair().background, "Exit"},
      {1, "ACCESS_GRANTED_WITH_WARNING", QColor(0xFF, 0xA5, 0x00), "Entry"},
      {8, "ACCESS_USER_NOT_FOUND", visual::getUnknownUserColorPair().background, "Verification"},
      {6, "USER_ENROLLED", QColor(0x00, 0xBF, 0xFF), "ENROLLMENT"},
      {10, "NOT_VALIDATED", QColor(0x9E, 0x9E, 0x9E), "AUTOENTRYEXIT"},
      {3, "ACCESS_GRANTED", visual::getValidColorPair().background, "MUSTER"},
      {99, "ACCESS_GRANTED", visual::getValidColorPair().background, ""},
  };
  for (const auto& c : cases) {
    const UserInfo user = record(c.code, 1, c.status);
    EXPECT_EQ(activity_history::rowColors(user).background, c.background) << c.code << c.status;
    EXPECT_EQ(activity_history::accessTypeLabel(user), s(c.label)) << c.code;
  }
  // A group passage goes by its message, whatever its status.
  UserInfo group = record(22, 3, "ACCESS_DENIED");
  // Begins with "warn", which counts as granted and must outweigh the denied status of the record.
  group.message = s("warn: one late");
  EXPECT_EQ(activity_history::rowColors(group).background, visual::getValidColorPair().background);
}

// A group or vehicle passage is judged by how its message begins, in its row and in the details
// it opens: a refusal that names "allowed" further on stays a refusal.
TEST_F(ActivityHistoryTest, AGroupOrVehicleRowIsRefusedUnlessItsMessageBeginsWithItsGrant) {
  // Several refusals contain the word "Allowed", so a search anywhere in the message would take
  // them for grants. The last two cases show that upper case and text after the grant are
  // accepted.
  const struct {
    const char* message;
    bool granted;
  } cases[] = {
      {"Group Access Denied - Not Allowed on Holidays", false},
      {"Group Access Denied - Exceeded Allowed Access Count", false},
      {"Vehicle Entry Denied - Not Allowed on Holidays", false},
      {"Vehicle Entry Denied Group Access Denied", false},
      {"ALLOW", true},
      {"WARN= Badge expires soon", true},
  };
  int minute = 0;
  for (const qint64 code : {22, 43}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << code << " " << c.message);
      // Each case is one minute later than the one before, so its row is the newest and stands
      // first in the list.
      ++minute;
      // The status is granted in each case, so a refusal can come only from the message.
      activity(minute, code, "ACCESS_GRANTED", c.message);
      ActivityHistoryState history;
      started(history);
      ASSERT_FALSE(history.logs().isEmpty());
      const UserInfo& row = history.logs().first();
      ASSERT_EQ(row.enter_exit, code);
      const ColorPair expected = c.granted ? visual::getValidColorPair() : visual::getInvalidColorPair();
      EXPECT_EQ(activity_history::rowColors(row).background, expected.background);
      EXPECT_EQ(activity_history::rowColors(row).foreground, expected.foreground);
      EXPECT_EQ(activity_history::readGroupPassage(row).verdict,
                c.granted ? ValidationStatus::ACCESS_GRANTED : ValidationStatus::ACCESS_DENIED);
    }
  }
}

// A vehicle passage is listed and carded as its vehicle, its plate for a name beside the car,
// whichever of its rows was written last: a refusal at the vehicle screen records the vehicle
// before its driver, a group with a vehicle records its people before the vehicle.
TEST_F(ActivityHistoryTest, AVehiclePassageShowsItsPlateAndTheCarGrantedOrRefused) {
  // A named driver, so that a row showing the driver in place of the vehicle would be noticed.
  insert(s("users"), {{s("id"), 2}, {s("first_name"), s("Daniel")}, {s("last_name"), s("Okafor")}});
  // Writes a passage through the repository, not by hand, so that the rows and their order are
  // those the program makes. Driver and vehicle share one time and one message, which joins them
  // into a single passage.
  const auto passage = [](int minute, bool granted) {
    UserActivityObject driver;
    driver.mode = Mode::entry;
    driver.userId = 2;
    driver.badgeNo = s("1020");
    driver.validationStatus = granted ? ValidationStatus::ACCESS_GRANTED : ValidationStatus::ACCESS_DENIED;
    driver.message =
        (granted ? s("ALLOW") : s("Vehicle Entry Denied - Invalid Driver")) + s("&vehicle_id=70&driver_id=2");
    UserActivityObject vehicle;
    vehicle.mode = Mode::entry;
    vehicle.badgeNo = s("7001");
    vehicle.licensePlate = s("KD-482-LX");
    vehicle.validationStatus = driver.validationStatus;
    vehicle.message = driver.message;
    const QString time =
        QDateTime(QDate(2024, 5, 2), QTime(8, minute), QTimeZone::utc()).toString(s("yyyy-MM-dd HH:mm:ss"));
    const VehicleEntryExitRepository repository;
    // The two branches write in different orders: for a grant the driver's row is sent first and
    // the vehicle's after it; for a refusal both are handed over in one call.
    if (granted) {
      app_testing::run(repository.sendServerRequest(driver, s("ACCESS"), time));
      app_testing::run(repository.processVehicleEntryExitRequest(std::nullopt, vehicle, time));
    } else {
      app_testing::run(repository.processVehicleEntryExitRequest(driver, vehicle, time));
    }
  };
  // The refusal is a minute older, so index 0 below is the granted passage and index 1 the refused
  // one.
  passage(1, false);
  passage(2, true);
  ActivityHistoryState history;
  started(history);
  ActivityHistoryGridState grid;
  grid.load();
  // Two passages, although each of them has a row for the driver and one for the vehicle.
  ASSERT_EQ(history.rows().size(), 2);
  ASSERT_EQ(grid.cards().size(), 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "granted" : "refused");
    const QVariantMap row = history.rows()[i].toMap();
    EXPECT_EQ(row.value(s("name")).toString(), s("KD-482-LX"));
    // The vehicle's badge, not the driver's 1020. With just these two in the passage there are no
    // passengers to count.
    EXPECT_EQ(row.value(s("badgeLine")).toString(), AppLocalizations::translate("badge__") + s(" 7001"));
    EXPECT_TRUE(row.value(s("isVehicle")).toBool());
    const QVariantMap card = grid.cards()[i].toMap();
    EXPECT_EQ(card.value(s("name")).toString(), s("KD-482-LX"));
    EXPECT_TRUE(card.value(s("isVehicle")).toBool()) << "the card shows a person's placeholder";
    EXPECT_EQ(history.logs()[i].licensePlate, s("KD-482-LX"));
  }
  EXPECT_EQ(grid.cards()[0].toMap().value(s("badge")).toString(), s("granted"));
  EXPECT_EQ(grid.cards()[1].toMap().value(s("badge")).toString(), s("denied"));
  // The passage still counts its driver.
  EXPECT_EQ(activity_history::readGroupPassage(history.logs()[1]).members.size(), 2);
}

TEST_F(ActivityHistoryTest, AGroupPassageIsGrantedOnlyWhenEveryMemberWas) {
  insert(s("users"), {{s("id"), 2}, {s("first_name"), s("Bo")}, {s("last_name"), s("Bell")}});
  // Two passages: at minute 5 one of two members is refused, at minute 9 both are granted, one of
  // them with a warning. The later one comes first in the list.
  activity(5, 22, "ACCESS_GRANTED", "allow", 1);
  activity(5, 22, "ACCESS_DENIED", "deny", 2);
  activity(9, 23, "ACCESS_GRANTED", "allow", 1);
  activity(9, 23, "ACCESS_GRANTED", "warn", 2);
  ActivityHistoryState history;
  started(history);
  ASSERT_EQ(history.logs().size(), 2);
  const activity_history::GroupPassage exit = activity_history::readGroupPassage(history.logs()[0]);
  EXPECT_EQ(exit.members.size(), 2);
  EXPECT_EQ(exit.verdict, ValidationStatus::ACCESS_GRANTED);
  const activity_history::GroupPassage entry = activity_history::readGroupPassage(history.logs()[1]);
  EXPECT_EQ(entry.verdict, ValidationStatus::ACCESS_DENIED);
  // Two members, so one other person besides the one shown.
  EXPECT_EQ(history.rows()[1].toMap().value(s("badgeLine")).toString(), s(" + 1 user"));
}

// A synchronisation deletes the user rows created here: the group's dialog still names a member
// enrolled on this reader by their enrolment, with the photo stored with it, as the grid's card of
// the same person does; a member nobody knows stays "Unknown User".
TEST_F(ActivityHistoryTest, AGroupMemberEnrolledHereIsNamedAndPicturedOnceTheirUserRowIsGone) {
  // User 7 gets no row in the users table; the name exists only in this enrolment's message,
  // percent-encoded, where "Zo%C3%AB" stands for "Zoë" and "O%27Neil" for "O'Neil".
  activity(1, 6, "USER_ENROLLED", "QUJD&id=-1&first_name=Zo%C3%AB&last_name=O%27Neil&company_id=3&gender=2", 7, "77");
  insert(s("pictures"), {{s("id"), 7}, {s("picture"), QByteArray("zoe")}});
  // One member of each kind: known by a user row, known only by the enrolment, and not known at
  // all.
  activity(5, 22, "ACCESS_GRANTED", "allow", 1);
  activity(5, 22, "ACCESS_GRANTED", "allow", 7, "77");
  activity(5, 22, "ACCESS_DENIED", "deny", 9, "99");
  ActivityHistoryGridState grid;
  grid.load();
  // The enrolment and the group passage. The group is four minutes later, so it is card 0.
  ASSERT_EQ(grid.cards().size(), 2);
  const QVariantMap details = grid.details(0);
  ASSERT_TRUE(details.value(s("group")).toBool());
  QStringList shown;
  for (const QVariant& member : details.value(s("members")).toList()) {
    const QVariantMap row = member.toMap();
    shown << row.value(s("badge")).toString() + s(":") + row.value(s("name")).toString() + s(":") +
                 QString::fromLatin1(row.value(s("picture")).toByteArray());
  }
  // Sorted because the order of the members is not part of what is tested.
  shown.sort();
  // Ann and the unknown member have no stored photo, so their picture part is empty.
  EXPECT_EQ(shown.join(u'|').toStdString(), "1001:Ann Able:|77:Zoë O'Neil:zoe|99:Unknown User:");
  // The member's own view, opened from the dialog, carries the same name.
  for (const QVariant& member : details.value(s("members")).toList()) {
    // A variant of another type would give default arguments, so the next check also proves that
    // the view holds the right type.
    const auto arguments = member.toMap().value(s("view")).value<ValidationScreenArguments>();
    ASSERT_TRUE(arguments.userInfo);
    if (arguments.userInfo->badgeNo == s("77")) {
      EXPECT_EQ(arguments.userInfo->sFullNameFL, s("Zoë O'Neil"));
    }
  }
}

TEST_F(ActivityHistoryTest, ClearingAnEmptyLogOnlySaysSoAndAFullOneAsksFirst) {
  ActivityHistoryState history;
  started(history);
  // With no rows in the database the toast must come alone, without a dialog.
  history.clearLogs();
  app_testing::processEvents();
  EXPECT_EQ(ui_->toasts, QStringList{s("The activity log is empty")});
  EXPECT_TRUE(ui_->dialogs.empty());

  many(3);
  // clearLogs looks at the database, not at the list; the reload fills the list so that its
  // emptying can be seen.
  history.reload();
  history.clearLogs();
  app_testing::processEvents();
  ASSERT_EQ(ui_->dialogs.size(), 1u);
  // The deletion runs as part of the confirmed dialog, and the list is emptied only when the
  // coroutine goes on, hence the events processed afterwards.
  ui_->answer(0, DialogChoice::positive);
  app_testing::processEvents();
  // Both sides are checked: the rows held by the list and those in the table.
  EXPECT_TRUE(history.logs().isEmpty());
  EXPECT_TRUE(select(s("SELECT id FROM activity_log")).isEmpty());
}

TEST_F(ActivityHistoryTest, TheQueueViewHasNoClearTile) {
  ActivityHistoryPageState page;
  // Declared after the page and so destroyed before it; the page holds the list by a QPointer and
  // does not own it.
  ActivityHistoryState history;
  page.setHistory(&history);
  EXPECT_EQ(page.getDrawerTiles().size(), 2);
  // Goes through the page's own handler, which switches the view and reloads it, here from an
  // empty queue.
  page.tapDrawerTile(s("history_queue"));
  EXPECT_TRUE(history.showQueued());
  EXPECT_EQ(history.logType(), LogHistoryType::activityQueued);
  ASSERT_EQ(page.getDrawerTiles().size(), 1);
  // The one remaining tile names the way back to the log.
  EXPECT_EQ(page.getDrawerTiles()[0].text, s("Activity Log"));
}

TEST_F(ActivityHistoryTest, ThirtyOneCardsComeAsThirtyAndAProgressCell) {
  many(31);
  ActivityHistoryGridState grid;
  grid.load();
  // A full first page leaves `hasMore` true even though a single activity remains; the second
  // page, with one row, settles it.
  EXPECT_EQ(grid.cards().size(), 30);
  EXPECT_TRUE(grid.hasMore());
  EXPECT_FALSE(grid.isLoading());
  grid.reachedEnd();
  EXPECT_EQ(grid.cards().size(), 31);
  EXPECT_FALSE(grid.hasMore());
}

TEST_F(ActivityHistoryTest, CardMarksFollowTheCodeAndStatus) {
  const ReaderProfileModel profile;
  const QVariantMap verification = ActivityHistoryGridState::card(record(8, 1), profile);
  EXPECT_TRUE(verification.value(s("verification")).toBool());
  EXPECT_FALSE(verification.value(s("showDirection")).toBool());
  const QVariantMap groupExit = ActivityHistoryGridState::card(record(23, 3), profile);
  EXPECT_TRUE(groupExit.value(s("showDirection")).toBool());
  EXPECT_FALSE(groupExit.value(s("entry")).toBool());
  EXPECT_TRUE(ActivityHistoryGridState::card(record(22, 3), profile).value(s("entry")).toBool());
  // This status has no badge on a single entry, so the badge is empty and not "denied".
  EXPECT_EQ(ActivityHistoryGridState::card(record(1, 1, "GROUP_ACCESS_DENIED"), profile).value(s("badge")), QString());
  EXPECT_EQ(ActivityHistoryGridState::card(record(1, 1, "ACCESS_GRANTED_WITH_WARNING"), profile).value(s("badge")),
            s("granted"));
  EXPECT_EQ(ActivityHistoryGridState::card(record(1, 1, "ACCESS_USER_NOT_FOUND"), profile).value(s("badge")),
            s("unknown"));
  EXPECT_EQ(ActivityHistoryGridState::card(record(0, 1, "ACCESS_DENIED"), profile).value(s("badge")), s("denied"));
  // A passage of several people shows the group's verdict, whatever its members' own statuses
  // (a refused group keeps its verified members' "ACCESS_GRANTED").
  UserInfo refusedGroup = record(22, 2, "ACCESS_GRANTED");
  refusedGroup.message = s("Group Access Denied - To Zone");
  EXPECT_EQ(ActivityHistoryGridState::card(refusedGroup, profile).value(s("badge")), s("denied"));
  // The same code and status as the refused group above; only the message, "allow" from record(),
  // makes the difference.
  EXPECT_EQ(ActivityHistoryGridState::card(record(22, 2), profile).value(s("badge")), s("granted"));
  UserInfo refusedVehicle = record(43, 2, "ACCESS_GRANTED");
  refusedVehicle.message = s("Access Denied - Vehicle Entry Denied");
  EXPECT_EQ(ActivityHistoryGridState::card(refusedVehicle, profile).value(s("badge")), s("denied"));
  // A vehicle's way in and an admission to an event are entries; a vehicle's way out is not.
  EXPECT_TRUE(ActivityHistoryGridState::card(record(43, 2), profile).value(s("entry")).toBool());
  EXPECT_FALSE(ActivityHistoryGridState::card(record(44, 2), profile).value(s("entry")).toBool());
  EXPECT_TRUE(ActivityHistoryGridState::card(record(15, 1), profile).value(s("entry")).toBool());
}

// The card's time and date in the operator's language.
TEST_F(ActivityHistoryTest, ACardsTimeAndDateAreInTheOperatorsLanguage) {
  // With the zone fixed to UTC, the card must show the stored hour unchanged and only the language
  // varies.
  app_testing::ScopedTimeZone pinned("UTC0");
  ASSERT_TRUE(AppLocalizations::instance().load(s("ar")));
  const QVariantMap card = ActivityHistoryGridState::card(record(1, 1), ReaderProfileModel());
  const QLocale arabic(s("ar"));
  const QDateTime time(QDate(2024, 12, 31), QTime(23, 30), QTimeZone::utc());
  EXPECT_EQ(card.value(s("date")).toString(), arabic.toString(time, s("MMM dd, yyyy")));
  EXPECT_EQ(card.value(s("time")).toString(), arabic.toString(time, s("hh:mm:ss AP")));
  // Makes sure that the Arabic text really differs from the English one; if they were equal, the
  // checks above could not tell the languages apart.
  EXPECT_NE(card.value(s("date")).toString(), s("Dec 31, 2024"));
}

// The grid reads its activities again once the log has been emptied, and an event's grid lists
// that event's scans.
TEST_F(ActivityHistoryTest, TheGridFollowsAnEmptiedLogAndListsAnEventsScans) {
  many(3);
  ActivityHistoryGridState grid;
  grid.load();
  ASSERT_EQ(grid.cards().size(), 3);
  // Deletes the rows directly, so the signal that clearLogsAsync would send has to be sent by hand
  // in the next line.
  database_helper::clearActivityLogs();
  ActivityLogClearedStream::instance().setCleared();
  // Waits for the stream to deliver, since the grid reads again only when its listener is called.
  ASSERT_TRUE(keltrin::testing::spinUntil([&grid] { return grid.cards().isEmpty(); }, 5000));

  // Must come before setModeValue, which takes the event from the model at that moment.
  Model::instance().currentEventsInfo.id = 5;
  insert(s("event_activities"), {{s("event_id"), 5},
                                 {s("user_id"), 1},
                                 {s("timestamp"), s("2024-05-02 08:10:00")},
                                 {s("valid"), 1},
                                 {s("invalid_reason"), s("allow")},
                                 {s("badge_no"), s("1001")}});
  // An ordinary activity, which must stay out of the event's grid.
  activity(20, 1, "ACCESS_GRANTED");
  ActivityHistoryGridState eventGrid;
  eventGrid.setModeValue(int(Mode::events));
  eventGrid.load();
  // The model is shared, so the event is removed before the checks, where a failed ASSERT would
  // end the test early. The grid has its rows by now.
  Model::instance().currentEventsInfo = {};
  ASSERT_EQ(eventGrid.cards().size(), 1);
  // A scan of an event is listed under code 15, whatever its own table holds.
  EXPECT_EQ(eventGrid.logs().first().enter_exit, 15);
}

// The grid beside a mode screen's banner shows what was recorded while other pages covered that
// screen, however the operator came back to it (a page popped, or the page over it replaced by
// another first), and reads nothing while it is covered.
TEST_F(ActivityHistoryTest, TheGridReadsAgainWhenItsScreenComesBackOnTop) {
  many(2);
  Navigator& navigator = Navigator::instance();
  // The grid remembers the top page when it is made, so the screen has to be in place before it.
  navigator.reset({s("EntryExitPage"), {}, {}}, QString(routes::kEntryExit));
  ActivityHistoryGridState grid;
  // Lets the first load run, which the constructor only queued.
  app_testing::processEvents();
  ASSERT_EQ(grid.cards().size(), 2);

  const struct {
    const char* way;
    // Puts something over the grid's screen and leaves exactly one page above it, so that one pop
    // brings the screen back in either case.
    std::function<void()> cover;
  } ways[] = {
      {"a page popped", [&] { navigator.push({s("UserValidationPage"), {}, {}}); }},
      {"a page replaced, then popped",
       [&] {
         navigator.push({s("UserValidationPage"), {}, {}});
         // During the replacement the grid's page stays covered, so this change must not count as
         // a return.
         navigator.replace({s("DeferredDoorSelectorPage"), {}, {}});
       }},
  };
  int recorded = 2;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.way);
    way.cover();
    // At minute 12 in the first round and 13 in the second, later than any row before it, so it
    // must come first once the grid reads again.
    activity(10 + recorded, 1, "ACCESS_DENIED", "deny");
    ++recorded;
    app_testing::processEvents();
    // One fewer than recorded: events have been processed, but the covered grid must not have read
    // the new row.
    EXPECT_EQ(grid.cards().size(), recorded - 1) << "read while covered";
    ASSERT_TRUE(navigator.pop());
    // The grid queues its read when the page returns, so the event loop has to run before the new
    // card appears.
    app_testing::processEvents();
    EXPECT_EQ(grid.cards().size(), recorded);
    EXPECT_EQ(grid.cards().first().toMap().value(s("badge")).toString(), s("denied"));
  }
}

// The parameters are a time zone, and the time and the date that the card must show in it.
class CardTimeTest : public ActivityHistoryTest, public ::testing::WithParamInterface<std::tuple<const char*, const char*, const char*>> {};

TEST_P(CardTimeTest, ACardShowsTheActivityInTheReadersTime) {
  const auto& [zone, time, date] = GetParam();
  app_testing::ScopedTimeZone pinned(zone);
  const QVariantMap card = ActivityHistoryGridState::card(record(1, 1), ReaderProfileModel());
  EXPECT_EQ(card.value(s("time")).toString(), s(time));
  EXPECT_EQ(card.value(s("date")).toString(), s(date));
}

// In a POSIX zone text the sign is reversed, so "CET-1" is one hour ahead of UTC. Summer time is
// not in force in December, so 23:30 becomes 00:30 of the next day, which is also the next year.
INSTANTIATE_TEST_SUITE_P(Zones, CardTimeTest,
                         ::testing::Values(std::make_tuple("UTC0", "11:30:00 PM", "Dec 31, 2024"),
                                           std::make_tuple("CET-1CEST,M3.5.0,M10.5.0/3", "12:30:00 AM", "Jan 01, 2025")));

}  // namespace
}  // namespace ktr

namespace ktr {
namespace {

// The history's page as one statement that groups and sorts with the pictures joined: what the
// keys-first page must list, passage by passage.
DbRows groupedInOneStatement(int page) {
  // Counts the rows of each code and time as one passage. The page is set by the offset, 30 for
  // page 2. Code 3 is not among those listed, so musters are left out.
  return database_helper::performRawQuery(
      s("SELECT activity_log.id, activity_log.user_id as user_id, timestamp, enter_exit, activity_log.badge_no, "
        "activity_log.message_content as message, activity_log.status as validation_status, "
        "CASE WHEN first_name IS NULL THEN 'Unknown' ELSE first_name END as first_name, "
        "CASE WHEN last_name IS NULL THEN 'User' ELSE last_name END as last_name, "
        "users.last_name || ', ' || users.first_name as name, COUNT(*) as group_count, "
        "pictures.picture as picture from activity_log LEFT OUTER JOIN users on activity_log.user_id = users.id "
        "LEFT JOIN pictures on users.id = pictures.id WHERE enter_exit IN (0,1,6,8,22,23,24,33,34,43,44) "
        "GROUP BY enter_exit, timestamp ORDER BY timestamp DESC LIMIT 30 OFFSET ?"),
      {(page - 1) * 30});
}

// Turns each passage into one line of text, so that two pages can be sorted and compared, and a
// difference can be read in the failure message.
QStringList passages(const DbRows& rows) {
  QStringList lines;
  for (const DbRow& row : rows) {
    QStringList cells;
    for (const char* column : {"timestamp", "enter_exit", "group_count"}) cells << row.value(s(column)).toString();
    // A single activity is the same row either way; a group's other columns come from one of its rows.
    if (row.value(s("group_count")).toLongLong() == 1) {
      for (const char* column : {"id", "user_id", "name", "badge_no", "validation_status", "message"}) {
        cells << row.value(s(column)).toString();
      }
      // The photo is written as hexadecimal, so any bytes can stand in a line of text.
      cells << QString::fromLatin1(row.value(s("picture")).toByteArray().toHex());
    }
    lines << cells.join(QLatin1Char('|'));
  }
  return lines;
}

TEST_F(ActivityHistoryTest, KeysFirstPagesListTheSamePassagesAsOneGroupedStatement) {
  insert(s("users"), {{s("id"), 2}, {s("first_name"), s("Bo")}, {s("last_name"), s("Bell")}});
  insert(s("pictures"), {{s("id"), 2}, {s("picture"), QByteArray("photo-of-bo")}});
  // Each of the 70 minutes gives one passage and the five multiples of 13 a second one, 75 in all:
  // pages of 30, 30 and 15, and an empty fourth. No pair of equal times falls on a page border
  // here. If the counts change, such a pair could be split differently by the two reads, which
  // sorting within a page would not even out.
  for (int i = 1; i <= 70; ++i) {
    if (i % 9 == 0) {
      // Three rows in one passage, with member 1 twice, so the group count must count rows and not
      // different people.
      for (qint64 member : {1, 2, 1}) activity(i, 22, "ACCESS_GRANTED", "allow", member);
    } else {
      // Directions alternate, every fifth of these minutes is refused, and the multiples of 7
      // belong to a user who does not exist, which tests the joins without a match.
      activity(i, i % 2, i % 5 ? "ACCESS_GRANTED" : "ACCESS_DENIED", "allow", i % 7 ? 2 : 99);
    }
    if (i % 13 == 0) activity(i, 44, "ACCESS_GRANTED", "allow", 1);  // another code at the same time
    if (i % 11 == 0) activity(i, 3, "ACCESS_GRANTED");                // a code the history leaves out
  }
  for (int page = 1; page <= 4; ++page) {
    QStringList expected = passages(groupedInOneStatement(page));
    // Read with a cap of 0, which must leave the pages as full as those of the statement without a
    // cap.
    QStringList actual = passages(database_helper::readAllActivityLogs(page, LogHistoryType::activityHistory, -1, {}, 0));
    // Passages of one time may come in either order from the grouped statement.
    std::sort(expected.begin(), expected.end(), std::greater<>());
    std::sort(actual.begin(), actual.end(), std::greater<>());
    EXPECT_EQ(actual, expected) << "page " << page;
  }
}

}  // namespace
}  // namespace ktr
