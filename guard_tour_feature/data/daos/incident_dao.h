#pragma once

#include <QList>

#include <memory>

#include "guard_tour_feature/core/interfaces/guard_tour_database_interface.h"
#include "guard_tour_feature/data/models/incident_model.h"

namespace gt {

// Reads `incidents`.
class IncidentDao {
 public:
  explicit IncidentDao(std::shared_ptr<GuardTourDatabaseInterface> database);

  QList<IncidentModel> getIncidents() const;
  // Newest first (created_at compared as text).
  QList<IncidentModel> getIncidentsByGuardTourId(qint64 guardTourId) const;
  QList<IncidentModel> getIncidentsAssignedToUser(qint64 userId) const;
  // The incidents the user reported (requested_by).
  QList<IncidentModel> getIncidentsByUser(qint64 userId) const;

  // The interface the incidents are read through: the incident screens read a reporter's name
  // through its rawQuery.
  GuardTourDatabaseInterface& database() const { return *database_; }

 private:
  std::shared_ptr<GuardTourDatabaseInterface> database_;
};

}  // namespace gt
