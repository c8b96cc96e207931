/*
 * Runs a partial synchronisation periodically, at an interval read from a JSON settings string.
 * checkBatteryLevelUpdate is the entry point: it parses the string, discards the previous timer
 * and starts a new one when the settings ask for it. Each tick goes through runUpdate, whose
 * ticking flag tells dropTimer whether the timer may be deleted at once.
 */
#include "keltrin2/services/battery_level_update_service.h"

#include "ktr_server_sync/helpers/text_literal.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

namespace ktr {
namespace {

Q_LOGGING_CATEGORY(lcBattery, "keltrin.battery")

// The longest period a timer can count (its milliseconds fit an int): about 24 days.
constexpr qint64 kMaxMinutes = std::numeric_limits<int>::max() / 60'000;

}  // namespace

// Blank text, or text that is not a JSON object, yields default settings instead of an error.
BatteryLevelUpdateSettings BatteryLevelUpdateSettings::fromJson(const QString& text) {
  BatteryLevelUpdateSettings settings;
  if (text.trimmed().isEmpty()) return settings;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
  if (!document.isObject()) {
    qCWarning(lcBattery).noquote() << s("battery_level_update_settings is not a JSON object");
    return settings;
  }
  const QJsonObject object = document.object();
  settings.enablePeriodicUpdate = object.value(s("enable_periodic_update")).toBool();
  // Fractions are cut before the range check: 2.9 becomes 2 and 0.5 becomes 0. A value that is not
  // a JSON number, such as a quoted "15", reads as 0. Large values are capped at 35791 minutes,
  // which is 2147460000 ms and still fits an int.
  const double minutes = std::trunc(object.value(s("battery_update_interval")).toDouble());
  settings.intervalMinutes = minutes > 0 ? qint64(std::min(minutes, double(kMaxMinutes))) : 0;
  return settings;
}

BatteryLevelUpdateService& BatteryLevelUpdateService::instance() {
  static BatteryLevelUpdateService service;
  return service;
}

void BatteryLevelUpdateService::setCollaborators(Collaborators collaborators) {
  collaborators_ = std::move(collaborators);
}

void BatteryLevelUpdateService::reset() {
  dropTimer();
  collaborators_ = {};
}

void BatteryLevelUpdateService::dropTimer() {
  intervalMinutes_ = 0;
  if (!timer_) return;
  timer_->stop();
  // A tick's own synchronisation may change the settings and so replace the timer that is
  // running the tick: that one goes once the tick has returned.
  QTimer* timer = timer_.release();
  if (ticking_) {
    timer->deleteLater();
  } else {
    delete timer;
  }
}

bool BatteryLevelUpdateService::periodicBatteryLevelUpdatedEnabled(const QString& settings) {
  return BatteryLevelUpdateSettings::fromJson(settings).enablePeriodicUpdate;
}

qint64 BatteryLevelUpdateService::getBatteryLevelUpdateInterval(const QString& settings) {
  return BatteryLevelUpdateSettings::fromJson(settings).intervalMinutes;
}

qint64 BatteryLevelUpdateService::runningIntervalMinutes() const { return timer_ ? intervalMinutes_ : 0; }

void BatteryLevelUpdateService::checkBatteryLevelUpdate(bool enabled, const QString& settings) {
  // A call that leaves updates enabled replaces the timer even when the settings are unchanged, so
  // the countdown starts again from zero.
  if (timer_) timer_->stop();
  if (!enabled) {
    stopBatteryLevelUpdate();
    qCInfo(lcBattery).noquote() << s("Battery level update is disabled.");
    return;
  }
  const BatteryLevelUpdateSettings parsed = BatteryLevelUpdateSettings::fromJson(settings);
  if (!parsed.enablePeriodicUpdate) {
    stopBatteryLevelUpdate();
    qCInfo(lcBattery).noquote() << s("Periodic battery level update is disabled.");
    return;
  }
  qCInfo(lcBattery).noquote() << s("Battery level update is enabled.");
  qCInfo(lcBattery).noquote() << s("Battery level update interval: ") + QString::number(parsed.intervalMinutes);
  // Comes before the zero check, so that an interval of 0 also ends the earlier timer.
  dropTimer();
  if (parsed.intervalMinutes == 0) {
    qCInfo(lcBattery).noquote() << s("Battery level update interval is set to 0");
    return;
  }
  timer_ = std::make_unique<QTimer>();
  timer_->setInterval(collaborators_.minute * parsed.intervalMinutes);
  // The timer is also the connection's context, so the connection goes away with it.
  QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { runUpdate(); });
  timer_->start();
  // Set only now because dropTimer above clears it.
  intervalMinutes_ = parsed.intervalMinutes;
}

void BatteryLevelUpdateService::stopBatteryLevelUpdate() {
  // Leaves early so that the message below appears only when a timer was really dropped.
  if (!timer_) return;
  dropTimer();
  qCInfo(lcBattery).noquote() << s("Running Battery level update stopped.");
}

void BatteryLevelUpdateService::runUpdate() {
  qCInfo(lcBattery).noquote() << s("Running Battery level update.");
  // Raised around the callback, which may come back into checkBatteryLevelUpdate and drop the very
  // timer that is emitting.
  ticking_ = true;
  try {
    if (collaborators_.startPartialSync) collaborators_.startPartialSync();
  } catch (const std::exception& error) {
    qCWarning(lcBattery).noquote() << s("Battery level update failed: ") + QString::fromUtf8(error.what());
  }
  // Placed after the handler, so a synchronisation that fails with a std::exception also clears
  // the flag and the timer keeps its schedule.
  ticking_ = false;
}

}  // namespace ktr
