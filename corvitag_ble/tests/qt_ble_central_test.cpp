// The machine's own central on a controller the test plays: what Qt's controller says after a
// connect has ended, late errors included, reaches nothing of that connect; a step that the
// controller leaves unanswered ends when the link is lost or given up.

#include <QPointer>

#include <gtest/gtest.h>

#include "corvitag_ble/gateway/qt_ble_central.h"
#include "corvitag_ble/tests/ble_test_support.h"

namespace corvitag {
namespace {

using namespace testing;

class FakeGattController final : public GattController {
 public:
  void connectToDevice() override {
    ++connects;
    unconnected = false;
  }
  void disconnectFromDevice() override { ++disconnects; }
  void discoverServices() override { ++discoveries; }
  QLowEnergyService* createServiceObject(const QBluetoothUuid&) override { return nullptr; }
  QString errorString() const override { return error; }
  int mtu() const override { return 23; }
  bool isUnconnected() const override { return unconnected; }

  QString error;
  bool unconnected = true;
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
    std::shared_ptr<BleLink> link = central_.linkTo(QStringLiteral("c0:ff:ee:00:00:01"));
    ASSERT_TRUE(controller_) << entry.stage;
    EXPECT_EQ(link->mac(), QStringLiteral("C0:FF:EE:00:00:01"));
    auto step = launch(link->connectDevice());
    EXPECT_EQ(controller_->connects, 1) << entry.stage;
    if (entry.connects) {
      Q_EMIT controller_->connected();
      ASSERT_TRUE(step->done && !step->error) << entry.stage;
      step = launch(link->discoverServices());
      EXPECT_EQ(controller_->discoveries, 1) << entry.stage;
    }
    controller_->error = QStringLiteral("refused");
    Q_EMIT controller_->errorOccurred();
    ASSERT_TRUE(step->done) << entry.stage;
    EXPECT_EQ(step->errorText(), QString::fromLatin1(entry.failure)) << entry.stage;
    // The failed connect drops its link; the controller goes with the next turn of the event
    // loop, and what it says until then lands on nothing of the connect.
    link.reset();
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

TEST_F(QtBleCentralTest, AnUnansweredDiscoveryEndsWhenTheLinkIsLostOrGivenUp) {
  for (const bool lost : {true, false}) {
    const std::shared_ptr<BleLink> link = central_.linkTo(QStringLiteral("C0:FF:EE:00:00:01"));
    int losses = 0;
    QObject::connect(link.get(), &BleLink::lost, [&losses] { ++losses; });
    const auto connecting = launch(link->connectDevice());
    Q_EMIT controller_->connected();
    ASSERT_TRUE(connecting->done && !connecting->error);
    const auto discovering = launch(link->discoverServices());
    EXPECT_FALSE(discovering->done);
    if (lost) {
      controller_->unconnected = true;
      Q_EMIT controller_->disconnected();
      EXPECT_EQ(discovering->errorText(), QStringLiteral("BLE device disconnected"));
      EXPECT_EQ(losses, 1);
      EXPECT_EQ(controller_->disconnects, 0);
    } else {
      link->abort();
      EXPECT_EQ(discovering->errorText(), QStringLiteral("The connection was given up"));
      // The reader is let go; it says nothing more of the link.
      EXPECT_EQ(controller_->disconnects, 1);
      Q_EMIT controller_->disconnected();
      EXPECT_EQ(losses, 0);
    }
    EXPECT_TRUE(discovering->done);
    // Nothing more is asked of a link that is down.
    const auto again = launch(link->discoverCharacteristics());
    EXPECT_TRUE(again->done && again->error);
  }
}

}  // namespace
}  // namespace corvitag
