#pragma once

#include <memory>
#include <optional>

#include "guard_tour_feature/bloc/incident/incident_bloc.h"
#include "guard_tour_feature/presentation/incident_details_page_state.h"
#include "keltrin2/base/page_state.h"
#include "keltrin2/mode/guard_tour/guard_tour_session.h"

namespace ktr {

// The page after an accepted checkpoint scan: confirm it, cancel it, or first report an incident
// at the checkpoint. Confirm and cancel go to the tour state machine once: the page stays busy
// until it answers, and the opener closes the page on the answer. UI thread only.
class GuardTourPointOptionsState : public PageState {
  Q_OBJECT
  Q_PROPERTY(QString checkpointName READ checkpointName NOTIFY changed)
  // The tour's name, shown only in a tour.
  Q_PROPERTY(QString tourName READ tourName NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool incidentForm READ incidentForm NOTIFY changed)
  Q_PROPERTY(bool incidentReported READ incidentReported NOTIFY changed)
  Q_PROPERTY(QString languageCode READ languageCode NOTIFY changed)
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)
  // The incident form of the checkpoint, kept while the page lives; null without a tour context.
  Q_PROPERTY(QObject* incidentFormState READ incidentFormState NOTIFY changed)

 public:
  explicit GuardTourPointOptionsState(QObject* parent = nullptr);
  ~GuardTourPointOptionsState() override;

  Mode getRecordMode() const override { return Mode::guardTour; }
  void start(GuardTourScreenArgument context = {});
  void componentComplete() override { start(); }

  QString checkpointName() const { return context_ ? context_->checkpointName : QString(); }
  QString tourName() const;
  bool busy() const { return busy_; }
  bool incidentForm() const { return incidentForm_; }
  bool incidentReported() const { return reportedIncidentId_.has_value(); }
  QString languageCode() const { return context_ ? context_->config.languageCode : QString(); }
  QVariantMap texts() const;
  gt::IncidentDetailsPageState* incidentFormState() const { return form_.get(); }

  Q_INVOKABLE void confirm();
  Q_INVOKABLE void cancel();
  Q_INVOKABLE void reportIncident();
  Q_INVOKABLE void back();
  // The incident form saved an incident (its local id, or none).
  void onIncidentSubmitted(std::optional<qint64> incidentId);

 private:
  GuardTourScreenArgument context_;
  bool busy_ = false;
  bool incidentForm_ = false;
  std::optional<qint64> reportedIncidentId_;
  vane::EventStream<gt::GuardTourState>::Subscription blocSubscription_;
  // The form's incident state machine, made with the page and closed with it.
  std::shared_ptr<gt::IncidentBloc> incidentBloc_;
  std::unique_ptr<gt::IncidentDetailsPageState> form_;
};

}  // namespace ktr
