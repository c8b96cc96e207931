/*
 * Starts the built application through the host's engine and view controller and checks what a
 * first run puts on the screen. The environment is redirected to a temporary folder before the
 * engine is created, so the start-up finds no settings of an earlier run. The checks then follow
 * the start-up in its own order: the root object and its size, then the end of the spinner and the
 * first page.
 */
#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>

#include <gtest/gtest.h>

#include "keltrin2/tests/qml_test_support.h"
#include "vane/engine.h"
#include "vane/view_controller.h"

namespace {

using keltrin::testing::findItem;
using keltrin::testing::ThrowAwayWorld;
using keltrin::testing::waitUntil;

TEST(ApplicationEntryTest, AFreshInstallationShowsTheRootThenTheFirstRoutesPlace) {
  // Declared before the controller, so it is destroyed after it: the variables still point at the
  // temporary folder while the application shuts down.
  ThrowAwayWorld world;
  ASSERT_TRUE(world.isValid());
  vane::EngineProject project;
  project.assetsPath = KELTRIN_DATA_DIR "/vane_assets";
  project.aotLibraryPath = KELTRIN_DATA_DIR "/app.so";
  QString error;
  auto controller = vane::ViewController::create(640, 360, vane::Engine::create(project, &error), &error);
  ASSERT_NE(controller, nullptr) << error.toStdString();

  // The root shows once the services are loaded.
  QQuickView* view = controller->view();
  ASSERT_TRUE(waitUntil([view] { return view->rootObject() != nullptr; }, 10000));
  EXPECT_EQ(view->status(), QQuickView::Ready);
  EXPECT_EQ(view->rootObject()->objectName(), QStringLiteral("keltrinRoot"));
  EXPECT_EQ(QQuickStyle::name(), QStringLiteral("Material"));
  // The root follows the view's size.
  EXPECT_EQ(view->rootObject()->width(), 640);
  EXPECT_EQ(view->rootObject()->height(), 360);

  // The first route is decided: a fresh installation is in demo mode, on the entry/exit screen.
  QQuickItem* spinner = findItem(view->rootObject(), QStringLiteral("startupSpinner"));
  QQuickItem* notice = findItem(view->rootObject(), QStringLiteral("rootNotice"));
  ASSERT_NE(spinner, nullptr);
  ASSERT_NE(notice, nullptr);
  ASSERT_TRUE(waitUntil([spinner] { return !spinner->isVisible(); }, 10000));
  ASSERT_TRUE(waitUntil([view] { return findItem(view->rootObject(), QStringLiteral("entryExitPage")) != nullptr; }, 10000));
  EXPECT_FALSE(notice->isVisible());
}

}  // namespace
