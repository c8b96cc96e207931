// The reader history in the preferences, the battery and tag state from the reader's streams,
// and the firmware transfer's progress, against the simulated reader.

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "corvitag_ble/providers/reader_notifiers.h"
#include "corvitag_ble/tests/ble_test_support.h"

namespace corvitag {
namespace {

using namespace testing;

// The history tests run on an in-memory preference store with no reader; the others connect to the
// simulated reader, let it send reports or answer writes, and read the resulting notifier state.
// The store is installed through static calls, so notifiers created one after another see the same
// entries, and each history test removes it at its end. Reader events need the event loop, so
// those tests spin before they check.
const QString kUuid = QStringLiteral("6e400004-b5a3-f393-e0a9-e50e24dcca9e");

// The number is padded to two decimal digits, so reader(5) has an id ending in 05 and reader(11)
// one ending in 11.
BleDeviceInfo reader(int number) {
  return BleDeviceInfo{QStringLiteral("Reader %1").arg(number), QStringLiteral("AA:BB:CC:DD:EE:%1").arg(number, 2, 10, QLatin1Char('0')),
                       {kUuid}, -40};
}

class DeviceHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override { CorvitagBLEPref::setStore(store_); }
  void TearDown() override { CorvitagBLEPref::setStore(nullptr); }
  // The last two characters are enough to tell readers apart, since reader() puts its number
  // there; the order of the list is kept.
  static QStringList ids(const QList<BleDeviceInfo>& readers) {
    QStringList found;
    for (const BleDeviceInfo& one : readers) found << one.id.right(2);
    return found;
  }
  std::shared_ptr<MemoryPreferenceStore> store_ = std::make_shared<MemoryPreferenceStore>();
};

TEST_F(DeviceHistoryTest, TheTenNewestReadersAreKeptNewestFirstAndEachOnce) {
  DeviceHistoryNotifier history;
  int changes = 0;
  QObject::connect(&history, &DeviceHistoryNotifier::stateChanged, [&] { ++changes; });
  // Eleven saves are one more than the history holds, so reader 1, the oldest, drops out.
  for (int i = 1; i <= 11; ++i) history.saveDevice(reader(i));
  EXPECT_EQ(ids(history.state()), (QStringList{"11", "10", "09", "08", "07", "06", "05", "04", "03", "02"}));
  EXPECT_EQ(changes, 11);
  // Reader 5 is already listed, so it moves to the front and nothing drops off the end: 02 is
  // still last.
  history.saveDevice(reader(5));
  EXPECT_EQ(ids(history.state()), (QStringList{"05", "11", "10", "09", "08", "07", "06", "04", "03", "02"}));
  // An entry is the name, the id and a JSON list of service UUIDs, joined by bars. The signal
  // strength of -40 is not stored.
  EXPECT_EQ(CorvitagBLEPref::getStringList().first(),
            QStringLiteral("Reader 5|AA:BB:CC:DD:EE:05|[\"6e400004-b5a3-f393-e0a9-e50e24dcca9e\"]"));
  // What was saved is there for the next run.
  EXPECT_EQ(ids(DeviceHistoryNotifier().state()), ids(history.state()));
}

TEST_F(DeviceHistoryTest, StoredEntriesAreReadFromTheRightSoANameMayHoldABar) {
  // Taken from the right, the last bar sets off the list and the one before it the id, so the
  // first entry leaves Gate|North as its name.
  store_->setStringList(QString::fromLatin1(CorvitagBLEPref::kPreviouslyConnectedDevices),
                        {QStringLiteral("Gate|North|AA:00:00:00:00:01|[\"%1\"]").arg(kUuid),
                         QStringLiteral("Plain|AA:00:00:00:00:02|not a list"), QStringLiteral("Name only|AA:00:00:00:00:03"),
                         QStringLiteral("|AA:00:00:00:00:04|[]")});
  DeviceHistoryNotifier history;
  // One of the four entries is left out, and the others are still read.
  ASSERT_EQ(history.state().size(), 3);
  EXPECT_EQ(history.state()[0].name, QStringLiteral("Gate|North"));
  EXPECT_EQ(history.state()[0].id, QStringLiteral("AA:00:00:00:00:01"));
  EXPECT_EQ(history.state()[0].serviceUuids, QStringList{kUuid});
  // With no signal strength in the stored text, a restored reader gets -100.
  EXPECT_EQ(history.state()[0].rssi, -100);
  // A last field that is not a JSON list costs the entry its UUIDs, not its place.
  EXPECT_TRUE(history.state()[1].serviceUuids.isEmpty());
  EXPECT_TRUE(history.state()[2].name.isEmpty());
  // Saving the reader with the bar in its name again replaces its entry.
  history.saveDevice(BleDeviceInfo{QStringLiteral("Gate|North"), QStringLiteral("AA:00:00:00:00:01"), {kUuid}, -30});
  EXPECT_EQ(history.state().size(), 3);
  EXPECT_EQ(history.state()[0].name, QStringLiteral("Gate|North"));
}

class ReaderStateTest : public SimReaderTest {
 protected:
  void SetUp() override {
    readerOptions_.bonded = false;
    SimReaderTest::SetUp();
  }
  // Each call overwrites the same file. The QFile closes as the function returns, which flushes
  // the bytes before an upload opens the path.
  QString image(qsizetype size) {
    const QString path = folder_.filePath(QStringLiteral("reader.bin"));
    QFile file(path);
    // EXPECT is used because a fatal ASSERT returns without a value, which a function returning a
    // QString cannot do.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'f'));
    return path;
  }
  QTemporaryDir folder_;
};

TEST_F(ReaderStateTest, TheBatteryFollowsTheReadersReports) {
  BatteryNotifier& battery = container().batteryNotifier();
  EXPECT_FALSE(battery.state().level);
  ASSERT_TRUE(connectByHand());
  ASSERT_TRUE(spinUntil([&] { return battery.state().level == 87; }));
  sim_.sendBatteryStatus(true, true);
  ASSERT_TRUE(spinUntil([&] { return battery.isCharging(); }));
  EXPECT_TRUE(battery.isPowerGood());
  // The charging report leaves the level as it was.
  EXPECT_EQ(battery.state().level, 87);
  battery.setUnavailable();
  // Unavailable is a level of -1, distinct from the empty level that clear() restores.
  EXPECT_EQ(battery.state(), (BatteryState{-1, false, false}));
  battery.clear();
  EXPECT_EQ(battery.state(), BatteryState{});
}

TEST_F(ReaderStateTest, ATagIsStampedInWholeMillisecondsOfTheClock) {
  TagDataNotifier& tags = container().tagDataNotifier();
  ASSERT_TRUE(connectByHand());
  // The clock is set before the tag is sent, so the stamp is known exactly; the final 123 would be
  // lost if it were cut to whole seconds.
  clock_->setNow(1'700'000'000'123);
  sim_.sendTag(QStringLiteral("<b>0451</b>"));
  ASSERT_TRUE(spinUntil([&] { return !tags.text().isEmpty(); }));
  EXPECT_EQ(tags.state(), (TagData{QStringLiteral("<b>0451</b>"), 1'700'000'000'123}));
  // The same badge again is a new read.
  int reads = 0;
  QObject::connect(&tags, &TagDataNotifier::stateChanged, [&] { ++reads; });
  sim_.sendTag(QStringLiteral("<b>0451</b>"));
  // The test changes neither the text nor the clock between the reads, so the signal must not
  // depend on the state being different.
  ASSERT_TRUE(spinUntil([&] { return reads == 1; }));
}

TEST_F(ReaderStateTest, AnUploadWhileDisconnectedChangesNothing) {
  FileTransferNotifier& transfer = container().fileTransferNotifier();
  const auto outcome = launch(transfer.uploadFile(image(100)));
  ASSERT_TRUE(spinUntil([&] { return outcome->done; }));
  EXPECT_EQ(outcome->value, false);
  // The state stays at its default, so not even a failure text is left behind.
  EXPECT_EQ(transfer.state(), FileTransferState{});
}

TEST_F(ReaderStateTest, AnImageEndsCompletedOnlyWhenTheReaderTookItWhole) {
  FileTransferNotifier& transfer = container().fileTransferNotifier();
  ASSERT_TRUE(connectByHand());
  QStringList shown;
  QObject::connect(&transfer, &FileTransferNotifier::stateChanged, [&] { shown << transfer.statusText(); });
  auto outcome = launch(transfer.uploadFile(image(700)));
  ASSERT_TRUE(spinUntil([&] { return outcome->done; }));
  EXPECT_EQ(outcome->value, true);
  EXPECT_EQ(shown.first(), QStringLiteral("Preparing upload..."));
  // Progress stops at 99% until the reader has accepted the image; only then does it become 1.0.
  EXPECT_TRUE(shown.contains(QStringLiteral("Uploading... 99%")));
  EXPECT_EQ(transfer.statusText(), QStringLiteral("Upload completed successfully"));
  EXPECT_EQ(transfer.progress(), 1.0);
  EXPECT_FALSE(transfer.isUploading());

  // The reader refuses the image at its end: the last progress was 0.99.
  sim_.setRefuseFirmware(true);
  outcome = launch(transfer.uploadFile(image(700)));
  ASSERT_TRUE(spinUntil([&] { return outcome->done; }));
  EXPECT_EQ(outcome->value, false);
  // The earlier upload left 1.0, so 0.99 shows that the progress was started afresh and stopped
  // short of completion.
  EXPECT_DOUBLE_EQ(transfer.progress(), 0.99);
  EXPECT_EQ(transfer.statusText(), QStringLiteral("Upload failed"));
  EXPECT_EQ(transfer.statusKey(), QStringLiteral("ble_upload_failed"));
}

TEST_F(ReaderStateTest, ATransferThatBreaksOffSaysWhy) {
  CrashReports reports;
  FileTransferNotifier& transfer = container().fileTransferNotifier();
  ASSERT_TRUE(connectByHand());
  // Holding the writes stops the transfer midway, so the link is sure to drop before the upload
  // can finish.
  sim_.holdRequests(QStringLiteral("write"), true);
  const auto outcome = launch(transfer.uploadFile(image(700)));
  ASSERT_TRUE(spinUntil([&] { return sim_.heldCount() == 1; }));
  EXPECT_TRUE(transfer.isUploading());
  sim_.dropLink();
  ASSERT_TRUE(spinUntil([&] { return outcome->done; }));
  EXPECT_EQ(outcome->value, false);
  EXPECT_EQ(transfer.statusText(), QStringLiteral("Upload failed: BLE device disconnected"));
  // The reason is also kept apart from the sentence, where it follows "Upload failed: ".
  EXPECT_EQ(transfer.statusArgument(), QStringLiteral("BLE device disconnected"));
  EXPECT_FALSE(transfer.isUploading());
  // Only this context is looked for, so further reports caused by the lost link do not fail the
  // test.
  EXPECT_TRUE(reports.contexts().contains(QStringLiteral("FileTransferNotifier.uploadFile")));
}

}  // namespace
}  // namespace corvitag
