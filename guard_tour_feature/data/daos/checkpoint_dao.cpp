/*
 * Looks up checkpoints and the map data that places them, turning rows into CheckpointModel values
 * or handing the raw rows on. The plain lookups go through the database's query and let its
 * exceptions reach the caller. The two map view reads use rawQuery, log a failure and answer with
 * nothing, so a caller cannot tell a failed read from an absent one except by the log. Nothing is
 * cached: each call reads again.
 */
#include "guard_tour_feature/data/daos/checkpoint_dao.h"

#include "guard_tour_feature/helpers/guard_tour_errors.h"
#include "guard_tour_feature/helpers/guard_tour_log.h"

namespace gt {

CheckpointDao::CheckpointDao(std::shared_ptr<GuardTourDatabaseInterface> database) : database_(std::move(database)) {}

std::optional<CheckpointModel> CheckpointDao::getCheckpointById(qint64 id) const {
  const GuardTourRows rows = database_->query("checkpoints", {.where = "id = ?", .whereArgs = {id}, .limit = 1});
  if (rows.isEmpty()) return std::nullopt;
  return CheckpointModel::fromJson(rows.first());
}

std::optional<CheckpointModel> CheckpointDao::getCheckpointByScanCode(const QString& scanCode) const {
  const GuardTourRows rows =
      database_->query("checkpoints", {.where = "scan_code = ?", .whereArgs = {scanCode}, .limit = 1});
  if (rows.isEmpty()) return std::nullopt;
  return CheckpointModel::fromJson(rows.first());
}

// A checkpoint that exists but has a NULL name yields an empty string, not nullopt; only a missing
// row gives nullopt.
std::optional<QString> CheckpointDao::getCheckpointName(qint64 id) const {
  const GuardTourRows rows =
      database_->query("checkpoints", {.columns = {"name"}, .where = "id = ?", .whereArgs = {id}, .limit = 1});
  if (rows.isEmpty()) return std::nullopt;
  return rows.first().value(QStringLiteral("name")).toString();
}

QList<CheckpointModel> CheckpointDao::getAllCheckpoints() const {
  QList<CheckpointModel> checkpoints;
  for (const GuardTourRow& row : database_->query("checkpoints")) checkpoints.append(CheckpointModel::fromJson(row));
  return checkpoints;
}

std::optional<GuardTourRow> CheckpointDao::getMapViewImageData(qint64 mapViewId) const {
  try {
    const GuardTourRows rows = database_->rawQuery(
        "SELECT map_views.id AS map_view_id, map_views.map_id AS map_id, map_views.map_id AS resolved_map_id, "
        "maps.reference_points AS reference_points, NULL AS map_width, NULL AS map_height, "
        "LENGTH(maps.ba_image) AS maps_picture_value_len, maps.ba_image AS ba_image "
        "FROM map_views INNER JOIN maps ON maps.id = map_views.map_id WHERE map_views.id = ? LIMIT 1",
        {mapViewId});
    if (rows.isEmpty()) return std::nullopt;
    return rows.first();
  } catch (...) {
    qCWarning(lcGuardTour).noquote() << "Map view image read failed:" << errorText(std::current_exception());
    return std::nullopt;
  }
}

GuardTourRows CheckpointDao::getMapViewCheckpointObjects(qint64 mapViewId, const QList<qint64>& checkpointIds) const {
  // With no ids the list in the statement would be empty, and there could be no pins to find.
  if (checkpointIds.isEmpty()) return {};
  SqlStatement sql(
      "SELECT record_id, map_loc_x, map_loc_y FROM map_view_objects WHERE map_view_id = ? "
      "AND (deleted_at IS NULL OR deleted_at = '') AND record_id IN (");
  // One placeholder goes in for each id, and the arguments must follow the same order, the map
  // view first. For view 7 and checkpoints 4 and 9 the statement holds three placeholders, bound
  // to 7, 4, 9.
  sql.appendPlaceholders(checkpointIds.size()).append(")");
  QVariantList arguments{mapViewId};
  for (const qint64 id : checkpointIds) arguments.append(id);
  try {
    return database_->rawQuery(sql, arguments);
  } catch (...) {
    qCWarning(lcGuardTour).noquote() << "Map view pins read failed:" << errorText(std::current_exception());
    return {};
  }
}

}  // namespace gt
