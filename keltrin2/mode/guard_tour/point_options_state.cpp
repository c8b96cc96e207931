/*
 * Runs the choice that follows a checkpoint scan, between the page's QML and the tour's state
 * machine. A confirm or cancel sets busy and adds an event; the subscription made in start clears
 * busy when an error, a confirmation or a cancellation comes back. The incident form works beside
 * this with its own state machine, and the id it reports is kept until the confirmation carries it
 * along. Callbacks hold the page through a QPointer, since they can fire after it is gone.
 */
#include "keltrin2/mode/guard_tour/point_options_state.h"

#include <QLoggingCategory>
#include <QPointer>

#include "guard_tour_feature/core/config/guard_tour_strings.h"
#include "keltrin2/mode/guard_tour/incident_bloc_override.h"
#include "keltrin2/mode/guard_tour/incident_form_sources.h"
#include "keltrin2/navigation/navigator.h"

namespace ktr {
namespace {

Q_LOGGING_CATEGORY(lcPointOptions, "keltrin.mode.guard_tour.options")

}  // namespace

// The page's QML reads the context while it is built: it is taken from the Navigator at once.
GuardTourPointOptionsState::GuardTourPointOptionsState(QObject* parent)
    : PageState(Mode::guardTour, parent),
      context_(Navigator::instance().currentArgument().value<GuardTourScreenArgument>()) {}

QVariantMap GuardTourPointOptionsState::texts() const { return gt::GuardTourStrings::textMap(languageCode()); }

GuardTourPointOptionsState::~GuardTourPointOptionsState() {
  // The form goes first: it listens to the state machine.
  form_.reset();
  if (incidentBloc_) incidentBloc_->close();
}

// An empty argument keeps the context taken in the constructor. A repeated call keeps an existing
// form, and with it what the guard has entered.
void GuardTourPointOptionsState::start(GuardTourScreenArgument context) {
  if (context) context_ = std::move(context);
  initState();
  if (context_ && context_->incidentRepository && !form_) {
    incidentBloc_ = std::make_shared<gt::IncidentBloc>(
        std::make_shared<KTRIncidentBlocOverride>(context_->incidentRepository), context_->incidentRepository);
    form_ = makeIncidentForm(*context_, incidentBloc_, context_->checkpointId, false,
                             [self = QPointer(this)](std::optional<qint64> incidentId) {
                               if (self) self->onIncidentSubmitted(incidentId);
                             },
                             nullptr);
  }
  // Sent before the return below, so names, texts and form reach the QML even when there is no
  // state machine to listen to.
  Q_EMIT changed();
  if (!context_ || !context_->bloc) return;
  blocSubscription_ = context_->bloc->stream().listen([self = QPointer(this)](const gt::GuardTourState& state) {
    if (!self || !self->isMounted()) return;
    // Other states, such as progress reports, leave the page busy. An error frees it as well, so
    // the guard can try again.
    if (std::holds_alternative<gt::GuardTourError>(state) || std::holds_alternative<gt::GuardTourScanConfirmed>(state) ||
        std::holds_alternative<gt::GuardTourScanCancelled>(state)) {
      self->busy_ = false;
      Q_EMIT self->changed();
    }
  });
}

QString GuardTourPointOptionsState::tourName() const {
  return context_ && context_->tourId ? context_->tourName : QString();
}

void GuardTourPointOptionsState::confirm() {
  if (busy_ || !context_) return;
  busy_ = true;
  Q_EMIT changed();
  // The incident id is empty unless one was reported here, and the tour id is empty in checkpoint
  // mode.
  context_->bloc->add(gt::ConfirmScan{context_->tourId, context_->checkpointId, reportedIncidentId_});
}

void GuardTourPointOptionsState::cancel() {
  if (busy_ || !context_) return;
  busy_ = true;
  Q_EMIT changed();
  context_->bloc->add(gt::CancelScan{context_->checkpointId});
}

void GuardTourPointOptionsState::reportIncident() {
  if (busy_) return;
  incidentForm_ = true;
  Q_EMIT changed();
}

// Back means two things: it closes an open incident form, or else cancels the scan, which does
// nothing while an answer is awaited.
void GuardTourPointOptionsState::back() {
  if (incidentForm_) {
    incidentForm_ = false;
    Q_EMIT changed();
    return;
  }
  cancel();
}

void GuardTourPointOptionsState::onIncidentSubmitted(std::optional<qint64> incidentId) {
  // A submission without an id keeps the one from an earlier report, so that incident still goes
  // with the confirmation.
  if (incidentId) {
    reportedIncidentId_ = incidentId;
    qCDebug(lcPointOptions) << "Incident ID:" << *incidentId;
  }
  incidentForm_ = false;
  Q_EMIT changed();
}

}  // namespace ktr
