// The tour state machine over a real database: the order rules with their exact texts, loading
// the points of a tour (route order, missing rows, the three order types, the reload that keeps
// a running tour's progress), the hook's operations and the failures of each handler.

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "guard_tour_feature/bloc/guard_tour/guard_tour_bloc.h"
#include "guard_tour_feature/helpers/guard_tour_errors.h"
#include "guard_tour_feature/tests/guard_tour_test_support.h"
#include "tools/testing/log_capture.h"

namespace gt {
namespace {

using testing::Gate;

// A null gate lets the call run on without suspending, so a hook without a gate does its work
// before the caller gets control back.
QCoro::Task<void> passThrough(Gate* gate) {
  if (gate) co_await gate->passThrough();
}

// The host's side of a tour as the test plays it: records every call, and succeeds unless told
// to fail. With a gate, each call waits for it first.
class FakeTourHook final : public GuardTourBlocOverride {
 public:
  // Compared as a whole, so a test can check tour, checkpoint and incident of all confirmed scans
  // in one list. `tourId` is none for a scan in checkpoint mode.
  struct ConfirmCall {
    std::optional<qint64> tourId;
    qint64 checkpointId;
    std::optional<qint64> incidentId;
    friend bool operator==(const ConfirmCall&, const ConfirmCall&) = default;
  };

  Gate* gate = nullptr;
  std::optional<QString> failure;         // thrown by join, finish, quit and confirm
  std::optional<QString> emittedError;    // emitted by join, finish and quit instead of success
  std::optional<QString> normalized;      // normalizeScanData's answer; none: it fails
  QList<qint64> joins;
  QStringList finishNotes;
  QStringList quitNotes;
  QList<ConfirmCall> confirms;
  // The emitter of the latest join, kept beyond its call so that a test can use it when it should
  // no longer publish anything.
  std::optional<GuardTourEmitter> keptEmitter;

  // The call is noted before its outcome is decided, so a join that is told to fail is still
  // counted. Finish and quit work the same way.
  QCoro::Task<void> onJoinGuardTour(qint64 tourId, GuardTourEmitter emit) override {
    co_await passThrough(gate);
    joins << tourId;
    keptEmitter = emit;
    finishWith(emit, GuardTourJoinSuccess{});
  }
  QCoro::Task<void> onFinishGuardTour(qint64, QString notes, GuardTourEmitter emit) override {
    co_await passThrough(gate);
    finishNotes << notes;
    finishWith(emit, GuardTourFinishSuccess{});
  }
  QCoro::Task<void> onQuitGuardTour(qint64, QString notes, GuardTourEmitter emit) override {
    co_await passThrough(gate);
    quitNotes << notes;
    finishWith(emit, GuardTourQuitSuccess{});
  }
  QCoro::Task<void> onConfirmScan(std::optional<qint64> tourId, qint64 checkpointId,
                                  std::optional<qint64> incidentId) override {
    co_await passThrough(gate);
    // Throws before recording, unlike join, finish and quit: `confirms` holds only scans that were
    // accepted, and the failure test relies on it staying empty.
    if (failure) throw std::runtime_error(failure->toStdString());
    confirms << ConfirmCall{tourId, checkpointId, incidentId};
  }
  // Driven by `normalized` alone; `failure` has no effect here, so scan normalisation can fail or
  // succeed independently of the other operations.
  QCoro::Task<QString> normalizeScanData(QString rawData) override {
    co_await passThrough(gate);
    if (!normalized) throw std::runtime_error("not a badge: " + rawData.toStdString());
    co_return *normalized;
  }

 private:
  // `failure` is looked at first, so a test that wants `emittedError` must have cleared it. The
  // first ends the call with an exception, the second ends it normally after publishing an error
  // state.
  void finishWith(const GuardTourEmitter& emit, const GuardTourState& success) {
    if (failure) throw std::runtime_error(failure->toStdString());
    if (emittedError) {
      emit(GuardTourError{*emittedError});
    } else {
      emit(success);
    }
  }
};

// A database that fails every read with the given exception.
template <class Exception>
class FailingDatabase final : public GuardTourDatabaseInterface {
 public:
  explicit FailingDatabase(std::string message) : message_(std::move(message)) {}
  using GuardTourDatabaseInterface::rawQuery;
  GuardTourRows query(SqlText, const QueryOptions&) override { throw Exception(message_); }
  GuardTourRows rawQuery(const SqlStatement&, const QVariantList&) override { throw Exception(message_); }
  // Writes throw as well, so no operation overridden here gets a result.
  int update(SqlText, const GuardTourRow&, SqlText, const QVariantList&) override { throw Exception(message_); }
  qint64 insert(SqlText, const GuardTourRow&) override { throw Exception(message_); }

 private:
  std::string message_;
};

// Throws on a wrong kind, so the test ends with a clear message. The reference points into `state`
// and is good only as long as that object holds this alternative.
template <class S>
const S& as(const GuardTourState& state) {
  const S* value = std::get_if<S>(&state);
  if (!value) throw std::logic_error("the state is of another kind");
  return *value;
}

// Gives a placeholder with the variant's index instead of throwing, so a failed comparison prints
// which state was there in place of the error.
QString errorOf(const GuardTourState& state) {
  const auto* error = std::get_if<GuardTourError>(&state);
  return error ? error->message : QStringLiteral("<no error: state %1>").arg(state.index());
}

// Pairs of checkpoint id and mark: 0 is still to scan, 1 is scanned. {{7, 1}, {8, 0}} means that 7
// is done and 8 is open.
ScannedMap mapOf(std::initializer_list<std::pair<qint64, int>> entries) {
  ScannedMap map;
  for (const auto& [id, value] : entries) map.set(id, value);
  return map;
}

// Keeps the order of the points, which the route order tests compare. A point without an "id"
// would show up as 0.
QList<qint64> idsOf(const QList<QVariantMap>& points) {
  QList<qint64> ids;
  for (const QVariantMap& point : points) ids << point.value(QStringLiteral("id")).toLongLong();
  return ids;
}

// Gives each test a fresh fake hook, a repository over the test database, a state machine and a
// recorder of the states it publishes. Tests look at bloc_->state() for the outcome of an event
// that finishes inside add(), and at the recorder for the sequence of states.
class GuardTourBlocTest : public testing::GuardTourDatabaseTest {
 protected:
  void SetUp() override {
    GuardTourDatabaseTest::SetUp();
    hook_ = std::make_shared<FakeTourHook>();
    hook_->normalized = QStringLiteral("normalized");
    repository_ = std::make_shared<GuardTourRepository>(adapter());
    makeBloc({});
  }

  // The old recorder goes before the state machine whose stream it listens to. The new one starts
  // empty, so its counts begin with the first event after the rebuild.
  void makeBloc(GuardTourBloc::Options options) {
    recorder_.reset();
    bloc_ = std::make_unique<GuardTourBloc>(hook_, repository_, std::move(options));
    recorder_ = std::make_unique<testing::StateRecorder<GuardTourState>>(bloc_->stream());
  }

  // Checkpoints 7 Gate, 8 Dock, 9 Roof on route 1 "Night round" (in order) and route 2 "Day
  // round" (any order); 12 Lobby is registered but on no route.
  void seedTours() {
    insertCheckpoint(7, QStringLiteral("Gate"), QStringLiteral("CP-7"));
    insertCheckpoint(8, QStringLiteral("Dock"), QStringLiteral("CP-8"));
    insertCheckpoint(9, QStringLiteral("Roof"), QStringLiteral("CP-9"));
    insertCheckpoint(12, QStringLiteral("Lobby"), QStringLiteral("CP-12"));
    // The last argument is the order type. The tests here use 1 for in order, 0 for any order, 2
    // for shuffled and 7 as an unknown one.
    insertRoute(1, QStringLiteral("Night round"), 1);
    insertRoute(2, QStringLiteral("Day round"), 0);
    // Link ids are the route times 100 plus the position: route 1 gets 101, 102 and 103. The
    // reload test deletes link 101 by that number. The third link is given no seconds to a next
    // checkpoint.
    for (qint64 route : {1, 2}) {
      insertLink(route * 100 + 1, route, 7, 1, 60);
      insertLink(route * 100 + 2, route, 8, 2, 90);
      insertLink(route * 100 + 3, route, 9, 3);
    }
  }

  // Reads the state straight after add(), which works because loading points does not wait for the
  // hook. A load that ends in an error makes as() throw. The result belongs to the current state,
  // so a caller that loads again and still needs it takes a copy.
  const GuardTourPointsLoaded& loadPoints(qint64 tourId) {
    bloc_->add(LoadGuardTourPoints{tourId});
    return as<GuardTourPointsLoaded>(bloc_->state());
  }

  std::shared_ptr<FakeTourHook> hook_;
  std::shared_ptr<GuardTourRepository> repository_;
  std::unique_ptr<GuardTourBloc> bloc_;
  // Declared last and so destroyed first, before the state machine it listens to.
  std::unique_ptr<testing::StateRecorder<GuardTourState>> recorder_;
};

TEST_F(GuardTourBlocTest, OrderRulesWithTheirExactTexts) {
  seedTours();
  const QString notRegistered = QStringLiteral("Scanned checkpoint is not a registered checkpoint.");
  // A text in `expected` stands for an error state with exactly that message; the other
  // alternative stands for a success with these values.
  struct Case {
    const char* label;
    ValidateScannedData event;
    std::variant<QString, CheckpointScanDataValidationSuccess> expected;
  };
  const auto fresh = mapOf({{7, 0}, {8, 0}, {9, 0}});
  // Each event gives the code, the scan marks, whether order is enforced and the route; the last
  // three are none in checkpoint mode. With 7 marked and 8 open, scanning CP-9 on route 1 is
  // refused and names Dock, the first open point. Once all three are marked there is no next
  // point, so the text for a foreign checkpoint loses its second sentence. A success without a
  // tour has an empty route name, while route 99, which has no row, gives none at all.
  const std::vector<Case> cases = {
      {"ordered: not the next", {QStringLiteral("CP-8"), fresh, true, 1},
       QStringLiteral("Please scan points in order. The next checkpoint is Gate.")},
      {"ordered: the next", {QStringLiteral("CP-7"), fresh, true, 1},
       CheckpointScanDataValidationSuccess{7, QStringLiteral("Night round"), QStringLiteral("Gate")}},
      {"ordered: scanned already", {QStringLiteral("CP-7"), mapOf({{7, 1}, {8, 0}, {9, 0}}), true, 1},
       QStringLiteral("Checkpoint: Gate has already been scanned.")},
      {"ordered: skipping one", {QStringLiteral("CP-9"), mapOf({{7, 1}, {8, 0}, {9, 0}}), true, 1},
       QStringLiteral("Please scan points in order. The next checkpoint is Dock.")},
      {"any order: the last first", {QStringLiteral("CP-9"), fresh, false, 2},
       CheckpointScanDataValidationSuccess{9, QStringLiteral("Day round"), QStringLiteral("Roof")}},
      {"any order: not on the tour", {QStringLiteral("CP-12"), fresh, false, 2},
       QStringLiteral("Checkpoint is not part of this guard tour.")},
      {"ordered: not on the tour", {QStringLiteral("CP-12"), fresh, true, 1},
       QStringLiteral("Checkpoint is not part of this guard tour. The next checkpoint is Gate")},
      {"ordered: not on the tour, nothing left", {QStringLiteral("CP-12"), mapOf({{7, 1}, {8, 1}, {9, 1}}), true, 1},
       QStringLiteral("Checkpoint is not part of this guard tour.")},
      {"any order: scanned already", {QStringLiteral("CP-8"), mapOf({{7, 0}, {8, 1}, {9, 0}}), false, 2},
       QStringLiteral("Checkpoint: Dock has already been scanned.")},
      {"unknown code in a tour", {QStringLiteral("CP-99"), fresh, true, 1}, notRegistered},
      {"unknown code in checkpoint mode", {QStringLiteral("CP-99"), std::nullopt, std::nullopt, std::nullopt},
       notRegistered},
      {"codes are exact", {QStringLiteral("cp-7"), std::nullopt, std::nullopt, std::nullopt}, notRegistered},
      {"checkpoint mode: any registered checkpoint",
       {QStringLiteral("CP-12"), std::nullopt, std::nullopt, std::nullopt},
       CheckpointScanDataValidationSuccess{12, QString(), QStringLiteral("Lobby")}},
      {"a route without its row", {QStringLiteral("CP-7"), fresh, true, 99},
       CheckpointScanDataValidationSuccess{7, std::nullopt, QStringLiteral("Gate")}},
  };
  // One state machine serves all the cases. Each event brings its own scan marks, so no case
  // builds on the progress of the one before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    bloc_->add(c.event);
    if (const auto* message = std::get_if<QString>(&c.expected)) {
      EXPECT_EQ(errorOf(bloc_->state()), *message);
    } else {
      ASSERT_TRUE(std::holds_alternative<CheckpointScanDataValidationSuccess>(bloc_->state()));
      EXPECT_EQ(as<CheckpointScanDataValidationSuccess>(bloc_->state()),
                std::get<CheckpointScanDataValidationSuccess>(c.expected));
    }
  }

  // Each validation publishes its loading state first.
  ASSERT_TRUE(recorder_->waitForCount(2 * cases.size()));
  // With two states per case, the loading states sit at the even places: case 0 has 0 and 1, case
  // 1 has 2 and 3.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(std::holds_alternative<GuardTourScanDataLoading>(recorder_->states.at(2 * i)));
  }
}

// The same call fails twice with different exception types: a runtime_error is wrapped in the
// connection text, while a FormatError's message is shown unchanged.
TEST_F(GuardTourBlocTest, ValidationFailuresReadAsConnectionProblemsUnlessTheyAreFormatErrors) {
  repository_ = std::make_shared<GuardTourRepository>(std::make_shared<FailingDatabase<std::runtime_error>>("disk I/O error"));
  // Built without makeBloc(), so the recorder does not follow this state machine and the test
  // reads state() directly.
  bloc_ = std::make_unique<GuardTourBloc>(hook_, repository_);
  bloc_->add(ValidateScannedData{QStringLiteral("CP-7"), std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(errorOf(bloc_->state()), QStringLiteral("Failed to connect due to disk I/O error, please try again"));

  repository_ = std::make_shared<GuardTourRepository>(std::make_shared<FailingDatabase<FormatError>>("Invalid code"));
  bloc_ = std::make_unique<GuardTourBloc>(hook_, repository_);
  bloc_->add(ValidateScannedData{QStringLiteral("CP-7"), std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(errorOf(bloc_->state()), QStringLiteral("Invalid code"));

  // The loading handlers report a failure with its own text.
  repository_ = std::make_shared<GuardTourRepository>(std::make_shared<FailingDatabase<std::runtime_error>>("disk I/O error"));
  bloc_ = std::make_unique<GuardTourBloc>(hook_, repository_);
  // One state machine takes all three events, which also shows that an error state does not keep
  // it from handling the next event.
  for (const GuardTourEvent& event : {GuardTourEvent{LoadGuardTours{}}, GuardTourEvent{LoadGuardTourPoints{1}},
                                      GuardTourEvent{LoadCheckpoints{}}}) {
    bloc_->add(event);
    EXPECT_EQ(errorOf(bloc_->state()), QStringLiteral("disk I/O error"));
  }
}

TEST_F(GuardTourBlocTest, PointsFollowTheRouteAndDropMissingRows) {
  seedTours();
  insertLink(104, 1, 55, 4);  // a checkpoint the synchronisation has not brought (yet)
  const GuardTourPointsLoaded& loaded = loadPoints(1);
  EXPECT_EQ(idsOf(loaded.points), (QList<qint64>{7, 8, 9}));
  EXPECT_EQ(loaded.scannedMap, mapOf({{7, 0}, {8, 0}, {9, 0}}));
  EXPECT_TRUE(loaded.inOrder);
  EXPECT_EQ(loaded.points.at(0).value(QStringLiteral("seconds_to_next")).toLongLong(), 60);
  EXPECT_EQ(loaded.points.at(1).value(QStringLiteral("seconds_to_next")).toLongLong(), 90);
  // The seed gave the link to checkpoint 9 no seconds, and that reads as 0.
  EXPECT_EQ(loaded.points.at(2).value(QStringLiteral("seconds_to_next")).toLongLong(), 0);
  EXPECT_EQ(loaded.points.at(0).value(QStringLiteral("name")).toString(), QStringLiteral("Gate"));

  EXPECT_FALSE(loadPoints(2).inOrder);

  // An order type the package does not know: route order, not enforced, and said so.
  insertRoute(5, QStringLiteral("Odd round"), 7);
  // Checkpoint 9 comes before 7 on this route, so the expected 9, 7 can't be mistaken for an order
  // by id.
  insertLink(501, 5, 9, 1);
  insertLink(502, 5, 7, 2);
  keltrin::testing::LogCapture log(QStringLiteral("keltrin.guard_tour"));
  const GuardTourPointsLoaded& odd = loadPoints(5);
  EXPECT_EQ(idsOf(odd.points), (QList<qint64>{9, 7}));
  EXPECT_FALSE(odd.inOrder);
  EXPECT_TRUE(log.lines.contains(QStringLiteral("Invalid order type for guard tour checkpoints")));

  // A tour without its route row cannot say its order.
  insertLink(901, 99, 7, 1);
  // Uses add() rather than loadPoints(), which would throw on the error state expected here.
  bloc_->add(LoadGuardTourPoints{99});
  EXPECT_EQ(errorOf(bloc_->state()), QStringLiteral("No guard tour route 99"));

  // The recorder gets its states through the stream, so the test waits for the error to arrive
  // there before it looks at the first one.
  ASSERT_TRUE(recorder_->waitFor([](const GuardTourState& s) { return std::holds_alternative<GuardTourError>(s); }));
  EXPECT_TRUE(std::holds_alternative<GuardTourLoading>(recorder_->states.front()));
}

TEST_F(GuardTourBlocTest, ShuffledOrderIsNewOnEachLoadAndEnforced) {
  for (qint64 id = 1; id <= 8; ++id) {
    insertCheckpoint(id, QStringLiteral("Point %1").arg(id), QStringLiteral("SC-%1").arg(id));
    // Link, checkpoint and position share one number, and the seconds are ten times that: point 4
    // carries 40 wherever the shuffle puts it.
    insertLink(id, 3, id, id, id * 10);
  }
  insertRoute(3, QStringLiteral("Shuffled round"), 2);
  // The generator is held by a shared pointer, so copies of the function draw from one sequence.
  // Each call of seeded() starts that sequence from the beginning.
  auto seeded = [](quint32 seed) {
    return [source = std::make_shared<QRandomGenerator>(seed)](quint32 bound) { return source->bounded(bound); };
  };
  // The fixed seed makes the inequality checks below repeatable. Eight points have 40,320 orders,
  // so with a random seed a shuffle could now and then match the route or the previous load.
  makeBloc({.randomBelow = seeded(42)});
  // Both results are copies, because the second load replaces the state the first came from.
  const GuardTourPointsLoaded first = loadPoints(3);
  const GuardTourPointsLoaded second = loadPoints(3);

  QList<qint64> routeOrder{1, 2, 3, 4, 5, 6, 7, 8};
  for (const GuardTourPointsLoaded* loaded : {&first, &second}) {
    EXPECT_TRUE(loaded->inOrder);
    EXPECT_EQ(idsOf(loaded->points), loaded->scannedMap.ids()) << "points in the map's order";
    QList<qint64> sorted = loaded->scannedMap.ids();
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, routeOrder) << "a permutation of the route";
    for (const QVariantMap& point : loaded->points) {
      // The seconds must move with their checkpoint and not stay at the position in the route.
      EXPECT_EQ(point.value(QStringLiteral("seconds_to_next")).toLongLong(), point.value(QStringLiteral("id")).toLongLong() * 10);
    }
  }
  EXPECT_NE(first.scannedMap.ids(), second.scannedMap.ids());
  EXPECT_NE(first.scannedMap.ids(), routeOrder);

  // The same source gives the same order: the order comes from the injected source.
  makeBloc({.randomBelow = seeded(42)});
  // A restarted source has to repeat the first load's order, not the second's, as this is the
  // first draw of the new state machine.
  EXPECT_EQ(loadPoints(3).scannedMap.ids(), first.scannedMap.ids());

  // Only the first checkpoint of this load's order is accepted.
  const qint64 head = second.scannedMap.ids().at(0);
  const qint64 other = second.scannedMap.ids().at(1);
  bloc_->add(ValidateScannedData{QStringLiteral("SC-%1").arg(other), second.scannedMap, true, 3});
  EXPECT_EQ(errorOf(bloc_->state()),
            QStringLiteral("Please scan points in order. The next checkpoint is Point %1.").arg(head));
  bloc_->add(ValidateScannedData{QStringLiteral("SC-%1").arg(head), second.scannedMap, true, 3});
  EXPECT_EQ(as<CheckpointScanDataValidationSuccess>(bloc_->state()).checkpointId, head);
}

// A synchronisation makes the screen reload the points of a running tour: the checkpoints whose
// scans were confirmed stay scanned while they are still on the route.
TEST_F(GuardTourBlocTest, AReloadKeepsTheRunningToursProgress) {
  seedTours();
  // The join starts the progress that the confirmed scans below are added to; its success must be
  // in before the test goes on.
  bloc_->add(JoinGuardTour{1});
  ASSERT_TRUE(recorder_->waitFor([](const GuardTourState& s) { return std::holds_alternative<GuardTourJoinSuccess>(s); }));
  EXPECT_EQ(loadPoints(1).scannedMap, mapOf({{7, 0}, {8, 0}, {9, 0}}));

  bloc_->add(ConfirmScan{1, 7, std::nullopt});
  bloc_->add(ConfirmScan{1, 8, 33});
  // Checkpoint 8 is confirmed last, so its state is the one to wait for before the reload.
  ASSERT_TRUE(recorder_->waitFor(
      [](const GuardTourState& s) { return s == GuardTourState{GuardTourScanConfirmed{8}}; }));
  EXPECT_EQ(loadPoints(1).scannedMap, mapOf({{7, 1}, {8, 1}, {9, 0}}));
  EXPECT_EQ(loadPoints(2).scannedMap, mapOf({{7, 0}, {8, 0}, {9, 0}})) << "another tour's points are its own";

  // The synchronisation took checkpoint 7 off the route: it is gone from the map, and when it
  // comes back it is a checkpoint to scan.
  file().rawQuery(QStringLiteral("DELETE FROM guard_tour_route_checkpoints WHERE id = 101"));
  // Link 101 is the one from route 1 to checkpoint 7. This reload, made while the link is missing,
  // is what lets go of the checkpoint's mark.
  EXPECT_EQ(loadPoints(1).scannedMap, mapOf({{8, 1}, {9, 0}}));
  insertLink(101, 1, 7, 1);
  // The mark for 7 is back at 0 although its scan was confirmed earlier, while 8, which stayed on
  // the route, keeps its 1.
  EXPECT_EQ(loadPoints(1).scannedMap, mapOf({{7, 0}, {8, 1}, {9, 0}}));

  // Finishing ends the progress; so does a new join.
  bloc_->add(FinishGuardTour{1, QStringLiteral("All quiet")});
  ASSERT_TRUE(recorder_->waitFor([](const GuardTourState& s) { return std::holds_alternative<GuardTourFinishSuccess>(s); }));
  EXPECT_EQ(loadPoints(1).scannedMap, mapOf({{7, 0}, {8, 0}, {9, 0}}));
  // Incident 33 reaches the hook with the second scan only, and reloading the points in between
  // has added no confirmations.
  EXPECT_EQ(hook_->confirms, (QList<FakeTourHook::ConfirmCall>{{1, 7, std::nullopt}, {1, 8, 33}}));
  EXPECT_EQ(hook_->finishNotes, QStringList{QStringLiteral("All quiet")});
}

TEST_F(GuardTourBlocTest, ScanNormalisationFallsBackToTheRawText) {
  keltrin::testing::LogCapture log(QStringLiteral("keltrin.guard_tour"));
  bloc_->add(SendScanData{QStringLiteral("raw-1")});
  // The first scan has already taken its answer, since without a gate the handler finishes inside
  // add(). Only the second scan meets the failure.
  hook_->normalized.reset();
  bloc_->add(SendScanData{QStringLiteral("raw-2")});
  ASSERT_TRUE(recorder_->waitForCount(2));
  EXPECT_EQ(recorder_->states.at(0), GuardTourState{ScanDataSent{QStringLiteral("normalized")}});
  EXPECT_EQ(recorder_->states.at(1), GuardTourState{ScanDataSent{QStringLiteral("raw-2")}});
  EXPECT_TRUE(log.lines.contains(
      QStringLiteral("GuardTour scan normalization failed, using raw value: not a badge: raw-2")));
  // Waiting for two states does not rule out a third. Settling gives a surplus one time to arrive
  // before the size is checked.
  recorder_->settle();
  EXPECT_EQ(recorder_->states.size(), 2u) << "no loading state for a scan";
}

TEST_F(GuardTourBlocTest, HookOperationsAndTheirStates) {
  seedTours();
  struct Case {
    const char* label;
    GuardTourEvent event;
    GuardTourState expected;
  };
  // Each operation publishes the loading state and then its own result. A confirmed scan names its
  // checkpoint, with or without a tour; a cancelled one carries none, though the event names 8.
  const std::vector<Case> cases = {
      {"join", JoinGuardTour{1}, GuardTourJoinSuccess{}},
      {"confirm", ConfirmScan{1, 7, 5}, GuardTourScanConfirmed{7}},
      {"confirm in checkpoint mode", ConfirmScan{std::nullopt, 12, std::nullopt}, GuardTourScanConfirmed{12}},
      {"cancel", CancelScan{8}, GuardTourScanCancelled{}},
      {"finish", FinishGuardTour{1, QStringLiteral("Done")}, GuardTourFinishSuccess{}},
      {"quit", QuitGuardTour{1, QStringLiteral("Fire alarm")}, GuardTourQuitSuccess{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts the count at zero for each case, so the comparison below covers this event's states
    // alone.
    recorder_->states.clear();
    bloc_->add(c.event);
    ASSERT_TRUE(recorder_->waitForCount(2));
    recorder_->settle();
    // Comparing the whole list also fails on a state too many, which the settling above has let
    // in.
    EXPECT_EQ(recorder_->states, (std::vector<GuardTourState>{GuardTourLoading{}, c.expected}));
  }
  EXPECT_EQ(hook_->joins, QList<qint64>{1});
  EXPECT_EQ(hook_->confirms, (QList<FakeTourHook::ConfirmCall>{{1, 7, 5}, {std::nullopt, 12, std::nullopt}}));
  EXPECT_EQ(hook_->quitNotes, QStringList{QStringLiteral("Fire alarm")});

  // Leaving after a synchronisation does not call the hook.
  recorder_->states.clear();
  // Publishes the quit state without a loading state before it. The counts below stay at the one
  // quit and two confirmations made by the cases above.
  bloc_->add(ExitGuardTourFromSync{});
  ASSERT_TRUE(recorder_->waitForCount(1));
  recorder_->settle();
  EXPECT_EQ(recorder_->states, std::vector<GuardTourState>{GuardTourQuitSuccess{}});
  EXPECT_EQ(hook_->quitNotes.size(), 1);
  EXPECT_EQ(hook_->confirms.size(), 2);

  // The emitter given to a call publishes nothing once that call is over.
  ASSERT_TRUE(hook_->keptEmitter);
  // The kept emitter comes from the join case. It must report itself as invalid, and calling it
  // must do nothing rather than fail.
  EXPECT_FALSE(hook_->keptEmitter->isValid());
  recorder_->states.clear();
  (*hook_->keptEmitter)(GuardTourJoinSuccess{});
  recorder_->settle();
  EXPECT_TRUE(recorder_->states.empty());
}

// A hook can refuse in two ways, by throwing or by emitting an error itself. Both must end in an
// error state with the hook's own text, after the loading state.
TEST_F(GuardTourBlocTest, AHookThatFailsOrRefusesEndsInTheErrorState) {
  hook_->failure = QStringLiteral("Bad state: User must be logged in to submit checkpoint activity.");
  for (const GuardTourEvent& event :
       {GuardTourEvent{JoinGuardTour{1}}, GuardTourEvent{ConfirmScan{1, 7, std::nullopt}},
        GuardTourEvent{FinishGuardTour{1, QString()}}, GuardTourEvent{QuitGuardTour{1, QString()}}}) {
    recorder_->states.clear();
    bloc_->add(event);
    ASSERT_TRUE(recorder_->waitForCount(2));
    EXPECT_EQ(recorder_->states.at(0), GuardTourState{GuardTourLoading{}});
    EXPECT_EQ(errorOf(recorder_->states.at(1)), *hook_->failure);
  }
  EXPECT_TRUE(hook_->confirms.isEmpty());

  // Without this reset the hook would still throw and never get to emit its error.
  hook_->failure.reset();
  hook_->emittedError = QStringLiteral("User must be logged in to start a Guard Tour.");
  recorder_->states.clear();
  bloc_->add(JoinGuardTour{1});
  ASSERT_TRUE(recorder_->waitForCount(2));
  EXPECT_EQ(errorOf(recorder_->states.at(1)), *hook_->emittedError);
}

TEST_F(GuardTourBlocTest, QrStepsAndReset) {
  int permissionRequests = 0;
  // The co_return after the throw is never reached, but it makes the lambda a coroutine: the
  // exception is kept in the task and surfaces where that is awaited, not at the call.
  makeBloc({.requestCameraPermission = [&permissionRequests]() -> QCoro::Task<void> {
    ++permissionRequests;
    throw std::runtime_error("denied");
    co_return;
  }});
  bloc_->add(CheckQRPermission{});
  bloc_->add(GrantQRPermission{});
  bloc_->add(ExitQRScanView{});
  bloc_->add(GuardTourResetEvent{});
  ASSERT_TRUE(recorder_->waitForCount(4));
  // The permission request throws, yet the four steps publish just these states and no error. The
  // count below shows that it was made once.
  EXPECT_EQ(recorder_->states, (std::vector<GuardTourState>{CheckRukkoBarcode{}, QRPermissionGranted{}, ExitedQRScanView{},
                                                            PointsReloaded{}}));
  EXPECT_EQ(permissionRequests, 1);
}

TEST_F(GuardTourBlocTest, HandlersInterleaveAtTheHooksWaits) {
  seedTours();
  Gate gate;
  hook_->gate = &gate;
  // The scan handler suspends at the closed gate inside the hook. Loading the tours does not call
  // the hook, so it can finish in the meantime.
  bloc_->add(SendScanData{QStringLiteral("raw")});
  bloc_->add(LoadGuardTours{QList<qint64>{4}});
  ASSERT_TRUE(recorder_->waitForCount(2));
  EXPECT_TRUE(std::holds_alternative<GuardToursLoaded>(recorder_->states.at(1)));
  const GuardToursLoaded& tours = as<GuardToursLoaded>(recorder_->states.at(1));
  EXPECT_EQ(tours.routes.size(), 2);
  // Route 4 was never seeded: the list of deleted routes comes back as the event gave it, next to
  // the two routes that exist.
  EXPECT_EQ(tours.deletedRouteIds, QList<qint64>{4});
  gate.open();
  ASSERT_TRUE(recorder_->waitForCount(3));
  // The scan's result comes third although its event was added first, because it had to wait for
  // the gate.
  EXPECT_EQ(recorder_->states.at(2), GuardTourState{ScanDataSent{QStringLiteral("normalized")}});
}

TEST_F(GuardTourBlocTest, AClosedOrDestroyedStateMachinePublishesNothingMore) {
  Gate gate;
  hook_->gate = &gate;
  // The join publishes its loading state and then waits at the gate, so the close below falls in
  // the middle of a running handler.
  bloc_->add(JoinGuardTour{1});
  bloc_->close();
  bloc_->add(GuardTourResetEvent{});
  gate.open();
  recorder_->settle();
  // The loading state is all that was published: the reset came after the close, and the join's
  // success came from a handler that resumed after it.
  ASSERT_EQ(recorder_->states.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<GuardTourLoading>(recorder_->states.front()));
  // Closing does not cancel the hook's own work; the join is still recorded once the gate opens.
  EXPECT_EQ(hook_->joins, QList<qint64>{1});

  // Destroyed while the hook waits: the call completes without reaching the state machine.
  Gate second;
  // The gate is set before the quit is added, as the hook reads it when it is called.
  hook_->gate = &second;
  makeBloc({});
  bloc_->add(QuitGuardTour{1, QStringLiteral("bye")});
  recorder_.reset();
  bloc_.reset();
  // Resumes the hook's call after its state machine is gone. The fixture's shared pointer keeps
  // the hook itself alive for it.
  second.open();
  // With the recorder gone there is nothing to settle, so the test runs for a short while to let
  // any late work come through.
  keltrin::testing::spinFor(20);
  EXPECT_EQ(hook_->quitNotes, QStringList{QStringLiteral("bye")});
}

}  // namespace
}  // namespace gt
