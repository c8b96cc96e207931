#pragma once

#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace ktr {

// The reader profile's battery-report settings, a JSON object in "battery_level_update_settings".
struct BatteryLevelUpdateSettings {
  bool enablePeriodicUpdate = false;
  // Whole minutes between reports; 0 means no periodic report.
  qint64 intervalMinutes = 0;

  // An absent key takes its default. An empty text, or one that is not a JSON object, switches
  // the report off; a negative interval counts as 0, and one beyond what a timer can count
  // (about 24 days) as that longest period.
  static BatteryLevelUpdateSettings fromJson(const QString& text);
};

// The periodic battery-level report. The level itself travels in the partial table
// synchronisation that each tick starts (its request carries "&battery_level=" while battery
// reporting is on). One process-wide instance; UI thread only.
class BatteryLevelUpdateService {
 public:
  struct Collaborators {
    // Starts a partial table synchronisation; nothing is started while none is set.
    std::function<void()> startPartialSync;
    // The length of a minute: tests shorten it.
    std::chrono::milliseconds minute = std::chrono::minutes(1);
  };

  static BatteryLevelUpdateService& instance();
  void setCollaborators(Collaborators collaborators);
  // No timer and no collaborators, as in a new process.
  void reset();

  // Replaces the running report by the one `enabled` and `settings` ask for: none when
  // reporting or its periodic flag is off, or the interval is 0; else one every interval, the
  // first one interval from now.
  void checkBatteryLevelUpdate(bool enabled, const QString& settings);

  static bool periodicBatteryLevelUpdatedEnabled(const QString& settings);
  static qint64 getBatteryLevelUpdateInterval(const QString& settings);

  // The period of the running report; 0 when none runs.
  qint64 runningIntervalMinutes() const;

  BatteryLevelUpdateService(const BatteryLevelUpdateService&) = delete;
  BatteryLevelUpdateService& operator=(const BatteryLevelUpdateService&) = delete;

 private:
  BatteryLevelUpdateService() = default;
  void stopBatteryLevelUpdate();
  void dropTimer();
  void runUpdate();

  Collaborators collaborators_;
  std::unique_ptr<QTimer> timer_;
  qint64 intervalMinutes_ = 0;
  bool ticking_ = false;
};

}  // namespace ktr
