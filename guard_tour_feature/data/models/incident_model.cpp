/*
 * Converts an incident between its database row, its typed record and the map form, and derives
 * changed copies and positions from it. No column is required, so even an empty row gives a
 * record. The position is stored only as gps text: location() parses it on request, and
 * gpsFromLatLng makes such text from a position.
 */
#include "guard_tour_feature/data/models/incident_model.h"

namespace gt {

using namespace model_fields;

IncidentModel IncidentModel::fromJson(const GuardTourRow& row) {
  IncidentModel model;
  // A missing or unreadable id becomes 0 instead of an error, and so does "requested_by" below.
  model.id = optionalInt(row, QStringLiteral("id")).value_or(0);
  model.sfid = optionalInt(row, QStringLiteral("sfid"));
  model.guardTourId = optionalInt(row, QStringLiteral("guard_tour_id"));
  model.guardTourSfid = optionalInt(row, QStringLiteral("guard_tour_sfid"));
  model.checkpointId = optionalInt(row, QStringLiteral("checkpoint_id"));
  model.zoneId = optionalInt(row, QStringLiteral("zone_id"));
  // Text columns are stricter than the integer ones: a number here throws TypeError, while a
  // malformed "type" or "status" simply becomes none.
  model.description = optionalText(row, QStringLiteral("description"));
  model.gps = optionalText(row, QStringLiteral("gps"));
  model.type = optionalInt(row, QStringLiteral("type"));
  model.requestedBy = optionalInt(row, QStringLiteral("requested_by")).value_or(0);
  model.severity = optionalInt(row, QStringLiteral("severity"));
  model.status = optionalInt(row, QStringLiteral("status"));
  model.assignedTo = optionalInt(row, QStringLiteral("assigned_to"));
  model.incidentMediaId = optionalInt(row, QStringLiteral("incident_media_id"));
  model.createdAt = optionalText(row, QStringLiteral("created_at"));
  model.updatedAt = optionalText(row, QStringLiteral("updated_at"));
  model.deletedAt = optionalText(row, QStringLiteral("deleted_at"));
  return model;
}

QVariantMap IncidentModel::toJson() const {
  return {
      {QStringLiteral("id"), id},
      {QStringLiteral("sfid"), toVariant(sfid)},
      {QStringLiteral("guard_tour_id"), toVariant(guardTourId)},
      {QStringLiteral("guard_tour_sfid"), toVariant(guardTourSfid)},
      {QStringLiteral("checkpoint_id"), toVariant(checkpointId)},
      {QStringLiteral("zone_id"), toVariant(zoneId)},
      {QStringLiteral("description"), toVariant(description)},
      {QStringLiteral("gps"), toVariant(gps)},
      {QStringLiteral("type"), toVariant(type)},
      {QStringLiteral("requested_by"), requestedBy},
      {QStringLiteral("severity"), toVariant(severity)},
      {QStringLiteral("status"), toVariant(status)},
      {QStringLiteral("assigned_to"), toVariant(assignedTo)},
      {QStringLiteral("incident_media_id"), toVariant(incidentMediaId)},
      {QStringLiteral("created_at"), toVariant(createdAt)},
      {QStringLiteral("updated_at"), toVariant(updatedAt)},
      {QStringLiteral("deleted_at"), toVariant(deletedAt)},
  };
}

// The gps slot compares the stored text, not the parsed position, so two spellings of the same
// coordinates make two unequal records.
QVariantList IncidentModel::props() const {
  return {id,
          toVariant(sfid),
          toVariant(guardTourId),
          toVariant(guardTourSfid),
          toVariant(checkpointId),
          toVariant(zoneId),
          toVariant(description),
          toVariant(gps),
          toVariant(type),
          requestedBy,
          toVariant(severity),
          toVariant(status),
          toVariant(assignedTo),
          toVariant(incidentMediaId),
          toVariant(createdAt),
          toVariant(updatedAt),
          toVariant(deletedAt)};
}

// Starts from a full copy and overwrites only the members that are set in changes. With just sfid
// set to 70, everything else stays as it was, updatedAt included. An unset member means "keep", so
// this method cannot clear a field back to none.
IncidentModel IncidentModel::copyWith(const Changes& changes) const {
  IncidentModel copy = *this;
  if (changes.id) copy.id = *changes.id;
  if (changes.sfid) copy.sfid = changes.sfid;
  if (changes.gps) copy.gps = changes.gps;
  if (changes.createdAt) copy.createdAt = changes.createdAt;
  if (changes.updatedAt) copy.updatedAt = changes.updatedAt;
  return copy;
}

// Parsed anew on each call, so it follows a gps text replaced through copyWith; none when there is
// no text or fromText finds no position in it.
std::optional<MapPosition> IncidentModel::location() const {
  return gps ? MapPosition::fromText(*gps) : std::nullopt;
}

// A missing position stays none instead of becoming an empty text, so the result can be assigned
// directly to gps.
std::optional<QString> IncidentModel::gpsFromLatLng(const std::optional<MapPosition>& position) {
  return position ? std::optional<QString>(position->toText()) : std::nullopt;
}

}  // namespace gt
