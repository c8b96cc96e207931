/*
 * Decides from a server status, a limit in minutes and the stored last sync time whether each of
 * four rules holds. Two rules are lasting states: decideState works out on or off and hands it to
 * a setter that writes to a stream. The other two are events: eventDue answers yes or no, and a
 * yes is published. Both paths compare through isOverdue, and the same sync time feeds the
 * notice's text.
 */
#include "keltrin2/device_lock/last_sync_rules.h"

#include <QLoggingCategory>
#include <functional>

#include "keltrin2/common/clock.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/streams/app_streams.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"
#include "ktr_server_sync/server/server_details.h"

namespace ktr::last_sync_rules {

Q_LOGGING_CATEGORY(lcLastSync, "keltrin.app.last_sync")

namespace {

constexpr qint64 kMinuteMs = 60'000;
constexpr qint64 kHourMs = 60 * kMinuteMs;
constexpr qint64 kDayMs = 24 * kHourMs;

qint64 nowMs() { return Clock::now().toMSecsSinceEpoch(); }

// The shared decision of the two states: on only while the server is unreachable and the last
// synchronisation is older than the limit.
void decideState(ServerStatus status, qint64 limitMinutes, bool current, const std::function<void(bool)>& set,
                 const char* onLine, const char* offLine) {
  const auto switchOff = [&] {
    qCInfo(lcLastSync).noquote() << s(offLine);
    set(false);
  };
  // A rule without a limit calls the setter only to end a state still on. A limit taken out of the
  // profile thus releases the reader on the next report, whatever the status, and later reports
  // leave stream and log alone.
  if (limitMinutes < 1) {
    if (current) switchOff();
    return;
  }
  if (status == ServerStatus::DISCONNECTED) {
    const qint64 lastSync = ServerDetails::instance().getLastSyncedTime();
    // The setter runs on every such report, whether or not the state changes. A stored time below
    // 1 means no synchronisation yet and gives off.
    if (lastSync >= 1 && isOverdue(lastSync, limitMinutes, nowMs())) {
      qCInfo(lcLastSync).noquote() << s(onLine);
      set(true);
    } else {
      switchOff();
    }
    return;
  }
  // Statuses other than CONNECTED and DISCONNECTED also end the state, but without a log line.
  if (status == ServerStatus::CONNECTED) qCInfo(lcLastSync).noquote() << s(offLine);
  set(false);
}

// The wipe and the lock: published on every report while the server is unreachable and the last
// synchronisation is older than the limit.
bool eventDue(ServerStatus status, qint64 limitMinutes) {
  if (limitMinutes <= 0 || status != ServerStatus::DISCONNECTED) return false;
  const qint64 lastSync = ServerDetails::instance().getLastSyncedTime();
  return lastSync > 0 && isOverdue(lastSync, limitMinutes, nowMs());
}

// The trailing space separates this unit from whatever follows; getTimeSinceLastSync relies on it
// before "ago".
void appendUnit(QString& text, qint64 count, const QString& unit) {
  text += QString::number(count) + u' ' + unit + u' ';
}

}  // namespace

// With a sync at 1,000,000 ms and a limit of 30 minutes the bound is 2,800,000 ms: false at that
// moment, true from 2,800,001.
bool isOverdue(qint64 lastSyncMs, qint64 limitMinutes, qint64 nowMs) {
  return lastSyncMs + limitMinutes * kMinuteMs < nowMs;
}

void checkLastSyncTime(ServerStatus status) {
  const ReaderProfileModel profile;
  checkScanDisabled(status, profile.disableScanMins());
  checkNotifyLastSync(status, profile.notifyLastSyncMins());
  // Each limit is tested by itself, so one report can publish both events, the wipe before the
  // lock.
  checkWipeData(status, profile.wipeHandheldMins());
  checkLockDevice(status, profile.lockDeviceAfterMinutesNotConnectedToServer());
}

void checkScanDisabled(ServerStatus status, qint64 limitMinutes) {
  ScanDisabledStream& stream = ScanDisabledStream::instance();
  decideState(
      status, limitMinutes, stream.isScanDisabled(), [&stream](bool on) { stream.setScanState(on); }, "Scan Disabled",
      "Scan Enabled");
}

void checkNotifyLastSync(ServerStatus status, qint64 limitMinutes) {
  NotifyLastSyncStream& stream = NotifyLastSyncStream::instance();
  decideState(
      status, limitMinutes, stream.notifyLastSyncState(), [&stream](bool on) { stream.setNotifyLastSyncState(on); },
      "NotifyLastSync True", "NotifyLastSync False");
}

void checkWipeData(ServerStatus status, qint64 limitMinutes) {
  if (!eventDue(status, limitMinutes)) return;
  qCInfo(lcLastSync).noquote() << s("Wipe Handheld Data");
  DeviceCredentialChangeStream::instance().onCredentialChanged(CredentialChangeStatus::WIPE_DATA_AFTER_NO_SYNC);
}

void checkLockDevice(ServerStatus status, qint64 limitMinutes) {
  if (!eventDue(status, limitMinutes)) return;
  qCInfo(lcLastSync).noquote() << s("Lock Device");
  DeviceCredentialChangeStream::instance().onCredentialChanged(CredentialChangeStatus::LOCK_DEVICE);
}

QString elapsedUnitsText(qint64 elapsedMs) {
  // These are totals, not remainders: 53 hours give 2 days and 53 hours, and 53 % 24 leaves the 5
  // shown beside the 2 days.
  const qint64 days = elapsedMs / kDayMs;
  const qint64 hours = elapsedMs / kHourMs;
  const qint64 minutes = elapsedMs / kMinuteMs;
  QString text;
  // A month counts as 30 days, and at most two units are shown: 65 days give 2 months 5 days,
  // while 9 days 5 hours give 1 week 2 days without the hours. A second unit of zero is left out,
  // so 14 days give just 2 weeks.
  if (days >= 30) {
    appendUnit(text, days / 30, AppLocalizations::translate("month"));
    if (days % 30 > 0) appendUnit(text, days % 30, AppLocalizations::translate("day"));
  } else if (days >= 7) {
    appendUnit(text, days / 7, AppLocalizations::translate("week"));
    if (days % 7 > 0) appendUnit(text, days % 7, AppLocalizations::translate("day"));
  } else if (days >= 1) {
    appendUnit(text, days, AppLocalizations::translate("day"));
    if (hours % 24 > 0) appendUnit(text, hours % 24, AppLocalizations::translate("hour"));
  } else if (hours >= 1) {
    appendUnit(text, hours, AppLocalizations::translate("hour"));
    if (minutes % 60 > 0) appendUnit(text, minutes % 60, AppLocalizations::translate("min"));
  } else {
    appendUnit(text, minutes, AppLocalizations::translate("min"));
  }
  return text;
}

QString getTimeSinceLastSync() {
  const qint64 lastSync = ServerDetails::instance().getLastSyncedTime();
  if (lastSync <= 0) return {};
  return AppLocalizations::translate("last_sync") + u' ' + elapsedUnitsText(nowMs() - lastSync) +
         AppLocalizations::translate("ago") + s(". ") + AppLocalizations::translate("please_sync_device");
}

}  // namespace ktr::last_sync_rules
