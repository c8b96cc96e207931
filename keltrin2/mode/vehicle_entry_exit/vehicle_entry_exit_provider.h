#pragma once

#include <QString>

#include "keltrin2/mode/vehicle_entry_exit/vehicle_entry_exit_repository.h"
#include "keltrin2/model/user_activity_object.h"
#include "keltrin2/model/vehicle_model.h"
#include "ktr_server_sync/helpers/mode.h"

namespace ktr {

// What follows a driver's read on the vehicle screen. A granted vehicle with a granted driver
// goes on to the group screen, where the passengers join and the whole group is recorded; any
// other pair is a refused passage: the driver's result is shown, the denied sound plays and the
// vehicle's and the driver's activities are recorded (vehicle first, one time stamp). UI thread
// only.
class VehicleEntryExitProvider {
 public:
  explicit VehicleEntryExitProvider(VehicleEntryExitRepository repository = VehicleEntryExitRepository())
      : repository_(repository) {}

  // `mode` is the vehicle screen's direction, entry or exit. The recording is started, not
  // awaited.
  void processVehicleEntryExit(const VehicleModel& vehicle, UserActivityObject driverActivity, Mode mode);

  // "Vehicle Entry Denied - " and the server's text of `status`.
  static QString deniedMessage(AccessStatus status);

  const VehicleEntryExitRepository& repository() const { return repository_; }

 private:
  VehicleEntryExitRepository repository_;
};

}  // namespace ktr
