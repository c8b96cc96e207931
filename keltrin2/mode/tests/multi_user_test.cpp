// Group passages on a real database: the group's decision and its records (statuses, texts,
// codes, one time stamp, who moves into the zone, the vehicle last), the rows' colours and texts
// under each outcome, the group screen's list (duplicates, the driver on top, undo), its buttons
// and result countdown, and the group's history read back from what a submission wrote.

#include <gtest/gtest.h>

#include <chrono>
#include <tuple>

#include <qcoro/qcorotimer.h>

#include "keltrin2/base/page_frame_state.h"
#include "keltrin2/base/tests/page_test_world.h"
#include "keltrin2/common/app_assets.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "keltrin2/localization/access_status_text.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/mode/multi_user/multi_user_entry_exit_page_state.h"
#include "keltrin2/mode/multi_user/multi_user_utils.h"
#include "keltrin2/mode/multi_user/multi_user_validation.h"
#include "keltrin2/mode/multi_user/multi_users_history_page_state.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/navigation_hooks.h"
#include "keltrin2/sounds/media_player.h"
#include "keltrin2/sounds/validation_sounds.h"
#include "keltrin2/test_support/recording_player.h"
#include "keltrin2/ui_kit/validation_colors.h"
#include "keltrin2/validation/validation_utils.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "tools/testing/event_loop.h"
#include "tools/testing/log_capture.h"
#include "vane/platform_services.h"

namespace ktr {
namespace {

using page_testing::PageTestWorld;
using page_testing::processEvents;
using page_testing::run;

using ktr::s;
// Expected texts are looked up by key through the app's own translations, so rewording a
// translation leaves these tests standing, while a screen that uses another key fails them.
QString tr(const char* key) { return AppLocalizations::translate(key); }

// Door 3 joins zone 1 (Street) and zone 2 (Yard), as SetUp() stores it. An entry through it leads
// to the yard and an exit to the street, and person() relies on that when it fills in the target
// zone.
constexpr qint64 kDoor = 3;
constexpr qint64 kStreet = 1;
constexpr qint64 kYard = 2;

// A person as their own check left them: granted, granted with a warning, or refused.
enum class Own { granted, warned, refused, unknown };

// Builds a member's finished check by hand, so that the decision tests need no scan. The reasons
// must stay in step with what SetUp() stores: "Reported lost" is also the seeded reason of badge
// D-4, and both ways of making a refused person then give the same text.
UserActivityObject person(qint64 userId, const char* badge, Own own, Mode mode = Mode::entry) {
  UserActivityObject activity;
  // An unknown person carries -1 whatever id the caller passes, and the record checks use that to
  // skip the zone lookup for somebody who has no user row. The name still comes from the passed
  // id, so person(9, ...) is called P9.
  activity.userId = own == Own::unknown ? -1 : userId;
  activity.badgeNo = s(badge);
  activity.rawBadgeData = s(badge);
  activity.firstName = s("P") + QString::number(userId);
  activity.lastName = s("Member");
  activity.doorId = kDoor;
  activity.readerId = 9;
  activity.mode = mode;
  // The zone the member would move into: 2 for an entry, 1 for an exit. The decision test compares
  // the stored zone with this value when the member is expected to move.
  activity.zoneId = mode == Mode::entry ? kYard : kStreet;
  switch (own) {
    case Own::granted:
      activity.validationStatus = ValidationStatus::ACCESS_GRANTED;
      activity.accessStatus = AccessStatus::accessGranted;
      activity.bAccessAllowed = true;
      break;
    case Own::warned:
      // Only the validation status tells of the warning here; the access status stays plainly
      // granted. Code that counts warned members has to look at both, and the banner test builds
      // the other variant by changing the access status itself.
      activity.validationStatus = ValidationStatus::ACCESS_GRANTED_WITH_WARNING;
      activity.accessStatus = AccessStatus::accessGranted;
      activity.checkDateMessage = s("Escort required");
      activity.bAccessAllowed = true;
      break;
    case Own::refused:
      activity.validationStatus = ValidationStatus::ACCESS_DENIED;
      activity.accessStatus = AccessStatus::customInvalidBadge;
      activity.invalidReason = s("Reported lost");
      break;
    case Own::unknown:
      activity.validationStatus = ValidationStatus::ACCESS_USER_NOT_FOUND;
      activity.accessStatus = AccessStatus::unknownUser;
      break;
  }
  return activity;
}

MultiUserItem row(const UserActivityObject& activity, bool driver = false) {
  MultiUserItem item = getScannedUserItem(activity);
  // The flag is set after the conversion, because being the driver is a property of the row in
  // this group and not of the person's check.
  item.isDriver = driver;
  return item;
}

// The ids come back in the recorded messages as "&vehicle_id=70&driver_id=1", and the space in the
// plate is there on purpose: it shows up as "%20" in the vehicle's own record.
VehicleModel van() {
  VehicleModel vehicle;
  vehicle.vehicleId = 70;
  vehicle.vehicleTypeId = 7;
  vehicle.licensePlate = s("KL 70");
  vehicle.tagNo = s("TRK-70");
  vehicle.vehicleTypeName = s("Truck");
  vehicle.companyName = s("Acme");
  vehicle.driverId = 1;
  vehicle.accessStatus = AccessStatus::accessGranted;
  vehicle.validationStatus = ValidationStatus::ACCESS_GRANTED;
  return vehicle;
}

// Gives each test the seeded door, zones and people, a player that records sounds instead of
// playing them, and the latest count the app bar would show. Screens opened by a test are owned by
// the fixture, so that they end in TearDown() at a known point, before the world they use.
class MultiUserTest : public PageTestWorld {
 protected:
  void SetUp() override {
    PageTestWorld::SetUp();
    PlatformPlugins::replace<vane::AudioPlayer>(player_);
    AppAssets::setFolder(s(KELTRIN_ASSETS_SOURCE));
    // These singletons outlive a single test, so they are reset both here and in TearDown();
    // otherwise sounds or modes left by one test would be seen by the next.
    MediaPlayer::instance().reset();
    ValidationSounds::instance().reset();
    Model::instance().reset();
    run(prefs().setBool(s("is_demo_mode"), false));
    run(prefs().setBool(s("disable_login"), true));
    // The same number as the readerId that person() fills in, so hand-made members and scanned
    // ones belong to one reader.
    run(prefs().setInt(s("server_device_id"), 9));
    run(prefs().setInt(s("current_door_id"), kDoor));
    // Milliseconds. The screen turns this into half-second ticks plus one, so the default of 3000
    // makes a result last 7 ticks.
    run(prefs().setInt(s("result_display_time"), 3000));
    insert(s("zones"), {{s("id"), kStreet}, {s("name"), s("Street")}});
    insert(s("zones"), {{s("id"), kYard}, {s("name"), s("Yard")}});
    insert(s("doors"), {{s("id"), kDoor}, {s("name"), s("Yard gate")}, {s("zone_1_id"), kStreet}, {s("zone_2_id"), kYard}});
    // Users 1 to 4 get badges 101 to 104. Only Di's badge has a reason in its invalid column, so a
    // scan of D-4 is refused while A-1, B-2 and C-3 are granted, and a badge not in this list is
    // an unknown user.
    for (const auto& [id, name, badge, invalid] :
         {std::tuple{1, "Ada", "A-1", ""}, std::tuple{2, "Bo", "B-2", ""}, std::tuple{3, "Cy", "C-3", ""},
          std::tuple{4, "Di", "D-4", "Reported lost"}}) {
      insert(s("users"), {{s("id"), id}, {s("first_name"), s(name)}, {s("last_name"), s("Member")}});
      insert(s("badges"), {{s("id"), 100 + id}, {s("user_id"), id}, {s("badge_no"), s(badge)}, {s("invalid"), s(invalid)}});
    }
    // The beep hook does nothing here, since the tests compare the list of played sounds exactly
    // and expect nothing but the group's own sound.
    NavigationHooks::instance().playBeepSound = [] {};
    // The callback writes into this fixture, so the subscription is kept in an optional that
    // TearDown() can empty before the fixture goes away.
    counting_.emplace(MultiUsersCountStream::instance().multiUsersCountStream().listen(
        [this](const MultiUsersStatus& status) { lastCount_ = status; }));
  }
  void TearDown() override {
    // Listening ends first, so that nothing the screens announce while they are destroyed reaches
    // the fixture. The screens then go before the singletons are reset and before the base class
    // takes its world down.
    counting_.reset();
    states_.clear();
    histories_.clear();
    for (const char* screen : {"MultiUserEntryExitPage", "MultiUsersHistoryPage"}) Navigator::unregisterScreen(s(screen));
    Model::instance().reset();
    ValidationSounds::instance().reset();
    MediaPlayer::instance().reset();
    AppAssets::setFolder(QString());
    PageTestWorld::TearDown();
  }

  // The group screen as its route opens it, its state started as its QML starts it.
  template <class State = MultiUserEntryExitPageState>
  State& openGroup(Mode mode = Mode::multiEntry, std::optional<VehicleEntryExitArgs> passage = std::nullopt) {
    // The screen's name has to be registered before the navigator is sent to it. The vehicle and
    // driver travel as the route's argument; without a passage the argument is an invalid
    // QVariant, which is how a plain group is opened.
    Navigator::registerScreen(s("MultiUserEntryExitPage"), QUrl(s("qrc:/test/MultiUserEntryExitPage.qml")));
    Navigator::instance().reset({s("MultiUserEntryExitPage"), {}, passage ? QVariant::fromValue(*passage) : QVariant()},
                                QString(routes::kMultiUserEntryExit));
    auto state = std::make_unique<State>();
    // The reference is taken before the pointer moves into the list. Moving a unique_ptr leaves
    // the object where it is, so the reference stays good until TearDown(), and it keeps the
    // derived type that a test may need.
    State& opened = *state;
    // The mode is set before start(), because the group's mode already matters there: a vehicle
    // group takes in its driver while starting.
    state->setGroupMode(int(mode));
    state->start();
    states_.push_back(std::move(state));
    return opened;
  }

  // Reads from the real database, not the demo one. Sorting by id gives the order of writing,
  // which lets the tests match the record at index i with the member at index i.
  static DbRows rows(const char* table) {
    return select(s("SELECT request, user_id, badge_no, enter_exit, status, timestamp, message_content FROM %1 "
                    "ORDER BY id")
                      .arg(s(table)));
  }
  QStringList sounds() {
    // Pending events are handled first, so that a sound still waiting in the event loop is in the
    // list before it is compared.
    processEvents();
    return player_->played;
  }
  // The badges in the order the screen lists them, top row first.
  static QStringList badges(const MultiUserEntryExitPageState& page) {
    QStringList list;
    for (const MultiUserItem& item : page.items()) list << item.badgeNo;
    return list;
  }
  // The count the app bar shows now.
  MultiUsersStatus lastCount() {
    processEvents();
    return lastCount_;
  }

  // A count of -1 cannot come from a list, so a test that expects 0 fails if no count was ever
  // announced.
  MultiUsersStatus lastCount_{false, -1};
  std::optional<vane::EventStream<MultiUsersStatus>::Subscription> counting_;
  // Shared with the plugin registry, which holds it as the app's audio player while the fixture
  // reads back what was played.
  std::shared_ptr<app_testing::RecordingPlayer> player_ = std::make_shared<app_testing::RecordingPlayer>();
  // A test that opens several group screens in a loop keeps all of them here until TearDown(), so
  // earlier references do not dangle.
  std::vector<std::unique_ptr<MultiUserEntryExitPageState>> states_;
  std::vector<std::unique_ptr<MultiUsersHistoryPageState>> histories_;
};

// --- the group's decision and its records -----------------------------------------------------

struct GroupCase {
  const char* name;
  Mode mode;
  QList<MultiUserItem> members;
  // The operator's own refusal. It outranks the members' checks: everyone is recorded as denied,
  // even those whose check was granted.
  bool denyAll;
  bool allowValidOnly;  // the profile's disable_multi_user_group_deny
  ValidationStatus group;
  const char* sound;
  // Per member, in list order: the queued status, the message as queued, and whether the person
  // moved into the zone.
  QList<std::tuple<const char*, QString, bool>> records;
};

// GoogleTest finds this overload by argument lookup and names a failing case by its text instead
// of dumping the bytes of the struct.
void PrintTo(const GroupCase& c, std::ostream* out) { *out << c.name; }

class GroupDecisionTest : public MultiUserTest, public ::testing::WithParamInterface<GroupCase> {};

// Runs the decision alone, with no screen and no vehicle, and then reads both tables. The queue
// and the log must each hold one record per member, in list order, all carrying the time stamp
// returned in the outcome.
TEST_P(GroupDecisionTest, DecidesPlaysOnceAndRecordsEachMemberWithOneTimeStamp) {
  const GroupCase& c = GetParam();
  run(prefs().setBool(s("disable_multi_user_group_deny"), c.allowValidOnly));
  MultiUserValidation validation(c.mode);
  const MultiUsersValidationStatus outcome = run(validation.validateMultiUsers(c.members, c.denyAll, std::nullopt));

  EXPECT_EQ(outcome.validationStatus, c.group);
  // The comparison with a one-element list also proves that the sound played once for the group
  // and not once for each member.
  EXPECT_EQ(sounds(), QStringList{s(c.sound)});
  EXPECT_TRUE(outcome.accessTime.endsWith(QLatin1Char('Z')));
  // Every member is listed with the group's status, except in a granted group.
  ASSERT_EQ(validation.members().size(), c.members.size());
  for (qsizetype i = 0; i < c.members.size(); ++i) {
    EXPECT_EQ(validation.members()[i].validationStatus,
              c.group == ValidationStatus::ACCESS_GRANTED ? c.members[i].validationStatus : c.group);
  }

  const DbRows queued = rows("activity_queue");
  const DbRows logged = rows("activity_log");
  ASSERT_EQ(queued.size(), c.records.size());
  ASSERT_EQ(logged.size(), c.records.size());
  // The two tables use different codes for the same passage: the log keeps 22 or 23 for a group's
  // entry or exit, while the queue gets the plain 1 or 0 checked further down.
  const qint64 code = c.mode == Mode::multiEntry ? 22 : 23;
  for (qsizetype i = 0; i < c.records.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& [status, message, moved] = c.records[i];
    const UserActivityObject& activity = c.members[i].userActivityObject;
    EXPECT_EQ(queued[i].value(s("request")).toString(), s("ACCESS"));
    EXPECT_EQ(queued[i].value(s("badge_no")).toString(), activity.badgeNo);
    EXPECT_EQ(queued[i].value(s("status")).toString(), s(status));
    // The message is the verdict text followed by fixed parameters, so a granted A-1 reads
    // "ALLOW&raw_badge_data=A-1&activity_form_data=&searched=false". An empty form still leaves
    // its name in the text.
    EXPECT_EQ(queued[i].value(s("message_content")).toString(),
              message + s("&raw_badge_data=") + activity.rawBadgeData + s("&activity_form_data=&searched=false"));
    EXPECT_EQ(queued[i].value(s("timestamp")).toString(), outcome.accessTime);
    EXPECT_EQ(logged[i].value(s("timestamp")).toString(), outcome.accessTime);
    EXPECT_EQ(logged[i].value(s("enter_exit")).toLongLong(), code);
    EXPECT_EQ(queued[i].value(s("enter_exit")).toLongLong(), c.mode == Mode::multiEntry ? 1 : 0);
    if (activity.userId > 0) {
      // A member who moved is found in the target zone, 2 for an entry or 1 for an exit. A member
      // who did not move has no zone at all, since the seeded people start without one, and the
      // lookup answers -1.
      EXPECT_EQ(database_helper::findUserZoneID(activity.userId), moved ? activity.zoneId : -1)
          << "who moved into the zone";
    }
  }
}

// It ends in a space and a reason is added with a space of its own, so a refused member's text has
// two: "Group Access Denied -  Reported lost". It must stay above kGroups, because objects in one
// file are initialised in the order they are defined and the table copies it.
const QString kGroupDenied = s("Group Access Denied - ");

// The same three people show the rule from both sides. With Di refused, the default denies all
// three and nobody moves; with allowValidOnly the group passes, the two granted members move and
// Di alone gets the denial text. If nobody was granted, allowValidOnly changes nothing and the
// group is denied. In a group decision each record keeps the member's own status; only the
// operator's denial overwrites it, and then no personal reason is written.
const GroupCase kGroups[] = {
    {"everyone granted, one with a warning",
     Mode::multiEntry,
     {row(person(1, "A-1", Own::granted)), row(person(2, "B-2", Own::warned))},
     false,
     false,
     ValidationStatus::ACCESS_GRANTED,
     "success.wav",
     {{"ACCESS_GRANTED", s("ALLOW"), true}, {"ACCESS_GRANTED_WITH_WARNING", s("WARN=  Escort required"), true}}},
    {"two granted and one refused: the whole group is denied and nobody moves",
     Mode::multiExit,
     {row(person(1, "A-1", Own::granted, Mode::exit)), row(person(4, "D-4", Own::refused, Mode::exit)),
      row(person(2, "B-2", Own::warned, Mode::exit))},
     false,
     false,
     ValidationStatus::GROUP_ACCESS_DENIED,
     "failure.wav",
     {{"ACCESS_GRANTED", s("Group Access Denied - Verified User"), false},
      {"ACCESS_DENIED", kGroupDenied + s(" Reported lost"), false},
      {"ACCESS_GRANTED_WITH_WARNING", s("Group Access Denied - Verified User"), false}}},
    {"the same group where the granted may pass",
     Mode::multiEntry,
     {row(person(1, "A-1", Own::granted)), row(person(4, "D-4", Own::refused)), row(person(2, "B-2", Own::warned))},
     false,
     true,
     ValidationStatus::GROUP_ACCESS_ALLOWED_ONLY_VALID_USERS,
     "success.wav",
     {{"ACCESS_GRANTED", s("ALLOW"), true},
      {"ACCESS_DENIED", kGroupDenied + s(" Reported lost"), false},
      {"ACCESS_GRANTED_WITH_WARNING", s("WARN=  Escort required"), true}}},
    {"only refused people where the granted may pass",
     Mode::multiEntry,
     {row(person(4, "D-4", Own::refused)), row(person(9, "NOBODY", Own::unknown))},
     false,
     true,
     ValidationStatus::GROUP_ACCESS_DENIED,
     "failure.wav",
     {{"ACCESS_DENIED", kGroupDenied + s(" Reported lost"), false},
      {"ACCESS_USER_NOT_FOUND", kGroupDenied + s(" User Not Found"), false}}},
    {"the operator denies everyone",
     Mode::multiEntry,
     {row(person(1, "A-1", Own::granted)), row(person(2, "B-2", Own::warned)), row(person(4, "D-4", Own::refused))},
     true,
     false,
     ValidationStatus::ACCESS_DENIED,
     "failure.wav",
     {{"ACCESS_DENIED", kGroupDenied, false}, {"ACCESS_DENIED", kGroupDenied, false}, {"ACCESS_DENIED", kGroupDenied, false}}},
    {"an empty group records nothing", Mode::multiEntry, {}, false, false, ValidationStatus::ACCESS_GRANTED,
     "success.wav", {}},
};

INSTANTIATE_TEST_SUITE_P(Groups, GroupDecisionTest, ::testing::ValuesIn(kGroups));

// One granted and one denied round with the same two people. The passage belongs to the vehicle,
// so the people's records carry its ids and its code, and the vehicle's own record comes after
// them.
TEST_F(MultiUserTest, AVehicleGroupRecordsItsPeopleWithTheVehicleCodesThenTheVehicle) {
  for (const bool denied : {false, true}) {
    SCOPED_TRACE(denied ? "denied" : "granted");
    // Both tables are emptied for each round, so that indexes 0, 1 and 2 below mean the driver,
    // the passenger and the vehicle of this round.
    db().rawDelete(s("DELETE FROM activity_queue"));
    db().rawDelete(s("DELETE FROM activity_log"));
    MultiUserValidation validation(Mode::vehicleExit);
    const QList<MultiUserItem> members{row(person(1, "A-1", Own::granted, Mode::exit), true),
                                       row(person(2, "B-2", denied ? Own::refused : Own::granted, Mode::exit))};
    const MultiUsersValidationStatus outcome = run(validation.validateMultiUsers(members, false, van()));
    const DbRows logged = rows("activity_log");
    ASSERT_EQ(logged.size(), 3);
    // These ids stand directly after the verdict text and before the badge data, in the people's
    // records and the vehicle's alike.
    const QString ids = s("&vehicle_id=70&driver_id=1");
    const QString tail = s("&activity_form_data=&searched=false");
    if (denied) {
      EXPECT_EQ(outcome.validationStatus, ValidationStatus::GROUP_ACCESS_DENIED);
      // A verified driver gets a text of its own instead of the general one for verified people,
      // and "&is_driver=1" closes the record. The history later needs that mark to tell the driver
      // from the passengers.
      EXPECT_EQ(logged[0].value(s("message_content")).toString(),
                s("Vehicle Entry Denied - Verified Driver") + ids + s("&raw_badge_data=A-1") + tail + s("&is_driver=1"));
      EXPECT_EQ(logged[1].value(s("message_content")).toString(),
                s("Vehicle Entry Denied -  Reported lost") + ids + s("&raw_badge_data=B-2") + tail);
      // The vehicle has no reason of its own, so its denial is the vehicle prefix, a space and the
      // bare group prefix. Its badge data stays empty, and the plate is percent-encoded so that
      // its space survives among the parameters.
      EXPECT_EQ(logged[2].value(s("message_content")).toString(),
                s("Vehicle Entry Denied -  Group Access Denied - ") + ids + s("&raw_badge_data=") + tail +
                    s("&is_vehicle=1&license_plate=KL%2070"));
    } else {
      EXPECT_EQ(outcome.validationStatus, ValidationStatus::ACCESS_GRANTED);
      EXPECT_EQ(logged[0].value(s("message_content")).toString(),
                s("ALLOW") + ids + s("&raw_badge_data=A-1") + tail + s("&is_driver=1"));
      EXPECT_EQ(logged[1].value(s("message_content")).toString(), s("ALLOW") + ids + s("&raw_badge_data=B-2") + tail);
      EXPECT_EQ(logged[2].value(s("message_content")).toString(),
                s("ALLOW") + ids + s("&raw_badge_data=") + tail + s("&is_vehicle=1&license_plate=KL%2070"));
    }
    EXPECT_EQ(logged[2].value(s("request")).toString(), s("VEHICLE_ACCESS"));
    // The vehicle's tag number takes the place of a badge number.
    EXPECT_EQ(logged[2].value(s("badge_no")).toString(), s("TRK-70"));
    EXPECT_EQ(logged[2].value(s("status")).toString(), s(denied ? "GROUP_ACCESS_DENIED" : "ACCESS_GRANTED"));
    for (const DbRow& logRow : logged) {
      // All three records share code 44 and one time stamp, and that pair is what ties the people
      // to their vehicle when the group is looked up again.
      EXPECT_EQ(logRow.value(s("enter_exit")).toLongLong(), 44);
      EXPECT_EQ(logRow.value(s("timestamp")).toString(), outcome.accessTime);
    }
  }
}

// The group takes the same path as outside demo mode up to the writing. Person 1 keeps the status
// ACCESS_GRANTED although the group was denied; the denial stands only in the message.
TEST_F(MultiUserTest, InDemoModeTheGroupGoesToTheDemoHistoryAsOneGroup) {
  DatabaseFfi& demo = enterDemoMode();
  MultiUserValidation validation(Mode::multiEntry);
  const MultiUsersValidationStatus outcome = run(validation.validateMultiUsers(
      {row(person(1, "A-1", Own::granted)), row(person(4, "D-4", Own::refused))}, false, std::nullopt));
  const DbRows history = demo.rawQuery(
      s("SELECT request, enter_exit, status, timestamp, message_content FROM activity_log ORDER BY id"));
  ASSERT_EQ(history.size(), 2);
  for (const DbRow& logRow : history) {
    EXPECT_EQ(logRow.value(s("enter_exit")).toLongLong(), 22);
    EXPECT_EQ(logRow.value(s("timestamp")).toString(), outcome.accessTime);
  }
  EXPECT_EQ(history[0].value(s("status")).toString(), s("ACCESS_GRANTED"));
  EXPECT_TRUE(history[0].value(s("message_content")).toString().startsWith(s("Group Access Denied - Verified User")));
  // rows() reads the real database, so these two checks prove that a demo passage leaves neither a
  // log entry nor anything queued.
  EXPECT_TRUE(rows("activity_queue").isEmpty());
  EXPECT_TRUE(rows("activity_log").isEmpty());
}

// --- what the rows and the banner show ----------------------------------------------------------

TEST_F(MultiUserTest, RowTextsAndColoursFollowTheGroupsStatus) {
  const ColorPair valid = visual::getValidColorPair();
  const ColorPair invalid = visual::getInvalidColorPair();
  const ColorPair warning = visual::getWarningColorPair();
  const MultiUserItem granted = row(person(1, "A-1", Own::granted));
  const MultiUserItem warned = row(person(2, "B-2", Own::warned));
  const MultiUserItem refused = row(person(4, "D-4", Own::refused));
  MultiUserItem unknown = row(person(9, "X", Own::unknown));
  // Before the decision a row shows its member's own result. Afterwards the group's status can
  // override it: in a granted group even a warned row turns plain green and "granted". In a denied
  // group a granted row says "denied" but keeps the valid colours, while the operator's denial
  // changes the colours too.
  const struct {
    ValidationStatus group;
    const MultiUserItem* item;
    QString text;
    ColorPair colors;
  } cases[] = {
      {ValidationStatus::NOT_VALIDATED, &granted, tr("granted"), valid},
      {ValidationStatus::NOT_VALIDATED, &warned, tr("warning_") + s(" Escort required"), warning},
      {ValidationStatus::NOT_VALIDATED, &refused, s("Reported lost"), invalid},
      {ValidationStatus::NOT_VALIDATED, &unknown, localized(AccessStatus::unknownUser), invalid},
      {ValidationStatus::ACCESS_GRANTED, &warned, tr("granted"), valid},
      {ValidationStatus::GROUP_ACCESS_ALLOWED_ONLY_VALID_USERS, &granted, tr("granted"), valid},
      {ValidationStatus::GROUP_ACCESS_ALLOWED_ONLY_VALID_USERS, &warned, localized(AccessStatus::accessGranted),
       warning},
      {ValidationStatus::GROUP_ACCESS_ALLOWED_ONLY_VALID_USERS, &refused, s("Reported lost"), invalid},
      {ValidationStatus::GROUP_ACCESS_DENIED, &granted, tr("denied"), valid},
      {ValidationStatus::GROUP_ACCESS_DENIED, &refused, s("Reported lost"), invalid},
      {ValidationStatus::GROUP_ACCESS_DENIED, &unknown, localized(AccessStatus::unknownUser), invalid},
      {ValidationStatus::ACCESS_DENIED, &granted, tr("denied"), invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name(c.group).toStdString() + " " + c.item->badgeNo.toStdString());
    const MultiUsersValidationStatus group{c.group, {}};
    EXPECT_EQ(multi_user_utils::getValidationStatusForListItem(*c.item, group), c.text);
    const ColorPair colors = multi_user_utils::getMultiUserListItemColors(*c.item, group);
    EXPECT_EQ(colors.foreground, c.colors.foreground);
    // rgb() leaves out the alpha, which is checked by itself below: the row uses the same colour
    // as the pair but lets the background show through at 160 of 255.
    EXPECT_EQ(colors.background.rgb(), c.colors.background.rgb());
    EXPECT_EQ(colors.background.alpha(), 160);
  }

  // The banner: one band, or two counting bands for a partly allowed group.
  const QList<MultiUserItem> mixed{granted, warned, refused};
  using multi_user_utils::BannerBand;
  // The mixed list shows that the status alone chooses between one band and two: a granted or
  // denied group gets a single band without counts, even though its members differ. Only the
  // partly allowed status counts them, here 2 granted (one with a warning) and 1 refused.
  EXPECT_EQ(multi_user_utils::getValidationStatusTextWidget({ValidationStatus::ACCESS_GRANTED, {}}, mixed),
            (QList<BannerBand>{{tr("access_granted"), valid, 30}}));
  EXPECT_EQ(multi_user_utils::getValidationStatusTextWidget({ValidationStatus::GROUP_ACCESS_DENIED, {}}, mixed),
            (QList<BannerBand>{{tr("access_denied"), invalid, 30}}));
  EXPECT_EQ(
      multi_user_utils::getValidationStatusTextWidget({ValidationStatus::GROUP_ACCESS_ALLOWED_ONLY_VALID_USERS, {}}, mixed),
      (QList<BannerBand>{{tr("access_granted") + s(" 2"), valid, 18}, {tr("access_denied") + s(" 1"), invalid, 18}}));
}

// A partly allowed group's banner counts a member let through with a warning as granted, whether
// the warning shows in the member's access status or only in its validation status (the screen's
// rows), or in the message its passage was recorded with (the history's rows).
TEST_F(MultiUserTest, APartlyAllowedGroupCountsItsWarnedMembersAsGranted) {
  // Its access status and its validation status both tell of the warning, unlike B-2 below, where
  // only the validation status does. Each must count as granted.
  MultiUserItem warnedByStatus = row(person(3, "C-3", Own::warned));
  warnedByStatus.userActivityObject.accessStatus = AccessStatus::accessGrantedWithWarning;
  const QList<MultiUserItem> items{row(person(1, "A-1", Own::granted)), row(person(2, "B-2", Own::warned)),
                                   warnedByStatus, row(person(4, "D-4", Own::refused)),
                                   row(person(9, "X", Own::unknown))};
  QList<UserInfo> users;
  // The first three messages count as granted, the lower-case "warn=" included, and the last two
  // as denied. That gives 3 and 2, the same as the five items above, so one expected banner serves
  // both overloads.
  for (const char* message : {"ALLOW", "WARN= Escort required", "warn= badge expires soon", "Group Access Denied - Reported lost",
                              "User Not Found"}) {
    UserInfo user;
    user.message = s(message);
    users << user;
  }
  const MultiUsersValidationStatus group{ValidationStatus::GROUP_ACCESS_ALLOWED_ONLY_VALID_USERS, {}};
  const QList<multi_user_utils::BannerBand> expected{
      {tr("access_granted") + s(" 3"), visual::getValidColorPair(), 18},
      {tr("access_denied") + s(" 2"), visual::getInvalidColorPair(), 18}};
  EXPECT_EQ(multi_user_utils::getValidationStatusTextWidget(group, items), expected);
  EXPECT_EQ(multi_user_utils::getValidationStatusTextWidget(group, users), expected);
}

// The recorded time is UTC and the shown one local. In the second zone 08:15 in March is still
// standard time, five hours back, giving 03:15 AM; 20:00 in July is daylight time, four hours
// back, giving 04:00 PM. Fractions of a second are dropped, and an empty or unreadable time gives
// an empty text.
TEST_F(MultiUserTest, TheAccessTimeIsShownInLocalTime) {
  const QByteArray previous = qgetenv("TZ");
  const struct {
    const char* zone;
    const char* accessTime;
    const char* shown;
  } cases[] = {
      {"UTC0", "", ""},
      {"UTC0", "2026-03-01 08:15:02.250Z", "03/01/2026 08:15:02 AM"},
      {"EST5EDT,M3.2.0,M11.1.0", "2026-03-01 08:15:02.250123Z", "03/01/2026 03:15:02 AM"},
      {"EST5EDT,M3.2.0,M11.1.0", "2026-07-01 20:00:00.000Z", "07/01/2026 04:00:00 PM"},
      {"UTC0", "not a time", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accessTime);
    // The zone is part of the case and set for each one, so the result does not depend on the
    // machine the tests run on. The former value is put back after the loop, since the environment
    // is shared by the whole process.
    qputenv("TZ", c.zone);
    EXPECT_EQ((MultiUsersValidationStatus{ValidationStatus::ACCESS_GRANTED, s(c.accessTime)}.getAccessTime()),
              s(c.shown));
  }
  qputenv("TZ", previous);
}

// --- the group screen -------------------------------------------------------------------------

TEST_F(MultiUserTest, ARowJoinsOnTopUnderTheDriverUnlessItsBadgeIsListed) {
  // In the second case a-1 is added, then B-2 on top of it, so a-1 sits at index 1. A-1 matches it
  // without regard to case: no row is added, row 1 blinks, and the list keeps the spelling that
  // came first. A driver stays at index 0 and new passengers go in at index 1.
  const struct {
    const char* name;
    QList<MultiUserItem> added;
    QStringList shown;
    int blinking;
  } cases[] = {
      {"newest on top", {row(person(1, "A-1", Own::granted)), row(person(2, "B-2", Own::granted))},
       {s("B-2"), s("A-1")}, -1},
      {"the same badge in another letter case",
       {row(person(1, "a-1", Own::granted)), row(person(2, "B-2", Own::granted)), row(person(1, "A-1", Own::granted))},
       {s("B-2"), s("a-1")}, 1},
      {"empty badges are never duplicates",
       {row(person(1, "", Own::granted)), row(person(2, "", Own::granted))}, {s(""), s("")}, -1},
      {"passengers under the driver",
       {row(person(1, "A-1", Own::granted), true), row(person(2, "B-2", Own::granted)),
        row(person(3, "C-3", Own::granted))},
       {s("A-1"), s("C-3"), s("B-2")}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MultiUserEntryExitPageState& page = openGroup();
    for (const MultiUserItem& item : c.added) page.addUserItem(item);
    EXPECT_EQ(badges(page), c.shown);
    EXPECT_EQ(page.highlightIndex(), c.blinking);
    // The highlight clears itself by a timer, so the event loop has to turn; -1 means that no row
    // is blinking.
    if (c.blinking >= 0) {
      ASSERT_TRUE(keltrin::testing::spinUntil([&page] { return page.highlightIndex() == -1; }, 2000))
          << "the blink ends";
    }
  }
}

// A joining row must not raise the screen's general change signal, or the work for each scan would
// grow with the length of the list. The three counters tell the narrow signals from the general
// one.
TEST_F(MultiUserTest, ARowJoiningTellsTheScreenOnlyOfTheCountAndTheBlink) {
  MultiUserEntryExitPageState& page = openGroup();
  int screen = 0;
  int counted = 0;
  int blinked = 0;
  const QObject counters;  // the connections end with the test
  QObject::connect(&page, &PageState::changed, &counters, [&screen] { ++screen; });
  QObject::connect(&page, &MultiUserEntryExitPageState::countChanged, &counters, [&counted] { ++counted; });
  QObject::connect(&page, &MultiUserEntryExitPageState::highlightIndexChanged, &counters, [&blinked] { ++blinked; });
  page.addUserItem(row(person(1, "A-1", Own::granted)));
  page.addUserItem(row(person(2, "B-2", Own::granted)));
  EXPECT_EQ(counted, 2);
  EXPECT_EQ(screen, 0) << "every row's delegate reads the screen's properties again at each change";
  page.addUserItem(row(person(1, "a-1", Own::granted)));
  EXPECT_EQ(counted, 2) << "a listed badge joins nobody";
  EXPECT_EQ(blinked, 1);
  ASSERT_TRUE(keltrin::testing::spinUntil([&page] { return page.highlightIndex() == -1; }, 2000));
  EXPECT_EQ(blinked, 2) << "the blink's end is told too";
  // Every other change of the list tells the count as well.
  page.removeUser(0);
  EXPECT_EQ(counted, 3);
  page.backToMainPage();
  EXPECT_EQ(counted, 4);
  EXPECT_EQ(page.count(), 0);
}

// Four reads give three rows: a-1 is A-1 again and is dropped. Checking a member writes nothing
// and moves nobody, because both wait for the group's decision.
TEST_F(MultiUserTest, ScannedBadgesAreValidatedSilentlyAndCounted) {
  MultiUserEntryExitPageState& page = openGroup();
  scan(s("A-1"));
  scan(s("D-4"));
  scan(s("NOBODY"));
  scan(s("a-1"));
  EXPECT_EQ(badges(page), (QStringList{s("NOBODY"), s("D-4"), s("A-1")}));
  EXPECT_EQ(page.items()[0].validationStatus, ValidationStatus::ACCESS_USER_NOT_FOUND);
  EXPECT_EQ(page.items()[1].validationStatus, ValidationStatus::ACCESS_DENIED);
  EXPECT_EQ(page.items()[2].validationStatus, ValidationStatus::ACCESS_GRANTED);
  EXPECT_EQ(lastCount(), (MultiUsersStatus{false, 3}));
  EXPECT_TRUE(sounds().isEmpty()) << "a member's own check plays nothing";
  EXPECT_TRUE(rows("activity_queue").isEmpty());
  EXPECT_EQ(database_helper::findUserZoneID(1), -1);
}

TEST_F(MultiUserTest, UndoPutsARemovedRowBackWhereItWas) {
  MultiUserEntryExitPageState& page = openGroup();
  for (const char* badge : {"A-1", "B-2", "C-3"}) scan(s(badge));
  page.removeUser(1);
  EXPECT_EQ(badges(page), (QStringList{s("C-3"), s("A-1")}));
  EXPECT_EQ(lastCount().count, 2);
  ASSERT_EQ(ui_->snackBarRequests.size(), 1u);
  // Compared without regard to case, since the test only cares that the message names the person
  // who was removed and not how the name is written.
  EXPECT_TRUE(ui_->snackBarRequests[0].text.contains(s("Bo"), Qt::CaseInsensitive));
  EXPECT_TRUE(ui_->snackBarRequests[0].text.endsWith(s(" ") + tr("removed_from_list")));
  EXPECT_EQ(ui_->snackBarRequests[0].actionLabel, tr("undo").toUpper());
  // The removal of index 1 is undone at index 1, between the same neighbours as before, and the
  // count is announced again.
  ui_->snackBarRequests[0].onAction();
  EXPECT_EQ(badges(page), (QStringList{s("C-3"), s("B-2"), s("A-1")}));
  EXPECT_EQ(lastCount().count, 3);

  // The list shrank meanwhile: the row goes to its end. A badge scanned again is not doubled.
  page.removeUser(2);
  page.removeUser(0);
  // The list was C-3, B-2, A-1. Removing index 2 and then index 0 left only B-2, so the old index
  // 2 of A-1 now lies past the end and the row is appended. C-3 is then scanned anew and sits on
  // top, and its own undo finds the badge listed and adds nothing.
  ui_->snackBarRequests[1].onAction();
  EXPECT_EQ(badges(page), (QStringList{s("B-2"), s("A-1")}));
  scan(s("C-3"));
  ui_->snackBarRequests[2].onAction();
  EXPECT_EQ(badges(page), (QStringList{s("C-3"), s("B-2"), s("A-1")}));
}

TEST_F(MultiUserTest, ASubmissionIsWrittenOnceAndClosesTheUndo) {
  MultiUserEntryExitPageState& page = openGroup();
  for (const char* badge : {"A-1", "B-2", "C-3"}) scan(s(badge));
  page.removeUser(0);
  // Four presses in a row, with no wait between them. Only the first may count: the second must
  // not write the group again, and the denial after it must not change the decision.
  page.onButtonPressed(int(MultiUserEntryExitPageState::ButtonTag::submit));
  page.onButtonPressed(int(MultiUserEntryExitPageState::ButtonTag::submit));
  page.onButtonPressed(int(MultiUserEntryExitPageState::ButtonTag::deny));
  page.onButtonPressed(int(MultiUserEntryExitPageState::ButtonTag::denied));
  // The undo is closed at once on submission, before the result is there, because a row brought
  // back now would be missing from the records.
  EXPECT_EQ(ui_->closedSnackBars, QList<int>{1}) << "the undo closes on submit";
  ASSERT_TRUE(keltrin::testing::spinUntil([&page] { return page.validated(); }, 5000));
  // The callback can still be held after its bar was closed, so calling it directly checks that
  // the screen itself turns it down.
  ui_->snackBarRequests[0].onAction();
  // Two records and not three, as C-3 was removed before the submission.
  EXPECT_EQ(rows("activity_queue").size(), 2);
  EXPECT_EQ(page.count(), 2) << "a late undo brings nobody into a decided group";
  EXPECT_EQ(page.groupStatus().validationStatus, ValidationStatus::ACCESS_GRANTED);
  EXPECT_EQ(sounds(), QStringList{s("success.wav")});

  // Reads during the result are refused aloud, a toast and a line in the reads' log; the result
  // then ends and the screen is empty again.
  page.setCountdownInterval(1000);
  keltrin::testing::LogCapture log(s("keltrin.app.reads"));
  ui_->toasts.clear();
  scan(s("D-4"));
  EXPECT_EQ(page.count(), 2);
  EXPECT_EQ(ui_->toasts, QStringList{tr("read_refused_group_result_showing")});
  EXPECT_EQ(log.lines.filter(s("refused")).size(), 1) << log.lines.join(u'\n').toStdString();
  // A tap ends the result without waiting for the countdown. The records stay as they were
  // written; only the screen's list is emptied.
  page.handleTapOnScreen();
  EXPECT_EQ(page.count(), 0);
  EXPECT_FALSE(page.validated());
  EXPECT_EQ(lastCount(), (MultiUsersStatus{true, 0}));
  EXPECT_EQ(rows("activity_queue").size(), 2);
}

// A decided group keeps its rows' delegates: the rows change in place (a reset would destroy and
// build every delegate again in the frame that shows the result). A read while the submission
// runs joins nobody.
TEST_F(MultiUserTest, ADecidedGroupChangesItsRowsInPlaceAndTakesNoReadWhileDeciding) {
  MultiUserEntryExitPageState& page = openGroup();
  for (const char* badge : {"A-1", "B-2", "C-3"}) scan(s(badge));
  auto* model = qobject_cast<QAbstractItemModel*>(page.rowsModel());
  ASSERT_NE(model, nullptr);
  // A copy of the rows taken before the decision, so that each row's texts and colours can be
  // compared with what it shows afterwards.
  const QVariantList before = page.rowList();
  int resets = 0;
  QList<int> changedRows;
  QObject::connect(model, &QAbstractItemModel::modelReset, [&resets] { ++resets; });
  // One signal may cover several rows, and both ends of its range belong to it, so it is spread
  // out into single row numbers.
  QObject::connect(model, &QAbstractItemModel::dataChanged, [&changedRows](const QModelIndex& from, const QModelIndex& to) {
    for (int row = from.row(); row <= to.row(); ++row) changedRows << row;
  });

  // Denied as a group, every granted row changes its colours and its text.
  page.onButtonPressed(int(MultiUserEntryExitPageState::ButtonTag::deny));
  page.onButtonPressed(int(MultiUserEntryExitPageState::ButtonTag::denied));
  ui_->toasts.clear();
  // This read arrives between the confirmed denial and its result. It must be refused with the
  // same message as a read during the result, and the counts of 3 below prove that it joined
  // neither the list nor the records.
  scan(s("D-4"));
  EXPECT_EQ(ui_->toasts, QStringList{tr("read_refused_group_result_showing")}) << "a read was lost without a word";
  ASSERT_TRUE(keltrin::testing::spinUntil([&page] { return page.validated(); }, 5000));
  EXPECT_EQ(page.count(), 3);
  EXPECT_EQ(rows("activity_queue").size(), 3);
  EXPECT_EQ(resets, 0);
  const QVariantList after = page.rowList();
  ASSERT_EQ(after.size(), 3);
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(after[row].toMap().value(s("badgeNo")), before[row].toMap().value(s("badgeNo"))) << row;
    EXPECT_NE(after[row].toMap().value(s("background")), before[row].toMap().value(s("background"))) << row;
    EXPECT_NE(after[row].toMap().value(s("statusText")), before[row].toMap().value(s("statusText"))) << row;
    // Comparing the rows is not enough: a model whose data changed without the signal would pass
    // the checks above while the views went on showing the old text.
    EXPECT_TRUE(changedRows.contains(row)) << "row " << row << " changed without telling the views";
  }

  page.handleTapOnScreen();
  EXPECT_EQ(resets, 1) << "an emptied screen drops every row at once";
  EXPECT_EQ(model->rowCount(), 0);
}

// The first press of deny or cancel only opens a question; the group is denied or dropped by the
// second button, denied or cancelled. Going back clears the question and leaves the group as it
// was.
TEST_F(MultiUserTest, DenyAndCancelAskFirst) {
  MultiUserEntryExitPageState& page = openGroup();
  scan(s("A-1"));
  page.onButtonPressed(int(MultiUserEntryExitPageState::ButtonTag::deny));
  EXPECT_EQ(page.confirmation(), s("deny"));
  page.onButtonPressed(int(MultiUserEntryExitPageState::ButtonTag::back));
  EXPECT_EQ(page.confirmation(), QString());
  page.onButtonPressed(int(MultiUserEntryExitPageState::ButtonTag::cancel));
  EXPECT_EQ(page.confirmation(), s("cancel"));
  page.onButtonPressed(int(MultiUserEntryExitPageState::ButtonTag::cancelled));
  EXPECT_EQ(page.count(), 0);
  EXPECT_TRUE(rows("activity_queue").isEmpty());

  // The same screen is used again after the cancellation, which shows that a cancelled group
  // leaves nothing behind that would block the next one.
  scan(s("A-1"));
  page.onButtonPressed(int(MultiUserEntryExitPageState::ButtonTag::deny));
  page.onButtonPressed(int(MultiUserEntryExitPageState::ButtonTag::denied));
  ASSERT_TRUE(keltrin::testing::spinUntil([&page] { return page.validated(); }, 5000));
  EXPECT_EQ(page.groupStatus().validationStatus, ValidationStatus::ACCESS_DENIED);
  EXPECT_EQ(rows("activity_queue").first().value(s("status")).toString(), s("ACCESS_DENIED"));
  EXPECT_EQ(database_helper::findUserZoneID(1), -1);
}

// Steps of 500 ms, rounded up, and one more. 3000 is 6 steps, so 7 ticks; 3200 is 6.4, rounded up
// to 7, so 8. A time of 0 leaves just the extra tick, and so does -40, which must not shorten the
// result further or keep it from ending.
TEST_F(MultiUserTest, TheResultStaysForTheDisplayTimeRoundedUpToHalfSecondsAndOneMore) {
  for (const auto& [displayTime, ticks] : {std::pair{3000, 7}, std::pair{3200, 8}, std::pair{0, 1}, std::pair{-40, 1}}) {
    SCOPED_TRACE(displayTime);
    run(prefs().setInt(s("result_display_time"), displayTime));
    MultiUserEntryExitPageState& page = openGroup();
    scan(s("A-1"));
    // The timer runs at 1 ms so that the test need not wait for real seconds. The number of ticks
    // does not depend on it, which is why the ticks are multiplied by the screen's own step below.
    page.setCountdownInterval(1);
    run(page.validateMultiUsers());
    ASSERT_TRUE(page.countdownRunning());
    ASSERT_TRUE(keltrin::testing::spinUntil([&page] { return !page.validated(); }, 5000));
    EXPECT_EQ(page.countdownTicks() * MultiUserEntryExitPageState::kCountdownStepMs, ticks * 500);
    EXPECT_EQ(page.count(), 0);
  }
}

TEST_F(MultiUserTest, AVehicleGroupStartsWithItsDriverAndLeavesForTheEntryExitScreen) {
  UserActivityObject driver = person(1, "A-1", Own::granted);
  VehicleModel vehicle = van();
  // Cleared so that the check for driver 1 further down can only pass if the screen took the id
  // from the driver who came with the vehicle.
  vehicle.driverId = -1;
  // As the entry/exit screen left it, before the vehicle screen.
  Model::instance().currentMode = Mode::entry;
  MultiUserEntryExitPageState& page = openGroup(Mode::vehicleEntry, VehicleEntryExitArgs{vehicle, driver});
  EXPECT_EQ(Model::instance().currentMode, Mode::multiEntry) << "the passengers are read as a group's people";
  EXPECT_EQ(badges(page), QStringList{s("A-1")});
  ASSERT_TRUE(page.vehicle().has_value());
  EXPECT_EQ(page.vehicle()->driverId, 1);
  EXPECT_TRUE(page.rowList().first().toMap().value(s("name")).toString().startsWith(tr("driver_")));
  scan(s("B-2"));
  scan(s("C-3"));
  EXPECT_EQ(badges(page), (QStringList{s("A-1"), s("C-3"), s("B-2")}));
  // Index 0 is the driver, whose removal is ignored, because a vehicle group is led by the person
  // who came with it.
  page.removeUser(0);
  EXPECT_EQ(page.count(), 3) << "the driver stays";

  run(page.validateMultiUsers());
  const DbRows logged = rows("activity_log");
  // The driver, two passengers and the vehicle. The driver heads the list and so is recorded
  // first, and the vehicle is last whatever the number of passengers.
  ASSERT_EQ(logged.size(), 4);
  EXPECT_EQ(logged[3].value(s("request")).toString(), s("VEHICLE_ACCESS"));
  EXPECT_TRUE(logged[0].value(s("message_content")).toString().endsWith(s("&is_driver=1")));
  // Ending the result of a vehicle group leaves this screen altogether. The navigation is finished
  // only after pending events are handled.
  page.handleTapOnScreen();
  processEvents();
  EXPECT_EQ(Navigator::instance().currentRoute(), QString(routes::kEntryExit));
}

// A group screen whose members' checks wait, while `held`, until the test lets them end: a check
// that takes its time (a slow database, a reader busy elsewhere).
class HeldChecksGroup : public MultiUserEntryExitPageState {
 public:
  bool held = false;
  // Raised when a check is over, so a test can tell a read that is still waiting from one whose
  // check has finished.
  int checksEnded = 0;

 protected:
  // The badge is taken by value, since the coroutine is suspended while held and a reference could
  // outlive the caller's string. The wait sleeps for a millisecond at a time instead of blocking,
  // so the event loop goes on and the test can submit or cancel the group meanwhile.
  QCoro::Task<std::optional<UserActivityObject>> checkMember(QString badge, qint64 userId, bool searched) override {
    while (held) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    std::optional<UserActivityObject> checked = co_await MultiUserEntryExitPageState::checkMember(badge, userId, searched);
    ++checksEnded;
    co_return checked;
  }
};

// What overtakes a read whose check is still running, and the refusal its holder then gets (none:
// the group is still being built, and the read joins it).
struct OvertakenReadCase {
  const char* name;
  // A plain function pointer is enough: lambdas without captures convert to it, and so does
  // submit() itself.
  void (*overtake)(MultiUserEntryExitPageState& page);
  // The key of the expected toast, or nullptr where the read is to join the group.
  const char* refusal;
  // How many records the queue holds at the end. It never includes the overtaken read.
  qsizetype recorded;
};

void PrintTo(const OvertakenReadCase& c, std::ostream* out) { *out << c.name; }

// Returns once the result is showing. A failed wait ends only this helper and not the test that
// called it, but the test is still marked as failed.
void submit(MultiUserEntryExitPageState& page) {
  page.onButtonPressed(int(MultiUserEntryExitPageState::ButtonTag::submit));
  ASSERT_TRUE(keltrin::testing::spinUntil([&page] { return page.validated(); }, 5000));
}

// The refusal follows the group's state at the moment the check ends, not when the badge was read.
// While the result still shows, the holder is told so; once the group is gone, by a tap or a
// cancellation, the text says that it was closed.
const OvertakenReadCase kOvertakenReads[] = {
    {"nothing: the read joins the group", [](MultiUserEntryExitPageState&) {}, nullptr, 0},
    {"the group's submission", submit, "read_refused_group_result_showing", 1},
    {"the group's submission and the end of its result",
     [](MultiUserEntryExitPageState& page) {
       submit(page);
       page.handleTapOnScreen();
     },
     "read_refused_group_closed", 1},
    {"the group's cancellation",
     [](MultiUserEntryExitPageState& page) {
       page.onButtonPressed(int(MultiUserEntryExitPageState::ButtonTag::cancel));
       page.onButtonPressed(int(MultiUserEntryExitPageState::ButtonTag::cancelled));
     },
     "read_refused_group_closed", 0},
};

class OvertakenReadTest : public MultiUserTest, public ::testing::WithParamInterface<OvertakenReadCase> {};

// A read whose check the group's submission or end overtakes joins neither that group nor the next
// one, and is refused aloud, a toast and a line in the reads' log.
TEST_P(OvertakenReadTest, IsRefusedAloudOrJoinsTheGroupStillBeingBuilt) {
  const OvertakenReadCase& c = GetParam();
  auto& page = openGroup<HeldChecksGroup>();
  // A-1 goes through before checks are held, so a group of one exists. The second read is then
  // held, and checksEnded staying at 1 proves that its check is still running when the overtaking
  // starts.
  scan(s("A-1"));
  ASSERT_EQ(badges(page), QStringList{s("A-1")});
  page.held = true;
  scan(s("B-2"));
  ASSERT_EQ(page.checksEnded, 1) << "the check was not held";
  c.overtake(page);
  keltrin::testing::LogCapture log(s("keltrin.app.reads"));
  // Emptied after the overtaking, so that whatever is found later was caused by the held read
  // alone.
  ui_->toasts.clear();
  page.held = false;
  ASSERT_TRUE(keltrin::testing::spinUntil([&page] { return page.checksEnded == 2; }, 5000));
  // The count rises before the result is handed to the screen, so pending events are handled
  // before looking at what the screen did with it.
  processEvents();

  if (c.refusal == nullptr) {
    EXPECT_EQ(badges(page), (QStringList{s("B-2"), s("A-1")}));
    EXPECT_TRUE(ui_->toasts.isEmpty());
    EXPECT_TRUE(log.lines.filter(s("refused")).isEmpty());
  } else {
    EXPECT_FALSE(badges(page).contains(s("B-2")));
    EXPECT_EQ(ui_->toasts, QStringList{tr(c.refusal)}) << "the read was lost without a word";
    EXPECT_EQ(log.lines.filter(s("refused")).size(), 1) << log.lines.join(u'\n').toStdString();
  }
  const DbRows recorded = rows("activity_queue");
  ASSERT_EQ(recorded.size(), c.recorded);
  if (!recorded.isEmpty()) {
    // The one record belongs to A-1, the member who was in the group when it was submitted.
    EXPECT_EQ(recorded.first().value(s("badge_no")).toString(), s("A-1"));
  }
}

INSTANTIATE_TEST_SUITE_P(Overtaking, OvertakenReadTest, ::testing::ValuesIn(kOvertakenReads));

// A read while a group's records are still being written (a large group takes several turns of
// the event loop) is refused aloud, and the group is written without it.
TEST_F(MultiUserTest, AReadWhileTheGroupIsBeingWrittenIsRefusedAloud) {
  MultiUserEntryExitPageState& page = openGroup();
  // Large enough that the writing has to give way to the event loop in between. The check after
  // the submission fails outright if it ever fits into one turn, because the test would then prove
  // nothing.
  constexpr int kMembers = 1500;
  for (int i = 0; i < kMembers; ++i) {
    // Ids from 1000 stay clear of the seeded people, and each badge must be different, since a
    // repeated one would be dropped as a duplicate. The temporary byte array lives to the end of
    // the statement, long enough for person() to copy its text.
    page.addUserItem(row(person(1000 + i, QByteArray("G-" + QByteArray::number(i)).constData(), Own::granted)));
  }
  ASSERT_EQ(page.count(), kMembers);
  page.onButtonPressed(int(MultiUserEntryExitPageState::ButtonTag::submit));
  ASSERT_TRUE(page.submitting() && !page.validated()) << "the group was written in one turn";
  keltrin::testing::LogCapture log(s("keltrin.app.reads"));
  ui_->toasts.clear();
  // Given straight to the page right after the submission, while the records are still being
  // written; the check below confirms that the writing had not finished.
  page.onBadgeScan(keyboardRead(s("D-4")));
  EXPECT_TRUE(page.submitting()) << "the read came after the writing";
  EXPECT_EQ(ui_->toasts, QStringList{tr("read_refused_group_result_showing")}) << "the read was lost without a word";
  EXPECT_EQ(log.lines.filter(s("refused")).size(), 1) << log.lines.join(u'\n').toStdString();

  ASSERT_TRUE(keltrin::testing::spinUntil([&page] { return page.validated(); }, 60000));
  processEvents();
  EXPECT_EQ(page.count(), kMembers);
  EXPECT_FALSE(badges(page).contains(s("D-4")));
  EXPECT_EQ(rows("activity_queue").size(), kMembers);
}

// A vehicle group whose driver did not come with it holds nobody; submitted, it passes as a group
// does (the granted sound and banner for the display time) with nobody to record.
TEST_F(MultiUserTest, AnEmptyGroupIsSubmittedWithNobodyToRecord) {
  // Opened as a vehicle's group but without a passage, so no driver is put on the list.
  MultiUserEntryExitPageState& page = openGroup(Mode::vehicleEntry);
  ASSERT_EQ(page.count(), 0);
  page.onButtonPressed(int(MultiUserEntryExitPageState::ButtonTag::submit));
  ASSERT_TRUE(keltrin::testing::spinUntil([&page] { return page.validated(); }, 5000)) << "the submission was dropped";
  EXPECT_EQ(page.groupStatus().validationStatus, ValidationStatus::ACCESS_GRANTED);
  // The decision gets its time stamp even though no record will carry it.
  EXPECT_FALSE(page.groupStatus().accessTime.isEmpty());
  EXPECT_TRUE(page.countdownRunning());
  ASSERT_EQ(page.bannerBands().size(), 1);
  EXPECT_EQ(page.bannerBands().first().toMap().value(s("text")).toString(), tr("access_granted"));
  EXPECT_EQ(sounds(), QStringList{s("success.wav")});
  EXPECT_TRUE(rows("activity_log").isEmpty());
  EXPECT_TRUE(rows("activity_queue").isEmpty());
}

// --- the group's history ----------------------------------------------------------------------

class GroupHistoryTest : public MultiUserTest {
 protected:
  // The history of the group a submission wrote, as the activity history opens it.
  MultiUsersHistoryPageState& historyOf(Mode mode, const QList<MultiUserItem>& members, bool allowValidOnly,
                                        std::optional<VehicleModel> vehicle = std::nullopt) {
    // Must be set before the decision, which follows this preference; the recorded messages then
    // differ, and the history has only those to go by.
    run(prefs().setBool(s("disable_multi_user_group_deny"), allowValidOnly));
    MultiUserValidation validation(mode);
    const MultiUsersValidationStatus outcome = run(validation.validateMultiUsers(members, false, vehicle));
    const qint64 code = validation.enterExitForActivityLog(Mode::entry);
    QList<UserInfo> users;
    // The group is found again by its code and its one shared time stamp, the only things its
    // records have in common. A group written with several stamps would come back in pieces.
    for (const DbRow& logRow : database_helper::readActivityLogUsersByTime(code, outcome.accessTime)) {
      UserInfo user;
      user.setUser(logRow);
      users << user;
    }
    // Stands for the person tapped in the activity history, here simply the first record read. In
    // a partly allowed group that may be a granted or a refused person, and the screen has to work
    // out the group's status from all of its members instead of trusting this one.
    const bool tappedValid = !users.isEmpty() && users.first().hasValidAccess();
    MultiUserHistoryArguments arguments{users, mode, s("03/01/2026 08:15:02 AM"),
                                        tappedValid ? ValidationStatus::ACCESS_GRANTED : ValidationStatus::ACCESS_DENIED,
                                        vehicle};
    Navigator::registerScreen(s("MultiUsersHistoryPage"), QUrl(s("qrc:/test/MultiUsersHistoryPage.qml")));
    // The entry/exit screen is put underneath, so that closing the history has somewhere to go
    // back to.
    Navigator::instance().reset({s("EntryExitPage"), {}, {}}, QString(routes::kEntryExit));
    Navigator::instance().push({s("MultiUsersHistoryPage"), {}, QVariant::fromValue(arguments)});
    auto state = std::make_unique<MultiUsersHistoryPageState>();
    state->start();
    histories_.push_back(std::move(state));
    // The state has moved into the list, but the object itself has not, so the returned reference
    // stays good until TearDown() even if the list grows.
    return *histories_.back();
  }
  static QStringList bandTexts(const MultiUsersHistoryPageState& page) {
    QStringList texts;
    for (const QVariant& band : page.bannerBands()) texts << band.toMap().value(s("text")).toString();
    return texts;
  }
  // The rows' status lines, sorted: the history reads one group's rows in no particular order.
  static QStringList statusLines(const MultiUsersHistoryPageState& page) {
    QStringList lines;
    for (const QVariant& entry : page.rowList()) lines << entry.toMap().value(s("statusText")).toString();
    lines.sort();
    return lines;
  }
};

// Where everyone was granted, the banner says it all and the rows' status lines stay empty. The
// time text is the one handed over in the arguments, not read from the records.
TEST_F(GroupHistoryTest, AGrantedGroupReadsGrantedWithoutStatusLines) {
  MultiUsersHistoryPageState& page =
      historyOf(Mode::multiEntry, {row(person(1, "A-1", Own::granted)), row(person(2, "B-2", Own::granted))}, false);
  EXPECT_EQ(page.displayedStatus(), ValidationStatus::ACCESS_GRANTED);
  EXPECT_EQ(bandTexts(page), QStringList{tr("access_granted")});
  EXPECT_EQ(statusLines(page), (QStringList{QString(), QString()}));
  EXPECT_EQ(page.groupBackground(), visual::getValidColorPair().background);
  EXPECT_EQ(page.timeText(), s("03/01/2026 08:15:02 AM"));
}

TEST_F(GroupHistoryTest, ADeniedGroupWithVerifiedMembersReadsDenied) {
  MultiUsersHistoryPageState& page = historyOf(
      Mode::multiEntry,
      {row(person(1, "A-1", Own::granted)), row(person(2, "B-2", Own::granted)), row(person(4, "D-4", Own::refused))},
      false);
  // The granted members' own statuses could suggest a partly allowed group. Their recorded
  // messages say that the group was denied, and those decide.
  EXPECT_EQ(page.displayedStatus(), ValidationStatus::ACCESS_DENIED) << "not partly allowed";
  EXPECT_EQ(bandTexts(page), QStringList{tr("access_denied")});
  const QString verified = validation_utils::toTitleCase(tr("group_denied_verified_user"));
  // Reasons are shown in title case, so "Reported lost" reads "Reported Lost". Both sides are
  // sorted before the comparison.
  QStringList expected{verified, verified, s("Reported Lost")};
  expected.sort();
  EXPECT_EQ(statusLines(page), expected);
  for (const UserInfo& user : page.users()) {
    EXPECT_EQ(page.listItemColors(user).foreground, visual::getInvalidColorPair().foreground);
  }
}

TEST_F(GroupHistoryTest, APartlyAllowedGroupShowsBothCounts) {
  MultiUsersHistoryPageState& page = historyOf(
      Mode::multiEntry,
      {row(person(1, "A-1", Own::granted)), row(person(2, "B-2", Own::granted)), row(person(4, "D-4", Own::refused))},
      true);
  EXPECT_EQ(page.displayedStatus(), ValidationStatus::GROUP_ACCESS_ALLOWED_ONLY_VALID_USERS);
  EXPECT_EQ(bandTexts(page), (QStringList{tr("access_granted") + s(" 2"), tr("access_denied") + s(" 1")}));
  // Empty lines sort first, so the two granted members stand before the one refusal.
  EXPECT_EQ(statusLines(page), (QStringList{QString(), QString(), s("Reported Lost")}));
  for (const UserInfo& user : page.users()) {
    const ColorPair expected = user.hasValidAccess() ? visual::getValidColorPair() : visual::getInvalidColorPair();
    EXPECT_EQ(page.listItemColors(user).foreground, expected.foreground);
  }
}

TEST_F(GroupHistoryTest, APartlyAllowedGroupCountsAWarnedMemberAsGranted) {
  MultiUsersHistoryPageState& page = historyOf(
      Mode::multiEntry,
      {row(person(1, "A-1", Own::granted)), row(person(2, "B-2", Own::warned)), row(person(4, "D-4", Own::refused))},
      true);
  EXPECT_EQ(page.displayedStatus(), ValidationStatus::GROUP_ACCESS_ALLOWED_ONLY_VALID_USERS);
  // Bo's message begins with "WARN=", and that puts him beside Ada under granted: 2 against 1.
  EXPECT_EQ(bandTexts(page), (QStringList{tr("access_granted") + s(" 2"), tr("access_denied") + s(" 1")}));
}

// A recorded group is shown again, not scanned: in either orientation its frame has no scan
// options, no search and no group count, whatever the profile turns on.
TEST_F(GroupHistoryTest, TheHistorysFrameIsThatOfASettingsPage) {
  // Turned on so that their absence from the frame is owed to the page and not to switches that
  // happened to be off.
  for (const char* key : {"use_ocr_scan", "use_mrz_scan", "show_search_users"}) run(prefs().setBool(s(key), true));
  MultiUsersHistoryPageState& page =
      historyOf(Mode::multiEntry, {row(person(1, "A-1", Own::granted)), row(person(2, "B-2", Own::granted))}, false);
  // The page answers with two modes: settings for the frame around it, and the group's real mode
  // for its own contents.
  EXPECT_EQ(page.getRecordMode(), Mode::settings);
  EXPECT_EQ(page.mode(), Mode::multiEntry);
  PageFrameState frame;
  frame.setPage(&page);
  // Portrait first and then landscape, since the frame may lay out its actions differently for
  // each.
  for (const QSizeF size : {QSizeF(720, 1280), QSizeF(1280, 720)}) {
    SCOPED_TRACE(size.width());
    page.setSize(size);
    EXPECT_FALSE(frame.showOptionsBar());
    EXPECT_EQ(frame.actionElements(), QStringList{s("connectionStatus")});
  }
}

// A row's colours follow how its message begins: refusals that name "allowed" further on stay
// refusals, in their reason's colours where the profile sets some.
TEST_F(GroupHistoryTest, ARowIsColouredByTheVerdictItsMessageBeginsWith) {
  // An entry holds the reason, the text colour and the background, the colours as signed 32-bit
  // ARGB: -1 is 0xFFFFFFFF, white, and -16776961 is 0xFF0000FF, blue. The next line spells out the
  // same pair.
  run(prefs().setString(s("invalid_colors"), s("Not Allowed on Holidays;-1;-16776961")));
  const ColorPair holidays{QColor(Qt::white), QColor(Qt::blue)};
  struct Case {
    const char* message;
    ColorPair expected;
  };
  // The first two both contain "Allowed" and are still refusals, because the beginning of the
  // message decides. Only the one whose reason is in the profile gets the profile's colours. The
  // same reason without the group's prefix falls back to the general invalid colours, and so does
  // an empty message.
  const Case cases[] = {
      {"Group Access Denied - Not Allowed on Holidays", holidays},
      {"Group Access Denied - Exceeded Allowed Access Count", visual::getInvalidColorPair()},
      {"Not Allowed on Holidays", visual::getInvalidColorPair()},
      {"ALLOW", visual::getValidColorPair()},
      {"WARN= Badge expires soon", visual::getWarningColorPair()},
      {"", visual::getInvalidColorPair()},
  };
  // Never started and given no group: the colours come from the message and the preferences alone.
  MultiUsersHistoryPageState page;
  for (const Case& c : cases) {
    UserInfo user;
    user.message = s(c.message);
    QColor background = c.expected.background;
    background.setAlpha(160);
    const ColorPair colors = page.listItemColors(user);
    EXPECT_EQ(colors.foreground, c.expected.foreground) << c.message;
    EXPECT_EQ(colors.background, background) << c.message;
  }
}

// A reason holding "&" travels escaped in the recorded message; the history shows the reason as
// it was, for a refusal and for a warning.
TEST_F(GroupHistoryTest, AReasonWithAnAmpersandReadsAsItWasWritten) {
  UserActivityObject refused = person(4, "D-4", Own::refused);
  refused.invalidReason = s("Safety & induction missing");
  UserActivityObject warned = person(2, "B-2", Own::warned);
  warned.checkDateMessage = s("Escort & badge");
  // Partly allowed, so that the refused and the warned member each keep a reason of their own in
  // the record.
  MultiUsersHistoryPageState& page = historyOf(Mode::multiEntry, {row(refused), row(warned)}, true);
  QString logged;
  for (const DbRow& entry : rows("activity_log")) logged += entry.value(s("message_content")).toString();
  // An unescaped "&" would end the reason early, because the parameters that follow it in the
  // message are split off by the same sign. The history has to undo the escaping, or it would show
  // "%26".
  ASSERT_TRUE(logged.contains(s("Safety %26 induction missing"))) << "the log keeps the reason escaped";
  QStringList expected{s("Safety & Induction Missing"),
                       validation_utils::toTitleCase(tr("warning_") + s(" Escort & badge"))};
  expected.sort();
  EXPECT_EQ(statusLines(page), expected);
}

TEST_F(GroupHistoryTest, AVehicleGroupShowsTheVehicleAsItsCardAndTheDriverByName) {
  MultiUsersHistoryPageState& page =
      historyOf(Mode::vehicleEntry,
                {row(person(1, "A-1", Own::granted), true), row(person(4, "D-4", Own::refused))}, false, van());
  // Three records were written, but the vehicle's is taken out of the list and shown as the card
  // instead.
  ASSERT_EQ(page.users().size(), 2) << "no row for the vehicle itself";
  EXPECT_TRUE(page.hasVehicle());
  EXPECT_EQ(page.licensePlate(), s("KL 70"));
  int drivers = 0;
  for (const QVariant& entry : page.rowList()) {
    // The names are shown in capitals here, so the driver's prefix has to be compared in capitals
    // too.
    drivers += entry.toMap().value(s("name")).toString().startsWith(tr("driver_").toUpper()) ? 1 : 0;
  }
  EXPECT_EQ(drivers, 1);
  // The recorded text begins with "Vehicle Entry Denied - "; the row shows just the reason behind
  // it.
  EXPECT_TRUE(statusLines(page).contains(s("Reported Lost"))) << "without the vehicle's prefix";

  page.close();
  processEvents();
  EXPECT_NE(Navigator::instance().screenStack().last(), s("MultiUsersHistoryPage"));
}

}  // namespace
}  // namespace ktr
