#pragma once

#include <memory>

#include "guard_tour_feature/core/interfaces/guard_tour_database_interface.h"
#include "guard_tour_feature/data/daos/incident_dao.h"
#include "guard_tour_feature/data/daos/incident_media_outbox_dao.h"

namespace gt {

// The incident tables' data-access objects over one database interface: what the incident state
// machine, the incident hook and the incident screens read and write through, the media outbox's
// included.
class IncidentRepository {
 public:
  explicit IncidentRepository(std::shared_ptr<GuardTourDatabaseInterface> database)
      : database_(database), incidentDao_(database), outboxDao_(std::make_shared<IncidentMediaOutboxDao>(database)) {}

  const IncidentDao& incidentDao() const { return incidentDao_; }
  // The screens' instance; the upload worker has its own.
  IncidentMediaOutboxDao& incidentMediaOutboxDao() const { return *outboxDao_; }
  // The interface the repository was built over (the incident hook writes incident rows
  // through it).
  const std::shared_ptr<GuardTourDatabaseInterface>& database() const { return database_; }

 private:
  std::shared_ptr<GuardTourDatabaseInterface> database_;
  IncidentDao incidentDao_;
  std::shared_ptr<IncidentMediaOutboxDao> outboxDao_;
};

}  // namespace gt
