#include "keltrin2/helpers/location/location_helper.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QObject>

#include <qcoro/qcorosignal.h>

#include <utility>

#include "keltrin2/helpers/device/permission_helper.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "keltrin2/model/app_model.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"

namespace ktr {
namespace {

Q_LOGGING_CATEGORY(lcLocation, "keltrin.location")

QString s(const char* text) { return QString::fromUtf8(text); }

// The one answer of a position request. The request may answer before it returns, later, or
// after the requester stopped waiting; whoever holds the answer last frees it.
class PositionAnswer : public QObject {
  Q_OBJECT
 public:
  void settle(std::optional<vane::GeoPosition> answer) {
    if (settled) return;
    settled = true;
    position = std::move(answer);
    Q_EMIT answered();
  }

  bool settled = false;
  std::optional<vane::GeoPosition> position;

 Q_SIGNALS:
  void answered();
};

}  // namespace

LocationTrackingSettings LocationTrackingSettings::fromJson(const QString& text) {
  LocationTrackingSettings settings;
  if (text.trimmed().isEmpty()) return settings;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
  if (!document.isObject()) {
    qCWarning(lcLocation).noquote() << s("LOCATION_HELPER: location_tracking_settings is not a JSON object");
    return settings;
  }
  const QJsonObject object = document.object();
  settings.includeLocationOnBadgeScanActivity = object.value(s("include_location_on_badge_scan_activity")).toBool();
  settings.locationUpdateInterval = object.value(s("location_update_interval")).toDouble();
  settings.locationFilter = object.value(s("location_filter")).toString();
  return settings;
}

LocationHelper& LocationHelper::instance() {
  static LocationHelper helper;
  return helper;
}

void LocationHelper::reset() { positionWait_ = kPositionWait; }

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
  if (!preferences.getBool(s("enable_location_tracking"))) return false;
  const QString settings = preferences.getString(s("location_tracking_settings"));
  return !settings.isEmpty() && LocationTrackingSettings::fromJson(settings).includeLocationOnBadgeScanActivity;
}

QCoro::Task<std::optional<vane::GeoPosition>> LocationHelper::getCurrentLocation() {
  const auto geolocation = PlatformPlugins::get<vane::Geolocation>();
  if (!geolocation || !geolocation->available()) {
    qCInfo(lcLocation).noquote() << s("LOCATION_HELPER: no position service on this machine");
    co_return std::nullopt;
  }
  if (!PermissionHelper::instance().requestLocationPermission()) {
    qCInfo(lcLocation).noquote() << s("LOCATION_HELPER: location permission not granted");
    co_return std::nullopt;
  }
  const auto answer = std::make_shared<PositionAnswer>();
  geolocation->requestPosition([answer](std::optional<vane::GeoPosition> position) { answer->settle(position); });
  if (!answer->settled) {
    auto waiting = qCoro(answer.get(), &PositionAnswer::answered, positionWait_);
    co_await std::move(waiting);
  }
  if (!answer->settled) {
    qCWarning(lcLocation).noquote() << s("LOCATION_HELPER: no position within ") +
                                           QString::number(positionWait_.count()) + s(" ms");
  }
  co_return answer->position;
}

bool isDoorBasedOnGPSLocation() {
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

#include "location_helper.moc"
