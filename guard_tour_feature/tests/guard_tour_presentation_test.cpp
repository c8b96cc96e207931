// The screens' rules that hold without a screen: the checkpoint row, the tour list's order, the
// active tour's statuses and elapsed time, the colour set, and the inline QR scanner's camera
// starts, detections and closing over a scripted camera and a stepped clock.

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <coroutine>
#include <deque>
#include <stdexcept>

#include "guard_tour_feature/core/config/guard_tour_config.h"
#include "guard_tour_feature/helpers/text_literal.h"
#include "guard_tour_feature/presentation/checkpoint_card_model.h"
#include "guard_tour_feature/presentation/gt_theme.h"
#include "guard_tour_feature/presentation/inline_qr_scanner.h"
#include "guard_tour_feature/presentation/tour_screen_logic.h"
#include "guard_tour_feature/testing/fake_guard_tour_clock.h"
#include "tools/testing/event_loop.h"

namespace gt {
namespace {

using gt::s;

// A fixed moment, 15:07 UTC, that is handed to the code as "now", so the expected texts do not
// depend on when the tests run.
const QDateTime kNow(QDate(2026, 3, 7), QTime(15, 7), QTimeZone::utc());

// The text carries no zone, so whatever reads it back must take it as UTC. A reader that took it
// as local time would shift the results by the machine's offset.
QString utcText(const QDateTime& time) { return time.toUTC().toString(s("yyyy-MM-dd HH:mm:ss")); }

// Amounts are cut down to whole units, never rounded up: 3599 s is 59m and 86399 s is 23h.
// relativeTime shows the direction, with an offset of 0 counted as ahead ("in <1m"), while
// relativeTimeAgo drops it, so a time 60 s in the future still reads "1m ago".
TEST(CheckpointCardTest, RelativeTimeBoundaries) {
  struct Case {
    qint64 offsetSeconds;
    const char* relative;
    const char* ago;
  };
  const Case cases[] = {
      {0, "in <1m", "just now"},     {59, "in <1m", "just now"},   {60, "in 1m", "1m ago"},
      {3599, "in 59m", "59m ago"},   {3600, "in 1h", "1h ago"},    {86399, "in 23h", "23h ago"},
      {86400, "in 1d", "1d ago"},    {-59, "just now", "just now"}, {-300, "5m ago", "5m ago"},
      {-2 * 86400, "2d ago", "2d ago"}, {-7200, "2h ago", "2h ago"},
  };
  for (const Case& c : cases) {
    const QDateTime time = kNow.addSecs(c.offsetSeconds);
    EXPECT_EQ(CheckpointCardModel::relativeTime(time, kNow), s(c.relative)) << c.offsetSeconds;
    EXPECT_EQ(CheckpointCardModel::relativeTimeAgo(time, kNow), s(c.ago)) << c.offsetSeconds;
  }
}

// The unit is matched in any letter case and with blanks around the text, then multiplied out:
// "byhour;2" is 2 * 60 = 120 and "  byday;1 " is 1440. Seconds, weeks, a count of 0 and an empty
// or absent text give no minutes, which callers have to treat as no countable frequency.
TEST(CheckpointCardTest, AlertFrequencyMinutes) {
  const std::pair<std::optional<QString>, std::optional<qint64>> cases[] = {
      {s("ByMin;15"), 15},    {s("byhour;2"), 120}, {s("  byday;1 "), 1440}, {s("BySec;30"), std::nullopt},
      {s("ByMin;0"), std::nullopt}, {s("ByWeek;1"), std::nullopt}, {s(""), std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& [text, minutes] : cases) {
    EXPECT_EQ(CheckpointCardModel::alertFrequencyMinutes(text), minutes) << text.value_or(s("<none>")).toStdString();
  }
}

// The status precedence and the schedule lines, as each screen's rows draw them.
TEST(CheckpointCardTest, StatusAndScheduleLines) {
  // The status is chosen in the order scanned, overdue, next, pending. A scanned row stays scanned
  // though its due time passed an hour ago, and a next row that is ten minutes late is shown as
  // overdue. The schedule lines do not depend on being next: without a due time such a row still
  // reads "Next Scan: Never".
  const GuardTourConfig config;
  struct Case {
    const char* label;
    QVariantMap point;
    // Holds only the flags of the case; the loop copies them and fills in the point before calling
    // describe.
    CheckpointCardInput flags;
    CheckpointCard::Status status;
    const char* firstLine;
    const char* secondLine;
    bool hasTime;
  };
  const QVariantMap name{{s("name"), s("Gate")}};
  // Starts from a copy of the named row each time, so the fields of one case do not leak into the
  // next.
  auto with = [&name](std::initializer_list<std::pair<QString, QVariant>> extra) {
    QVariantMap point = name;
    for (const auto& [key, value] : extra) point.insert(key, value);
    return point;
  };
  // With a frequency label the due time comes from the last scan plus the frequency, not from
  // overdue_at. Scanned 3 h ago at ByHour;2 means due 1 h ago, hence overdue; scanned 10 min ago
  // at ByHour;1 leaves 50 min. A checkpoint never scanned has no due time and stays pending. The
  // last scan may also be given as epoch digits, 13 for milliseconds and 10 for seconds, and is
  // read from scanned_at when last_scanned_at is absent.
  const Case cases[] = {
      {"scanned row without a last scan", with({{s("overdue_at"), utcText(kNow.addSecs(-3600))}}),
       {.showSchedule = false, .scanned = true}, CheckpointCard::Status::scanned, "Last Scanned: --", "", false},
      {"overdue 90 s", with({{s("overdue_at"), utcText(kNow.addSecs(-90))}}), {}, CheckpointCard::Status::overdue,
       "Overdue: 1m ago", "", false},
      {"overdue 25 h", with({{s("overdue_at"), utcText(kNow.addSecs(-25 * 3600))}}), {},
       CheckpointCard::Status::overdue, "Overdue: 1d ago", "", false},
      {"due in 30 s", with({{s("overdue_at"), utcText(kNow.addSecs(30))}}), {}, CheckpointCard::Status::pending,
       "Next Scan: in <1m", "", true},
      {"no due time", name, {}, CheckpointCard::Status::pending, "Next Scan: Never", "", false},
      {"next and overdue", with({{s("overdue_at"), utcText(kNow.addSecs(-600))}}), {.isNext = true},
       CheckpointCard::Status::overdue, "Overdue: 10m ago", "", false},
      {"next", name, {.isNext = true}, CheckpointCard::Status::next, "Next Scan: Never", "", false},
      {"checkpoint mode ByHour;2 last scanned 3 h ago",
       with({{s("alert_frequency"), s("ByHour;2")}, {s("last_scanned_at"), utcText(kNow.addSecs(-3 * 3600))}}),
       {.frequencyLabel = s("Every 2 hours")}, CheckpointCard::Status::overdue, "Last Scanned: 3h ago",
       "Overdue: 1h ago", true},
      {"checkpoint mode never scanned", with({{s("alert_frequency"), s("ByHour;2")}}),
       {.frequencyLabel = s("Every 2 hours")}, CheckpointCard::Status::pending, "Last Scanned: Never", "", false},
      {"checkpoint mode scanned 10 min ago",
       with({{s("alert_frequency"), s("ByHour;1")}, {s("last_scanned_at"), utcText(kNow.addSecs(-600))}}),
       {.frequencyLabel = s("Every 1 hour")}, CheckpointCard::Status::pending, "Last Scanned: 10m ago",
       "Due: in 50m", true},
      {"last scan as 13 epoch digits",
       with({{s("last_scanned_at"), QString::number(kNow.addSecs(-7200).toMSecsSinceEpoch())}}),
       {.showSchedule = false, .scanned = true}, CheckpointCard::Status::scanned, "Last Scanned: 2h ago", "", true},
      {"last scan as 10 epoch digits", with({{s("scanned_at"), QString::number(kNow.addSecs(-7200).toSecsSinceEpoch())}}),
       {.showSchedule = false, .scanned = true}, CheckpointCard::Status::scanned, "Last Scanned: 2h ago", "", true},
  };
  for (const Case& c : cases) {
    CheckpointCardInput input = c.flags;
    input.point = c.point;
    // The same moment as kNow, but expressed in the machine's zone. The ages and statuses must
    // come out the same, because moments are compared and not wall-clock readings.
    const CheckpointCard card = CheckpointCardModel::describe(input, config, kNow.toLocalTime());
    EXPECT_EQ(card.status, c.status) << c.label;
    EXPECT_EQ(card.firstLine, s(c.firstLine)) << c.label;
    EXPECT_EQ(card.secondLine, s(c.secondLine)) << c.label;
    EXPECT_EQ(!card.timeText.isEmpty(), c.hasTime) << c.label;
  }
}

TEST(CheckpointCardTest, NextRowHasTheThickerBorderAndAMissingNameReadsCheckpoint) {
  // An empty point is a valid input: the title falls back to "Checkpoint", and with no due time
  // the row can't be overdue, so isNext alone decides the border.
  CheckpointCardInput input{.point = {}, .isNext = true};
  const CheckpointCard card = CheckpointCardModel::describe(input, GuardTourConfig{}, kNow);
  EXPECT_EQ(card.title, s("Checkpoint"));
  EXPECT_DOUBLE_EQ(card.borderWidth, 1.4);
  EXPECT_EQ(card.border, 0xFFF59E0Bu);
}

// Without due the key is left out altogether. That keeps an absent due time apart from an empty
// one, which a case passes as "".
QVariantMap route(qint64 id, const char* name, std::optional<QString> due) {
  QVariantMap map{{s("id"), id}, {s("name"), s(name)}};
  if (due) map.insert(s("overdue_at"), *due);
  return map;
}

// Reduces a list to its ids in order, so one comparison checks both which rows are left and how
// they are sorted.
QList<qint64> ids(const QList<QVariantMap>& routes) {
  QList<qint64> result;
  for (const QVariantMap& r : routes) result.append(r.value(s("id")).toLongLong());
  return result;
}

TEST(TourListLogicTest, SortsWithoutDueTimeFirstThenByTimeThenUnreadable) {
  const QList<QVariantMap> routes{route(1, "Ten", s("2026-03-07 10:00:00")), route(2, "Bad", s("tomorrow")),
                                  route(3, "None", std::nullopt), route(4, "Nine", s("2026-03-07 09:00:00")),
                                  route(5, "Empty", s("")),
                                  // Within one millisecond of 09:00, in their microseconds' order.
                                  route(6, "Nine, later", s("2026-03-07T09:00:00.000900Z")),
                                  route(7, "Nine, sooner", s("2026-03-07T09:00:00.000100Z"))};
  // Rows 3 and 5 have an absent and an empty due time and lead in their given order. Then come 4
  // at 09:00 exactly, 7 at 100 µs, 6 at 900 µs and 1 at 10:00, with the unreadable 2 at the end.
  // QDateTime holds whole milliseconds only, so it can't express the difference between 7 and 6
  // exactly.
  EXPECT_EQ(ids(TourListLogic::filteredTours(routes, {})), (QList<qint64>{3, 5, 4, 7, 6, 1, 2}));
}

TEST(TourListLogicTest, FiltersByLowerCasedName) {
  const QList<QVariantMap> routes{route(1, "North Gate", std::nullopt), route(2, "South Yard", std::nullopt)};
  // The search text is already in lower case here; it is the name "North Gate" that has to be
  // folded before matching.
  EXPECT_EQ(ids(TourListLogic::filteredTours(routes, s("gate"))), (QList<qint64>{1}));
  EXPECT_EQ(ids(TourListLogic::filteredTours(routes, s("nowhere"))), (QList<qint64>{}));
}

TEST(TourListLogicTest, DueTimeTexts) {
  const GuardTourConfig config;
  // Built without a zone, so it is local time. utcText turns it into UTC and convertToLocal has to
  // turn it back, which gives 09:30 AM whatever zone the machine is in. Unreadable and missing
  // times both end in "Never".
  const QDateTime local(QDate(2025, 3, 14), QTime(9, 30));
  EXPECT_EQ(TourListLogic::convertToLocal(utcText(local), config), s("09:30 AM 03/14/25"));
  EXPECT_EQ(TourListLogic::convertToLocal(s("not a time"), config), s("Never"));
  EXPECT_EQ(TourListLogic::nextRunText(route(1, "A", std::nullopt), config), s("Never"));
}

TEST(TourPointsLogicTest, ElapsedText) {
  // Hours appear from 60 minutes on and then always with the rest, even when it is zero: 60 is "1h
  // 0m", and 125 = 2 * 60 + 5 is "2h 5m".
  const std::pair<qint64, const char*> cases[] = {{0, "0m"}, {59, "59m"}, {60, "1h 0m"}, {125, "2h 5m"}};
  for (const auto& [minutes, text] : cases) EXPECT_EQ(TourPointsLogic::elapsedText(minutes), s(text));
}

// Builds a status map from pairs of checkpoint id and value, where 1 stands for scanned and 0 for
// not yet scanned.
ScannedMap statuses(std::initializer_list<std::pair<qint64, int>> values) {
  ScannedMap map;
  for (const auto& [id, value] : values) map.set(id, value);
  return map;
}

// The first map holds the statuses so far, the second the fresh ones, and the second decides which
// ids remain. Checkpoint 1 keeps its scan although the fresh value is 0, 3 is dropped because the
// tour no longer has it, and 4 is added unscanned. Taking the fresh map as it is would lose the
// scan of 1.
TEST(TourPointsLogicTest, MergeKeepsScansOfCheckpointsStillInTheTour) {
  const ScannedMap merged =
      TourPointsLogic::mergeStatuses(statuses({{1, 1}, {2, 0}, {3, 1}}), statuses({{1, 0}, {2, 0}, {4, 0}}));
  EXPECT_EQ(merged, statuses({{1, 1}, {2, 0}, {4, 0}}));
  EXPECT_EQ(merged.ids(), (QList<qint64>{1, 2, 4}));
}

TEST(TourPointsLogicTest, NextAllScannedAndSections) {
  const ScannedMap map = statuses({{1, 1}, {2, 0}, {3, 0}});
  // With the flag true, the next checkpoint is the first unscanned id in the map's order. With the
  // flag false, or with nothing left to scan, the answer is kNoNextCheckpoint, which callers must
  // check before using it as an id.
  EXPECT_EQ(TourPointsLogic::nextCheckpointId(map, true), 2);
  EXPECT_EQ(TourPointsLogic::nextCheckpointId(map, false), ScannedMap::kNoNextCheckpoint);
  EXPECT_FALSE(TourPointsLogic::allScanned(map));
  // An empty map does not count as all scanned, so a tour whose points are not there yet can't
  // look finished.
  EXPECT_FALSE(TourPointsLogic::allScanned(ScannedMap{}));
  EXPECT_TRUE(TourPointsLogic::allScanned(statuses({{1, 1}})));
  EXPECT_EQ(TourPointsLogic::nextCheckpointId(statuses({{1, 1}}), true), ScannedMap::kNoNextCheckpoint);

  const QList<QVariantMap> points{{{s("id"), 1}, {s("name"), s("Lobby")}},
                                  {{s("id"), 2}, {s("name"), s("Loading dock")}},
                                  {{s("id"), 3}, {s("name"), s("Roof")}},
                                  {{s("id"), 9}, {s("name"), s("Not in the map")}}};
  // Point 9 has no entry in the map and is listed with the unscanned ones. The counts below look
  // at the map alone, so unscannedCount gives 2 although this section has three rows. In the next
  // line "lo" also fits Lobby, but that one is already scanned and belongs to the other section.
  EXPECT_EQ(ids(TourPointsLogic::section(points, map, false, {})), (QList<qint64>{2, 3, 9}));
  EXPECT_EQ(ids(TourPointsLogic::section(points, map, false, s("lo"))), (QList<qint64>{2}));
  EXPECT_EQ(ids(TourPointsLogic::section(points, map, true, {})), (QList<qint64>{1}));
  EXPECT_EQ(TourPointsLogic::scannedCount(map), 1);
  EXPECT_EQ(TourPointsLogic::unscannedCount(map), 2);
}

// Due at 08:00, without a due time, due at 07:30, unreadable, and the server's epoch form of
// 07:45: the earliest first, those without a readable time last.
TEST(CheckpointListLogicTest, SortsByDueTimeAndCountsOverdueWhateverTheSearch) {
  const QList<QVariantMap> entries{route(1, "Lobby desk", s("2026-03-07 08:00:00")),
                                   route(2, "Loading Dock", std::nullopt),
                                   route(3, "Dock gate", s("2026-03-07T07:30:00Z")),
                                   route(4, "Roof", s("soon")),
                                   route(5, "North fence", s("1772869500"))};
  // Unlike the tour list, which puts routes without a due time first, this list puts them at the
  // end together with the unreadable ones, and 2 and 4 keep their given order. The search does not
  // disturb the sorting: "dock" finds 2 and 3, with the dated 3 ahead.
  EXPECT_EQ(ids(CheckpointListLogic::filteredPoints(entries, {})), (QList<qint64>{3, 5, 1, 2, 4}));
  EXPECT_EQ(ids(CheckpointListLogic::filteredPoints(entries, s("dock"))), (QList<qint64>{3, 2}));
  EXPECT_EQ(ids(CheckpointListLogic::filteredPoints(entries, s("nowhere"))), (QList<qint64>{}));

  // An entry is overdue only once its due time has passed, not at that very moment: at 07:30 the
  // count is still 0 and at 07:31 it is 1. The entries without a readable time are not counted, so
  // 09:00 gives 3 and not 5.
  const std::pair<QTime, int> counts[] = {{QTime(7, 0), 0}, {QTime(7, 30), 0}, {QTime(7, 31), 1}, {QTime(7, 50), 2},
                                          {QTime(9, 0), 3}};
  for (const auto& [time, count] : counts) {
    SCOPED_TRACE(time.toString().toStdString());
    EXPECT_EQ(CheckpointListLogic::overdueCount(entries, QDateTime(QDate(2026, 3, 7), time, QTimeZone::utc())), count);
  }
  // A local "now" is compared as the moment it is: 09:00 an hour ahead of UTC is 08:00 UTC, when
  // the 08:00 due time has not passed yet.
  EXPECT_EQ(CheckpointListLogic::overdueCount(entries, QDateTime(QDate(2026, 3, 7), QTime(9, 0), QTimeZone(3600))), 2);
}

// The new due time is the scan time plus the frequency, so 15:07 and two hours give 17:07, however
// long ago the old due time was. A frequency that can't be counted in minutes leaves overdue_at
// alone, yet last_scanned_at is still updated.
TEST(CheckpointListLogicTest, AConfirmedScanMovesTheDueTimeOnByACountableFrequency) {
  struct Case {
    const char* name;
    QVariant frequency;
    const char* overdueAfter;
  };
  const Case cases[] = {
      {"every two hours", s("ByHour;2"), "2026-03-07 17:07:00"},
      {"every 30 minutes, any case and blanks", s(" bymin ; 30 "), "2026-03-07 15:37:00"},
      {"every day", s("ByDay;1"), "2026-03-08 15:07:00"},
      {"weekly: kept", s("ByWeek;1"), "2026-03-01 09:00:00"},
      {"none: kept", QVariant(), "2026-03-01 09:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QList<QVariantMap> entries{route(4, "Roof", s("2026-03-01 09:00:00")), route(7, "Gate", s("2026-03-01 09:00:00")),
                               route(7, "Gate (old copy)", s("2026-03-01 09:00:00"))};
    // Both entries with id 7 get the frequency. Otherwise the second could stay unchanged merely
    // because it has nothing to count with, and the check on it would show nothing.
    entries[1].insert(s("alert_frequency"), c.frequency);
    entries[2].insert(s("alert_frequency"), c.frequency);
    // applyConfirmedScan edits the list in place, so a copy is kept to compare the untouched
    // entries with.
    const QList<QVariantMap> before = entries;
    // The extra 750 ms must not show in the results: both written times are cut to whole seconds,
    // and last_scanned_at ends in .000Z.
    ASSERT_TRUE(CheckpointListLogic::applyConfirmedScan(entries, 7, kNow.addMSecs(750)));
    EXPECT_EQ(entries[1].value(s("overdue_at")).toString(), s(c.overdueAfter));
    EXPECT_EQ(entries[1].value(s("last_scanned_at")).toString(), s("2026-03-07T15:07:00.000Z"));
    EXPECT_EQ(entries[0], before[0]);
    EXPECT_EQ(entries[2], before[2]) << "only the first entry of the id changes";
  }
  QList<QVariantMap> entries{route(4, "Roof", s("2026-03-01 09:00:00"))};
  // An unknown id is reported by the return value and leaves the list exactly as it was.
  EXPECT_FALSE(CheckpointListLogic::applyConfirmedScan(entries, 99, kNow));
  EXPECT_EQ(entries, (QList<QVariantMap>{route(4, "Roof", s("2026-03-01 09:00:00"))}));
}

TEST(GtThemeTest, DefaultsAndLerp) {
  const GtColors light = GtColors::defaults(false, QColor(0xFF112233), Qt::white);
  EXPECT_EQ(light[GtColors::background], QColor(0xFFF5F5F5));
  EXPECT_EQ(light[GtColors::surface], QColor(Qt::white));
  EXPECT_EQ(light[GtColors::primary], QColor(0xFF112233));
  const GtColors dark = GtColors::defaults(true, Qt::black, Qt::white);
  EXPECT_EQ(dark[GtColors::background], QColor(0xFF121212));
  EXPECT_EQ(dark[GtColors::surface], QColor(0xFF1E1E1E));

  EXPECT_EQ(light.lerp(dark, 0.0), light);
  // Compares the 8-bit channels through rgba(). QColor's own == also looks at the colour spec and
  // the 16-bit channels, which may differ after interpolation though the visible colour is the
  // same.
  EXPECT_EQ(light.lerp(dark, 1.0).roles[GtColors::surface].rgba(), dark[GtColors::surface].rgba());
  // Every role is filled, so each one runs from black to white and whichever role is picked must
  // lie near 0.5 halfway.
  GtColors black;
  GtColors white;
  black.roles.fill(Qt::black);
  white.roles.fill(Qt::white);
  const QColor mid = black.lerp(white, 0.5)[GtColors::accentPurple];
  EXPECT_NEAR(mid.redF(), 0.5, 0.01);
  EXPECT_NEAR(mid.blueF(), 0.5, 0.01);

  // The theme is one instance shared by the whole process. Without clearColors the black set would
  // stay installed for the tests that run after this one.
  GtTheme& theme = GtTheme::instance();
  theme.setColors(black);
  EXPECT_EQ(theme.colors(), black) << "an installed set is returned unchanged";
  theme.clearColors();
  EXPECT_EQ(theme.colors()[GtColors::background], QColor(0xFFF5F5F5));
}

}  // namespace
}  // namespace gt

namespace gt {
namespace {

// A camera whose starts stay pending until the test answers them.
class ScriptedCamera final : public QrCameraScanner {
 public:
  // The count goes up before the coroutine suspends, so starts includes an attempt that has not
  // been answered yet.
  QCoro::Task<bool> start() override {
    ++starts;
    co_return co_await Pending{this};
  }
  // Counts the call even when it then fails. The exception is kept in the task and reaches whoever
  // awaits it, not the line that calls stop().
  QCoro::Task<void> stop() override {
    ++stops;
    if (stopFails) throw std::runtime_error("the camera would not stop");
    co_return;
  }
  // Reports failure through the result and then leaves torch as it was, so a test can compare the
  // scanner's idea of the light with the camera's.
  QCoro::Task<bool> setTorch(bool on) override {
    if (torchWorks) torch = on;
    co_return torchWorks;
  }
  void setDetectionHandler(DetectionHandler handler) override { handler_ = std::move(handler); }

  // Answers the pending start.
  void answer(bool running) {
    // A failed ASSERT only returns from this helper, which here prevents resuming a null handle;
    // the calling test carries on.
    ASSERT_TRUE(waiting_) << "no start is pending";
    // The value has to be stored before the resume, because await_resume reads it as soon as the
    // coroutine continues.
    waiting_.value = running;
    // The handle is taken out of the slot before it is resumed. The resumed code may call start()
    // again before resume() returns and put a new handle there; clearing the slot afterwards would
    // wipe that one, and the new start could never be answered.
    std::exchange(waiting_.handle, nullptr).resume();
  }
  bool pending() const { return bool(waiting_); }
  void see(const QStringList& codes) {
    if (handler_) handler_(codes);
  }

  int starts = 0;
  int stops = 0;
  bool stopFails = false;
  bool torchWorks = true;
  bool torch = false;

 private:
  // The slot for the one start that can be pending: a second start before the answer would
  // overwrite the first handle. The value stays readable after the handle is cleared, which
  // await_resume relies on.
  struct Waiting {
    std::coroutine_handle<> handle;
    bool value = false;
    explicit operator bool() const { return bool(handle); }
  };
  // Suspends every time and leaves the handle with the camera, which is reached through a plain
  // pointer. The camera therefore has to outlive the suspended start.
  struct Pending {
    ScriptedCamera* camera;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { camera->waiting_.handle = handle; }
    bool await_resume() const noexcept { return camera->waiting_.value; }
  };
  Waiting waiting_;
  DetectionHandler handler_;
};

const QString kCameraError = QStringLiteral("Unable to access camera. Please close and reopen scanner.");

// The scanner is declared last on purpose of order: its hooks capture this and use the members
// above, so those must be constructed before it and destroyed after it. For the same reason a
// world must not be copied or moved. makeScanner reads camera at the time of the call, so a test
// can put in another camera before it opens the scanner again.
struct ScannerWorld {
  std::shared_ptr<testing::FakeGuardTourClock> clock = std::make_shared<testing::FakeGuardTourClock>();
  std::shared_ptr<ScriptedCamera> camera = std::make_shared<ScriptedCamera>();
  QStringList sent;
  int exits = 0;
  int changes = 0;
  InlineQrScanner scanner{InlineQrScanner::Hooks{
                              .makeScanner = [this] { return camera; },
                              .sendScan = [this](const QString& code) { sent << code; },
                              .sendExit = [this] { ++exits; },
                              .changed = [this] { ++changes; },
                          },
                          clock};

  // Opens the scanner and lets the frame pass after which the camera starts.
  void open() {
    // open() does not start the camera within the call, so the event loop has to run until the
    // start is pending. After that the tests move on through answer() and the stepped clock alone.
    scanner.open();
    ASSERT_TRUE(keltrin::testing::spinUntil([this] { return camera->pending(); }, 5000)) << "the camera did not start";
  }
};

// Failed starts are tried again 250 ms after the first failure and 500 ms after the second; the
// third failure shows the error, and a start that succeeds shows none.
TEST(InlineQrScannerTest, CameraStartsAreRetriedTwiceBeforeTheError) {
  struct Case {
    const char* name;
    QList<bool> answers;
    int starts;
    bool error;
  };
  const Case cases[] = {
      {"starts at once", {true}, 1, false},
      {"after one failure", {false, true}, 2, false},
      {"on the third attempt", {false, false, true}, 3, false},
      {"never", {false, false, false}, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScannerWorld world;
    world.open();
    for (qsizetype i = 0; i < c.answers.size(); ++i) {
      world.camera->answer(c.answers[i]);
      // A success or the last scripted failure is followed by no wait, so the clock must not be
      // stepped any more.
      if (c.answers[i] || i + 1 == c.answers.size()) break;
      // Not a moment before the wait of this attempt is over.
      const int waitMs = 250 * int(i + 1);
      // Stops one millisecond short of the wait, 249 ms and then 499 ms, to show that the retry is
      // not early. The last millisecond then starts the camera within advance() itself, which is
      // why pending() can be checked without running the event loop.
      world.clock->advance(std::chrono::milliseconds(waitMs - 1));
      EXPECT_FALSE(world.camera->pending());
      world.clock->advance(std::chrono::milliseconds(1));
      ASSERT_TRUE(world.camera->pending());
    }
    EXPECT_EQ(world.camera->starts, c.starts);
    EXPECT_EQ(world.scanner.cameraError(), c.error ? kCameraError : QString());
    EXPECT_TRUE(world.scanner.isOpen());
    // No wait may be left behind, neither after a success nor after the third failure; a leftover
    // one could start the camera again later.
    EXPECT_EQ(world.clock->pendingWaits(), 0u);
  }
}

TEST(InlineQrScannerTest, RetryCameraClearsTheErrorAndTriesThreeTimesAgain) {
  ScannerWorld world;
  world.open();
  world.camera->answer(false);
  world.clock->advance(std::chrono::milliseconds(250));
  world.camera->answer(false);
  world.clock->advance(std::chrono::milliseconds(500));
  world.camera->answer(false);
  ASSERT_EQ(world.scanner.cameraError(), kCameraError);

  // Unlike open(), retry() has the camera start pending as soon as it returns. The attempts are
  // counted afresh: the next failure is followed by the 250 ms wait again and not by the error.
  // That makes three starts before and two after, five in all.
  world.scanner.retry();
  EXPECT_EQ(world.scanner.cameraError(), QString());
  ASSERT_TRUE(world.camera->pending());
  world.camera->answer(false);
  world.clock->advance(std::chrono::milliseconds(250));
  world.camera->answer(true);
  EXPECT_EQ(world.camera->starts, 5);
  EXPECT_EQ(world.scanner.cameraError(), QString());
}

// A scanner closed while its camera starts, or while it waits to try again, stops there: no
// error, no further attempt, and the exit is sent once.
TEST(InlineQrScannerTest, AScannerClosedDuringItsStartChangesNothingAfterwards) {
  {
    SCOPED_TRACE("closed while the start is pending");
    ScannerWorld world;
    world.open();
    world.scanner.close();
    // The second close finds the scanner already closed and must not send another exit.
    world.scanner.close();
    EXPECT_FALSE(world.scanner.isOpen());
    EXPECT_EQ(world.exits, 1);
    // Resumes the start that belongs to the closed scanner. It has to notice the closing once it
    // continues, or it would treat the failure as a normal one and schedule a retry.
    world.camera->answer(false);
    EXPECT_EQ(world.clock->pendingWaits(), 0u);
    EXPECT_EQ(world.camera->starts, 1);
    EXPECT_EQ(world.scanner.cameraError(), QString());
  }
  {
    SCOPED_TRACE("closed during the wait");
    ScannerWorld world;
    world.open();
    world.camera->answer(false);
    world.scanner.close();
    // Longer than the 250 ms and 500 ms waits together, so a retry that was still alive would have
    // shown up in the count.
    world.clock->advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(world.camera->starts, 1);
    EXPECT_EQ(world.scanner.cameraError(), QString());
  }
  {
    SCOPED_TRACE("closed and opened again before the old start answers");
    ScannerWorld world;
    world.open();
    // Keeps the old camera alive, because its slot still holds the suspended start that is
    // answered below. The new camera is put in place before the scanner opens again, so
    // makeScanner hands that one out.
    const std::shared_ptr<ScriptedCamera> first = world.camera;
    world.camera = std::make_shared<ScriptedCamera>();
    world.scanner.close();
    world.open();
    // The scanner is open again at this point, so checking only whether it is open would not be
    // enough: the old start must recognise that it belongs to an earlier opening. Otherwise its
    // failure would set off a retry in the new session.
    first->answer(false);
    world.clock->advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(first->starts, 1);
    EXPECT_EQ(world.camera->starts, 1);
    world.camera->answer(true);
    EXPECT_EQ(world.scanner.cameraError(), QString());
    EXPECT_TRUE(world.scanner.isOpen());
  }
}

TEST(InlineQrScannerTest, OnlyTheFirstNonEmptyCodeIsSentWhileNoneIsBeingValidated) {
  ScannerWorld world;
  world.open();
  world.camera->answer(true);
  world.camera->see({});
  // Only the first entry of a detection counts. When it is empty the whole detection is dropped,
  // and CP02 behind it is not sent in its place.
  world.camera->see({QString(), QStringLiteral("CP02")});
  EXPECT_TRUE(world.sent.isEmpty());
  EXPECT_FALSE(world.scanner.isProcessing());

  // Sending a code also sets the processing state, and until that is cleared further detections
  // are ignored, whatever code they carry.
  world.camera->see({QStringLiteral("CP01"), QStringLiteral("CP02")});
  EXPECT_EQ(world.sent, QStringList{QStringLiteral("CP01")});
  EXPECT_TRUE(world.scanner.isProcessing());
  // The same code in the next frames, and another one, while the first is validated.
  world.camera->see({QStringLiteral("CP01")});
  world.camera->see({QStringLiteral("CP03")});
  EXPECT_EQ(world.sent.size(), 1);

  // The state machine refused it: the same code may be sent again.
  world.scanner.setProcessing(false);
  world.camera->see({QStringLiteral("CP01")});
  EXPECT_EQ(world.sent, (QStringList{QStringLiteral("CP01"), QStringLiteral("CP01")}));

  // Once accepted, the scanner closes without the exit and sees nothing more.
  world.scanner.closeAccepted();
  EXPECT_FALSE(world.scanner.isOpen());
  EXPECT_FALSE(world.scanner.isProcessing());
  // The scripted camera can still report codes after the closing, so the scanner itself has to
  // make sure that nothing more is sent.
  world.camera->see({QStringLiteral("CP04")});
  EXPECT_EQ(world.sent.size(), 2);
  EXPECT_EQ(world.exits, 0);
  EXPECT_EQ(world.camera->stops, 1);
}

TEST(InlineQrScannerTest, ClosingSendsTheExitOnceAlsoWhenTheCameraFailsToStop) {
  ScannerWorld world;
  // The failure of stop() must not escape from close() or cut it short: the exit is still sent,
  // the torch state reset and the camera released.
  world.camera->stopFails = true;
  world.open();
  world.camera->answer(true);
  world.scanner.toggleTorch();
  ASSERT_TRUE(world.scanner.isTorchOn());
  world.scanner.close();
  world.scanner.close();
  EXPECT_EQ(world.exits, 1);
  EXPECT_EQ(world.camera->stops, 1);
  EXPECT_FALSE(world.scanner.isTorchOn());
  EXPECT_EQ(world.scanner.scanner(), nullptr);
}

TEST(InlineQrScannerTest, AFailedTorchToggleLeavesTheTorchAsItWas) {
  ScannerWorld world;
  world.open();
  world.camera->answer(true);
  world.camera->torchWorks = false;
  world.scanner.toggleTorch();
  EXPECT_FALSE(world.scanner.isTorchOn());
  world.camera->torchWorks = true;
  // From here the torch goes on and off again. Both the scanner's state and the camera's end at
  // off, so the failed toggle has not put the two out of step.
  world.scanner.toggleTorch();
  world.scanner.toggleTorch();
  EXPECT_FALSE(world.scanner.isTorchOn());
  EXPECT_FALSE(world.camera->torch);
}

}  // namespace
}  // namespace gt
