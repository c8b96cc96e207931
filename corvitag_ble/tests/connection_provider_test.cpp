// ConnectionProvider, the application's one view of the package, against the simulated reader;
// and the package's operator texts against the application's language tables.

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "corvitag_ble/providers/connection_provider.h"
#include "corvitag_ble/tests/ble_test_support.h"
#include "corvitag_ble/utils/ble_texts.h"

namespace corvitag {
namespace {

using namespace testing;

// The fixture builds a provider on the base fixture's environment, connects through the notifier
// in the provider's own scope, then checks what the provider itself shows. Answers come through
// the event loop, so a test launches a task or makes sim_ speak, then spins until a condition
// holds. The closing text test uses no reader: it compares the package's keys with a JSON file on
// disk.
class ConnectionProviderTest : public SimReaderTest {
 protected:
  void SetUp() override {
    readerOptions_.bonded = false;
    SimReaderTest::SetUp();
    provider_ = std::make_unique<ConnectionProvider>(environment());
    QObject::connect(provider_.get(), &ConnectionProvider::changed, [this] { ++changes_; });
  }
  void TearDown() override {
    // The provider goes before the base fixture ends, because it was built on the environment that
    // fixture supplies.
    provider_.reset();
    SimReaderTest::TearDown();
  }
  // The wait ends when the task is done, whether or not it succeeded; the provider is then asked,
  // so a connect that ended without a link gives false.
  bool connectInScope() {
    ConnectionNotifier& notifier = provider_->bleProviderScope()->connectionNotifier();
    const auto connecting = launch(notifier.connectToDevice(simReader()));
    return spinUntil([&] { return connecting->done; }) && provider_->isConnected();
  }

  std::unique_ptr<ConnectionProvider> provider_;
  int changes_ = 0;
};

TEST_F(ConnectionProviderTest, ReaderConnectedInItsScopeIsConnectedForTheApplication) {
  EXPECT_FALSE(provider_->isConnected());
  // This tests for an empty optional; a reported level of 0 would fail here.
  EXPECT_FALSE(provider_->batteryLevel());
  EXPECT_FALSE(provider_->isCharging());
  ASSERT_TRUE(connectInScope());
  // An empty optional never equals 87, so the wait goes on until the level has arrived.
  ASSERT_TRUE(spinUntil([&] { return provider_->batteryLevel() == 87; }));
  sim_.sendBatteryStatus(true, true);
  ASSERT_TRUE(spinUntil([&] { return provider_->isCharging(); }));
  EXPECT_TRUE(provider_->hasBatteryLevel());
  EXPECT_EQ(provider_->property("batteryLevel").toInt(), 87);
}

TEST_F(ConnectionProviderTest, ATagReadAloneIsAChange) {
  ASSERT_TRUE(connectInScope());
  ASSERT_TRUE(spinUntil([&] { return provider_->batteryLevel().has_value(); }));
  // Changes still trailing from the connect must land before the count is taken, or they would
  // break the exact count below.
  spinFor(20);
  const int before = changes_;
  sim_.sendTag(QStringLiteral("0451"));
  ASSERT_TRUE(spinUntil([&] { return changes_ > before; }));
  EXPECT_EQ(changes_, before + 1);
}

TEST_F(ConnectionProviderTest, AnAccessDecisionReachesTheConnectedReader) {
  const auto unconnected = launch(provider_->sendAccessFeedback(AccessFeedback::granted));
  ASSERT_TRUE(spinUntil([&] { return unconnected->done; }));
  EXPECT_EQ(unconnected->value, false);
  ASSERT_TRUE(connectInScope());
  for (const AccessFeedback result : {AccessFeedback::granted, AccessFeedback::denied, AccessFeedback::grantedWithWarning}) {
    const auto sent = launch(provider_->sendAccessFeedback(result));
    ASSERT_TRUE(spinUntil([&] { return sent->done; }));
    EXPECT_EQ(sent->value, true);
  }
  // The codes follow the order of the loop: granted is 1, denied 0, granted with a warning 2.
  EXPECT_EQ(sim_.accessFeedback(), (QList<int>{1, 0, 2}));
  // One the reader refuses is reported, and false.
  CrashReports reports;
  sim_.setStatusFor(0x35, 3);
  const auto refused = launch(provider_->sendAccessFeedback(AccessFeedback::granted));
  ASSERT_TRUE(spinUntil([&] { return refused->done; }));
  EXPECT_EQ(refused->value, false);
  EXPECT_EQ(reports.contexts(), QStringList{QStringLiteral("ConnectionProvider.sendAccessFeedback")});
}

TEST_F(ConnectionProviderTest, DisposingItDisconnectsAndEndsTheGatewaysStreams) {
  ASSERT_TRUE(connectInScope());
  QStringList events;
  // The reference is taken before dispose(), after which the scope is null and the gateway can no
  // longer be reached through it.
  BleGateway& gateway = provider_->bleProviderScope()->bleGateway();
  QObject::connect(&gateway, &BleGateway::connectionStateChanged, [&](bool up) { events << (up ? "up" : "down"); });
  QObject::connect(&gateway, &BleGateway::streamsClosed, [&] { events << "closed"; });
  provider_->dispose();
  // Both signals have arrived by the time dispose() returns, the lost connection ahead of the
  // closed streams.
  EXPECT_EQ(events, (QStringList{"down", "closed"}));
  EXPECT_EQ(provider_->bleProviderScope(), nullptr);
  EXPECT_FALSE(provider_->isConnected());
  ASSERT_TRUE(spinUntil([&] { return !sim_.linked(); }));
}

// Every text of the package is a key of the application's tables, whose English is the package's.
TEST(BleTextsTest, EveryTextIsAKeyWithItsEnglishInTheEnglishTable) {
  QFile file(QStringLiteral(KELTRIN_SOURCE_DIR "/keltrin2/assets/l10n/en.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Text that does not parse gives an empty object, so each lookup below yields an empty string.
  const QJsonObject english = QJsonDocument::fromJson(file.readAll()).object();
  const QStringList keys = allTextKeys();
  // The fixed count keeps the loop from passing on an empty list; it must change whenever a key is
  // added or removed.
  EXPECT_EQ(keys.size(), 66);
  for (const QString& key : keys) EXPECT_EQ(english.value(key).toString(), englishText(key)) << key.toStdString();
  // The argument itself holds %1, which must come through as plain text and not be filled in
  // again.
  EXPECT_EQ((OperatorText{textKey("ble_status_connecting_to"), QStringLiteral("Gate %1")}).english(),
            QStringLiteral("Connecting to Gate %1..."));
  EXPECT_EQ((OperatorText{textKey("ble_upload_progress"), QStringLiteral("42")}).english(), QStringLiteral("Uploading... 42%"));
}

}  // namespace
}  // namespace corvitag
