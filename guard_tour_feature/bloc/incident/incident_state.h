#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "guard_tour_feature/data/models/incident_model.h"

namespace gt {

// What IncidentBloc publishes: one record, compared by value.
struct IncidentState {
  bool isLoadingMyIncidents = false;
  bool isLoadingAssignedIncidents = false;
  QList<IncidentModel> myIncidents;
  QList<IncidentModel> assignedIncidents;
  QList<IncidentModel> allIncidents;
  // The incident the last successful report or update produced.
  std::optional<IncidentModel> newIncident;
  std::optional<QString> errorMessage;
  bool success = false;
  // How many reports and updates have ended. Each outcome counts one more, so it differs from the
  // state before it and is published even when it repeats the last one (a store that fails the
  // same way twice): whoever waits for an outcome always hears of it. Every other state keeps it.
  qint64 outcomes = 0;

  // The fields a new state may take. The first six keep their current value when not given (so
  // newIncident cannot be cleared this way); errorMessage becomes none and success false when
  // not given, so every state clears the error and the success flag unless it sets them.
  struct Changes {
    std::optional<bool> isLoadingMyIncidents{};
    std::optional<bool> isLoadingAssignedIncidents{};
    std::optional<QList<IncidentModel>> myIncidents{};
    std::optional<QList<IncidentModel>> assignedIncidents{};
    std::optional<QList<IncidentModel>> allIncidents{};
    std::optional<IncidentModel> newIncident{};
    std::optional<QString> errorMessage{};
    std::optional<bool> success{};
  };

  IncidentState copyWith(const Changes& changes) const {
    IncidentState next = *this;
    if (changes.isLoadingMyIncidents) next.isLoadingMyIncidents = *changes.isLoadingMyIncidents;
    if (changes.isLoadingAssignedIncidents) next.isLoadingAssignedIncidents = *changes.isLoadingAssignedIncidents;
    if (changes.myIncidents) next.myIncidents = *changes.myIncidents;
    if (changes.assignedIncidents) next.assignedIncidents = *changes.assignedIncidents;
    if (changes.allIncidents) next.allIncidents = *changes.allIncidents;
    if (changes.newIncident) next.newIncident = changes.newIncident;
    next.errorMessage = changes.errorMessage;
    next.success = changes.success.value_or(false);
    return next;
  }

  friend bool operator==(const IncidentState&, const IncidentState&) = default;
};

}  // namespace gt
