/*
 * Reads incidents, all of them or those of one guard tour, assignee or reporter, and converts the
 * rows through one shared helper. No query here tests for deletion or sets a limit, and only the
 * guard tour lookup asks for an order. Database exceptions pass through to the caller.
 */
#include "guard_tour_feature/data/daos/incident_dao.h"

namespace gt {
namespace {

// Keeps the order of the rows, so a sort asked of the database survives; no rows give an empty
// list.
QList<IncidentModel> incidentsOf(const GuardTourRows& rows) {
  QList<IncidentModel> incidents;
  incidents.reserve(rows.size());
  for (const GuardTourRow& row : rows) incidents.append(IncidentModel::fromJson(row));
  return incidents;
}

}  // namespace

IncidentDao::IncidentDao(std::shared_ptr<GuardTourDatabaseInterface> database) : database_(std::move(database)) {}

QList<IncidentModel> IncidentDao::getIncidents() const { return incidentsOf(database_->query("incidents")); }

QList<IncidentModel> IncidentDao::getIncidentsByGuardTourId(qint64 guardTourId) const {
  return incidentsOf(database_->query(
      "incidents", {.where = "guard_tour_id = ?", .whereArgs = {guardTourId}, .orderBy = "created_at DESC"}));
}

QList<IncidentModel> IncidentDao::getIncidentsAssignedToUser(qint64 userId) const {
  return incidentsOf(database_->query("incidents", {.where = "assigned_to = ?", .whereArgs = {userId}}));
}

QList<IncidentModel> IncidentDao::getIncidentsByUser(qint64 userId) const {
  return incidentsOf(database_->query("incidents", {.where = "requested_by = ?", .whereArgs = {userId}}));
}

}  // namespace gt
