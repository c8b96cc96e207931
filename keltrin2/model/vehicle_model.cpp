#include "keltrin2/model/vehicle_model.h"

#include "keltrin2/model/row_values.h"

namespace ktr {

VehicleModel VehicleModel::fromMap(const DbRow& row) {
  VehicleModel vehicle;
  vehicle.vehicleId = rows::requirePresentInt(row, QStringLiteral("vehicle_id"));
  vehicle.vehicleTypeId = rows::requirePresentInt(row, QStringLiteral("vehicle_type_id"));
  vehicle.licensePlate = rows::requirePresentText(row, QStringLiteral("vehicle_license_plate"));
  vehicle.tagNo = rows::requirePresentText(row, QStringLiteral("vehicles_tag_no"));
  vehicle.status = rows::requirePresentText(row, QStringLiteral("vehicle_status"));
  vehicle.companyName = rows::requirePresentText(row, QStringLiteral("company_name"));
  vehicle.vehicleTypeName = rows::requirePresentText(row, QStringLiteral("vehicle_type_name"));
  return vehicle;
}

LastQuestionnaireData LastQuestionnaireData::fromMap(const DbRow& row) {
  return {rows::textOf(row, QStringLiteral("timestamp")), rows::textOf(row, QStringLiteral("activity_form_data"))};
}

}  // namespace ktr
