/*
 * Runs a repeating timer that publishes random test badges on the badge-scan stream.
 * startSendActivityTimer detaches the coroutine start(), which stops a running generator or else
 * asks for a period and creates the timer; each timeout then calls injectOnce. A non-null timer_
 * is what counts as running, so start(), stopSendActivityTimer() and periodSeconds() all go by it,
 * and each change of it is followed by runningChanged.
 */
#include "keltrin2/base/send_debug_activities_helper.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <chrono>

#include "keltrin2/common/clock.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/streams/app_streams.h"
#include "keltrin2/ui_kit/ui_services.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

Q_LOGGING_CATEGORY(lcDebugActivities, "keltrin.app.debug_activities")

// The period the dialog accepts: a whole number of seconds, at least 3.
bool isValidPeriod(const QString& entry) {
  // toInt leaves isNumber false for an empty entry or "2.5"; " 5 " passes after trimming, and "2"
  // fails the lower bound.
  bool isNumber = false;
  const int seconds = entry.trimmed().toInt(&isNumber);
  return isNumber && seconds >= 3;
}

}  // namespace

SendDebugActivitiesHelper& SendDebugActivitiesHelper::instance() {
  static SendDebugActivitiesHelper* helper = new SendDebugActivitiesHelper();  // lives as long as the process
  return *helper;
}

int SendDebugActivitiesHelper::periodSeconds() const {
  // The interval is kept in milliseconds, so 5000 comes back as 5.
  return timer_ ? int(std::chrono::duration_cast<std::chrono::seconds>(timer_->intervalAsDuration()).count()) : 0;
}

void SendDebugActivitiesHelper::startSendActivityTimer() { detach(start()); }

QCoro::Task<void> SendDebugActivitiesHelper::start() {
  if (isRunning()) {
    qCInfo(lcDebugActivities).noquote() << s("Debug activity sending timer is already running");
    stopSendActivityTimer();
    co_return;
  }
  TextRequest request;
  request.title = AppLocalizations::translate("debug_only");
  request.label = AppLocalizations::translate("no_of_seconds_between_activities");
  request.initialText = s("5");
  request.maxLength = 3;
  request.digits = true;
  request.accept = &isValidPeriod;
  request.refusedToast = AppLocalizations::translate("enter_valid_seconds_min_3");
  // The event loop runs while this waits, so the state checked above may have changed by the time
  // the answer comes.
  const std::optional<QString> answer = co_await UiServices::current().askText(std::move(request));
  if (!answer) co_return;
  // A second start while the dialog was open has started one already.
  if (isRunning()) co_return;
  bool isNumber = false;
  const QString trimmed = answer->trimmed();
  const int seconds = trimmed.toInt(&isNumber);
  if (trimmed.isEmpty() || !isNumber || seconds <= 0) {
    UiServices::current().showToast(AppLocalizations::translate("enter_no_of_seconds_between_activities"));
    co_return;
  }
  auto* timer = new QTimer(this);
  timer->setInterval(std::chrono::seconds(seconds));
  connect(timer, &QTimer::timeout, this, [this] {
    injectOnce();
    qCInfo(lcDebugActivities).noquote() << s("Sent debug activity at ") + Clock::now().toString(Qt::ISODateWithMs);
  });
  // Set before the signal, so that a listener already reads isRunning() as true.
  timer_ = timer;
  timer->start();
  Q_EMIT runningChanged();
}

void SendDebugActivitiesHelper::stopSendActivityTimer() {
  if (!timer_) return;
  timer_->stop();
  timer_->deleteLater();
  // deleteLater deletes only once the event loop runs, so the pointer is cleared by hand;
  // otherwise isRunning() would still be true for the listeners of runningChanged.
  timer_.clear();
  Q_EMIT runningChanged();
  qCInfo(lcDebugActivities).noquote() << s("Debug activity sending timer is stopped.");
}

QString SendDebugActivitiesHelper::injectOnce() {
  QString badge;
  // The mode is read at each call, so a running timer follows the page without a restart.
  switch (Model::instance().currentMode) {
    case Mode::entry:
    case Mode::exit:
    case Mode::liveValidationEntry:
    case Mode::liveValidationExit:
      badge = database_helper::getRandomBadgeNumberForDebug();
      break;
    case Mode::muster:
      // Calling an unset std::function would throw, hence the check.
      if (monitoredZones_) badge = database_helper::getRandomBadgeNumberForMusterDebug(monitoredZones_());
      break;
    default:
      break;
  }
  if (badge.isEmpty()) return {};
  BadgeScanStream::instance().setBadgeData({.badgeType = s("TEST_DEBUG"), .badgeData = badge, .isError = false});
  return badge;
}

void SendDebugActivitiesHelper::reset() {
  stopSendActivityTimer();
  monitoredZones_ = {};
}

}  // namespace ktr
