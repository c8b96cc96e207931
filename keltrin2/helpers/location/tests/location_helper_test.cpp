// The reader's position: single requests through the geolocation plugin (no service, refused
// permission, a fix, no answer), tracking, and the settings that decide what activities carry.

#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "keltrin2/helpers/location/location_helper.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/test_support/app_database_test.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "tools/testing/log_capture.h"
#include "vane/platform_services.h"

namespace ktr {
namespace {

using app_testing::run;
using namespace std::chrono_literals;

using ktr::s;

// A position service whose timing the test chooses: inside the request, from a timer, or only when
// the test calls the stored callback itself.
class FakeGeolocation : public vane::Geolocation {
 public:
  enum class Answer { atOnce, later, never };

  bool available() const override { return serviceAvailable; }
  void requestPosition(std::function<void(std::optional<vane::GeoPosition>)> done) override {
    ++requests;
    switch (answer) {
      case Answer::atOnce:
        done(position);
        break;
      case Answer::later:
        // The fix is copied when the request is made, so changing position afterwards does not
        // alter an answer already on its way. The timer needs a running event loop to fire.
        QTimer::singleShot(10, [done, fix = position] { done(fix); });
        break;
      case Answer::never:
        // Keeps only the newest callback; a further request in this mode overwrites the one before
        // it.
        pending = std::move(done);
        break;
    }
  }

  bool serviceAvailable = true;
  Answer answer = Answer::later;
  std::optional<vane::GeoPosition> position = vane::GeoPosition{47.3769, 8.5417, 12.0, {}};
  int requests = 0;
  std::function<void(std::optional<vane::GeoPosition>)> pending;
};

// Gives the same answer to a check and to a request, so asking never changes a refusal into a
// grant.
class FixedPermissions : public vane::Permissions {
 public:
  explicit FixedPermissions(vane::PermissionStatus answer) : answer_(answer) {}
  vane::PermissionStatus status(vane::Permission) override { return answer_; }
  vane::PermissionStatus request(vane::Permission) override { return answer_; }

 private:
  vane::PermissionStatus answer_;
};

class LocationHelperTest : public app_testing::AppDatabaseTest {
 protected:
  // Set in the constructor so that it is already in place when the base class's SetUp() runs.
  LocationHelperTest() { loadDatabaseOnSetUp_ = false; }

  void SetUp() override {
    AppDatabaseTest::SetUp();
    // A new fake for each test starts the request count at 0 and restores the default answer mode
    // and fix.
    geolocation_ = std::make_shared<FakeGeolocation>();
    PlatformPlugins::replace<vane::Geolocation>(geolocation_);
    PlatformPlugins::replace<vane::Permissions>(
        std::make_shared<FixedPermissions>(vane::PermissionStatus::Granted));
  }
  void TearDown() override {
    // The helper is one instance for the process, so a fix kept from this test would otherwise
    // answer the first look-up of the next.
    LocationHelper::instance().reset();
    PlatformPlugins::resetReplacements();
    AppDatabaseTest::TearDown();
  }

  static std::optional<vane::GeoPosition> currentLocation() {
    return run(LocationHelper::instance().getCurrentLocation());
  }

  std::shared_ptr<FakeGeolocation> geolocation_;
};

TEST_F(LocationHelperTest, AFixTheServiceHasAtOnceIsTheAnswer) {
  // The callback runs inside requestPosition(), so the slot is already filled when the look-up
  // copies it.
  geolocation_->answer = FakeGeolocation::Answer::atOnce;
  const std::optional<vane::GeoPosition> position = currentLocation();
  ASSERT_TRUE(position.has_value());
  EXPECT_DOUBLE_EQ(position->latitude, 47.3769);
  EXPECT_DOUBLE_EQ(position->longitude, 8.5417);
  EXPECT_EQ(geolocation_->requests, 1);
  // A service that finds no position answers none.
  geolocation_->position = std::nullopt;
  // The empty answer has to overwrite the fix kept by the first look-up; otherwise latitude
  // 47.3769 would be returned again.
  EXPECT_FALSE(currentLocation().has_value());
}

// The caller never waits for the position service: a fix that comes later answers the next look-up.
TEST_F(LocationHelperTest, ALookUpAnswersAtOnceEvenWhenTheServiceAnswersLaterOrNever) {
  for (const auto answer : {FakeGeolocation::Answer::later, FakeGeolocation::Answer::never}) {
    // Empties the slot for each pass, so neither can see a fix that belongs to the other.
    LocationHelper::instance().reset();
    geolocation_->answer = answer;
    QCoro::Task<std::optional<vane::GeoPosition>> lookUp = LocationHelper::instance().getCurrentLocation();
    // Tested before run() takes the task: it must have finished without suspending. The printed
    // number is the answer mode, 1 for later and 2 for never.
    ASSERT_TRUE(lookUp.isReady()) << int(answer);
    EXPECT_FALSE(run(std::move(lookUp)).has_value());
  }
  // The never pass came last and nothing was reset since, so this callback still points to the
  // helper's current slot.
  ASSERT_TRUE(geolocation_->pending);
  geolocation_->pending(vane::GeoPosition{1, 2, -1, {}});
  geolocation_->answer = FakeGeolocation::Answer::never;
  // This look-up's own request stays unanswered, so latitude 1 can only come from the slot that
  // the late answer filled.
  const std::optional<vane::GeoPosition> next = currentLocation();
  ASSERT_TRUE(next.has_value());
  EXPECT_DOUBLE_EQ(next->latitude, 1);
  // Two requests from the loop and one from the look-up above: the service is asked again even
  // when a fix is already kept.
  EXPECT_EQ(geolocation_->requests, 3);
  // An answer after the helper was reset reaches nobody.
  LocationHelper::instance().reset();
  // The callback is now the third request's, and its slot went with the reset, so the position 3,
  // 4 is dropped.
  geolocation_->pending(vane::GeoPosition{3, 4, -1, {}});
  geolocation_->answer = FakeGeolocation::Answer::never;
  EXPECT_FALSE(currentLocation().has_value());
}

TEST_F(LocationHelperTest, WithoutAPositionServiceThereIsNoPosition) {
  // Two ways to have no service: no plugin at all here, and below a plugin that says it is not
  // available.
  PlatformPlugins::replace<vane::Geolocation>(nullptr);
  EXPECT_FALSE(currentLocation().has_value());

  PlatformPlugins::replace<vane::Geolocation>(geolocation_);
  geolocation_->serviceAvailable = false;
  EXPECT_FALSE(currentLocation().has_value());
  // The fake was in place for the second look-up, so 0 shows that available() is consulted before
  // a position is requested.
  EXPECT_EQ(geolocation_->requests, 0);
}

TEST_F(LocationHelperTest, ARefusedPermissionGivesNoPositionAndTheServiceIsNotAsked) {
  for (const auto refusal : {vane::PermissionStatus::Denied, vane::PermissionStatus::PermanentlyDenied}) {
    PlatformPlugins::replace<vane::Permissions>(std::make_shared<FixedPermissions>(refusal));
    EXPECT_FALSE(currentLocation().has_value());
  }
  // Without a permissions plugin the location permission counts as not granted, just like a
  // refusal.
  PlatformPlugins::replace<vane::Permissions>(nullptr);
  EXPECT_FALSE(currentLocation().has_value());
  // The geolocation fake is available throughout, so only the permission check can have kept the
  // count at 0.
  EXPECT_EQ(geolocation_->requests, 0);
}

TEST_F(LocationHelperTest, TrackingIsNotSupportedHereAndStoppingItIsQuiet) {
  // The name has to match the helper's logging category, or none of its lines would be captured.
  keltrin::testing::LogCapture log(s("keltrin.location"));
  LocationHelper::instance().updateLocationTracking(true);
  // The first line comes from updateLocationTracking(), the second from startLocationUpdates(),
  // which it calls.
  EXPECT_EQ(log.lines, (QStringList{s("LOCATION_HELPER: enableLocationTracking.........."),
                                    s("LOCATION_HELPER: Location tracking not supported on desktop")}));
  // Drops the two lines from starting, so that the empty check below speaks for stopping alone.
  log.clear();
  LocationHelper::instance().updateLocationTracking(false);
  EXPECT_TRUE(log.lines.isEmpty());
  EXPECT_FALSE(LocationHelper::instance().lastKnownPosition().has_value());
}

TEST_F(LocationHelperTest, ActivitiesCarryThePositionOnlyWhenTrackingAndItsSettingAreOn) {
  struct Case {
    bool tracking;
    const char* settings;
    bool included;
  };
  // The rows after the first each break one condition: tracking off, the key false, the key
  // absent, no text, valid JSON that is an array, and text that does not parse.
  for (const Case& c : {Case{true, R"({"include_location_on_badge_scan_activity": true})", true},
                        Case{false, R"({"include_location_on_badge_scan_activity": true})", false},
                        Case{true, R"({"include_location_on_badge_scan_activity": false})", false},
                        Case{true, R"({"location_update_interval": 30})", false},
                        Case{true, "", false},
                        Case{true, "[true]", false},
                        Case{true, "not json", false}}) {
    // Both preferences are written for every row, so nothing carries over from the row before.
    run(prefs().setBool(s("enable_location_tracking"), c.tracking));
    run(prefs().setString(s("location_tracking_settings"), s(c.settings)));
    EXPECT_EQ(LocationHelper::instance().includeLocationOnBadgeScanActivity(), c.included)
        << c.tracking << " " << c.settings;
  }
}

TEST_F(LocationHelperTest, LocationSettingsReadEveryKeyWithItsDefault) {
  const LocationTrackingSettings all = LocationTrackingSettings::fromJson(
      s(R"({"include_location_on_badge_scan_activity": true, "location_update_interval": 45, "location_filter": "fine"})"));
  EXPECT_TRUE(all.includeLocationOnBadgeScanActivity);
  EXPECT_EQ(all.locationUpdateInterval, 45);
  EXPECT_EQ(all.locationFilter, s("fine"));
  // An empty object passes both early returns of fromJson(), so these defaults come from reading
  // absent keys and not from giving up on the text.
  const LocationTrackingSettings none = LocationTrackingSettings::fromJson(s("{}"));
  EXPECT_FALSE(none.includeLocationOnBadgeScanActivity);
  EXPECT_EQ(none.locationUpdateInterval, 0);
  EXPECT_TRUE(none.locationFilter.isEmpty());
}

TEST_F(LocationHelperTest, DoorsFollowThePositionOnlyInEntryExitModesWithBothSwitchesOn) {
  // Sets the mode and both switches on every call, so each expectation stands on its own and the
  // order of calls does not matter.
  const auto doorByGps = [&](Mode mode, bool tracking, bool doorsByGps) {
    Model::instance().currentMode = mode;
    run(prefs().setBool(s("enable_location_tracking"), tracking));
    run(prefs().setBool(s("set_doors_based_on_handheld_gps_location"), doorsByGps));
    return isDoorBasedOnGPSLocation();
  };
  // Each mode is tried with both switches on and then with either one off, which shows that
  // neither switch is enough alone.
  for (const Mode mode : {Mode::entry, Mode::exit, Mode::multiEntry, Mode::multiExit, Mode::autoEntryExit}) {
    EXPECT_TRUE(doorByGps(mode, true, true)) << toString(mode).toStdString();
    EXPECT_FALSE(doorByGps(mode, false, true)) << toString(mode).toStdString();
    EXPECT_FALSE(doorByGps(mode, true, false)) << toString(mode).toStdString();
  }
  // Both switches are on here, so the mode alone decides. Modes with an entry in their name, such
  // as vehicleEntry, are refused as well.
  for (const Mode mode : {Mode::none, Mode::verification, Mode::muster, Mode::liveValidationEntry, Mode::vehicleEntry}) {
    EXPECT_FALSE(doorByGps(mode, true, true)) << toString(mode).toStdString();
  }
}

}  // namespace
}  // namespace ktr
