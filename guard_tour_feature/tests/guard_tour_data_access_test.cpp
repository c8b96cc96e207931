// The data-access objects over the package's adapter on a real database of the application's
// schema: the exact statement each one sends (text and bound values), what it reads back from a
// fixture route, and that no value, however quoted, becomes part of a statement.

#include <QByteArray>

#include <algorithm>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "guard_tour_feature/data/daos/checkpoint_dao.h"
#include "guard_tour_feature/data/daos/guard_tour_checkpoint_dao.h"
#include "guard_tour_feature/data/daos/guard_tour_route_dao.h"
#include "guard_tour_feature/data/daos/incident_dao.h"
#include "guard_tour_feature/helpers/guard_tour_errors.h"
#include "guard_tour_feature/tests/guard_tour_test_support.h"

namespace gt {
namespace {

using testing::RecordedStatement;

// A statement's text is made of string literals of this package only: nothing read at run time
// can become one.
static_assert(!std::is_constructible_v<SqlText, QString>);
// A char pointer is refused like a QString because it may point at a buffer filled at run time.
// is_constructible also covers explicit construction, so a cast in the calling code does not get
// round it.
static_assert(!std::is_constructible_v<SqlText, const char*>);
static_assert(!std::is_constructible_v<SqlText, std::string>);
static_assert(!std::is_constructible_v<SqlStatement, QString>);

// Fixture shared by the tests below. The base class supplies the database, the adapter, the insert
// helpers and the statement log; this class adds the data-access objects and a set of route rows
// that a test seeds when it needs them.
class GuardTourDataAccessTest : public testing::GuardTourDatabaseTest {
 protected:
  // The base setup runs first because adapter() comes from it. The four objects get the same
  // adapter, so whatever they send lands in the one log that statements() returns.
  void SetUp() override {
    GuardTourDatabaseTest::SetUp();
    checkpoints_ = std::make_unique<CheckpointDao>(adapter());
    routes_ = std::make_unique<GuardTourRouteDao>(adapter());
    links_ = std::make_unique<GuardTourCheckpointDao>(adapter());
    incidents_ = std::make_unique<IncidentDao>(adapter());
  }

  // Route 1 "Night round" in order with checkpoints 30, 10, 20 (links stored out of order);
  // route 2 inactive; route 3 deleted; route 4 with an empty deletion stamp and "1" as active.
  void seedFixtureRoute() {
    // Ids and scan codes share their number (20 and CP-20), so a lookup by either key can be
    // checked against the other.
    insertCheckpoint(10, QStringLiteral("Lobby"), QStringLiteral("CP-10"));
    insertCheckpoint(20, QStringLiteral("Dock"), QStringLiteral("CP-20"));
    insertCheckpoint(30, QStringLiteral("Roof"), QStringLiteral("CP-30"));
    // The third argument is the order type that getGuardTourOrderType reads back: 1 for this
    // route, 2 for route 4.
    insertRoute(1, QStringLiteral("Night round"), 1);
    // Route 2 is given active 0 and no deletion stamp, while route 3 is active but stamped. Each
    // is left out of the route list for one reason, so the two rules are tested apart.
    insertRoute(2, QStringLiteral("Old round"), 0, qint64{0});
    insertRoute(3, QStringLiteral("Deleted round"), 0, qint64{1}, QStringLiteral("2025-08-01 10:00:00"));
    insertRoute(4, QStringLiteral("Day round"), 2, QStringLiteral("1"), QStringLiteral(""));
    // After the first argument come the route, the checkpoint, the position in the route and the
    // seconds to the next checkpoint. Sorted by position, route 1 reads 30, 10, 20 with 60, 90,
    // 120 seconds.
    insertLink(102, 1, 20, 3, 120);
    insertLink(100, 1, 30, 1, 60);
    insertLink(101, 1, 10, 2, 90);
    // Route 4 reuses checkpoint 10, so a read of route 1 that lost its route condition would
    // return four links instead of three.
    insertLink(200, 4, 10, 1);
  }

  // Held by pointer because they can be built only in SetUp, once the adapter is there. As members
  // of the derived class they are destroyed before the members of the base class.
  std::unique_ptr<CheckpointDao> checkpoints_;
  std::unique_ptr<GuardTourRouteDao> routes_;
  std::unique_ptr<GuardTourCheckpointDao> links_;
  std::unique_ptr<IncidentDao> incidents_;
};

// Builds the expected log entry. Leaving out the arguments means that the statement must bind no
// values at all.
RecordedStatement statement(const char* sql, QVariantList arguments = {}) {
  return {QString::fromLatin1(sql), std::move(arguments)};
}

// Runs each read once and compares the logged text and bound values with the table. No rows are
// seeded, so this test is about what is sent, not what comes back.
TEST_F(GuardTourDataAccessTest, EveryStatementExactly) {
  // The call is stored as a function so that the loop can clear the log just before running it.
  struct Case {
    const char* label;
    std::function<void()> call;
    RecordedStatement expected;
  };
  // The order type read throws FormatError since route 1 is not seeded; catching it inside the
  // call lets the loop still check the statement. The pins case shows one placeholder per id, with
  // the view id bound first and the ids in the caller's order. The routes statement has no
  // condition on active, so inactive routes are dropped after the read.
  const std::vector<Case> cases = {
      {"checkpoint by id", [&] { checkpoints_->getCheckpointById(7); },
       statement("SELECT * FROM checkpoints WHERE id = ? LIMIT 1", {qint64{7}})},
      {"checkpoint by scan code", [&] { checkpoints_->getCheckpointByScanCode(QStringLiteral("CP-7")); },
       statement("SELECT * FROM checkpoints WHERE scan_code = ? LIMIT 1", {QStringLiteral("CP-7")})},
      {"checkpoint name", [&] { checkpoints_->getCheckpointName(7); },
       statement("SELECT name FROM checkpoints WHERE id = ? LIMIT 1", {qint64{7}})},
      {"all checkpoints", [&] { checkpoints_->getAllCheckpoints(); }, statement("SELECT * FROM checkpoints")},
      {"map view image", [&] { checkpoints_->getMapViewImageData(5); },
       statement("SELECT map_views.id AS map_view_id, map_views.map_id AS map_id, map_views.map_id AS resolved_map_id, "
                 "maps.reference_points AS reference_points, NULL AS map_width, NULL AS map_height, "
                 "LENGTH(maps.ba_image) AS maps_picture_value_len, maps.ba_image AS ba_image FROM map_views "
                 "INNER JOIN maps ON maps.id = map_views.map_id WHERE map_views.id = ? LIMIT 1",
                 {qint64{5}})},
      {"map view pins", [&] { checkpoints_->getMapViewCheckpointObjects(5, {30, 10, 20}); },
       statement("SELECT record_id, map_loc_x, map_loc_y FROM map_view_objects WHERE map_view_id = ? "
                 "AND (deleted_at IS NULL OR deleted_at = '') AND record_id IN (?,?,?)",
                 {qint64{5}, qint64{30}, qint64{10}, qint64{20}})},
      {"routes", [&] { routes_->getAllGuardTourRoutes(); },
       statement("SELECT * FROM guard_tour_routes WHERE (deleted_at IS NULL OR deleted_at = ?)", {QStringLiteral("")})},
      {"route by id", [&] { routes_->getGuardTourRouteById(1); },
       statement("SELECT * FROM guard_tour_routes WHERE id = ? LIMIT 1", {qint64{1}})},
      {"route name", [&] { routes_->getGuardTourName(1); },
       statement("SELECT name FROM guard_tour_routes WHERE id = ? LIMIT 1", {qint64{1}})},
      {"route order type", [&] { EXPECT_THROW(routes_->getGuardTourOrderType(1), FormatError); },
       statement("SELECT order_type FROM guard_tour_routes WHERE id = ? LIMIT 1", {qint64{1}})},
      {"route checkpoints", [&] { links_->getRouteCheckpointsForTour(1); },
       statement("SELECT * FROM guard_tour_route_checkpoints WHERE guard_tour_route_id = ? ORDER BY \"order\"",
                 {qint64{1}})},
      {"route checkpoint ids", [&] { links_->getCheckpointIds(1); },
       statement("SELECT checkpoint_id FROM guard_tour_route_checkpoints WHERE guard_tour_route_id = ? ORDER BY \"order\"",
                 {qint64{1}})},
      {"incidents", [&] { incidents_->getIncidents(); }, statement("SELECT * FROM incidents")},
      {"incidents of a tour", [&] { incidents_->getIncidentsByGuardTourId(4); },
       statement("SELECT * FROM incidents WHERE guard_tour_id = ? ORDER BY created_at DESC", {qint64{4}})},
      {"incidents assigned", [&] { incidents_->getIncidentsAssignedToUser(9); },
       statement("SELECT * FROM incidents WHERE assigned_to = ?", {qint64{9}})},
      {"incidents reported", [&] { incidents_->getIncidentsByUser(9); },
       statement("SELECT * FROM incidents WHERE requested_by = ?", {qint64{9}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The log keeps growing until cleared, so an entry left by the previous case would break the
    // count of one below.
    statements().clear();
    c.call();
    // Must be an ASSERT: front() on an empty log is undefined behaviour. It also ends the whole
    // test, so the cases after a wrong count do not run.
    ASSERT_EQ(statements().size(), 1u);
    EXPECT_EQ(statements().front(), c.expected);
  }

  // The last table case left its statement in the log, which would spoil the check that nothing
  // was sent.
  statements().clear();
  EXPECT_TRUE(checkpoints_->getMapViewCheckpointObjects(5, {}).isEmpty());
  EXPECT_TRUE(statements().empty()) << "an empty id list runs no statement";
}

// Calls the builder directly, without running the result, so the table and column names need not
// exist.
TEST_F(GuardTourDataAccessTest, SelectBuilderLeavesOutWhatIsNotGiven) {
  using Options = GuardTourDatabaseInterface::QueryOptions;
  // Default options and an empty column list both select every column with *.
  EXPECT_EQ(KtrDatabaseAdapter::selectStatement("t", {}), QStringLiteral("SELECT * FROM t"));
  EXPECT_EQ(KtrDatabaseAdapter::selectStatement("t", Options{.columns = {}}), QStringLiteral("SELECT * FROM t"));
  // A limit of 0 counts as given and is written out. Treating zero as no limit would turn a query
  // for no rows into one for the whole table.
  EXPECT_EQ(KtrDatabaseAdapter::selectStatement("t", Options{.columns = {"a", "b"}, .limit = 0}),
            QStringLiteral("SELECT a, b FROM t LIMIT 0"));
  EXPECT_EQ(KtrDatabaseAdapter::selectStatement("t", Options{.orderBy = "a DESC"}),
            QStringLiteral("SELECT * FROM t ORDER BY a DESC"));
  // A given but empty part is still written, as the callers gave it.
  EXPECT_EQ(KtrDatabaseAdapter::selectStatement("t", Options{.where = ""}), QStringLiteral("SELECT * FROM t WHERE "));
}

TEST_F(GuardTourDataAccessTest, FixtureRouteReadsBack) {
  seedFixtureRoute();

  // Route 4 must appear although its active flag is stored as the text "1" and its deletion stamp
  // is an empty string rather than NULL.
  QList<qint64> listed;
  for (const GuardTourRouteModel& route : routes_->getAllGuardTourRoutes()) listed << route.id;
  EXPECT_EQ(listed, (QList<qint64>{1, 4})) << "inactive and deleted routes are left out; '' is not deleted";

  EXPECT_EQ(links_->getCheckpointIds(1), (QList<qint64>{30, 10, 20}));
  QList<qint64> linked;
  QList<qint64> seconds;
  // The full links must come in the same order as the bare ids above, each with its own seconds:
  // checkpoint 30 with 60, 10 with 90, 20 with 120.
  for (const GuardTourCheckpointModel& link : links_->getRouteCheckpointsForTour(1)) {
    linked << link.checkpointId;
    seconds << link.secondsToNext;
  }
  EXPECT_EQ(linked, (QList<qint64>{30, 10, 20}));
  EXPECT_EQ(seconds, (QList<qint64>{60, 90, 120}));
  // orderIndex is the stored position, which starts at 1 in this fixture, not the index in the
  // returned list.
  EXPECT_EQ(links_->getRouteCheckpointsForTour(1).first().orderIndex, 1);

  EXPECT_EQ(routes_->getGuardTourOrderType(1), 1);
  EXPECT_EQ(routes_->getGuardTourOrderType(4), 2);
  // A missing route makes the order type read throw, while the name and whole-route reads answer
  // nullopt. A caller has to handle both forms.
  EXPECT_THROW(routes_->getGuardTourOrderType(99), FormatError);
  EXPECT_EQ(routes_->getGuardTourName(1), QStringLiteral("Night round"));
  EXPECT_EQ(routes_->getGuardTourName(99), std::nullopt);
  // Checked with ASSERT because the next line dereferences the optional, which is undefined when
  // it is empty.
  ASSERT_TRUE(routes_->getGuardTourRouteById(4));
  EXPECT_TRUE(routes_->getGuardTourRouteById(4)->active);
  EXPECT_EQ(routes_->getGuardTourRouteById(99), std::nullopt);

  EXPECT_EQ(checkpoints_->getCheckpointName(20), QStringLiteral("Dock"));
  EXPECT_EQ(checkpoints_->getCheckpointName(99), std::nullopt);
  ASSERT_TRUE(checkpoints_->getCheckpointByScanCode(QStringLiteral("CP-20")));
  EXPECT_EQ(checkpoints_->getCheckpointByScanCode(QStringLiteral("CP-20"))->id, 20);
  EXPECT_EQ(checkpoints_->getCheckpointByScanCode(QStringLiteral("cp-20")), std::nullopt) << "exact, case-sensitive";
  EXPECT_EQ(checkpoints_->getCheckpointById(99), std::nullopt);
  EXPECT_EQ(checkpoints_->getAllCheckpoints().size(), 3);
}

TEST_F(GuardTourDataAccessTest, MapViewImageAndPins) {
  // Map 7 is stored without a picture. View 5 points at it, while view 6 points at map 8, which is
  // not inserted.
  insertRow(QStringLiteral("maps"), {{QStringLiteral("id"), qint64{7}}, {QStringLiteral("reference_points"), QStringLiteral("[]")}});
  insertRow(QStringLiteral("map_views"), {{QStringLiteral("id"), qint64{5}}, {QStringLiteral("map_id"), qint64{7}}});
  insertRow(QStringLiteral("map_views"), {{QStringLiteral("id"), qint64{6}}, {QStringLiteral("map_id"), qint64{8}}});
  const std::optional<GuardTourRow> image = checkpoints_->getMapViewImageData(5);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->value(QStringLiteral("map_view_id")).toLongLong(), 5);
  EXPECT_EQ(image->value(QStringLiteral("resolved_map_id")).toLongLong(), 7);
  EXPECT_EQ(image->value(QStringLiteral("reference_points")).toString(), QStringLiteral("[]"));
  // Width and height are NULL literals in the statement. The picture was not set, and LENGTH of
  // NULL is NULL, not 0, so the length column is null too.
  for (const char* empty : {"map_width", "map_height", "maps_picture_value_len", "ba_image"}) {
    EXPECT_TRUE(image->value(QString::fromLatin1(empty)).isNull()) << empty;
  }
  // The row of view 6 exists, but the inner join finds no map 8 and drops it, so the answer is the
  // same as for an unknown view.
  EXPECT_EQ(checkpoints_->getMapViewImageData(6), std::nullopt) << "a view whose map is missing";

  // The deletion stamp is passed as a variant so that NULL, an empty string and a real time can
  // each be stored.
  auto pin = [&](qint64 id, qint64 view, qint64 record, const QVariant& deletedAt) {
    insertRow(QStringLiteral("map_view_objects"), {{QStringLiteral("id"), id},
                                                   {QStringLiteral("map_view_id"), view},
                                                   {QStringLiteral("record_id"), record},
                                                   {QStringLiteral("map_loc_x"), QStringLiteral("12")},
                                                   {QStringLiteral("map_loc_y"), QStringLiteral("34")},
                                                   {QStringLiteral("deleted_at"), deletedAt}});
  };
  // Asked for view 5, pins 1 (NULL) and 2 (empty stamp) stay and pin 3 (stamped) goes. Pin 4 marks
  // checkpoint 10 again but on view 6, so a lost view condition would show as a second 10.
  pin(1, 5, 10, QVariant());
  pin(2, 5, 20, QStringLiteral(""));
  pin(3, 5, 30, QStringLiteral("2025-08-01 10:00:00"));
  pin(4, 6, 10, QVariant());
  QList<qint64> records;
  for (const GuardTourRow& row : checkpoints_->getMapViewCheckpointObjects(5, {10, 20, 30})) {
    records << row.value(QStringLiteral("record_id")).toLongLong();
    // Keys come back sorted by name, not in the order of the select list, which starts with
    // record_id.
    EXPECT_EQ(row.keys(), (QStringList{QStringLiteral("map_loc_x"), QStringLiteral("map_loc_y"), QStringLiteral("record_id")}));
  }
  // The pins statement has no ORDER BY, so the database may return the rows in any order; sorting
  // keeps the comparison independent of it.
  std::sort(records.begin(), records.end());
  EXPECT_EQ(records, (QList<qint64>{10, 20}));

  // A read that fails gives the neutral answer.
  file().execute(QStringLiteral("DROP TABLE map_view_objects"));
  // Pin 1 would still match here, so the empty list comes from the failed read. Callers cannot
  // tell the two apart by the result. The tables are dropped last because the checks above need
  // them.
  EXPECT_TRUE(checkpoints_->getMapViewCheckpointObjects(5, {10}).isEmpty());
  file().execute(QStringLiteral("DROP TABLE maps"));
  EXPECT_EQ(checkpoints_->getMapViewImageData(5), std::nullopt);
}

// User 9 reported incidents 1 and 3 and is assigned incident 2, so mixing up the two user columns
// would change both results.
TEST_F(GuardTourDataAccessTest, IncidentsNewestFirstAndByUser) {
  auto incident = [&](qint64 id, qint64 tour, qint64 reporter, const QVariant& assignee, const QString& createdAt) {
    insertRow(QStringLiteral("incidents"), {{QStringLiteral("id"), id},
                                            {QStringLiteral("guard_tour_id"), tour},
                                            {QStringLiteral("requested_by"), reporter},
                                            {QStringLiteral("assigned_to"), assignee},
                                            {QStringLiteral("created_at"), createdAt}});
  };
  // These times share one fixed-width UTC format, so sorting them as text also sorts them by time,
  // which the descending order by created_at relies on.
  incident(1, 4, 9, QVariant(), QStringLiteral("2025-09-01T08:00:00.000000Z"));
  incident(2, 4, 8, qint64{9}, QStringLiteral("2025-09-01T09:00:00.000000Z"));
  incident(3, 5, 9, QVariant(), QStringLiteral("2025-09-01T10:00:00.000000Z"));
  auto ids = [](const QList<IncidentModel>& list) {
    QList<qint64> result;
    for (const IncidentModel& model : list) result << model.id;
    return result;
  };
  // Incident 2 (09:00) comes before incident 1 (08:00). Incident 3 is the newest but belongs to
  // tour 5, so it must not appear.
  EXPECT_EQ(ids(incidents_->getIncidentsByGuardTourId(4)), (QList<qint64>{2, 1}));
  EXPECT_EQ(ids(incidents_->getIncidentsAssignedToUser(9)), (QList<qint64>{2}));
  // Unlike the read by tour, this statement asks for no order, so the ids are sorted before
  // comparing.
  QList<qint64> mine = ids(incidents_->getIncidentsByUser(9));
  std::sort(mine.begin(), mine.end());
  EXPECT_EQ(mine, (QList<qint64>{1, 3}));
  EXPECT_EQ(incidents_->getIncidents().size(), 3);
  EXPECT_TRUE(incidents_->getIncidentsByGuardTourId(77).isEmpty());
}

// Values full of quotes and SQL travel as bound values through every data-access object and
// the adapter's writes: they match exactly what was stored and change nothing else.
TEST_F(GuardTourDataAccessTest, QuoteLadenValuesAreOnlyEverBound) {
  // Holds both kinds of quote, a second statement, a comment marker and a condition that is always
  // true. Pasted between single quotes, its first apostrophe would already end the literal.
  const QString hostile = QStringLiteral("O'Brien\"; DROP TABLE checkpoints; --' OR '1'='1");
  insertCheckpoint(10, hostile, hostile);
  // A second row gives the later counts something to lose and the no-match check another row it
  // could wrongly hit.
  insertCheckpoint(11, QStringLiteral("Other"), QStringLiteral("CP-11"));
  insertRoute(1, hostile, 0);
  insertLink(100, 1, 10, 1);
  insertRow(QStringLiteral("incidents"), {{QStringLiteral("id"), qint64{1}},
                                          {QStringLiteral("description"), hostile},
                                          {QStringLiteral("requested_by"), qint64{9}}});

  ASSERT_TRUE(checkpoints_->getCheckpointByScanCode(hostile));
  EXPECT_EQ(checkpoints_->getCheckpointByScanCode(hostile)->name, hostile);
  // Pasted into the text, this value would give scan_code = '' OR '1'='1' and match every row.
  // Bound, it is compared as a whole with the stored codes and matches none.
  EXPECT_EQ(checkpoints_->getCheckpointByScanCode(QStringLiteral("' OR '1'='1")), std::nullopt);
  EXPECT_EQ(checkpoints_->getCheckpointName(10), hostile);
  EXPECT_EQ(checkpoints_->getCheckpointById(10)->scanCode, hostile);
  EXPECT_EQ(checkpoints_->getAllCheckpoints().size(), 2);
  EXPECT_EQ(routes_->getGuardTourName(1), hostile);
  EXPECT_EQ(routes_->getAllGuardTourRoutes().first().name, hostile);
  EXPECT_EQ(routes_->getGuardTourRouteById(1)->name, hostile);
  EXPECT_EQ(links_->getCheckpointIds(1), (QList<qint64>{10}));
  EXPECT_EQ(incidents_->getIncidentsByUser(9).first().description, hostile);
  EXPECT_EQ(incidents_->getIncidents().first().description, hostile);

  // Writes through the adapter: names of columns come from code, values are bound.
  GuardTourRow row{{QStringLiteral("id"), qint64{2}},
                   {QStringLiteral("description"), hostile},
                   {QStringLiteral("gps"), hostile},
                   {QStringLiteral("requested_by"), qint64{9}}};
  // The expected 2 is the id given in the row, whereas the update below answers 1 for the single
  // row it changes.
  EXPECT_EQ(adapter()->insert("incidents", row), 2);
  // The doubled text differs from the inserted one, so the read-back shows that the update took
  // effect. The gps column must keep the single text, since the update does not name it.
  const QString doubled = hostile + hostile;
  EXPECT_EQ(adapter()->update("incidents", {{QStringLiteral("description"), doubled}}, "id = ?", {qint64{2}}), 1);
  const GuardTourRows stored = adapter()->rawQuery("SELECT description, gps FROM incidents WHERE id = ?", {qint64{2}});
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored.first().value(QStringLiteral("description")).toString(), doubled);
  EXPECT_EQ(stored.first().value(QStringLiteral("gps")).toString(), hostile);

  // The log is not cleared in this test, so the reads and the adapter's writes above are all
  // checked. The fragment O'Brien would show up in the text of any statement that had the value
  // pasted in.
  for (const RecordedStatement& recorded : statements()) {
    EXPECT_FALSE(recorded.sql.contains(QStringLiteral("O'Brien"))) << recorded.sql.toStdString();
  }
  // Counts through file() instead of a data-access object. Two rows mean that the DROP TABLE
  // inside the value was stored as text and not run.
  EXPECT_EQ(file().rawQuery(QStringLiteral("SELECT count(*) AS n FROM checkpoints")).first().value(QStringLiteral("n")).toLongLong(), 2);
}

}  // namespace
}  // namespace gt
