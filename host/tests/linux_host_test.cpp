/*
 * Tests the Linux host at three levels. MainWindowTest opens the main window inside this process
 * with a real engine and a test application. ProgramTest copies the built program into a temporary
 * folder, runs it as a child process and judges it by its exit code, its error output and the
 * events the test application writes to a report file. ProgramOnADesktopTest adds a virtual X
 * display with a window manager, and uses X tools to look at the window and type into it. One
 * further test checks the frame-fitting arithmetic alone.
 */
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QQuickView>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <sstream>

#include "host/core/vane_window.h"
#include "host/linux/host_app.h"
#include "host/tests/event_report.h"
#include "host/linux/qt_native_window_api.h"
#include "host/linux/qt_view_controller.h"
#include "host/tests/virtual_desktop.h"
#include "tools/testing/event_loop.h"
#include "vane/engine.h"

namespace host {
namespace {

using keltrin::testing::spinUntil;

// The handles seen here are QWindow pointers, both the main window's and the view's, so the cast
// just restores the type.
QWindow* asWindow(NativeHandle handle) { return static_cast<QWindow*>(handle); }

// The main window over the real window system (offscreen here), the real engine and a test
// application.
class MainWindowTest : public ::testing::Test {
 protected:
  // The assets folder stays empty; the engine is given the test application as its compiled
  // library. A failed ASSERT in SetUp keeps the test body from running.
  void SetUp() override {
    QDir(data_.path()).mkpath(QStringLiteral("assets"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VANE_TEST_APP_PATH), data_.filePath(QStringLiteral("app.so"))));
    project_.assetsPath = data_.filePath(QStringLiteral("assets")).toStdString();
    project_.aotLibraryPath = data_.filePath(QStringLiteral("app.so")).toStdString();
    // The second argument is the UTF-8 form of "ü"; the first test reads it back from the
    // application to see that it arrives undamaged.
    project_.entrypointArguments = {"--door", "\xC3\xBC"};
  }

  // The callback notes which engine the window offers for registration. Its cast is valid because
  // the factory passed here creates QtViewController objects and no other kind.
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
  // The factory keeps a reference to this stream, so it must outlive the window. It does, as each
  // test holds its window in a local variable that goes before the fixture's members.
  std::ostringstream errors_;
  // Stays null until the window calls back with a controller, so null after a failed open means
  // that no registration took place.
  vane::Engine* registeredWith_ = nullptr;
};

TEST_F(MainWindowTest, OpensWithTheEngineViewAsItsOnlyContent) {
  // A size the offscreen screen holds: a larger window would be fitted to it.
  const QSize asked(640, 480);
  // Checks the precondition first, so that a small screen is reported as such and not as a wrong
  // window size further down.
  ASSERT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(QRect(QPoint(10, 10), asked)));
  auto window = makeWindow();
  ASSERT_TRUE(window->open(u"Keltrin", {10, 10}, {asked.width(), asked.height()})) << errors_.str();

  QWindow* main = asWindow(window->nativeWindow());
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->title(), QStringLiteral("Keltrin"));
  EXPECT_TRUE(main->isVisible());
  EXPECT_EQ(main->size(), asked);
  ASSERT_NE(window->viewController(), nullptr);
  // The engine offered for registration must be the one that is running, not a second one.
  EXPECT_EQ(registeredWith_, vane::Engine::running());

  auto* view = static_cast<QQuickView*>(asWindow(window->content()));
  EXPECT_EQ(window->content(), window->viewController()->viewNativeWindow());
  EXPECT_EQ(view->parent(), main);
  // Position and size are relative to the parent: the view starts at its corner and covers it
  // completely.
  EXPECT_EQ(view->geometry(), QRect(QPoint(0, 0), main->size()));

  // Lets the events queued by the open run before the application is asked anything.
  QCoreApplication::processEvents();
  // Takes the platform's end of the channel, so the question reaches the application as one from
  // the host would.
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
  // A QPointer turns null when its window is deleted, which is how the last check can tell that
  // the native window is really gone.
  QPointer<QWindow> main = asWindow(window->nativeWindow());

  // The close has to happen inside the loop started below, since the test is about that loop
  // ending. With the window as context, the call is dropped if the window no longer exists.
  QTimer::singleShot(0, main, [main] { main->close(); });
  // A loop that never ends fails the test instead of hanging it.
  QTimer::singleShot(10000, [] { QCoreApplication::exit(99); });
  EXPECT_EQ(QGuiApplication::exec(), 0);

  EXPECT_EQ(window->nativeWindow(), nullptr);
  EXPECT_EQ(window->viewController(), nullptr);
  EXPECT_EQ(vane::Engine::running(), nullptr);
  // Deletions requested with deleteLater() are not carried out by ordinary event processing once
  // the loop has ended, so they are sent explicitly before the window is expected to be gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(main.isNull());
}

TEST_F(MainWindowTest, EngineThatCannotStartFailsTheOpenWithTheMessage) {
  // Nothing creates this file, so the engine has no library to load.
  project_.aotLibraryPath = data_.filePath(QStringLiteral("missing.so")).toStdString();
  auto window = makeWindow();
  EXPECT_FALSE(window->open(u"Keltrin", {10, 10}, {1280, 720}));
  // Searches for the message instead of comparing the whole text, because the factory writes its
  // own reason to the same stream.
  EXPECT_NE(errors_.str().find("Failed to create view controller.\n"), std::string::npos);
  EXPECT_EQ(registeredWith_, nullptr);
}

// The real program, run from a folder of its own so its data folder can be taken apart.
class ProgramTest : public ::testing::Test {
 protected:
  // Copies are used because the program is expected to find its data folder beside itself; a copy
  // in the temporary folder can be given a complete, partial or missing one.
  void SetUp() override {
    ASSERT_TRUE(QFile::copy(QStringLiteral(KELTRIN_PROGRAM), program()));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VANE_LIBRARY), folder_.filePath(QFileInfo(QStringLiteral(VANE_LIBRARY)).fileName())));
  }

  QString program() const { return folder_.filePath(QStringLiteral("keltrin")); }

  // Builds a data folder under `base` from which single parts can be left out; the folder itself
  // is always made. QFile::link and QFile::copy refuse to replace an existing file, so a second
  // call on the same base needs the old folder removed first.
  void makeData(const QString& base, bool withAssets, bool withApplication, bool withUnicodeData = true) {
    QDir(base).mkpath(QStringLiteral("data"));
    if (withAssets) QDir(base).mkpath(QStringLiteral("data/vane_assets"));
    if (withUnicodeData) {
      ASSERT_TRUE(QFile::link(QStringLiteral(KELTRIN_DATA_DIR "/icudtl.dat"), base + QStringLiteral("/data/icudtl.dat")));
    }
    if (withApplication) {
      ASSERT_TRUE(QFile::copy(QStringLiteral(KELTRIN_DATA_DIR "/app.so"), base + QStringLiteral("/data/app.so")));
    }
  }

  // Besides real exit codes, -1 means that the program had to be killed after 30 seconds and -2
  // that it crashed. A real exit code is never negative, so neither can pass for an expected 0 or
  // 1.
  struct Outcome {
    int exitCode;
    QString errors;
  };

  // The working directory is given separately from the program's own folder, so a test can tell
  // which of the two the program searches.
  Outcome run(const QString& workingDirectory, const QProcessEnvironment& environment,
              const QStringList& arguments = {QStringLiteral("--x")}) {
    QProcess process;
    process.setProgram(program());
    process.setArguments(arguments);
    process.setWorkingDirectory(workingDirectory);
    process.setProcessEnvironment(environment);
    process.start();
    if (!process.waitForFinished(30000)) {
      process.kill();
      // Waits for the killed process to be gone, so it is not still running when the QProcess
      // object is destroyed.
      process.waitForFinished();
      return {-1, QStringLiteral("still running")};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2,
            QString::fromUtf8(process.readAllStandardError())};
  }

  // The offscreen platform with a screen that holds the program's first window (its own screen
  // is 800 pixels wide, and the window is fitted to the screen it opens on).
  QProcessEnvironment offscreen() {
    const QString configuration = folder_.filePath(QStringLiteral("screens.json"));
    QFile file(configuration);
    // Written on the first call and reused afterwards. The file is closed when this function
    // returns, which is before a program can read it.
    if (!file.exists() && file.open(QIODevice::WriteOnly)) {
      file.write(R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 1920, "height": 1080}]})");
    }
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + configuration);
    // Qt Quick's software renderer needs no graphics hardware or driver.
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    // A sanitized program leaves its leak check to whoever asks (see sanitizer_options.cpp).
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=1"));
    return environment;
  }

  // The program beside the test application, which writes what it sees to report(); what the
  // program's plugins keep stays in this test's folder.
  QProcessEnvironment withTestApplication(QProcessEnvironment environment) {
    QDir(folder_.path()).mkpath(QStringLiteral("data/vane_assets"));
    QFile::link(QStringLiteral(KELTRIN_DATA_DIR "/icudtl.dat"), folder_.filePath(QStringLiteral("data/icudtl.dat")));
    QFile::copy(QStringLiteral(VANE_TEST_APP_PATH), folder_.filePath(QStringLiteral("data/app.so")));
    environment.insert(QStringLiteral("VANE_TEST_APP_REPORT"), report());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder_.filePath(QStringLiteral("home/data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder_.filePath(QStringLiteral("home/config")));
    return environment;
  }

  QString report() const { return folder_.filePath(QStringLiteral("report.jsonl")); }

  // Reads the file anew on each call, so a test can poll it while the program is still writing.
  // Before the program has created the file, the list is empty.
  QList<QJsonObject> reported(const QString& event) const { return test_support::reportedEvents(report(), event); }

  QTemporaryDir folder_;
};

TEST_F(ProgramTest, IncompleteDataFolderExitsWithOneAndTheMessage) {
  struct Case {
    const char* name;
    bool data;
    bool assets;
    bool application;
    bool unicodeData;
  };
  // After the first row, each row leaves out exactly one part, so a failure points at the check
  // for that part.
  const Case cases[] = {
      {"no data folder", false, false, false, false},
      {"no application library", true, true, false, true},
      {"no assets folder", true, false, true, true},
      {"no Unicode data file", true, true, true, false},
  };
  for (const auto& c : cases) {
    // Clears what the previous row made, since its parts would hide what this row leaves out.
    QDir(folder_.filePath(QStringLiteral("data"))).removeRecursively();
    if (c.data) makeData(folder_.path(), c.assets, c.application, c.unicodeData);
    const auto outcome = run(folder_.path(), offscreen());
    EXPECT_EQ(outcome.exitCode, 1) << c.name;
    EXPECT_TRUE(outcome.errors.contains(QStringLiteral("Failed to create view controller."))) << c.name << ": "
                                                                                             << outcome.errors.toStdString();
  }
}

// The complete data folder lies in the working directory and none lies beside the program. If the
// program searched the working directory it would start, so the failure is the wanted result.
TEST_F(ProgramTest, DataFolderInTheWorkingDirectoryIsNeverLoaded) {
  QTemporaryDir workingDirectory;
  makeData(workingDirectory.path(), true, true);
  const auto outcome = run(workingDirectory.path(), offscreen());
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_TRUE(outcome.errors.contains(QStringLiteral("Failed to create view controller.")));
}

TEST_F(ProgramTest, WithoutADisplaySaysSoAndHowToRunAnyway) {
  auto environment = QProcessEnvironment::systemEnvironment();
  // Any of these three could lead Qt to a display or a platform, so all are removed from the
  // inherited environment.
  for (const auto* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) environment.remove(QString::fromLatin1(name));
  const auto outcome = run(folder_.path(), environment);
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_TRUE(outcome.errors.contains(QStringLiteral("needs a graphical display")));
  EXPECT_TRUE(outcome.errors.contains(QStringLiteral("xvfb-run")));
}

TEST_F(ProgramTest, QtOptionsAmongTheArgumentsAreTheApplicationsAndChangeNothing) {
  // Qt takes options such as these out of a program's arguments when it sees them. Here that would
  // change the title and the position, and the unknown platform would keep the program from
  // starting at all.
  const QStringList arguments = {QStringLiteral("-qwindowtitle"), QStringLiteral("Evil"),
                                 QStringLiteral("-qwindowgeometry"), QStringLiteral("200x100+300+300"),
                                 QStringLiteral("-platform"), QStringLiteral("bogus"),
                                 QStringLiteral("--door"), QStringLiteral("\u00fc")};
  auto environment = withTestApplication(offscreen());
  environment.insert(QStringLiteral("VANE_TEST_APP_QUIT"), QStringLiteral("1"));
  const auto outcome = run(folder_.path(), environment, arguments);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.errors.toStdString();

  const auto shown = reported(QStringLiteral("shown"));
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0].value(QStringLiteral("arguments")).toVariant().toStringList(), arguments);
  // Qt was given the program's path and nothing else, while the application received the full list
  // in its order.
  EXPECT_EQ(shown[0].value(QStringLiteral("qtArguments")).toVariant().toStringList(), QStringList{program()});
  EXPECT_EQ(shown[0].value(QStringLiteral("title")).toString(), QStringLiteral("Keltrin"));
  const QVariantList frame = shown[0].value(QStringLiteral("frame")).toVariant().toList();
  ASSERT_EQ(frame.size(), 4);
  // The position is the program's own 10, 10 and not the 300, 300 asked for by -qwindowgeometry.
  EXPECT_EQ(QPoint(frame[0].toInt(), frame[1].toInt()), QPoint(10, 10));
}

TEST_F(ProgramTest, UnreachableWindowSystemEndsWithTheProgramsMessageAndOne) {
  // A display number nobody serves here.
  int unused = 87;
  while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(unused))) ++unused;
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, QString>> settings;
  };
  const Case cases[] = {
      {"X display", {{"DISPLAY", QStringLiteral(":%1").arg(unused)}}},
      {"Wayland display", {{"WAYLAND_DISPLAY", QStringLiteral("keltrin-test-no-compositor")}}},
      {"platform", {{"QT_QPA_PLATFORM", QStringLiteral("bogus")}}},
  };
  // With complete data, a missing file cannot be what makes the program exit with 1.
  makeData(folder_.path(), true, true);
  for (const auto& c : cases) {
    auto environment = QProcessEnvironment::systemEnvironment();
    // Starts each row from none of the three settings, so the one it adds alone decides what Qt
    // tries.
    for (const auto* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
      environment.remove(QString::fromLatin1(name));
    }
    for (const auto& [name, value] : c.settings) environment.insert(QString::fromLatin1(name), value);
    const auto outcome = run(folder_.path(), environment);
    EXPECT_EQ(outcome.exitCode, 1) << c.name << ": " << outcome.errors.toStdString();
    EXPECT_TRUE(outcome.errors.contains(QStringLiteral("Keltrin cannot open its window")))
        << c.name << ": " << outcome.errors.toStdString();
    // The message must also name the display or platform that could not be reached, so that the
    // user can see which setting to change.
    EXPECT_TRUE(outcome.errors.contains(c.settings.front().second)) << c.name;
  }
}

// The program on a display of its own, framed and focused by a window manager.
class ProgramOnADesktopTest : public ProgramTest {
 protected:
  // The desktop is created together with the fixture, before SetUp() runs, so a derived fixture
  // can choose another screen only through this constructor.
  explicit ProgramOnADesktopTest(QString screen = QStringLiteral("1600x1000x24")) : desktop_(std::move(screen)) {}

  void SetUp() override {
    ProgramTest::SetUp();
    // ASSERT cannot be used in a constructor, so a desktop that failed to start is noticed here.
    ASSERT_TRUE(desktop_.failure().isEmpty()) << desktop_.failure().toStdString();
    program_.setProgram(program());
    program_.setProcessEnvironment(withTestApplication(desktop_.environment()));
    // The program's messages go to the test's own error output, where they help to explain a
    // failed start.
    program_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program_.start();
    ASSERT_TRUE(program_.waitForStarted(10000));
    // Waits for the application's own report first; the window search and the tests rely on a
    // program that has come that far.
    ASSERT_TRUE(spinUntil([this] { return !reported(QStringLiteral("shown")).isEmpty(); }, 30000));
    // The anchors restrict the match to windows titled exactly "Keltrin", and --sync waits until
    // there is one.
    const auto found = desktop_.tool(QStringLiteral("xdotool search --sync --onlyvisible --name ^Keltrin$"));
    ASSERT_TRUE(found.has_value());
    // Takes the first match. value(0) gives an empty string for an empty list, which the next
    // check catches.
    window_ = found->split(u'\n', Qt::SkipEmptyParts).value(0);
    ASSERT_FALSE(window_.isEmpty());
  }

  // Asks the program to end and kills it after 10 seconds. GoogleTest calls this even when SetUp()
  // failed, so no process is left over from a half-finished start.
  void TearDown() override {
    program_.terminate();
    if (!program_.waitForFinished(10000)) program_.kill();
    program_.waitForFinished();
  }

  // Types `text` through the X server, as a keyboard-wedge reader does, and gives what the
  // focused item of the view received.
  QString typeAndCollect(const QString& text) {
    // The report keeps growing over a test, so only entries after this count belong to the new
    // text: with 4 keys reported and 4 more typed, the wait ends at 8 and the first 4 are skipped.
    const qsizetype before = reported(QStringLiteral("key")).size();
    EXPECT_TRUE(desktop_.tool(QStringLiteral("xdotool type --delay 20 ") + text));
    // The result of the wait is not checked. After a timeout the caller gets what did arrive, and
    // its comparison then shows which characters are missing.
    spinUntil([&] { return reported(QStringLiteral("key")).size() >= before + text.size(); }, 3000);
    QString received;
    for (const auto& key : reported(QStringLiteral("key")).mid(before)) {
      received += key.value(QStringLiteral("text")).toString();
    }
    return received;
  }

  // The window's outer frame on the screen, title bar and borders included, once the window
  // manager has framed it; empty when it drew no title bar.
  QRect frameOnScreen() {
    // How much frame the window manager drew around the client: left, right, top, bottom.
    QList<int> margins;
    // Asks again until the property holds four numbers and a title bar. "... = 1, 1, 20, 1" gives
    // margins of 1 left, 1 right, 20 top and 1 bottom; a top margin of 0 counts as not framed yet.
    if (!spinUntil([&] {
          const auto extents = desktop_.tool(QStringLiteral("xprop _NET_FRAME_EXTENTS -id ") + window_);
          margins.clear();
          if (extents && extents->contains(u'=')) {
            for (const QString& margin : extents->section(u'=', 1).split(u',')) margins.append(margin.trimmed().toInt());
          }
          return margins.size() == 4 && margins[2] > 0;
        })) {
      return {};
    }
    // Where it put the client ("Absolute upper-left X:  11" and so on).
    const auto info = desktop_.tool(QStringLiteral("xwininfo -id ") + window_);
    if (!info) return {};
    QHash<QString, int> client;
    for (const QString& line : info->split(u'\n', Qt::SkipEmptyParts)) {
      // Splits at the first colon. Lines without a plain number are stored as 0, which does no
      // harm, as only the four names used below are looked up.
      client.insert(line.section(u':', 0, 0).trimmed(), line.section(u':', 1).trimmed().toInt());
    }
    // The property's order is left, right, top, bottom, but QMargins takes left, top, right,
    // bottom, hence the indexes 0, 2, 1, 3. A 1280x720 client at 11, 30 with margins 1, 1, 20, 1
    // gives a frame at 10, 10 of 1282x741.
    return QRect(client.value(QStringLiteral("Absolute upper-left X")), client.value(QStringLiteral("Absolute upper-left Y")),
                 client.value(QStringLiteral("Width")), client.value(QStringLiteral("Height")))
        .marginsAdded(QMargins(margins[0], margins[2], margins[1], margins[3]));
  }

  // Declared before the program so that it is destroyed after it: the display outlasts the process
  // that uses it.
  test_support::VirtualDesktop desktop_;
  QProcess program_;
  QString window_;
};

TEST_F(ProgramOnADesktopTest, FrameStartsAtTenTenWithTheTitleBarOnTheScreen) {
  QRect frame;
  // Keeps the rectangle from the last attempt, so the checks below use the one that ended the
  // wait.
  ASSERT_TRUE(spinUntil([&] { return !(frame = frameOnScreen()).isEmpty(); })) << "the window manager drew no title bar";
  EXPECT_EQ(frame.topLeft(), QPoint(10, 10));
  // The client keeps its 1280 x 720 where the screen has room for it.
  const auto info = desktop_.tool(QStringLiteral("xdotool getwindowgeometry ") + window_);
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->contains(QStringLiteral("Geometry: 1280x720"))) << info->toStdString();
}

// A portrait monitor narrower than the window: the window is fitted to it, frame and all, so the
// controls at its far edge stay within reach.
class ProgramOnAPortraitScreenTest : public ProgramOnADesktopTest {
 protected:
  // Leaves less width than the 1280 the window asks for, but more height than its 720.
  ProgramOnAPortraitScreenTest() : ProgramOnADesktopTest(QStringLiteral("720x1280x24")) {}
};

TEST_F(ProgramOnAPortraitScreenTest, WholeFrameFitsTheScreen) {
  QRect frame;
  const QRect screen(0, 0, 720, 1280);
  // Polls for the fitted frame, not merely for a frame, because the window may first be framed at
  // a place or size that does not fit yet.
  ASSERT_TRUE(spinUntil([&] {
    frame = frameOnScreen();
    return !frame.isEmpty() && screen.contains(frame);
  })) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
  // Only the width had to give way: the height the window asks for fits. The engine's view
  // inside follows the client area ("  0x…: (has no name): ()  700x720+0+0  +10+40").
  const auto geometry = QRegularExpression(QStringLiteral(R"(Geometry: (\d+)x(\d+))"))
                            .match(desktop_.tool(QStringLiteral("xdotool getwindowgeometry ") + window_).value_or(QString()));
  ASSERT_TRUE(geometry.hasMatch());
  // The client must be narrower than the screen, since the frame's borders need part of the 720
  // pixels.
  EXPECT_LT(geometry.captured(1).toInt(), 720);
  EXPECT_EQ(geometry.captured(2).toInt(), 720);
  QString tree;
  EXPECT_TRUE(spinUntil([&] {
    tree = desktop_.tool(QStringLiteral("xwininfo -children -id ") + window_).value_or(QString());
    // Finds a child placed at the client area's corner, +0+0, and compares its size with the
    // window's. It is polled because the child may take on the new size a little later than its
    // parent.
    const auto child = QRegularExpression(QStringLiteral(R"(\s(\d+)x(\d+)\+0\+0\s)")).match(tree);
    return child.hasMatch() && child.captured(1) == geometry.captured(1) && child.captured(2) == geometry.captured(2);
  })) << tree.toStdString();
}

TEST(FitFrameToAreaTest, KeepsWhatFitsMovesWhatOverhangsAndShrinksWhatIsTooLarge) {
  struct Case {
    const char* name;
    QRect frame;
    QRect area;
    QRect fitted;
  };
  // Each direction is fitted separately. On the portrait monitor the width 1282 is cut to 720 and
  // x moves to 0, while y and the height stay. On the laptop 10 + 1282 fits into 1366, but 750
  // exceeds 728, so only y and the height change. An empty area leaves the frame as it was.
  const Case cases[] = {
      {"fits", QRect(10, 10, 1282, 750), QRect(0, 0, 1600, 1000), QRect(10, 10, 1282, 750)},
      {"portrait monitor", QRect(10, 10, 1282, 750), QRect(0, 0, 720, 1280), QRect(0, 10, 720, 750)},
      {"laptop with a panel below", QRect(10, 10, 1282, 750), QRect(0, 0, 1366, 728), QRect(10, 0, 1282, 728)},
      {"panel above", QRect(10, 10, 1282, 750), QRect(0, 32, 1366, 736), QRect(10, 32, 1282, 736)},
      {"second monitor on the left", QRect(-1900, 10, 1282, 750), QRect(-1920, 0, 1920, 1080),
       QRect(-1900, 10, 1282, 750)},
      {"no area known", QRect(10, 10, 1282, 750), QRect(), QRect(10, 10, 1282, 750)},
  };
  for (const auto& c : cases) EXPECT_EQ(fitFrameToArea(c.frame, c.area), c.fitted) << c.name;
}

TEST_F(ProgramOnADesktopTest, ViewHasTheKeyboardWheneverTheWindowIsFocused) {
  // Waits until the window is active, so that the first keys are not typed before it has the
  // focus.
  ASSERT_TRUE(desktop_.tool(QStringLiteral("xdotool windowactivate --sync ") + window_));
  EXPECT_EQ(typeAndCollect(QStringLiteral("4711")), QStringLiteral("4711"));
  // The window manager (or anything else) focusing the top-level window itself: the keys must
  // still reach the view, without a click inside it.
  for (const QString& badge : {QStringLiteral("0815"), QStringLiteral("1234")}) {
    // Done twice, so a program that hands the focus on just the first time fails with the second
    // badge.
    ASSERT_TRUE(desktop_.tool(QStringLiteral("xdotool windowfocus ") + window_));
    // The X server now gives the keys to the top-level window; the program is to hand them on
    // to the view at once (without that, the focus stays here and the keys below are lost).
    spinUntil([&] {
      // With -f the tool names the window that really holds the focus; otherwise it may report a
      // parent instead, and the view could not be told from the top-level window.
      const auto focused = desktop_.tool(QStringLiteral("xdotool getwindowfocus -f"));
      return focused && focused->trimmed() != window_;
    }, 3000);
    EXPECT_EQ(typeAndCollect(badge), badge);
  }
}

}  // namespace
}  // namespace host
