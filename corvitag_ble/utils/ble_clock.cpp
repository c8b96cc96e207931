/*
 * Runs one-shot timers in two ways: on Qt's event loop, or against a number that moves only by
 * call. Both file a timer under a fresh id in a map and return a handle whose destructor takes
 * that id out again, which cancels the wait. The entry leaves the map before its callback runs, so
 * a callback may drop its own handle or start further timers.
 */
#include "corvitag_ble/utils/ble_clock.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>

namespace corvitag {

namespace {

// Qt's timers. A running timer is kept by the clock, not only by its handle: what waits on it
// stays reachable while it waits, and a handle dropped inside its own callback only stops it.
class SystemBleClock final : public BleClock {
 public:
  qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
  qint64 nowUs() const override {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }

  std::unique_ptr<Timer> startTimer(qint64 ms, std::function<void()> fire) override {
    const quint64 id = nextId_++;
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    running_.emplace(id, timer);
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, fire = std::move(fire)] {
      const std::function<void()> callback = fire;
      finish(id);
      callback();
    });
    // QTimer takes an int: -5 becomes 0, and 3,000,000,000 is cut to 2,147,483,647 ms, about 24.8
    // days.
    timer->start(int(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())));
    return std::make_unique<Handle>(this, id);
  }

 private:
  class Handle final : public Timer {
   public:
    Handle(SystemBleClock* clock, quint64 id) : clock_(clock), id_(id) {}
    ~Handle() override { clock_->finish(id_); }

   private:
    SystemBleClock* clock_;
    quint64 id_;
  };

  void finish(quint64 id) {
    const auto found = running_.find(id);
    // Both the time-out and the handle's destructor come here; whichever is second finds no entry,
    // and as ids are not reused it cannot hit another timer.
    if (found == running_.end()) return;
    QTimer* timer = found->second;
    running_.erase(found);
    timer->stop();
    // Deleted later because this can run inside the timer's own timeout signal.
    timer->deleteLater();
  }

  quint64 nextId_ = 1;
  std::map<quint64, QTimer*> running_;
};

}  // namespace

std::shared_ptr<BleClock> BleClock::system() {
  // Never destroyed: timers of work still in flight at exit stay with it.
  static auto* clock = new std::shared_ptr<BleClock>(std::make_shared<SystemBleClock>());
  return *clock;
}

class ManualBleClock::ManualTimer final : public BleClock::Timer {
 public:
  ManualTimer(ManualBleClock* clock, std::weak_ptr<bool> alive, quint64 id)
      : clock_(clock), alive_(std::move(alive)), id_(id) {}
  ~ManualTimer() override {
    if (alive_.lock()) clock_->timers_.erase(id_);
  }

 private:
  ManualBleClock* clock_;
  std::weak_ptr<bool> alive_;
  quint64 id_;
};

ManualBleClock::ManualBleClock(qint64 startMs) : now_(startMs) {}

ManualBleClock::~ManualBleClock() {
  // The handles still out there no longer reach this clock.
  alive_.reset();
  finishAll();
}

void ManualBleClock::finishAll() {
  std::vector<std::pair<qint64, std::function<void()>>> running;
  for (auto& [id, entry] : timers_) running.emplace_back(entry.due, std::move(entry.fire));
  // Timers that the callbacks start go into the emptied map and are not fired by this pass.
  timers_.clear();
  std::stable_sort(running.begin(), running.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [due, fire] : running) {
    if (fire) fire();
  }
}

std::unique_ptr<BleClock::Timer> ManualBleClock::startTimer(qint64 ms, std::function<void()> fire) {
  const quint64 id = nextId_++;
  timers_.emplace(id, Entry{now_ + std::max<qint64>(ms, 0), std::move(fire)});
  return std::make_unique<ManualTimer>(this, alive_, id);
}

void ManualBleClock::advance(qint64 ms) {
  const qint64 target = now_ + ms;
  // Searches afresh each round, as a callback may add or cancel timers. From 1000, advance(100)
  // fires one due at 1030; a 50 ms timer it starts is due at 1080 and fires too, a 90 ms one due
  // at 1120 stays.
  for (;;) {
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->second.due <= target && (next == timers_.end() || it->second.due < next->second.due)) next = it;
    }
    if (next == timers_.end()) break;
    // After setNow() has jumped ahead, a due time can lie in the past; time must not run back to
    // it.
    now_ = std::max(now_, next->second.due);
    const std::function<void()> fire = std::move(next->second.fire);
    timers_.erase(next);
    if (fire) fire();
  }
  now_ = target;
}

void ManualBleClock::advanceUs(qint64 us) {
  const qint64 total = fractionUs_ + us;
  // With 700 held over, 500 more make 1200: 200 stay and the clock advances 1 ms.
  fractionUs_ = total % 1000;
  advance(total / 1000);
}

std::vector<qint64> ManualBleClock::pendingDelays() const {
  std::vector<qint64> delays;
  for (const auto& [id, entry] : timers_) delays.push_back(entry.due - now_);
  std::sort(delays.begin(), delays.end());
  return delays;
}

}  // namespace corvitag
