#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "guard_tour_feature/bloc/guard_tour/guard_tour_state.h"

namespace gt {

// The state machine's publisher for the event being handled, given to the hook: calling it
// publishes a state to the screens. It is valid until the handler that passed it completes;
// a call after that is ignored.
class GuardTourEmitter {
 public:
  GuardTourEmitter(std::function<void(const GuardTourState&)> publish, std::shared_ptr<const bool> valid)
      : publish_(std::move(publish)), valid_(std::move(valid)) {}

  void operator()(const GuardTourState& state) const {
    if (*valid_) publish_(state);
  }
  bool isValid() const { return *valid_; }

 private:
  std::function<void(const GuardTourState&)> publish_;
  std::shared_ptr<const bool> valid_;
};

// The side effects of a tour, which the host implements: server requests, local tour rows, the
// running-tour preference. Called only by GuardTourBloc, which emits GuardTourLoading before
// each of the first four and turns an exception escaping them into GuardTourError with the
// exception's text. Arguments are taken by value: a coroutine keeps its own copy.
class GuardTourBlocOverride {
 public:
  virtual ~GuardTourBlocOverride() = default;

  // Starts a tour instance; emits exactly one state: GuardTourJoinSuccess or GuardTourError.
  virtual QCoro::Task<void> onJoinGuardTour(qint64 tourId, GuardTourEmitter emit) = 0;
  // Ends the running instance as completed: GuardTourFinishSuccess or GuardTourError.
  virtual QCoro::Task<void> onFinishGuardTour(qint64 tourId, QString notes, GuardTourEmitter emit) = 0;
  // Ends the running instance as abandoned: GuardTourQuitSuccess or GuardTourError.
  virtual QCoro::Task<void> onQuitGuardTour(qint64 tourId, QString notes, GuardTourEmitter emit) = 0;
  // Records a checkpoint scan, or throws. No tour id: checkpoint mode, a scan outside a tour.
  virtual QCoro::Task<void> onConfirmScan(std::optional<qint64> tourId, qint64 checkpointId,
                                          std::optional<qint64> incidentId) = 0;
  // The scan code to look checkpoints up by. A failure is not fatal: the raw text is used.
  virtual QCoro::Task<QString> normalizeScanData(QString rawData) = 0;
};

}  // namespace gt
