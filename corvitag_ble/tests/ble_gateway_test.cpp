// The reader link against the simulated reader (connect, disconnect, the streams, the firmware
// transfer) and the companion pairing over its named channel.

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "corvitag_ble/companion/companion_device_helper.h"
#include "corvitag_ble/gateway/reader_gatt.h"
#include "corvitag_ble/tests/ble_test_support.h"
#include "vane/messenger.h"

namespace corvitag {
namespace {

using namespace testing;

// Gives the gateway tests a record of every link state published since SetUp and a way to run a
// task to its end. The simulator, the gateway and the clock come from SimReaderTest.
class BleGatewayTest : public SimReaderTest {
 protected:
  void SetUp() override {
    SimReaderTest::SetUp();
    // Connected before a test makes its first link, so linkStates_ can be compared as a whole: a
    // missing or doubled signal shows as well as a wrong one.
    QObject::connect(&gateway(), &BleGateway::connectionStateChanged, [this](bool up) { linkStates_ << up; });
  }

  // Spins the event loop until the task ends. If it does not end in time the test is marked failed
  // but goes on, and the outcome returned is then unfinished.
  template <class T>
  std::shared_ptr<Outcome<T>> run(QCoro::Task<T> task) {
    auto outcome = launch(std::move(task));
    EXPECT_TRUE(spinUntil([&] { return outcome->done; }));
    return outcome;
  }

  QList<bool> linkStates_;
};

TEST_F(BleGatewayTest, ALinkedReaderIsConnectedAgainAtOnceWhateverTheCaseOfItsAddress) {
  ASSERT_TRUE(linkGateway());
  EXPECT_EQ(linkStates_, QList<bool>{true});
  EXPECT_EQ(gateway().currentDevice(), sim_.options().mac);
  EXPECT_EQ(sim_.connectAttempts(), 1);
  // The lower-case address is recognised as the reader already linked: the answer is true, while
  // the simulator still counts a single connect.
  EXPECT_EQ(run(gateway().connectDirectByMac(sim_.options().mac.toLower()))->value, true);
  EXPECT_EQ(sim_.connectAttempts(), 1);
}

TEST_F(BleGatewayTest, AConnectThatFailsIsFalseAndReported) {
  CrashReports reports;
  sim_.setRefuseConnects(true);
  EXPECT_EQ(run(gateway().connectDirectByMac(sim_.options().mac))->value, false);
  sim_.setRefuseConnects(false);
  EXPECT_EQ(run(gateway().connectDirectByMac(QStringLiteral("00:11:22:33:44:55")))->value, false);
  // Two copies of the same context: both the refused connect and the unknown address are reported,
  // and nothing else is.
  EXPECT_EQ(reports.contexts(), QStringList(2, QStringLiteral("BleGateway.connectDirectByMac")));
  EXPECT_EQ(reports.reports[1].second, QStringLiteral("No reader with the address 00:11:22:33:44:55"));
  EXPECT_FALSE(gateway().currentDevice());
  // Not even a false is published, since the link never came up.
  EXPECT_TRUE(linkStates_.isEmpty());
}

TEST_F(BleGatewayTest, AReaderThatCannotBeListenedToIsLetGoAgain) {
  CrashReports reports;
  // The connect itself is accepted here and the attempt fails only afterwards, so there is a link
  // that has to be undone.
  sim_.setRefuseNotifications(true);
  EXPECT_EQ(run(gateway().connectDirectByMac(sim_.options().mac))->value, false);
  EXPECT_FALSE(gateway().currentDevice());
  // The caller has its answer before the simulator need have seen the link go, hence the wait.
  ASSERT_TRUE(spinUntil([&] { return !sim_.linked(); }));
  EXPECT_EQ(reports.contexts(), QStringList{QStringLiteral("BleGateway.connectDirectByMac")});
  EXPECT_TRUE(linkStates_.isEmpty());
  sim_.setRefuseNotifications(false);
  EXPECT_TRUE(linkGateway());
}

class AdapterOffTest : public BleGatewayTest {
 protected:
  // Options are set in the constructor because GoogleTest runs it before SetUp, where it would be
  // too late for a subclass to change what the base has started with.
  AdapterOffTest() { readerOptions_.adapterOn = false; }
};

TEST_F(AdapterOffTest, WithTheAdapterOffNothingIsTried) {
  EXPECT_EQ(run(gateway().connectDirectByMac(sim_.options().mac))->value, false);
  // The attempt ends before any connect request reaches the simulator.
  EXPECT_EQ(sim_.connectAttempts(), 0);
  EXPECT_FALSE(gateway().currentDevice());
}

// The simulator's two timings: its adapter's state told as it is reached and answered at once from
// then on, without suspending whoever asks (as Qt over BlueZ), or asked each time over the socket.
TEST_F(BleGatewayTest, TheSimulatedAdapterAnswersAtOnceOnceItHasToldItsStateElseOverTheSocket) {
  for (const bool announces : {true, false}) {
    // Each round has its own reader and central, so a state learned in one round cannot answer for
    // the other.
    keltrin::sim::SimBleReader reader;
    keltrin::sim::SimBleReader::Options options;
    options.announcesAdapter = announces;
    ASSERT_TRUE(reader.start(options));
    SimulatorCentral central(QStringLiteral("127.0.0.1"), reader.port());
    // The first question reaches the simulator.
    const auto first = launch(central.adapterState());
    ASSERT_TRUE(spinUntil([&] { return first->done; })) << announces;
    EXPECT_EQ(first->value, AdapterState::on);
    spinFor(30);
    // From here an answer over the socket cannot arrive. Only a state the central already knows
    // can complete the next question.
    reader.holdRequests(QStringLiteral("adapter"), true);
    const auto next = launch(central.adapterState());
    // Read straight after launch, with no event loop run in between, so done is true only if the
    // task never suspended.
    EXPECT_EQ(next->done, announces);
    // Zero in both rounds: with announcements no question is sent, and without them the question
    // has not reached the reader yet, as the loop has not run.
    EXPECT_EQ(reader.heldCount(), 0);
    if (!announces) {
      ASSERT_TRUE(spinUntil([&] { return reader.heldCount() == 1; }));
      reader.releaseHeld();
      ASSERT_TRUE(spinUntil([&] { return next->done; }));
    }
    EXPECT_EQ(next->value, AdapterState::on) << announces;
  }
}

class AskedAdapterTest : public BleGatewayTest {
 protected:
  // Makes each connect ask for the adapter's state over the socket, which gives the test a request
  // to hold back.
  AskedAdapterTest() { readerOptions_.announcesAdapter = false; }
};

// An adapter that does not tell its state holds up no connect after it: the connect ends at its
// time-out, or at once when it is given up, and the next one goes through.
TEST_F(AskedAdapterTest, AnAdapterThatDoesNotAnswerEndsTheConnectInItsTimeOrWhenGivenUp) {
  CrashReports reports;
  sim_.holdRequests(QStringLiteral("adapter"), true);
  const auto first = launch(gateway().connectDirectByMac(sim_.options().mac));
  ASSERT_TRUE(spinUntil([&] { return sim_.heldCount() == 1; }));
  // One millisecond short of the limit. The clock moves only when the test advances it, and the
  // spin after it gives a connect that ends too early the chance to show.
  clock_->advance(BleGateway::kAdapterTimeoutMs - 1);
  spinFor(20);
  EXPECT_FALSE(first->done);
  clock_->advance(1);
  ASSERT_TRUE(spinUntil([&] { return first->done; }));
  // A failure to read the adapter's state reaches the caller.
  EXPECT_EQ(first->errorText(), QStringLiteral("The Bluetooth adapter did not tell its state"));
  // This time-out is thrown to the caller and not reported, unlike a connect that is refused,
  // which gives false and a report.
  EXPECT_TRUE(reports.reports.isEmpty());

  const auto second = launch(gateway().connectDirectByMac(sim_.options().mac));
  // Two are held because the first question was never answered; its connect merely stopped waiting
  // for it.
  ASSERT_TRUE(spinUntil([&] { return sim_.heldCount() == 2; }));
  gateway().abandonConnect();
  // Giving up completes the task inside abandonConnect itself: no event loop runs before this
  // check.
  EXPECT_TRUE(second->done);
  EXPECT_EQ(second->value, false);
  EXPECT_EQ(reports.reports, (QList<std::pair<QString, QString>>{
                                 {QStringLiteral("BleGateway.connectDirectByMac"), QStringLiteral("The connection was given up")}}));
  // The connect given up must leave no time-out behind that could fire into a later attempt.
  EXPECT_TRUE(clock_->pendingDelays().empty());

  // Their late answers reach nothing; the next connect goes through.
  sim_.holdRequests(QStringLiteral("adapter"), false);
  sim_.releaseHeld();
  ASSERT_TRUE(linkGateway());
  // One only: neither of the two earlier connects got past the adapter question to the reader.
  EXPECT_EQ(sim_.connectAttempts(), 1);
  EXPECT_EQ(linkStates_, QList<bool>{true});
}

TEST_F(BleGatewayTest, AnAdapterThatCannotBeAskedFailsToTheCaller) {
  sim_.stop();
  const auto outcome = run(gateway().connectDirectByMac(sim_.options().mac));
  // The value is missing, not false: the task ended by throwing. A plain comparison with false
  // would not express that.
  EXPECT_FALSE(outcome->value);
  // The text goes on with the port, which differs between runs, so only its start is compared.
  EXPECT_TRUE(outcome->errorText().startsWith(QStringLiteral("The simulated reader at 127.0.0.1:"))) << outcome->errorText().toStdString();
}

TEST_F(BleGatewayTest, DisconnectPublishesFalseAndCallsWhileOneRunsReturnAtOnce) {
  // Without a link there is nothing to take down, yet false is still published.
  EXPECT_FALSE(run(gateway().disconnect())->error);
  EXPECT_EQ(linkStates_, QList<bool>{false});
  ASSERT_TRUE(linkGateway());
  const auto first = launch(gateway().disconnect());
  const auto second = launch(gateway().disconnect());
  // The second call finds a disconnect under way and returns without waiting for it, so its end
  // does not mean that the link is gone; only the first call's end does.
  EXPECT_TRUE(second->done);
  EXPECT_FALSE(first->done);
  ASSERT_TRUE(spinUntil([&] { return first->done; }));
  EXPECT_FALSE(sim_.linked());
  // The first false is from the disconnect without a link. The two overlapping calls add only one
  // more between them.
  EXPECT_EQ(linkStates_, (QList<bool>{false, true, false}));
  EXPECT_FALSE(gateway().currentDevice());
  EXPECT_EQ(gateway().currentMtu(), 247);
}

TEST_F(BleGatewayTest, AReaderThatDoesNotConfirmADisconnectIsLeftAfterFourSeconds) {
  CrashReports reports;
  ASSERT_TRUE(linkGateway());
  sim_.holdRequests(QStringLiteral("disconnect"), true);
  const auto disconnecting = launch(gateway().disconnect());
  // Lets the disconnect request go out and its waiting begin before the clock is moved.
  spinFor(30);
  clock_->advance(3999);
  spinFor(10);
  EXPECT_FALSE(disconnecting->done);
  clock_->advance(1);
  ASSERT_TRUE(spinUntil([&] { return disconnecting->done; }));
  // A missing confirmation is no failure to the caller: the task ends normally, nothing is
  // reported and false is published as usual.
  EXPECT_FALSE(disconnecting->error);
  EXPECT_TRUE(reports.reports.isEmpty());
  EXPECT_EQ(linkStates_, (QList<bool>{true, false}));
}

// Each step of a connect has its own time: a reader that leaves one unanswered ends the attempt
// then (and is let go, also when its answer comes after all), and the next connect is free to go.
class ConnectStepTest : public BleGatewayTest {
 protected:
  // 185 differs from the 247 the gateway assumes, so the tests can tell an agreed MTU from the
  // assumed one.
  ConnectStepTest() { readerOptions_.mtu = 185; }
};

TEST_F(ConnectStepTest, AStepLeftUnansweredEndsTheAttemptAtItsTimeOut) {
  // Each row names the request to hold, the time that step is given and the failure expected. The
  // MTU row has none, because a link works without that answer.
  const struct {
    const char* held;
    qint64 timeoutMs;
    const char* failure;  // none: the link is made without it
  } table[] = {
      {"connect", BleGateway::kConnectTimeoutMs, "The reader did not take the connection"},
      {"services", BleGateway::kDiscoveryTimeoutMs, "The reader did not list its services"},
      {"characteristics", BleGateway::kDiscoveryTimeoutMs, "The reader did not list its characteristics"},
      {"notify", BleGateway::kAnswerTimeoutMs, "The reader did not switch on its notifications"},
      {"mtu", BleGateway::kMtuTimeoutMs, nullptr},
  };
  // Counts the connects the simulator should see: two for each of the four failing rows (the held
  // one and the one after it) and one for the MTU row, 9 in all.
  int attempts = 0;
  for (const auto& entry : table) {
    const QString held = QString::fromLatin1(entry.held);
    // New for each row, so the single report expected below belongs to this row alone.
    CrashReports reports;
    // The disconnect that ended the previous row has added a false.
    linkStates_.clear();
    sim_.holdRequests(held, true);
    const auto linking = launch(gateway().connectDirectByMac(sim_.options().mac));
    ASSERT_TRUE(spinUntil([&] { return sim_.heldCount() == 1; })) << entry.held;
    clock_->advance(entry.timeoutMs - 1);
    spinFor(20);
    EXPECT_FALSE(linking->done) << entry.held;
    clock_->advance(1);
    ASSERT_TRUE(spinUntil([&] { return linking->done; })) << entry.held;
    ++attempts;
    if (!entry.failure) {
      // Without an agreed MTU the link has the one assumed.
      EXPECT_EQ(linking->value, true) << entry.held;
      EXPECT_EQ(gateway().currentMtu(), 247) << entry.held;
      EXPECT_EQ(linkStates_, QList<bool>{true}) << entry.held;
      // A late MTU answer is still taken: the link made with 247 changes to 185 without a new
      // connect. The late answers of the other rows must have no such effect.
      sim_.holdRequests(held, false);
      sim_.releaseHeld();
      ASSERT_TRUE(spinUntil([&] { return gateway().currentMtu() == 185; })) << entry.held;
      run(gateway().disconnect());
      continue;
    }
    EXPECT_EQ(linking->value, false) << entry.held;
    // An assertion, not an expectation, as the next line reads the first entry and needs it to
    // exist.
    ASSERT_EQ(reports.reports.size(), 1) << entry.held;
    EXPECT_EQ(reports.reports[0], std::make_pair(QStringLiteral("BleGateway.connectDirectByMac"), QString::fromLatin1(entry.failure)));
    EXPECT_FALSE(gateway().currentDevice()) << entry.held;
    EXPECT_TRUE(linkStates_.isEmpty()) << entry.held;
    // The reader answers after all: it is let go, not taken as a link.
    sim_.holdRequests(held, false);
    sim_.releaseHeld();
    ASSERT_TRUE(spinUntil([&] { return !sim_.linked(); })) << entry.held;
    // With the connect itself held the reader may not be linked yet, so the wait above can pass at
    // once. The extra time catches a link that the late answer brings up and nobody lets go.
    spinFor(30);
    EXPECT_FALSE(sim_.linked()) << entry.held;
    EXPECT_FALSE(gateway().currentDevice()) << entry.held;
    // The next connect goes through.
    ASSERT_TRUE(linkGateway()) << entry.held;
    ++attempts;
    EXPECT_EQ(linkStates_, QList<bool>{true}) << entry.held;
    run(gateway().disconnect());
  }
  EXPECT_EQ(sim_.connectAttempts(), attempts);
}

TEST_F(ConnectStepTest, ALinkLostDuringTheDiscoveryEndsTheAttemptAtOnce) {
  CrashReports reports;
  sim_.holdRequests(QStringLiteral("services"), true);
  const auto linking = launch(gateway().connectDirectByMac(sim_.options().mac));
  ASSERT_TRUE(spinUntil([&] { return sim_.heldCount() == 1; }));
  // The clock is not advanced after this, so what ends the attempt is the lost link and not the
  // discovery's time-out.
  sim_.dropLink();
  ASSERT_TRUE(spinUntil([&] { return linking->done; }));
  EXPECT_EQ(linking->value, false);
  ASSERT_EQ(reports.reports.size(), 1);
  EXPECT_EQ(reports.reports[0].second, QStringLiteral("BLE device disconnected"));
  EXPECT_TRUE(linkStates_.isEmpty());
  // The time-out of the interrupted step is cancelled along with it.
  EXPECT_TRUE(clock_->pendingDelays().empty());
  sim_.holdRequests(QStringLiteral("services"), false);
  sim_.releaseHeld();
  ASSERT_TRUE(linkGateway());
  EXPECT_EQ(gateway().currentMtu(), 185);
}

TEST_F(ConnectStepTest, AConnectGivenUpForANewerOneEndsAtOnceAndItsLateAnswerLeavesTheNewerLink) {
  CrashReports reports;
  sim_.holdRequests(QStringLiteral("connect"), true);
  const auto first = launch(gateway().connectDirectByMac(sim_.options().mac));
  ASSERT_TRUE(spinUntil([&] { return sim_.heldCount() == 1; }));
  // Later connects are answered normally from here on, while the first one stays held until
  // releaseHeld.
  sim_.holdRequests(QStringLiteral("connect"), false);
  gateway().abandonConnect();
  EXPECT_TRUE(first->done);
  EXPECT_EQ(first->value, false);
  // value(0) gives an empty pair when nothing was reported, so the comparison fails instead of
  // reading outside the list.
  EXPECT_EQ(reports.reports.value(0).second, QStringLiteral("The connection was given up"));
  ASSERT_TRUE(linkGateway());
  // The given-up connect is answered now: the newer link stays.
  sim_.releaseHeld();
  ASSERT_TRUE(spinUntil([&] { return sim_.connectAttempts() == 2; }));
  // Nothing visible should come of the late answer, so there is no condition to wait for. It gets
  // 50 ms to reach the gateway before the newer link is checked.
  spinFor(50);
  EXPECT_TRUE(sim_.linked());
  EXPECT_EQ(gateway().currentDevice(), sim_.options().mac);
  EXPECT_EQ(linkStates_, QList<bool>{true});
  // Nothing is given up without a connect under way.
  gateway().abandonConnect();
  EXPECT_EQ(gateway().currentDevice(), sim_.options().mac);
}

class SmallMtuTest : public BleGatewayTest {
 protected:
  SmallMtuTest() { readerOptions_.mtu = 185; }
};

TEST_F(SmallMtuTest, TheMtuIsTheLinksOnceLinked) {
  // Before a link there is a usable MTU already, the assumed 247.
  EXPECT_EQ(gateway().currentMtu(), 247);
  ASSERT_TRUE(linkGateway());
  EXPECT_EQ(gateway().currentMtu(), 185);
}

TEST_F(BleGatewayTest, WhatTheReaderSendsIsPublishedOnItsStream) {
  QList<DeviceMode> modes;
  QStringList tags;
  QList<BadgeEvent> badges;
  QList<QByteArray> raw;
  QList<int> levels;
  QList<BatteryStatus> statuses;
  QStringList serial;
  // The streams are connected before linking, because the reader's mode arrives while the link is
  // being made and would otherwise be missed.
  QObject::connect(&gateway(), &BleGateway::deviceModeReceived, [&](DeviceMode mode) { modes << mode; });
  QObject::connect(&gateway(), &BleGateway::gattValueReceived, [&](const QString& text) { tags << text; });
  QObject::connect(&gateway(), &BleGateway::badgeEventReceived, [&](const BadgeEvent& event) { badges << event; });
  QObject::connect(&gateway(), &BleGateway::rawDataReceived, [&](const QByteArray& bytes) { raw << bytes; });
  QObject::connect(&gateway(), &BleGateway::batteryLevelReceived, [&](int level) { levels << level; });
  QObject::connect(&gateway(), &BleGateway::batteryStatusReceived, [&](const BatteryStatus& status) { statuses << status; });
  QObject::connect(&gateway(), &BleGateway::serialRxTextReceived, [&](const QString& text) { serial << text; });
  ASSERT_TRUE(linkGateway());
  // The reader tells its mode and its level as the link comes up.
  EXPECT_EQ(modes, QList<DeviceMode>{DeviceMode::gatt});
  // The mode is there when linkGateway returns, but the level may follow a little later and has to
  // be waited for.
  ASSERT_TRUE(spinUntil([&] { return levels == QList<int>{87}; }));

  sim_.sendTag(QStringLiteral("04A1B2C3"));
  sim_.sendBatteryStatus(true, true, 3900, -5);
  // The status was sent after the tag, so once it is here the tag's signals have been delivered
  // too.
  ASSERT_TRUE(spinUntil([&] { return !statuses.isEmpty(); }));
  EXPECT_EQ(tags, QStringList{QStringLiteral("04A1B2C3")});
  // One scan appears on three streams: as text, as a badge event marked as a scan, and as raw
  // bytes.
  EXPECT_EQ(badges, (QList<BadgeEvent>{{BadgeSource::scan, QStringLiteral("04A1B2C3")}}));
  EXPECT_EQ(raw, QList<QByteArray>{"04A1B2C3"});
  EXPECT_EQ(statuses.first(), (BatteryStatus{3900, true, true, -5}));

  // Empty text is dropped, so only "OK" ends up in the list.
  gateway().emitSerialRx({});
  gateway().emitSerialRx(QStringLiteral("OK"));
  EXPECT_EQ(serial, QStringList{QStringLiteral("OK")});
}

TEST_F(BleGatewayTest, ALostLinkIsPublishedAndTheReaderForgotten) {
  ASSERT_TRUE(linkGateway());
  sim_.dropLink();
  // Two states: true from linking and false from the loss, which the gateway notices without a
  // call to disconnect.
  ASSERT_TRUE(spinUntil([&] { return linkStates_.size() == 2; }));
  EXPECT_EQ(linkStates_, (QList<bool>{true, false}));
  EXPECT_FALSE(gateway().currentDevice());
  // The write fails at once with the same text as when no link was ever made, so nothing of the
  // old link is still in use.
  EXPECT_EQ(run(gateway().writeSettingsFrame("x"))->errorText(), QStringLiteral("Feedback characteristic not found"));
  // It can be linked again.
  EXPECT_TRUE(linkGateway());
}

TEST_F(BleGatewayTest, DisposingDisconnectsThenEndsTheStreams) {
  ASSERT_TRUE(linkGateway());
  // Recorded only from here, after linking, so the list holds what dispose causes and no "up".
  QStringList events;
  QObject::connect(&gateway(), &BleGateway::connectionStateChanged, [&](bool up) { events << (up ? "up" : "down"); });
  QObject::connect(&gateway(), &BleGateway::streamsClosed, [&] { events << "closed"; });
  QObject::connect(&gateway(), &BleGateway::gattValueReceived, [&](const QString&) { events << "tag"; });
  gateway().dispose();
  // Checked without running the event loop: both signals come from within dispose, the lost link
  // before the end of the streams. The reader itself lets go later.
  EXPECT_EQ(events, (QStringList{"down", "closed"}));
  ASSERT_TRUE(spinUntil([&] { return !sim_.linked(); }));
  gateway().emitSerialRx(QStringLiteral("late"));
  // A second dispose adds neither another "down" nor another "closed".
  gateway().dispose();
  EXPECT_EQ(events, (QStringList{"down", "closed"}));
}

class FirmwareTest : public BleGatewayTest {
 protected:
  // Writes a test image and returns its path. The file has one fixed name, so a second call in the
  // same test overwrites the first image.
  QString image(qsizetype size) {
    const QString path = folder_.filePath(QStringLiteral("reader.bin"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray bytes(size, '\0');
    // Multiplying by 7, an odd number, makes the byte values repeat only every 256 bytes. Chunks
    // that are swapped, lost or sent twice therefore change the content.
    for (qsizetype i = 0; i < size; ++i) bytes[i] = char(i * 7);
    file.write(bytes);
    return path;
  }
  QTemporaryDir folder_;
};

TEST_F(FirmwareTest, AnImageGoesInChunksAndReachesOneOnlyOnceTheReaderTakesIt) {
  ASSERT_TRUE(linkGateway());
  const QString path = image(1000);
  QList<double> progress;
  const auto sent = run(gateway().uploadFile(path, [&](double p) { progress << p; }));
  ASSERT_FALSE(sent->error) << sent->errorText().toStdString();
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(sim_.firmware(), file.readAll());
  // 0, five chunks of what the link carries, then 1.
  ASSERT_EQ(progress.size(), 7);
  EXPECT_EQ(progress.first(), 0.0);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // All the bytes have been sent at this point, but the reader has not yet accepted them, so
  // progress stops at 0.99.
  EXPECT_DOUBLE_EQ(progress[5], 0.99);
  EXPECT_EQ(progress.last(), 1.0);

  sim_.setRefuseFirmware(true);
  progress.clear();
  const auto refused = run(gateway().uploadFile(path, [&](double p) { progress << p; }));
  // A refused image does not fail the task. The caller can tell it only from progress that never
  // reaches 1.
  EXPECT_FALSE(refused->error);
  EXPECT_DOUBLE_EQ(progress.last(), 0.99);
}

TEST_F(FirmwareTest, ATransferFailsWithoutALinkAFileOrAnAnswer) {
  const QString path = image(10);
  const auto ignore = [](double) {};
  // The link is checked before the file: this image exists, and the failure is still about the
  // characteristics.
  EXPECT_EQ(run(gateway().uploadFile(path, ignore))->errorText(), QStringLiteral("File transfer characteristics not found"));
  ASSERT_TRUE(linkGateway());
  // Only the start is compared, as the reason after the file's name is not fixed here.
  EXPECT_TRUE(run(gateway().uploadFile(folder_.filePath(QStringLiteral("missing.bin")), ignore))
                  ->errorText()
                  .startsWith(QStringLiteral("Cannot read missing.bin")));
  // A reader that goes away in the middle fails the transfer.
  sim_.holdRequests(QStringLiteral("write"), true);
  const auto stalled = launch(gateway().uploadFile(path, ignore));
  // Time for the transfer to reach its held write, so that the link is lost in the middle and not
  // before the start.
  spinFor(30);
  sim_.dropLink();
  ASSERT_TRUE(spinUntil([&] { return stalled->done; }));
  EXPECT_EQ(stalled->errorText(), QStringLiteral("BLE device disconnected"));
}

// --- companion pairing ----------------------------------------------------------------------------

class CompanionTest : public ::testing::Test {
 protected:
  // Plays the platform's end of the channel: records each call, answers one method with the value
  // and leaves the others unimplemented. Calling it again replaces the earlier handler.
  void answer(const QString& method, QVariant value) {
    messenger_.setMethodCallHandler(QString::fromLatin1(MethodChannelCrvBle::kChannel), vane::ChannelEnd::Platform,
                                    [method, value](const vane::MethodCall& call, std::shared_ptr<vane::MethodResult> result) {
                                      calls() << call;
                                      if (call.method == method) {
                                        result->success(value);
                                      } else {
                                        result->notImplemented();
                                      }
                                    });
  }
  static QList<vane::MethodCall>& calls() {
    static QList<vane::MethodCall> made;
    return made;
  }
  // The list of calls is static and shared by all tests of the fixture, so it has to be emptied
  // before each one.
  void SetUp() override { calls().clear(); }

  template <class T>
  T run(QCoro::Task<T> task) {
    auto outcome = launch(std::move(task));
    EXPECT_TRUE(spinUntil([&] { return outcome->done; }));
    // Needs a task that ended with a value. The tests can rely on it for failures too, because the
    // helper turns those into an empty result instead of throwing.
    return *outcome->value;
  }

  vane::Messenger messenger_;
  // The messenger is fetched through a callable. messenger_ is declared first, so it is destroyed
  // after the helper that refers to it.
  CompanionDeviceHelper helper_{std::make_shared<MethodChannelCrvBle>([this]() -> vane::Messenger& { return messenger_; })};
};

TEST_F(CompanionTest, OnlyPairedEntriesWithAnAddressAreReaders) {
  answer(QStringLiteral("getAssociatedDevices"),
         QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("No address")}},
                      QVariantMap{{QStringLiteral("macAddress"), QString()}, {QStringLiteral("name"), QStringLiteral("Empty")}},
                      QVariantMap{{QStringLiteral("macAddress"), QStringLiteral("AA:BB:CC:DD:EE:01")}, {QStringLiteral("name"), QString()}}});
  const QList<BleDeviceInfo> readers = run(helper_.getAssociatedDevices());
  ASSERT_EQ(readers.size(), 1);
  // An empty name does not exclude a reader, as an empty address does; it gets a default name.
  EXPECT_EQ(readers[0].name, QStringLiteral("CRV Reader"));
  EXPECT_EQ(readers[0].id, QStringLiteral("AA:BB:CC:DD:EE:01"));
  // The channel's entries have no signal strength, so a fixed value stands in: -100 for listed
  // readers, -50 for one just paired.
  EXPECT_EQ(readers[0].rssi, -100);
  EXPECT_EQ(readers[0].serviceUuids, QStringList{reader_gatt::serviceUuid()});
  // Readers are the same by their address alone.
  EXPECT_EQ(readers[0], (BleDeviceInfo{QStringLiteral("Other"), QStringLiteral("AA:BB:CC:DD:EE:01"), {}, 0}));
  EXPECT_EQ(readers[0].toString(), QStringLiteral("BleDeviceInfo(name: CRV Reader, uuid: AA:BB:CC:DD:EE:01, rssi: -100)"));
}

TEST_F(CompanionTest, PairingAsksForTheReadersServiceAndTakesWhatTheDialogGives) {
  answer(QStringLiteral("associate"),
         QVariantMap{{QStringLiteral("macAddress"), QStringLiteral("AA:BB:CC:DD:EE:02")}, {QStringLiteral("name"), QStringLiteral("Lobby")}});
  const std::optional<BleDeviceInfo> paired = run(helper_.discoverAndAssociate());
  ASSERT_TRUE(paired);
  EXPECT_EQ(paired->name, QStringLiteral("Lobby"));
  EXPECT_EQ(paired->rssi, -50);
  ASSERT_EQ(calls().size(), 1);
  const QVariantMap arguments = calls()[0].arguments.toMap();
  EXPECT_EQ(arguments.value(QStringLiteral("serviceUuid")), reader_gatt::serviceUuid());
  // Both checks are needed: value() on a missing key gives a null as well, and the key has to be
  // sent with a null in it.
  EXPECT_TRUE(arguments.contains(QStringLiteral("deviceName")));
  EXPECT_TRUE(arguments.value(QStringLiteral("deviceName")).isNull());

  // A null answer is no pairing and no error: the result is simply empty.
  answer(QStringLiteral("associate"), QVariant());
  EXPECT_FALSE(run(helper_.discoverAndAssociate()));
}

TEST_F(CompanionTest, WithoutAHandlerNothingIsPairedAndTheFailuresAreReported) {
  CrashReports reports;
  // No handler is set in this test, so the call fails on the channel. The caller sees an empty
  // result, and the failure itself shows only in the reports, one for each call under its own
  // context.
  EXPECT_FALSE(run(helper_.discoverAndAssociate()));
  EXPECT_TRUE(run(helper_.getAssociatedDevices()).isEmpty());
  EXPECT_EQ(reports.contexts(), (QStringList{QStringLiteral("CompanionDeviceHelper.associate"),
                                             QStringLiteral("CompanionDeviceHelper.getAssociatedDevices")}));
}

}  // namespace
}  // namespace corvitag
