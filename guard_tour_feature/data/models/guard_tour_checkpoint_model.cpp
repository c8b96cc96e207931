/*
 * Converts one checkpoint's place in a route between row, record and map. The record's own id and
 * the two ids that link route and checkpoint must be present, while the position and the travel
 * time fall back to 0.
 */
#include "guard_tour_feature/data/models/guard_tour_checkpoint_model.h"

namespace gt {

using namespace model_fields;

GuardTourCheckpointModel GuardTourCheckpointModel::fromJson(const GuardTourRow& row) {
  GuardTourCheckpointModel model;
  model.id = requiredInt(row, QStringLiteral("id"));
  model.sfid = optionalInt(row, QStringLiteral("sfid"));
  model.guardTourRouteId = requiredInt(row, QStringLiteral("guard_tour_route_id"));
  model.checkpointId = requiredInt(row, QStringLiteral("checkpoint_id"));
  // An "order_index" of 0 counts as present and wins over "order"; with "order_index" unreadable
  // and "order" holding "3", the result is 3. The fallback is evaluated in either case, which is
  // harmless because optionalInt does not throw.
  model.orderIndex = optionalInt(row, QStringLiteral("order_index"))
                         .value_or(optionalInt(row, QStringLiteral("order")).value_or(0));
  model.secondsToNext = optionalInt(row, QStringLiteral("seconds_to_next")).value_or(0);
  model.createdAt = optionalText(row, QStringLiteral("created_at"));
  model.updatedAt = optionalText(row, QStringLiteral("updated_at"));
  model.deletedAt = optionalText(row, QStringLiteral("deleted_at"));
  return model;
}

// The position goes out under "order_index" whichever column it came from, and fromJson looks at
// that key first.
QVariantMap GuardTourCheckpointModel::toJson() const {
  return {
      {QStringLiteral("id"), id},
      {QStringLiteral("sfid"), toVariant(sfid)},
      {QStringLiteral("guard_tour_route_id"), guardTourRouteId},
      {QStringLiteral("checkpoint_id"), checkpointId},
      {QStringLiteral("order_index"), orderIndex},
      {QStringLiteral("seconds_to_next"), secondsToNext},
      {QStringLiteral("created_at"), toVariant(createdAt)},
      {QStringLiteral("updated_at"), toVariant(updatedAt)},
      {QStringLiteral("deleted_at"), toVariant(deletedAt)},
  };
}

QVariantList GuardTourCheckpointModel::props() const {
  return {id,          toVariant(sfid),      guardTourRouteId,     checkpointId,        orderIndex,
          secondsToNext, toVariant(createdAt), toVariant(updatedAt), toVariant(deletedAt)};
}

}  // namespace gt
