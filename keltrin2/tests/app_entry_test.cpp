#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>

#include <gtest/gtest.h>

#include "vane/engine.h"
#include "vane/view_controller.h"

namespace {

TEST(ApplicationEntryTest, ShowsTheRootInTheMaterialStyle) {
  vane::EngineProject project;
  project.assetsPath = KELTRIN_DATA_DIR "/vane_assets";
  project.aotLibraryPath = KELTRIN_DATA_DIR "/app.so";
  QString error;
  auto controller = vane::ViewController::create(640, 360, vane::Engine::create(project, &error), &error);
  ASSERT_NE(controller, nullptr) << error.toStdString();
  QCoreApplication::processEvents();

  QQuickView* view = controller->view();
  EXPECT_EQ(view->status(), QQuickView::Ready);
  ASSERT_NE(view->rootObject(), nullptr);
  EXPECT_EQ(view->rootObject()->objectName(), QStringLiteral("keltrinRoot"));
  EXPECT_EQ(QQuickStyle::name(), QStringLiteral("Material"));
  // The root follows the view's size.
  EXPECT_EQ(view->rootObject()->width(), 640);
  EXPECT_EQ(view->rootObject()->height(), 360);
}

}  // namespace
