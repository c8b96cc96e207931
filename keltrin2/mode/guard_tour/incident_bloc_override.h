#pragma once

#include <QString>

#include "guard_tour_feature/bloc/incident/incident_bloc_override.h"

namespace ktr {

// The reader's side of an incident: the row goes into the incident table of the screen's
// repository (the demo database in demo mode), its media into the outbox, and the report to the
// server as CREATE_INCIDENT. A report outside a running tour is sent without the tour's id, as an
// update is, so that an incident of checkpoint mode reaches the server too. UI thread only.
class KTRIncidentBlocOverride final : public gt::IncidentBlocOverride {
 public:
  using gt::IncidentBlocOverride::IncidentBlocOverride;

  QCoro::Task<void> onReportIncident() override;
  QCoro::Task<void> onUpdateIncident() override;

  // The incident's GPS text in its one stored form ("51.5,-170.0"), or empty.
  static QString toGpsString(const gt::IncidentModel& incident);
  // The current time in microseconds since 1970, kept to its low 31 bits.
  static qint64 generateLocalId();
  // The current UTC time in ISO-8601 with microseconds and "Z".
  static QString nowUtcIso();

 private:
  static QCoro::Task<void> fillGps(gt::IncidentModel& incident);
};

}  // namespace ktr
