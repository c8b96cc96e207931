// The access decision of one badge read on a seeded site in an encrypted database file, by the
// entry validator the entry/exit screen runs (EntryExitValidation::validateBadge): the look-up,
// the door and logout checks, anti-passback, every access rule of the profile, the company and
// host look-ups, the custom SQL, the check-date warning and the counter text, and everything the
// decision records: the holder's last zone, the activity queued for the server, its log row and
// the upload pass it starts (no server is set up, so the queue grows as a reader's does offline).
// Each run decides for random badges (a tenth of them unknown, which then take the door-tag and
// vehicle-tag look-ups) and reports the median and the 99th percentile per decision beside the
// unit of cost measured in the same run: one indexed point query on the same file through the
// same database layer. The file was just written by this process, so every figure is warm (its
// pages are in the operating system's cache).
//
// Then the whole path on the same site, as the operator sees it: the program's QML offscreen on
// the entry/exit screen, the key presses of a badge and Enter into the keyboard wedge, until the
// result view's first frame has been rendered and its sound has been started; beside it, in the
// same run, the decision alone of as many other reads as the baseline. It runs on the offscreen
// platform (the software renderer) unless QT_QPA_PLATFORM names another; on a virtual display with
// the xcb platform (a render thread, OpenGL in software), the goal's second figure:
//
//   QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1600x1400x24" keltrin_scan_decision_bench ...
//
// The goal is a p99 under 12 ms in every run, on a virtual display as loaded as the machine is.
//
// Last, a group passage on the same site: 50 reads joining a group through the group screen's
// state, then submitted, until every member's "ACCESS" activity is queued and logged and
// everyone has moved into the zone; beside it, 50 reads of the same shape (other people the site
// lets in) decided and recorded one by one as entries. The UI thread's longest stall while the
// group is written is reported with it. The goal: the group at most 1.1 x the single entries,
// and no group's stall reaching 16 ms, over `groups` groups.
//
//   keltrin_scan_decision_bench [users=100000] [runs=5] [decisions=10000] [scans=1000] [groups=9]

#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QSurfaceFormat>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "bench/app_folder.h"
#include "bench/bench_stats.h"
#include "keltrin2/common/app_assets.h"
#include "keltrin2/common/clock.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "keltrin2/mode/multi_user/multi_user_entry_exit_page_state.h"
#include "keltrin2/validation/entry_exit_validation.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/sounds/media_player.h"
#include "keltrin2/sounds/validation_sounds.h"
#include "keltrin2/startup/app_startup.h"
#include "keltrin2/ui_kit/ui_kit_qml.h"
#include "keltrin2/validation/entry_exit_validation.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"
#include "ktr_server_sync/server/server_details.h"
#include "tools/testing/coro_wait.h"
#include "tools/testing/key_input.h"
#include "vane/platform_services.h"
#include "vane/renderer_choice.h"
#include "vane/secure_store.h"

namespace {

using keltrin::bench::percentile;
using keltrin::bench::spread;
template <class T>
T run(QCoro::Task<T> task) {
  return keltrin::testing::waitFor(std::move(task));
}
using SteadyClock = keltrin::bench::Clock;

QString s(const char* text) { return QString::fromLatin1(text); }
QByteArray n(qint64 value) { return QByteArray::number(value); }

constexpr int kBadgesPerUser = 2;
constexpr int kGroups = 200;
constexpr int kGroupsPerUser = 5;
constexpr int kReaders = 100;
constexpr int kZones = 50;
constexpr int kDoors = 50;
constexpr int kTimeZones = 100;
constexpr int kIntervalsPerTimeZone = 3;
constexpr int kHolidays = 20;
constexpr qint64 kOwnReader = 1;
constexpr qint64 kDoor = 1;
// The whole path's p99, keys to the result's first frame and sound.
constexpr double kPathGoalMs = 12.0;

// Every rule but the PIN, which would stop a read at the PIN pad instead of its result.
const char* const kMethods =
    "user_start_end_date;badge_activation_expiration_date;zones;readers;door_reader;group_user_expiration_date;"
    "holidays;times;time_warnings;facility_codes(1;2;3;4;5;6;7;8);check_date;zone_max_occupancy;user_access_count";
const char* const kCounting = R"({"enabled":true,"access_type":2,"max_access_count":100000})";

QByteArray badgeNumber(qint64 badge) { return "K" + n(badge).rightJustified(7, '0'); }

// Rows of one table, written in one bulk insert.
struct Rows {
  const char* table;
  QStringList columns;
  QList<QByteArray> cells;
  void add(std::initializer_list<QByteArray> row) {
    for (const QByteArray& cell : row) cells << cell;
  }
};

void write(const Rows& rows) {
  auto writer = ktr::DatabaseUtils::instance().server().bulkInsert(s(rows.table), rows.columns,
                                                                  ktr::DbConflictAlgorithm::replace);
  constexpr qsizetype kBatchRows = 1000;
  const qsizetype width = rows.columns.size();
  for (qsizetype start = 0; start < rows.cells.size(); start += kBatchRows * width) {
    writer->insertRows(rows.cells.mid(start, kBatchRows * width));
  }
}

// The seeded site: people with badges and group memberships, readers, zones and doors, time
// zones with intervals (some with date ranges or warnings), holidays, everyone's last zone, own
// schedules for some and a UDF date for some.
void seed(int users, std::mt19937& random) {
  const auto pick = [&random](int count) { return std::uniform_int_distribution<int>(1, count)(random); };
  const auto chance = [&random](double p) { return std::bernoulli_distribution(p)(random); };

  Rows people{"users", {s("id"), s("first_name"), s("last_name"), s("employee_no"), s("start_date"), s("end_date")}, {}};
  Rows badges{"badges",
              {s("id"), s("user_id"), s("badge_no"), s("facility_code"), s("pin"), s("pin_exempt"),
               s("activation_date"), s("expiration_date"), s("invalid")},
              {}};
  Rows memberships{"groups_users", {s("group_id"), s("user_id"), s("activation_date"), s("expiration_date")}, {}};
  Rows lastZones{"users_last_zone", {s("user_id"), s("zone_id"), s("current_zone_timestamp")}, {}};
  Rows ownSchedules{"timezones_users", {s("user_id"), s("timezone_id")}, {}};
  Rows udfValues{"users_udfs", {s("user_id"), s("udf_id"), s("value")}, {}};
  for (int user = 1; user <= users; ++user) {
    people.add({n(user), "First" + n(user), "Last" + n(user), "E" + n(user), "2020-01-01 00:00:00",
                chance(0.5) ? QByteArray("1900-01-01 00:00:00") : QByteArray("2199-01-01 00:00:00")});
    for (int b = 0; b < kBadgesPerUser; ++b) {
      const qint64 badge = qint64(user - 1) * kBadgesPerUser + b + 1;
      badges.add({n(badge), n(user), badgeNumber(badge), n(pick(8)), chance(0.5) ? n(1000 + badge % 9000) : "",
                  chance(0.3) ? "1" : "0", "2020-01-01 00:00:00", "2199-01-01 00:00:00", ""});
    }
    std::set<int> groups;
    while (int(groups.size()) < kGroupsPerUser) groups.insert(pick(kGroups));
    for (const int group : groups) memberships.add({n(group), n(user), "", ""});
    lastZones.add({n(user), n(pick(kZones)), "2024-03-13 06:00:00"});
    if (chance(0.1)) ownSchedules.add({n(user), n(pick(kTimeZones))});
    if (chance(0.2)) udfValues.add({n(user), "1", "12/31/2030 11:59:00 PM"});
  }

  Rows groupRows{"groups", {s("id"), s("name")}, {}};
  Rows readerRights{"groups_readers", {s("group_id"), s("reader_id"), s("timezone_id")}, {}};
  Rows zoneRights{"groups_zones", {s("group_id"), s("zone_id"), s("timezone_id")}, {}};
  for (int group = 1; group <= kGroups; ++group) {
    groupRows.add({n(group), "Group " + n(group)});
    // Every group may use this reader and the door's entry reader, at some times.
    for (const int reader : {1, 2}) readerRights.add({n(group), n(reader), n(pick(kTimeZones))});
    for (int i = 0; i < 8; ++i) readerRights.add({n(group), n(2 + pick(kReaders - 2)), n(pick(kTimeZones))});
    for (int i = 0; i < 5; ++i) zoneRights.add({n(group), n(pick(kZones)), chance(0.5) ? n(pick(kTimeZones)) : ""});
  }

  Rows readers{"readers", {s("id"), s("name")}, {}};
  for (int reader = 1; reader <= kReaders; ++reader) readers.add({n(reader), "Reader " + n(reader)});
  Rows zones{"zones", {s("id"), s("name"), s("max_occupancy"), s("zone_outside")}, {}};
  for (int zone = 1; zone <= kZones; ++zone) zones.add({n(zone), "Zone " + n(zone), n(users), zone == 1 ? "1" : "0"});
  Rows doors{"doors",
             {s("id"), s("name"), s("zone_1_id"), s("zone_2_id"), s("external_entry_reader_id"),
              s("external_exit_reader_id"), s("badge_id")},
             {}};
  for (int door = 1; door <= kDoors; ++door) {
    doors.add({n(door), "Door " + n(door), n(pick(kZones)), n(pick(kZones)), door == kDoor ? "2" : n(pick(kReaders)),
               n(pick(kReaders)), ""});
  }

  Rows timeZones{"timezones", {s("id"), s("name"), s("issues_warning"), s("warning_message"), s("enable_date_ranges")},
                 {}};
  Rows intervals{"timezone_intervals",
                 {s("timezone_id"), s("start_time"), s("end_time"), s("monday"), s("tuesday"), s("wednesday"),
                  s("thursday"), s("friday"), s("saturday"), s("sunday")},
                 {}};
  Rows dateRanges{"timezone_dates", {s("timezone_id"), s("start_date"), s("end_date")}, {}};
  for (int zone = 1; zone <= kTimeZones; ++zone) {
    const bool ranges = chance(0.1);
    timeZones.add({n(zone), "Schedule " + n(zone), chance(0.2) ? "1" : "0", "Check in with security", ranges ? "1" : "0"});
    if (ranges) dateRanges.add({n(zone), "2024-01-01 00:00:00", "2024-12-31 23:59:59"});
    for (int i = 0; i < kIntervalsPerTimeZone; ++i) {
      const int start = std::uniform_int_distribution<int>(0, 16)(random);
      const int end = std::uniform_int_distribution<int>(start + 1, 23)(random);
      QList<QByteArray> row{n(zone), QByteArray("2000-01-01 ") + QByteArray::number(start).rightJustified(2, '0') + ":00:00",
                            QByteArray("2000-01-01 ") + QByteArray::number(end).rightJustified(2, '0') + ":00:00"};
      for (int day = 0; day < 7; ++day) row << (chance(0.7) ? "1" : "0");
      intervals.cells << row;
    }
  }

  Rows holidays{"holidays", {s("id"), s("name"), s("start_date"), s("end_date"), s("repeat_yearly")}, {}};
  Rows holidayGroups{"groups_holidays", {s("group_id"), s("holiday_id"), s("timezone_id")}, {}};
  for (int holiday = 1; holiday <= kHolidays; ++holiday) {
    const int month = pick(12);
    const QByteArray day = "2023-" + QByteArray::number(month).rightJustified(2, '0') + "-" +
                           QByteArray::number(pick(27)).rightJustified(2, '0');
    holidays.add({n(holiday), "Holiday " + n(holiday), day + " 00:00:00", day + " 23:59:59", chance(0.5) ? "1" : "0"});
    for (int i = 0; i < 10; ++i) holidayGroups.add({n(pick(kGroups)), n(holiday), chance(0.3) ? n(pick(kTimeZones)) : ""});
  }

  Rows udfs{"udfs", {s("id"), s("name")}, {"1", "Induction", "2", "Medical"}};
  for (const Rows* rows : {&people, &badges, &memberships, &lastZones, &ownSchedules, &udfValues, &groupRows,
                           &readerRights, &zoneRights, &readers, &zones, &doors, &timeZones, &intervals, &dateRanges,
                           &holidays, &holidayGroups, &udfs}) {
    write(*rows);
  }
}

struct Decided {
  bool known = false;
  bool granted = false;
};

// One read from the raw text to the recorded verdict, by the entry validator as the entry/exit
// screen runs it, with the profile in the preferences.
Decided decide(const QString& raw) {
  ktr::EntryExitValidation validator(ktr::Mode::entry);
  const std::optional<ktr::UserActivityObject> activity = run(validator.validateBadge(raw, -1));
  if (!activity || activity->userId == -1) return {};
  return {true, activity->bAccessAllowed};
}

// The platform's player as the whole path sees it: it notes when a sound was started.
class TimedPlayer : public vane::AudioPlayer {
 public:
  QCoro::Task<vane::MediaStart> play(QUrl) override {
    startedAt = SteadyClock::now();
    ++started;
    co_return vane::MediaStart{true, QString()};
  }
  void stop() override {}
  void setVolume(double) override {}
  SteadyClock::time_point startedAt;
  int started = 0;
};

// The application's root (Main.qml) offscreen, showing the entry/exit screen.
class WholePath {
 public:
  explicit WholePath(std::shared_ptr<TimedPlayer> player) : player_(std::move(player)) {
    ktr::addUiKitImageProviders(*view_.engine());
    ktr::keepMaterialLookInSoftware(*view_.engine(), &view_);
    view_.setResizeMode(QQuickView::SizeRootObjectToView);
    view_.resize(1280, 720);
    view_.setSource(QUrl(QStringLiteral("qrc:/keltrin/Main.qml")));
    view_.show();
    // A frame is the result's first when the scene it was made from shows the result. With a
    // render thread (a real display) the frame is synchronised while the UI thread waits, and
    // swapped later on that thread: the scene is read at the synchronisation, the time taken at
    // the swap.
    QObject::connect(
        &view_, &QQuickWindow::beforeSynchronizing, &view_,
        [this] {
          if (waitingForResult_ && !resultInScene_ && resultShown()) resultInScene_ = true;
        },
        Qt::DirectConnection);
    QObject::connect(
        &view_, &QQuickWindow::frameSwapped, &view_,
        [this] {
          if (waitingForResult_ && resultInScene_) {
            resultFrameAt_ = SteadyClock::now();
            waitingForResult_ = false;
          }
        },
        Qt::DirectConnection);
  }
  bool ready() const { return view_.status() == QQuickView::Ready; }

  // Back on the entry/exit screen, drawn (not timed). A reader's next badge comes seconds later:
  // what the program left to do right after the frame (the posted calls) is done before it.
  bool home() {
    ktr::Navigator::instance().resetTo(ktr::routes::kEntryExit);
    if (!spinUntil([this] { return find("entryExitBanner") != nullptr; }) || !frame()) return false;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return true;
  }

  // The milliseconds from the first key press of `badge` to the later of the result's first frame
  // and its sound's start; negative when either did not come.
  double scan(const QString& badge) {
    const int soundsBefore = player_->started;
    resultInScene_ = false;
    waitingForResult_ = true;
    const auto start = SteadyClock::now();
    keltrin::testing::typeBadge(view_, badge);
    if (!spinUntil([this, soundsBefore] { return !waitingForResult_ && player_->started > soundsBefore; })) return -1;
    return std::chrono::duration<double, std::milli>(std::max(resultFrameAt_, player_->startedAt) - start).count();
  }

 private:
  QQuickItem* find(const char* name) const {
    std::vector<QQuickItem*> pending{view_.rootObject()};
    while (!pending.empty()) {
      QQuickItem* item = pending.back();
      pending.pop_back();
      if (!item) continue;
      if (item->objectName() == QLatin1String(name) && item->isVisible()) return item;
      for (QQuickItem* child : item->childItems()) pending.push_back(child);
    }
    return nullptr;
  }
  bool resultShown() const {
    const QQuickItem* title = find("statusTitle");
    return find("resultView") != nullptr && title && !title->property("text").toString().isEmpty();
  }
  bool frame() {
    bool swapped = false;
    const auto connection = QObject::connect(&view_, &QQuickWindow::frameSwapped, [&swapped] { swapped = true; });
    view_.update();
    const bool done = spinUntil([&swapped] { return swapped; });
    QObject::disconnect(connection);
    return done;
  }
  template <class Done>
  static bool spinUntil(Done done) {
    const auto limit = SteadyClock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (SteadyClock::now() > limit) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      // What the event loop does between its turns: the pages that went are deleted.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
  }

  QQuickView view_;
  std::shared_ptr<TimedPlayer> player_;
  std::atomic<bool> waitingForResult_ = false;
  std::atomic<bool> resultInScene_ = false;
  // Written on the thread that swaps before waitingForResult_ is cleared, read after it is.
  SteadyClock::time_point resultFrameAt_;
};

// --- The group passage ----------------------------------------------------------------------

constexpr int kGroupSize = 50;
constexpr double kGroupRatioGoal = 1.1;
constexpr double kStallGoalMs = 16.0;

// The group screen's state of the page on show.
ktr::MultiUserEntryExitPageState* groupScreen() {
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    auto* quick = qobject_cast<QQuickWindow*>(window);
    if (!quick) continue;
    std::vector<QQuickItem*> pending{quick->contentItem()};
    while (!pending.empty()) {
      QQuickItem* item = pending.back();
      pending.pop_back();
      if (item->objectName() == QLatin1String("multiUserEntryExitPage") && item->isVisible()) {
        return qobject_cast<ktr::MultiUserEntryExitPageState*>(item->property("pageState").value<QObject*>());
      }
      for (QQuickItem* child : item->childItems()) pending.push_back(child);
    }
  }
  return nullptr;
}

template <class Done>
bool spinUntil(Done done) {
  const auto limit = SteadyClock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (SteadyClock::now() > limit) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

qint64 count(const char* sql, const ktr::DbArgs& arguments) {
  return ktr::database_helper::performRawQuery(s(sql), arguments).first().value(s("n")).toLongLong();
}

// The longest time the UI thread went without a turn of its event loop while it runs.
class StallWatch {
 public:
  StallWatch() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = SteadyClock::now();
      longest_ = std::max(longest_, std::chrono::duration<double, std::milli>(now - last_).count());
      last_ = now;
    });
  }
  void start() {
    longest_ = 0;
    last_ = SteadyClock::now();
    timer_.start(0);
  }
  double stop() {
    timer_.stop();
    return std::max(longest_, std::chrono::duration<double, std::milli>(SteadyClock::now() - last_).count());
  }

 private:
  QTimer timer_;
  SteadyClock::time_point last_;
  double longest_ = 0;
};

// `groups` rounds, each with 50 new people the site lets in, alternating which side goes first.
// The group: each read added through the screen's state, then the submission, written in full.
// The baseline: as many reads of the same shape (people let in, not yet passed), each decided and
// recorded as an entry.
int groupCase(int groups, const std::function<std::vector<QString>(int)>& grantedReads) {
  ktr::Navigator::instance().resetTo(ktr::routes::kMultiUserEntryExit);
  ktr::MultiUserEntryExitPageState* screen = nullptr;
  if (!spinUntil([&screen] { return (screen = groupScreen()) != nullptr; })) {
    std::printf("The group screen did not show: no group figures\n");
    return 1;
  }
  std::vector<double> groupTimes, singleTimes, stalls;
  int incomplete = 0;
  StallWatch watch;
  for (int run = 0; run < groups; ++run) {
    // Two groups of people of the same shape: whoever passes first is inside for minutes.
    const std::vector<QString> sample = grantedReads(kGroupSize);
    const std::vector<QString> others = grantedReads(kGroupSize);
    const auto group = [&] {
      // The bench's clock stands still: every group has the same time stamp, so the rows are
      // counted before and after.
      const char* const queuedSql = "SELECT COUNT(*) AS n FROM activity_queue WHERE enter_exit = ?";
      const char* const loggedSql = "SELECT COUNT(*) AS n FROM activity_log WHERE enter_exit = ?";
      const qint64 queuedBefore = count(queuedSql, {1});
      const qint64 loggedBefore = count(loggedSql, {22});
      const auto start = SteadyClock::now();
      for (const QString& raw : sample) ::run(screen->addUserToList(raw, -1, false));
      const double adds = keltrin::bench::millisSince(start);
      // People join a group a read at a time, seconds apart: the list's rows, which the list view
      // builds at its next frame, are drawn long before the group is submitted. That wait is no
      // part of either figure.
      const auto listed = SteadyClock::now() + std::chrono::milliseconds(100);
      spinUntil([listed] { return SteadyClock::now() > listed; });
      watch.start();
      const auto submitted = SteadyClock::now();
      ::run(screen->validateMultiUsers(false));
      groupTimes.push_back(adds + keltrin::bench::millisSince(submitted));
      // The stall counts until the decided group has been drawn.
      const auto drawn = SteadyClock::now() + std::chrono::milliseconds(100);
      spinUntil([drawn] { return SteadyClock::now() > drawn; });
      stalls.push_back(watch.stop());
      const qint64 queued = count(queuedSql, {1}) - queuedBefore;
      const qint64 logged = count(loggedSql, {22}) - loggedBefore;
      if (queued != kGroupSize || logged != kGroupSize ||
          screen->groupStatus().validationStatus != ktr::ValidationStatus::ACCESS_GRANTED) {
        std::printf("  a group of %d: %lld queued, %lld logged, status %s\n", int(screen->count()), queued, logged,
                    qPrintable(ktr::name(screen->groupStatus().validationStatus)));
        ++incomplete;
      }
      screen->backToMainPage();
    };
    const auto singles = [&] {
      int granted = 0;
      const auto start = SteadyClock::now();
      for (const QString& raw : others) {
        ktr::EntryExitValidation validation(ktr::Mode::entry);
        const std::optional<ktr::UserActivityObject> activity = ::run(validation.validateBadge(raw, -1));
        if (activity && activity->bAccessAllowed) ++granted;
      }
      singleTimes.push_back(keltrin::bench::millisSince(start));
      if (granted != kGroupSize) {
        std::printf("  single entries: %d of %d granted\n", granted, kGroupSize);
        ++incomplete;
      }
    };
    if (run % 2 == 0) {
      group();
      singles();
    } else {
      singles();
      group();
    }
  }
  const auto show = [](const char* label, const std::vector<double>& values) {
    const auto s = spread(values);
    std::printf("  %-34s %9.3f %9.3f %9.3f ms\n", label, s.min, s.median, s.max);
  };
  std::printf("%d runs of a group of %d, added and submitted until written (%d incomplete):  min    median       max\n",
              groups, kGroupSize, incomplete);
  show("group: adds and submission", groupTimes);
  show("baseline: 50 entries one by one", singleTimes);
  show("UI thread's longest stall, submission", stalls);
  // Each group's, longest last: one slow group in many shows here, not in the median.
  std::vector<double> each = stalls;
  std::sort(each.begin(), each.end());
  std::printf("  stall of each group:");
  for (const double stall : each) std::printf(" %.1f", stall);
  std::printf(" ms\n");
  const double ratio = spread(groupTimes).median / spread(singleTimes).median;
  const double stall = spread(stalls).max;
  std::printf("  group = %.2f x the single entries (goal at most %.1f: %s); longest stall %.1f ms (goal under %.0f in "
              "every group: %s)\n",
              ratio, kGroupRatioGoal, ratio <= kGroupRatioGoal ? "met" : "NOT met", stall, kStallGoalMs,
              stall < kStallGoalMs ? "met" : "NOT met");
  return incomplete == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Offscreen, and a frame as soon as the scene changes: the figure is the reader's work, not the
  // platform's frame pacing.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
  // On a display (QT_QPA_PLATFORM=xcb) the same: a frame is swapped when it is drawn, not held
  // for the display's next refresh.
  QSurfaceFormat format = QSurfaceFormat::defaultFormat();
  format.setSwapInterval(0);
  QSurfaceFormat::setDefaultFormat(format);
  QGuiApplication app(argc, argv);
  // Drawn as the program draws on this machine.
  vane::applySceneGraphRendererChoice();
  QQuickStyle::setStyle(QStringLiteral("Material"));
  // The validators' notes are for diagnosis, not for the decision's time.
  QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
  const int users = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const int decisions = argc > 3 ? std::atoi(argv[3]) : 10000;
  const int scans = argc > 4 ? std::atoi(argv[4]) : 1000;
  const int groups = argc > 5 ? std::atoi(argv[5]) : 9;

  const keltrin::bench::AppFolder appFolder;
  auto& preferences = ktr::PreferenceHelper::instance();
  run(preferences.setInt(s("server_device_id"), kOwnReader));
  run(preferences.setInt(s("current_door_id"), kDoor));
  run(preferences.setString(s("check_udf_expiry_fields"), s("1")));
  // A Wednesday morning.
  ktr::Clock::setSource([] { return QDateTime(QDate(2024, 3, 13), QTime(10, 0), Qt::LocalTime); });

  std::mt19937 random(20240313);
  const auto seedStart = SteadyClock::now();
  seed(users, random);
  std::printf("Site: %d users, %d badges, %d groups (%d each), %d readers, %d zones, %d time zones x %d intervals, "
              "%d holidays; seeded in %.1f s, file %.1f MB\n",
              users, users * kBadgesPerUser, kGroups, kGroupsPerUser, kReaders, kZones, kTimeZones,
              kIntervalsPerTimeZone, kHolidays, keltrin::bench::millisSince(seedStart) / 1000.0,
              double(QFileInfo(ktr::database_helper::getMainDbPath()).size()) / 1e6);

  // The reader as set up against a server, entry/exit at the seeded door.
  run(preferences.setBool(s("is_demo_mode"), false));
  run(preferences.setBool(s("disable_login"), true));
  run(preferences.setString(s("startup_mode"), s("ENTRY")));
  run(preferences.setString(s("verification_methods"), s(kMethods)));
  run(preferences.setString(s("user_access_count_validation_settings"), s(kCounting)));
  run(preferences.setString(s("check_date_field"), s("Induction (UDF1)")));
  run(preferences.setString(s("check_date_message"), s("Induction due")));
  run(preferences.setBool(s("anti_passback_enabled"), true));
  run(preferences.setInt(s("hard_anti_passback_interval"), 5));
  // The validator plays the result's sound: the platform's player here only notes it.
  ktr::AppAssets::setFolder(s(KELTRIN_DATA_DIR "/vane_assets"));
  auto player = std::make_shared<TimedPlayer>();
  ktr::PlatformPlugins::replace<vane::AudioPlayer>(player);
  ktr::MediaPlayer::instance().reset();
  ktr::ValidationSounds::instance().reset();

  const qint64 badgeCount = qint64(users) * kBadgesPerUser;
  // A tenth of the reads are badges the site does not know.
  const auto reads = [&](int count) {
    std::vector<QString> texts;
    for (int i = 0; i < count; ++i) {
      const qint64 badge = std::uniform_int_distribution<qint64>(1, badgeCount)(random);
      texts.push_back(QString::fromLatin1(
          std::bernoulli_distribution(0.1)(random) ? "X" + badgeNumber(badge) : badgeNumber(badge)));
    }
    return texts;
  };
  // Statements prepared, formats loaded, the site's small tables read.
  for (const QString& raw : reads(100)) decide(raw);

  // Each run: the unit of cost, then a sample of reads decided.
  std::vector<double> p50s, p99s, units;
  int known = 0, granted = 0;
  for (int run = 0; run < runs; ++run) {
    std::vector<double> unit;
    for (int i = 0; i < decisions; ++i) {
      const qint64 id = std::uniform_int_distribution<qint64>(1, users)(random);
      const auto start = SteadyClock::now();
      ktr::database_helper::performRawQuery(s("SELECT first_name FROM users WHERE id = ?"), {id});
      unit.push_back(keltrin::bench::millisSince(start));
    }
    units.push_back(percentile(unit, 0.5));
    std::vector<double> times;
    for (const QString& raw : reads(decisions)) {
      const auto start = SteadyClock::now();
      const Decided decided = decide(raw);
      times.push_back(keltrin::bench::millisSince(start));
      known += decided.known;
      granted += decided.granted;
    }
    p50s.push_back(percentile(times, 0.5));
    p99s.push_back(percentile(times, 0.99));
  }

  const auto show = [](const char* label, const std::vector<double>& values) {
    const auto s = spread(values);
    std::printf("  %-34s %9.3f %9.3f %9.3f ms\n", label, s.min, s.median, s.max);
  };
  std::printf("%d runs of %d decisions, warm file (%d found, %d granted):  min    median       max\n", runs,
              decisions, known, granted);
  show("decision with its writes p50", p50s);
  show("decision with its writes p99", p99s);
  show("baseline: one indexed point query", units);
  const double unit = spread(units).median;
  std::printf("  decision / point query (medians): p50 %.0f x, p99 %.0f x\n", spread(p50s).median / unit,
              spread(p99s).median / unit);

  // --- The whole path ---------------------------------------------------------------------------
  // A result shown for as long as the bench wants it.
  run(preferences.setInt(s("result_display_time"), 60000));
  run(preferences.setBool(s("display_images"), true));
  ktr::registerApplicationQmlTypes();
  WholePath path(player);
  if (!path.ready() || !path.home()) {
    std::printf("The entry/exit screen did not show: no whole-path figures\n");
    return 1;
  }
  std::vector<double> pathP50s, pathP99s, bareP50s, bareP99s;
  int failed = 0;
  for (int run = 0; run < runs; ++run) {
    // The baseline's reads are others than the whole path's: a holder decided twice within the
    // anti-passback interval would be refused the second time, on a shorter path.
    std::vector<double> bare;
    for (const QString& raw : reads(scans)) {
      const auto start = SteadyClock::now();
      decide(raw);
      bare.push_back(keltrin::bench::millisSince(start));
    }
    bareP50s.push_back(percentile(bare, 0.5));
    bareP99s.push_back(percentile(bare, 0.99));
    std::vector<double> times;
    for (const QString& raw : reads(scans)) {
      if (!path.home()) return 1;
      const double time = path.scan(raw);
      if (time < 0) {
        ++failed;
        continue;
      }
      times.push_back(time);
    }
    if (times.empty()) break;
    pathP50s.push_back(percentile(times, 0.5));
    pathP99s.push_back(percentile(times, 0.99));
    std::printf("  run %d: whole path p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", run + 1, pathP50s.back(),
                pathP99s.back(), percentile(times, 1.0));
  }
  if (pathP50s.empty()) {
    std::printf("No scan reached its result\n");
    return 1;
  }
  std::printf("%d runs of %d scans, keys to the result's first frame and sound (%d without a result):\n",
              int(pathP50s.size()), scans, failed);
  show("whole path p50", pathP50s);
  show("whole path p99", pathP99s);
  show("baseline: the decision alone p50", bareP50s);
  show("baseline: the decision alone p99", bareP99s);
  const auto path99 = spread(pathP99s);
  const auto runsUnder = std::count_if(pathP99s.begin(), pathP99s.end(), [](double p99) { return p99 < kPathGoalMs; });
  std::printf("  whole path p99 = %.1f x the decision's p99; goal under %.0f ms in every run on the %s platform: %s "
              "(%d of %d runs, worst %.1f ms)\n",
              path99.median / spread(bareP99s).median, kPathGoalMs, qPrintable(QGuiApplication::platformName()),
              path99.max < kPathGoalMs ? "met" : "NOT met", int(runsUnder), int(pathP99s.size()), path99.max);
  std::printf("  drawn with %s, as the program draws on this machine\n",
              vane::softwareSceneGraphInUse() ? "Qt Quick's software renderer" : "Qt's default renderer");

  // --- The group passage -------------------------------------------------------------------------
  // People the site lets in, each used once (a person has several badges): the check is the group
  // screen's silent one, which records nothing, so nobody picked has just passed (the profile's
  // anti-passback would refuse a second entry within minutes).
  std::set<qint64> takenPeople;
  const auto grantedReads = [&](int count) {
    std::vector<QString> texts;
    while (int(texts.size()) < count) {
      const QString raw = QString::fromLatin1(badgeNumber(std::uniform_int_distribution<qint64>(1, badgeCount)(random)));
      ktr::EntryExitValidation validator(ktr::Mode::entry);
      const std::optional<ktr::UserActivityObject> activity =
          run(validator.validateBadge(raw, -1, {.bProcessUserResult = false}));
      if (!activity || activity->userId == -1 || !activity->bAccessAllowed) continue;
      if (takenPeople.insert(activity->userId).second) texts.push_back(raw);
    }
    return texts;
  };
  const int groupFailed = groupCase(groups, grantedReads);
  return failed == 0 && groupFailed == 0 ? 0 : 1;
}
