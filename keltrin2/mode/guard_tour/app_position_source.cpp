/*
 * Adapts a Qt position source to the guard-tour package, for a single fix or a running watch. Both
 * listen to the same source_ object, each through connections of its own, and without a source the
 * request answers with no position and the watch is null. The permission and service checks stand
 * apart: neither the request nor the watch calls them, so that is left to the caller.
 */
#include "keltrin2/mode/guard_tour/app_position_source.h"

#include <QPointer>

#include "keltrin2/helpers/platform_plugins.h"
#include "keltrin2/services/position_source.h"
#include "vane/platform_services.h"

namespace ktr {
namespace {

gt::GuardTourPosition toPosition(const QGeoPositionInfo& info) {
  return {info.coordinate().latitude(), info.coordinate().longitude()};
}

}  // namespace

AppPositionSource::AppPositionSource() : AppPositionSource(PositionSources::make()) {}

AppPositionSource::AppPositionSource(std::unique_ptr<QGeoPositionInfoSource> source) : source_(std::move(source)) {}

AppPositionSource::~AppPositionSource() = default;

bool AppPositionSource::isLocationServiceEnabled() const {
  // A source that reports no positioning method counts as a disabled service, just as a missing
  // source does.
  return source_ && source_->supportedPositioningMethods() != QGeoPositionInfoSource::NoPositioningMethods;
}

bool AppPositionSource::ensurePermission() {
  const auto permissions = PlatformPlugins::get<vane::Permissions>();
  // A platform that offers no permission service has nothing to ask, so the answer is yes.
  if (!permissions) return true;
  vane::PermissionStatus status = permissions->status(vane::Permission::Location);
  // Only Denied leads to a request. Any other status short of Granted gives false without asking.
  if (status == vane::PermissionStatus::Denied) status = permissions->request(vane::Permission::Location);
  return status == vane::PermissionStatus::Granted;
}

void AppPositionSource::requestCurrentPosition(std::function<void(std::optional<gt::GuardTourPosition>)> done) {
  if (!source_) {
    done(std::nullopt);
    return;
  }
  // One answer: whichever of the two signals comes first disconnects both.
  auto connections = std::make_shared<QList<QMetaObject::Connection>>();
  // The list is still empty here and is filled below, so both copies of this closure must share it
  // by pointer; a copy of the list would disconnect nothing.
  auto finish = [connections, done](std::optional<gt::GuardTourPosition> position) {
    for (const QMetaObject::Connection& connection : *connections) QObject::disconnect(connection);
    connections->clear();
    // Runs last, so a callback that requests another position finds the old pair of connections
    // gone.
    done(position);
  };
  connections->append(QObject::connect(source_.get(), &QGeoPositionInfoSource::positionUpdated, source_.get(),
                                       [finish](const QGeoPositionInfo& info) { finish(toPosition(info)); }));
  connections->append(QObject::connect(source_.get(), &QGeoPositionInfoSource::errorOccurred, source_.get(),
                                       [finish](QGeoPositionInfoSource::Error) { finish(std::nullopt); }));
  // Comes after both connections, so no answer is missed. Unlike in watchPositions(), a timeout
  // ends the request too, with no position.
  source_->requestUpdate();
}

std::shared_ptr<void> AppPositionSource::watchPositions(PositionHandler handler, std::function<void()> lost) {
  if (!source_) return nullptr;
  source_->setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
  const QMetaObject::Connection positions =
      QObject::connect(source_.get(), &QGeoPositionInfoSource::positionUpdated, source_.get(),
                       [handler](const QGeoPositionInfo& info) {
                         // Fixes without a valid time and coordinate are dropped.
                         if (info.isValid()) handler(toPosition(info));
                       });
  // A desktop may offer a source (GeoClue's) with no service or device behind it; a fix that is
  // only late is no loss.
  const QMetaObject::Connection failures = QObject::connect(
      source_.get(), &QGeoPositionInfoSource::errorOccurred, source_.get(), [lost](QGeoPositionInfoSource::Error error) {
        // Does not end the watch: updates go on until the handle is released, and `lost` can run
        // again on a further error.
        if (error != QGeoPositionInfoSource::UpdateTimeoutError && error != QGeoPositionInfoSource::NoError && lost) lost();
      });
  source_->startUpdates();
  // The handle is an object of its own, so that holding it tells that the watch runs.
  struct Watch {
    QMetaObject::Connection positions;
    QMetaObject::Connection failures;
    QPointer<QGeoPositionInfoSource> source;
    ~Watch() {
      QObject::disconnect(positions);
      QObject::disconnect(failures);
      // The source belongs to AppPositionSource and may be destroyed before the handle; the
      // QPointer is null then.
      if (source) source->stopUpdates();
    }
  };
  auto watch = std::make_shared<Watch>();
  watch->positions = positions;
  watch->failures = failures;
  watch->source = source_.get();
  return watch;
}

}  // namespace ktr
