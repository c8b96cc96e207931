#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <sstream>

#include "host/core/vane_window.h"
#include "host/linux/host_app.h"
#include "host/linux/qt_native_window_api.h"
#include "host/linux/qt_view_controller.h"
#include "vane/engine.h"

namespace host {
namespace {

QWindow* asWindow(NativeHandle handle) { return static_cast<QWindow*>(handle); }

TEST(EngineProjectTest, ResolvesTheDataFolderAgainstTheProgramFolderNotTheWorkingDirectory) {
  QTemporaryDir elsewhere;
  const QString previous = QDir::currentPath();
  QDir::setCurrent(elsewhere.path());
  const auto project = engineProjectFor(QStringLiteral("/opt/keltrin/bin"), {"--a", ""});
  QDir::setCurrent(previous);

  EXPECT_EQ(project.assetsPath, "/opt/keltrin/bin/data/vane_assets");
  EXPECT_EQ(project.aotLibraryPath, "/opt/keltrin/bin/data/app.so");
  EXPECT_TRUE(project.icuDataPath.empty());
  EXPECT_TRUE(project.entrypoint.empty());
  EXPECT_EQ(project.entrypointArguments, (std::vector<std::string>{"--a", ""}));
}

// The main window over the real window system (offscreen here), the real engine and a test
// application.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir(data_.path()).mkpath(QStringLiteral("assets"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VANE_TEST_APP_PATH), data_.filePath(QStringLiteral("app.so"))));
    project_.assetsPath = data_.filePath(QStringLiteral("assets")).toStdString();
    project_.aotLibraryPath = data_.filePath(QStringLiteral("app.so")).toStdString();
    project_.entrypointArguments = {"--door", "\xC3\xBC"};
  }

  std::unique_ptr<VaneWindow> makeWindow() {
    return std::make_unique<VaneWindow>(
        api_, project_, qtViewControllerFactory(errors_),
        [this](EngineViewController& controller) {
          registeredWith_ = &static_cast<QtViewController&>(controller).engine();
        },
        errors_);
  }

  QTemporaryDir data_;
  vane::EngineProject project_;
  QtNativeWindowApi api_;
  std::ostringstream errors_;
  vane::Engine* registeredWith_ = nullptr;
};

TEST_F(MainWindowTest, OpensWithTheEngineViewAsItsOnlyContent) {
  auto window = makeWindow();
  ASSERT_TRUE(window->open(u"Keltrin", {10, 10}, {1280, 720})) << errors_.str();

  QWindow* main = asWindow(window->nativeWindow());
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->title(), QStringLiteral("Keltrin"));
  EXPECT_TRUE(main->isVisible());
  EXPECT_EQ(main->size(), QSize(1280, 720));
  ASSERT_NE(window->viewController(), nullptr);
  EXPECT_EQ(registeredWith_, vane::Engine::running());

  auto* view = static_cast<QQuickView*>(asWindow(window->content()));
  EXPECT_EQ(window->content(), window->viewController()->viewNativeWindow());
  EXPECT_EQ(view->parent(), main);
  EXPECT_EQ(view->geometry(), QRect(QPoint(0, 0), main->size()));

  QCoreApplication::processEvents();
  const auto arguments = vane::MethodChannel(registeredWith_->messenger(), QStringLiteral("test/app"),
                                             vane::ChannelEnd::Platform)
                             .invokeMethod(QStringLiteral("arguments"))
                             .result();
  EXPECT_EQ(arguments.value.toStringList(), (QStringList{QStringLiteral("--door"), QStringLiteral("ü")}));

  // The view follows the window's size.
  main->resize(800, 600);
  QCoreApplication::processEvents();
  EXPECT_EQ(view->geometry(), QRect(0, 0, 800, 600));
}

TEST_F(MainWindowTest, ClosingTheWindowShutsTheEngineDownAndEndsTheLoopWithZero) {
  auto window = makeWindow();
  ASSERT_TRUE(window->open(u"Keltrin", {10, 10}, {1280, 720}));
  window->setExitOnClose(true);
  QPointer<QWindow> main = asWindow(window->nativeWindow());

  QTimer::singleShot(0, main, [main] { main->close(); });
  // A loop that never ends fails the test instead of hanging it.
  QTimer::singleShot(10000, [] { QCoreApplication::exit(99); });
  EXPECT_EQ(QGuiApplication::exec(), 0);

  EXPECT_EQ(window->nativeWindow(), nullptr);
  EXPECT_EQ(window->viewController(), nullptr);
  EXPECT_EQ(vane::Engine::running(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(main.isNull());
}

TEST_F(MainWindowTest, EngineThatCannotStartFailsTheOpenWithTheMessage) {
  project_.aotLibraryPath = data_.filePath(QStringLiteral("missing.so")).toStdString();
  auto window = makeWindow();
  EXPECT_FALSE(window->open(u"Keltrin", {10, 10}, {1280, 720}));
  EXPECT_NE(errors_.str().find("Failed to create view controller.\n"), std::string::npos);
  EXPECT_EQ(registeredWith_, nullptr);
}

// The real program, run from a folder of its own so its data folder can be taken apart.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QFile::copy(QStringLiteral(KELTRIN_PROGRAM), program()));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VANE_LIBRARY), folder_.filePath(QFileInfo(QStringLiteral(VANE_LIBRARY)).fileName())));
  }

  QString program() const { return folder_.filePath(QStringLiteral("keltrin")); }

  void makeData(const QString& base, bool withAssets, bool withApplication) {
    QDir(base).mkpath(QStringLiteral("data"));
    if (withAssets) QDir(base).mkpath(QStringLiteral("data/vane_assets"));
    if (withApplication) {
      ASSERT_TRUE(QFile::copy(QStringLiteral(KELTRIN_DATA_DIR "/app.so"), base + QStringLiteral("/data/app.so")));
    }
  }

  struct Outcome {
    int exitCode;
    QString errors;
  };

  Outcome run(const QString& workingDirectory, const QProcessEnvironment& environment) {
    QProcess process;
    process.setProgram(program());
    process.setArguments({QStringLiteral("--x")});
    process.setWorkingDirectory(workingDirectory);
    process.setProcessEnvironment(environment);
    process.start();
    if (!process.waitForFinished(30000)) {
      process.kill();
      process.waitForFinished();
      return {-1, QStringLiteral("still running")};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2,
            QString::fromUtf8(process.readAllStandardError())};
  }

  static QProcessEnvironment offscreen() {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    return environment;
  }

  QTemporaryDir folder_;
};

TEST_F(ProgramTest, IncompleteDataFolderExitsWithOneAndTheMessage) {
  struct Case {
    const char* name;
    bool data;
    bool assets;
    bool application;
  };
  const Case cases[] = {
      {"no data folder", false, false, false},
      {"no application library", true, true, false},
      {"no assets folder", true, false, true},
  };
  for (const auto& c : cases) {
    QDir(folder_.filePath(QStringLiteral("data"))).removeRecursively();
    if (c.data) makeData(folder_.path(), c.assets, c.application);
    const auto outcome = run(folder_.path(), offscreen());
    EXPECT_EQ(outcome.exitCode, 1) << c.name;
    EXPECT_TRUE(outcome.errors.contains(QStringLiteral("Failed to create view controller."))) << c.name << ": "
                                                                                             << outcome.errors.toStdString();
  }
}

TEST_F(ProgramTest, DataFolderInTheWorkingDirectoryIsNeverLoaded) {
  QTemporaryDir workingDirectory;
  makeData(workingDirectory.path(), true, true);
  const auto outcome = run(workingDirectory.path(), offscreen());
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_TRUE(outcome.errors.contains(QStringLiteral("Failed to create view controller.")));
}

TEST_F(ProgramTest, WithoutADisplaySaysSoAndHowToRunAnyway) {
  auto environment = QProcessEnvironment::systemEnvironment();
  for (const auto* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) environment.remove(QString::fromLatin1(name));
  const auto outcome = run(folder_.path(), environment);
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_TRUE(outcome.errors.contains(QStringLiteral("needs a graphical display")));
  EXPECT_TRUE(outcome.errors.contains(QStringLiteral("xvfb-run")));
}

}  // namespace
}  // namespace host
