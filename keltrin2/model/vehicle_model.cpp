#include "keltrin2/model/vehicle_model.h"

#include "keltrin2/model/row_values.h"

namespace ktr {

VehicleModel VehicleModel::fromMap(const DbRow& row) {
  VehicleModel vehicle;
  vehicle.vehicleId = rows::requirePresentInt(row, QStringLiteral("vehicle_id"));
  vehicle.vehicleTypeId = rows::requirePresentInt(row, QStringLiteral("vehicle_type_id"));
  // A text the server left NULL (a plate not entered, a type whose row is missing) is no reason
  // to take the vehicle for an unknown badge: it reads as empty.
  vehicle.licensePlate = rows::requireText(row, QStringLiteral("vehicle_license_plate"));
  vehicle.tagNo = rows::requireText(row, QStringLiteral("vehicles_tag_no"));
  vehicle.status = rows::requireText(row, QStringLiteral("vehicle_status"));
  vehicle.companyName = rows::requireText(row, QStringLiteral("company_name"));
  vehicle.vehicleTypeName = rows::requireText(row, QStringLiteral("vehicle_type_name"));
  rows::requireText(row, QStringLiteral("vehicle_id_number"));
  rows::requireText(row, QStringLiteral("vehicle_name"));
  return vehicle;
}

LastQuestionnaireData LastQuestionnaireData::fromMap(const DbRow& row) {
  return {rows::textOf(row, QStringLiteral("timestamp")), rows::textOf(row, QStringLiteral("activity_form_data"))};
}

}  // namespace ktr
