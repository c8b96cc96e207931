// GoogleTest entry point for tests that need a Qt GUI application: screens, windows, the engine.
// The platform is chosen before anything else runs, so listing the tests (which CTest does on
// machines without a display) never tries to reach a display server.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// Work a test left queued for the event loop (a preference write due on the next turn, and the
// coroutines waiting for it) runs when the test ends: otherwise it reaches into the next test,
// or, after the last, stays suspended in a cycle that the leak checker reports.
class RunQueuedWork : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override { QCoreApplication::processEvents(); }
};

}  // namespace

int main(int argc, char** argv) {
  // What a test writes under the user's data and settings folders (the program's own folder, a
  // sound server's cookie) lands in a folder of the test process's own, removed when it ends.
  QTemporaryDir userFolders;
  if (userFolders.isValid()) {
    qputenv("XDG_DATA_HOME", userFolders.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", userFolders.filePath(QStringLiteral("config")).toLocal8Bit());
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The offscreen platform offers no OpenGL context; Qt Quick renders in software there.
  if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
    qputenv("QT_QUICK_BACKEND", "software");
  }
  QGuiApplication app(argc, argv);
  testing::InitGoogleMock(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new RunQueuedWork);
  return RUN_ALL_TESTS();
}
