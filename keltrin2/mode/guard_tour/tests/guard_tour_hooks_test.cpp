// The application's guard-tour hooks on a real database: what a join, finish, quit, checkpoint
// scan and incident write locally and queue for the server, and the mode page's exit from a tour
// that a synchronisation ended.

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "guard_tour_feature/bloc/guard_tour/guard_tour_bloc.h"
#include "guard_tour_feature/data/adapters/ktr_database_adapter.h"
#include "guard_tour_feature/presentation/guard_tour_location_tracker.h"
#include "keltrin2/mode/guard_tour/app_position_source.h"
#include "keltrin2/mode/guard_tour/guard_tour_bloc_override.h"
#include "keltrin2/mode/guard_tour/guard_tour_mode_state.h"
#include "keltrin2/mode/guard_tour/incident_bloc_override.h"
#include "keltrin2/mode/guard_tour/incident_form_sources.h"
#include "keltrin2/mode/guard_tour/point_options_state.h"
#include "keltrin2/model/login_user_model.h"
#include "keltrin2/services/position_source.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "keltrin2/test_support/app_database_test.h"
#include "keltrin2/tests/qml_test_support.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

using app_testing::run;

using ktr::s;

// The fixed time behind the expected texts below: "2026-03-07 15:07:00" for a scan, and 17:07 for
// a checkpoint due two hours later.
const QDateTime kNow(QDate(2026, 3, 7), QTime(15, 7, 0), QTimeZone::utc());

// What the hook emitted for one call.
struct Emitted {
  // The emitter writes into this list through a captured this, so the object must stay in place
  // and outlive the call it is passed to.
  QList<gt::GuardTourState> states;
  gt::GuardTourEmitter emitter() {
    return gt::GuardTourEmitter([this](const gt::GuardTourState& state) { states.append(state); },
                                std::make_shared<bool>(true));
  }
  // The first error's message, or an empty text when no error was emitted.
  QString error() const {
    for (const auto& state : states) {
      if (const auto* e = std::get_if<gt::GuardTourError>(&state)) return e->message;
    }
    return {};
  }
};

// Each test works on a database with two checkpoints and a standing clock. The hook is called
// directly, without a state machine, so a test sees exactly what one call emits, stores and
// queues.
class GuardTourHooksTest : public app_testing::AppDatabaseTest {
 protected:
  void SetUp() override {
    AppDatabaseTest::SetUp();
    // The current operator is shared by the whole process. It is cleared here and again in
    // TearDown, so no test inherits a login from another.
    LoginUserModel::current().reset();
    Clock::setSource([] { return kNow; });
    run(prefs().setInt(s("server_device_id"), 7));
    // Checkpoint 11 has a frequency of two hours and checkpoint 12 has none. Both start with the
    // same past due time, so a scan that moves it can be told from one that leaves it alone.
    insert(s("checkpoints"), {{s("id"), 11}, {s("name"), s("Gate")}, {s("scan_code"), s("CP11")},
                              {s("alert_frequency"), s("ByHour;2")}, {s("overdue_at"), s("2026-01-01 00:00:00")}});
    insert(s("checkpoints"), {{s("id"), 12}, {s("name"), s("Dock")}, {s("scan_code"), s("CP12")},
                              {s("alert_frequency"), s("")}, {s("overdue_at"), s("2026-01-01 00:00:00")}});
  }
  void TearDown() override {
    LoginUserModel::current().reset();
    AppDatabaseTest::TearDown();
  }
  static void logIn(qint64 userId = 20) { LoginUserModel::current() = LoginUserModel{.userId = userId}; }
  // Oldest first, so last() is the request queued by the latest call.
  static DbRows queue() { return select(s("SELECT request, user_id, message_content FROM activity_queue ORDER BY id")); }
  // The running tour's sfid as hexadecimal text; empty when no tour runs.
  static QString instanceId() { return prefs().getString(s("instance_id")); }

  KTRGuardTourBlocOverride hook_;
};

// A refused join must leave no row, request or instance id behind. The sequence number is the one
// trace: it is taken although the join fails.
TEST_F(GuardTourHooksTest, JoinWithoutOperatorRefusesAndSpendsOneSequenceNumber) {
  // The key may be missing in fresh preferences; the count then starts from 0.
  const qint64 before = prefs().contains(s("snowflake_sequence")) ? prefs().getInt(s("snowflake_sequence")) : 0;
  Emitted emitted;
  run(hook_.onJoinGuardTour(1, emitted.emitter()));
  EXPECT_EQ(emitted.error(), s("User must be logged in to start a Guard Tour."));
  EXPECT_TRUE(queue().isEmpty());
  EXPECT_TRUE(select(s("SELECT id FROM guard_tours")).isEmpty());
  EXPECT_TRUE(instanceId().isEmpty());
  EXPECT_EQ(prefs().getInt(s("snowflake_sequence")), before + 1);
}

// Follows one tour from join to finish and then tries to quit it. Both ends use the same sfid,
// which ties the local row to the two requests.
TEST_F(GuardTourHooksTest, JoinFinishAndQuitWriteTheirRowsAndRequests) {
  logIn();
  Emitted joined;
  run(hook_.onJoinGuardTour(3, joined.emitter()));
  ASSERT_EQ(joined.states.size(), 1);
  EXPECT_TRUE(std::holds_alternative<gt::GuardTourJoinSuccess>(joined.states.first()));
  const QString sfid = instanceId();
  // Sixteen hexadecimal digits stand for 64 bits. The row holds the same number as an integer, so
  // the text is parsed with base 16 for the comparison.
  ASSERT_EQ(sfid.size(), 16);

  const DbRows tours = select(s("SELECT sfid, guard_tour_route_id, user_id, started_at, ended_at, marked_as_incomplete "
                                "FROM guard_tours"));
  ASSERT_EQ(tours.size(), 1);
  EXPECT_EQ(tours[0].value(s("sfid")).toLongLong(), sfid.toLongLong(nullptr, 16));
  EXPECT_EQ(tours[0].value(s("guard_tour_route_id")).toLongLong(), 3);
  EXPECT_EQ(tours[0].value(s("user_id")).toLongLong(), 20);
  EXPECT_EQ(tours[0].value(s("started_at")).toString(), s("2026-03-07 15:07:00"));
  EXPECT_TRUE(tours[0].value(s("ended_at")).isNull());

  Emitted finished;
  run(hook_.onFinishGuardTour(3, s("all quiet"), finished.emitter()));
  EXPECT_TRUE(std::holds_alternative<gt::GuardTourFinishSuccess>(finished.states.value(0)));
  // Finishing clears the instance id, and the quit further down is refused for exactly that
  // reason.
  EXPECT_TRUE(instanceId().isEmpty());
  const DbRows ended = select(s("SELECT ended_at, marked_as_incomplete, notes FROM guard_tours"));
  EXPECT_EQ(ended[0].value(s("ended_at")).toString(), s("2026-03-07 15:07:00"));
  EXPECT_EQ(ended[0].value(s("marked_as_incomplete")).toInt(), 0);
  EXPECT_EQ(ended[0].value(s("notes")).toString(), s("all quiet"));

  Emitted quitAfter;
  run(hook_.onQuitGuardTour(3, s("again"), quitAfter.emitter()));
  EXPECT_EQ(quitAfter.error(), s("Unable to quit guard tour: missing instance id."));

  const DbRows requests = queue();
  // Still two: the refused quit has queued nothing.
  ASSERT_EQ(requests.size(), 2);
  EXPECT_EQ(requests[0].value(s("request")).toString(), s("GUARDTOUR_START"));
  EXPECT_EQ(requests[0].value(s("user_id")).toLongLong(), 20);
  EXPECT_EQ(requests[0].value(s("message_content")).toString(),
            s("&guard_tour_route_id=3&guard_tour_sfid=") + sfid);
  EXPECT_EQ(requests[1].value(s("request")).toString(), s("GUARDTOUR_FINISH"));
  // The finish is queued with user -1, while the start carries the operator's id.
  EXPECT_EQ(requests[1].value(s("user_id")).toLongLong(), -1);
  // Notes are percent-encoded in the request only; the row above keeps "all quiet" as typed.
  EXPECT_EQ(requests[1].value(s("message_content")).toString(),
            s("&guard_tour_route_id=3&guard_tour_sfid=") + sfid + s("&notes=all%20quiet"));
}

// A quit differs from a finish in the row: ended_at stays null and marked_as_incomplete becomes 1.
TEST_F(GuardTourHooksTest, QuitMarksTheTourIncompleteAndEncodesItsNotes) {
  logIn();
  Emitted joined;
  run(hook_.onJoinGuardTour(4, joined.emitter()));
  const QString sfid = instanceId();
  Emitted quit;
  run(hook_.onQuitGuardTour(4, s("a b&c"), quit.emitter()));
  EXPECT_TRUE(std::holds_alternative<gt::GuardTourQuitSuccess>(quit.states.value(0)));
  const DbRows row = select(s("SELECT ended_at, marked_as_incomplete, notes FROM guard_tours"));
  EXPECT_TRUE(row[0].value(s("ended_at")).isNull());
  EXPECT_EQ(row[0].value(s("marked_as_incomplete")).toInt(), 1);
  EXPECT_EQ(row[0].value(s("notes")).toString(), s("a b&c"));
  const DbRows requests = queue();
  ASSERT_EQ(requests.size(), 2);
  EXPECT_EQ(requests[1].value(s("request")).toString(), s("GUARDTOUR_QUIT"));
  EXPECT_EQ(requests[1].value(s("user_id")).toLongLong(), -1);
  // The "&" of the notes has to become %26, or it would read as the start of another field. The
  // notes stand before the sfid here, whereas a finish puts them after it.
  EXPECT_EQ(requests[1].value(s("message_content")).toString(),
            s("&guard_tour_route_id=4&notes=a%20b%26c&guard_tour_sfid=") + sfid);
}

// One confirmation is checked in three places: the queued request, the new activity row and the
// updated checkpoint. The cases vary tour, incident and frequency.
TEST_F(GuardTourHooksTest, CheckpointScansInATourAndInCheckpointMode) {
  logIn();
  Emitted joined;
  run(hook_.onJoinGuardTour(1, joined.emitter()));
  const QString sfid = instanceId();
  // Incident 5 has an sfid and incident 6 has none; no row exists for 99, which the last case
  // uses.
  insert(s("incidents"), {{s("id"), 5}, {s("sfid"), 0x1abcLL}});
  insert(s("incidents"), {{s("id"), 6}});

  // The input of one confirmation and what it must leave behind. An empty QVariant expects a
  // column without a value.
  struct Case {
    const char* label;
    std::optional<qint64> tourId;
    qint64 checkpointId;
    std::optional<qint64> incidentId;
    QString content;
    QVariant tourSfid;
    QVariant incidentSfid;
    const char* overdueAt;
  };
  // Checkpoint 11 is due at 15:07 plus two hours, 17:07. The second scan gives 17:07 again, so the
  // time is counted from the scan and not added to the previous due time. Checkpoint 12 keeps its
  // old due time. An incident that has no sfid or no row does not stop the scan; the request just
  // leaves out incident_sfid.
  const Case cases[] = {
      {"tour scan with a frequency", 1, 11, std::nullopt, s("&checkpoint_id=11&guard_tour_sfid=") + sfid,
       sfid.toLongLong(nullptr, 16), QVariant(), "2026-03-07 17:07:00"},
      {"with an incident", 1, 11, 5, s("&checkpoint_id=11&incident_sfid=1abc&guard_tour_sfid=") + sfid,
       sfid.toLongLong(nullptr, 16), 0x1abcLL, "2026-03-07 17:07:00"},
      {"incident without sfid, checkpoint mode, no frequency", std::nullopt, 12, 6, s("&checkpoint_id=12"), QVariant(),
       QVariant(), "2026-01-01 00:00:00"},
      {"incident without row", std::nullopt, 12, 99, s("&checkpoint_id=12"), QVariant(), QVariant(),
       "2026-01-01 00:00:00"},
  };
  for (const Case& c : cases) {
    run(hook_.onConfirmScan(c.tourId, c.checkpointId, c.incidentId));
    // The cases share one database and their requests pile up, so only the newest belongs to this
    // case. The activity row is picked the same way, by the highest id.
    const DbRow request = queue().last();
    EXPECT_EQ(request.value(s("request")).toString(), s("CHECKPOINT_SUBMIT")) << c.label;
    EXPECT_EQ(request.value(s("user_id")).toLongLong(), 20) << c.label;
    EXPECT_EQ(request.value(s("message_content")).toString(), c.content) << c.label;
    const DbRow activity = select(s("SELECT checkpoint_id, user_id, guard_tour_sfid, incident_sfid, scanned_at "
                                    "FROM checkpoint_activities ORDER BY id DESC LIMIT 1"))
                               .first();
    EXPECT_EQ(activity.value(s("checkpoint_id")).toLongLong(), c.checkpointId) << c.label;
    EXPECT_EQ(activity.value(s("guard_tour_sfid")), c.tourSfid) << c.label;
    EXPECT_EQ(activity.value(s("incident_sfid")), c.incidentSfid) << c.label;
    EXPECT_EQ(activity.value(s("scanned_at")).toString(), s("2026-03-07 15:07:00")) << c.label;
    const DbRow checkpoint =
        select(s("SELECT last_scanned_at, last_scanned_by, overdue_at FROM checkpoints WHERE id = ?"), {c.checkpointId})
            .first();
    // The checkpoint records time and operator in every case, also where its due time does not
    // move.
    EXPECT_EQ(checkpoint.value(s("last_scanned_at")).toString(), s("2026-03-07 15:07:00")) << c.label;
    EXPECT_EQ(checkpoint.value(s("last_scanned_by")).toLongLong(), 20) << c.label;
    EXPECT_EQ(checkpoint.value(s("overdue_at")).toString(), s(c.overdueAt)) << c.label;
  }
}

// A refused confirmation throws, unlike a refused join, which emits an error state. The login is
// checked before the tour: the same call first fails for the missing operator and, once logged in,
// for the missing instance id.
TEST_F(GuardTourHooksTest, CheckpointScanRefusals) {
  const auto failure = [this](std::optional<qint64> tourId) -> std::string {
    try {
      run(hook_.onConfirmScan(tourId, 11, std::nullopt));
    } catch (const std::exception& error) {
      return error.what();
    }
    // A call that wrongly succeeds yields this text, so the comparison fails and shows what
    // happened.
    return "no failure";
  };
  EXPECT_EQ(failure(1), "Bad state: User must be logged in to submit checkpoint activity.");
  logIn();
  EXPECT_EQ(failure(1), "Bad state: Unable to submit checkpoint activity: missing guard tour instance id.");
  // Neither refusal has queued a request.
  EXPECT_TRUE(queue().isEmpty());
}

// A text that cannot be decoded comes back unchanged, so a plain code still reaches the checkpoint
// lookup as scanned.
TEST_F(GuardTourHooksTest, NormalisationKeepsTextsThatDoNotDecode) {
  EXPECT_EQ(run(hook_.normalizeScanData(s("CP11"))), s("CP11"));
  EXPECT_EQ(run(hook_.normalizeScanData(s("0dABC"))), s("0dABC"));
}

// Adds the incident hook over the same test database, so incidents can be reported inside a tour
// joined through hook_.
class IncidentHookTest : public GuardTourHooksTest {
 protected:
  void SetUp() override {
    GuardTourHooksTest::SetUp();
    repository_ = std::make_shared<gt::IncidentRepository>(std::make_shared<gt::KtrDatabaseAdapter>(db()));
    incidentHook_ = std::make_shared<KTRIncidentBlocOverride>(repository_);
  }

  std::shared_ptr<gt::IncidentRepository> repository_;
  std::shared_ptr<KTRIncidentBlocOverride> incidentHook_;

  // A report as the form would fill it, without title, id or sfid. The position is passed as raw
  // text so that its normalisation can be tested.
  static gt::IncidentModel incident(const char* gps, std::optional<qint64> checkpointId) {
    gt::IncidentModel model;
    model.description = s("fence cut");
    model.gps = s(gps);
    model.checkpointId = checkpointId;
    model.type = 2;
    model.severity = 3;
    model.status = 1;
    model.requestedBy = 20;
    return model;
  }
};

// Reports one incident outside a tour and one inside. The first shows how the position is
// normalised and the fields are ordered, the second which fields are left out.
TEST_F(IncidentHookTest, AReportIsStoredNormalisedAndSentWithOrWithoutATour) {
  logIn();
  // Outside a tour: stored and sent without the tour's id.
  incidentHook_->setReportContext({incident(" 51.50 , 190 ", 11), {}}, repository_);
  run(incidentHook_->onReportIncident());
  ASSERT_TRUE(incidentHook_->resultIncident()) << incidentHook_->resultError().value_or(QString()).toStdString();
  const gt::IncidentModel stored = *incidentHook_->resultIncident();
  const DbRow row = select(s("SELECT id, sfid, gps, description, requested_by FROM incidents")).first();
  // From " 51.50 , 190 " the spaces go, 51.50 becomes 51.5, and 190 degrees east wraps to 190 -
  // 360 = -170.0.
  EXPECT_EQ(row.value(s("gps")).toString(), s("51.5,-170.0"));
  EXPECT_EQ(row.value(s("id")).toLongLong(), stored.id);
  EXPECT_EQ(row.value(s("sfid")).toLongLong(), stored.sfid.value_or(-1));
  // A report sends the sfid padded with zeros to 16 digits.
  const QString sfidText = QString::number(*stored.sfid, 16).rightJustified(16, u'0');
  // The untouched title is still sent, as an empty field. The comma inside the position is encoded
  // as %2C.
  EXPECT_EQ(queue().last().value(s("message_content")).toString(),
            s("&incident_sfid=") + sfidText +
                s("&title=&description=fence%20cut&type=2&severity=3&status=1&checkpoint_id=11&gps=51.5%2C-170.0"));

  // In a tour: the tour's id follows the status; no checkpoint 0, no empty position is sent.
  Emitted joined;
  run(hook_.onJoinGuardTour(1, joined.emitter()));
  // A minute is 60,000,000 microseconds, less than the 2,147,483,648 values that 31 bits hold. An
  // id made from the low 31 bits of the time therefore differs from the first report's.
  Clock::setSource([] { return kNow.addSecs(60); });
  incidentHook_->setReportContext({incident("", 0), {}}, repository_);
  run(incidentHook_->onReportIncident());
  const QString content = queue().last().value(s("message_content")).toString();
  // In the first report checkpoint_id and gps came after the status. A text that ends with the
  // tour's sfid straight after the status therefore contains neither.
  EXPECT_TRUE(content.endsWith(s("&status=1&guard_tour_sfid=") + instanceId())) << content.toStdString();
  // Two rows: the second report has not replaced the first.
  EXPECT_EQ(select(s("SELECT gps FROM incidents ORDER BY created_at DESC, id DESC")).size(), 2);
}

// An update needs the incident's sfid, because the request names the incident by it. The second
// half removes it and expects an error result.
TEST_F(IncidentHookTest, AnUpdateSendsTheStoredSfidInHex) {
  logIn();
  insert(s("incidents"), {{s("id"), 9}, {s("sfid"), 0xabcdefLL}, {s("description"), s("old")}});
  gt::IncidentModel changed = incident("10, 20", std::nullopt);
  changed.id = 9;
  changed.sfid = 0xabcdefLL;
  incidentHook_->setUpdateContext({changed, {}}, repository_);
  run(incidentHook_->onUpdateIncident());
  // Whole degrees get a decimal: "10, 20" is stored as "10.0,20.0".
  EXPECT_EQ(select(s("SELECT description, gps FROM incidents WHERE id = 9")).first().value(s("gps")).toString(),
            s("10.0,20.0"));
  // An update sends the hexadecimal sfid without padding, "abcdef", unlike the 16 digits of a
  // report.
  EXPECT_TRUE(queue().last().value(s("message_content")).toString().startsWith(s("&incident_sfid=abcdef&title=")));

  changed.sfid.reset();
  incidentHook_->setUpdateContext({changed, {}}, repository_);
  run(incidentHook_->onUpdateIncident());
  // The failure arrives as the hook's result and is not thrown.
  EXPECT_EQ(incidentHook_->resultError(), s("Incident sfid missing for update."));
}

// A synchronisation that ends the running tour leaves it once, also when two results come close
// together.
TEST_F(GuardTourHooksTest, ASynchronisationThatEndedTheTourLeavesItOnce) {
  logIn();
  Emitted joined;
  run(hook_.onJoinGuardTour(1, joined.emitter()));
  const QString sfid = instanceId();
  // Created after the join, so the page starts with a tour already running.
  GuardTourViewOverrideState page;
  page.start();
  // Declared before the subscription that refers to it, so it outlives the listener.
  int exits = 0;
  auto subscription = page.bloc()->stream().listen([&exits](const gt::GuardTourState& state) {
    if (std::holds_alternative<gt::GuardTourQuitSuccess>(state)) ++exits;
  });

  // Not ended yet: nothing happens.
  page.exitActiveGuardTourIfEndedBySync();
  // Lets queued work run first; without it a count of 0 would only show that nothing had been
  // processed yet.
  app_testing::processEvents();
  EXPECT_EQ(exits, 0);
  EXPECT_EQ(instanceId(), sfid);

  // Ends the tour in its row alone, as a synchronisation does. The instance id stays set, and
  // clearing it is the page's part.
  db().rawUpdate(s("UPDATE guard_tours SET ended_at = '2026-03-07 15:10:00'"), {});
  UpdateDBResult result(QString(), true, s("guard_tours"));
  // Two results for the same table arrive together and a direct call follows. However many of them
  // start an exit, only one may be counted.
  TablesUpdatedStream::instance().setTablesUpdated({result, result});
  page.exitActiveGuardTourIfEndedBySync();
  app_testing::processEvents();
  EXPECT_EQ(exits, 1);
  EXPECT_TRUE(instanceId().isEmpty());
  // The guard against a second exit is released once the first has finished.
  EXPECT_FALSE(page.syncExitRunning());
}

// The point options send one confirmation however often Confirm is tapped, and take taps again
// once the state machine has answered; back on the incident form only returns to the options.
TEST_F(GuardTourHooksTest, PointOptionsSendOneAnswerAtATime) {
  logIn();
  auto hook = std::make_shared<KTRGuardTourBlocOverride>();
  auto repository = std::make_shared<gt::GuardTourRepository>(std::make_shared<gt::KtrDatabaseAdapter>(db()));
  // The context has no tour id, which makes it checkpoint mode, and no incident repository, so no
  // form object is built. Opening and closing the form still works, because that is only a flag.
  auto context = std::make_shared<GuardTourScreenContext>();
  context->bloc = std::make_shared<gt::GuardTourBloc>(hook, repository);
  context->checkpointId = 11;
  context->checkpointName = s("Gate");
  GuardTourPointOptionsState options;
  // The context is passed in directly, since no Navigator page was pushed for this test.
  options.start(context);
  EXPECT_TRUE(options.tourName().isEmpty()) << "checkpoint mode names no tour";

  options.reportIncident();
  ASSERT_TRUE(options.incidentForm());
  options.back();
  EXPECT_FALSE(options.incidentForm());
  // Going back from the form has not cancelled the scan; a cancel would have made the page busy.
  EXPECT_FALSE(options.busy());

  // Only the first call gets through. With the form closed, back() is a cancel, and the busy flag
  // drops it like the second confirm.
  options.confirm();
  options.confirm();
  options.back();
  EXPECT_TRUE(options.busy());
  // The answer comes asynchronously, so the wait keeps events running, for 10 seconds at most.
  ASSERT_TRUE(keltrin::testing::waitUntil([&options] { return !options.busy(); }, 10000));
  const DbRows requests = queue();
  ASSERT_EQ(requests.size(), 1);
  // Without a tour and a reported incident the checkpoint is the only field.
  EXPECT_EQ(requests[0].value(s("message_content")).toString(), s("&checkpoint_id=11"));

  // Accepted only because the confirmation's answer has cleared busy. That busy clears again shows
  // that a cancellation counts as an answer too.
  options.cancel();
  ASSERT_TRUE(keltrin::testing::waitUntil([&options] { return !options.busy(); }, 10000));
  EXPECT_EQ(queue().size(), 1) << "a cancel queues nothing";
}

// The tracker over the program's position source says whether it follows: from a start until a
// stop, while positions of a replayed NMEA log come in.
TEST(GuardTourLocationTracking, TheTrackerSaysWhetherItFollowsTheProgramsSource) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QFile log(folder.filePath(s("walk.nmea")));
  ASSERT_TRUE(log.open(QIODevice::WriteOnly));
  // Two valid positions 0.4 seconds apart. NMEA writes degrees and minutes together: 4631.132524
  // is 46 degrees and 31.132524 minutes, and 31.132524 / 60 = 0.518875 gives the latitude 46.5189
  // expected below.
  log.write("$GPRMC,213000.000,A,4631.132524,N,00637.840626,E,0.0,0.0,161226,,,A*61\r\n"
            "$GPRMC,213000.400,A,4631.124180,N,00637.855623,E,0.0,0.0,161226,,,A*69\r\n");
  // Closing writes the buffered lines to disk before the source reads the file.
  log.close();
  // The call yields a factory, and the second pair of parentheses makes the source from it.
  auto source = std::make_shared<AppPositionSource>(PositionSources::forEnvironment(log.fileName())());
  QList<gt::GuardTourPosition> seen;
  gt::GuardTourLocationTracker tracker(source, [&seen](const gt::GuardTourPosition& position) { seen << position; });
  EXPECT_FALSE(tracker.isTracking());
  ASSERT_TRUE(tracker.start());
  EXPECT_TRUE(tracker.isTracking());
  ASSERT_TRUE(keltrin::testing::waitUntil([&seen] { return !seen.isEmpty(); }, 10000)) << "no position came in";
  EXPECT_NEAR(seen.first().latitude, 46.5189, 1e-3);
  tracker.stop();
  EXPECT_FALSE(tracker.isTracking());

  // Without a source of the program's, nothing is followed.
  gt::GuardTourLocationTracker none(std::make_shared<AppPositionSource>(nullptr), [](const gt::GuardTourPosition&) {});
  // start() reports the missing source by returning false, and the tracker stays stopped.
  EXPECT_FALSE(none.start());
  EXPECT_FALSE(none.isTracking());
}

// A capture screen's frame that fails (here the barcode scanner will not switch off) still gives
// the scanner back, and the failure goes to the program's handler of errors nobody caught.
TEST_F(GuardTourHooksTest, AFailedCaptureFrameGoesToTheUncaughtErrorHandler) {
  // The reporting service is shared by the whole process and may hold reports of earlier tests, so
  // only growth counts.
  const qsizetype reportedBefore = ErrorReportingService::instance().recentReports().size();
  int restarts = 0;
  GuardTourScreenContext context;
  context.config.userId = 7;
  // The co_return is never reached, but it makes the lambda a coroutine. The exception is
  // therefore kept in the task and appears when the task is awaited, not at the call.
  context.config.barcodeOff = []() -> QCoro::Task<void> {
    throw std::runtime_error("the scanner did not switch off");
    co_return;
  };
  // The coroutine reaches its capture through the lambda object, which has to stay alive while the
  // task runs.
  context.config.barcodeRestart = [&restarts]() -> QCoro::Task<void> {
    ++restarts;
    co_return;
  };
  // Declared before the form, so it is destroyed after it.
  QObject parent;
  const std::unique_ptr<gt::IncidentDetailsPageState> form =
      makeIncidentForm(context, nullptr, std::nullopt, true, {}, &parent);
  // Returns normally: the failure of the scanner hook does not come out of the task.
  run(form->takePhotoTask());
  // Exactly one restart, although switching off had failed; otherwise the guard would be left
  // without a scanner.
  EXPECT_EQ(restarts, 1);
  EXPECT_TRUE(form->attachments().isEmpty());
  const QList<ErrorReport> reports = ErrorReportingService::instance().recentReports();
  ASSERT_GT(reports.size(), reportedBefore) << "the failure reached only the log";
  EXPECT_EQ(reports.last().context, s("uncaught"));
  EXPECT_EQ(reports.last().severity, ErrorSeverity::critical);
  EXPECT_EQ(reports.last().message, s("Uncaught error: the scanner did not switch off"));
}

// The photo cropper's ratios follow the picture: turned only for a picture of the other
// orientation, so a desktop camera's landscape picture keeps 16:9.
TEST(IncidentPhotoCropPresets, RatiosAreTurnedOnlyForAPictureOfTheOtherOrientation) {
  struct Case {
    QSize size;
    QList<std::pair<double, double>> ratios;
  };
  // The first ratio is the picture's own size. 720 x 1280 is higher than wide and gets the turned
  // set, while 500 x 500 is not and keeps the same three ratios as the landscape picture.
  const Case cases[] = {
      {{1280, 720}, {{1280, 720}, {1, 1}, {3, 2}, {4, 3}, {16, 9}}},
      {{720, 1280}, {{720, 1280}, {1, 1}, {2, 3}, {3, 4}, {9, 16}}},
      {{500, 500}, {{500, 500}, {1, 1}, {3, 2}, {4, 3}, {16, 9}}},
  };
  for (const Case& each : cases) {
    QList<std::pair<double, double>> ratios;
    QStringList labels;
    for (const CropPreset& preset : incidentPhotoCropPresets(each.size)) {
      ratios << std::pair(preset.width, preset.height);
      labels << preset.labelKey;
    }
    EXPECT_EQ(ratios, each.ratios) << each.size.width() << "x" << each.size.height();
    QStringList expected{s("crop_original"), s("crop_square")};
    // mid(2) skips the picture's own ratio and the square, whose labels are fixed. The others are
    // built from the numbers, so 9 and 16 give "crop_ratio_9_16", and a label that does not match
    // its ratio is noticed.
    for (auto [width, height] : each.ratios.mid(2)) expected << QStringLiteral("crop_ratio_%1_%2").arg(width).arg(height);
    EXPECT_EQ(labels, expected);
  }
}

}  // namespace
}  // namespace ktr
