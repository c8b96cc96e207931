/*
 * Races a channel call against a single-shot timer and hands back one future that finishes with
 * whichever comes first. Both paths run the shared settle function, whose finished check drops the
 * loser, such as an answer that arrives after the time limit.
 */
#include "keltrin2/credential_input/channel_call.h"

#include <QFutureWatcher>
#include <QPromise>
#include <QTimer>

#include <memory>

namespace ktr {

QFuture<std::optional<vane::MethodResponse>> answerWithin(QFuture<vane::MethodResponse> call,
                                                    std::chrono::milliseconds timeout) {
  auto promise = std::make_shared<QPromise<std::optional<vane::MethodResponse>>>();
  promise->start();
  auto settle = [promise](std::optional<vane::MethodResponse> value) {
    if (promise->future().isFinished()) return;
    promise->addResult(std::move(value));
    promise->finish();
  };
  auto* watcher = new QFutureWatcher<vane::MethodResponse>();
  auto* timer = new QTimer();
  timer->setSingleShot(true);
  // Connected before setFuture, so a call that has already finished is still noticed. A cancelled
  // call has no result and settles as none.
  QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, timer, settle] {
    settle(watcher->future().resultCount() > 0 ? std::optional(watcher->result()) : std::nullopt);
    timer->stop();
    timer->deleteLater();
    watcher->deleteLater();
  });
  QObject::connect(timer, &QTimer::timeout, timer, [settle] { settle(std::nullopt); });
  watcher->setFuture(call);
  timer->start(timeout);
  return promise->future();
}

}  // namespace ktr
