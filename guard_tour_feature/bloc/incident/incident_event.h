#pragma once

#include <QList>

#include <variant>

#include "guard_tour_feature/data/models/incident_media_records.h"
#include "guard_tour_feature/data/models/incident_model.h"

namespace gt {

// What the incident screens ask of IncidentBloc.

// The incidents the user reported.
struct LoadMyIncidents {
  qint64 userId = 0;
};
// The incidents assigned to the user.
struct LoadAssignedIncidents {
  qint64 userId = 0;
};
// Reloads the reported (assigned) incidents of the user last loaded; nothing before a load.
struct RefreshMyIncidents {};
struct RefreshAssignedIncidents {};
// A new incident with its media, stored and sent by the hook.
struct ReportIncidentEvent {
  IncidentModel incident;
  QList<IncidentMediaAttachmentPayload> media;
};
// Changes to an existing incident, with media to add.
struct UpdateIncidentEvent {
  IncidentModel incident;
  QList<IncidentMediaAttachmentPayload> media;
};
struct LoadAllIncidents {};

using IncidentEvent = std::variant<LoadMyIncidents, LoadAssignedIncidents, RefreshMyIncidents, RefreshAssignedIncidents,
                                   ReportIncidentEvent, UpdateIncidentEvent, LoadAllIncidents>;

}  // namespace gt
