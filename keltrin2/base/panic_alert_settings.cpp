/*
 * Runs a press of the on-screen panic button, from reading its settings out of the reader profile
 * to queueing the activity. A press passes the profile checks, then the limit, then the optional
 * question to the operator, and only then vibrates and queues. The count, the lock-out timer and
 * the busy flag live in one process-wide state, so they outlast any single press, while the
 * settings are parsed anew each time. Each step is a coroutine that takes its settings by value,
 * so its own copy survives the waits for dialogs and the queue.
 */
#include "keltrin2/base/panic_alert_settings.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <cmath>
#include <exception>

#include "keltrin2/common/clock.h"
#include "keltrin2/database/current_location.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/access_status.h"
#include "keltrin2/ui_kit/ui_services.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/server/server_requests.h"
#include "vane/platform_services.h"

namespace ktr {
namespace {

Q_LOGGING_CATEGORY(lcPanic, "keltrin.app.panic_alert")

struct LimitState {
  // Grows only while the limit is on, and goes back to 0 when the lock-out timer fires or the
  // state is reset; presses below the maximum do not expire with time.
  int counter = 0;
  std::optional<qint64> limitMomentMs;  // when the counter reached the maximum
  // The application object owns the timer, so this pointer only watches it and turns null by
  // itself if the timer is destroyed first.
  QPointer<QTimer> timer;
  std::chrono::milliseconds minute = std::chrono::minutes(1);
  bool pressing = false;  // a press is being handled
};

LimitState& limit() {
  static LimitState state;
  return state;
}

// Safe to call with no timer set. Stopping comes first because deleteLater() waits for the event
// loop, and a timer still active until then could fire and zero the count.
void dropTimer() {
  if (QTimer* timer = limit().timer) {
    timer->stop();
    timer->deleteLater();
  }
  limit().timer.clear();
}

// PanicAlertSettings.setTimer: the lock-out of whole minutes, after which alerts count from 0.
void setTimer(double intervalMinutes) {
  dropTimer();
  // Fractions of a minute are cut off, so 2.9 gives a timer of 2 minutes. A negative value is
  // raised to 0 below, and such a timer fires on the next pass of the event loop.
  const qint64 minutes = qint64(std::trunc(intervalMinutes));
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setSingleShot(true);
  timer->setInterval(limit().minute * std::max<qint64>(minutes, 0));
  QObject::connect(timer, &QTimer::timeout, timer, [timer, minutes] {
    limit().counter = 0;
    qCInfo(lcPanic).noquote() << s("Panic Alert Timer finished after ") + QString::number(minutes) + s(" minutes!");
    // The shared pointer is cleared only if it still names this timer, so a newer one would stay
    // in place.
    if (limit().timer == timer) limit().timer.clear();
    timer->deleteLater();
  });
  limit().timer = timer;
  timer->start();
}

QCoro::Task<void> showDialog(QString message) {
  QCoro::Task<DialogChoice> shown =
      CustomAlertDialog::instance()
          .buildDialog(AppLocalizations::translate("panic_alert"), message, AppLocalizations::translate("ok"), {})
          .showAlertDialog();
  co_await std::move(shown);
}

QCoro::Task<void> showPanicAlertMaxLimitAlertDialog(PanicAlertSettings settings) {
  std::optional<qint64> remaining;
  // Below a maximum of 1 no lock-out ever starts: there is no time to tell.
  if (settings.maxAlerts >= 1 && limit().limitMomentMs) {
    const qint64 elapsed = Clock::now().toMSecsSinceEpoch() - *limit().limitMomentMs;
    // With an interval of 5 minutes and 90 seconds gone, 300000 - 90000 leaves 210000 ms, which
    // the message tells as 3 minutes and 30 seconds.
    remaining = qint64(settings.intervalMinutes * 60 * 1000) - elapsed;
  }
  QCoro::Task<void> shown = showDialog(panic_alert::buildPanicLimitMessage(remaining));
  co_await std::move(shown);
}

void vibrate() {
  if (const auto vibration = PlatformPlugins::get<vane::Vibration>()) {
    vibration->vibrate();
  } else {
    qCInfo(lcPanic).noquote() << s("Vibration is not supported on this device");
  }
}

QCoro::Task<void> sendPanicAlertRequestNow(Mode mode, PanicAlertSettings settings) {
  // Vibration comes before queueing, so the operator feels it even when queueing then fails.
  if (settings.vibrate) vibrate();
  // The block covers building the request as well as queueing it. A failure of either is reported
  // and ends the press normally, without an exception reaching the caller.
  try {
    PanicAlertServerRequest request(getCurrentDoorId(), mode, getMessageContent(AccessStatus::panicAlertTriggered));
    QCoro::Task<void> queueing = ServerEnqueueRequests::instance().enqueueServerRequest(std::move(request));
    co_await std::move(queueing);
  } catch (...) {
    // Not queued: no notice says it was.
    ErrorReportingService::instance().error(ReportedError(std::current_exception()), std::nullopt, s("database"),
                                            s("Failed to queue the panic alert"));
    co_return;
  }
  qCInfo(lcPanic).noquote() << s("Panic alert queued");
  if (!settings.confirmAfter) co_return;
  QCoro::Task<void> notice = showDialog(AppLocalizations::translate("panic_alert_success"));
  co_await std::move(notice);
}

QCoro::Task<void> sendPanicAlertRequest(Mode mode, PanicAlertSettings settings) {
  if (settings.confirmBefore) {
    QCoro::Task<DialogChoice> asked =
        CustomAlertDialog::instance()
            .buildDialog(AppLocalizations::translate("panic_alert"), AppLocalizations::translate("panic_alert_confirm"),
                         AppLocalizations::translate("yes"), {}, AppLocalizations::translate("no"), {})
            .showAlertDialog();
    // Any answer but the positive one ends the press here, and the count raised by the limit check
    // stays raised.
    if (co_await std::move(asked) != DialogChoice::positive) co_return;
  }
  QCoro::Task<void> sending = sendPanicAlertRequestNow(mode, settings);
  co_await std::move(sending);
}

QCoro::Task<void> checkPanicAlertLimitAndSendRequest(Mode mode, PanicAlertSettings settings) {
  if (settings.limitEnabled) {
    LimitState& state = limit();
    // With a maximum of 3, the count goes 1, 2, 3 and the fourth press stops here. A maximum of 0
    // or the fallback -1 refuses even the first press, since 0 is already at or above it.
    if (state.counter >= settings.maxAlerts) {
      QCoro::Task<void> refused = showPanicAlertMaxLimitAlertDialog(settings);
      co_await std::move(refused);
      co_return;
    }
    ++state.counter;
    // The press that reaches the maximum starts the lock-out and still goes on to be sent. The
    // moment is stored beside the timer because the refusal message works out the time left from
    // it.
    if (state.counter == settings.maxAlerts) {
      state.limitMomentMs = Clock::now().toMSecsSinceEpoch();
      setTimer(settings.intervalMinutes);
    }
  }
  QCoro::Task<void> sending = sendPanicAlertRequest(mode, settings);
  co_await std::move(sending);
}

}  // namespace

PanicAlertSettings PanicAlertSettings::fromJson(const QJsonObject& object) {
  // The keys "f1" to "f6" are flags nothing uses: read, and not kept.
  PanicAlertSettings settings;
  settings.vibrate = readFlag(object.value(s("vibrate_on_trigger")));
  settings.confirmAfter = readFlag(object.value(s("confirm_panic_alert_after_sending")));
  settings.confirmBefore = readFlag(object.value(s("confirm_panic_alert_before_sending")));
  settings.limitEnabled = readFlag(object.value(s("set_limit_for_sending_panic_alerts")));
  settings.showButton = readFlag(object.value(s("on_screen_button")));
  settings.intervalMinutes = readNumber(object.value(s("panic_trigger_interval")));
  settings.maxAlerts = readNumber(object.value(s("max_number_of_panic_alerts_in_interval")));
  return settings;
}

std::optional<PanicAlertSettings> PanicAlertSettings::fromJson(const QString& text) {
  // Text that does not parse gives a null document, which fails the object test just as an array
  // does.
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
  if (!document.isObject()) return std::nullopt;
  return fromJson(document.object());
}

bool PanicAlertSettings::readFlag(const QJsonValue& value) {
  if (value.isBool()) return value.toBool();
  // Only exactly 1 counts as true; 2 or 0.5 is false.
  if (value.isDouble()) return value.toDouble() == 1.0;
  if (value.isString()) {
    const QString text = value.toString();
    // The text is compared untrimmed, so " 1" is false here, whereas readNumber() drops blanks
    // around a number.
    return text == s("1") || text.compare(s("true"), Qt::CaseInsensitive) == 0;
  }
  return false;
}

double PanicAlertSettings::readNumber(const QJsonValue& value) {
  if (value.isDouble()) return value.toDouble();
  if (value.isString()) {
    bool isNumber = false;
    const double number = value.toString().trimmed().toDouble(&isNumber);
    if (isNumber && std::isfinite(number)) return number;
  }
  return -1;
}

namespace panic_alert {

bool onScreenPanicAlertButtonEnabled(const ReaderProfileModel& profile) {
  if (!profile.enablePanicAlert() || profile.panicAlertSettings().isEmpty()) return false;
  const std::optional<PanicAlertSettings> settings = PanicAlertSettings::fromJson(profile.panicAlertSettings());
  return settings && settings->showButton;
}

QCoro::Task<void> sendPanicAlert(Mode mode) {
  qCInfo(lcPanic).noquote() << s("Panic alert button pressed in mode ") + toString(mode);
  const ReaderProfileModel profile;
  if (!profile.enablePanicAlert() || profile.panicAlertSettings().isEmpty()) co_return;
  const std::optional<PanicAlertSettings> settings = PanicAlertSettings::fromJson(profile.panicAlertSettings());
  if (!settings) {
    qCWarning(lcPanic).noquote() << s("panic_alert_settings is not a JSON object: no panic alert is sent");
    co_return;
  }
  // Nothing is awaited between this test and setting the flag, so on the UI thread two presses
  // cannot both get through.
  if (limit().pressing) co_return;
  limit().pressing = true;
  // The guard lives in the coroutine's frame, so the flag stays set across every dialog and wait
  // below and is cleared on each way out, an exception included. Without it one failed press would
  // block all later ones.
  const auto done = qScopeGuard([] { limit().pressing = false; });
  QCoro::Task<void> pressed = checkPanicAlertLimitAndSendRequest(mode, *settings);
  co_await std::move(pressed);
}

QString buildPanicLimitMessage(std::optional<qint64> remainingMs) {
  QString message = AppLocalizations::translate("panic_limit_reached");
  if (!remainingMs) return message;
  // Milliseconds are dropped, not rounded: 61999 ms becomes 61 seconds, told as 1 minute and 1
  // second.
  const qint64 wholeSeconds = *remainingMs / 1000;
  const qint64 minutes = wholeSeconds / 60;
  // The remainder is kept within 0 to 59, because in C++ the remainder of a negative number is
  // itself negative or zero.
  const qint64 seconds = ((wholeSeconds % 60) + 60) % 60;
  const auto secondsText = [seconds]() -> QString {
    return QString::number(seconds) + u' ' +
           (seconds < 2 ? AppLocalizations::translate("second") : AppLocalizations::translate("seconds"));
  };
  // Under a minute the seconds are told even when they are 0; from one minute on, a zero seconds
  // part is left out.
  if (minutes < 1) return message + u' ' + secondsText();
  message += u' ' + QString::number(minutes) + u' ' +
             (minutes < 2 ? AppLocalizations::translate("minute") : AppLocalizations::translate("minutes"));
  if (seconds > 0) message += u' ' + AppLocalizations::translate("and") + u' ' + secondsText();
  return message;
}

int alertCounter() { return limit().counter; }

bool isLockoutRunning() { return limit().timer && limit().timer->isActive(); }

// Takes effect at the next setTimer(); a lock-out already running keeps its interval. The time
// left in the refusal message still counts 60 seconds to a minute.
void setLockoutMinute(std::chrono::milliseconds minute) { limit().minute = minute; }

void resetForTests() {
  // The timer must go before the state is overwritten: the assignment only forgets the pointer,
  // and the old timer would later zero a new count.
  dropTimer();
  limit() = LimitState();
}

}  // namespace panic_alert
}  // namespace ktr
