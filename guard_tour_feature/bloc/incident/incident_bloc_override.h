#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "guard_tour_feature/bloc/incident/incident_event.h"
#include "guard_tour_feature/data/models/incident_model.h"
#include "guard_tour_feature/repository/incident_repository.h"

namespace gt {

// The side effects of an incident, which the host implements: storing it, queuing its media and
// sending the server request. IncidentBloc sets the context and clears the result before each
// call, and reads the result after the call completes; the host ends each call with setResult,
// either an incident or an error text. One hook serves one state machine.
class IncidentBlocOverride {
 public:
  explicit IncidentBlocOverride(std::shared_ptr<IncidentRepository> repository) : repository_(std::move(repository)) {}
  virtual ~IncidentBlocOverride() = default;

  virtual QCoro::Task<void> onReportIncident() = 0;
  virtual QCoro::Task<void> onUpdateIncident() = 0;

  void setReportContext(ReportIncidentEvent event, std::shared_ptr<IncidentRepository> repository) {
    reportEvent_ = std::move(event);
    contextRepository_ = std::move(repository);
  }
  void setUpdateContext(UpdateIncidentEvent event, std::shared_ptr<IncidentRepository> repository) {
    updateEvent_ = std::move(event);
    contextRepository_ = std::move(repository);
  }
  // Called with neither, clears both: a call that ends without setting a result reads as a
  // success without an incident.
  void setResult(std::optional<IncidentModel> incident = std::nullopt, std::optional<QString> error = std::nullopt) {
    resultIncident_ = std::move(incident);
    resultError_ = std::move(error);
  }

  // The repository given at construction.
  const std::shared_ptr<IncidentRepository>& repository() const { return repository_; }
  const std::optional<ReportIncidentEvent>& reportEvent() const { return reportEvent_; }
  const std::optional<UpdateIncidentEvent>& updateEvent() const { return updateEvent_; }
  // The repository of the state machine that set the context, or null.
  const std::shared_ptr<IncidentRepository>& contextRepository() const { return contextRepository_; }
  // What a call works on: the context's repository, else the hook's own.
  const std::shared_ptr<IncidentRepository>& activeRepository() const {
    return contextRepository_ ? contextRepository_ : repository_;
  }
  const std::optional<IncidentModel>& resultIncident() const { return resultIncident_; }
  const std::optional<QString>& resultError() const { return resultError_; }

 private:
  std::shared_ptr<IncidentRepository> repository_;
  std::optional<ReportIncidentEvent> reportEvent_;
  std::optional<UpdateIncidentEvent> updateEvent_;
  std::shared_ptr<IncidentRepository> contextRepository_;
  std::optional<IncidentModel> resultIncident_;
  std::optional<QString> resultError_;
};

}  // namespace gt
