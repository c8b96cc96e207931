#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

#include "guard_tour_feature/data/models/base_model.h"

namespace gt {

// A row of `guard_tour_routes`: a tour as the guard picks it from the list. Its id is the "tour
// id" of the state machines.
class GuardTourRouteModel final : public BaseModel {
 public:
  // How the checkpoints of a route are to be visited (order_type).
  enum OrderType : qint64 { noOrder = 0, inOrder = 1, shuffledOrder = 2 };

  qint64 id = 0;
  qint64 partitionId = -1;
  QString name;
  std::optional<QString> adminEmails;
  std::optional<QString> frequency;
  qint64 orderType = noOrder;
  std::optional<qint64> primaryMapViewId;
  std::optional<qint64> lastGuardTourId;
  bool active = false;
  std::optional<QString> overdueAt;
  std::optional<QString> createdAt;
  std::optional<QString> updatedAt;
  std::optional<QString> deletedAt;

  // Throws TypeError when "id" or "order_type" is missing or not an integer, or "name" is not a
  // text. `active` is true for 1, true and the text "1".
  static GuardTourRouteModel fromJson(const GuardTourRow& row);
  QVariantMap toJson() const;
  QVariantList props() const override;
};

}  // namespace gt
