/*
 * Answers single position look-ups and decides from stored preferences whether badge-scan
 * activities and the current door use the position. A look-up goes through the geolocation plugin,
 * then the location permission, and returns what the shared slot latest_ holds. The service's
 * callback fills that slot, either during the request or after the look-up has returned. Switching
 * tracking on only writes log lines.
 */
#include "keltrin2/helpers/location/location_helper.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <utility>

#include "keltrin2/helpers/device/permission_helper.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "keltrin2/model/app_model.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"

namespace ktr {
namespace {

Q_LOGGING_CATEGORY(lcLocation, "keltrin.location")

}  // namespace

LocationTrackingSettings LocationTrackingSettings::fromJson(const QString& text) {
  LocationTrackingSettings settings;
  // Blank text leaves before the parser, which would reject it and cause the warning below for a
  // setting that is merely empty.
  if (text.trimmed().isEmpty()) return settings;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
  // Text that does not parse gives a null document and "[true]" gives an array; both end here with
  // the defaults.
  if (!document.isObject()) {
    qCWarning(lcLocation).noquote() << s("LOCATION_HELPER: location_tracking_settings is not a JSON object");
    return settings;
  }
  const QJsonObject object = document.object();
  // An absent key gives an undefined value, which these conversions turn into false, 0 or an empty
  // string. A value of the wrong type does the same: an interval written as "30" in quotes reads
  // as 0.
  settings.includeLocationOnBadgeScanActivity = object.value(s("include_location_on_badge_scan_activity")).toBool();
  settings.locationUpdateInterval = object.value(s("location_update_interval")).toDouble();
  settings.locationFilter = object.value(s("location_filter")).toString();
  return settings;
}

LocationHelper& LocationHelper::instance() {
  static LocationHelper helper;
  return helper;
}

// Makes a new slot instead of emptying the old one. Pending callbacks hold the old slot weakly, so
// their answers cannot show up after the reset.
void LocationHelper::reset() { latest_ = std::make_shared<std::optional<vane::GeoPosition>>(); }

void LocationHelper::updateLocationTracking(bool enable) {
  if (enable) {
    qCInfo(lcLocation).noquote() << s("LOCATION_HELPER: enableLocationTracking..........");
    startLocationUpdates();
  } else {
    stopListeningToLocationChanges();
    stopLocationUpdateTimer();
  }
}

void LocationHelper::startLocationUpdates() {
  qCInfo(lcLocation).noquote() << s("LOCATION_HELPER: Location tracking not supported on desktop");
}

// Tracking never starts here, so it holds neither a position subscription nor an update timer
// to end.
void LocationHelper::stopListeningToLocationChanges() {}

void LocationHelper::stopLocationUpdateTimer() { stopListeningToLocationChanges(); }

bool LocationHelper::includeLocationOnBadgeScanActivity() const {
  const PreferenceHelper& preferences = PreferenceHelper::instance();
  // The tracking switch outranks the settings: while it is off they are not even parsed.
  if (!preferences.getBool(s("enable_location_tracking"))) return false;
  const QString settings = preferences.getString(s("location_tracking_settings"));
  return !settings.isEmpty() && LocationTrackingSettings::fromJson(settings).includeLocationOnBadgeScanActivity;
}

QCoro::Task<std::optional<vane::GeoPosition>> LocationHelper::getCurrentLocation() {
  const auto geolocation = PlatformPlugins::get<vane::Geolocation>();
  // Checked before the permission, so that a machine without a usable service is not asked for a
  // permission it has no use for.
  if (!geolocation || !geolocation->available()) {
    qCInfo(lcLocation).noquote() << s("LOCATION_HELPER: no position service on this machine");
    co_return std::nullopt;
  }
  if (!PermissionHelper::instance().requestLocationPermission()) {
    qCInfo(lcLocation).noquote() << s("LOCATION_HELPER: location permission not granted");
    co_return std::nullopt;
  }
  // Whatever the service answers, now or later, is what the next look-up answers.
  geolocation->requestPosition([latest = std::weak_ptr(latest_)](std::optional<vane::GeoPosition> position) {
    // The lock fails once reset() has dropped the slot, and the answer is then discarded. An empty
    // answer is stored as well, so an older fix does not outlive a service that now finds nothing.
    if (const auto kept = latest.lock()) *kept = std::move(position);
  });
  // A copy: co_return moves out of a non-const lvalue.
  const std::optional<vane::GeoPosition> position = *latest_;
  if (!position) qCInfo(lcLocation).noquote() << s("LOCATION_HELPER: no position yet");
  co_return position;
}

bool isDoorBasedOnGPSLocation() {
  // Modes outside this list answer false before any preference is read, whatever the two switches
  // say.
  switch (Model::instance().currentMode) {
    case Mode::entry:
    case Mode::exit:
    case Mode::multiEntry:
    case Mode::multiExit:
    case Mode::autoEntryExit:
      break;
    default:
      return false;
  }
  const PreferenceHelper& preferences = PreferenceHelper::instance();
  return preferences.getBool(s("enable_location_tracking")) &&
         preferences.getBool(s("set_doors_based_on_handheld_gps_location"));
}

}  // namespace ktr

