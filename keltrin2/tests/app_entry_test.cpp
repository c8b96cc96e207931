#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>

#include "keltrin2/tests/qml_test_support.h"
#include "vane/engine.h"
#include "vane/view_controller.h"

namespace {

using keltrin::testing::waitUntil;

// The variables that place the application's files, pointed at a folder of the test's own for
// the test's life, so the real start-up writes nothing into the account's folders.
class ThrowAwayWorld {
 public:
  ThrowAwayWorld() {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "ProgramData"}) {
      saved_.emplace_back(name, qgetenv(name));
      qputenv(name, folder_.filePath(QString::fromLatin1(name)).toUtf8());
    }
  }
  ~ThrowAwayWorld() {
    for (const auto& [name, value] : saved_) {
      if (value.isNull()) {
        qunsetenv(name);
      } else {
        qputenv(name, value);
      }
    }
  }
  bool isValid() const { return folder_.isValid(); }

 private:
  QTemporaryDir folder_;
  std::vector<std::pair<const char*, QByteArray>> saved_;
};

QQuickItem* findItem(QQuickItem* root, const QString& name) {
  QList<QQuickItem*> items;
  keltrin::testing::collectItems(root, items);
  for (QQuickItem* item : items) {
    if (item->objectName() == name) return item;
  }
  return nullptr;
}

TEST(ApplicationEntryTest, AFreshInstallationShowsTheRootThenTheFirstRoutesPlace) {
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
