/*
 * Sorts a vehicle and driver into two outcomes. If both are granted, control passes to the group
 * screen and nothing else happens here. Otherwise the driver's activity is first shaped for
 * display and shown, then extended for the record, and a matching vehicle activity is built from
 * it before both are handed to a detached recording.
 */
#include "keltrin2/mode/vehicle_entry_exit/vehicle_entry_exit_provider.h"

#include <optional>
#include <utility>

#include "keltrin2/common/clock.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/sounds/validation_sounds.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/server/activity_upload.h"

namespace ktr {
namespace {

// The recording owns its copy of the repository: the vehicle screen may be gone before it ends.
QCoro::Task<void> record(VehicleEntryExitRepository repository, UserActivityObject driver, UserActivityObject vehicle,
                         QString timestamp) {
  // The method runs on the repository parameter, which lives in this coroutine's frame and so
  // stays valid until the await ends.
  QCoro::Task<void> recording =
      repository.processVehicleEntryExitRequest(std::move(driver), std::move(vehicle), std::move(timestamp));
  co_await std::move(recording);
}

}  // namespace

QString VehicleEntryExitProvider::deniedMessage(AccessStatus status) {
  return getMessageContent(AccessStatus::vehicleEntryDenied) + getMessageContent(status);
}

void VehicleEntryExitProvider::processVehicleEntryExit(const VehicleModel& vehicle, UserActivityObject driver,
                                                       Mode mode) {
  // Navigation gets the vehicle mode, but the activities keep plain entry or exit: the repository
  // compares with Mode::entry, so vehicleEntry would be logged under the exit code.
  const Mode resultMode = mode == Mode::entry ? Mode::vehicleEntry : Mode::vehicleExit;
  const bool vehicleGranted = vehicle.accessStatus == AccessStatus::accessGranted;
  const bool driverGranted = driver.accessStatus == AccessStatus::accessGranted;
  if (vehicleGranted && driverGranted) {
    // Nothing is recorded yet: the group screen records the vehicle with its people.
    navigation::navigateToMultiUserAfterVehicleScan(resultMode, vehicle, driver);
    return;
  }

  if (!driverGranted) {
    // The message must be built before the status is rewritten below, or an unknown user would be
    // reported with the invalidDriver text.
    driver.message = deniedMessage(driver.accessStatus);
    // Someone the reader does not know cannot drive; the text keeps the unknown-user reason.
    if (driver.accessStatus == AccessStatus::unknownUser) driver.accessStatus = AccessStatus::invalidDriver;
  } else {
    // The driver passed but the vehicle did not, so the driver's granted result is turned into a
    // refusal. When both are refused, the branch above applies and the driver's reason is shown.
    driver.accessStatus = AccessStatus::invalidVehicle;
    driver.bAccessAllowed = false;
    driver.validationStatus = ValidationStatus::ACCESS_DENIED;
    driver.message = deniedMessage(AccessStatus::invalidVehicle);
  }
  navigation::showVehicleValidationResult(driver, resultMode);

  // Vehicle 7 with driver 12 gives "&vehicle_id=7&driver_id=12", which ends both messages. It is
  // added after the result is shown, so the text passed to the screen does not carry it.
  const QString ids = s("&vehicle_id=") + QString::number(vehicle.vehicleId) + s("&driver_id=") +
                      QString::number(driver.userId);
  driver.message += ids;
  driver.mode = mode;

  UserActivityObject vehicleActivity;
  vehicleActivity.licensePlate = vehicle.licensePlate;
  // The vehicle has no reader, door or host of its own here; they come from the driver's read, so
  // this must precede the move of driver below.
  vehicleActivity.readerId = driver.readerId;
  vehicleActivity.doorId = driver.doorId;
  vehicleActivity.hostName = driver.hostName;
  vehicleActivity.badgeNo = vehicle.tagNo;
  vehicleActivity.mode = mode;
  vehicleActivity.validationStatus = ValidationStatus::ACCESS_DENIED;
  // A granted vehicle keeps accessGranted here although the passage is denied; its message then
  // names invalidDriver as the reason.
  vehicleActivity.accessStatus = vehicle.accessStatus;
  vehicleActivity.message = deniedMessage(vehicleGranted ? AccessStatus::invalidDriver : vehicle.accessStatus) + ids;

  const QString timestamp = ServerEnqueueRequests::formatQueueTimestamp(Clock::nowMicroseconds());
  detach(ValidationSounds::instance().playReaderValidationSound(kDeniedSound));
  detach(record(repository_, std::move(driver), std::move(vehicleActivity), timestamp));
}

}  // namespace ktr
