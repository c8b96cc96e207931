// The screens' rules that hold without a screen: the checkpoint row, the tour list's order, the
// active tour's statuses and elapsed time, and the colour set.

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "guard_tour_feature/core/config/guard_tour_config.h"
#include "guard_tour_feature/presentation/checkpoint_card_model.h"
#include "guard_tour_feature/presentation/gt_theme.h"
#include "guard_tour_feature/presentation/tour_screen_logic.h"

namespace gt {
namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

const QDateTime kNow(QDate(2026, 3, 7), QTime(15, 7), QTimeZone::utc());

QString utcText(const QDateTime& time) { return time.toUTC().toString(s("yyyy-MM-dd HH:mm:ss")); }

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
  const GuardTourConfig config;
  struct Case {
    const char* label;
    QVariantMap point;
    CheckpointCardInput flags;
    CheckpointCard::Status status;
    const char* firstLine;
    const char* secondLine;
    bool hasTime;
  };
  const QVariantMap name{{s("name"), s("Gate")}};
  auto with = [&name](std::initializer_list<std::pair<QString, QVariant>> extra) {
    QVariantMap point = name;
    for (const auto& [key, value] : extra) point.insert(key, value);
    return point;
  };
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
    const CheckpointCard card = CheckpointCardModel::describe(input, config, kNow.toLocalTime());
    EXPECT_EQ(card.status, c.status) << c.label;
    EXPECT_EQ(card.firstLine, s(c.firstLine)) << c.label;
    EXPECT_EQ(card.secondLine, s(c.secondLine)) << c.label;
    EXPECT_EQ(!card.timeText.isEmpty(), c.hasTime) << c.label;
  }
}

TEST(CheckpointCardTest, NextRowHasTheThickerBorderAndAMissingNameReadsCheckpoint) {
  CheckpointCardInput input{.point = {}, .isNext = true};
  const CheckpointCard card = CheckpointCardModel::describe(input, GuardTourConfig{}, kNow);
  EXPECT_EQ(card.title, s("Checkpoint"));
  EXPECT_DOUBLE_EQ(card.borderWidth, 1.4);
  EXPECT_EQ(card.border, 0xFFF59E0Bu);
}

QVariantMap route(qint64 id, const char* name, std::optional<QString> due) {
  QVariantMap map{{s("id"), id}, {s("name"), s(name)}};
  if (due) map.insert(s("overdue_at"), *due);
  return map;
}

QList<qint64> ids(const QList<QVariantMap>& routes) {
  QList<qint64> result;
  for (const QVariantMap& r : routes) result.append(r.value(s("id")).toLongLong());
  return result;
}

TEST(TourListLogicTest, SortsWithoutDueTimeFirstThenByTimeThenUnreadable) {
  const QList<QVariantMap> routes{route(1, "Ten", s("2026-03-07 10:00:00")), route(2, "Bad", s("tomorrow")),
                                  route(3, "None", std::nullopt), route(4, "Nine", s("2026-03-07 09:00:00")),
                                  route(5, "Empty", s(""))};
  EXPECT_EQ(ids(TourListLogic::filteredTours(routes, {})), (QList<qint64>{3, 5, 4, 1, 2}));
}

TEST(TourListLogicTest, FiltersByLowerCasedName) {
  const QList<QVariantMap> routes{route(1, "North Gate", std::nullopt), route(2, "South Yard", std::nullopt)};
  EXPECT_EQ(ids(TourListLogic::filteredTours(routes, s("gate"))), (QList<qint64>{1}));
  EXPECT_EQ(ids(TourListLogic::filteredTours(routes, s("nowhere"))), (QList<qint64>{}));
}

TEST(TourListLogicTest, DueTimeTexts) {
  const GuardTourConfig config;
  const QDateTime local(QDate(2025, 3, 14), QTime(9, 30));
  EXPECT_EQ(TourListLogic::convertToLocal(utcText(local), config), s("09:30 AM 03/14/25"));
  EXPECT_EQ(TourListLogic::convertToLocal(s("not a time"), config), s("Never"));
  EXPECT_EQ(TourListLogic::nextRunText(route(1, "A", std::nullopt), config), s("Never"));
}

TEST(TourPointsLogicTest, ElapsedText) {
  const std::pair<qint64, const char*> cases[] = {{0, "0m"}, {59, "59m"}, {60, "1h 0m"}, {125, "2h 5m"}};
  for (const auto& [minutes, text] : cases) EXPECT_EQ(TourPointsLogic::elapsedText(minutes), s(text));
}

ScannedMap statuses(std::initializer_list<std::pair<qint64, int>> values) {
  ScannedMap map;
  for (const auto& [id, value] : values) map.set(id, value);
  return map;
}

TEST(TourPointsLogicTest, MergeKeepsScansOfCheckpointsStillInTheTour) {
  const ScannedMap merged =
      TourPointsLogic::mergeStatuses(statuses({{1, 1}, {2, 0}, {3, 1}}), statuses({{1, 0}, {2, 0}, {4, 0}}));
  EXPECT_EQ(merged, statuses({{1, 1}, {2, 0}, {4, 0}}));
  EXPECT_EQ(merged.ids(), (QList<qint64>{1, 2, 4}));
}

TEST(TourPointsLogicTest, NextAllScannedAndSections) {
  const ScannedMap map = statuses({{1, 1}, {2, 0}, {3, 0}});
  EXPECT_EQ(TourPointsLogic::nextCheckpointId(map, true), 2);
  EXPECT_EQ(TourPointsLogic::nextCheckpointId(map, false), ScannedMap::kNoNextCheckpoint);
  EXPECT_FALSE(TourPointsLogic::allScanned(map));
  EXPECT_FALSE(TourPointsLogic::allScanned(ScannedMap{}));
  EXPECT_TRUE(TourPointsLogic::allScanned(statuses({{1, 1}})));
  EXPECT_EQ(TourPointsLogic::nextCheckpointId(statuses({{1, 1}}), true), ScannedMap::kNoNextCheckpoint);

  const QList<QVariantMap> points{{{s("id"), 1}, {s("name"), s("Lobby")}},
                                  {{s("id"), 2}, {s("name"), s("Loading dock")}},
                                  {{s("id"), 3}, {s("name"), s("Roof")}},
                                  {{s("id"), 9}, {s("name"), s("Not in the map")}}};
  EXPECT_EQ(ids(TourPointsLogic::section(points, map, false, {})), (QList<qint64>{2, 3, 9}));
  EXPECT_EQ(ids(TourPointsLogic::section(points, map, false, s("lo"))), (QList<qint64>{2}));
  EXPECT_EQ(ids(TourPointsLogic::section(points, map, true, {})), (QList<qint64>{1}));
  EXPECT_EQ(TourPointsLogic::scannedCount(map), 1);
  EXPECT_EQ(TourPointsLogic::unscannedCount(map), 2);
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
  EXPECT_EQ(light.lerp(dark, 1.0).roles[GtColors::surface].rgba(), dark[GtColors::surface].rgba());
  GtColors black;
  GtColors white;
  black.roles.fill(Qt::black);
  white.roles.fill(Qt::white);
  const QColor mid = black.lerp(white, 0.5)[GtColors::accentPurple];
  EXPECT_NEAR(mid.redF(), 0.5, 0.01);
  EXPECT_NEAR(mid.blueF(), 0.5, 0.01);

  GtTheme& theme = GtTheme::instance();
  theme.setColors(black);
  EXPECT_EQ(theme.colors(), black) << "an installed set is returned unchanged";
  theme.clearColors();
  EXPECT_EQ(theme.colors()[GtColors::background], QColor(0xFFF5F5F5));
}

}  // namespace
}  // namespace gt
