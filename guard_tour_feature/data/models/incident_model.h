#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

#include "guard_tour_feature/data/models/base_model.h"
#include "guard_tour_feature/data/models/map_position.h"

namespace gt {

// A row of `incidents`, and the record the incident form fills. A record not stored yet has
// id 0.
class IncidentModel final : public BaseModel {
 public:
  qint64 id = 0;
  // The incident's snowflake identifier as an integer.
  std::optional<qint64> sfid;
  // The tour route the incident was reported in.
  std::optional<qint64> guardTourId;
  std::optional<qint64> guardTourSfid;
  std::optional<qint64> checkpointId;
  std::optional<qint64> zoneId;
  std::optional<QString> description;
  // "latitude,longitude".
  std::optional<QString> gps;
  // An IncidentType, IncidentSeverity and IncidentStatus number.
  std::optional<qint64> type;
  qint64 requestedBy = 0;
  std::optional<qint64> severity;
  std::optional<qint64> status;
  std::optional<qint64> assignedTo;
  std::optional<qint64> incidentMediaId;
  std::optional<QString> createdAt;
  std::optional<QString> updatedAt;
  std::optional<QString> deletedAt;

  // Throws TypeError when a text key holds something other than text.
  static IncidentModel fromJson(const GuardTourRow& row);
  QVariantMap toJson() const;
  QVariantList props() const override;

  // The fields that may change once an incident exists; every other field is kept.
  struct Changes {
    std::optional<qint64> id{};
    std::optional<qint64> sfid{};
    std::optional<QString> gps{};
    std::optional<QString> createdAt{};
    std::optional<QString> updatedAt{};
  };
  IncidentModel copyWith(const Changes& changes) const;

  // The gps text read as a position on every call: none unless it holds exactly two numbers
  // separated by a comma. Unlike a checkpoint there is no other source.
  std::optional<MapPosition> location() const;
  // The text form of a position, or none for none.
  static std::optional<QString> gpsFromLatLng(const std::optional<MapPosition>& position);
};

}  // namespace gt
