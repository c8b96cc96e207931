#pragma once

// A fingerprint scanner whose readiness check waits until the test answers it, as a docked
// scanner that takes its time does: what a screen shows while it is asked can be seen.

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>

#include <gtest/gtest.h>
#include <qcoro/qcorofuture.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "keltrin2/services/fingerprint_listener.h"

namespace ktr::testing {

class HeldFingerprintScanner final : public FingerprintListener {
 public:
  QCoro::Task<bool> initialize() override {
    ++initialisations;
    answer_ = std::make_shared<QPromise<bool>>();
    answer_->start();
    QFuture<bool> future = answer_->future();
    co_return co_await future;
  }
  QCoro::Task<QVariantMap> startOneToOneFingerPrintMatch(qint64, QStringList) override { co_return {}; }
  void stop() override { ++stops; }
  QCoro::Task<QVariantMap> startFingerPrintEnrollment() override { co_return {}; }

  // The readiness check waits for its answer.
  bool asked() const { return answer_ != nullptr; }
  // The check answers: ready or not.
  void answer(bool ready) {
    settle([ready](QPromise<bool>& promise) { promise.addResult(ready); });
  }
  // The check fails as a scanner that is gone does.
  void fail(const char* why) {
    settle([why](QPromise<bool>& promise) { promise.setException(std::make_exception_ptr(std::runtime_error(why))); });
  }

  int initialisations = 0;
  int stops = 0;

 private:
  // Gives the waiting check its outcome and lets it run on.
  template <class Outcome>
  void settle(Outcome outcome) {
    const auto promise = std::exchange(answer_, nullptr);
    if (!promise) {
      ADD_FAILURE() << "the scanner was not asked";
      return;
    }
    outcome(*promise);
    promise->finish();
    QCoreApplication::processEvents();
  }

  std::shared_ptr<QPromise<bool>> answer_;
};

}  // namespace ktr::testing
