#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

#include "guard_tour_feature/data/models/base_model.h"

namespace gt {

// A row of `guard_tour_route_checkpoints`: one checkpoint's place in a route.
class GuardTourCheckpointModel final : public BaseModel {
 public:
  qint64 id = 0;
  std::optional<qint64> sfid;
  qint64 guardTourRouteId = 0;
  qint64 checkpointId = 0;
  // The position in the route: "order_index" when it reads as an integer, else "order", else 0.
  qint64 orderIndex = 0;
  // Expected seconds from this checkpoint to the next.
  qint64 secondsToNext = 0;
  std::optional<QString> createdAt;
  std::optional<QString> updatedAt;
  std::optional<QString> deletedAt;

  // Throws TypeError when "id", "guard_tour_route_id" or "checkpoint_id" is missing or not an
  // integer.
  static GuardTourCheckpointModel fromJson(const GuardTourRow& row);
  QVariantMap toJson() const;
  QVariantList props() const override;
};

}  // namespace gt
