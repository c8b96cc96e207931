// The Windows program, and the Windows builds of the host's tests, under Wine on a display of
// their own with a window manager. Wine's first start in a new prefix takes tens of seconds, so
// one process runs every case over one prefix (kept in the build folder from one run to the
// next) and one Wine server.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <optional>

#include "host/core/native_plugins.h"
#include "host/tests/event_report.h"
#include "host/tests/virtual_desktop.h"
#include "tools/testing/event_loop.h"

namespace host {
namespace {

using keltrin::testing::spinUntil;

// Generous: the whole suite on a loaded two-core machine slows every Wine start down.
constexpr int kWineStartMs = 180000;
constexpr int kPrefixMs = 400000;

// A path of this machine as Wine's programs see it: the drive Z: is the file system's root.
QString windowsPath(const QString& path) {
  return QStringLiteral("Z:") + QString(path).replace(u'/', u'\\');
}

QString seconds(qint64 ms) { return QString::number(ms / 1000.0, 'f', 1) + QStringLiteral(" s"); }

struct Outcome {
  bool finished = false;
  int exitCode = -1;
  QString output;
  QString errors;
};

// Waits for a started process without holding up the event loop; kills it when it overruns.
Outcome finish(QProcess& process, int timeoutMs) {
  Outcome outcome;
  outcome.finished = spinUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
  if (!outcome.finished) {
    process.kill();
    process.waitForFinished(10000);
  }
  outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
  outcome.output = QString::fromUtf8(process.readAllStandardOutput());
  outcome.errors = QString::fromUtf8(process.readAllStandardError());
  return outcome;
}

// Wine with a prefix of its own, set up once for every case, on a virtual desktop.
class WineSession {
 public:
  WineSession() {
    wine_ = QStandardPaths::findExecutable(QStringLiteral("wine64"));
    if (wine_.isEmpty() && QFileInfo(QStringLiteral("/usr/lib/wine/wine64")).isExecutable()) {
      wine_ = QStringLiteral("/usr/lib/wine/wine64");
    }
    if (wine_.isEmpty()) wine_ = QStandardPaths::findExecutable(QStringLiteral("wine"));
    server_ = QStandardPaths::findExecutable(QStringLiteral("wineserver"));
    if (QString(KELTRIN_WINDOWS_BUILD).isEmpty()) {
      skipReason_ = QStringLiteral(
          "There is no Windows build: the mingw-w64 cross compiler was not found when this build was "
          "configured (scripts/install-deps.sh installs it).");
      return;
    }
    if (wine_.isEmpty()) {
      skipReason_ = QStringLiteral("Wine is not installed (scripts/install-deps.sh installs wine64).");
      return;
    }
    // Large enough for the window at 144 DPI.
    desktop_.emplace(QStringLiteral("2048x1280x24"));
    if (!desktop_->failure().isEmpty()) return;
    prepare();
  }

  ~WineSession() {
    // The server of this prefix only, with every Windows program it still runs.
    if (prepared_) runServer({QStringLiteral("-k")});
  }

  const QString& skipReason() const { return skipReason_; }
  QString failure() const { return desktop_ ? desktop_->failure() : QString(); }
  test_support::VirtualDesktop& desktop() { return *desktop_; }

  // Starts a Windows program under Wine.
  std::unique_ptr<QProcess> start(const QString& program, const QStringList& arguments,
                                  const QString& workingDirectory,
                                  const QHash<QString, QString>& variables = {}) const {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = this->environment();
    for (auto it = variables.begin(); it != variables.end(); ++it) environment.insert(it.key(), it.value());
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(workingDirectory.isEmpty() ? QDir::tempPath() : workingDirectory);
    process->setProgram(wine_);
    process->setArguments(QStringList{program} + arguments);
    process->start();
    return process;
  }

  Outcome run(const QString& program, const QStringList& arguments, int timeoutMs = kWineStartMs) const {
    auto process = start(program, arguments, {});
    return finish(*process, timeoutMs);
  }

  // Sets the registry of the prefix from the text of a .reg file.
  bool setRegistry(const QString& entries) const {
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("settings.reg"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return false;
    out.write("Windows Registry Editor Version 5.00\r\n\r\n" + entries.toUtf8());
    out.close();
    const Outcome outcome = run(QStringLiteral("reg"), {QStringLiteral("import"), windowsPath(file)}, kPrefixMs);
    return outcome.finished && outcome.exitCode == 0;
  }

  static QString dpiEntries(int dpi) {
    return QStringLiteral("[HKEY_CURRENT_USER\\Control Panel\\Desktop]\r\n\"LogPixels\"=dword:%1\r\n")
        .arg(dpi, 8, 16, QLatin1Char('0'));
  }

 private:
  QProcessEnvironment environment() const {
    QProcessEnvironment environment = desktop_->environment();
    environment.insert(QStringLiteral("WINEPREFIX"), QStringLiteral(KELTRIN_WINE_PREFIX));
    environment.insert(QStringLiteral("WINEARCH"), QStringLiteral("win64"));
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // No offer to download and install .NET or a browser engine, no desktop menu entries.
    environment.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml=;winemenubuilder.exe=d"));
    // Wine reads the command line's bytes in the locale's encoding.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return environment;
  }

  // Runs the Wine server's command for this prefix (it starts a server, or ends this prefix's).
  void runServer(const QStringList& arguments) const {
    if (server_.isEmpty()) return;
    QProcess server;
    server.setProcessEnvironment(environment());
    server.start(server_, arguments);
    server.waitForFinished(30000);
  }

  void prepare() {
    QElapsedTimer clock;
    clock.start();
    prepared_ = true;
    QDir().mkpath(QStringLiteral(KELTRIN_WINE_PREFIX));
    if (!server_.isEmpty()) {
      // A server left by an interrupted run may hold a display that is gone. A fresh one stays a
      // minute after its last program ends, so the cases do not each start it again.
      runServer({QStringLiteral("-k")});
      runServer({QStringLiteral("-p60")});
    }
    // The first program in a new prefix creates it. Wine draws the windows' frames itself, as
    // Windows does, rather than leaving them to the window manager, so a window's X geometry is
    // its whole Windows rectangle; 96 DPI.
    const bool ready = setRegistry(QStringLiteral("[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n\"Decorated\"=\"N\"\r\n\r\n") +
                                   dpiEntries(96));
    if (!ready) {
      skipReason_ = QStringLiteral("Wine cannot start here (%1 with the prefix %2).").arg(wine_, QStringLiteral(KELTRIN_WINE_PREFIX));
      return;
    }
    std::cout << "[wine] prefix ready in " << seconds(clock.elapsed()).toStdString() << '\n';
  }

  std::optional<test_support::VirtualDesktop> desktop_;
  QString wine_;
  QString server_;
  QString skipReason_;
  bool prepared_ = false;
};

std::unique_ptr<WineSession> session;

// The session ends with the test program, after every case.
class WineEnvironment : public ::testing::Environment {
  void TearDown() override { session.reset(); }
};
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new WineEnvironment);

class WineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.start();
    if (!session) session = std::make_unique<WineSession>();
    if (!session->skipReason().isEmpty()) {
      GTEST_SKIP() << session->skipReason().toStdString();
    }
    ASSERT_TRUE(session->failure().isEmpty()) << session->failure().toStdString();
  }

  void TearDown() override {
    std::cout << "[wine] " << ::testing::UnitTest::GetInstance()->current_test_info()->name() << " took "
              << seconds(clock_.elapsed()).toStdString() << '\n';
  }

  QElapsedTimer clock_;
};

// The program's folder as it ships: keltrin.exe, and data\vane_assets with data\icudtl.dat
// unless left out.
class ProgramFolder {
 public:
  explicit ProgramFolder(bool withData, bool withUnicodeData = true) {
    QFile::copy(QStringLiteral(KELTRIN_WINDOWS_BUILD "/bin/keltrin.exe"), program());
    if (withData) QDir(folder_.path()).mkpath(QStringLiteral("data/vane_assets"));
    if (withData && withUnicodeData) {
      QFile::link(QStringLiteral(KELTRIN_WINDOWS_BUILD "/bin/data/icudtl.dat"),
                  folder_.filePath(QStringLiteral("data/icudtl.dat")));
    }
  }

  QString path() const { return folder_.path(); }
  QString program() const { return folder_.filePath(QStringLiteral("keltrin.exe")); }
  QString report() const { return folder_.filePath(QStringLiteral("report.jsonl")); }
  QHash<QString, QString> reportVariable() const {
    return {{QStringLiteral("KELTRIN_STAND_IN_REPORT"), windowsPath(report())}};
  }

  QList<QJsonObject> reported(const QString& event) const { return test_support::reportedEvents(report(), event); }

  QString lastEvent() const {
    const QList<QJsonObject> all = test_support::reportedEvents(report());
    return all.isEmpty() ? QString() : all.last().value(QStringLiteral("event")).toString();
  }

 private:
  QTemporaryDir folder_;
};

QStringList strings(const QJsonValue& value) { return value.toVariant().toStringList(); }

// The window "Keltrin" on the desktop: its X window and its place ("Absolute upper-left X: 10",
// ... from xwininfo).
struct ShownWindow {
  QString id;
  QRect geometry;
};

std::optional<ShownWindow> findKeltrinWindow(test_support::VirtualDesktop& desktop) {
  std::optional<QString> found;
  spinUntil([&] {
    found = desktop.tool(QStringLiteral("xdotool search --onlyvisible --name ^Keltrin$"));
    return found.has_value() && !found->trimmed().isEmpty();
  }, 60000);
  if (!found || found->trimmed().isEmpty()) return std::nullopt;
  ShownWindow window{found->split(u'\n', Qt::SkipEmptyParts).value(0), {}};
  const auto info = desktop.tool(QStringLiteral("xwininfo -id ") + window.id);
  if (!info) return std::nullopt;
  QHash<QString, int> values;
  for (const QString& line : info->split(u'\n', Qt::SkipEmptyParts)) {
    values.insert(line.section(u':', 0, 0).trimmed(), line.section(u':', 1).trimmed().toInt());
  }
  window.geometry = QRect(values.value(QStringLiteral("Absolute upper-left X")),
                          values.value(QStringLiteral("Absolute upper-left Y")),
                          values.value(QStringLiteral("Width")), values.value(QStringLiteral("Height")));
  return window;
}

// Closes the window as a user does from the keyboard (Alt+F4).
void closeFromTheKeyboard(test_support::VirtualDesktop& desktop, const QString& window) {
  EXPECT_TRUE(desktop.tool(QStringLiteral("xdotool windowactivate --sync ") + window));
  EXPECT_TRUE(desktop.tool(QStringLiteral("xdotool key --clearmodifiers alt+F4")));
}

// With KELTRIN_REVIEW_SHOTS naming a folder, a picture of the whole desktop goes there.
void saveReviewShot(const QString& name) {
  const QString shots = qEnvironmentVariable("KELTRIN_REVIEW_SHOTS");
  if (shots.isEmpty()) return;
  session->desktop().tool(QStringLiteral(KELTRIN_SCREENSHOT_TOOL),
                          {QStringLiteral("--after"), QStringLiteral("1"), QStringLiteral("--out"),
                           QDir(shots).filePath(name), QStringLiteral("--"), QStringLiteral("sleep"),
                           QStringLiteral("10")},
                          30000);
}

void expectPassed(const QString& testProgram) {
  const Outcome outcome = session->run(testProgram, {QStringLiteral("--gtest_brief=1")});
  EXPECT_TRUE(outcome.finished) << testProgram.toStdString() << " did not finish";
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output.toStdString() << outcome.errors.toStdString();
}

TEST_F(WineTest, TheWindowLogicsTestsPassOnWindows) {
  expectPassed(QStringLiteral(KELTRIN_WINDOWS_BUILD "/tests/host_core_tests.exe"));
}

TEST_F(WineTest, TheWin32PartsTestsPassAgainstRealWindows) {
  expectPassed(QStringLiteral(KELTRIN_WINDOWS_BUILD "/tests/win32_host_tests.exe"));
}

TEST_F(WineTest, ProgramShowsKeltrinTakesTypedKeysAndEndsWithZeroWhenClosed) {
  ProgramFolder folder(/*withData=*/true);
  // Started from another folder, which has no data of its own.
  QTemporaryDir elsewhere;
  auto program = session->start(folder.program(), {QStringLiteral("--x"), QStringLiteral("\u00fc")},
                                elsewhere.path(), folder.reportVariable());

  ASSERT_TRUE(spinUntil([&] { return !folder.reported(QStringLiteral("shown")).isEmpty(); }, kWineStartMs))
      << "no window after " << seconds(clock_.elapsed()).toStdString() << "; "
      << finish(*program, 1).errors.toStdString();
  const QJsonObject shown = folder.reported(QStringLiteral("shown")).first();
  // The arguments arrived as UTF-8, without the program's name.
  EXPECT_EQ(strings(shown.value(QStringLiteral("arguments"))), (QStringList{QStringLiteral("--x"), QStringLiteral("\u00fc")}));
  // Its data came from the program's own folder.
  EXPECT_EQ(shown.value(QStringLiteral("assets")).toString(), windowsPath(folder.path()) + QStringLiteral("\\data\\vane_assets"));
  QStringList plugins;
  for (const auto name : kNativePluginNames) plugins << QString::fromLatin1(name.data(), qsizetype(name.size()));
  EXPECT_EQ(strings(shown.value(QStringLiteral("plugins"))), plugins);

  // "Keltrin" at (10, 10), 1280 x 720 at 96 DPI: the whole window, its frame included.
  const auto window = findKeltrinWindow(session->desktop());
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->geometry, QRect(10, 10, 1280, 720));

  // The view has the keyboard once the window is active: each character typed reaches it.
  ASSERT_TRUE(session->desktop().tool(QStringLiteral("xdotool windowactivate --sync ") + window->id));
  ASSERT_TRUE(session->desktop().tool(QStringLiteral("xdotool type --delay 30 4711")));
  spinUntil([&] { return folder.reported(QStringLiteral("key")).size() >= 4; }, 20000);
  EXPECT_EQ(folder.reported(QStringLiteral("key")).size(), 4);

  saveReviewShot(QStringLiteral("keltrin_windows.png"));

  closeFromTheKeyboard(session->desktop(), window->id);
  const Outcome outcome = finish(*program, 60000);
  EXPECT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.errors.toStdString();
  // The engine was shut down before the program ended.
  EXPECT_EQ(folder.lastEvent(), QStringLiteral("shutdown"));
}

TEST_F(WineTest, WithoutItsDataFolderTheProgramSaysSoAndEndsWithOne) {
  struct Case {
    const char* name;
    bool dataInWorkingDirectory;
    bool dataWithoutUnicodeData;
  };
  for (const Case c : {Case{"no data folder anywhere", false, false},
                       Case{"a data folder only where it was started", true, false},
                       Case{"a data folder without its Unicode data file", false, true}}) {
    ProgramFolder folder(/*withData=*/c.dataWithoutUnicodeData, /*withUnicodeData=*/false);
    QTemporaryDir workingDirectory;
    if (c.dataInWorkingDirectory) QDir(workingDirectory.path()).mkpath(QStringLiteral("data/vane_assets"));

    auto program = session->start(folder.program(), {QStringLiteral("--x")}, workingDirectory.path(),
                                  folder.reportVariable());
    const Outcome outcome = finish(*program, kWineStartMs);

    EXPECT_TRUE(outcome.finished) << c.name;
    EXPECT_EQ(outcome.exitCode, 1) << c.name;
    EXPECT_TRUE(outcome.errors.contains(QStringLiteral("Failed to create view controller.")))
        << c.name << ": " << outcome.errors.toStdString();
    EXPECT_TRUE(folder.reported(QStringLiteral("shown")).isEmpty()) << c.name;
  }
}

struct DpiCase {
  int dpi;
  QRect expected;
};

void PrintTo(const DpiCase& c, std::ostream* out) { *out << c.dpi << " DPI"; }

class WineDpiTest : public WineTest, public ::testing::WithParamInterface<DpiCase> {
 protected:
  void TearDown() override {
    if (session && session->skipReason().isEmpty()) {
      EXPECT_TRUE(session->setRegistry(WineSession::dpiEntries(96)));
    }
    WineTest::TearDown();
  }
};

TEST_P(WineDpiTest, WindowIsScaledForTheMonitorsDpi) {
  ASSERT_TRUE(session->setRegistry(WineSession::dpiEntries(GetParam().dpi)));
  ProgramFolder folder(/*withData=*/true);
  auto program = session->start(folder.program(), {}, {}, folder.reportVariable());
  ASSERT_TRUE(spinUntil([&] { return !folder.reported(QStringLiteral("shown")).isEmpty(); }, kWineStartMs));
  EXPECT_EQ(folder.reported(QStringLiteral("shown")).first().value(QStringLiteral("dpi")).toInt(), GetParam().dpi);

  const auto window = findKeltrinWindow(session->desktop());
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->geometry, GetParam().expected);
  saveReviewShot(QStringLiteral("keltrin_windows_%1dpi.png").arg(GetParam().dpi));

  closeFromTheKeyboard(session->desktop(), window->id);
  EXPECT_EQ(finish(*program, 60000).exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, WineDpiTest,
                         ::testing::Values(DpiCase{120, QRect(12, 12, 1600, 900)},
                                           DpiCase{144, QRect(15, 15, 1920, 1080)}),
                         [](const ::testing::TestParamInfo<DpiCase>& param) {
                           return std::to_string(param.param.dpi) + "dpi";
                         });

}  // namespace
}  // namespace host
