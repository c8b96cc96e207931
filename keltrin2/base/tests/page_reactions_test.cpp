// What every live page does when the device's credential or the reader profile changes: the
// reaction to each credential event, once for the whole application however many pages are on
// the stack; the login redirect, the door and the partition after a new profile; the data reset.

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <stdexcept>

#include "keltrin2/base/tests/page_test_world.h"
#include "keltrin2/model/login_user_model.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/server_status.h"

namespace ktr::page_testing {
namespace {

using namespace std::chrono_literals;

using ktr::s;

// Replaces the data reset and the web socket stop with coroutines that count their runs, so a test
// can tell one reaction of the application from one per page. A test opens pages, publishes an
// event on a stream, lets the event loop run, and then compares the counters with the route stack,
// the toasts and the dialogs. The hooks read the fields below when they run, so a test sets the
// delay or the failure after SetUp() but before it publishes the event.
class PageReactionsTest : public PageTestWorld {
 protected:
  void SetUp() override {
    PageTestWorld::SetUp();
    // A coroutine made from a lambda reaches its captured `this` through the closure, so the
    // closure has to outlive a reset that is still waiting. The test that clears this hook does so
    // after settle() for that reason.
    PageHooks::instance().resetDataCore = [this]() -> QCoro::Task<void> {
      // Counted before the wait and before the failure, so this is the number of resets started,
      // not of those that succeeded.
      ++resets;
      // With the default of 0 ms the coroutine does not suspend here and finishes in one go.
      if (resetDelay > 0ms) co_await QCoro::sleepFor(resetDelay);
      if (resetFails) throw std::runtime_error("the database is locked");
    };
    WebSocketHooks::instance().stopWebSocket = [this]() -> QCoro::Task<void> {
      ++streamStops;
      // Keeps the stop unfinished for a while, so a second reaction that did not join the first
      // would start another stop and raise the count to 2.
      co_await QCoro::sleepFor(20ms);
    };
  }

  // Three pages on the stack, as after opening the result screen and another page over a mode page.
  void openThreePages() {
    // This page becomes the base of the stack; the `true` in the next two calls puts those pages
    // on top of it, which gives a depth of 3. The three handlings differ, so a reaction cannot
    // depend on whether a page takes badge reads.
    openPage(Mode::entry, BadgeScanHandlingMode::handleInBase);
    openPage(Mode::settings, BadgeScanHandlingMode::handleInChild, std::nullopt, true);
    openPage(Mode::settings, BadgeScanHandlingMode::disabled, std::nullopt, true);
  }

  static void credentialChanged(CredentialChangeStatus status) {
    DeviceCredentialChangeStream::instance().onCredentialChanged(status);
  }
  // 150 ms has to outlast the longest wait in the hooks: the 20 ms of the stream stop and the 100
  // ms that one test gives the reset. A longer delay in a test needs a longer wait here.
  static void settle() { keltrin::testing::spinFor(150); }

  int resets = 0;
  std::chrono::milliseconds resetDelay{0};
  bool resetFails = false;
  int streamStops = 0;
};

// --- The credential events --------------------------------------------------------------------------

struct CredentialRow {
  const char* name;
  CredentialChangeStatus status;
  // Set before the event. It holds back a plain wipe but not a wipe after a missing sync, which
  // the two rows with `true` tell apart.
  bool credentialReAuthPending;
  bool lockScreenShowing;
  int expectedResets;
  int expectedDialogs;
  // Also decides what is expected of the stack: the entry/exit route means that it stayed
  // untouched, another route that it was reset to that one page.
  QString expectedRoute;
  QStringList expectedToasts;
};

class CredentialEventTest : public PageReactionsTest, public ::testing::WithParamInterface<CredentialRow> {};

// Each row sets the state, publishes one event to three live pages and checks that the effects
// come once, not three times.
TEST_P(CredentialEventTest, ThreeStackedPagesReactOnce) {
  const CredentialRow& row = GetParam();
  run(ServerDetails::instance().setCredentialReAuth(row.credentialReAuthPending));
  base_utils::setLockScreenShowing(row.lockScreenShowing);
  // Started so that isRunning() is true before the event; without it, the check that
  // re-authentication stops the service would pass for nothing.
  ServerStatusService::instance().run({});
  openThreePages();
  // Created after the pages are open, so resets of the stack during the set-up are not counted.
  const SignalCount stackResets(&Navigator::instance(), &Navigator::resetRequested);

  credentialChanged(row.status);
  settle();

  EXPECT_EQ(resets, row.expectedResets);
  EXPECT_EQ(int(ui_->dialogs.size()), row.expectedDialogs);
  EXPECT_EQ(Navigator::instance().currentRoute(), row.expectedRoute);
  // For "wipe" the route is the setup page, so the depth is 1 after one stack reset. For
  // "lockWhileLocked" the route is still entry/exit, so the depth stays 3 with no reset.
  EXPECT_EQ(Navigator::instance().depth(), row.expectedRoute == QString(routes::kEntryExit) ? 3 : 1);
  EXPECT_EQ(stackResets.count(), row.expectedRoute == QString(routes::kEntryExit) ? 0 : 1);
  EXPECT_EQ(ui_->toasts, row.expectedToasts);
  const bool reAuth = row.status == CredentialChangeStatus::CREDENTIAL_RE_AUTH;
  // Stopping the stream and the status service belongs to re-authentication alone; a wipe or a
  // lock leaves both as they were.
  EXPECT_EQ(streamStops, reAuth ? 1 : 0);
  EXPECT_EQ(ServerStatusService::instance().isRunning(), !reAuth);
  if (reAuth) {
    EXPECT_EQ(ServerStatusStream::instance().lastStatus(), ServerStatus::DISCONNECTED);
  }
}

// The stack the test starts from; after a reset it holds the reader setup alone.
const QString kStart = QString(routes::kEntryExit);

// The function at the end names each test after its row, so `name` must be unique and use
// characters that GoogleTest accepts in a test name, which excludes spaces.
INSTANTIATE_TEST_SUITE_P(
    Rows, CredentialEventTest,
    ::testing::Values(
        CredentialRow{"wipe", CredentialChangeStatus::WIPE_DATA, false, false, 1, 0, QString(routes::kSetup), {}},
        CredentialRow{
            "wipeWhileCredentialMustBeEnteredAgain", CredentialChangeStatus::WIPE_DATA, true, false, 0, 0, kStart, {}},
        CredentialRow{"wipeAfterNoSync",
                      CredentialChangeStatus::WIPE_DATA_AFTER_NO_SYNC,
                      false,
                      false,
                      1,
                      1,
                      QString(routes::kSetup),
                      {}},
        CredentialRow{"wipeAfterNoSyncEvenWhileCredentialMustBeEnteredAgain",
                      CredentialChangeStatus::WIPE_DATA_AFTER_NO_SYNC,
                      true,
                      false,
                      1,
                      1,
                      QString(routes::kSetup),
                      {}},
        CredentialRow{"reAuthentication",
                      CredentialChangeStatus::CREDENTIAL_RE_AUTH,
                      false,
                      false,
                      0,
                      0,
                      QString(routes::kCredentialValidation),
                      {s("The device credentials are no longer valid")}},
        CredentialRow{
            "lock", CredentialChangeStatus::LOCK_DEVICE, false, false, 0, 0, QString(routes::kLockScreen), {}},
        CredentialRow{"lockWhileLocked", CredentialChangeStatus::LOCK_DEVICE, false, true, 0, 0, kStart, {}}),
    [](const ::testing::TestParamInfo<CredentialRow>& param) { return std::string(param.param.name); });

TEST_F(PageReactionsTest, TheWipedDataNoticeTellsHowLongTheReaderWentWithoutASync) {
  // The minutes in the notice come from this preference: 90 here gives "in 90 minutes" in the
  // message below.
  run(prefs().setInt(s("wipe_handheld_mins"), 90));
  openPage(Mode::entry, BadgeScanHandlingMode::handleInBase);
  credentialChanged(CredentialChangeStatus::WIPE_DATA_AFTER_NO_SYNC);
  settle();
  // ASSERT ends the test here if no dialog was shown, before the list is indexed.
  ASSERT_EQ(ui_->dialogs.size(), 1u);
  const ui_testing::FakeUiServices::ShownDialog& notice = ui_->dialogs[0];
  EXPECT_EQ(notice.content.title, s("Device data wiped"));
  EXPECT_EQ(notice.content.message,
            s("This device did not synchronise with the server in 90 minutes. The data on this device was wiped. "
              "Please connect the device to the server"));
  EXPECT_EQ(notice.content.textPositive, s("OK"));
  // No second button and no dismissal leave OK as the one way out of the notice.
  EXPECT_TRUE(notice.content.textNegative.isEmpty());
  EXPECT_FALSE(notice.dismissible);
}

TEST_F(PageReactionsTest, WipeOrdersWhileAResetRunsJoinIt) {
  resetDelay = 100ms;
  openThreePages();
  credentialChanged(CredentialChangeStatus::WIPE_DATA);
  // 30 ms is well inside the 100 ms of the reset, so the next two orders meet it while it waits.
  // Once the reset has finished, they would start new ones instead of joining.
  keltrin::testing::spinFor(30);
  EXPECT_TRUE(base_utils::isResetRunning());
  credentialChanged(CredentialChangeStatus::WIPE_DATA);
  credentialChanged(CredentialChangeStatus::WIPE_DATA_AFTER_NO_SYNC);
  settle();
  EXPECT_EQ(resets, 1);
  EXPECT_FALSE(base_utils::isResetRunning());
  EXPECT_EQ(Navigator::instance().routeStack(), QStringList{QString(routes::kSetup)});
  // The notice of the later order still shows.
  EXPECT_EQ(ui_->dialogs.size(), 1u);
}

// Two orders reach three pages, so up to six reactions could start; one stop, one toast and one
// route show that they share a single run.
TEST_F(PageReactionsTest, ReAuthenticationOrdersWhileOneRunsJoinIt) {
  openThreePages();
  credentialChanged(CredentialChangeStatus::CREDENTIAL_RE_AUTH);
  credentialChanged(CredentialChangeStatus::CREDENTIAL_RE_AUTH);
  settle();
  EXPECT_EQ(streamStops, 1);
  EXPECT_EQ(ui_->toasts.size(), 1);
  EXPECT_EQ(Navigator::instance().routeStack(), QStringList{QString(routes::kCredentialValidation)});
}

TEST_F(PageReactionsTest, AFailedResetKeepsThePageAndSaysSo) {
  resetFails = true;
  openPage(Mode::entry, BadgeScanHandlingMode::handleInBase);
  credentialChanged(CredentialChangeStatus::WIPE_DATA);
  settle();
  // The attempt counts although it threw, so the toast below comes from a reset that did start.
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(ui_->toasts, QStringList{s("Failed to reset the application data")});
  EXPECT_EQ(Navigator::instance().routeStack(), QStringList{QString(routes::kEntryExit)});
  // A reset that can not run at all is a failure too, never a reset reported as done.
  PageHooks::instance().resetDataCore = nullptr;
  // Called directly, without a credential event, so the second toast comes from resetData() itself
  // and not from a page's listener.
  run(base_utils::resetData());
  EXPECT_EQ(ui_->toasts.size(), 2);
  EXPECT_EQ(Navigator::instance().routeStack(), QStringList{QString(routes::kEntryExit)});
}

TEST_F(PageReactionsTest, WithoutALivePageNothingReacts) {
  SamplePageState& page = openPage(Mode::entry, BadgeScanHandlingMode::handleInBase);
  // dispose() takes the page out of the reactions but leaves its route on the stack, so the
  // unchanged stack below shows that neither the wipe nor the lock navigated.
  page.dispose();
  credentialChanged(CredentialChangeStatus::WIPE_DATA);
  credentialChanged(CredentialChangeStatus::LOCK_DEVICE);
  settle();
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(Navigator::instance().routeStack(), QStringList{QString(routes::kEntryExit)});
  EXPECT_TRUE(PageReactions::instance().pages().isEmpty());
}

// --- A new reader profile ------------------------------------------------------------------------------

TEST_F(PageReactionsTest, ANewProfileWithLoginOnSendsEveryPageToTheLoginOnce) {
  // The preference is negative: `false` means that a login is required.
  run(prefs().setBool(s("disable_login"), false));
  openThreePages();
  const SignalCount stackResets(&Navigator::instance(), &Navigator::resetRequested);
  QList<DrawerMode> drawerModes;
  auto drawer = DrawerUpdateStream::instance().drawerUpdateStream().listen(
      [&drawerModes](DrawerMode mode) { drawerModes << mode; });

  ReaderProfileChangeStream::instance().setStatus();
  processEvents();
  EXPECT_EQ(Navigator::instance().routeStack(), QStringList{QString(routes::kLogin)});
  EXPECT_EQ(stackResets.count(), 1);
  // One entry in the list although three pages heard of the profile, so the drawer is switched
  // once as well.
  EXPECT_EQ(drawerModes, QList<DrawerMode>{DrawerMode::login});

  // On the login page a later profile opens no second one.
  attachPage(Mode::login, BadgeScanHandlingMode::handleInChild);
  ReaderProfileChangeStream::instance().setStatus();
  processEvents();
  EXPECT_EQ(stackResets.count(), 1);
}

TEST_F(PageReactionsTest, ANewProfileLeavesThePagesWhereTheyAreWhenLoginIsOffOrDone) {
  run(prefs().setBool(s("disable_login"), true));
  openPage(Mode::entry, BadgeScanHandlingMode::handleInBase);
  ReaderProfileChangeStream::instance().setStatus();
  processEvents();
  EXPECT_EQ(Navigator::instance().currentRoute(), QString(routes::kEntryExit));

  run(prefs().setBool(s("disable_login"), false));
  // Login is required again here, but a current user with id 7 counts as logged in, so the page
  // stays.
  LoginUserModel::current() = LoginUserModel{.userId = 7};
  ReaderProfileChangeStream::instance().setStatus();
  processEvents();
  EXPECT_EQ(Navigator::instance().currentRoute(), QString(routes::kEntryExit));
}

TEST_F(PageReactionsTest, TheReaderSetupIsNotSentToTheLogin) {
  run(prefs().setBool(s("disable_login"), false));
  // openPage() puts this page at the entry/exit route whatever its mode, so that route below means
  // the reader setup was not left.
  openPage(Mode::readerSetup, BadgeScanHandlingMode::handleInChild);
  ReaderProfileChangeStream::instance().setStatus();
  processEvents();
  EXPECT_EQ(Navigator::instance().currentRoute(), QString(routes::kEntryExit));
}

TEST_F(PageReactionsTest, AnEntryPageTakesTheProfilesDoorAndEveryPageHearsOfANewPartition) {
  insert(s("zones"), {{s("id"), 1}, {s("name"), s("Street")}});
  insert(s("zones"), {{s("id"), 2}, {s("name"), s("Lobby")}});
  // The row must exist before the profile arrives, because the door's name is looked up by its id:
  // 12 gives "Main door".
  insert(s("doors"), {{s("id"), 12}, {s("name"), s("Main door")}, {s("zone_1_id"), 1}, {s("zone_2_id"), 2}});
  SamplePageState& entry = openPage(Mode::entry, BadgeScanHandlingMode::handleInBase);
  SamplePageState& settings = openPage(Mode::settings, BadgeScanHandlingMode::disabled, std::nullopt, true);
  QList<qint64> doors;
  auto doorChanges = DoorChangeStream::instance().doorChangeStream().listen([&doors](qint64 id) { doors << id; });

  // The operator chose door 5; the server now gives the reader door 12.
  run(prefs().setInt(s("current_door_id"), 5));
  run(prefs().setInt(s("door_id"), 12));
  // The flag and the new partition id must both be stored before the profile is announced, since
  // the stream carries no values and the reaction reads them from the preferences.
  run(prefs().setBool(s("partition_id_changed"), true));
  run(prefs().setInt(s("selected_partition_id"), 3));
  ReaderProfileChangeStream::instance().setStatus();
  // The door is announced once the store has written it, which a busy machine takes its time for.
  keltrin::testing::spinUntil([&doors] { return !doors.isEmpty(); }, 5000);
  processEvents();

  // A single 12 shows that the settings page does not announce the door a second time.
  EXPECT_EQ(doors, QList<qint64>{12});
  EXPECT_EQ(prefs().getInt(s("current_door_id")), 12);
  EXPECT_EQ(prefs().getString(s("current_door_name")), s("Main door"));
  EXPECT_EQ(entry.partitions, QList<qint64>{3});
  // The settings page takes no badge reads, yet it hears of the partition once, like the entry
  // page.
  EXPECT_EQ(settings.partitions, QList<qint64>{3});
  EXPECT_EQ(entry.readerProfile().defaultDoorID(), 12);
}

}  // namespace
}  // namespace ktr::page_testing
