// The settings service against the simulated reader: the program's simulator central over a
// socket, the reader answering from settings of its own, time on a manual clock.

#include <gtest/gtest.h>

#include <stdexcept>

#include "corvitag_ble/settings/settings_service.h"
#include "corvitag_ble/tests/ble_test_support.h"

namespace corvitag {
namespace {

using namespace testing;
using keltrin::sim::SimBleReader;

QByteArray serviceHex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

class SettingsServiceTest : public SimReaderTest {
 protected:
  void SetUp() override {
    SimReaderTest::SetUp();
    // The link has to stand before the service starts, because the tests send requests right away
    // and a request without a link fails at its write.
    ASSERT_TRUE(linkGateway());
    service_ = std::make_unique<SettingsService>(gateway(), clock_);
    service_->start();
  }
  void TearDown() override {
    // The service works on the fixture's gateway, so it is destroyed first, while the gateway is
    // still there.
    service_.reset();
    SimReaderTest::TearDown();
  }

  // Runs a request to its end against the reader (which answers at once, or never).
  template <class T>
  std::shared_ptr<Outcome<T>> run(QCoro::Task<T> task) {
    // For requests that end without the clock moving. The result and the failure both land in the
    // outcome; nothing is thrown from here.
    auto outcome = launch(std::move(task));
    EXPECT_TRUE(spinUntil([&] { return outcome->done; })) << "no answer";
    return outcome;
  }
  // Starts a request the reader does not answer and waits until the reader has it.
  template <class T>
  std::shared_ptr<Outcome<T>> unanswered(QCoro::Task<T> task) {
    // Taken before the launch, so that a frame sent at once is not counted among the old ones.
    const qsizetype seen = sim_.frames().size();
    auto outcome = launch(std::move(task));
    EXPECT_TRUE(spinUntil([&] { return sim_.frames().size() > seen; }));
    // Keeps the event loop running a little after the frame has arrived, so that an answer sent
    // against expectation would be noticed by the next line.
    spinFor(20);
    EXPECT_FALSE(outcome->done);
    return outcome;
  }

  std::unique_ptr<SettingsService> service_;
};

// The number is one byte on the wire, so the 257th request, index 256, is the first to reuse one.
TEST_F(SettingsServiceTest, SequenceNumbersStartAtZeroAndWrapAfter255) {
  for (int i = 0; i < 257; ++i) ASSERT_EQ(run(service_->ping())->value, true) << i;
  const QList<keltrin::sim::BleFrameSeen> frames = sim_.frames();
  ASSERT_EQ(frames.size(), 257);
  EXPECT_EQ(frames[0].sequence, 0);
  EXPECT_EQ(frames[255].sequence, 255);
  EXPECT_EQ(frames[256].sequence, 0);
  EXPECT_EQ(frames[0].flags, 0x01);
}

TEST_F(SettingsServiceTest, PingIsTrueOnlyForAnOkAnswerAndNeverThrows) {
  sim_.setStatusFor(0x02, 5);  // busy
  EXPECT_EQ(run(service_->ping())->value, false);
  // Takes the forced status away again, so that the silence set next is the only thing standing
  // between ping() and success.
  sim_.setStatusFor(0x02, std::nullopt);
  sim_.setSilent(0x02, true);
  const auto silent = unanswered(service_->ping());
  // One millisecond short of the limit. The loop is then given time to run, as a timeout that
  // fired too early would not show before it had; the last millisecond makes it 5000.
  clock_->advance(4999);
  spinFor(10);
  EXPECT_FALSE(silent->done);
  clock_->advance(1);
  ASSERT_TRUE(spinUntil([&] { return silent->done; }));
  EXPECT_EQ(silent->value, false);
  EXPECT_FALSE(silent->error);
}

TEST_F(SettingsServiceTest, ARequestWithoutAnswerTimesOutAfterFiveSecondsNamingItsOpcodeAndNumber) {
  // Uses up number 0, so that the request under test is number 1 and a message that always said 0
  // would be caught.
  run(service_->ping());
  sim_.setSilent(0x11, true);
  const auto name = unanswered(service_->getDeviceName());
  QList<SettingsFrame> published;
  QObject::connect(service_.get(), &SettingsService::frameReceived, [&](const SettingsFrame& frame) { published << frame; });
  clock_->advance(5000);
  ASSERT_TRUE(spinUntil([&] { return name->done; }));
  EXPECT_EQ(name->errorText(), QStringLiteral("getName timed out (seq=1)"));
  try {
    std::rethrow_exception(name->error);
  } catch (const BleTimeoutError& timeout) {
    EXPECT_EQ(timeout.durationMs(), 5000);
  }
  // The answer that comes too late completes nothing and is published.
  sim_.sendFeedbackBytes(SimBleReader::frame(0x09, 1, 0x91, QByteArray(1, '\0') + "late"));
  ASSERT_TRUE(spinUntil([&] { return !published.isEmpty(); }));
  EXPECT_EQ(published.first().sequenceNumber(), 1);
  EXPECT_EQ(published.first().responsePayload(), QByteArray("late"));
  // The service goes on with the next number.
  sim_.setSilent(0x11, false);
  EXPECT_EQ(run(service_->getDeviceName())->value, sim_.options().name);
  // The number of a request that timed out is not given out again: after 0 and 1 comes 2.
  EXPECT_EQ(sim_.frames().last().sequence, 2);
}

TEST_F(SettingsServiceTest, TheTypedOperationsReadAndWriteTheReadersSettings) {
  const auto info = run(service_->getDeviceInfo());
  ASSERT_TRUE(info->value) << info->errorText().toStdString();
  EXPECT_EQ(info->value->firmwareVersion(), QStringLiteral("3.1.4"));
  EXPECT_EQ(info->value->maxMtu, 247);
  EXPECT_EQ(info->value->name, sim_.options().name);

  // The name goes as UTF-8 and comes back as it went.
  const QString name = QStringLiteral("Tür Süd");
  EXPECT_FALSE(run(service_->setDeviceName(name))->error);
  EXPECT_EQ(sim_.settings().name, name.toUtf8());
  EXPECT_EQ(run(service_->getDeviceName())->value, name);

  // Brightness beyond 100 is sent as 100; the flags as their low byte.
  EXPECT_FALSE(run(service_->setFeedback(0x103, 150))->error);
  EXPECT_EQ(sim_.frames().last().data, serviceHex("03 64"));
  // The feedback mode read back is the flags byte alone, without the brightness sent along with
  // it.
  EXPECT_EQ(run(service_->getFeedbackMode())->value, 3);
  EXPECT_FALSE(run(service_->setFeedback(9, -4))->error);
  EXPECT_EQ(sim_.frames().last().data, serviceHex("09 00"));

  // Sixteen slots and their status come in two fragments and are joined.
  const auto palette = run(service_->getPalette());
  // The 65 bytes of this answer reach the caller as one palette; the joining happens below the
  // request, which sees a single answer.
  ASSERT_TRUE(palette->value) << palette->errorText().toStdString();
  EXPECT_EQ(palette->value->slotList.size(), 16);
  EXPECT_FALSE(run(service_->setColor(ColorSlot{8, 1, 2, 3}))->error);
  EXPECT_EQ((*run(service_->getPalette())->value)[ColorSlotId::success], (ColorSlot{8, 1, 2, 3}));
  EXPECT_FALSE(run(service_->resetColors())->error);
  EXPECT_EQ((*run(service_->getPalette())->value)[ColorSlotId::success], (ColorSlot{8, 0, 255, 0}));

  const SleepConfig sleep{600, true, true, false};
  EXPECT_FALSE(run(service_->setSleepConfig(sleep))->error);
  EXPECT_EQ(run(service_->getSleepConfig())->value, sleep);
  // Differs from the defaults in rate, parity and flow control, so the 9600 read back after
  // loadDefaults() shows that the defaults were really loaded.
  const SerialConfig serial{115200, 8, 2, 1, 1};
  EXPECT_FALSE(run(service_->setSerialConfig(serial))->error);
  EXPECT_EQ(run(service_->getSerialConfig())->value, serial);
  EXPECT_FALSE(run(service_->saveSettings())->error);
  EXPECT_FALSE(run(service_->sleepNow())->error);
  EXPECT_FALSE(run(service_->loadDefaults())->error);
  EXPECT_EQ(run(service_->getSerialConfig())->value, (SerialConfig{9600, 8, 0, 1, 0}));
  EXPECT_FALSE(run(service_->factoryReset())->error);
}

TEST_F(SettingsServiceTest, AFailureStatusFailsTheRequestNamingItsOpcodeAndStatus) {
  const struct {
    int opcode;
    int status;
    // Takes the service as a parameter, so a row is only a description and the request is started
    // by the loop, after the status has been set.
    std::function<QCoro::Task<void>(SettingsService&)> request;
    const char* failure;
  } table[] = {
      {0x40, 6, [](SettingsService& s) { return s.setSleepConfig(SleepConfig{}); }, "SettingsException(setSleep: Parameter out of range)"},
      // Codes of their own with bit 7 set name their own opcode, not ping's.
      {0xF0, 7, [](SettingsService& s) { return s.saveSettings(); }, "SettingsException(saveSettings: NVS write failed)"},
      {0xF2, 4, [](SettingsService& s) { return s.factoryReset(); }, "SettingsException(factoryReset: Security check failed)"},
      // A status outside the table is a failure, not a success.
      {0x34, 42, [](SettingsService& s) { return s.resetColors(); }, "SettingsException(resetColors: Unknown status 42)"},
  };
  for (const auto& entry : table) {
    sim_.setStatusFor(entry.opcode, entry.status);
    const auto outcome = run(entry.request(*service_));
    EXPECT_EQ(outcome->errorText(), QString::fromLatin1(entry.failure));
    // The exception is thrown again to reach its typed fields. They let a caller decide by status
    // and opcode without reading the message.
    try {
      std::rethrow_exception(outcome->error);
    } catch (const SettingsException& failure) {
      EXPECT_EQ(failure.statusCode(), entry.status);
      EXPECT_EQ(int(failure.opcode()), entry.opcode);
    } catch (...) {
      ADD_FAILURE() << entry.failure;
    }
  }
}

// Both sides of the limit: 33 bytes fail with the frame count unchanged, 32 are sent.
TEST_F(SettingsServiceTest, ANameOfMoreThan32BytesFailsBeforeAnythingIsSent) {
  const qsizetype before = sim_.frames().size();
  const auto tooLong = run(service_->setDeviceName(QString(33, u'x')));
  EXPECT_EQ(tooLong->errorText(), QStringLiteral("Name too long: 33 bytes (max 32)"));
  EXPECT_EQ(sim_.frames().size(), before);
  // Eleven two-byte characters are 22 bytes: sent.
  EXPECT_FALSE(run(service_->setDeviceName(QString(11, QChar(0xE9))))->error);
  EXPECT_EQ(sim_.frames().last().data.size(), 22);
  EXPECT_FALSE(run(service_->setDeviceName(QString(32, u'y')))->error);
}

// With an MTU of 247, 13 bytes less leave 234 for data. That many go in one ordinary frame; one
// byte more makes two fragments, of 234 and 1.
TEST_F(SettingsServiceTest, SerialTextBeyondTheMtuLess13IsSentInFragmentsAndAnsweredUnderTheLast) {
  QStringList echoed;
  QObject::connect(&gateway(), &BleGateway::serialRxTextReceived, [&](const QString& text) { echoed << text; });
  const QByteArray fits(234, 'a');
  EXPECT_FALSE(run(service_->serialTx(fits))->error);
  ASSERT_EQ(sim_.framesWithOpcode(0x60).size(), 1);
  EXPECT_EQ(sim_.framesWithOpcode(0x60)[0].flags, 0x01);
  // The echo is a message of its own and not the answer to serialTx(), so it may still be on its
  // way when the request has ended.
  ASSERT_TRUE(spinUntil([&] { return echoed.size() == 1; }));
  EXPECT_EQ(echoed[0], QString::fromLatin1(fits));

  const QByteArray beyond = QByteArray(234, 'b') + "c";
  // One call that sends two frames but waits once, for the answer that carries the last fragment's
  // number, here 2. Waiting under the first number would end in a timeout.
  const auto sent = run(service_->serialTx(beyond));
  EXPECT_FALSE(sent->error) << sent->errorText().toStdString();
  // Leaves out the frame of the first, unfragmented transmission, which had number 0; the
  // fragments therefore start at 1.
  const QList<keltrin::sim::BleFrameSeen> fragments = sim_.framesWithOpcode(0x60).mid(1);
  ASSERT_EQ(fragments.size(), 2);
  EXPECT_EQ(fragments[0].flags, 0x03);
  EXPECT_EQ(fragments[1].flags, 0x00);
  EXPECT_EQ(fragments[0].sequence, 1);
  EXPECT_EQ(fragments[1].sequence, 2);
  // The reader's echo of it came in fragments too, and was joined.
  ASSERT_TRUE(spinUntil([&] { return echoed.size() == 2; }));
  EXPECT_EQ(echoed[1], QString::fromLatin1(beyond));
  // The fragments' numbers are taken.
  run(service_->ping());
  EXPECT_EQ(sim_.frames().last().sequence, 3);
}

TEST_F(SettingsServiceTest, TheReadersOwnFramesArePublishedAndItsSerialTextPassedOn) {
  QList<SettingsFrame> published;
  QStringList texts;
  QObject::connect(service_.get(), &SettingsService::frameReceived, [&](const SettingsFrame& frame) { published << frame; });
  QObject::connect(&gateway(), &BleGateway::serialRxTextReceived, [&](const QString& text) { texts << text; });
  // One byte, even the start byte, and what does not decode: nothing.
  sim_.sendFeedbackBytes(serviceHex("AA"));
  // A ping request right in every byte but the last, which is 54 where the end byte 55 belongs.
  sim_.sendFeedbackBytes(serviceHex("AA 01 01 00 02 00 00 81 8F 54"));
  sim_.sendFeedbackBytes(SimBleReader::frame(0x01, 0x90, 0x61, "HI"));
  // Serial text of no length is still a frame and is published, but gives no text: hence two
  // frames and one text below.
  sim_.sendFeedbackBytes(SimBleReader::frame(0x01, 0x91, 0x61, {}));
  ASSERT_TRUE(spinUntil([&] { return published.size() == 2; }));
  // Two frames were the condition for going on, so a third would be missed without this pause and
  // the second look at the count.
  spinFor(20);
  EXPECT_EQ(published.size(), 2);
  EXPECT_EQ(published[0].sequenceNumber(), 0x90);
  EXPECT_EQ(texts, QStringList{QStringLiteral("HI")});
}

// Disposal is not another timeout: the waiting request fails at once, and later requests fail with
// the same message without being sent off to wait. ping() turns that failure into false, as it
// does with others.
TEST_F(SettingsServiceTest, DisposingFailsWhatWaitsAndEverythingAfter) {
  sim_.setSilent(0x11, true);
  const auto waiting = unanswered(service_->getDeviceName());
  bool closed = false;
  QObject::connect(service_.get(), &SettingsService::frameStreamClosed, [&] { closed = true; });
  service_->dispose();
  // Checked without spinning: the waiting request has already ended when dispose() returns.
  ASSERT_TRUE(waiting->done);
  EXPECT_EQ(waiting->errorText(), QStringLiteral("SettingsService disposed"));
  EXPECT_TRUE(closed);
  EXPECT_EQ(run(service_->getDeviceInfo())->errorText(), QStringLiteral("SettingsService disposed"));
  EXPECT_EQ(run(service_->ping())->value, false);
}

// These requests end although the clock is never advanced, so the failure comes from the write
// itself and not from five seconds of waiting. The 300 bytes take the path through fragments,
// which has to pass on the same error.
TEST_F(SettingsServiceTest, WithoutALinkARequestFailsAtItsWrite) {
  run(gateway().disconnect());
  EXPECT_EQ(run(service_->getDeviceName())->errorText(), QStringLiteral("Feedback characteristic not found"));
  EXPECT_EQ(run(service_->ping())->value, false);
  EXPECT_EQ(run(service_->serialTx(QByteArray(300, 'x')))->errorText(), QStringLiteral("Feedback characteristic not found"));
}

}  // namespace
}  // namespace corvitag
