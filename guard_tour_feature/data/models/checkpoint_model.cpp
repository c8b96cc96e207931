/*
 * Converts a checkpoint between its database row, its typed record and the map form. fromJson
 * reads each column through the shared row helpers and works out the location once, from the gps
 * text or from separate coordinates. toJson sends the location out through the single "gps" key,
 * and props supplies the list that the base class compares and hashes.
 */
#include "guard_tour_feature/data/models/checkpoint_model.h"

namespace gt {

using namespace model_fields;

namespace {

std::optional<MapPosition> locationOf(const GuardTourRow& row) {
  const QVariant gps = row.value(QStringLiteral("gps"));
  if (!isAbsent(gps)) {
    // A gps text that yields no position does not end the search; the separate coordinates are
    // tried next.
    if (auto position = MapPosition::fromText(gps.toString())) return position;
  }
  const QVariant lat = row.value(QStringLiteral("lat"));
  const QVariant lng = row.value(QStringLiteral("lng"));
  // Both halves are needed. The null test precedes parseDouble because a null typed as a real
  // would convert to 0.0 and put the checkpoint on the equator or the prime meridian.
  if (isAbsent(lat) || isAbsent(lng)) return std::nullopt;
  const std::optional<double> latitude = BaseModel::parseDouble(lat);
  const std::optional<double> longitude = BaseModel::parseDouble(lng);
  if (!latitude || !longitude) return std::nullopt;
  return MapPosition(*latitude, *longitude);
}

}  // namespace

CheckpointModel CheckpointModel::fromJson(const GuardTourRow& row) {
  CheckpointModel model;
  // A TypeError from here or from a later text column leaves the caller without a record, since
  // the model is still local.
  model.id = requiredInt(row, QStringLiteral("id"));
  model.sfid = optionalInt(row, QStringLiteral("sfid"));
  model.name = requiredText(row, QStringLiteral("name"));
  model.partitionId = optionalInt(row, QStringLiteral("partition_id"));
  model.scanCode = optionalText(row, QStringLiteral("scan_code"));
  model.gps = optionalText(row, QStringLiteral("gps"));
  // The gps column has already passed optionalText above, so a gps value that is not text has
  // thrown before locationOf converts it.
  model.location = locationOf(row);
  // A value that does not parse gives 50.0, but a stored 0 is kept as 0.
  model.radius = parseDouble(row.value(QStringLiteral("radius"))).value_or(50.0);
  model.primaryMapViewId = optionalInt(row, QStringLiteral("primary_map_view_id"));
  const QVariant frequency = row.value(QStringLiteral("alert_frequency"));
  // Any value that is not null is turned into text here, so a number 5 becomes "5" where
  // optionalText would throw.
  if (!isAbsent(frequency)) model.alertFrequency = frequency.toString();
  model.overdueAt = optionalText(row, QStringLiteral("overdue_at"));
  model.lastScannedAt = optionalText(row, QStringLiteral("last_scanned_at"));
  model.lastScannedBy = optionalInt(row, QStringLiteral("last_scanned_by"));
  model.showOnMap = isOneOrTrue(row.value(QStringLiteral("show_on_map")));
  model.incidentDescription = optionalText(row, QStringLiteral("incident_description"));
  model.createdAt = optionalText(row, QStringLiteral("created_at"));
  model.updatedAt = optionalText(row, QStringLiteral("updated_at"));
  model.deletedAt = optionalText(row, QStringLiteral("deleted_at"));
  return model;
}

QVariantMap CheckpointModel::toJson() const {
  std::optional<QString> gpsText = gps;
  // The map has no "lat" or "lng" key, so a location made from those columns can leave only as gps
  // text. The local copy keeps the record's own gps unset.
  if (!gpsText && location) gpsText = location->toText();
  return {
      {QStringLiteral("id"), id},
      {QStringLiteral("sfid"), toVariant(sfid)},
      {QStringLiteral("name"), name},
      {QStringLiteral("partition_id"), toVariant(partitionId)},
      {QStringLiteral("scan_code"), toVariant(scanCode)},
      {QStringLiteral("gps"), toVariant(gpsText)},
      {QStringLiteral("radius"), radius},
      {QStringLiteral("primary_map_view_id"), toVariant(primaryMapViewId)},
      {QStringLiteral("alert_frequency"), toVariant(alertFrequency)},
      {QStringLiteral("overdue_at"), toVariant(overdueAt)},
      {QStringLiteral("last_scanned_at"), toVariant(lastScannedAt)},
      {QStringLiteral("last_scanned_by"), toVariant(lastScannedBy)},
      {QStringLiteral("show_on_map"), showOnMap},
      {QStringLiteral("incident_description"), toVariant(incidentDescription)},
      {QStringLiteral("created_at"), toVariant(createdAt)},
      {QStringLiteral("updated_at"), toVariant(updatedAt)},
      {QStringLiteral("deleted_at"), toVariant(deletedAt)},
  };
}

// The location has its own slot because two rows without gps text can still differ in their
// coordinates. A new field must be added here too, or records that differ only in it compare
// equal.
QVariantList CheckpointModel::props() const {
  return {id,
          toVariant(sfid),
          name,
          toVariant(partitionId),
          toVariant(scanCode),
          toVariant(gps),
          location ? location->toVariant() : QVariant(),
          radius,
          toVariant(primaryMapViewId),
          toVariant(alertFrequency),
          toVariant(overdueAt),
          toVariant(lastScannedAt),
          toVariant(lastScannedBy),
          showOnMap,
          toVariant(incidentDescription),
          toVariant(createdAt),
          toVariant(updatedAt),
          toVariant(deletedAt)};
}

}  // namespace gt
