#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <optional>

#include "guard_tour_feature/core/interfaces/guard_tour_database_interface.h"
#include "guard_tour_feature/data/models/guard_tour_route_model.h"

namespace gt {

// Reads `guard_tour_routes`.
class GuardTourRouteDao {
 public:
  explicit GuardTourRouteDao(std::shared_ptr<GuardTourDatabaseInterface> database);

  // The routes that are neither deleted (deleted_at NULL or empty) nor inactive, in the
  // database's order.
  QList<GuardTourRouteModel> getAllGuardTourRoutes() const;
  std::optional<GuardTourRouteModel> getGuardTourRouteById(qint64 id) const;
  std::optional<QString> getGuardTourName(qint64 id) const;
  // Throws FormatError when no route has the id or its order type is not an integer.
  qint64 getGuardTourOrderType(qint64 id) const;

 private:
  std::shared_ptr<GuardTourDatabaseInterface> database_;
};

}  // namespace gt
