/*
 * Writes the rows of one passage to the server queue in sequence. processVehicleEntryExitRequest()
 * sends each activity through sendReported(), which calls back into sendServerRequest() and turns
 * a standard exception into an error report, so the following row still gets its turn. The request
 * kind selects the extra log fields, and the activity's mode selects the log code.
 */
#include "keltrin2/mode/vehicle_entry_exit/vehicle_entry_exit_repository.h"

#include <exception>
#include <utility>

#include "keltrin2/streams/app_streams.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/server/server_requests.h"

namespace ktr {
namespace {

// These serve both as the request name sent and as the key by which sendServerRequest() tells a
// vehicle from a driver.
const char* const kVehicleRequest = "VEHICLE_ACCESS";
const char* const kDriverRequest = "ACCESS";

// A failed write loses one row, never the passage's other one.
QCoro::Task<void> sendReported(const VehicleEntryExitRepository& repository, UserActivityObject activity,
                               QString requestKind, QString timestamp) {
  try {
    QCoro::Task<void> sending = repository.sendServerRequest(std::move(activity), requestKind, std::move(timestamp));
    // An exception from the write is rethrown at this await, so the await has to stay inside the
    // try.
    co_await std::move(sending);
  } catch (const std::exception& error) {
    ErrorReportingService::instance().error(std::current_exception(), std::nullopt, s("database"),
                                            s("The ") + requestKind + s(" activity of a vehicle passage could not be "
                                                                        "recorded: ") +
                                                QString::fromUtf8(error.what()));
  }
}

}  // namespace

QCoro::Task<void> VehicleEntryExitRepository::processVehicleEntryExitRequest(
    std::optional<UserActivityObject> driverActivity, UserActivityObject vehicleActivity, QString timestamp) const {
  // A QCoro task starts running when it is created, so the driver's is created only after the
  // vehicle's has finished. The time stamp is copied, not moved, because the second row needs the
  // same one.
  QCoro::Task<void> vehicle = sendReported(*this, std::move(vehicleActivity), s(kVehicleRequest), timestamp);
  co_await std::move(vehicle);
  if (!driverActivity) co_return;
  QCoro::Task<void> driver = sendReported(*this, std::move(*driverActivity), s(kDriverRequest), timestamp);
  co_await std::move(driver);
}

QCoro::Task<void> VehicleEntryExitRepository::sendServerRequest(UserActivityObject activity, QString requestKind,
                                                                QString timestamp) const {
  const bool isVehicle = requestKind == s(kVehicleRequest);
  UserAccessServerRequest request(activity.badgeNo, activity.doorId, activity.hostName, activity.mode,
                                  activity.message, activity.rawBadgeData, name(activity.validationStatus),
                                  activity.bSearched, activity.userId, {.requestName = requestKind});
  // Any mode but entry takes the exit code: with the default codes, entry logs 43 and exit logs
  // 44.
  EnqueueOptions options{.enterExitForActivityLog = activity.mode == Mode::entry ? entryCode_ : exitCode_,
                         .timestamp = std::move(timestamp)};
  if (isVehicle) {
    options.extraMessageContentForActivityLog = {{s("is_vehicle"), s("1")}, {s("license_plate"), activity.licensePlate}};
  } else {
    options.extraMessageContentForActivityLog = {{s("is_driver"), s("1")}};
  }
  // In demo mode the queue hands it to the demo history, with these options.
  QCoro::Task<void> queueing = ServerEnqueueRequests::instance().enqueueServerRequest(std::move(request), options);
  co_await std::move(queueing);
  // Reached only if queueing did not throw. As the driver's row comes second, the driver's picture
  // is the one left published when both writes succeed.
  ScannedUserImageStream::instance().setUserImage(activity.picture, activity.gender);
}

}  // namespace ktr
