#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>

namespace ktr {

// Deletes the local activity history's old rows: once a minute, every activity_log row stamped
// more than the reader profile's `activity_wipe_time` minutes ago (UTC). The reaction to a new
// reader profile starts and stops it (applyWipeTime). One process-wide instance, created on first
// use; UI thread only.
class ActivityWipeService {
 public:
  struct Collaborators {
    // The period of the wipe: tests shorten it.
    std::chrono::milliseconds minute = std::chrono::minutes(1);
  };

  static ActivityWipeService& instance();
  void setCollaborators(Collaborators collaborators);
  // No timer, a wipe time of 0 and the default minute, as in a new process.
  void reset();

  // Keeps `minutes` as the wipe time. Without a running timer starts one whose first wipe is one
  // minute from now; a running one goes on and its next wipe uses the new time. A time of 0 or
  // less stops the service instead.
  void start(qint64 minutes);
  // Cancels the timer, if one runs.
  void stop();
  // The reader profile's rule: a wipe time below 1 stops the service, any other starts it.
  void applyWipeTime(qint64 activityWipeTime);

  bool isRunning() const { return !timer_.isNull(); }
  qint64 wipeTimeMinutes() const { return minutes_; }

  // One wipe, as each tick runs it: completes with the number of rows deleted (0 when there was
  // nothing to wipe, -1 when the deletion failed).
  QCoro::Task<int> wipe();

  // The current UTC time minus `minutes`, as "yyyy-MM-dd HH:mm:ss".
  static QString getUtcTimeMinusMinutes(qint64 minutes);

  ActivityWipeService(const ActivityWipeService&) = delete;
  ActivityWipeService& operator=(const ActivityWipeService&) = delete;

 private:
  ActivityWipeService() = default;
  void startTimer();
  void onTick(QTimer* ticking);

  Collaborators collaborators_;
  QPointer<QTimer> timer_;
  qint64 minutes_ = 0;
};

}  // namespace ktr
