#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <optional>

#include "guard_tour_feature/core/interfaces/guard_tour_database_interface.h"
#include "guard_tour_feature/data/models/checkpoint_model.h"

namespace gt {

// Reads `checkpoints`, and the map views that place them.
class CheckpointDao {
 public:
  explicit CheckpointDao(std::shared_ptr<GuardTourDatabaseInterface> database);

  // None when no row has the id.
  std::optional<CheckpointModel> getCheckpointById(qint64 id) const;
  // The exact, case-sensitive match of the scan code; none when no row carries it.
  std::optional<CheckpointModel> getCheckpointByScanCode(const QString& scanCode) const;
  // None when no row has the id.
  std::optional<QString> getCheckpointName(qint64 id) const;
  // Every row in the database's order, deleted ones included.
  QList<CheckpointModel> getAllCheckpoints() const;

  // The map view joined with its map: map_view_id, map_id, resolved_map_id (the map id again),
  // reference_points, map_width and map_height (always null), maps_picture_value_len and
  // ba_image. None when there is no such view or map, and when the read fails.
  std::optional<GuardTourRow> getMapViewImageData(qint64 mapViewId) const;
  // The pins of the given checkpoints on the map view (record_id, map_loc_x, map_loc_y), deleted
  // ones left out, in no particular order. An empty list without reading when no ids are given,
  // and when the read fails.
  GuardTourRows getMapViewCheckpointObjects(qint64 mapViewId, const QList<qint64>& checkpointIds) const;

 private:
  std::shared_ptr<GuardTourDatabaseInterface> database_;
};

}  // namespace gt
