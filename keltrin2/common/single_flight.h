#pragma once

#include <QFuture>
#include <QPromise>
#include <QScopeGuard>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace ktr {

// One run of an operation at a time: a call while it runs waits for that run to end instead of
// starting another. A failure reaches the caller that started the run; the callers that joined
// it only learn that it ended. UI thread only; the object must outlive its runs (a process-wide
// one does).
class SingleFlight {
 public:
  bool isRunning() const { return running_.has_value(); }
  // Forgets a run that has not ended, as in a new process: the next call starts a run of its
  // own. For tests.
  void forget() {
    running_.reset();
    ++flight_;
  }

  QCoro::Task<void> run(std::function<QCoro::Task<void>()> operation) {
    if (running_) {
      QFuture<void> current = *running_;
      co_await current;
      co_return;
    }
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    running_ = promise->future();
    const quint64 flight = ++flight_;
    const auto done = qScopeGuard([this, promise, flight] {
      if (flight == flight_) running_.reset();
      promise->finish();
    });
    QCoro::Task<void> work = operation();
    co_await std::move(work);
  }

 private:
  std::optional<QFuture<void>> running_;
  quint64 flight_ = 0;
};

}  // namespace ktr
