#pragma once

#include <QString>

#include "keltrin2/model/access_status.h"
#include "keltrin2/model/validation_status.h"
#include "ktr_server_sync/database/interface/database_interface.h"

namespace ktr {

// A vehicle with its type, as a vehicle passage validates it.
struct VehicleModel {
  qint64 vehicleId = -1;
  qint64 vehicleTypeId = -1;
  QString licensePlate;
  QString tagNo;
  QString status;  // vehicles.invalid
  QString companyName;
  QString vehicleTypeName;
  qint64 driverId = -1;
  AccessStatus accessStatus = AccessStatus::notDefined;
  ValidationStatus validationStatus = ValidationStatus::NOT_VALIDATED;

  // From a row of the vehicle look-up: the two ids must be integers, the texts texts or NULL
  // (read as empty); std::invalid_argument otherwise, also for a NULL id or type id.
  static VehicleModel fromMap(const DbRow& row);

  friend bool operator==(const VehicleModel&, const VehicleModel&) = default;
};

// When a user last answered the questionnaire: the time of a queued activity and its answers.
struct LastQuestionnaireData {
  QString timestamp;
  QString activityFormData;

  // "timestamp" and "activity_form_data", each empty when absent.
  static LastQuestionnaireData fromMap(const DbRow& row);

  friend bool operator==(const LastQuestionnaireData&, const LastQuestionnaireData&) = default;
};

}  // namespace ktr
