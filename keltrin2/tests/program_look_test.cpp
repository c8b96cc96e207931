// The program's window as Qt Quick's software renderer draws it, started as the program starts:
// the host's engine loads the built application (data/app.so) into its view, and the
// application's own entry point runs the start-up. Material's raised controls (the app bar, a
// dialog's card) must be drawn there in their own colours.

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QSGRendererInterface>

#include <gtest/gtest.h>

#include <cstdlib>

#include "keltrin2/tests/qml_test_support.h"
#include "tools/testing/window_picture.h"
#include "vane/engine.h"
#include "vane/view_controller.h"

namespace {

using keltrin::testing::findItem;
using keltrin::testing::ThrowAwayWorld;
using keltrin::testing::waitUntil;

bool near(const QColor& seen, const QColor& expected) {
  return std::abs(seen.red() - expected.red()) <= 8 && std::abs(seen.green() - expected.green()) <= 8 &&
         std::abs(seen.blue() - expected.blue()) <= 8;
}

std::string describe(const QColor& colour) {
  return QStringLiteral("(%1, %2, %3)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).toStdString();
}

// The colour `picture` shows at the point (x, y) of `item`.
QColor colourAt(const QImage& picture, QQuickItem* item, qreal x, qreal y) {
  const QPointF point = item->mapToScene(QPointF(x, y));
  return picture.pixelColor(qRound(point.x()), qRound(point.y()));
}

TEST(ProgramLookTest, UnderTheSoftwareRendererTheAppBarAndADialogsCardAreDrawnInTheirColours) {
  ThrowAwayWorld world;
  ASSERT_TRUE(world.isValid());
  vane::EngineProject project;
  project.assetsPath = KELTRIN_DATA_DIR "/vane_assets";
  project.aotLibraryPath = KELTRIN_DATA_DIR "/app.so";
  QString error;
  auto controller = vane::ViewController::create(1280, 720, vane::Engine::create(project, &error), &error);
  ASSERT_NE(controller, nullptr) << error.toStdString();
  QQuickView* view = controller->view();
  ASSERT_TRUE(waitUntil([view] { return view->rootObject() != nullptr; }, 15000));
  ASSERT_EQ(view->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);

  // A fresh installation: the entry/exit screen of demo mode, under its dark app bar.
  QQuickItem* bar = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] {
        QQuickItem* page = findItem(view->rootObject(), QStringLiteral("entryExitPage"));
        bar = page ? findItem(page, QStringLiteral("appBar")) : nullptr;
        return bar && bar->isVisible() && bar->width() > 0;
      },
      15000));
  QQuickItem* barGround = bar->property("background").value<QQuickItem*>();
  ASSERT_NE(barGround, nullptr);
  const QColor barColour = barGround->property("color").value<QColor>();
  ASSERT_TRUE(barColour.isValid());
  QImage picture = keltrin::testing::settledWindowPicture(*view);
  // Along the bar's top, above its icons and title, at its left, middle and right.
  for (const qreal share : {0.02, 0.5, 0.98}) {
    const QColor seen = colourAt(picture, bar, bar->width() * share, 3);
    EXPECT_TRUE(near(seen, barColour)) << "at " << share << " of the bar: " << describe(seen) << " for "
                                       << describe(barColour);
  }

  // A dialog of the window's overlay: its card lies behind its text, beside it and under it.
  QObject* dialog = view->rootObject()->findChild<QObject*>(QStringLiteral("trustCertificateDialog"));
  ASSERT_NE(dialog, nullptr);
  dialog->setProperty("title", QStringLiteral("Trust this server?"));
  dialog->setProperty("body", QStringLiteral("The server presents a certificate met for the first time."));
  dialog->setProperty("cancelLabel", QStringLiteral("Cancel"));
  dialog->setProperty("acceptLabel", QStringLiteral("Trust"));
  ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "open"));
  ASSERT_TRUE(waitUntil([dialog] { return dialog->property("opened").toBool(); }, 5000));
  QQuickItem* card = dialog->property("background").value<QQuickItem*>();
  QQuickItem* text = findItem(dialog->property("contentItem").value<QQuickItem*>(), QStringLiteral("bodyLabel"));
  ASSERT_NE(card, nullptr);
  ASSERT_NE(text, nullptr);
  const QColor cardColour = card->property("color").value<QColor>();
  ASSERT_TRUE(cardColour.isValid());
  picture = keltrin::testing::settledWindowPicture(*view);
  const QPointF textMiddle = card->mapFromItem(text, QPointF(0, text->height() / 2));
  struct Point {
    const char* where;
    QPointF at;
  };
  for (const Point& point : {Point{"left of the text", QPointF(6, textMiddle.y())},
                             Point{"right of the text", QPointF(card->width() - 6, textMiddle.y())},
                             Point{"under the buttons", QPointF(card->width() / 2, card->height() - 3)}}) {
    const QColor seen = colourAt(picture, card, point.at.x(), point.at.y());
    EXPECT_TRUE(near(seen, cardColour)) << point.where << ": " << describe(seen) << " for " << describe(cardColour);
  }
  // The text itself is drawn on it.
  bool textDrawn = false;
  for (int x = 0; x < int(text->width()) && !textDrawn; ++x) {
    textDrawn = !near(colourAt(picture, text, x, text->height() / 2), cardColour);
  }
  EXPECT_TRUE(textDrawn);
}

}  // namespace
