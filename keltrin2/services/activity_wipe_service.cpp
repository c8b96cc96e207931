#include "keltrin2/services/activity_wipe_service.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <utility>

#include "keltrin2/common/clock.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/database/activity_log_wipe.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

Q_LOGGING_CATEGORY(lcActivityWipe, "keltrin.app.activity_wipe")

}  // namespace

ActivityWipeService& ActivityWipeService::instance() {
  static ActivityWipeService service;
  return service;
}

void ActivityWipeService::setCollaborators(Collaborators collaborators) { collaborators_ = std::move(collaborators); }

void ActivityWipeService::reset() {
  if (timer_) {
    timer_->stop();
    timer_->deleteLater();
  }
  timer_.clear();
  minutes_ = 0;
  collaborators_ = {};
}

void ActivityWipeService::applyWipeTime(qint64 activityWipeTime) {
  if (activityWipeTime < 1) {
    stop();
  } else {
    start(activityWipeTime);
  }
}

void ActivityWipeService::start(qint64 minutes) {
  minutes_ = minutes;
  if (!timer_) startTimer();
}

void ActivityWipeService::startTimer() {
  if (minutes_ <= 0) {
    qCInfo(lcActivityWipe).noquote() << s("ActivityWipeService - activityWipeTime is set to zero, stopping service");
    stop();
    return;
  }
  stop();
  // Owned by the application when there is one, so it never outlives the event loop.
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(collaborators_.minute);
  QObject::connect(timer, &QTimer::timeout, timer, [this, timer] { onTick(timer); });
  timer_ = timer;
  timer->start();
}

void ActivityWipeService::stop() {
  if (!timer_) return;
  timer_->stop();
  // Deleted later: this may run inside the timer's own tick.
  timer_->deleteLater();
  timer_.clear();
  qCInfo(lcActivityWipe).noquote() << s("ActivityWipeService - stopped");
}

void ActivityWipeService::onTick(QTimer* ticking) {
  if (timer_ != ticking) {
    ticking->stop();
    ticking->deleteLater();
    return;
  }
  // Not awaited: a wipe that is still running when the next tick comes meets a second one, which
  // finds less to delete.
  detach([](ActivityWipeService& service) -> QCoro::Task<void> { co_await service.wipe(); }(*this));
}

QString ActivityWipeService::getUtcTimeMinusMinutes(qint64 minutes) {
  return Clock::nowUtc().addSecs(-minutes * 60).toString(s("yyyy-MM-dd HH:mm:ss"));
}

QCoro::Task<int> ActivityWipeService::wipe() {
  if (minutes_ <= 0) {
    qCInfo(lcActivityWipe).noquote() << s("ActivityWipeService - activityWipeTime is set to zero, stopping service");
    stop();
    co_return 0;
  }
  // The cut-off is taken when the wipe starts, though it is logged only when there is something
  // to delete.
  const QString cutoff = getUtcTimeMinusMinutes(minutes_);
  const database_helper::ActivityLogWipe result = co_await database_helper::wipeActivityLogBefore(cutoff);
  if (result.count == 0) {
    qCInfo(lcActivityWipe).noquote() << s("ActivityWipeService - No activities to wipe");
    co_return 0;
  }
  qCInfo(lcActivityWipe).noquote() << s("getUtcTimeMinusMinutes - ") + cutoff;
  if (result.deleted < 1) {
    qCInfo(lcActivityWipe).noquote() << s("Wipe Activities - No activities deleted before ") + cutoff;
  } else {
    qCInfo(lcActivityWipe).noquote() << s("Wipe Activities - ") + QString::number(result.deleted) +
                                            s(" Activities deleted before ") + cutoff;
  }
  co_return result.deleted;
}

}  // namespace ktr
