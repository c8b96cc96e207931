// The incident state machine over a real database: the outcomes of a report or update as the
// hook leaves them, the list reads that follow, failures, and the value-compared states.


#include <gtest/gtest.h>

#include <stdexcept>

#include "guard_tour_feature/bloc/incident/incident_bloc.h"
#include "guard_tour_feature/tests/guard_tour_test_support.h"

namespace gt {
namespace {

using testing::Gate;

// What the host's incident hook does, as the test tells it.
class FakeIncidentHook final : public IncidentBlocOverride {
 public:
  using Behaviour = std::function<void(FakeIncidentHook&)>;
  using IncidentBlocOverride::IncidentBlocOverride;

  // By default the hook leaves neither an incident nor an error, which the state machine takes as
  // success.
  Behaviour behaviour = [](FakeIncidentHook&) {};
  // Not owned. With null the hook runs through without waiting.
  Gate* gate = nullptr;
  // The description of each event the hook was called for, in order.
  QStringList reportsSeen;
  QStringList updatesSeen;

  // The event is noted before the wait and the behaviour runs after it, so a test can tell a call
  // that has arrived from one that has finished. An exception from the behaviour leaves through
  // the coroutine to whoever awaits it.
  QCoro::Task<void> onReportIncident() override {
    reportsSeen << reportEvent()->incident.description.value_or(QString());
    if (gate) co_await gate->passThrough();
    behaviour(*this);
  }
  QCoro::Task<void> onUpdateIncident() override {
    updatesSeen << updateEvent()->incident.description.value_or(QString());
    if (gate) co_await gate->passThrough();
    behaviour(*this);
  }
};

// Fills in the reporter, whose lists are read after a success, and a description to tell incidents
// apart. The other fields keep the model's defaults.
IncidentModel incidentBy(qint64 reporter, const QString& description) {
  IncidentModel incident;
  incident.requestedBy = reporter;
  incident.description = description;
  return incident;
}

// Sorted, so that comparisons do not depend on the order in which a query returns its rows.
QList<qint64> idsOf(const QList<IncidentModel>& incidents) {
  QList<qint64> ids;
  for (const IncidentModel& incident : incidents) ids << incident.id;
  std::sort(ids.begin(), ids.end());
  return ids;
}

class IncidentBlocTest : public testing::GuardTourDatabaseTest {
 protected:
  // The base class comes first, since the rows and the adapter need its open database. The
  // recorder subscribes last but before the first event, so it misses no state.
  void SetUp() override {
    GuardTourDatabaseTest::SetUp();
    // User 9 reported 1 and 2 and was assigned 3; user 4 reported 3.
    auto incident = [&](qint64 id, qint64 reporter, const QVariant& assignee) {
      insertRow(QStringLiteral("incidents"), {{QStringLiteral("id"), id},
                                              {QStringLiteral("requested_by"), reporter},
                                              {QStringLiteral("assigned_to"), assignee},
                                              {QStringLiteral("description"), QStringLiteral("incident %1").arg(id)}});
    };
    incident(1, 9, QVariant());
    incident(2, 9, QVariant());
    // Reported by one user and assigned to another, this row keeps user 9's two lists apart: 1 and
    // 2 reported, 3 assigned. A mix-up of the two reads would show.
    incident(3, 4, qint64{9});
    repository_ = std::make_shared<IncidentRepository>(adapter());
    hook_ = std::make_shared<FakeIncidentHook>(repository_);
    bloc_ = std::make_unique<IncidentBloc>(hook_, repository_);
    recorder_ = std::make_unique<testing::StateRecorder<IncidentState>>(bloc_->stream());
  }

  void TearDown() override {
    // The subscription belongs to the state machine's stream, so it is given up before the state
    // machine goes.
    recorder_.reset();
    bloc_.reset();
  }

  std::shared_ptr<IncidentRepository> repository_;
  // Shared with the state machine, so a test can still look at the hook after the state machine is
  // destroyed.
  std::shared_ptr<FakeIncidentHook> hook_;
  std::unique_ptr<IncidentBloc> bloc_;
  std::unique_ptr<testing::StateRecorder<IncidentState>> recorder_;
};

// Runs each outcome through a new state machine that has one earlier success behind it. A failure,
// or a report without an incident of its own, has to keep that earlier incident, while an update
// without one takes the incident of its event.
TEST_F(IncidentBlocTest, OutcomeOfAReportOrUpdateAsTheHookLeavesIt) {
  // Its reporter is 9, while the report that is answered with it comes from user 4. The lists read
  // afterwards are those of 9, which shows that the refresh follows the stored incident and not
  // the event.
  IncidentModel stored = incidentBy(9, QStringLiteral("stored"));
  stored.id = 77;
  IncidentModel previous = incidentBy(4, QStringLiteral("earlier"));
  previous.id = 5;

  struct Case {
    const char* label;
    bool update;
    IncidentModel eventIncident;
    FakeIncidentHook::Behaviour behaviour;
    // The state the outcome produces (before any list read).
    bool success;
    std::optional<QString> error;
    std::optional<IncidentModel> newIncident;
    // Whose lists are read afterwards; none: no refresh.
    std::optional<qint64> refreshedFor;
  };
  const std::vector<Case> cases = {
      {"report, the hook sets only an error", false, incidentBy(9, QStringLiteral("a")),
       [](FakeIncidentHook& h) { h.setResult(std::nullopt, QStringLiteral("Missing guard tour instance id for incident report.")); },
       false, QStringLiteral("Missing guard tour instance id for incident report."), previous, std::nullopt},
      {"report, the hook sets neither", false, incidentBy(4, QStringLiteral("b")), [](FakeIncidentHook&) {}, true,
       std::nullopt, previous, 4},
      {"report, the hook sets the incident", false, incidentBy(4, QStringLiteral("c")),
       [stored](FakeIncidentHook& h) { h.setResult(stored); }, true, std::nullopt, stored, 9},
      {"report, the hook throws", false, incidentBy(9, QStringLiteral("d")),
       [](FakeIncidentHook&) { throw std::runtime_error("disk full"); }, false,
       QStringLiteral("Incident report failed: disk full"), previous, std::nullopt},
      {"update, the hook sets no incident", true, incidentBy(9, QStringLiteral("e")), [](FakeIncidentHook&) {}, true,
       std::nullopt, incidentBy(9, QStringLiteral("e")), 9},
      {"update, the hook sets an error", true, incidentBy(9, QStringLiteral("f")),
       [](FakeIncidentHook& h) { h.setResult(std::nullopt, QStringLiteral("Incident sfid missing for update.")); }, false,
       QStringLiteral("Incident sfid missing for update."), previous, std::nullopt},
      {"update, the hook throws", true, incidentBy(9, QStringLiteral("g")),
       [](FakeIncidentHook&) { throw std::runtime_error("locked"); }, false,
       QStringLiteral("Incident update failed: locked"), previous, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from a state whose last new incident is `previous`, with no error.
    recorder_.reset();
    // The hook and the database are carried over from case to case. This hook sets results without
    // writing rows, so the lists read are the same for each case.
    bloc_ = std::make_unique<IncidentBloc>(hook_, repository_);
    hook_->behaviour = [previous](FakeIncidentHook& h) { h.setResult(previous); };
    bloc_->add(ReportIncidentEvent{previous, {}});
    // User 4 reported just incident 3, so one row in this list means that the read after the
    // preparing report has run. The recorder made next then starts empty.
    ASSERT_TRUE(keltrin::testing::spinUntil([&] { return bloc_->state().myIncidents.size() == 1; }, 10000));
    recorder_ = std::make_unique<testing::StateRecorder<IncidentState>>(bloc_->stream());

    hook_->behaviour = c.behaviour;
    if (c.update) {
      bloc_->add(UpdateIncidentEvent{c.eventIncident, {}});
    } else {
      bloc_->add(ReportIncidentEvent{c.eventIncident, {}});
    }
    ASSERT_TRUE(recorder_->waitForCount(1));
    // Gives further states time to arrive, without which the exact counts below would prove
    // little.
    recorder_->settle();
    const IncidentState& outcome = recorder_->states.front();
    EXPECT_EQ(outcome.success, c.success);
    EXPECT_EQ(outcome.errorMessage, c.error);
    EXPECT_EQ(outcome.newIncident, c.newIncident);
    if (!c.refreshedFor) {
      EXPECT_EQ(recorder_->states.size(), 1u) << "no list refresh after a failure";
      continue;
    }
    // The refresh: loading, the list, loading, the list; none says success or carries an error,
    // and each keeps the new incident.
    ASSERT_EQ(recorder_->states.size(), 5u);
    for (std::size_t i = 1; i < 5; ++i) {
      EXPECT_FALSE(recorder_->states.at(i).success);
      EXPECT_EQ(recorder_->states.at(i).errorMessage, std::nullopt);
      EXPECT_EQ(recorder_->states.at(i).newIncident, c.newIncident);
    }
    EXPECT_TRUE(recorder_->states.at(1).isLoadingMyIncidents);
    EXPECT_TRUE(recorder_->states.at(3).isLoadingAssignedIncidents);
    const IncidentState& last = recorder_->states.back();
    // Compared with what the data access object reads for that user. For user 9 these are 1 and 2
    // as reported and 3 as assigned.
    EXPECT_EQ(idsOf(last.myIncidents), idsOf(repository_->incidentDao().getIncidentsByUser(*c.refreshedFor)));
    EXPECT_EQ(idsOf(last.assignedIncidents), idsOf(repository_->incidentDao().getIncidentsAssignedToUser(*c.refreshedFor)));
    EXPECT_FALSE(last.isLoadingMyIncidents);
    EXPECT_FALSE(last.isLoadingAssignedIncidents);
  }
  // The hook saw the event of each call, with the state machine's repository as its context.
  EXPECT_EQ(hook_->contextRepository(), repository_);
}

// Dropping the table makes each later read throw. The list already loaded has to survive that, the
// loading flag has to fall again, and each kind of read has a message prefix of its own.
TEST_F(IncidentBlocTest, AFailedReadKeepsTheListAndSaysWhy) {
  bloc_->add(LoadMyIncidents{9});
  // The state is read straight after add, without running the event loop: a load is done by the
  // time add returns, though listeners may hear of it later.
  EXPECT_EQ(idsOf(bloc_->state().myIncidents), (QList<qint64>{1, 2}));
  file().execute(QStringLiteral("DROP TABLE incidents"));
  bloc_->add(LoadMyIncidents{9});
  const IncidentState& failed = bloc_->state();
  EXPECT_EQ(idsOf(failed.myIncidents), (QList<qint64>{1, 2}));
  EXPECT_FALSE(failed.isLoadingMyIncidents);
  ASSERT_TRUE(failed.errorMessage);
  EXPECT_TRUE(failed.errorMessage->startsWith(QStringLiteral("Failed to load your incidents: ")));
  // SQLite's own words, passed on behind the prefix.
  EXPECT_TRUE(failed.errorMessage->contains(QStringLiteral("no such table: incidents")));

  bloc_->add(LoadAssignedIncidents{9});
  EXPECT_TRUE(bloc_->state().errorMessage->startsWith(QStringLiteral("Failed to load assigned incidents: ")));
  bloc_->add(LoadAllIncidents{});
  EXPECT_TRUE(bloc_->state().errorMessage->startsWith(QStringLiteral("Failed to load all incidents: ")));
  EXPECT_FALSE(bloc_->state().isLoadingAssignedIncidents);
}

TEST_F(IncidentBlocTest, AStateEqualToTheCurrentOneIsNotPublishedAgain) {
  bloc_->add(LoadAllIncidents{});
  bloc_->add(LoadAllIncidents{});
  ASSERT_TRUE(recorder_->waitForCount(1));
  recorder_->settle();
  // Two loads, one state: the second result equals the first and is dropped. It also shows that
  // this load publishes no loading state of its own.
  ASSERT_EQ(recorder_->states.size(), 1u);
  EXPECT_EQ(idsOf(recorder_->states.front().allIncidents), (QList<qint64>{1, 2, 3}));

  // Refreshing lists that did not change publishes only the loading flag's changes.
  bloc_->add(LoadMyIncidents{9});
  // The state from before plus the loading state and the list of this load make three.
  ASSERT_TRUE(recorder_->waitForCount(3));
  // Empties the record but keeps the subscription, so the counts below start again from zero.
  recorder_->states.clear();
  bloc_->add(RefreshMyIncidents{});
  ASSERT_TRUE(recorder_->waitForCount(2));
  recorder_->settle();
  // The rows are unchanged, yet both states differ from the one before them: the flag goes up,
  // then down.
  EXPECT_EQ(recorder_->states.size(), 2u);
  EXPECT_TRUE(recorder_->states.at(0).isLoadingMyIncidents);
  EXPECT_FALSE(recorder_->states.at(1).isLoadingMyIncidents);
}

TEST_F(IncidentBlocTest, RefreshRereadsTheLastUsersListsOnly) {
  bloc_->add(RefreshMyIncidents{});
  bloc_->add(RefreshAssignedIncidents{});
  recorder_->settle();
  EXPECT_TRUE(recorder_->states.empty()) << "nothing loaded yet, nothing to refresh";

  // Loading makes user 9 the one whose assigned list a later refresh reads. The other list has no
  // user yet.
  bloc_->add(LoadAssignedIncidents{9});
  // Written past the state machine, so incident 4 can appear in its state only through a new read.
  insertRow(QStringLiteral("incidents"), {{QStringLiteral("id"), qint64{4}}, {QStringLiteral("assigned_to"), qint64{9}}});
  bloc_->add(RefreshAssignedIncidents{});
  EXPECT_EQ(idsOf(bloc_->state().assignedIncidents), (QList<qint64>{3, 4}));
  EXPECT_TRUE(bloc_->state().myIncidents.isEmpty());
}

// The hook keeps the context of the call it handles: a second report waits for the first.
TEST_F(IncidentBlocTest, ReportsReachTheHookOneAtATime) {
  // Lives on the test's stack while the hook holds a plain pointer to it, so both calls have to be
  // through before the test ends. The wait further down sees to that.
  Gate gate;
  hook_->gate = &gate;
  QStringList contextsAtResult;
  hook_->behaviour = [&contextsAtResult](FakeIncidentHook& h) {
    // Read after the gate: had the second report replaced the hook's context during the wait, the
    // first call would note "second" here.
    contextsAtResult << h.reportEvent()->incident.description.value_or(QString());
  };
  bloc_->add(ReportIncidentEvent{incidentBy(9, QStringLiteral("first")), {}});
  bloc_->add(ReportIncidentEvent{incidentBy(9, QStringLiteral("second")), {}});
  // The first report reached the hook within add, and the second is held back until the first is
  // answered.
  EXPECT_EQ(hook_->reportsSeen, QStringList{QStringLiteral("first")});
  // The gate stays open, so the second call passes it without waiting.
  gate.open();
  ASSERT_TRUE(keltrin::testing::spinUntil([&] { return contextsAtResult.size() == 2; }, 10000));
  EXPECT_EQ(contextsAtResult, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
  EXPECT_EQ(hook_->reportsSeen, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
}

TEST_F(IncidentBlocTest, AHookResultIsClearedBeforeEachCall) {
  // Left over on purpose. The default behaviour sets nothing, so whatever of this came through
  // would show up in the outcome.
  hook_->setResult(incidentBy(1, QStringLiteral("stale")), QStringLiteral("stale error"));
  bloc_->add(ReportIncidentEvent{incidentBy(9, QStringLiteral("fresh")), {}});
  ASSERT_TRUE(recorder_->waitForCount(1));
  EXPECT_TRUE(recorder_->states.front().success);
  // There was no earlier success to keep, so the new incident stays empty.
  EXPECT_EQ(recorder_->states.front().newIncident, std::nullopt);
  EXPECT_EQ(hook_->resultIncident(), std::nullopt);
  EXPECT_EQ(hook_->resultError(), std::nullopt);
}

TEST_F(IncidentBlocTest, ADestroyedStateMachineLetsTheHookFinishAlone) {
  Gate gate;
  hook_->gate = &gate;
  bloc_->add(UpdateIncidentEvent{incidentBy(9, QStringLiteral("late")), {}});
  recorder_.reset();
  // Destroyed while the hook's call is waiting at the gate. The fixture's own pointer keeps the
  // hook alive for the rest of that call.
  bloc_.reset();
  gate.open();
  // Runs the event loop so that the rest of the call is carried out with the state machine gone.
  keltrin::testing::spinFor(20);
  // The description is noted ahead of the gate, so this shows that the call had begun before the
  // state machine went.
  EXPECT_EQ(hook_->updatesSeen, QStringList{QStringLiteral("late")});
}

}  // namespace
}  // namespace gt
