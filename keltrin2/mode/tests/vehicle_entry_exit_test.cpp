// The vehicle passage on a real database: the vehicle screen's judgement, the driver's read (or a
// picked user) decided for the vehicle's type, what the provider makes of the pair (the group
// screen, or the refusal shown and both activities recorded), one passage per screen, the cancel,
// and the records in demo mode.

#include <gtest/gtest.h>

#include "keltrin2/base/tests/page_test_world.h"
#include "keltrin2/common/app_assets.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "keltrin2/localization/access_status_text.h"
#include "keltrin2/mode/vehicle_entry_exit/vehicle_entry_exit_page_state.h"
#include "keltrin2/mode/vehicle_entry_exit/vehicle_entry_exit_repository.h"
#include "keltrin2/navigation/navigation_hooks.h"
#include "keltrin2/sounds/media_player.h"
#include "keltrin2/sounds/validation_sounds.h"
#include "keltrin2/test_support/recording_player.h"
#include "keltrin2/ui_kit/validation_colors.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "tools/testing/event_loop.h"
#include "vane/platform_services.h"

namespace ktr {
namespace {

using page_testing::PageTestWorld;
using page_testing::processEvents;
using page_testing::run;

using ktr::s;

// These ids tie the seeded rows together. SetUp stores the door as current_door_id and gives
// kDora, but not kNils, a users_vehicle_types row for kTruck. Badge row ids are 100 plus the user
// id, so 101 and 102.
constexpr qint64 kVehicleDoor = 3;
constexpr qint64 kTruck = 7;
constexpr qint64 kDora = 1;  // may drive trucks
constexpr qint64 kNils = 2;  // may not

// Builds a vehicle with its judgement already made: nothing here is looked up, so the caller must
// pass an access and a validation status that agree. The invalid text goes into status. When it is
// filled the screen shows it as the reason; when it is empty a refused vehicle shows the text of
// its access status.
VehicleModel judged(qint64 id, const char* tag, AccessStatus access, ValidationStatus validation,
                    const char* invalid = "") {
  VehicleModel vehicle;
  vehicle.vehicleId = id;
  vehicle.vehicleTypeId = kTruck;
  // The space in this plate matters: the recorded messages must carry it as KL%2070, so a plate
  // without one would no longer exercise the encoding.
  vehicle.licensePlate = s("KL 70");
  vehicle.tagNo = s(tag);
  vehicle.status = s(invalid);
  vehicle.companyName = s("Acme");
  vehicle.vehicleTypeName = s("Truck");
  vehicle.accessStatus = access;
  vehicle.validationStatus = validation;
  return vehicle;
}
VehicleModel grantedVehicle() {
  return judged(70, "TRK-70", AccessStatus::accessGranted, ValidationStatus::ACCESS_GRANTED);
}
// Id and tag match the second vehicle seeded in SetUp. The passage tests also scan that tag,
// TRK-71, as a driver's badge, so the two must stay in step.
VehicleModel invalidVehicle() {
  return judged(71, "TRK-71", AccessStatus::invalidVehicle, ValidationStatus::ACCESS_DENIED, "Insurance expired");
}

class VehicleEntryExitTest : public PageTestWorld {
 protected:
  // The base set-up runs first because the settings and inserts below work on the world it
  // prepares. The players are singletons shared by the tests in the process, so they are reset
  // here and again in TearDown to keep one test's sounds out of the next.
  void SetUp() override {
    PageTestWorld::SetUp();
    PlatformPlugins::replace<vane::AudioPlayer>(player_);
    AppAssets::setFolder(s(KELTRIN_ASSETS_SOURCE));
    MediaPlayer::instance().reset();
    ValidationSounds::instance().reset();
    run(prefs().setBool(s("is_demo_mode"), false));
    run(prefs().setBool(s("disable_login"), true));
    run(prefs().setBool(s("enable_vehicle_multi_scan"), true));
    run(prefs().setInt(s("server_device_id"), 9));
    // The recorded rows are expected to carry this door id, so it must name the door inserted
    // below.
    run(prefs().setInt(s("current_door_id"), kVehicleDoor));
    // Rows that others point at go in first: zones before the door, the vehicle type before the
    // vehicles, each user before their badge.
    insert(s("zones"), {{s("id"), 1}, {s("name"), s("Street")}});
    insert(s("zones"), {{s("id"), 2}, {s("name"), s("Yard")}});
    insert(s("doors"), {{s("id"), kVehicleDoor}, {s("name"), s("Yard gate")}, {s("zone_1_id"), 1}, {s("zone_2_id"), 2}});
    insert(s("vehicle_types"), {{s("id"), kTruck}, {s("name"), s("Truck")}});
    insert(s("vehicles"), {{s("id"), 70}, {s("tag_no"), s("TRK-70")}, {s("vehicle_type_id"), kTruck}});
    insert(s("vehicles"), {{s("id"), 71}, {s("tag_no"), s("TRK-71")}, {s("vehicle_type_id"), kTruck}});
    for (const auto& [id, name, badge] : {std::tuple{kDora, "Dora", "D-1"}, std::tuple{kNils, "Nils", "N-2"}}) {
      insert(s("users"), {{s("id"), id}, {s("first_name"), s(name)}, {s("last_name"), s("Driver")}});
      insert(s("badges"), {{s("id"), 100 + id}, {s("user_id"), id}, {s("badge_no"), s(badge)}});
    }
    // This single row is what separates the two drivers. Knils has a known badge but no row here,
    // which is why that read ends in noVehiclePermission and not in invalidDriver.
    insert(s("users_vehicle_types"), {{s("user_id"), kDora}, {s("vehicle_type_id"), kTruck}});
    NavigationHooks::instance().playBeepSound = [this] { ++beeps_; };
  }
  void TearDown() override {
    // The page states go first, while the navigator, the players and the base world they work with
    // are still in place.
    states_.clear();
    // Registrations live in the shared Navigator. If the group screen stayed registered, the test
    // of two fast reads would leave the vehicle screen, which it expects to remain.
    Navigator::unregisterScreen(s("MultiUserEntryExitPage"));
    Navigator::unregisterScreen(s("VehicleEntryExitPage"));
    ValidationSounds::instance().reset();
    MediaPlayer::instance().reset();
    AppAssets::setFolder(QString());
    PageTestWorld::TearDown();
  }

  // The vehicle screen as a vehicle's tag opens it, its state started as its QML starts it.
  VehicleEntryExitPageState& openVehicle(const VehicleModel& vehicle, Mode mode = Mode::entry) {
    Navigator::registerScreen(s("VehicleEntryExitPage"), QUrl(s("qrc:/test/VehicleEntryExitPage.qml")));
    // The stack is reset on each call, so a test may open several vehicles in turn. The vehicle
    // screen then replaces the entry screen instead of lying on top of it, which leaves one screen
    // on the stack.
    Navigator::instance().reset({s("EntryExitPage"), {}, {}}, QString(routes::kEntryExit));
    Navigator::instance().replace(
        {s("VehicleEntryExitPage"), {}, QVariant::fromValue(VehicleEntryExitArgs{vehicle, std::nullopt})});
    // The state is given no vehicle directly: it has to come from the navigator's current
    // argument, so the navigation above must precede this. The mode is set before start, and the
    // record mode follows it: entry becomes vehicleEntry.
    auto state = std::make_unique<VehicleEntryExitPageState>();
    state->setVehicleMode(int(mode));
    state->start();
    // The vector owns each state through a pointer, so the returned reference stays valid until
    // TearDown, even when later calls make the vector grow.
    states_.push_back(std::move(state));
    return *states_.back();
  }

  // The rows of the passage, in the order they were written.
  static DbRows rows(const char* table) {
    // Ordering by id lets the tests address the vehicle's row as index 0 and the driver's as index
    // 1. The table name is pasted into the SQL text, so pass only literal names of tables that
    // have these columns.
    return select(s("SELECT request, user_id, badge_no, door_id, enter_exit, status, timestamp, message_content "
                    "FROM %1 ORDER BY id")
                      .arg(s(table)));
  }
  // Runs the event loop until the log holds at least count rows, or gives up and returns false.
  // Surplus rows also satisfy it, so tests that need an exact number check the size afterwards.
  // Only the log is watched; activity_queue is read later without a wait of its own.
  static bool waitForRows(int count) {
    return keltrin::testing::spinUntil([count] { return rows("activity_log").size() >= count; }, 10000);
  }
  QStringList sounds() {
    processEvents();
    return player_->played;
  }
  // The driver's activity the result screen was opened with.
  static std::optional<UserActivityObject> shownDriver() {
    // The argument's type tells the screens apart: the group screen carries VehicleEntryExitArgs,
    // so this yields nullopt there instead of a default-built driver.
    const QVariant argument = Navigator::instance().currentArgument();
    if (!argument.canConvert<ValidationScreenArguments>()) return std::nullopt;
    return argument.value<ValidationScreenArguments>().userActivityObject;
  }

  int beeps_ = 0;
  // Shared with PlatformPlugins, so the test can still read what was played after handing the
  // player over.
  std::shared_ptr<app_testing::RecordingPlayer> player_ = std::make_shared<app_testing::RecordingPlayer>();
  std::vector<std::unique_ptr<VehicleEntryExitPageState>> states_;
};

// --- the judgement shown --------------------------------------------------------------------

TEST_F(VehicleEntryExitTest, TheJudgementDecidesColoursAndTexts) {
  // Both refused cases expect the same status text, that of invalidVehicle, although the third
  // vehicle's access status is deniedToZone. The particular cause appears only in the reason.
  const struct {
    const char* name;
    VehicleModel vehicle;
    bool valid;
    QString status;
    QString reason;
  } cases[] = {
      {"granted", grantedVehicle(), true, {}, {}},
      {"marked invalid", invalidVehicle(), false, localized(AccessStatus::invalidVehicle).toUpper(),
       s("Insurance expired")},
      {"refused by a rule",
       judged(72, "TRK-72", AccessStatus::deniedToZone, ValidationStatus::ACCESS_DENIED), false,
       localized(AccessStatus::invalidVehicle).toUpper(), localized(AccessStatus::deniedToZone)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VehicleEntryExitPageState& page = openVehicle(c.vehicle);
    EXPECT_EQ(page.statusText(), c.status);
    EXPECT_EQ(page.reasonText(), c.reason);
    const ColorPair pair = c.valid ? visual::getValidColorPair() : visual::getInvalidColorPair();
    EXPECT_EQ(page.foregroundColor(), pair.foreground);
    // rgb() leaves the alpha out, so the hue is compared with the pair here and the translucency,
    // 160 of 255, on its own below.
    EXPECT_EQ(page.backgroundColor().rgb(), pair.background.rgb());
    EXPECT_EQ(page.backgroundColor().alpha(), 160);
    EXPECT_EQ(page.licensePlate(), s("KL 70"));
    EXPECT_EQ(page.getRecordMode(), Mode::vehicleEntry);
  }
}

// --- the passage ----------------------------------------------------------------------------

struct PassageCase {
  const char* name;
  VehicleModel vehicle;
  const char* driverBadge;
  Mode mode;
  AccessStatus driverStatus;   // as the result screen shows the driver
  const char* driverMessage;   // the driver's text on the result screen
  // It is -1 when the read matches no user.
  qint64 driverId;             // in the activities' "&driver_id="
  const char* vehicleMessage;  // the vehicle's activity's text
};

// GoogleTest finds this overload by the argument's namespace and prints the case's name in
// failures instead of the struct's raw bytes.
void PrintTo(const PassageCase& c, std::ostream* out) { *out << c.name; }

class PassageTest : public VehicleEntryExitTest, public ::testing::WithParamInterface<PassageCase> {};

TEST_P(PassageTest, ARefusedPassageShowsTheDriverAndRecordsTheVehicleThenTheDriver) {
  const PassageCase& c = GetParam();
  openVehicle(c.vehicle, c.mode);
  scan(s(c.driverBadge));
  // An assertion, not an expectation: the code below indexes the rows and would read past the end
  // if the passage had recorded nothing.
  ASSERT_TRUE(waitForRows(2));

  EXPECT_EQ(screenStack().last(), s("UserValidationPage"));
  const std::optional<UserActivityObject> driver = shownDriver();
  ASSERT_TRUE(driver.has_value());
  EXPECT_EQ(driver->accessStatus, c.driverStatus);
  EXPECT_EQ(driver->message, s(c.driverMessage));
  EXPECT_FALSE(driver->bAccessAllowed);
  EXPECT_EQ(Navigator::instance().currentArgument().value<ValidationScreenArguments>().mode,
            c.mode == Mode::entry ? Mode::vehicleEntry : Mode::vehicleExit);
  // Two activities are refused but the failure sound plays once.
  EXPECT_EQ(sounds(), QStringList{s("failure.wav")});

  // Both rows carry the same pair of ids. For the first case this is "&vehicle_id=71&driver_id=1";
  // with an unknown driver and vehicle 70 it is "&vehicle_id=70&driver_id=-1".
  const QString ids = s("&vehicle_id=%1&driver_id=%2").arg(c.vehicle.vehicleId).arg(c.driverId);
  const DbRows queued = rows("activity_queue");
  const DbRows logged = rows("activity_log");
  ASSERT_EQ(queued.size(), 2);
  ASSERT_EQ(logged.size(), 2);
  const DbRow& vehicleRow = logged[0];
  const DbRow& driverRow = logged[1];
  EXPECT_EQ(vehicleRow.value(s("request")).toString(), s("VEHICLE_ACCESS"));
  EXPECT_EQ(vehicleRow.value(s("badge_no")).toString(), c.vehicle.tagNo);
  EXPECT_EQ(vehicleRow.value(s("user_id")).toLongLong(), -1);
  EXPECT_EQ(vehicleRow.value(s("status")).toString(), s("ACCESS_DENIED"));
  EXPECT_EQ(vehicleRow.value(s("door_id")).toLongLong(), kVehicleDoor);
  EXPECT_EQ(vehicleRow.value(s("message_content")).toString(),
            s(c.vehicleMessage) + ids + s("&raw_badge_data=&activity_form_data=&searched=false") +
                s("&is_vehicle=1&license_plate=KL%2070"));
  EXPECT_EQ(driverRow.value(s("request")).toString(), s("ACCESS"));
  EXPECT_EQ(driverRow.value(s("user_id")).toLongLong(), c.driverId);
  EXPECT_EQ(driverRow.value(s("badge_no")).toString(), s(c.driverBadge));
  EXPECT_EQ(driverRow.value(s("status")).toString(), s("ACCESS_DENIED"));
  // A driver nobody knows is refused before the read is kept with the activity.
  const QString raw = c.driverId == -1 ? QString() : s(c.driverBadge);
  EXPECT_EQ(driverRow.value(s("message_content")).toString(),
            s(c.driverMessage) + ids + s("&raw_badge_data=") + raw + s("&activity_form_data=&searched=false&is_driver=1"));
  // One passage: one time stamp. The history knows it by its vehicle code, the server by the
  // direction's.
  EXPECT_EQ(vehicleRow.value(s("timestamp")), driverRow.value(s("timestamp")));
  const qint64 code = c.mode == Mode::entry ? 43 : 44;
  const qint64 direction = c.mode == Mode::entry ? 1 : 0;
  // Queue and log are compared row by row. An entry is 43 in the log and 1 in the queue, an exit
  // 44 and 0. With the check above, all four rows must share one time stamp.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(logged[i].value(s("enter_exit")).toLongLong(), code);
    EXPECT_EQ(queued[i].value(s("enter_exit")).toLongLong(), direction);
    EXPECT_EQ(queued[i].value(s("timestamp")), logged[i].value(s("timestamp")));
  }
}

// A faulty vehicle outweighs a permitted driver, so both texts name the vehicle. Otherwise the
// driver's text gives the exact cause while the vehicle's says only "Invalid Driver". TRK-71
// exists as a vehicle tag, yet a driver's read must match a user, so it counts as unknown.
const PassageCase kPassages[] = {
    {"an invalid vehicle with a driver who may drive it", invalidVehicle(), "D-1", Mode::entry,
     AccessStatus::invalidVehicle, "Vehicle Entry Denied - Invalid Vehicle", kDora,
     "Vehicle Entry Denied - Invalid Vehicle"},
    {"a valid vehicle and a driver nobody knows", grantedVehicle(), "NOBODY", Mode::entry, AccessStatus::invalidDriver,
     "Vehicle Entry Denied - User Not Found", -1, "Vehicle Entry Denied - Invalid Driver"},
    {"another vehicle's tag as the driver's badge", grantedVehicle(), "TRK-71", Mode::exit,
     AccessStatus::invalidDriver, "Vehicle Entry Denied - User Not Found", -1, "Vehicle Entry Denied - Invalid Driver"},
    {"a driver without the vehicle type", grantedVehicle(), "N-2", Mode::exit, AccessStatus::noVehiclePermission,
     "Vehicle Entry Denied - No Vehicle Permission", kNils, "Vehicle Entry Denied - Invalid Driver"},
};

INSTANTIATE_TEST_SUITE_P(Passages, PassageTest, ::testing::ValuesIn(kPassages));

TEST_F(VehicleEntryExitTest, AGrantedVehicleAndDriverGoOnToTheGroupScreenWithNothingRecorded) {
  // Without this registration a granted pair would leave the vehicle screen up and the stack check
  // below would fail.
  Navigator::registerScreen(s("MultiUserEntryExitPage"), QUrl(s("qrc:/test/MultiUserEntryExitPage.qml")));
  openVehicle(grantedVehicle(), Mode::exit);
  scan(s("D-1"));
  EXPECT_EQ(screenStack(), QStringList{s("MultiUserEntryExitPage")}) << "in the vehicle screen's place";
  const QVariant argument = Navigator::instance().currentArgument();
  ASSERT_TRUE(argument.canConvert<VehicleEntryExitArgs>());
  const VehicleEntryExitArgs passage = argument.value<VehicleEntryExitArgs>();
  EXPECT_EQ(passage.vehicleModel, grantedVehicle());
  ASSERT_TRUE(passage.userActivityObject.has_value());
  EXPECT_EQ(passage.userActivityObject->userId, kDora);
  EXPECT_EQ(passage.userActivityObject->validationStatus, ValidationStatus::ACCESS_GRANTED);
  EXPECT_TRUE(rows("activity_queue").isEmpty());
  EXPECT_TRUE(rows("activity_log").isEmpty());
  EXPECT_EQ(beeps_, 1);
}

TEST_F(VehicleEntryExitTest, AUserPickedInTheSearchDrivesLikeAReadBadge) {
  // The refused vehicle is needed here: its passage writes rows the test can wait for, whereas a
  // granted pair records nothing at this stage.
  VehicleEntryExitPageState& page = openVehicle(invalidVehicle());
  UserInfo dora;
  dora.id = kDora;
  dora.badgeNo = s("D-1");
  UserSelectedStream::instance().setSelectedUser(dora);
  ASSERT_TRUE(waitForRows(2));
  ASSERT_TRUE(page.driverActivity().has_value());
  EXPECT_EQ(page.driverActivity()->userId, kDora);
  EXPECT_EQ(rows("activity_log")[1].value(s("user_id")).toLongLong(), kDora);
}

TEST_F(VehicleEntryExitTest, TwoFastDriverReadsDecideOnePassage) {
  // The group screen is not part of this test's world: a granted pair leaves the vehicle screen up.
  openVehicle(grantedVehicle());
  // Both reads are published before the event loop runs again, so the second arrives before the
  // first has been followed through. Processing events between them would test two separate reads
  // instead.
  BadgeScanStream::instance().setBadgeData({.badgeType = s("raw_keyboard_input"), .badgeData = s("D-1")});
  BadgeScanStream::instance().setBadgeData({.badgeType = s("raw_keyboard_input"), .badgeData = s("D-1")});
  processEvents();
  EXPECT_EQ(screenStack().last(), s("VehicleEntryExitPage"));
  // The beep count is the evidence: with no group screen to open, the stack looks the same after
  // one request or two.
  EXPECT_EQ(beeps_, 1) << "the group screen was asked for once";
}

TEST_F(VehicleEntryExitTest, BackShowsAndHidesTheConfirmationWhichReturnsWithNothingRecorded) {
  VehicleEntryExitPageState& page = openVehicle(invalidVehicle());
  page.onBackPressed();
  EXPECT_TRUE(page.confirmationShown());
  page.onBackPressed();
  EXPECT_FALSE(page.confirmationShown());
  EXPECT_EQ(screenStack().last(), s("VehicleEntryExitPage"));

  // The two presses above showed and hid the confirmation, so a third is needed to have it open
  // again before confirming.
  page.onBackPressed();
  page.confirmCancel();
  processEvents();
  EXPECT_EQ(Navigator::instance().currentRoute(), QString(routes::kEntryExit));
  // Depth 1 shows that the entry screen took the vehicle screen's place and was not pushed over
  // it.
  EXPECT_EQ(Navigator::instance().depth(), 1);
  EXPECT_TRUE(rows("activity_queue").isEmpty());
  EXPECT_TRUE(rows("activity_log").isEmpty());
}

TEST_F(VehicleEntryExitTest, InDemoModeBothActivitiesGoToTheDemoHistoryOnly) {
  // SetUp switched demo mode off, so this must come before the repository runs. From here the
  // returned database is the demo one, while rows() still reads the normal one.
  DatabaseFfi& demo = enterDemoMode();
  UserActivityObject vehicle;
  vehicle.badgeNo = s("TRK-71");
  vehicle.licensePlate = s("KL 70");
  vehicle.mode = Mode::entry;
  vehicle.validationStatus = ValidationStatus::ACCESS_DENIED;
  vehicle.message = s("Vehicle Entry Denied - Invalid Vehicle&vehicle_id=71&driver_id=1");
  // The copy shares mode, judgement and message with the vehicle. Its plate is cleared because
  // only the vehicle's record carries one.
  UserActivityObject driver = vehicle;
  driver.badgeNo = s("D-1");
  driver.userId = kDora;
  driver.licensePlate.clear();
  // The driver is passed first, yet the vehicle's row is expected first in the history. The given
  // time stamp must reach both rows unchanged.
  run(VehicleEntryExitRepository().processVehicleEntryExitRequest(driver, vehicle, s("2024-05-01 10:20:30.123Z")));

  const DbRows history =
      demo.rawQuery(s("SELECT request, enter_exit, timestamp, message_content FROM activity_log ORDER BY id"));
  ASSERT_EQ(history.size(), 2);
  EXPECT_EQ(history[0].value(s("request")).toString(), s("VEHICLE_ACCESS"));
  EXPECT_EQ(history[1].value(s("request")).toString(), s("ACCESS"));
  for (const DbRow& row : history) {
    EXPECT_EQ(row.value(s("enter_exit")).toLongLong(), 43);
    EXPECT_EQ(row.value(s("timestamp")).toString(), s("2024-05-01 10:20:30.123Z"));
  }
  // The message passed in ended with the ids, so these endings show that the repository itself
  // appends the markers that tell the vehicle's row from the driver's.
  EXPECT_TRUE(history[0].value(s("message_content")).toString().endsWith(s("&is_vehicle=1&license_plate=KL%2070")));
  EXPECT_TRUE(history[1].value(s("message_content")).toString().endsWith(s("&is_driver=1")));
  EXPECT_TRUE(demo.rawQuery(s("SELECT id FROM activity_queue")).isEmpty());
  EXPECT_TRUE(rows("activity_queue").isEmpty());
  EXPECT_TRUE(rows("activity_log").isEmpty());
}

}  // namespace
}  // namespace ktr
