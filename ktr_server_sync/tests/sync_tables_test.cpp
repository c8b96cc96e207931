/*
 * Checks the user-facing side of a table sync end to end: the server check, the progress dialog,
 * cancelling, resets and loaders, and then the hold that keeps the screen from sleeping. A request
 * goes through the real SyncTables and SyncCoordinator singletons to a simulated server, and ends
 * in a fake table step that records versions without writing rows. Recording fakes stand in for
 * window and screen, while callbacks add what the caller hears to a local struct. As those
 * callbacks hold plain pointers into the test's locals, tests spin the event loop until the run is
 * idle before they return. The screen tests talk to a fake screen saver over a private D-Bus
 * daemon.
 */
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include "ktr_server_sync/helpers/screen_awake.h"
#include "ktr_server_sync/helpers/testing/counting_screen_awake.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/sync/sync_tables.h"
#include "ktr_server_sync/tests/sync_test_support.h"
#include "vane/platform_services.h"

namespace ktr {
namespace {

using testing::CountingScreenAwake;
using testing::FakeConnectivity;
using testing::SyncTest;
using testing::run;
using testing::spinFor;
using testing::spinUntil;

using ktr::s;

// The window as the screens see it: dialogs opened are kept; the progress dialog's view opens
// (and starts its state) at once unless told otherwise.
class FakeDialogHost : public SyncDialogHost {
 public:
  bool isMounted() const override { return mounted; }
  void openProgressDialog(SyncProgressDialogState* state) override {
    // Kept as a QPointer, so the entry turns null once the state is destroyed while the list's
    // size still counts every dialog opened.
    dialogs << state;
    QObject::connect(state, &SyncProgressDialogState::closeRequested, [this] { ++viewsClosed; });
    if (startViews) state->start();
  }
  // The returned closer stands for the window closing the loader: it counts the close, then tells
  // the loader's owner through onClosed. It captures this host by plain pointer, so the host must
  // outlive the loader.
  std::function<void()> openLoaderDialog(const QString& text, std::function<void()> onClosed) override {
    loaderTexts << text;
    return [this, onClosed] {
      ++loadersClosed;
      onClosed();
    };
  }

  bool mounted = true;
  bool startViews = true;
  QList<QPointer<SyncProgressDialogState>> dialogs;
  int viewsClosed = 0;
  QStringList loaderTexts;
  int loadersClosed = 0;
};

// What a caller of startTableSync heard.
struct Outcome {
  QList<std::pair<bool, QString>> results;
  int cancels = 0;
  int tablesUpdated = 0;

  // The lambdas write into this object, so it must stay in place until the run can no longer
  // report. tablesUpdated counts notices, not tables: one notice listing five tables adds one.
  SyncCallbacks callbacks() {
    SyncCallbacks callbacks;
    callbacks.onResult = [this](bool success, const QString& message) { results.append({success, message}); };
    callbacks.onTablesUpdated = [this](const QList<UpdateDBResult>&) { ++tablesUpdated; };
    return callbacks;
  }
  // Gives the request an onCancel that counts here. Tests that leave it out check what happens
  // when nobody listens for a cancel.
  SyncStartOptions withCancel(bool allowBackground = true) {
    SyncStartOptions options;
    options.allowBackground = allowBackground;
    options.onCancel = [this] { ++cancels; };
    return options;
  }
};

// Adds the dialog layer to the sync world of SyncTest. The default host is handed over with each
// request rather than installed, so tests can swap host_ for a fresh one and count from zero.
class SyncTablesTest : public SyncTest {
 protected:
  // The base comes first because it loads the database and starts the simulator that requests will
  // reach. The empty first collaborator selects the real server check, and the null last one means
  // that no window is installed.
  void SetUp() override {
    SyncTest::SetUp();
    SyncTables::instance().reset();
    SyncTables::instance().setCollaborators({{}, screen_, nullptr});
    ServerStatusService::instance().setConnectivity(std::make_shared<FakeConnectivity>(true));
  }
  // The dialog layer lets go of its request before the base waits for the shared run to end and
  // then tears down the server and database under it.
  void TearDown() override {
    SyncTables::instance().reset();
    SyncTest::TearDown();
  }

  // Returns when the request has either failed its check or opened its dialog, not when the sync
  // ends. That is why tests can still act on a live dialog afterwards and have to wait for the
  // result separately.
  void start(Outcome& outcome, SyncStartOptions options = {}, const QString& syncType = s("versioned_tables")) {
    run(SyncTables::instance().startTableSync(host_, outcome.callbacks(), syncType, std::move(options)));
  }
  // Both questions are needed: after a cancel that allows background work, SyncTables has no
  // request any more while the coordinator is still running the pass.
  bool idle() { return !SyncTables::instance().isRunning() && !SyncCoordinator::instance().syncInProgress(); }

  std::shared_ptr<FakeDialogHost> host_ = std::make_shared<FakeDialogHost>();
  std::shared_ptr<CountingScreenAwake> screen_ = std::make_shared<CountingScreenAwake>();
};

TEST_F(SyncTablesTest, AFailedCheckOpensNoDialogAndLeavesTheNextRequestFree) {
  // One way for the check to fail and the message it must produce. The two throwing cases keep the
  // network and the simulator up, so their message can come from the thrown error alone.
  struct Case {
    const char* name;
    bool online;
    std::function<QCoro::Task<bool>()> serverCheck;  // the real checker when empty
    bool serverDown;
    const char* message;
  };
  const auto throwing = [](auto error) {
    return [error]() -> QCoro::Task<bool> {
      throw error;
      // Not reached, but its presence makes the lambda a coroutine, so the error travels inside
      // the returned task and surfaces where the task is awaited, instead of leaving the call
      // itself.
      co_return true;
    };
  };
  const Case cases[] = {
      {"no network", false, {}, false, SyncTables::kNoNetwork},
      {"server down", true, {}, true, SyncTables::kCanNotConnect},
      {"TLS handshake refused", true, throwing(TlsHandshakeError("certificate not trusted")), false,
       SyncTables::kHandshakeError},
      {"any other error", true, throwing(std::runtime_error("boom")), false, SyncTables::kConnectionError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a clean state with its own check and, below, its own host, so a dialog
    // or a request left by one case cannot satisfy or block the next.
    SyncTables::instance().reset();
    SyncTables::instance().setCollaborators({c.serverCheck, screen_, nullptr});
    ServerStatusService::instance().setConnectivity(std::make_shared<FakeConnectivity>(c.online));
    // Nothing listens on this port, so the real checker runs and fails to connect. The address is
    // put back at the end of the case because the following ones need a reachable server.
    if (c.serverDown) pointAt(s("http"), testing::closedPort());
    host_ = std::make_shared<FakeDialogHost>();
    Outcome outcome;
    start(outcome);
    // Compared without waiting: a failed check must have reported, exactly once, by the time the
    // request's task is finished.
    EXPECT_EQ(outcome.results, (QList<std::pair<bool, QString>>{{false, QString::fromLatin1(c.message)}}));
    EXPECT_TRUE(host_->dialogs.isEmpty());
    EXPECT_FALSE(SyncTables::instance().isRunning());
    if (c.serverDown) pointAt(*server_);
  }
  // With the server back, the next request goes through.
  SyncTables::instance().setCollaborators({{}, screen_, nullptr});
  ServerStatusService::instance().setConnectivity(std::make_shared<FakeConnectivity>(true));
  Outcome outcome;
  start(outcome);
  // host_ is still the one from the last failing case, which opened nothing, so the one dialog
  // belongs to this request.
  EXPECT_EQ(host_->dialogs.size(), 1);
  ASSERT_TRUE(spinUntil([&] { return !outcome.results.isEmpty() && idle(); }, 10000));
}

TEST_F(SyncTablesTest, ALoaderClosesOneSecondAfterAFailedCheckAndAtOnceWhenTheChecksPass) {
  showLoaderDialog(*host_);
  EXPECT_EQ(host_->loaderTexts, QStringList{s("Connecting...")});
  ServerStatusService::instance().setConnectivity(std::make_shared<FakeConnectivity>(false));
  QElapsedTimer clock;
  // Started before the request, so the time measured includes the check and cannot come out
  // shorter than the loader's own delay.
  clock.start();
  Outcome offline;
  start(offline);
  // The request has already failed here, yet the loader stays up for its delay.
  EXPECT_TRUE(isLoaderShown());
  ASSERT_TRUE(spinUntil([] { return !isLoaderShown(); }, 5000));
  // A second, give or take what a coarse timer may fire early.
  EXPECT_GE(clock.elapsed(), 950);
  EXPECT_EQ(host_->loadersClosed, 1);

  ServerStatusService::instance().setConnectivity(std::make_shared<FakeConnectivity>(true));
  showLoaderDialog(*host_);
  Outcome online;
  start(online);
  // No event loop turn lies between the request's return and this line, so the loader was closed
  // as part of the request and not by a timer.
  EXPECT_FALSE(isLoaderShown());  // before the dialog opened
  // One close from the offline request and one from this one.
  EXPECT_EQ(host_->loadersClosed, 2);
  ASSERT_TRUE(spinUntil([&] { return !online.results.isEmpty() && idle(); }, 10000));
}

TEST_F(SyncTablesTest, ClosingTheLoaderTwiceClosesAtMostOne) {
  closeLoader();  // none shown: nothing happens
  EXPECT_EQ(host_->loadersClosed, 0);
  showLoaderDialog(*host_);
  // Unlike closeLoader, this leaves the close to a timer. Two calls start two timers, and the
  // later one must find no loader left to close.
  closeLoaderDialog();
  closeLoaderDialog();
  ASSERT_TRUE(spinUntil([&] { return host_->loadersClosed > 0; }, 5000));
  // Without this pause the count would be read before the second timer had its chance to close
  // something a second time.
  spinFor(300);  // the second timer has fired too
  EXPECT_EQ(host_->loadersClosed, 1);
  EXPECT_FALSE(isLoaderShown());
}

TEST_F(SyncTablesTest, ASuccessfulRunReachesOnResultAndStampsTheLastSyncedTime) {
  // Zeroed first so that any stamp shows up as a value above zero, however recently another sync
  // ran.
  run(details().setLastSyncedTime(0));
  Outcome outcome;
  // The padding checks that the sync type is trimmed before it is stored: "  versioned_tables  "
  // must be read back as "versioned_tables".
  start(outcome, {}, s("  versioned_tables  "));
  EXPECT_EQ(details().getSyncType(), s("versioned_tables"));
  ASSERT_EQ(host_->dialogs.size(), 1);
  // The request has returned but the sync goes on, with the dialog open and the screen held until
  // it ends.
  EXPECT_TRUE(SyncTables::instance().isRunning());
  EXPECT_EQ(screen_->holds, 1);
  ASSERT_TRUE(spinUntil([&] { return !outcome.results.isEmpty() && idle(); }, 10000));
  EXPECT_EQ(outcome.results, (QList<std::pair<bool, QString>>{{true, s("7.4.2")}}));
  EXPECT_EQ(outcome.tablesUpdated, 1);
  EXPECT_GT(details().getLastSyncedTime(), 0);
  EXPECT_EQ(host_->viewsClosed, 1);
  EXPECT_EQ(screen_->releases, 1);

  // Nothing new on the server: nothing written, no profile refreshed, nothing stamped. A blank
  // sync type leaves the stored one.
  run(details().setLastSyncedTime(0));
  Outcome again;
  start(again, {}, s("   "));
  EXPECT_EQ(details().getSyncType(), s("versioned_tables"));
  ASSERT_TRUE(spinUntil([&] { return !again.results.isEmpty() && idle(); }, 10000));
  // Finding nothing to write is still a success with the same message. The first run recorded the
  // tables' versions, so this one has no newer table to report.
  EXPECT_EQ(again.results, (QList<std::pair<bool, QString>>{{true, s("7.4.2")}}));
  EXPECT_EQ(again.tablesUpdated, 0);
  EXPECT_EQ(details().getLastSyncedTime(), 0);
}

TEST_F(SyncTablesTest, ASecondRequestWhileOneIsOpenOrOpeningChangesNothing) {
  // Keeps the first run inside its table step long enough for the third request to meet an open
  // dialog.
  applier_->delay = std::chrono::milliseconds(300);
  Outcome first;
  Outcome second;
  Outcome third;
  // The second comes while the first's server check is in flight, the third once its dialog is open.
  auto opening = SyncTables::instance().startTableSync(host_, first.callbacks(), s("versioned_tables"));
  // Run to its end while the first request is still unfinished: being turned away does not make it
  // wait for the other one.
  run(SyncTables::instance().startTableSync(host_, second.callbacks(), s("versioned_tables")));
  run(std::move(opening));
  run(SyncTables::instance().startTableSync(host_, third.callbacks(), s("versioned_tables")));
  EXPECT_EQ(host_->dialogs.size(), 1);
  ASSERT_TRUE(spinUntil([&] { return !first.results.isEmpty() && idle(); }, 10000));
  // A turned away request hears nothing at all, not even a failure.
  EXPECT_TRUE(second.results.isEmpty());
  EXPECT_TRUE(third.results.isEmpty());
  // One pass reached the table step, so the extra requests did not queue a run of their own
  // either.
  EXPECT_EQ(applier_->calls.size(), 1);
}

TEST_F(SyncTablesTest, TheDialogsTextsAndTheRunsProgress) {
  applier_->delay = std::chrono::milliseconds(300);
  // The caller's words for the run's texts, a table's name put into its pattern. (The first run
  // writes the tables; a later one finds nothing new to write.)
  SyncStartOptions options;
  // The keys are the run's own English texts, with %1 for the changing part. The table step
  // reports "Updating users", which matches "Updating %1" with "users" and is shown as "users wird
  // aktualisiert".
  options.stringResources = {{s("title"), s("Synchronisation")},
                             {s("cancel"), s("Stop")},
                             {s("Extracting Files..."), s("Dateien werden entpackt...")},
                             {s("Updating %1"), s("%1 wird aktualisiert")},
                             {s("Handheld Sync Complete"), s("Fertig")}};
  Outcome named;
  start(named, options);
  ASSERT_EQ(host_->dialogs.size(), 1);
  SyncProgressDialogState* localized = host_->dialogs[0];
  EXPECT_EQ(localized->title(), s("Synchronisation"));
  EXPECT_EQ(localized->cancelLabel(), s("Stop"));
  QStringList shown;
  QObject::connect(localized, &SyncProgressDialogState::changed, [&] {
    // A run's text may appear as the heading or in the details, so both are gathered. The signal
    // also fires for other changes, hence each text is kept once.
    for (const QString& text : {localized->heading(), localized->details()}) {
      if (!text.isEmpty() && !shown.contains(text)) shown << text;
    }
  });
  ASSERT_TRUE(spinUntil([&] { return !named.results.isEmpty() && idle(); }, 10000));
  EXPECT_TRUE(shown.contains(s("Dateien werden entpackt..."))) << shown.join(u'|').toStdString();
  EXPECT_TRUE(shown.contains(s("users wird aktualisiert"))) << shown.join(u'|').toStdString();
  EXPECT_TRUE(shown.contains(s("Fertig"))) << shown.join(u'|').toStdString();
  // The translation has to replace the original, not appear next to it.
  EXPECT_FALSE(shown.contains(s("Updating users")));

  // Without words of the caller's, the view's own title and button and the run's texts.
  host_ = std::make_shared<FakeDialogHost>();
  Outcome plain;
  start(plain);
  ASSERT_EQ(host_->dialogs.size(), 1);
  SyncProgressDialogState* dialog = host_->dialogs[0];
  EXPECT_EQ(dialog->title(), QString());
  EXPECT_EQ(dialog->cancelLabel(), QString());
  QStringList headings;
  QObject::connect(dialog, &SyncProgressDialogState::changed, [&] {
    // Drops repeats of the last heading. On the empty list the index is -1, for which value()
    // answers an empty string, so an empty first heading is not recorded and nothing is read out
    // of range.
    if (headings.value(headings.size() - 1) != dialog->heading()) headings << dialog->heading();
  });
  ASSERT_TRUE(spinUntil([&] { return !plain.results.isEmpty() && idle(); }, 10000));
  // The archive is unpacked even though the run then finds no table to write.
  EXPECT_TRUE(headings.contains(s("Extracting Files..."))) << headings.join(u'|').toStdString();
}

TEST_F(SyncTablesTest, CancelWithBackgroundLeavesTheRunGoingAndCallsOnCancelTwice) {
  applier_->delay = std::chrono::milliseconds(400);
  Outcome outcome;
  start(outcome, outcome.withCancel(true));
  ASSERT_EQ(host_->dialogs.size(), 1);
  // The fake records the call before it sleeps, so from here about 400 ms remain in which the
  // cancel meets a pass in progress.
  ASSERT_TRUE(spinUntil([&] { return !applier_->calls.isEmpty(); }, 5000));  // the pass is applying
  host_->dialogs[0]->cancel();
  EXPECT_EQ(outcome.cancels, 2);
  // The request is over at once while the coordinator, checked below, is still busy: the cancel
  // detached the dialog and left the run alone.
  EXPECT_FALSE(SyncTables::instance().isRunning());
  EXPECT_EQ(host_->viewsClosed, 1);
  EXPECT_EQ(screen_->releases, 1);
  EXPECT_TRUE(SyncCoordinator::instance().syncInProgress());
  ASSERT_TRUE(spinUntil([&] { return idle(); }, 10000));
  // The run finished its tables without this dialog.
  EXPECT_EQ(DatabaseUtils::instance().getTableVersion(s("users")), lists_->version(s("users")).remove(u'Z'));
  // The run did end well, but its result has no one left to go to after the cancel.
  EXPECT_TRUE(outcome.results.isEmpty());
  // Read again after the run's end, which must not add a third call.
  EXPECT_EQ(outcome.cancels, 2);
}

TEST_F(SyncTablesTest, CancelWithoutBackgroundStopsTheRunAndCallsOnCancelTwice) {
  applier_->delay = std::chrono::milliseconds(400);
  Outcome outcome;
  start(outcome, outcome.withCancel(false));
  ASSERT_TRUE(spinUntil([&] { return !applier_->calls.isEmpty(); }, 5000));
  host_->dialogs[0]->cancel();
  EXPECT_EQ(outcome.cancels, 2);
  EXPECT_FALSE(SyncTables::instance().isRunning());
  ASSERT_TRUE(spinUntil([&] { return idle(); }, 10000));
  // Longer than the table step's 400 ms delay, so the dropped pass has woken by now. Had it
  // ignored the cancel, it would have recorded a version or reported a result.
  spinFor(500);
  EXPECT_TRUE(outcome.results.isEmpty());
  EXPECT_EQ(DatabaseUtils::instance().getTableVersion(s("users")), QString());  // the pass was dropped
  EXPECT_EQ(outcome.cancels, 2);

  // Without an onCancel the cancel is heard as nothing at all: the run's own "Cancelled" finds
  // the dialog gone.
  host_ = std::make_shared<FakeDialogHost>();
  Outcome silent;
  SyncStartOptions options;
  options.allowBackground = false;
  start(silent, options);
  // The applier is shared by both runs of this test and its list is not cleared, so the second
  // entry marks this run's pass.
  ASSERT_TRUE(spinUntil([&] { return applier_->calls.size() == 2; }, 5000));
  host_->dialogs[0]->cancel();
  ASSERT_TRUE(spinUntil([&] { return idle(); }, 10000));
  EXPECT_TRUE(silent.results.isEmpty());
}

TEST_F(SyncTablesTest, ARunEndingAfterItsScreenIsGoneReportsDirectly) {
  applier_->delay = std::chrono::milliseconds(200);
  Outcome outcome;
  start(outcome, outcome.withCancel(true));
  ASSERT_EQ(host_->dialogs.size(), 1);
  // Set once the dialog is open and while the table step is still delayed, so the screen goes away
  // in the middle of the run.
  host_->mounted = false;
  ASSERT_TRUE(spinUntil([&] { return !outcome.results.isEmpty() && idle(); }, 10000));
  EXPECT_EQ(outcome.results, (QList<std::pair<bool, QString>>{{true, s("7.4.2")}}));
  // A screen that has gone is not taken for a cancel; the caller gets the real result instead.
  EXPECT_EQ(outcome.cancels, 0);
  EXPECT_EQ(host_->viewsClosed, 1);  // the dialog does not stay behind
  EXPECT_EQ(screen_->releases, 1);
}

// "Update from Server" with the server still holding the archive, then the application's data
// reset: the dialog closes with the reset's text, and a background list update waiting on the same
// run hears it too.
TEST_F(SyncTablesTest, AResetDuringTheRunClosesTheDialogWithItsText) {
  // The simulator takes the archive request but does not answer it, which fixes the run in its
  // download until release().
  server_->hold(s("/all_lists"));
  Outcome outcome;
  start(outcome, outcome.withCancel(true));
  ASSERT_EQ(host_->dialogs.size(), 1);
  // Waits until the request has arrived at the server. A reset before that would hit the run at an
  // earlier, unknown point.
  ASSERT_TRUE(spinUntil([&] { return server_->heldCount(s("/all_lists")) == 1; }, 10000));
  int backgroundTables = 0;
  SyncTables::instance().callAllListUpdate([&backgroundTables](const QList<UpdateDBResult>&) { ++backgroundTables; },
                                           {}, {});
  // The dialog's request and the list update share one run, so the second call joined it instead
  // of starting another.
  EXPECT_EQ(SyncCoordinator::instance().subscriberCount(), 2);

  SyncViewModel::forceReset();
  // Checked straight after forceReset() with no event loop turn between: listeners are told, and
  // the dialog closed, before it returns.
  EXPECT_EQ(outcome.results, (QList<std::pair<bool, QString>>{{false, s(SyncViewModel::kStoppedByDataReset)}}));
  EXPECT_EQ(outcome.cancels, 0);
  EXPECT_EQ(host_->viewsClosed, 1);
  EXPECT_FALSE(SyncTables::instance().isRunning());
  EXPECT_EQ(screen_->holds, screen_->releases);
  EXPECT_EQ(SyncCoordinator::instance().subscriberCount(), 0);

  // The server answers after all: the pass let go ends (its working folder gone with it) without a
  // word to anybody.
  server_->release(s("/all_lists"));
  // The working folder becoming empty is the visible sign that the abandoned pass has finished.
  // The checks below mean something only after that.
  ASSERT_TRUE(spinUntil([&] { return leftovers().isEmpty(); }, 10000));
  EXPECT_EQ(outcome.results.size(), 1);
  EXPECT_EQ(outcome.tablesUpdated + backgroundTables, 0);
  // The late archive never got as far as the table step.
  EXPECT_TRUE(applier_->calls.isEmpty());
  EXPECT_EQ(DatabaseUtils::instance().getTableVersion(s("users")), QString());
}

TEST_F(SyncTablesTest, TheViewClosingByItselfEndsTheRequestAsACancel) {
  applier_->delay = std::chrono::milliseconds(200);
  Outcome outcome;
  start(outcome, outcome.withCancel(true));
  ASSERT_EQ(host_->dialogs.size(), 1);
  // Plays a view that goes away without the cancel button. The caller then hears onCancel once,
  // where cancel() leads to two calls.
  host_->dialogs[0]->viewClosed();
  EXPECT_EQ(outcome.cancels, 1);
  EXPECT_FALSE(SyncTables::instance().isRunning());
  // Background work was allowed, so the run goes on to its end, and the result it produces must
  // stay unheard.
  ASSERT_TRUE(spinUntil([&] { return idle(); }, 10000));
  EXPECT_TRUE(outcome.results.isEmpty());
}

TEST_F(SyncTablesTest, ARequestWithoutAHostOfItsOwnUsesTheInstalledOneOrRunsUnseen) {
  // The window installed at start-up.
  auto window = std::make_shared<FakeDialogHost>();
  // The last collaborator is the window used for requests that bring no host of their own.
  SyncTables::instance().setCollaborators({{}, screen_, window});
  Outcome shown;
  run(SyncTables::instance().startTableSync(nullptr, shown.callbacks(), s("versioned_tables")));
  EXPECT_EQ(window->dialogs.size(), 1);
  ASSERT_TRUE(spinUntil([&] { return !shown.results.isEmpty() && idle(); }, 10000));
  EXPECT_EQ(shown.results, (QList<std::pair<bool, QString>>{{true, s("7.4.2")}}));
  EXPECT_EQ(window->viewsClosed, 1);
  showLoaderDialog(*SyncTables::instance().dialogHost());
  closeLoader();
  EXPECT_EQ(window->loaderTexts, QStringList{s("Connecting...")});
  EXPECT_EQ(window->loadersClosed, 1);

  // No window at all: the run goes on unseen, keeping the screen awake, and its outcome reaches
  // the caller directly.
  SyncTables::instance().setCollaborators({{}, screen_, nullptr});
  Outcome unseen;
  run(SyncTables::instance().startTableSync(nullptr, unseen.callbacks(), s("versioned_tables")));
  EXPECT_TRUE(SyncTables::instance().isRunning());
  // The count runs over the whole test: one hold from the run shown in the window and one from
  // this unseen run.
  EXPECT_EQ(screen_->holds, 2);
  ASSERT_TRUE(spinUntil([&] { return !unseen.results.isEmpty() && idle(); }, 10000));
  EXPECT_EQ(unseen.results, (QList<std::pair<bool, QString>>{{true, s("7.4.2")}}));
  EXPECT_EQ(screen_->releases, 2);
  // A loader with nothing to show it on still opens and closes as far as its callers can tell.
  showLoaderDialog(*SyncTables::instance().dialogHost());
  // dialogHost() can be dereferenced even with no window installed, so callers of the loader need
  // no check of their own.
  EXPECT_TRUE(isLoaderShown());
  closeLoader();
  EXPECT_FALSE(isLoaderShown());
  // Still the single dialog of the first request: once replaced as collaborator, the window is not
  // used again.
  EXPECT_EQ(window->dialogs.size(), 1);
}

TEST_F(SyncTablesTest, AListUpdateRunsWithoutADialog) {
  int tables = 0;
  SyncTables::instance().callAllListUpdate([&](const QList<UpdateDBResult>&) { ++tables; }, {}, {});
  // The call is not awaited, so the run must already count as in progress when it returns. A later
  // start could slip past the wait below.
  EXPECT_TRUE(SyncCoordinator::instance().syncInProgress());
  // The counter goes up once per notice, so 1 means that all updated tables came in a single
  // callback.
  ASSERT_TRUE(spinUntil([&] { return tables == 1 && idle(); }, 10000));
  EXPECT_TRUE(host_->dialogs.isEmpty());
}

TEST_F(SyncTablesTest, ClearingTheProfileDataEmptiesTheWholeStore) {
  run(prefs().setString(s("enable_reader_stream"), s("1")));
  run(prefs().setString(s("some_other_key"), s("x")));
  // Guards the check after clearing: had the address been empty from the start, finding it empty
  // would prove nothing.
  ASSERT_FALSE(details().getServerUrl().isEmpty());
  run(SyncTables::instance().clearReaderProfileData());
  EXPECT_TRUE(details().getServerUrl().isEmpty());
  EXPECT_EQ(prefs().getString(s("some_other_key")), QString());
  EXPECT_EQ(prefs().getString(s("enable_reader_stream")), QString());
}

// ---------------------------------------------------------------------------------------------
// The screen saver, on a session bus of the test's own

class FakeScreenSaver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

 public:
  // One entry per call in order of arrival, such as "UnInhibit 42", so tests can check both the
  // number of calls and their order.
  QStringList calls;

 public Q_SLOTS:
  // Called over the bus, so the slot's name and argument types are part of the D-Bus interface.
  // The fixed cookie lets a test verify that the caller hands back the very value it was given.
  uint Inhibit(const QString& application, const QString& reason) {
    calls << s("Inhibit ") + application + u'|' + reason;
    return 42;
  }
  void UnInhibit(uint cookie) { calls << s("UnInhibit ") + QString::number(cookie); }
};

// Gives each test a bus of its own, so the desktop's real screen saver is neither needed nor
// touched.
class ScreenAwakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without forking, the daemon stays the direct child of this process and kill() ends it. The
    // address goes to descriptor 1, standard output, where it is read below.
    daemon_.start(s("dbus-daemon"), {s("--session"), s("--nofork"), s("--print-address=1")});
    // A machine without the daemon skips the test instead of failing it. Waiting for output also
    // makes sure that the address is there to read.
    if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000)) GTEST_SKIP() << "no dbus-daemon";
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    // The service gets its own named connection, apart from "reader", so calls travel over the bus
    // between two peers as they would on a desktop.
    QDBusConnection service = QDBusConnection::connectToBus(address_, s("screen-saver"));
    ASSERT_TRUE(service.isConnected());
    // The object is exported before the service name is claimed, so anyone who finds the name also
    // finds the object behind it.
    ASSERT_TRUE(service.registerObject(s("/org/freedesktop/ScreenSaver"), &saver_, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(s("org.freedesktop.ScreenSaver")));
  }
  void TearDown() override {
    // Named connections outlive the handles returned by connectToBus, so they are closed by name,
    // before the daemon they use is killed and before saver_ is destroyed.
    QDBusConnection::disconnectFromBus(s("screen-saver"));
    QDBusConnection::disconnectFromBus(s("reader"));
    daemon_.kill();
    daemon_.waitForFinished();
  }

  QProcess daemon_;
  QString address_;
  FakeScreenSaver saver_;
};

TEST_F(ScreenAwakeTest, HoldsInhibitTheScreenSaverUntilTheLastIsReleased) {
  {
    // The inner scope destroys the object before the last check, which then also covers calls made
    // from its destructor.
    DesktopScreenAwake screen(QDBusConnection::connectToBus(address_, s("reader")));
    screen.hold();
    screen.hold();
    // Two holds lead to one Inhibit call: further holds only raise the count.
    ASSERT_TRUE(spinUntil([&] { return saver_.calls.size() == 1; }, 5000));
    EXPECT_TRUE(saver_.calls[0].startsWith(s("Inhibit "))) << saver_.calls[0].toStdString();
    screen.release();
    // One hold remains. The pause gives a mistaken UnInhibit time to arrive before the calls are
    // counted.
    spinFor(200);
    EXPECT_EQ(saver_.calls.size(), 1);
    screen.release();
    ASSERT_TRUE(spinUntil([&] { return saver_.calls.size() == 2; }, 5000));
    EXPECT_EQ(saver_.calls[1], s("UnInhibit 42"));
    screen.release();  // more releases than holds change nothing

    // Released before the answer came: the inhibition is lifted as soon as it arrives.
    screen.hold();
    // The event loop has not run since hold(), so the cookie that UnInhibit needs is not known yet
    // and the release has to be remembered.
    screen.release();
    // Call three is the new Inhibit and call four its UnInhibit. The new Inhibit also shows that
    // the surplus release did not push the count to -1, from where this hold would only have
    // reached 0.
    ASSERT_TRUE(spinUntil([&] { return saver_.calls.size() == 4; }, 5000));
    EXPECT_EQ(saver_.calls[3], s("UnInhibit 42"));
  }
  spinFor(200);
  EXPECT_EQ(saver_.calls.size(), 4);
}

TEST(ScreenAwakeWithoutBusTest, NothingHappens) {
  // No socket exists at this path, so the connection is never established. The test passes if
  // holding, releasing and spinning the event loop without a bus do no harm.
  DesktopScreenAwake screen(QDBusConnection::connectToBus(s("unix:path=/nonexistent/bus"), s("missing")));
  screen.hold();
  screen.release();
  spinFor(100);
  QDBusConnection::disconnectFromBus(s("missing"));
}

}  // namespace
}  // namespace ktr

#include "sync_tables_test.moc"
