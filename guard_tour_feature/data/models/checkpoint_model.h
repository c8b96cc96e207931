#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

#include "guard_tour_feature/data/models/base_model.h"
#include "guard_tour_feature/data/models/map_position.h"

namespace gt {

// A row of `checkpoints`: a place a guard scans on a tour or in checkpoint mode.
class CheckpointModel final : public BaseModel {
 public:
  qint64 id = 0;
  std::optional<qint64> sfid;
  QString name;
  std::optional<qint64> partitionId;
  // The code a scan must carry to match this checkpoint.
  std::optional<QString> scanCode;
  // "latitude,longitude" as stored.
  std::optional<QString> gps;
  // Made once from the row: the gps text, else the row's "lat" and "lng".
  std::optional<MapPosition> location;
  double radius = 50.0;
  std::optional<qint64> primaryMapViewId;
  // "unit;count", see FrequencyHelper.
  std::optional<QString> alertFrequency;
  std::optional<QString> overdueAt;
  std::optional<QString> lastScannedAt;
  std::optional<qint64> lastScannedBy;
  bool showOnMap = false;
  std::optional<QString> incidentDescription;
  std::optional<QString> createdAt;
  std::optional<QString> updatedAt;
  std::optional<QString> deletedAt;

  // Throws TypeError when "id" is missing or not an integer, or "name" is not a text.
  static CheckpointModel fromJson(const GuardTourRow& row);
  // The map form the state machines hand to the screens: the row's keys, "gps" being the stored
  // text or else the location's text form.
  QVariantMap toJson() const;
  QVariantList props() const override;
};

}  // namespace gt
