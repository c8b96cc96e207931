// The package's red toast in a window: what ToastHelper raises shows at the bottom in white on
// red for two seconds, and a new message replaces the one on screen. With KELTRIN_REVIEW_SHOTS
// naming a folder, a picture of it is saved there for review.

#include <QDir>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

#include "guard_tour_feature/helpers/toast_helper.h"
#include "guard_tour_feature/presentation/guard_tour_qml.h"
#include "tools/testing/event_loop.h"

namespace gt {
namespace {

using keltrin::testing::spinUntil;

// Builds the toast host from inline QML in a real window and fails the test for each warning the
// QML engine raised along the way. ToastHelper is a singleton of the process, so a message raised
// in a test body reaches the window through the host's helper property.
class GuardTourToastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    initGuardTourQmlResources();
    // Connected before the component is loaded, so that warnings raised while it is compiled and
    // created count too.
    QObject::connect(&engine_, &QQmlEngine::warnings, [this](const QList<QQmlError>& w) { warnings_ << w; });
    QQmlComponent component(&engine_);
    component.setData(QByteArrayLiteral("import QtQuick\nimport QtQuick.Controls\n"
                                        "import \"qrc:/guard_tour_feature/widgets\"\n"
                                        "ApplicationWindow { width: 720; height: 1280; visible: true; color: 'white'\n"
                                        "  GuardTourToastHost {}\n}\n"),
                      QUrl(QStringLiteral("qrc:/guard_tour_feature/tests/Test.qml")));
    // The caller owns what create() returns. A load error or a root that is no window gives null
    // here, and the next assertion prints the reason.
    window_.reset(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_NE(window_, nullptr) << component.errorString().toStdString();
    host_ = window_->findChild<QObject*>(QStringLiteral("guardTourToastHost"));
    ASSERT_NE(host_, nullptr);
    host_->setProperty("helper", QVariant::fromValue<QObject*>(&ToastHelper::instance()));
  }
  void TearDown() override {
    for (const QQmlError& warning : warnings_) ADD_FAILURE() << warning.toString().toStdString();
    // The window goes while the engine that made it is still alive.
    window_.reset();
  }

  template <class T = QObject>
  T* find(const char* name) const {
    return window_->findChild<T*>(QString::fromLatin1(name));
  }

  QQmlEngine engine_;
  QList<QQmlError> warnings_;
  std::unique_ptr<QQuickWindow> window_;
  // Not owned: a child found inside the window, valid until TearDown.
  QObject* host_ = nullptr;
};

TEST_F(GuardTourToastTest, WhiteOnRedAtTheBottomForTwoSecondsAndReplacedByTheNext) {
  ToastHelper::instance().showToast(QStringLiteral("Checkpoint is not part of this guard tour."));
  ASSERT_TRUE(spinUntil([this] { return host_->property("opened").toBool(); }, 10000));
  auto* text = find<QQuickItem>("guardTourToastText");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->property("text").toString(), QStringLiteral("Checkpoint is not part of this guard tour."));
  EXPECT_EQ(text->property("color").value<QColor>(), QColor(Qt::white));
  EXPECT_EQ(text->property("font").value<QFont>().pixelSize(), 16);
  EXPECT_EQ(text->property("textFormat").toInt(), Qt::PlainText) << "outside text is never rendered as rich text";
  EXPECT_EQ(find("guardTourToastBackground")->property("color").value<QColor>(), QColor(QStringLiteral("#D32F2F")));
  // The two seconds are read from the timer instead of being waited out.
  EXPECT_EQ(find("guardTourToastTimer")->property("interval").toInt(), 2000);
  EXPECT_TRUE(find("guardTourToastTimer")->property("running").toBool());
  EXPECT_FALSE(host_->property("modal").toBool()) << "a toast never blocks the reader's input";

  ToastHelper::instance().showToast(QStringLiteral("QR Code Reader Unavailable"));
  // Read without running the event loop in between, so the new text has to be in place when
  // showToast returns.
  EXPECT_EQ(text->property("text").toString(), QStringLiteral("QR Code Reader Unavailable"));
  ASSERT_TRUE(spinUntil([this] { return host_->property("opened").toBool(); }, 10000));

  // At the bottom: its lower edge near the window's, centred.
  const double y = host_->property("y").toDouble();
  const double height = host_->property("height").toDouble();
  const double x = host_->property("x").toDouble();
  const double width = host_->property("width").toDouble();
  // In a window 1280 high the toast's upper edge has to lie below 1024.
  EXPECT_GT(y, window_->height() * 0.8);
  EXPECT_LE(y + height, window_->height());
  EXPECT_NEAR(x + width / 2, window_->width() / 2.0, 1.0);

  // Drawn as it looks: red where the toast is, white elsewhere.
  ASSERT_TRUE(spinUntil([this] { return window_->isExposed(); }, 10000));
  const QImage image = window_->grabWindow();
  ASSERT_FALSE(image.isNull());
  // Item coordinates are logical and the grabbed image is in device pixels. At a ratio of 2, the
  // 720 wide window gives an image of 1440, and x + 10 is sampled 20 pixels in from the toast's
  // edge.
  const double scale = image.width() / double(window_->width());
  const QColor inToast = image.pixelColor(int((x + 10) * scale), int((y + height / 2) * scale));
  // #D32F2F is red 211 and green 47, so these bounds leave room for small differences in
  // rendering.
  EXPECT_GT(inToast.red(), 180);
  EXPECT_LT(inToast.green(), 90);
  EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::white));
  const QString folder = qEnvironmentVariable("KELTRIN_REVIEW_SHOTS");
  // An unset variable reads as empty, so an ordinary run writes no picture.
  if (!folder.isEmpty()) image.save(QDir(folder).filePath(QStringLiteral("guard_tour_toast.png")));
}

}  // namespace
}  // namespace gt
