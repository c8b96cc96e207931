#pragma once

#include <qcoro/qcorotask.h>

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <chrono>
#include <optional>

#include "ktr_server_sync/helpers/mode.h"

namespace ktr {

class ReaderProfileModel;

// The panic alert's settings, the JSON object of the reader profile's `panic_alert_settings`.
// Flags: a JSON true or false as it is; the number 1, or the text "1" or "true" in any case, is
// true; anything else, a missing key included, false. Numbers: a number as it is, a text that
// reads as a number that number; anything else -1.
struct PanicAlertSettings {
  bool vibrate = false;         // vibrate_on_trigger
  bool confirmAfter = false;    // confirm_panic_alert_after_sending
  bool confirmBefore = false;   // confirm_panic_alert_before_sending
  bool limitEnabled = false;    // set_limit_for_sending_panic_alerts
  bool showButton = false;      // on_screen_button
  double intervalMinutes = -1;  // panic_trigger_interval: the lock-out once the limit is reached
  double maxAlerts = -1;        // max_number_of_panic_alerts_in_interval

  static PanicAlertSettings fromJson(const QJsonObject& object);
  // Nothing when `text` is not a JSON object.
  static std::optional<PanicAlertSettings> fromJson(const QString& text);
  static bool readFlag(const QJsonValue& value);
  static double readNumber(const QJsonValue& value);
};

// The on-screen panic button of the mode banners: an activity "PANIC_ALERT" for the current door,
// queued like every activity (in demo mode it stays in the demo history), within a limit of
// alerts per lock-out time. UI thread only.
namespace panic_alert {

// Whether the banner shows the button: the alert is on and its settings show it.
bool onScreenPanicAlertButtonEnabled(const ReaderProfileModel& profile);

// What the button runs, with the banner's mode: with the limit on, a press at the limit is
// refused with the time left (and not counted); any other press counts, even one the operator
// then declines, and the press that reaches the limit starts the lock-out. Then the confirmation
// when asked for, the vibration, the queued activity and the success notice when asked for.
// A press while one is still being handled does nothing; nothing is sent while the settings are
// off, empty or not a JSON object.
QCoro::Task<void> sendPanicAlert(Mode mode);

// "panic_limit_reached" and the time left, such as "… 5 minutes and 30 seconds"; only the text
// when no time is known (no lock-out has started).
QString buildPanicLimitMessage(std::optional<qint64> remainingMs);

// The process-wide limit state: the alerts counted and whether the lock-out runs.
int alertCounter();
bool isLockoutRunning();
// The length of a minute of the lock-out timer: tests shorten it.
void setLockoutMinute(std::chrono::milliseconds minute);
// Nothing counted, no lock-out, a press may start, a minute a minute: as in a new process.
void resetForTests();

}  // namespace panic_alert
}  // namespace ktr
