/*
 * Reads guard tour routes, as a filtered list or one at a time by id. Only the list leaves out
 * deleted and inactive routes; the lookups by id still find them, so a route that has since been
 * withdrawn can be resolved. A missing route gives nullopt, except for the order type, where it is
 * an error.
 */
#include "guard_tour_feature/data/daos/guard_tour_route_dao.h"

#include "guard_tour_feature/helpers/guard_tour_errors.h"

namespace gt {

GuardTourRouteDao::GuardTourRouteDao(std::shared_ptr<GuardTourDatabaseInterface> database)
    : database_(std::move(database)) {}

QList<GuardTourRouteModel> GuardTourRouteDao::getAllGuardTourRoutes() const {
  QList<GuardTourRouteModel> routes;
  for (const GuardTourRow& row : database_->query(
           "guard_tour_routes", {.where = "(deleted_at IS NULL OR deleted_at = ?)", .whereArgs = {QStringLiteral("")}})) {
    GuardTourRouteModel route = GuardTourRouteModel::fromJson(row);
    // The active test runs on the converted model, not in the SQL, so it follows the way fromJson
    // reads the column.
    if (route.active) routes.append(std::move(route));
  }
  return routes;
}

std::optional<GuardTourRouteModel> GuardTourRouteDao::getGuardTourRouteById(qint64 id) const {
  const GuardTourRows rows =
      database_->query("guard_tour_routes", {.where = "id = ?", .whereArgs = {id}, .limit = 1});
  if (rows.isEmpty()) return std::nullopt;
  return GuardTourRouteModel::fromJson(rows.first());
}

std::optional<QString> GuardTourRouteDao::getGuardTourName(qint64 id) const {
  const GuardTourRows rows = database_->query(
      "guard_tour_routes", {.columns = {"name"}, .where = "id = ?", .whereArgs = {id}, .limit = 1});
  if (rows.isEmpty()) return std::nullopt;
  return rows.first().value(QStringLiteral("name")).toString();
}

qint64 GuardTourRouteDao::getGuardTourOrderType(qint64 id) const {
  const GuardTourRows rows = database_->query(
      "guard_tour_routes", {.columns = {"order_type"}, .where = "id = ?", .whereArgs = {id}, .limit = 1});
  if (rows.isEmpty()) throw FormatError(QStringLiteral("No guard tour route %1").arg(id).toStdString());
  // The optional keeps an unreadable order type apart from a genuine 0, which toLongLong alone
  // would not.
  const std::optional<qint64> orderType = BaseModel::parseInt(rows.first().value(QStringLiteral("order_type")));
  if (!orderType) throw FormatError(QStringLiteral("Guard tour route %1 has no order type").arg(id).toStdString());
  return *orderType;
}

}  // namespace gt
