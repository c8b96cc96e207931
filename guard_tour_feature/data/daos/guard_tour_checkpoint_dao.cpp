/*
 * Lists the checkpoints of a route in route order, either as whole models or as bare checkpoint
 * ids. Both methods filter and sort alike, so their results line up.
 */
#include "guard_tour_feature/data/daos/guard_tour_checkpoint_dao.h"

namespace gt {

GuardTourCheckpointDao::GuardTourCheckpointDao(std::shared_ptr<GuardTourDatabaseInterface> database)
    : database_(std::move(database)) {}

QList<GuardTourCheckpointModel> GuardTourCheckpointDao::getRouteCheckpointsForTour(qint64 routeId) const {
  QList<GuardTourCheckpointModel> checkpoints;
  // The column name is quoted inside the string because ORDER is an SQL keyword; unquoted, the
  // sort clause would not parse.
  for (const GuardTourRow& row : database_->query(
           "guard_tour_route_checkpoints",
           {.where = "guard_tour_route_id = ?", .whereArgs = {routeId}, .orderBy = "\"order\""})) {
    checkpoints.append(GuardTourCheckpointModel::fromJson(row));
  }
  return checkpoints;
}

QList<qint64> GuardTourCheckpointDao::getCheckpointIds(qint64 routeId) const {
  QList<qint64> ids;
  for (const GuardTourRow& row :
       database_->query("guard_tour_route_checkpoints", {.columns = {"checkpoint_id"},
                                                         .where = "guard_tour_route_id = ?",
                                                         .whereArgs = {routeId},
                                                         .orderBy = "\"order\""})) {
    // A NULL or non-numeric checkpoint_id becomes 0 rather than being skipped, and a checkpoint
    // placed twice on the route appears twice.
    ids.append(row.value(QStringLiteral("checkpoint_id")).toLongLong());
  }
  return ids;
}

}  // namespace gt
