// The active tour's map: projecting GPS positions onto the map image, reading the stored forms
// of reference points, GPS texts and images, loading a map view from the database, the expected
// scan times, and the pins' geometry and painting.

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <cmath>
#include <utility>
#include <vector>

#include "guard_tour_feature/core/config/guard_tour_strings.h"
#include "guard_tour_feature/helpers/guard_tour_map_projection_helper.h"
#include "guard_tour_feature/helpers/text_literal.h"
#include "guard_tour_feature/presentation/guard_tour_location_tracker.h"
#include "guard_tour_feature/presentation/guard_tour_map_data.h"
#include "guard_tour_feature/presentation/guard_tour_map_pins.h"
#include "guard_tour_feature/repository/guard_tour_repository.h"
#include "guard_tour_feature/tests/guard_tour_test_support.h"

namespace gt {
namespace {

using gt::s;

// A site plan whose pixels map onto the earth by rotation, scale and offset: north is turned
// `degrees` clockwise on the image, one pixel is 1e-5 degrees.
struct Site {
  double degrees = 0;
  double latitude0 = 45.5;
  double longitude0 = -73.6;
  double perPixel = 1e-5;
  MapReferencePoint at(double x, double y) const {
    const double turn = degrees * M_PI / 180;
    // Image y grows southwards.
    const double east = x * std::cos(turn) + y * std::sin(turn);
    const double north = x * std::sin(turn) - y * std::cos(turn);
    return {x, y, latitude0 + north * perPixel, longitude0 + east * perPixel};
  }
};

void expectNear(const std::optional<QPointF>& place, std::optional<QPointF> expected, const char* label) {
  SCOPED_TRACE(label);
  ASSERT_EQ(place.has_value(), expected.has_value());
  if (!expected) return;
  EXPECT_NEAR(place->x(), expected->x(), 1e-3);
  EXPECT_NEAR(place->y(), expected->y(), 1e-3);
}

TEST(GuardTourMapProjectionTest, ProjectionTable) {
  const Site rotated{.degrees = 30};
  const Site northUp{};
  const MapReferencePoint target = rotated.at(800, 600);
  const MapReferencePoint northTarget = northUp.at(250, 420);
  // Pixels on one line, the widest pair being the first and the third.
  const QList<MapReferencePoint> collinear{northUp.at(0, 0), northUp.at(100, 100), northUp.at(400, 400)};
  struct Case {
    const char* label;
    QList<MapReferencePoint> points;
    double latitude;
    double longitude;
    std::optional<QPointF> expected;
  };
  const Case cases[] = {
      {"a rotated map is placed by the affine fit",
       {rotated.at(0, 0), rotated.at(1000, 0), rotated.at(0, 700)}, target.lat, target.lng, QPointF(800, 600)},
      {"a north-up map of 1e-5 degrees per pixel uses its first triple",
       {northUp.at(10, 10), northUp.at(900, 40), northUp.at(30, 650), northUp.at(990, 690)},
       northTarget.lat, northTarget.lng, QPointF(250, 420)},
      {"collinear pixels fall back to the widest pair",
       collinear, northTarget.lat, northTarget.lng, QPointF(250, 420)},
      {"two points use the two-point fit", {northUp.at(0, 0), northUp.at(1000, 700)}, northTarget.lat,
       northTarget.lng, QPointF(250, 420)},
      {"two points of equal latitude place nothing",
       {{0, 0, 45.5, -73.6}, {1000, 700, 45.5 + 5e-8, -73.5}}, 45.5, -73.55, std::nullopt},
      {"two points of equal longitude place nothing",
       {{0, 0, 45.5, -73.6}, {1000, 700, 45.4, -73.6}}, 45.45, -73.6, std::nullopt},
      {"one point places nothing", {northUp.at(0, 0)}, 45.5, -73.6, std::nullopt},
      {"a point with a NaN is left out", {northUp.at(0, 0), {NAN, 5, 45, -73}}, 45.5, -73.6, std::nullopt},
  };
  for (const Case& c : cases) {
    expectNear(GuardTourMapProjectionHelper::convertGpsToMap(c.points, c.latitude, c.longitude), c.expected, c.label);
  }

  // A rotated map read only by its widest pair would be placed elsewhere: the fit must not
  // fall back to it.
  const auto widest = GuardTourMapProjectionHelper::convertGpsToMapFromTwo(rotated.at(1000, 0), rotated.at(0, 700),
                                                                          target.lat, target.lng);
  ASSERT_TRUE(widest);
  EXPECT_GT(std::hypot(widest->x() - 800, widest->y() - 600), 100);
}

TEST(GuardTourMapProjectionTest, AffineFitRefusesDegenerateTriples) {
  const Site site{};
  // Pixels on one line.
  EXPECT_FALSE(GuardTourMapProjectionHelper::convertGpsToMapFromAffine3(site.at(0, 0), site.at(10, 10),
                                                                        site.at(20, 20), 45.5, -73.6));
  // Pixels spread out but the places on one line: the fit has no inverse, and the widest pair
  // (the second and the third) places the position.
  const MapReferencePoint a{0, 0, 45.0, -73.0};
  const MapReferencePoint b{100, 0, 45.001, -73.001};
  const MapReferencePoint c{0, 100, 45.002, -73.002};
  EXPECT_FALSE(GuardTourMapProjectionHelper::convertGpsToMapFromAffine3(a, b, c, 45.0005, -73.0005));
  const auto widest = GuardTourMapProjectionHelper::convertGpsToMapFromTwo(b, c, 45.0015, -73.0015);
  ASSERT_TRUE(widest);
  expectNear(GuardTourMapProjectionHelper::convertGpsToMap({a, b, c}, 45.0015, -73.0015), widest, "widest pair");
  // A degenerate first triple does not end the search: the next triple that fits answers (with
  // a and b, the triples of pixels on one line are skipped too).
  const MapReferencePoint target = site.at(300, 200);
  expectNear(GuardTourMapProjectionHelper::convertGpsToMap({a, b, c, site.at(0, 0), site.at(500, 0), site.at(0, 500)},
                                                           target.lat, target.lng),
             GuardTourMapProjectionHelper::convertGpsToMapFromAffine3(a, b, site.at(0, 500), target.lat, target.lng),
             "the first triple that fits");
}

QByteArray json(const QJsonArray& array) { return QJsonDocument(array).toJson(QJsonDocument::Compact); }

TEST(GuardTourMapProjectionTest, ReferencePointsInEveryStoredForm) {
  const QJsonArray array{
      QJsonObject{{s("point"), QJsonObject{{s("X"), 10}, {s("Y"), 20}, {s("IsEmpty"), false}}},
                  {s("ref_loc_lat"), 45.5}, {s("ref_loc_lng"), -73.6}},
      QJsonObject{{s("point"), QJsonObject{{s("x"), s(" 30.5 ")}, {s("y"), s("40")}}},
                  {s("ref_loc_lat"), s("45.4")}, {s("ref_loc_lng"), s("-73.5")}},
      // Left out: an empty point, a point without latitude, an unreadable number, not objects.
      QJsonObject{{s("point"), QJsonObject{{s("X"), 1}, {s("Y"), 2}, {s("IsEmpty"), true}}},
                  {s("ref_loc_lat"), 1}, {s("ref_loc_lng"), 2}},
      QJsonObject{{s("point"), QJsonObject{{s("X"), 1}, {s("Y"), 2}}}, {s("ref_loc_lng"), 2}},
      QJsonObject{{s("point"), QJsonObject{{s("X"), s("ten")}, {s("Y"), 2}}}, {s("ref_loc_lat"), 1}, {s("ref_loc_lng"), 2}},
      QJsonObject{{s("point"), s("10,20")}, {s("ref_loc_lat"), 1}, {s("ref_loc_lng"), 2}},
      42,
  };
  const QList<MapReferencePoint> expected{{10, 20, 45.5, -73.6}, {30.5, 40, 45.4, -73.5}};
  const QString plain = QString::fromUtf8(json(array));
  const QString inString = QString::fromUtf8(json(QJsonArray{plain})).mid(1).chopped(1);
  QString escaped = plain;
  escaped.replace(u',', s("0x2C"));
  struct Case {
    const char* label;
    QVariant stored;
    QList<MapReferencePoint> expected;
  };
  const Case cases[] = {
      {"plain JSON", plain, expected},
      {"JSON in a JSON string", inString, expected},
      {"Base64 of the JSON text", QString::fromLatin1(plain.toUtf8().toBase64()), expected},
      {"Base64 of the JSON string", QString::fromLatin1(inString.toUtf8().toBase64()), expected},
      {"commas written 0x2C", escaped, expected},
      {"blanks around", QString(s("  \n") + plain + s(" \n")), expected},
      {"already decoded", array.toVariantList(), expected},
      {"an object, not a list", s("{\"point\": {}}"), {}},
      {"unreadable text", s("not json at all"), {}},
      {"empty", s("   "), {}},
      {"none", QVariant(), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GuardTourMapProjectionHelper::parseReferencePoints(c.stored), c.expected) << c.label;
  }
}

TEST(GuardTourMapProjectionTest, GpsTexts) {
  const std::optional<QList<double>> place = QList<double>{45.5, -73.6};
  struct Case {
    QVariant text;
    std::optional<QList<double>> expected;
  };
  const Case cases[] = {
      {s("45.5,-73.6"), place},         {s(" 45.5 , -73.6 "), place}, {s("45.5;-73.6"), place},
      {s("45.5 0x2C -73.6"), place},    {s("45.5,-73.6,3"), std::nullopt}, {s("45.5"), std::nullopt},
      {s("north,west"), std::nullopt},  {s(""), std::nullopt},           {QVariant(), std::nullopt},
      {s("45.5;-73.6;1"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(GuardTourMapProjectionHelper::parseGps(c.text), c.expected) << c.text.toString().toStdString();
}

TEST(GuardTourMapProjectionTest, CheckpointHelpers) {
  ScannedMap statuses;
  statuses.set(3, 1);
  statuses.set(1, 0);
  statuses.set(2, 0);
  EXPECT_EQ(GuardTourCheckpointMapHelper::getNextCheckpointId(true, statuses), 1);
  EXPECT_EQ(GuardTourCheckpointMapHelper::getNextCheckpointId(false, statuses), -1);
  statuses.set(1, 1);
  statuses.set(2, 1);
  EXPECT_EQ(GuardTourCheckpointMapHelper::getNextCheckpointId(true, statuses), -1);
  EXPECT_TRUE(GuardTourCheckpointMapHelper::isScanned(statuses, 3));
  EXPECT_FALSE(GuardTourCheckpointMapHelper::isScanned(statuses, 9));
  EXPECT_FALSE(GuardTourCheckpointMapHelper::isScanned(statuses, std::nullopt));
  EXPECT_EQ(GuardTourCheckpointMapHelper::checkpointName({{s("name"), s("  Gate 3 ")}}, s("Checkpoint")), s("Gate 3"));
  EXPECT_EQ(GuardTourCheckpointMapHelper::checkpointName({{s("name"), s("  ")}}, s("Checkpoint")), s("Checkpoint"));
}

// --- images -------------------------------------------------------------------------------------

QByteArray png(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(0x33, 0x66, 0x99));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST(GuardTourMapImageTest, ImageBytesInEveryStoredForm) {
  const QByteArray file = png(40, 30);
  const QString base64 = QString::fromLatin1(file.toBase64());
  QVariantList values;
  for (const char byte : file) values.append(int(quint8(byte)));
  QString wrapped = base64;
  for (qsizetype at = 76; at < wrapped.size(); at += 77) wrapped.insert(at, u'\n');
  struct Case {
    const char* label;
    QVariant stored;
    std::optional<QByteArray> expected;
  };
  const Case cases[] = {
      {"bytes", file, file},
      {"a list of byte values", values, file},
      {"Base64", base64, file},
      {"Base64 wrapped in lines", wrapped, file},
      {"a data URL", QString(s("data:image/png;base64,") + base64), file},
      {"Base64 of Base64", QString::fromLatin1(base64.toLatin1().toBase64()), file},
      {"a data URL of Base64 of Base64",
       QString(s("data:text/plain;base64,") + QString::fromLatin1(base64.toLatin1().toBase64())), file},
      {"not Base64", s("*** not an image ***"), std::nullopt},
      {"blank", s("  "), std::nullopt},
      {"none", QVariant(), std::nullopt},
      {"a number", 42, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(GuardTourMapData::extractImageBytes(c.stored), c.expected) << c.label;

  EXPECT_EQ(GuardTourMapData::decodeImageSize(file), QSizeF(40, 30));
  EXPECT_EQ(GuardTourMapData::decodeImageSize(file.left(file.size() / 2)), std::nullopt) << "a cut file";
  EXPECT_EQ(GuardTourMapData::decodeImageSize(QByteArray("GIF89a garbage")), std::nullopt);
  // Short, padded wrongly or with foreign characters: not Base64 worth a second decoding.
  for (const char* text : {"QUJD", "QUJDREVGR0hJSktMTU5PUA==", "QUJDREVGR0hJSktMTU5PUA=", "QUJD REVGR0hJSktMTU5P"}) {
    EXPECT_EQ(GuardTourMapData::looksLikeBase64(s(text)), std::string(text) == "QUJDREVGR0hJSktMTU5PUA==") << text;
  }
}

// --- loading a map view ---------------------------------------------------------------------------

class GuardTourMapLoadTest : public testing::GuardTourDatabaseTest {
 protected:
  void SetUp() override {
    GuardTourDatabaseTest::SetUp();
    repository_ = std::make_shared<GuardTourRepository>(adapter());
    insertRow(s("guard_tour_routes"), {{s("id"), qint64{1}}, {s("name"), s("Mapped")}, {s("order_type"), qint64{1}},
                                       {s("primary_map_view_id"), qint64{5}}});
    insertRow(s("guard_tour_routes"), {{s("id"), qint64{2}}, {s("name"), s("Plain")}, {s("order_type"), qint64{0}}});
    insertRow(s("map_views"), {{s("id"), qint64{5}}, {s("map_id"), qint64{7}}});
  }
  void insertMap(const QVariant& image) {
    const QJsonArray references{
        QJsonObject{{s("point"), QJsonObject{{s("X"), 0}, {s("Y"), 0}}}, {s("ref_loc_lat"), 45.5}, {s("ref_loc_lng"), -73.6}},
        QJsonObject{{s("point"), QJsonObject{{s("X"), 100}, {s("Y"), 0}}}, {s("ref_loc_lat"), 45.5}, {s("ref_loc_lng"), -73.599}},
        QJsonObject{{s("point"), QJsonObject{{s("X"), 0}, {s("Y"), 100}}}, {s("ref_loc_lat"), 45.499}, {s("ref_loc_lng"), -73.6}},
    };
    insertRow(s("maps"), {{s("id"), qint64{7}}, {s("ba_image"), image},
                          {s("reference_points"), QString::fromUtf8(json(references))}});
  }
  void insertPin(qint64 id, qint64 record, const QVariant& x, const QVariant& y) {
    insertRow(s("map_view_objects"), {{s("id"), id}, {s("map_view_id"), qint64{5}}, {s("record_id"), record},
                                      {s("map_loc_x"), x}, {s("map_loc_y"), y}});
  }
  static QVariantMap point(qint64 id, const QVariant& mapView, const QString& gps) {
    return {{s("id"), id}, {s("name"), QString(s("CP ") + QString::number(id))}, {s("primary_map_view_id"), mapView},
            {s("gps"), gps}};
  }
  GuardTourMapLoad load(qint64 tourId, const QList<QVariantMap>& points) {
    return QCoro::waitFor(GuardTourMapData::loadImageMapData(repository_, tourId, points));
  }

  std::shared_ptr<GuardTourRepository> repository_;
};

TEST_F(GuardTourMapLoadTest, EachWayALoadEndsWritesItsDiagnosis) {
  const QList<QVariantMap> points{point(1, qint64{5}, s("45.4995,-73.5995")), point(2, s("9"), s("")),
                                  point(3, s("junk"), s(""))};
  GuardTourMapLoad result = load(2, points);
  EXPECT_FALSE(result.loaded);
  EXPECT_EQ(result.debugText, s("Map debug: routeMapViewId=null, checkpointMapViewIds=5,9"));
  EXPECT_EQ(load(2, {}).debugText, s("Map debug: routeMapViewId=null, checkpointMapViewIds=none"));

  result = load(1, points);
  EXPECT_EQ(result.debugText,
            s("Map debug: selectedMapViewId=5, routeMapViewId=5, checkpointMapViewIds=5,9, mapRow=missing"));
  EXPECT_EQ(result.selectedMapViewId, 5);

  insertMap(QVariant());
  EXPECT_EQ(load(1, points).debugText,
            s("Map debug: selectedMapViewId=5, mapRow=found, ba_image=empty, mapWidth=null, mapHeight=null"));
  file().execute(s("UPDATE maps SET ba_image = 'bm90IGFuIGltYWdl' WHERE id = 7"));
  result = load(1, points);
  EXPECT_FALSE(result.loaded);
  EXPECT_EQ(result.debugText, s("Map debug: selectedMapViewId=5, decode_failed=true, imageBytes=12"));
  EXPECT_EQ(result.referencePoints.size(), 3) << "the reference points are read before the image";
}

TEST_F(GuardTourMapLoadTest, StoredPinsWinAndGpsFillsAMapViewWithoutThem) {
  insertMap(QString::fromLatin1(png(1000, 700).toBase64()));
  const QList<QVariantMap> points{point(1, qint64{5}, s("45.4995,-73.5995")), point(2, qint64{5}, s("45.4999;-73.5999")),
                                  point(3, qint64{6}, s("45.4995,-73.5995")), point(4, qint64{5}, s(""))};
  GuardTourMapLoad result = load(1, points);
  ASSERT_TRUE(result.loaded) << result.debugText.toStdString();
  EXPECT_EQ(result.image.size(), QSize(1000, 700));
  // No stored pins: each checkpoint of this map view with a GPS text is projected.
  ASSERT_EQ(result.checkpointOffsets.size(), 2);
  EXPECT_NEAR(result.checkpointOffsets.value(1).x(), 50, 1e-6);
  EXPECT_NEAR(result.checkpointOffsets.value(1).y(), 50, 1e-6);
  EXPECT_NEAR(result.checkpointOffsets.value(2).x(), 10, 1e-6);
  EXPECT_EQ(result.debugText.section(u',', 1), s(" imageBytes=") + QString::number(result.imageBytes.size()) +
                                                  s(", mapObjects=0, checkpointOffsets=2"));

  // Stored pins: only theirs, a later row of an id replacing an earlier one, unreadable ones
  // left out.
  insertPin(1, 2, s("300"), s("400"));
  insertPin(2, 2, s("310.5"), s("410"));
  insertPin(3, 3, s("x"), s("1"));
  insertPin(4, 99, s("1"), s("1"));
  result = load(1, points);
  ASSERT_TRUE(result.loaded);
  EXPECT_EQ(result.checkpointOffsets, (QHash<qint64, QPointF>{{2, QPointF(310.5, 410)}}));
  EXPECT_TRUE(result.debugText.endsWith(s(", mapObjects=3, checkpointOffsets=1")));

  // The fields: a failed load keeps the image and places of the last good one.
  GuardTourMapData data;
  data.apply(result);
  file().execute(s("UPDATE maps SET ba_image = NULL WHERE id = 7"));
  data.apply(load(1, points));
  EXPECT_EQ(data.imageWidth(), 1000);
  EXPECT_EQ(data.checkpointMapOffsets().size(), 1);
  EXPECT_TRUE(data.mapDebugText().contains(s("ba_image=empty")));
  // Pins of other checkpoints come from GPS when the map is drawn.
  EXPECT_EQ(data.buildGpsOffsetsForMapView(5, {2}, points).keys(), QList<qint64>{1});
  EXPECT_TRUE(data.buildGpsOffsetsForMapView(std::nullopt, {}, points).isEmpty());
  // The user's place: only while the map is shown, and only a position that projects.
  EXPECT_FALSE(data.updateUserMapOffset(45.4995, -73.5995, false));
  EXPECT_TRUE(data.updateUserMapOffset(45.4995, -73.5995, true));
  EXPECT_NEAR(data.userMapOffset()->x(), 50, 1e-6);
}

TEST_F(GuardTourMapLoadTest, AnImageTooLargeToDecodeIsAFailedLoadNotACrash) {
  // A picture whose header claims 40000 × 40000 pixels: far past the image reader's allocation
  // limit.
  const QByteArray huge = QByteArray("P6\n40000 40000\n255\n") + QByteArray(64, '\x7f');
  insertMap(QString::fromLatin1(huge.toBase64()));
  const GuardTourMapLoad result = load(1, {point(1, qint64{5}, s(""))});
  EXPECT_FALSE(result.loaded);
  EXPECT_EQ(result.debugText, s("Map debug: selectedMapViewId=5, decode_failed=true, imageBytes=") +
                                  QString::number(huge.size()));
}

// --- expected times ------------------------------------------------------------------------------

TEST(GuardTourArrivalTimesTest, DurationsAndFrequencies) {
  struct Duration {
    qint64 ms;
    const char* text;
  };
  const Duration durations[] = {{0, "<1 min"},           {59'999, "<1 min"},          {(59 * 60 + 59) * 1000, "59 min"},
                                {60 * 60'000, "1 hr"},   {61 * 60'000, "1 hr 1 min"}, {65 * 60'000, "1 hr 5 min"},
                                {120 * 60'000, "2 hr"},  {45 * 60'000, "45 min"}};
  for (const Duration& d : durations) EXPECT_EQ(GuardTourArrivalTimes::formatDuration(d.ms, s("en")), s(d.text)) << d.ms;
  EXPECT_EQ(GuardTourArrivalTimes::formatDuration(61 * 60'000, s("de")),
            s("1 ") + GuardTourStrings::get(s("de"), s("gt_hours_short")) + s(" 1 ") +
                GuardTourStrings::get(s("de"), s("gt_minutes_short")));

  struct Frequency {
    std::optional<QString> text;
    std::optional<qint64> minutes;
  };
  const Frequency frequencies[] = {
      {s("ByHour;2"), 120},         {s("bymin;15"), 15},         {s("every BYDAY;1 please"), 1440},
      {s("byweek;1"), 10080},       {s("ByMonth;2"), 86400},     {s("bysec;30"), std::nullopt},
      {s("bymin;0"), std::nullopt}, {s("byday;"), std::nullopt}, {s("byhour; 2"), std::nullopt},
      {s(""), std::nullopt},        {std::nullopt, std::nullopt}, {s("bymonth;99999999999999999"), std::nullopt},
  };
  for (const Frequency& f : frequencies) {
    EXPECT_EQ(GuardTourArrivalTimes::parseAlertFrequencyMinutes(f.text), f.minutes) << f.text.value_or(s("(none)")).toStdString();
  }
}

TEST(GuardTourArrivalTimesTest, ArrivalsChainFromTheOpeningAndTheLabelsSaySo) {
  const QDateTime opened(QDate(2026, 3, 2), QTime(8, 0));
  const QList<QVariantMap> points{
      {{s("id"), qint64{1}}, {s("name"), s("Lobby")}, {s("seconds_to_next"), qint64{300}}},
      {{s("id"), qint64{2}}, {s("name"), s(" Gate 3 ")}, {s("seconds_to_next"), s("600")}},
      // No usable seconds: the alert frequency stands in.
      {{s("id"), qint64{3}}, {s("name"), s("Dock")}, {s("seconds_to_next"), s("soon")}, {s("alert_frequency"), s("ByMin;5")}},
      // Seconds have no fallback: this one and every later one has no time.
      {{s("id"), qint64{4}}, {s("name"), s("Roof")}, {s("alert_frequency"), s("bysec;10")}},
      {{s("id"), qint64{5}}, {s("name"), s("Yard")}, {s("seconds_to_next"), qint64{60}}},
  };
  const std::optional<QDateTime> none;
  const std::optional<QDateTime> expected[] = {opened.addSecs(300), opened.addSecs(900), opened.addSecs(1200), none, none};
  for (qsizetype i = 0; i < points.size(); ++i) {
    EXPECT_EQ(GuardTourArrivalTimes::expectedArrivalForCheckpoint(points, i, opened), expected[i]) << i;
  }
  EXPECT_EQ(GuardTourArrivalTimes::expectedArrivalForCheckpoint(points, -1, opened), none);
  EXPECT_EQ(GuardTourArrivalTimes::expectedArrivalForCheckpoint(points, 5, opened), none);

  const QDateTime now = opened.addSecs(27 * 60);
  EXPECT_EQ(GuardTourArrivalTimes::timeToCheckpointLabel(points, 2, 1, opened, now, s("en")), s("Overdue by 12 min"));
  EXPECT_EQ(GuardTourArrivalTimes::timeToCheckpointLabel(points, 2, 1, opened, opened, s("en")), s("Expected in 15 min"));
  EXPECT_EQ(GuardTourArrivalTimes::timeToCheckpointLabel(points, 4, 3, opened, now, s("en")), std::nullopt);
  EXPECT_EQ(GuardTourArrivalTimes::timeToCheckpointLabel(points, std::nullopt, 1, opened, now, s("en")), std::nullopt);
  EXPECT_EQ(GuardTourArrivalTimes::timeToNextLabel(points, 2, opened, now, s("en")), s("Gate 3 overdue by 12 min"));
  EXPECT_EQ(GuardTourArrivalTimes::timeToNextLabel(points, 1, opened, opened, s("en")), s("Lobby expected in 5 min"));
  EXPECT_EQ(GuardTourArrivalTimes::timeToNextLabel(points, 4, opened, now, s("en")), std::nullopt);
  EXPECT_EQ(GuardTourArrivalTimes::timeToNextLabel(points, -1, opened, now, s("en")), std::nullopt);
  EXPECT_EQ(GuardTourArrivalTimes::timeToNextLabel(points, 9, opened, now, s("en")), std::nullopt);
  EXPECT_EQ(GuardTourArrivalTimes::checkpointNameById(points, 0), s("--"));
  EXPECT_EQ(GuardTourArrivalTimes::checkpointNameById(points, 9), s("--"));

  // A route without times: every arrival is the opening, overdue by under a minute at once.
  const QList<QVariantMap> untimed{{{s("id"), qint64{1}}, {s("seconds_to_next"), qint64{0}}, {s("alert_frequency"), s("ByHour;1")}}};
  EXPECT_EQ(GuardTourArrivalTimes::timeToCheckpointLabel(untimed, 1, 0, opened, opened.addMSecs(10), s("en")),
            s("Overdue by <1 min"));
}

// --- pins ------------------------------------------------------------------------------------------

TEST(GuardTourMapPinTest, GeometryAtEachZoom) {
  const QString forty(40, u'W');
  struct Case {
    double mapScale;
    double scale;
    double width;
    double tipOffset;
  };
  // A 40-character name: 6.2·40 + 20 = 268, cut to 170 at every scale.
  const Case cases[] = {{1, 1, 170, 160},          {2, 0.39229, 66.69, 56.69}, {2.5, 0.29026, 49.34, 39.34},
                        {3, 0.28, 47.6, 37.6},       {0.5, 1, 170, 160}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mapScale);
    const GuardTourMapPin pin = GuardTourMapPin::place(990, 300, 1000, forty, c.mapScale);
    EXPECT_NEAR(pin.scale, c.scale, 1e-4);
    EXPECT_NEAR(pin.width, c.width, 0.01);
    // Near the right edge the pin slides left (its tip offset grows to 10 short of its width)
    // and the tip still points at the checkpoint.
    EXPECT_NEAR(pin.tipOffset, c.tipOffset, 0.01);
    EXPECT_NEAR(pin.left + pin.tipOffset * pin.scale, 990, 1e-9);
    EXPECT_FALSE(pin.tipAtTop);
    EXPECT_NEAR(pin.top, 300 - 31 * pin.scale, 1e-9);
  }
  EXPECT_NEAR(GuardTourMapPin::pinScale(2.57), 0.28, 0.001);
  // Away from the edge the tip sits 10 from the pin's left.
  EXPECT_EQ(GuardTourMapPin::place(100, 300, 1000, forty, 1).tipOffset, 10);
  // Short and empty names keep the smallest width.
  EXPECT_EQ(GuardTourMapPin::estimatePinWidth(s("Gate"), 1), 74);
  EXPECT_NEAR(GuardTourMapPin::estimatePinWidth(s("  "), 1), 6.2 * 9 + 20, 1e-9);

  // The hanging rule: a point nearer the top than the pin's height hangs its pin below.
  for (const auto& [y, mapScale, hangs] : {std::tuple{30.0, 1.0, true}, std::tuple{31.0, 1.0, false},
                                           std::tuple{12.0, 2.0, true}, std::tuple{13.0, 2.0, false},
                                           std::tuple{8.9, 2.5, true}, std::tuple{9.0, 2.5, false}}) {
    const GuardTourMapPin pin = GuardTourMapPin::place(500, y, 1000, s("Gate"), mapScale);
    EXPECT_EQ(pin.tipAtTop, hangs) << y << " at " << mapScale;
    EXPECT_EQ(pin.top, hangs ? y : y - 31 * pin.scale);
  }
  EXPECT_EQ(GuardTourMapPin::statusColour(true, true), GuardTourMapPin::kScanned);
  EXPECT_EQ(GuardTourMapPin::statusColour(false, true), GuardTourMapPin::kNext);
  EXPECT_EQ(GuardTourMapPin::statusColour(false, false), GuardTourMapPin::kUnscanned);
}

// The lowest (or highest, for a hanging pin) opaque row of the painted pin, and its column.
QPoint tipPixel(const QImage& image, bool atTop) {
  for (int step = 0; step < image.height(); ++step) {
    const int row = atTop ? step : image.height() - 1 - step;
    int first = -1, last = -1;
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, row);
      // The pin, not its translucent shadow.
      if (pixel.alpha() > 200) {
        if (first < 0) first = x;
        last = x;
      }
    }
    if (first >= 0) return QPoint((first + last) / 2, row);
  }
  return {-1, -1};
}

TEST(GuardTourMapPinTest, APaintedPinPointsAtItsCheckpoint) {
  struct Case {
    double x, y, mapScale;
    bool selected;
  };
  for (const Case& c : {Case{990, 300, 1, false}, Case{500, 10, 1, true}, Case{120, 400, 2, false}, Case{980, 5, 1, false}}) {
    SCOPED_TRACE(QStringLiteral("%1,%2 at %3").arg(c.x).arg(c.y).arg(c.mapScale).toStdString());
    const GuardTourMapPin pin = GuardTourMapPin::place(c.x, c.y, 1000, s("North fence"), c.mapScale);
    // As the painter draws it at the pin's scale, and as the map item draws it: at unit scale,
    // then scaled.
    for (const bool unit : {false, true}) {
      SCOPED_TRACE(unit ? "unit scale" : "pin scale");
      QImage map(1000, 700, QImage::Format_ARGB32_Premultiplied);
      map.fill(Qt::transparent);
      QPainter painter(&map);
      painter.translate(pin.left, pin.top);
      if (unit) {
        painter.scale(pin.scale, pin.scale);
        MessagePinPainter::forUnitPin(GuardTourMapPin::kUnscanned, c.selected, pin.tipAtTop, pin.tipOffset, pin.scale)
            .paint(painter, QSizeF(GuardTourMapPin::estimatePinWidth(s("North fence"), 1), 30));
      } else {
        MessagePinPainter::forPin(GuardTourMapPin::kUnscanned, c.selected, pin.tipAtTop, pin.tipOffset, pin.scale)
            .paint(painter, QSizeF(pin.width, pin.height));
      }
      painter.end();
      const QPoint tip = tipPixel(map, pin.tipAtTop);
      EXPECT_NEAR(tip.x(), c.x, 1.5);
      EXPECT_NEAR(tip.y(), c.y, 2);
      // The body carries the status colour.
      const QPointF middle(pin.left + pin.width / 2, pin.top + (pin.tipAtTop ? 6 + 12 : 12) * pin.scale);
      EXPECT_EQ(map.pixelColor(middle.toPoint()).rgba(), GuardTourMapPin::kUnscanned);
    }
  }
  // Repainted only when a value changes.
  const MessagePinPainter one = MessagePinPainter::forPin(GuardTourMapPin::kNext, false, false, 10, 1);
  EXPECT_FALSE(one.shouldRepaint(MessagePinPainter::forPin(GuardTourMapPin::kNext, false, false, 10, 1)));
  EXPECT_TRUE(one.shouldRepaint(MessagePinPainter::forPin(GuardTourMapPin::kNext, true, false, 10, 1)));
  EXPECT_EQ(MessagePinPainter::forPin(GuardTourMapPin::kNext, true, false, 10, 0.28).borderWidth, 1.5);
  EXPECT_NEAR(MessagePinPainter::forPin(GuardTourMapPin::kNext, false, false, 10, 0.28).borderWidth, 0.8, 1e-9);
  // At unit scale the border, shown scaled, keeps its width on the pin; a zoom that does not
  // reach the border's lower limit repaints nothing.
  EXPECT_NEAR(MessagePinPainter::forUnitPin(GuardTourMapPin::kNext, false, false, 10, 0.28).borderWidth * 0.28, 0.8, 1e-9);
  for (const double scale : {1.0, 0.8, 0.6, 0.45}) {
    EXPECT_FALSE(MessagePinPainter::forUnitPin(GuardTourMapPin::kNext, false, false, 10, scale)
                     .shouldRepaint(MessagePinPainter::forUnitPin(GuardTourMapPin::kNext, false, false, 10, 0.6)))
        << scale;
  }
}

// Pins of one look in a window, as the map shows them: each drawn exactly as the painter paints
// it, the look painted once however many pins share it.
TEST(GuardTourMapPinTest, PinsThatLookAlikeShareOnePainting) {
  struct Pin {
    QPointF place;
    QRgb fill;
    bool selected;
    double width;
  };
  // The first two look alike; the others differ in colour, in selection, in width.
  const Pin pins[] = {{{10, 10}, GuardTourMapPin::kUnscanned, false, 106.8},
                      {{150, 10}, GuardTourMapPin::kUnscanned, false, 106.8},
                      {{10, 60}, GuardTourMapPin::kScanned, false, 106.8},
                      {{150, 60}, GuardTourMapPin::kUnscanned, true, 106.8},
                      {{10, 110}, GuardTourMapPin::kUnscanned, false, 150}};
  const auto show = [&pins](QQuickWindow& window) {
    window.resize(320, 160);
    window.setColor(Qt::white);
    std::vector<MessagePinItem*> items;
    for (const Pin& pin : pins) {
      auto* item = new MessagePinItem(window.contentItem());
      item->setPosition(pin.place);
      item->setSize(QSizeF(pin.width, 30));
      item->setFillColour(QColor::fromRgba(pin.fill));
      item->setSelected(pin.selected);
      item->setPinScale(0.9);
      items.push_back(item);
    }
    return items;
  };
  // The window's pins as the painter paints each at `scale`.
  const auto expectPaintersPins = [&pins](const QImage& shown, double scale) {
    for (const Pin& pin : pins) {
      SCOPED_TRACE(QStringLiteral("pin at %1,%2").arg(pin.place.x()).arg(pin.place.y()).toStdString());
      // The painter's pin over the window's white.
      QImage alone(qRound(pin.width), 30, QImage::Format_ARGB32_Premultiplied);
      alone.fill(Qt::transparent);
      QPainter painter(&alone);
      MessagePinPainter::forUnitPin(pin.fill, pin.selected, false, 10, scale).paint(painter, QSizeF(pin.width, 30));
      painter.end();
      QImage expected(alone.size(), QImage::Format_RGB32);
      expected.fill(Qt::white);
      painter.begin(&expected);
      painter.drawImage(0, 0, alone);
      painter.end();
      const QImage drawn = shown.copy(QRect(pin.place.toPoint(), expected.size())).convertToFormat(expected.format());
      EXPECT_TRUE(drawn == expected) << "the window's pin is not the painter's";
    }
  };
  QQuickWindow window;
  const std::vector<MessagePinItem*> items = show(window);
  // Painted at the scale on a look of its own: four looks, four paintings.
  quint64 painted = MessagePinItem::picturesPainted();
  expectPaintersPins(window.grabWindow(), 0.9);
  EXPECT_EQ(MessagePinItem::picturesPainted() - painted, 4u);

  // A zoom step that keeps the border's width paints nothing; another window paints its own.
  for (MessagePinItem* item : items) item->setPinScale(0.8);
  painted = MessagePinItem::picturesPainted();
  window.grabWindow();
  EXPECT_EQ(MessagePinItem::picturesPainted(), painted);
  {
    QQuickWindow other;
    show(other);
    other.grabWindow();
    EXPECT_EQ(MessagePinItem::picturesPainted() - painted, 4u);
  }

  // Past the border's lower limit its width at unit scale follows the zoom: zoom steps that move
  // it by less than a quarter point share the looks painted at the first of them (the selected
  // pin's wider border moves on faster). The smallest pins are painted as the painter paints them.
  for (const auto& [scale, paintings] : {std::pair{0.35, 4u}, std::pair{0.34, 0u}, std::pair{0.33, 1u},
                                         std::pair{0.3, 4u}, std::pair{0.28, 4u}, std::pair{0.3, 4u}}) {
    SCOPED_TRACE(scale);
    for (MessagePinItem* item : items) item->setPinScale(scale);
    painted = MessagePinItem::picturesPainted();
    const QImage shown = window.grabWindow();
    EXPECT_EQ(MessagePinItem::picturesPainted() - painted, paintings);
    if (scale == 0.28) expectPaintersPins(shown, scale);
  }
}

TEST(GuardTourMapPinTest, TheImageFitsItsSpace) {
  // A 1000 × 700 image (also the size assumed without one) in a tall space: room above and
  // below for the status box and the card.
  GuardTourMapFit fit = GuardTourMapFit::fit(400, 1000, std::nullopt, std::nullopt);
  EXPECT_NEAR(fit.height, 280, 1e-9);
  EXPECT_NEAR(fit.width, 400, 1e-9);
  EXPECT_NEAR(fit.bottomEdge, 640, 1e-9);
  EXPECT_TRUE(fit.showStatusBox);
  EXPECT_TRUE(fit.showCard);
  // A wide space: the image fills its height, no room for either.
  fit = GuardTourMapFit::fit(1280, 600, 1000, 700);
  EXPECT_NEAR(fit.height, 600, 1e-9);
  EXPECT_EQ(fit.freeHeight, 0);
  EXPECT_FALSE(fit.showStatusBox);
  EXPECT_FALSE(fit.showCard);
  // 55 free: no status box; 83 under the image: no card.
  EXPECT_FALSE(GuardTourMapFit::fit(1000, 755, 1000, 700).showStatusBox);
  EXPECT_TRUE(GuardTourMapFit::fit(1000, 756, 1000, 700).showStatusBox);
  EXPECT_FALSE(GuardTourMapFit::fit(1000, 700 + 2 * 83, 1000, 700).showCard);
  EXPECT_TRUE(GuardTourMapFit::fit(1000, 700 + 2 * 84, 1000, 700).showCard);
}

// --- the user's position ------------------------------------------------------------------------------

// A position source whose answers the test gives by hand.
class ScriptedPositionSource : public GuardTourPositionSource {
 public:
  bool enabled = true;
  bool permitted = true;
  int permissionRequests = 0;
  std::function<void(std::optional<GuardTourPosition>)> pendingCurrent;
  PositionHandler stream;
  std::function<void()> lost;

  bool isLocationServiceEnabled() const override { return enabled; }
  bool ensurePermission() override {
    ++permissionRequests;
    return permitted;
  }
  void requestCurrentPosition(std::function<void(std::optional<GuardTourPosition>)> done) override {
    pendingCurrent = std::move(done);
  }
  std::shared_ptr<void> watchPositions(PositionHandler handler, std::function<void()> whenLost) override {
    stream = std::move(handler);
    lost = std::move(whenLost);
    return std::shared_ptr<void>(new int(0), [this](int* handle) {
      delete handle;
      stream = nullptr;
    });
  }
};

TEST(GuardTourLocationTrackerTest, FollowsMovesOfTwoMetresUntilStopped) {
  auto source = std::make_shared<ScriptedPositionSource>();
  QList<double> latitudes;
  int lost = 0;
  GuardTourLocationTracker tracker(
      source, [&latitudes](const GuardTourPosition& p) { latitudes << p.latitude; }, [&lost] { ++lost; });
  ASSERT_TRUE(tracker.start());
  EXPECT_TRUE(tracker.isTracking());
  ASSERT_TRUE(source->stream);
  // 1e-5 degrees of latitude is about 1.1 m.
  for (const double latitude : {45.50000, 45.50001, 45.50002, 45.50003, 45.50010}) source->stream({latitude, -73.6});
  EXPECT_EQ(latitudes, (QList<double>{45.50000, 45.50002, 45.50010}));
  source->pendingCurrent(GuardTourPosition{45.4, -73.6});
  source->pendingCurrent(std::nullopt);
  EXPECT_EQ(latitudes.last(), 45.4) << "the first fix, however late, is shown";

  // A restart forgets the last position; answers of the earlier tracking go nowhere.
  auto stale = source->pendingCurrent;
  ASSERT_TRUE(tracker.start());
  stale(GuardTourPosition{1, 1});
  source->stream({45.50010, -73.6});
  EXPECT_EQ(latitudes.last(), 45.50010);
  EXPECT_EQ(latitudes.size(), 5);
  EXPECT_TRUE(tracker.isTracking());
  source->lost();
  EXPECT_EQ(lost, 1) << "a source that delivers nothing says so";
  EXPECT_FALSE(tracker.isTracking());
  const std::function<void()> staleLost = source->lost;
  ASSERT_TRUE(tracker.start());
  tracker.stop();
  EXPECT_FALSE(tracker.isTracking());
  EXPECT_FALSE(source->stream) << "stopping drops the stream";
  source->pendingCurrent(GuardTourPosition{2, 2});
  staleLost();
  EXPECT_EQ(latitudes.size(), 5);
  EXPECT_EQ(lost, 1);

  EXPECT_NEAR(PositionDistanceFilter::distanceMetres({45.5, -73.6}, {45.5, -73.59}), 779.6, 1);
}

TEST(GuardTourLocationTrackerTest, NoServiceOrNoPermissionFollowsNothing) {
  auto source = std::make_shared<ScriptedPositionSource>();
  GuardTourLocationTracker tracker(source, [](const GuardTourPosition&) { FAIL() << "a position went through"; });
  source->enabled = false;
  EXPECT_FALSE(tracker.start());
  EXPECT_EQ(source->permissionRequests, 0);
  source->enabled = true;
  source->permitted = false;
  EXPECT_FALSE(tracker.start());
  EXPECT_FALSE(source->stream);
  EXPECT_FALSE(source->pendingCurrent);
  GuardTourLocationTracker none(nullptr, [](const GuardTourPosition&) {});
  EXPECT_FALSE(none.start());
}

}  // namespace
}  // namespace gt
