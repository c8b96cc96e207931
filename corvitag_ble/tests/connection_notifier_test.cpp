// The connection state against the simulated reader: the start-up's reconnect, connect and
// cancel, the lost link and its retries, disconnect, the battery's time-out, and a manual connect
// taking over from an automatic one. Time is the manual clock's.

#include <gtest/gtest.h>

#include "corvitag_ble/providers/connection_notifier.h"
#include "corvitag_ble/providers/reader_notifiers.h"
#include "corvitag_ble/tests/ble_test_support.h"

namespace corvitag {
namespace {

using namespace testing;

class ConnectionNotifierTest : public SimReaderTest {
 protected:
  ConnectionNotifier& notifier() {
    ConnectionNotifier& made = container().connectionNotifier();
    if (!watching_) {
      watching_ = true;
      QObject::connect(&made, &ConnectionNotifier::stateChanged, [this, &made] { statuses_ << made.connectionStatus(); });
    }
    return made;
  }
  // The start-up's check of the adapter has been answered; its reconnect waits for its pause.
  void started() {
    ConnectionNotifier& made = notifier();
    ASSERT_TRUE(spinUntil([&] { return made.bleAvailable(); }));
    spinFor(10);
  }
  // The start-up's reconnect to the bonded reader, to its end.
  void connectReader() {
    started();
    clock_->advance(ConnectionNotifier::kReconnectPauseMs);
    ASSERT_TRUE(spinUntil([&] { return notifier().isConnected(); })) << notifier().connectionStatus().toStdString();
  }
  // A connect by hand, to its end.
  void connectManually() {
    const auto connecting = launch(notifier().connectToDevice(simReader()));
    ASSERT_TRUE(spinUntil([&] { return connecting->done; }));
    ASSERT_TRUE(notifier().isConnected()) << notifier().connectionStatus().toStdString();
  }
  QString status() { return notifier().connectionStatus(); }

  bool watching_ = false;
  QStringList statuses_;
};

class NotBondedTest : public ConnectionNotifierTest {
 protected:
  NotBondedTest() { readerOptions_.bonded = false; }
};

TEST_F(NotBondedTest, AtStartUpWithNoReaderPairedOrBondedItStaysDisconnectedAndSchedulesNothing) {
  started();
  EXPECT_EQ(status(), QStringLiteral("Disconnected"));
  EXPECT_EQ(notifier().statusKey(), QStringLiteral("ble_status_disconnected"));
  clock_->advance(2000);
  ASSERT_TRUE(spinUntil([&] { return companion_->listCalls == 1; }));
  spinFor(30);
  EXPECT_EQ(status(), QStringLiteral("Disconnected"));
  EXPECT_FALSE(notifier().isConnecting());
  EXPECT_FALSE(notifier().retryScheduled());
  EXPECT_EQ(sim_.connectAttempts(), 0);
  EXPECT_TRUE(clock_->pendingDelays().empty());
}

TEST_F(ConnectionNotifierTest, AtStartUpTheBondedReaderIsReconnectedTwoSecondsLater) {
  started();
  clock_->advance(1999);
  spinFor(20);
  EXPECT_EQ(sim_.connectAttempts(), 0);
  clock_->advance(1);
  ASSERT_TRUE(spinUntil([&] { return notifier().isConnected(); }));
  EXPECT_EQ(status(), QStringLiteral("Connected to TesselBLE Sim"));
  EXPECT_EQ(notifier().connectedDeviceName(), QStringLiteral("TesselBLE Sim"));
  EXPECT_FALSE(notifier().isConnecting());
  EXPECT_TRUE(statuses_.contains(QStringLiteral("Reconnecting to TesselBLE Sim...")));
  ASSERT_TRUE(spinUntil([&] { return container().batteryNotifier().state().level == 87; }));
}

TEST_F(ConnectionNotifierTest, AReaderPairedThroughThePlatformComesBeforeABondedOne) {
  companion_->associated = {QVariantMap{{QStringLiteral("macAddress"), sim_.options().mac}, {QStringLiteral("name"), QStringLiteral("Lobby reader")}}};
  started();
  clock_->advance(2000);
  ASSERT_TRUE(spinUntil([&] { return notifier().isConnected(); }));
  EXPECT_EQ(status(), QStringLiteral("Connected to Lobby reader"));
}

TEST_F(ConnectionNotifierTest, ALostLinkSaysSoClearsTheBatteryAndIsTriedAgainWithinAQuarterOfTwoSeconds) {
  const struct {
    int jitter;
    qint64 delay;
  } table[] = {{0, 1500}, {500, 2000}, {1000, 2500}};
  connectReader();
  for (const auto& entry : table) {
    jitter_ = entry.jitter;
    ASSERT_TRUE(spinUntil([&] { return container().batteryNotifier().state().level.has_value(); }));
    const int attempts = sim_.connectAttempts();
    sim_.dropLink();
    ASSERT_TRUE(spinUntil([&] { return !notifier().isConnected(); }));
    EXPECT_EQ(status(), QStringLiteral("BLE device disconnected"));
    EXPECT_FALSE(container().batteryNotifier().state().level);
    ASSERT_TRUE(notifier().retryScheduled());
    EXPECT_EQ(jitterBounds_.last(), 1000);
    clock_->advance(entry.delay - 1);
    spinFor(20);
    EXPECT_EQ(sim_.connectAttempts(), attempts) << entry.delay;
    clock_->advance(1);
    ASSERT_TRUE(spinUntil([&] { return notifier().isConnected(); })) << entry.delay;
    EXPECT_EQ(sim_.connectAttempts(), attempts + 1);
  }
}

TEST_F(ConnectionNotifierTest, AfterADisconnectNothingIsTriedAgain) {
  connectReader();
  const auto disconnecting = launch(notifier().disconnect());
  EXPECT_EQ(status(), QStringLiteral("Disconnecting..."));
  ASSERT_TRUE(spinUntil([&] { return disconnecting->done; }));
  EXPECT_EQ(status(), QStringLiteral("Disconnected"));
  EXPECT_FALSE(sim_.linked());
  EXPECT_FALSE(notifier().retryScheduled());
  const int attempts = sim_.connectAttempts();
  clock_->advance(60000);
  spinFor(30);
  EXPECT_EQ(sim_.connectAttempts(), attempts);

  // Suppressed while connected: a lost link is told, and not tried again.
  connectManually();
  notifier().setAutoReconnectSuppressed(true);
  sim_.dropLink();
  ASSERT_TRUE(spinUntil([&] { return !notifier().isConnected(); }));
  EXPECT_EQ(status(), QStringLiteral("BLE device disconnected"));
  EXPECT_FALSE(notifier().retryScheduled());
}

TEST_F(ConnectionNotifierTest, CancellingAConnectEndsItAndLeavesTheReaderDisconnected) {
  started();
  notifier().cancelConnection();
  EXPECT_EQ(status(), QStringLiteral("Disconnected"));
  sim_.holdRequests(QStringLiteral("connect"), true);
  // A reader without a name is shown by its address.
  BleDeviceInfo reader = simReader();
  reader.name.clear();
  const auto connecting = launch(notifier().connectToDevice(reader));
  ASSERT_TRUE(spinUntil([&] { return sim_.heldCount() == 1; }));
  EXPECT_TRUE(notifier().isConnecting());
  EXPECT_EQ(status(), QStringLiteral("Connecting to C0:FF:EE:00:00:01..."));
  notifier().cancelConnection();
  ASSERT_TRUE(spinUntil([&] { return connecting->done; }));
  EXPECT_EQ(status(), QStringLiteral("Connection cancelled"));
  EXPECT_FALSE(notifier().isConnecting());
  // The link the reader makes afterwards is dropped again.
  sim_.releaseHeld();
  ASSERT_TRUE(spinUntil([&] { return !sim_.linked() && sim_.connectAttempts() == 1; }));
  spinFor(30);
  EXPECT_FALSE(sim_.linked());
  EXPECT_FALSE(notifier().isConnected());
}

TEST_F(ConnectionNotifierTest, AConnectThatFailsSaysWhy) {
  CrashReports reports;
  started();
  sim_.setRefuseConnects(true);
  const auto refused = launch(notifier().connectToDevice(simReader()));
  ASSERT_TRUE(spinUntil([&] { return refused->done; }));
  EXPECT_EQ(status(), QStringLiteral("Failed to connect to TesselBLE Sim"));
  EXPECT_FALSE(notifier().isConnecting());

  sim_.stop();
  // Once the central has seen the simulator go, it no longer tells the adapter's state at once
  // but asks the simulator for it, which is not there.
  ASSERT_TRUE(spinUntil([&] { return !launch(central_->adapterState())->done; }));
  const auto failed = launch(notifier().connectToDevice(simReader()));
  ASSERT_TRUE(spinUntil([&] { return failed->done; }));
  // The reader gone: the status says what the central said.
  EXPECT_EQ(notifier().statusKey(), QStringLiteral("ble_status_connection_error"));
  EXPECT_FALSE(notifier().statusArgument().isEmpty());
  EXPECT_EQ(status(), QStringLiteral("Connection error: ") + notifier().statusArgument());
  EXPECT_TRUE(reports.contexts().contains(QStringLiteral("ConnectionNotifier.connectToDevice")));
  EXPECT_FALSE(notifier().isConnecting());
}

TEST_F(ConnectionNotifierTest, SuppressingDuringThePauseBetweenTwoAttemptsEndsTheTry) {
  sim_.setRefuseConnects(true);
  started();
  clock_->advance(2000);
  ASSERT_TRUE(spinUntil([&] { return sim_.connectAttempts() == 1; }));
  spinFor(20);
  EXPECT_TRUE(notifier().isConnecting());
  EXPECT_EQ(status(), QStringLiteral("Reconnecting to TesselBLE Sim..."));
  notifier().setAutoReconnectSuppressed(true);
  clock_->advance(2000);
  ASSERT_TRUE(spinUntil([&] { return !notifier().isConnecting(); }));
  spinFor(20);
  EXPECT_EQ(sim_.connectAttempts(), 1);
  EXPECT_FALSE(notifier().retryScheduled());
}

TEST_F(ConnectionNotifierTest, AReaderOutOfReachIsTriedAgainAfter2And5And10SecondsAndThenEvery20) {
  CrashReports reports;
  sim_.setRefuseConnects(true);
  started();
  clock_->advance(2000);
  const auto tryOnce = [&](int attempts) {
    ASSERT_TRUE(spinUntil([&] { return sim_.connectAttempts() == attempts - 1; }));
    spinFor(10);
    clock_->advance(2000);
    ASSERT_TRUE(spinUntil([&] { return sim_.connectAttempts() == attempts && notifier().retryScheduled(); }));
  };
  for (int tries = 1; tries <= 5; ++tries) {
    if (tries > 1) clock_->advance(clock_->pendingDelays().front());
    tryOnce(2 * tries);
    EXPECT_EQ(status(), QStringLiteral("Could not reach TesselBLE Sim"));
    EXPECT_FALSE(notifier().isConnecting());
  }
  // The jitter's bound is half the base: 2, 5, 10, 20 and 20 seconds.
  EXPECT_EQ(jitterBounds_, (QList<int>{1000, 2500, 5000, 10000, 10000}));
  EXPECT_EQ(reports.contexts().count(QStringLiteral("BleGateway.connectDirectByMac")), 10);
}

// The adapter or the Bluetooth service drops out for a while after the link was lost (the
// simulated reader and its adapter stopped, then started again on the same port): the bonded
// reader cannot even be looked up, and is looked for again on the lost link's schedule until it
// is back, and then reconnected without anyone's help.
TEST_F(ConnectionNotifierTest, AfterALostLinkAMissingAdapterIsAskedAgainOnTheSameScheduleUntilTheReaderIsBack) {
  CrashReports reports;
  connectReader();
  const quint16 port = sim_.port();
  jitterBounds_.clear();
  sim_.stop();
  ASSERT_TRUE(spinUntil([&] { return !notifier().isConnected(); }));
  EXPECT_EQ(status(), QStringLiteral("BLE device disconnected"));
  const auto lookups = [&] {
    return reports.contexts().count(QStringLiteral("ConnectionNotifier.tryAutoReconnect.bonded"));
  };
  // Without jitter each wait is three quarters of its base: 2, 2, 5, 10, 20 and 20 seconds.
  const qint64 waits[] = {1500, 1500, 3750, 7500, 15000, 15000};
  int tries = 0;
  for (const qint64 wait : waits) {
    ASSERT_TRUE(notifier().retryScheduled()) << "after " << tries << " tries";
    clock_->advance(wait - 1);
    spinFor(20);
    EXPECT_EQ(lookups(), tries) << wait;
    clock_->advance(1);
    ++tries;
    ASSERT_TRUE(spinUntil([&] { return lookups() == tries && notifier().retryScheduled(); })) << "try " << tries;
    EXPECT_FALSE(notifier().isConnecting());
  }
  EXPECT_EQ(jitterBounds_, (QList<int>{1000, 1000, 2500, 5000, 10000, 10000, 10000}));
  EXPECT_EQ(status(), QStringLiteral("BLE device disconnected"));

  readerOptions_.port = port;
  ASSERT_TRUE(sim_.start(readerOptions_));
  clock_->advance(15000);
  ASSERT_TRUE(spinUntil([&] { return notifier().isConnected(); })) << status().toStdString();
  EXPECT_EQ(status(), QStringLiteral("Connected to TesselBLE Sim"));
  EXPECT_TRUE(sim_.linked());
  EXPECT_FALSE(notifier().retryScheduled());
}

// Held off for a while (the picker open) around a lost link: once it is allowed again, a link
// that was lost and not brought back (also not by the picker's connect) goes back to its
// schedule from the start; one the operator let go does not.
TEST_F(ConnectionNotifierTest, ALostLinkHeldOffForAWhileIsTriedAgainOnItsScheduleOnceAllowedAgain) {
  enum class Meanwhile { nothing, disconnect, failedConnect };
  const struct {
    const char* what;
    bool lostFirst;
    Meanwhile meanwhile;
    bool retried;
  } table[] = {
      {"lost, then held off", true, Meanwhile::nothing, true},
      {"lost while held off", false, Meanwhile::nothing, true},
      {"let go by a disconnect", true, Meanwhile::disconnect, false},
      {"a connect by hand that failed", true, Meanwhile::failedConnect, true},
  };
  connectReader();
  for (const auto& entry : table) {
    SCOPED_TRACE(entry.what);
    ASSERT_TRUE(spinUntil([&] { return container().batteryNotifier().state().level.has_value(); }));
    if (entry.lostFirst) {
      sim_.dropLink();
      ASSERT_TRUE(spinUntil([&] { return !notifier().isConnected(); }));
      ASSERT_TRUE(notifier().retryScheduled());
      // Two tries along its schedule, both refused: the next would be 5 seconds off.
      sim_.setRefuseConnects(true);
      for (int tries = 1; tries <= 2; ++tries) {
        const int before = sim_.connectAttempts();
        clock_->advance(clock_->pendingDelays().front());
        ASSERT_TRUE(spinUntil([&] { return sim_.connectAttempts() == before + 1; }));
        spinFor(10);
        clock_->advance(ConnectionNotifier::kReconnectPauseMs);
        ASSERT_TRUE(spinUntil([&] { return sim_.connectAttempts() == before + 2 && notifier().retryScheduled(); }));
      }
      EXPECT_EQ(jitterBounds_.last(), 2500);
      sim_.setRefuseConnects(false);
    }
    notifier().setAutoReconnectSuppressed(true);
    EXPECT_FALSE(notifier().retryScheduled());
    if (!entry.lostFirst) {
      sim_.dropLink();
      ASSERT_TRUE(spinUntil([&] { return !notifier().isConnected(); }));
    }
    if (entry.meanwhile == Meanwhile::disconnect) {
      const auto disconnecting = launch(notifier().disconnect());
      ASSERT_TRUE(spinUntil([&] { return disconnecting->done; }));
    } else if (entry.meanwhile == Meanwhile::failedConnect) {
      sim_.setRefuseConnects(true);
      const auto refused = launch(notifier().connectToDevice(simReader()));
      ASSERT_TRUE(spinUntil([&] { return refused->done; }));
      sim_.setRefuseConnects(false);
    }
    // Long held off: nothing tried meanwhile.
    const int attempts = sim_.connectAttempts();
    clock_->advance(60000);
    spinFor(20);
    EXPECT_EQ(sim_.connectAttempts(), attempts);

    jitterBounds_.clear();
    notifier().setAutoReconnectSuppressed(false);
    EXPECT_EQ(notifier().retryScheduled(), entry.retried);
    if (entry.retried) {
      // From the start of the schedule: 2 seconds, less a quarter without jitter.
      EXPECT_EQ(jitterBounds_, QList<int>{1000});
      clock_->advance(1499);
      spinFor(20);
      EXPECT_EQ(sim_.connectAttempts(), attempts);
      clock_->advance(1);
      ASSERT_TRUE(spinUntil([&] { return notifier().isConnected(); })) << status().toStdString();
      EXPECT_EQ(sim_.connectAttempts(), attempts + 1);
      EXPECT_FALSE(notifier().retryScheduled());
    } else {
      clock_->advance(60000);
      spinFor(20);
      EXPECT_EQ(sim_.connectAttempts(), attempts);
      EXPECT_FALSE(notifier().isConnected());
      connectManually();
    }
  }
}

// The reader away after a lost link, the operator connects by hand: a connect that fails or is
// cancelled does not end the lost link's retries, which start again from the start of their
// schedule and bring the reader back once it is there.
TEST_F(ConnectionNotifierTest, ALostLinkThatAConnectByHandDidNotBringBackIsTriedAgainOnItsSchedule) {
  enum class Ending { refused, cancelled };
  const struct {
    const char* what;
    Ending ending;
    const char* status;
  } table[] = {
      {"refused", Ending::refused, "Failed to connect to TesselBLE Sim"},
      {"cancelled", Ending::cancelled, "Connection cancelled"},
  };
  connectReader();
  for (const auto& entry : table) {
    SCOPED_TRACE(entry.what);
    ASSERT_TRUE(spinUntil([&] { return container().batteryNotifier().state().level.has_value(); }));
    sim_.setRefuseConnects(true);
    sim_.dropLink();
    ASSERT_TRUE(spinUntil([&] { return !notifier().isConnected(); }));
    // One try along the schedule, refused: the next would be 5 seconds off.
    const int before = sim_.connectAttempts();
    clock_->advance(clock_->pendingDelays().front());
    ASSERT_TRUE(spinUntil([&] { return sim_.connectAttempts() == before + 1; }));
    spinFor(10);
    clock_->advance(ConnectionNotifier::kReconnectPauseMs);
    ASSERT_TRUE(spinUntil([&] { return sim_.connectAttempts() == before + 2 && notifier().retryScheduled(); }));

    jitterBounds_.clear();
    if (entry.ending == Ending::cancelled) sim_.holdRequests(QStringLiteral("connect"), true);
    const auto manual = launch(notifier().connectToDevice(simReader()));
    EXPECT_FALSE(notifier().retryScheduled());
    if (entry.ending == Ending::cancelled) {
      ASSERT_TRUE(spinUntil([&] { return sim_.heldCount() == 1; }));
      notifier().cancelConnection();
    }
    ASSERT_TRUE(spinUntil([&] { return manual->done; }));
    EXPECT_EQ(status(), QString::fromLatin1(entry.status));
    EXPECT_FALSE(notifier().isConnected());
    if (entry.ending == Ending::cancelled) {
      // The reader, still away, refuses the connect it held too.
      sim_.releaseHeld();
      spinFor(20);
    }
    // Back on the schedule, from its start: 2 seconds, less a quarter without jitter.
    ASSERT_TRUE(notifier().retryScheduled());
    EXPECT_EQ(jitterBounds_, QList<int>{1000});

    // The reader comes back and is reconnected without anyone's help.
    sim_.setRefuseConnects(false);
    const int attempts = sim_.connectAttempts();
    clock_->advance(1499);
    spinFor(20);
    EXPECT_EQ(sim_.connectAttempts(), attempts);
    clock_->advance(1);
    ASSERT_TRUE(spinUntil([&] { return notifier().isConnected(); })) << status().toStdString();
    EXPECT_EQ(status(), QStringLiteral("Connected to TesselBLE Sim"));
    EXPECT_FALSE(notifier().retryScheduled());
  }
}

// Without an adapter from the start (a machine without Bluetooth), nothing is asked again.
TEST_F(ConnectionNotifierTest, WithoutAnAdapterFromTheStartTheStartUpsReconnectIsTheOnlyTry) {
  CrashReports reports;
  sim_.stop();
  ConnectionNotifier& made = notifier();
  // The start-up's pause has begun once the adapter was asked.
  ASSERT_TRUE(spinUntil([&] { return !clock_->pendingDelays().empty(); }));
  clock_->advance(ConnectionNotifier::kReconnectPauseMs);
  ASSERT_TRUE(spinUntil(
      [&] { return reports.contexts().contains(QStringLiteral("ConnectionNotifier.tryAutoReconnect.bonded")); }));
  spinFor(20);
  EXPECT_FALSE(made.bleAvailable());
  EXPECT_FALSE(made.retryScheduled());
  EXPECT_EQ(status(), QStringLiteral("Disconnected"));
}

class NoBatteryTest : public ConnectionNotifierTest {
 protected:
  NoBatteryTest() { readerOptions_.batteryOnConnect = std::nullopt; }
};

TEST_F(NoBatteryTest, AReaderConnectedFifteenSecondsWithoutReportingItsBatteryHasNone) {
  connectReader();
  clock_->advance(14999);
  EXPECT_FALSE(container().batteryNotifier().state().level);
  clock_->advance(1);
  EXPECT_EQ(container().batteryNotifier().state().level, -1);
  EXPECT_FALSE(container().batteryNotifier().isPowerGood());

  // A report in time is kept.
  const auto disconnecting = launch(notifier().disconnect());
  ASSERT_TRUE(spinUntil([&] { return disconnecting->done; }));
  EXPECT_FALSE(container().batteryNotifier().state().level);
  connectManually();
  clock_->advance(5000);
  sim_.sendBattery(40);
  ASSERT_TRUE(spinUntil([&] { return container().batteryNotifier().state().level == 40; }));
  clock_->advance(10000);
  EXPECT_EQ(container().batteryNotifier().state().level, 40);
}

TEST_F(ConnectionNotifierTest, AManualConnectTakesOverFromAReconnectAndTheTwoNeverOverlap) {
  CrashReports reports;
  started();
  sim_.holdRequests(QStringLiteral("connect"), true);
  clock_->advance(2000);
  ASSERT_TRUE(spinUntil([&] { return sim_.heldCount() == 1; }));
  EXPECT_EQ(status(), QStringLiteral("Reconnecting to TesselBLE Sim..."));
  statuses_.clear();

  const auto manual = launch(notifier().connectToDevice(simReader()));
  EXPECT_EQ(status(), QStringLiteral("Connecting to TesselBLE Sim..."));
  // The reconnect's attempt under way is given up at once, before the manual connect asks for
  // its own: it is not waited for.
  ASSERT_TRUE(spinUntil([&] { return sim_.heldCount() == 2; }));
  ASSERT_FALSE(reports.reports.isEmpty());
  EXPECT_EQ(reports.reports.first(),
            std::make_pair(QStringLiteral("BleGateway.connectDirectByMac"), QStringLiteral("The connection was given up")));
  // The reader answers both, the given-up one first: the manual connect's link is the one kept.
  sim_.releaseHeld();
  ASSERT_TRUE(spinUntil([&] { return manual->done; }));
  EXPECT_EQ(status(), QStringLiteral("Connected to TesselBLE Sim"));
  EXPECT_FALSE(notifier().isConnecting());
  EXPECT_EQ(sim_.connectAttempts(), 2);
  spinFor(50);
  EXPECT_TRUE(notifier().isConnected());
  EXPECT_TRUE(sim_.linked());
  // Only the manual connect spoke from then on.
  for (const QString& shown : statuses_) {
    EXPECT_FALSE(shown.startsWith(QStringLiteral("Reconnecting")) || shown.startsWith(QStringLiteral("Could not"))) << shown.toStdString();
  }
  EXPECT_EQ(container().deviceHistory().state().size(), 1);
}

}  // namespace
}  // namespace corvitag
