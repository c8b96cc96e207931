#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

#include "keltrin2/model/user_activity_object.h"

namespace ktr {

// Records a vehicle passage: the vehicle's "VEHICLE_ACCESS" activity, then the driver's
// "ACCESS" one, both with the passage's one time stamp, by which the history gathers them again.
// The local history logs them with the vehicle passage's code (entry or exit by the activity's
// mode) and says which row is the vehicle (with its plate) and which the driver; the server
// gets the usual direction code.
//
// Plain data: copy it into whatever outlives the recording. UI thread only.
class VehicleEntryExitRepository {
 public:
  static constexpr qint64 kVehicleEntryCode = 43;
  static constexpr qint64 kVehicleExitCode = 44;

  explicit VehicleEntryExitRepository(qint64 entryCode = kVehicleEntryCode, qint64 exitCode = kVehicleExitCode)
      : entryCode_(entryCode), exitCode_(exitCode) {}

  // The vehicle's activity, then the driver's when there is one, each recorded before the next
  // starts. A write that fails is reported and the next is still tried.
  QCoro::Task<void> processVehicleEntryExitRequest(std::optional<UserActivityObject> driverActivity,
                                                   UserActivityObject vehicleActivity, QString timestamp) const;
  // One activity as the request `requestKind` ("VEHICLE_ACCESS" for the vehicle, else the
  // driver's), then its picture published as the last scanned one. Throws what the queue throws.
  QCoro::Task<void> sendServerRequest(UserActivityObject activity, QString requestKind, QString timestamp) const;

  qint64 entryCode() const { return entryCode_; }
  qint64 exitCode() const { return exitCode_; }

 private:
  qint64 entryCode_;
  qint64 exitCode_;
};

}  // namespace ktr
