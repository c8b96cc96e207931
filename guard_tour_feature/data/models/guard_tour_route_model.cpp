/*
 * Converts a tour route between its database row, its typed record and the map form. fromJson
 * insists on the id, the name and the order type, and gives the other columns a default or none.
 * toJson and props start from the same typed members, so defaults filled in while reading also
 * show up in the map and in comparisons.
 */
#include "guard_tour_feature/data/models/guard_tour_route_model.h"

namespace gt {

using namespace model_fields;

GuardTourRouteModel GuardTourRouteModel::fromJson(const GuardTourRow& row) {
  GuardTourRouteModel model;
  model.id = requiredInt(row, QStringLiteral("id"));
  // The member is a plain integer, so -1 marks a missing or unreadable partition, and toJson
  // writes that -1 out as a number instead of a null.
  model.partitionId = optionalInt(row, QStringLiteral("partition_id")).value_or(-1);
  model.name = requiredText(row, QStringLiteral("name"));
  model.adminEmails = optionalText(row, QStringLiteral("admin_emails"));
  model.frequency = optionalText(row, QStringLiteral("frequency"));
  // The number is stored without a range check, so a value outside OrderType, such as 7, is kept
  // as it is.
  model.orderType = requiredInt(row, QStringLiteral("order_type"));
  model.primaryMapViewId = optionalInt(row, QStringLiteral("primary_map_view_id"));
  model.lastGuardTourId = optionalInt(row, QStringLiteral("last_guard_tour_id"));
  const QVariant active = row.value(QStringLiteral("active"));
  // isOneOrTrue rejects every text, hence the separate test for "1". That comparison is exact: " 1
  // " and "true" both give false, as does the number 2.
  model.active = isOneOrTrue(active) || (active.metaType().id() == QMetaType::QString && active.toString() == u"1");
  model.overdueAt = optionalText(row, QStringLiteral("overdue_at"));
  model.createdAt = optionalText(row, QStringLiteral("created_at"));
  model.updatedAt = optionalText(row, QStringLiteral("updated_at"));
  model.deletedAt = optionalText(row, QStringLiteral("deleted_at"));
  return model;
}

QVariantMap GuardTourRouteModel::toJson() const {
  return {
      {QStringLiteral("id"), id},
      {QStringLiteral("partition_id"), partitionId},
      {QStringLiteral("name"), name},
      {QStringLiteral("admin_emails"), toVariant(adminEmails)},
      {QStringLiteral("frequency"), toVariant(frequency)},
      {QStringLiteral("order_type"), orderType},
      {QStringLiteral("primary_map_view_id"), toVariant(primaryMapViewId)},
      {QStringLiteral("last_guard_tour_id"), toVariant(lastGuardTourId)},
      {QStringLiteral("active"), active},
      {QStringLiteral("overdue_at"), toVariant(overdueAt)},
      {QStringLiteral("created_at"), toVariant(createdAt)},
      {QStringLiteral("updated_at"), toVariant(updatedAt)},
      {QStringLiteral("deleted_at"), toVariant(deletedAt)},
  };
}

QVariantList GuardTourRouteModel::props() const {
  return {id,
          partitionId,
          name,
          toVariant(adminEmails),
          toVariant(frequency),
          orderType,
          toVariant(primaryMapViewId),
          toVariant(lastGuardTourId),
          active,
          toVariant(overdueAt),
          toVariant(createdAt),
          toVariant(updatedAt),
          toVariant(deletedAt)};
}

}  // namespace gt
