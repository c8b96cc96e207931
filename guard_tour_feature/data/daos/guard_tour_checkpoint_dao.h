#pragma once

#include <QList>

#include <memory>

#include "guard_tour_feature/core/interfaces/guard_tour_database_interface.h"
#include "guard_tour_feature/data/models/guard_tour_checkpoint_model.h"

namespace gt {

// Reads `guard_tour_route_checkpoints`: the checkpoints of a route, in route order (the "order"
// column). Deleted rows are not filtered out.
class GuardTourCheckpointDao {
 public:
  explicit GuardTourCheckpointDao(std::shared_ptr<GuardTourDatabaseInterface> database);

  QList<GuardTourCheckpointModel> getRouteCheckpointsForTour(qint64 routeId) const;
  QList<qint64> getCheckpointIds(qint64 routeId) const;

 private:
  std::shared_ptr<GuardTourDatabaseInterface> database_;
};

}  // namespace gt
