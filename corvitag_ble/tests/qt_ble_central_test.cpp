// The machine's own central on a controller the test plays: what Qt's controller says after a
// connect has ended, late errors included, reaches nothing of that connect.

#include <QPointer>

#include <gtest/gtest.h>

#include "corvitag_ble/gateway/qt_ble_central.h"
#include "corvitag_ble/tests/ble_test_support.h"

namespace corvitag {
namespace {

using namespace testing;

class FakeGattController final : public GattController {
 public:
  void connectToDevice() override { ++connects; }
  void disconnectFromDevice() override { ++disconnects; }
  void discoverServices() override { ++discoveries; }
  QLowEnergyService* createServiceObject(const QBluetoothUuid&) override { return nullptr; }
  QString errorString() const override { return error; }
  int mtu() const override { return 23; }
  bool isUnconnected() const override { return true; }

  QString error;
  int connects = 0;
  int disconnects = 0;
  int discoveries = 0;
};

class QtBleCentralTest : public ::testing::Test {
 protected:
  QtBleCentral central_{[this](const QString&) {
    auto controller = std::make_unique<FakeGattController>();
    controller_ = controller.get();
    return controller;
  }};
  QPointer<FakeGattController> controller_;
};

TEST_F(QtBleCentralTest, ErrorsAfterAFailedConnectHaveEnded) {
  const struct {
    const char* stage;
    bool connects;
    const char* failure;
  } table[] = {
      {"the controller's connection", false, "Cannot connect to the reader: refused"},
      {"the service discovery", true, "Cannot read the reader's services: refused"},
  };
  for (const auto& entry : table) {
    const auto connecting = launch(central_.connectTo(QStringLiteral("C0:FF:EE:00:00:01")));
    ASSERT_TRUE(controller_) << entry.stage;
    EXPECT_EQ(controller_->connects, 1) << entry.stage;
    if (entry.connects) {
      Q_EMIT controller_->connected();
      EXPECT_EQ(controller_->discoveries, 1) << entry.stage;
    }
    controller_->error = QStringLiteral("refused");
    Q_EMIT controller_->errorOccurred();
    ASSERT_TRUE(connecting->done) << entry.stage;
    EXPECT_EQ(connecting->errorText(), QString::fromLatin1(entry.failure)) << entry.stage;
    // The connect has ended, its controller not yet: it goes with the next turn of the event
    // loop, and what it says until then lands on nothing of the connect.
    ASSERT_TRUE(controller_) << entry.stage;
    controller_->error = QStringLiteral("late");
    Q_EMIT controller_->errorOccurred();
    Q_EMIT controller_->disconnected();
    Q_EMIT controller_->discoveryFinished();
    Q_EMIT controller_->connected();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(controller_) << entry.stage;
  }
}

}  // namespace
}  // namespace corvitag
