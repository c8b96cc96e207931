// The guard-tour records read from loosely typed rows: the parse rules, positions, map forms,
// value equality and the incident enumerations.

#include <QSet>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <cmath>

#include "guard_tour_feature/data/models/checkpoint_model.h"
#include "guard_tour_feature/data/models/guard_tour_checkpoint_model.h"
#include "guard_tour_feature/data/models/guard_tour_route_model.h"
#include "guard_tour_feature/data/models/incident_model.h"
#include "guard_tour_feature/helpers/constants/incident_enums.h"

namespace gt {
namespace {

// Lays extra over the two fields that a readable checkpoint row needs, id 1 and name "Gate".
// QVariantMap::insert replaces the value of a key that is already there, so a case can also
// override id or name, as RowTable does with id "17".
QVariantMap checkpointRow(QVariantMap extra) {
  QVariantMap row{{QStringLiteral("id"), qint64{1}}, {QStringLiteral("name"), QStringLiteral("Gate")}};
  for (auto it = extra.begin(); it != extra.end(); ++it) row.insert(it.key(), it.value());
  return row;
}

// Both parsers answer std::nullopt instead of throwing, and parseInt is the stricter one. It takes
// integers and texts that spell an integer, with blanks around them allowed, but refuses a real
// even when it is whole: 17.0 and "17.0" give no integer, while parseDouble reads both as 17.0.
// Booleans and byte arrays are refused by both, although QVariant itself would convert them to
// numbers, so the parsers have to look at the stored type first.
TEST(BaseModelParseTest, IntegersAndRealsFromLooseValues) {
  struct Case {
    const char* label;
    QVariant value;
    std::optional<qint64> asInt;
    std::optional<double> asDouble;
  };
  const Case cases[] = {
      {"integer", qint64{17}, 17, 17.0},
      {"int", 17, 17, 17.0},
      {"text integer", QStringLiteral("17"), 17, 17.0},
      {"text with blanks", QStringLiteral(" -4 "), -4, -4.0},
      {"text with a point", QStringLiteral("17.0"), std::nullopt, 17.0},
      {"real", 17.0, std::nullopt, 17.0},
      {"text not a number", QStringLiteral("abc"), std::nullopt, std::nullopt},
      {"empty text", QStringLiteral(""), std::nullopt, std::nullopt},
      {"null", QVariant(), std::nullopt, std::nullopt},
      {"boolean", true, std::nullopt, std::nullopt},
      {"blob", QByteArray("17"), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(BaseModel::parseInt(c.value), c.asInt);
    EXPECT_EQ(BaseModel::parseDouble(c.value), c.asDouble);
  }
}

// Latitude is clamped to -90..90, while longitude wraps round into -180 up to but not including
// 180. The text form uses the shortest digits that give the same double back, with at least one
// decimal, so -122 is written as "-122.0".
TEST(MapPositionTest, NormalisesAndWritesShortestNumbers) {
  struct Case {
    double lat, lng;
    double expectedLat, expectedLng;
    const char* text;
  };
  // Wrapping takes off or adds whole turns: 200 - 360 = -160, -190 + 360 = 170, and 540 - 360 =
  // 180, which is the excluded end and becomes -180. Clamping a latitude leaves the longitude
  // alone, so 95,10 becomes 90,10.
  const Case cases[] = {
      {45.5, -122, 45.5, -122.0, "45.5,-122.0"},
      {95, 10, 90.0, 10.0, "90.0,10.0"},
      {-95, 10, -90.0, 10.0, "-90.0,10.0"},
      {10, 200, 10.0, -160.0, "10.0,-160.0"},
      {10, 180, 10.0, -180.0, "10.0,-180.0"},
      {10, -180, 10.0, -180.0, "10.0,-180.0"},
      {10, -190, 10.0, 170.0, "10.0,170.0"},
      {10, 540, 10.0, -180.0, "10.0,-180.0"},
      {51.5, 190, 51.5, -170.0, "51.5,-170.0"},
      {0.1, 0.30000000000000004, 0.1, 0.30000000000000004, "0.1,0.30000000000000004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const MapPosition position(c.lat, c.lng);
    // The comparison is exact, without a tolerance. A longitude already in range must come through
    // bit for bit: adding and then subtracting 180 would lose the last digits of
    // 0.30000000000000004.
    EXPECT_EQ(position.latitude(), c.expectedLat);
    EXPECT_EQ(position.longitude(), c.expectedLng);
    EXPECT_EQ(position.toText(), QString::fromLatin1(c.text));
  }
}

// Fields differ in how they take a bad value. A missing name, a real as id, or a number where name
// or scan_code expects text throws TypeError, so the whole row is refused. An unreadable radius
// falls back to 50.0, just as an absent one does.
TEST(CheckpointModelTest, RowTable) {
  const CheckpointModel fromText = CheckpointModel::fromJson(checkpointRow({{QStringLiteral("id"), QStringLiteral("17")}}));
  EXPECT_EQ(fromText.id, 17);
  EXPECT_THROW(CheckpointModel::fromJson(checkpointRow({{QStringLiteral("id"), 17.0}})), TypeError);
  EXPECT_THROW(CheckpointModel::fromJson({{QStringLiteral("id"), qint64{1}}}), TypeError);
  EXPECT_THROW(CheckpointModel::fromJson(checkpointRow({{QStringLiteral("name"), qint64{5}}})), TypeError);
  EXPECT_THROW(CheckpointModel::fromJson(checkpointRow({{QStringLiteral("scan_code"), qint64{5}}})), TypeError);

  EXPECT_EQ(CheckpointModel::fromJson(checkpointRow({{QStringLiteral("radius"), QStringLiteral("wide")}})).radius, 50.0);
  EXPECT_EQ(CheckpointModel::fromJson(checkpointRow({{QStringLiteral("radius"), qint64{12}}})).radius, 12.0);
  EXPECT_EQ(CheckpointModel::fromJson(checkpointRow({})).radius, 50.0);

  struct ShowOnMap {
    QVariant value;
    bool expected;
  };
  // Here the number 1, the real 1.0 and true count as shown, but the text "1" does not. The active
  // field of GuardTourRouteModel does accept that text, so the two rules can't be merged into one
  // helper without changing results.
  for (const ShowOnMap& c : {ShowOnMap{QStringLiteral("1"), false}, ShowOnMap{qint64{1}, true}, ShowOnMap{true, true},
                             ShowOnMap{1.0, true}, ShowOnMap{qint64{0}, false}, ShowOnMap{QVariant(), false}}) {
    EXPECT_EQ(CheckpointModel::fromJson(checkpointRow({{QStringLiteral("show_on_map"), c.value}})).showOnMap, c.expected)
        << c.value.toString().toStdString();
  }

  // Any frequency value present is kept as text.
  EXPECT_EQ(CheckpointModel::fromJson(checkpointRow({{QStringLiteral("alert_frequency"), qint64{5}}})).alertFrequency,
            QStringLiteral("5"));
}

// The gps text is tried first and must hold exactly two numbers; otherwise lat and lng are used,
// and both have to be present. In the second case "45.5" has only one part, so lat 10 and lng 200
// give the position 10,-160. A text of three parts is not cut down to its first two.
TEST(CheckpointModelTest, LocationFromGpsElseLatLng) {
  struct Case {
    const char* label;
    QVariantMap extra;
    std::optional<MapPosition> location;
  };
  const Case cases[] = {
      {"blanks around both numbers", {{QStringLiteral("gps"), QStringLiteral("45.5 , -122.25")}},
       MapPosition(45.5, -122.25)},
      {"one number, lat and lng",
       {{QStringLiteral("gps"), QStringLiteral("45.5")}, {QStringLiteral("lat"), qint64{10}}, {QStringLiteral("lng"), qint64{200}}},
       MapPosition(10.0, -160.0)},
      {"latitude beyond the pole", {{QStringLiteral("gps"), QStringLiteral("95,10")}}, MapPosition(90.0, 10.0)},
      {"lat and lng as texts", {{QStringLiteral("lat"), QStringLiteral("1.5")}, {QStringLiteral("lng"), QStringLiteral("2")}},
       MapPosition(1.5, 2.0)},
      {"lng missing", {{QStringLiteral("lat"), qint64{10}}}, std::nullopt},
      {"three parts", {{QStringLiteral("gps"), QStringLiteral("1,2,3")}}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(CheckpointModel::fromJson(checkpointRow(c.extra)).location, c.location);
  }
}

// toJson writes no location key; the position travels in gps instead. When the row had no gps
// text, it is composed from the normalised location, so lng 200 comes out as -160.0. A stored text
// wins and is written back unchanged, blanks included. The key count guards the map's shape, and
// show_on_map is written as false even though the row never had it.
TEST(CheckpointModelTest, MapFormWritesTheLocationWhenNoGpsTextIsStored) {
  const CheckpointModel model = CheckpointModel::fromJson(
      checkpointRow({{QStringLiteral("lat"), qint64{10}}, {QStringLiteral("lng"), qint64{200}}}));
  const QVariantMap map = model.toJson();
  EXPECT_EQ(map.value(QStringLiteral("gps")), QVariant(QStringLiteral("10.0,-160.0")));
  EXPECT_FALSE(map.contains(QStringLiteral("location")));
  EXPECT_EQ(map.keys().size(), 17);
  EXPECT_EQ(map.value(QStringLiteral("show_on_map")), QVariant(false));

  const CheckpointModel stored = CheckpointModel::fromJson(checkpointRow({{QStringLiteral("gps"), QStringLiteral("1 , 2")}}));
  EXPECT_EQ(stored.toJson().value(QStringLiteral("gps")), QVariant(QStringLiteral("1 , 2")));
}

// The text "1" makes a route active, but the text "true" does not. An absent partition gives -1,
// whereas order_type has no default: it may be the text "1", but a row without it throws
// TypeError.
TEST(GuardTourRouteModelTest, ActiveAcceptsTheTextOneAndDefaultsApply) {
  const QVariantMap base{{QStringLiteral("id"), qint64{3}},
                         {QStringLiteral("name"), QStringLiteral("Night round")},
                         {QStringLiteral("order_type"), QStringLiteral("1")}};
  struct Case {
    QVariant active;
    bool expected;
  };
  for (const Case& c : {Case{QStringLiteral("1"), true}, Case{qint64{1}, true}, Case{true, true},
                        Case{qint64{0}, false}, Case{QStringLiteral("true"), false}, Case{QVariant(), false}}) {
    QVariantMap row = base;
    row.insert(QStringLiteral("active"), c.active);
    EXPECT_EQ(GuardTourRouteModel::fromJson(row).active, c.expected) << c.active.toString().toStdString();
  }
  const GuardTourRouteModel route = GuardTourRouteModel::fromJson(base);
  EXPECT_EQ(route.partitionId, -1);
  EXPECT_EQ(route.orderType, 1);
  EXPECT_EQ(route.toJson().keys().size(), 13);

  QVariantMap noOrder = base;
  noOrder.remove(QStringLiteral("order_type"));
  EXPECT_THROW(GuardTourRouteModel::fromJson(noOrder), TypeError);
}

// order_index decides when it can be read as an integer, then order, then 0. Being present is not
// enough: order_index "x" does not parse, so order 3 is used.
TEST(GuardTourCheckpointModelTest, PositionFromOrderIndexElseOrder) {
  const QVariantMap base{{QStringLiteral("id"), qint64{1}},
                         {QStringLiteral("guard_tour_route_id"), qint64{2}},
                         {QStringLiteral("checkpoint_id"), qint64{3}}};
  struct Case {
    const char* label;
    QVariantMap extra;
    qint64 position;
  };
  const Case cases[] = {
      {"order as text", {{QStringLiteral("order"), QStringLiteral("3")}}, 3},
      {"order_index wins", {{QStringLiteral("order_index"), qint64{5}}, {QStringLiteral("order"), qint64{3}}}, 5},
      {"unreadable order_index", {{QStringLiteral("order_index"), QStringLiteral("x")}, {QStringLiteral("order"), qint64{3}}}, 3},
      {"neither", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QVariantMap row = base;
    for (auto it = c.extra.begin(); it != c.extra.end(); ++it) row.insert(it.key(), it.value());
    const GuardTourCheckpointModel model = GuardTourCheckpointModel::fromJson(row);
    EXPECT_EQ(model.orderIndex, c.position);
    EXPECT_EQ(model.secondsToNext, 0);
  }
}

TEST(IncidentModelTest, DefaultsLocationAndCopy) {
  // No field of an incident is required: an empty map gives a record with 0 for both numbers
  // instead of a TypeError, and its map form still has all 17 keys.
  const IncidentModel blank = IncidentModel::fromJson({});
  EXPECT_EQ(blank.id, 0);
  EXPECT_EQ(blank.requestedBy, 0);
  EXPECT_EQ(blank.toJson().keys().size(), 17);

  struct Case {
    const char* gps;
    std::optional<MapPosition> location;
  };
  for (const Case& c : {Case{"51.50 , 190", MapPosition(51.5, -170.0)}, Case{"north,east", std::nullopt},
                        Case{"1,2,3", std::nullopt}, Case{"", std::nullopt}}) {
    // location() is worked out from the gps text at the time of the call, so setting the field on
    // an existing record is enough. "51.50 , 190" gives longitude 190 - 360 = -170.
    IncidentModel incident;
    incident.gps = QString::fromLatin1(c.gps);
    EXPECT_EQ(incident.location(), c.location) << c.gps;
  }
  EXPECT_EQ(IncidentModel::gpsFromLatLng(MapPosition(51.5, 190)), QStringLiteral("51.5,-170.0"));
  EXPECT_EQ(IncidentModel::gpsFromLatLng(std::nullopt), std::nullopt);

  IncidentModel original = IncidentModel::fromJson({{QStringLiteral("description"), QStringLiteral("Door ajar")},
                                                    {QStringLiteral("requested_by"), qint64{7}}});
  // Only the fields named in the argument are replaced; the others keep the original's values, so
  // description and requestedBy carry over. Designated initialisers have to follow the declaration
  // order, id before createdAt.
  const IncidentModel copy = original.copyWith({.id = 42, .createdAt = QStringLiteral("2025-09-01T08:00:00.000000Z")});
  EXPECT_EQ(copy.id, 42);
  EXPECT_EQ(copy.createdAt, QStringLiteral("2025-09-01T08:00:00.000000Z"));
  EXPECT_EQ(copy.description, original.description);
  EXPECT_EQ(copy.requestedBy, 7);
  EXPECT_EQ(copy.sfid, std::nullopt);
}

TEST(BaseModelTest, EqualityAndHashFollowTheProperties) {
  const CheckpointModel a = CheckpointModel::fromJson(checkpointRow({{QStringLiteral("gps"), QStringLiteral("1,2")}}));
  CheckpointModel b = CheckpointModel::fromJson(checkpointRow({{QStringLiteral("gps"), QStringLiteral("1,2")}}));
  EXPECT_EQ(a, b);
  EXPECT_EQ(qHash(a), qHash(b));
  // Neither row has a scan_code, so a still holds none while b now holds a text of length zero.
  // Equality and hash both have to tell these apart.
  b.scanCode = QString();  // empty text is not the same as none
  EXPECT_NE(a, b);
  QSet<size_t> hashes{qHash(a), qHash(b)};
  EXPECT_EQ(hashes.size(), 2);

  // Records of different classes are never equal, even with equal property lists.
  IncidentModel incident;
  const BaseModel& asBase = incident;
  EXPECT_FALSE(asBase == a);
}

// Numbers start at 1 and indexes at 0, so muster has number 8 and index 7. An unknown number never
// fails but gives a fallback that differs by enumeration: other for the type, low for the
// severity, pending for the status.
TEST(IncidentEnumsTest, ValuesNumbersFallbacksAndTexts) {
  EXPECT_EQ(fromValue<IncidentType>(0), IncidentType::other);
  EXPECT_EQ(fromValue<IncidentType>(10), IncidentType::other);
  EXPECT_EQ(fromValue<IncidentType>(2), IncidentType::security);
  EXPECT_EQ(fromValue<IncidentSeverity>(4), IncidentSeverity::urgent);
  EXPECT_EQ(fromValue<IncidentSeverity>(9), IncidentSeverity::low);
  EXPECT_EQ(fromValue<IncidentStatus>(-1), IncidentStatus::pending);
  EXPECT_EQ(fromValue<IncidentStatus>(3), IncidentStatus::completed);
  EXPECT_EQ(indexOf(IncidentType::muster), 7u);
  EXPECT_EQ(numberOf(IncidentType::muster), 8);
  EXPECT_EQ(toString(IncidentSeverity::low), QStringLiteral("IncidentSeverity.low"));
  EXPECT_EQ(toString(IncidentType::workplace), QStringLiteral("IncidentType.workplace"));
  EXPECT_EQ(toString(IncidentStatus::assigned), QStringLiteral("IncidentStatus.assigned"));
}

}  // namespace
}  // namespace gt
