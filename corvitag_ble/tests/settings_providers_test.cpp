// The settings holders against the simulated reader: their load states through fetch, clear and
// the writes, the serial group a reader keeps write-only, and the colour writes' read-back.

#include <gtest/gtest.h>

#include "corvitag_ble/providers/settings_providers.h"
#include "corvitag_ble/tests/ble_test_support.h"

namespace corvitag {
namespace {

using namespace testing;

class SettingsProvidersTest : public SimReaderTest {
 protected:
  void SetUp() override {
    // Has to be set before the base SetUp runs, or anything built there from the options would
    // still see the earlier value.
    readerOptions_.bonded = false;
    SimReaderTest::SetUp();
    ASSERT_TRUE(connectByHand());
  }

  // Runs an operation to its end against the reader.
  template <class T>
  std::shared_ptr<Outcome<T>> run(QCoro::Task<T> task) {
    // The task's failure is kept in the outcome and not thrown here, so callers look at `error` or
    // errorText(). The clock stands still while this spins: a request the reader leaves unanswered
    // would not time out, and such tests use launch() and advance the clock themselves.
    auto outcome = launch(std::move(task));
    EXPECT_TRUE(spinUntil([&] { return outcome->done; }));
    return outcome;
  }
  // The phases a holder goes through while `work` runs.
  template <class Work>
  QStringList phasesOf(SettingsNotifierBase& holder, Work work) {
    // Records one word per stateChanged signal, so a state set twice shows twice. Loading is asked
    // first and error second; a holder that is loading and still has an old value counts as
    // "loading".
    QStringList phases;
    const QMetaObject::Connection watching = QObject::connect(&holder, &SettingsNotifierBase::stateChanged, [&] {
      phases << (holder.isLoading() ? "loading" : holder.hasError() ? "error" : holder.hasValue() ? "data" : "empty");
    });
    work();
    // The slot writes into the local list by reference, so the connection must be gone before this
    // function returns.
    QObject::disconnect(watching);
    return phases;
  }
  // Waits until the reader has been sent a frame of that opcode.
  bool readerGot(int opcode, qsizetype count = 1) {
    // Counts every frame of the opcode the simulator still lists, not those since the call. A test
    // that has already caused one such frame must ask for two.
    return spinUntil([&] { return sim_.framesWithOpcode(opcode).size() >= count; });
  }
};

// "Empty" is a state of its own: no value, yet neither loading nor failed. A fetch passes through
// loading and ends in data, and clear() goes back to empty in a single step.
TEST_F(SettingsProvidersTest, EveryHolderStartsWithDataWithoutAValueAndFetchesThroughLoading) {
  BleProviderContainer& c = container();
  SettingsNotifierBase* holders[] = {&c.serialConfig(), &c.sleepConfig(), &c.feedbackMode(),
                                     &c.colorPalette(), &c.deviceName(),  &c.deviceInfo()};
  for (SettingsNotifierBase* holder : holders) {
    EXPECT_FALSE(holder->isLoading());
    EXPECT_FALSE(holder->hasError());
    EXPECT_FALSE(holder->hasValue());
  }
  EXPECT_EQ(phasesOf(c.serialConfig(), [&] { run(c.serialConfig().fetch()); }), (QStringList{"loading", "data"}));
  EXPECT_EQ(c.serialConfig().state().value(), (SerialConfig{9600, 8, 0, 1, 0}));
  EXPECT_EQ(c.serialConfig().valueForQml().value<SerialConfig>(), (SerialConfig{9600, 8, 0, 1, 0}));
  run(c.sleepConfig().fetch());
  EXPECT_EQ(c.sleepConfig().state().value(), (SleepConfig{300, false, true, true}));
  run(c.feedbackMode().fetch());
  EXPECT_EQ(c.feedbackMode().state().value(), 3);
  run(c.colorPalette().fetch());
  // Sixteen slots of four bytes are 64 bytes, plus the status.
  EXPECT_EQ(c.colorPalette().state().value()->slotList.size(), 16);
  run(c.deviceName().fetch());
  EXPECT_EQ(c.deviceName().state().value(), QStringLiteral("TesselBLE Sim"));
  run(c.deviceInfo().fetch());
  EXPECT_EQ(c.deviceInfo().state().value()->firmwareVersion(), QStringLiteral("3.1.4"));
  // Clearing forgets without asking the reader.
  const qsizetype frames = sim_.frames().size();
  // The frame count taken just before is the proof that clear() works locally.
  EXPECT_EQ(phasesOf(c.deviceInfo(), [&] { c.deviceInfo().clear(); }), QStringList{"empty"});
  EXPECT_EQ(sim_.frames().size(), frames);
}

// clear() does not cancel the fetch. It runs before the event loop gets a turn, so the holder is
// empty for a while and then takes the value that the answer brings.
TEST_F(SettingsProvidersTest, AClearWhileAFetchIsOnItsWayIsOverwrittenByItsResult) {
  SleepConfigNotifier& sleep = container().sleepConfig();
  const auto fetching = launch(sleep.fetch());
  sleep.clear();
  EXPECT_FALSE(sleep.hasValue());
  ASSERT_TRUE(spinUntil([&] { return fetching->done; }));
  EXPECT_TRUE(sleep.hasValue());
}

// Status 6 or 3 on a serial read leaves the holder empty instead of failed, so a write-only group
// does not look like a fault. Other refusals become an error in the state. In no case does fetch()
// itself throw.
TEST_F(SettingsProvidersTest, ASerialReadTheReaderRefusesAsInvalidOrUnsupportedMeansWriteOnly) {
  SerialConfigNotifier& serial = container().serialConfig();
  const struct {
    int status;
    // The order of the rows counts: status 4 comes last because the error text checked after the
    // loop is the one it leaves behind.
    const char* phase;
  } table[] = {{6, "empty"}, {3, "empty"}, {5, "error"}, {4, "error"}};
  for (const auto& entry : table) {
    sim_.setStatusFor(0x62, entry.status);
    const auto fetched = run(serial.fetch());
    EXPECT_FALSE(fetched->error) << entry.status;
    // Both sides are made QStrings so that the texts are compared and not the addresses of two
    // literals.
    EXPECT_EQ(QString::fromLatin1(serial.hasError() ? "error" : serial.hasValue() ? "data" : "empty"), QString::fromLatin1(entry.phase))
        << entry.status;
  }
  EXPECT_EQ(serial.errorText(), QStringLiteral("SettingsException(serialConfig: Security check failed)"));
  // Any other group refused is an error.
  sim_.setStatusFor(0x41, 6);
  run(container().sleepConfig().fetch());
  EXPECT_TRUE(container().sleepConfig().hasError());
}

TEST_F(SettingsProvidersTest, AReaderThatDoesNotAnswerOrAnswersShortLeavesTheErrorInTheState) {
  SleepConfigNotifier& sleep = container().sleepConfig();
  sim_.setSilent(0x41, true);
  const auto fetching = launch(sleep.fetch());
  // The clock may move only once the request has reached the reader; the five seconds are then
  // those of a request under way.
  ASSERT_TRUE(readerGot(0x41));
  EXPECT_TRUE(sleep.isLoading());
  clock_->advance(5000);
  ASSERT_TRUE(spinUntil([&] { return fetching->done; }));
  EXPECT_FALSE(fetching->error);
  // Only the beginning is compared, which leaves the sequence number open.
  EXPECT_TRUE(sleep.errorText().startsWith(QStringLiteral("getSleep timed out (seq="))) << sleep.errorText().toStdString();

  sim_.setSilent(0x41, false);
  // Two of the five bytes: the reader answers with ok and the record's decoder is what fails. Its
  // message reaches the state in the same way as a timeout.
  sim_.settings().sleep = QByteArray::fromHex("2c01");
  run(sleep.fetch());
  EXPECT_EQ(sleep.errorText(), QStringLiteral("SleepConfig needs 5 bytes, got 2"));
}

// A write reports through two channels, the holder's state and the exception to its caller, with
// the same text in both. On success the state goes straight to the configuration sent, with
// neither a loading phase nor a second read.
TEST_F(SettingsProvidersTest, AWriteHoldsWhatWasSentOrItsFailureWhichItThrows) {
  SerialConfigNotifier& serial = container().serialConfig();
  const SerialConfig sent{57600, 8, 1, 1, 0};
  EXPECT_EQ(phasesOf(serial, [&] { EXPECT_FALSE(run(serial.setConfig(sent))->error); }), QStringList{"data"});
  EXPECT_EQ(serial.state().value(), sent);
  EXPECT_EQ(sim_.settings().serial, sent.toBytes());

  SleepConfigNotifier& sleep = container().sleepConfig();
  sim_.setStatusFor(0x40, 6);
  const auto refused = run(sleep.setConfig(SleepConfig{10, false, false, false}));
  EXPECT_EQ(refused->errorText(), QStringLiteral("SettingsException(setSleep: Parameter out of range)"));
  EXPECT_EQ(sleep.errorText(), refused->errorText());
}

TEST_F(SettingsProvidersTest, ANameOf33BytesSendsNothingAndOf32IsSent) {
  DeviceNameNotifier& name = container().deviceName();
  const qsizetype frames = sim_.frames().size();
  // Each U+00E9 takes two bytes in UTF-8, so 16 of them and an "x" are 17 characters but 33 bytes.
  // The limit counts bytes, and the check comes before the request: the frame count stays as it
  // was.
  const auto tooLong = run(name.setName(QString(16, QChar(0xE9)) + u'x'));
  EXPECT_EQ(tooLong->errorText(), QStringLiteral("Name too long: 33 bytes (max 32)"));
  EXPECT_EQ(name.errorText(), tooLong->errorText());
  EXPECT_EQ(sim_.frames().size(), frames);
  const QString fits = QString(16, QChar(0xE9));
  EXPECT_FALSE(run(name.setName(fits))->error);
  EXPECT_EQ(name.state().value(), fits);
  EXPECT_EQ(sim_.settings().name, fits.toUtf8());
}

// setColor() is a write (0x30) followed by a read of the whole palette (0x32). The two fail
// differently: a failed write is thrown and also put in the state, while a failed read leaves the
// call successful, since the colour has been stored, and shows in the state alone.
TEST_F(SettingsProvidersTest, AColourWrittenIsReadBackAndARereadThatTimesOutIsOnlyState) {
  ColorPaletteNotifier& palette = container().colorPalette();
  EXPECT_FALSE(run(palette.setColor(ColorSlot{9, 1, 2, 3}))->error);
  EXPECT_EQ((*palette.state().value())[ColorSlotId::custom1], (ColorSlot{9, 1, 2, 3}));

  sim_.setSilent(0x32, true);
  const auto writing = launch(palette.setColor(ColorSlot{10, 4, 5, 6}));
  // Two, because the first setColor() has already caused one palette read. Waiting for one would
  // return at once, before this write's own read was sent.
  ASSERT_TRUE(readerGot(0x32, 2));
  EXPECT_TRUE(palette.isLoading());
  clock_->advance(5000);
  ASSERT_TRUE(spinUntil([&] { return writing->done; }));
  EXPECT_FALSE(writing->error);
  EXPECT_TRUE(palette.errorText().startsWith(QStringLiteral("getPalette timed out"))) << palette.errorText().toStdString();
  sim_.setSilent(0x32, false);

  // A write that fails is thrown, and nothing is read back.
  sim_.setStatusFor(0x30, 6);
  const qsizetype reads = sim_.framesWithOpcode(0x32).size();
  const auto refused = run(palette.setColor(ColorSlot{11, 0, 0, 0}));
  EXPECT_EQ(refused->errorText(), QStringLiteral("SettingsException(setColor: Parameter out of range)"));
  EXPECT_EQ(palette.errorText(), refused->errorText());
  EXPECT_EQ(sim_.framesWithOpcode(0x32).size(), reads);
}

TEST_F(SettingsProvidersTest, ResettingTheColoursRereadsThemAndKeepsAFailureInTheStateOnly) {
  ColorPaletteNotifier& palette = container().colorPalette();
  // Moves slot 8 away from its default first, so that 0, 255, 0 afterwards can only come from the
  // reset.
  run(palette.setColor(ColorSlot{8, 9, 9, 9}));
  EXPECT_FALSE(run(palette.resetColors())->error);
  EXPECT_EQ((*palette.state().value())[ColorSlotId::success], (ColorSlot{8, 0, 255, 0}));
  sim_.setStatusFor(0x34, 7);
  // A refused reset does not throw, unlike a refused setColor(); a caller has to look at the
  // holder's state to learn of it.
  EXPECT_FALSE(run(palette.resetColors())->error);
  EXPECT_EQ(palette.errorText(), QStringLiteral("SettingsException(resetColors: NVS write failed)"));
}

// The clock is never advanced here, so it is the disposal and not a timeout that ends the request.
// fetch() catches that failure too, and its outcome has no error.
TEST_F(SettingsProvidersTest, DisposingTheContainerFailsTheRequestsOnTheirWay) {
  sim_.setSilent(0x11, true);
  DeviceNameNotifier& name = container().deviceName();
  const auto fetching = launch(name.fetch());
  ASSERT_TRUE(readerGot(0x11));
  container().dispose();
  ASSERT_TRUE(spinUntil([&] { return fetching->done; }));
  EXPECT_FALSE(fetching->error);
}

}  // namespace
}  // namespace corvitag
