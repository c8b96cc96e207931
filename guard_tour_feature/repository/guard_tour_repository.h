#pragma once

#include <memory>

#include "guard_tour_feature/core/interfaces/guard_tour_database_interface.h"
#include "guard_tour_feature/data/daos/checkpoint_dao.h"
#include "guard_tour_feature/data/daos/guard_tour_checkpoint_dao.h"
#include "guard_tour_feature/data/daos/guard_tour_route_dao.h"

namespace gt {

// The tour tables' data-access objects over one database interface: what the tour state machine
// and the tour screens read through. The repository owns its data-access objects; the interface
// is shared with whoever else was given it.
class GuardTourRepository {
 public:
  explicit GuardTourRepository(std::shared_ptr<GuardTourDatabaseInterface> database)
      : checkpointDao_(database), guardTourRouteDao_(database), guardTourCheckpointDao_(database) {}

  const CheckpointDao& checkpointDao() const { return checkpointDao_; }
  const GuardTourRouteDao& guardTourRouteDao() const { return guardTourRouteDao_; }
  const GuardTourCheckpointDao& guardTourCheckpointDao() const { return guardTourCheckpointDao_; }

 private:
  CheckpointDao checkpointDao_;
  GuardTourRouteDao guardTourRouteDao_;
  GuardTourCheckpointDao guardTourCheckpointDao_;
};

}  // namespace gt
