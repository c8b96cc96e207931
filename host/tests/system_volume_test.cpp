#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include "host/linux/pulse_system_volume.h"
#include "tools/testing/coro_wait.h"

namespace host {
namespace {

// Named apart from QCoro's own waitFor, which argument lookup would find too.
template <class T>
T settle(QCoro::Task<T> task) {
  return keltrin::testing::waitFor(std::move(task));
}

// A sound server of the test's own: a PulseAudio daemon with one null output and a socket in a
// temporary folder; while it runs, this process's sound clients use it (PULSE_SERVER).
class TestSoundServer {
 public:
  TestSoundServer() {
    socket_ = folder_.filePath(QStringLiteral("native"));
    auto environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"}) {
      const QString folder = folder_.filePath(QString::fromLatin1(name));
      QDir().mkpath(folder);
      environment.insert(QString::fromLatin1(name), folder);
    }
    environment.remove(QStringLiteral("PULSE_SERVER"));
    daemon_.setProcessEnvironment(environment);
    daemon_.setProgram(QStringLiteral("pulseaudio"));
    daemon_.setArguments({QStringLiteral("--daemonize=no"), QStringLiteral("-n"), QStringLiteral("--exit-idle-time=-1"),
                          QStringLiteral("--disable-shm=yes"), QStringLiteral("--use-pid-file=no"),
                          QStringLiteral("--log-target=stderr"), QStringLiteral("--log-level=error"), QStringLiteral("-L"),
                          QStringLiteral("module-null-sink sink_name=keltrin_volume"), QStringLiteral("-L"),
                          QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket_});
    daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon_.start();
    if (!daemon_.waitForStarted(5000)) return;
    QElapsedTimer clock;
    clock.start();
    while (!pactl({QStringLiteral("info")}) && clock.elapsed() < 10000 && daemon_.state() == QProcess::Running) {
      QThread::msleep(50);
    }
  }
  ~TestSoundServer() {
    daemon_.terminate();
    if (!daemon_.waitForFinished(3000)) {
      daemon_.kill();
      daemon_.waitForFinished(3000);
    }
  }

  bool running() const { return daemon_.state() == QProcess::Running && pactl({QStringLiteral("info")}); }
  QByteArray address() const { return QStringLiteral("unix:%1").arg(socket_).toUtf8(); }
  void stop() {
    daemon_.terminate();
    daemon_.waitForFinished(3000);
  }

  // The output's volume in percent, as the server's own tool reports it.
  int volumePercent() const {
    const auto output = pactl({QStringLiteral("get-sink-volume"), QStringLiteral("keltrin_volume")});
    static const QRegularExpression percent(QStringLiteral(R"((\d+)%)"));
    const auto match = percent.match(output.value_or(QString()));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
  }
  bool setVolumePercent(int percent) const {
    return pactl({QStringLiteral("set-sink-volume"), QStringLiteral("keltrin_volume"), QString::number(percent) + u'%'})
        .has_value();
  }

 private:
  std::optional<QString> pactl(const QStringList& arguments) const {
    QProcess tool;
    tool.start(QStringLiteral("pactl"), QStringList{QStringLiteral("--server"), QString::fromUtf8(address())} + arguments);
    if (!tool.waitForFinished(5000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) return {};
    return QString::fromLocal8Bit(tool.readAllStandardOutput());
  }

  QTemporaryDir folder_;
  QString socket_;
  QProcess daemon_;
};

class SystemVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = qgetenv("PULSE_SERVER"); }
  void TearDown() override {
    if (previous_.isEmpty()) {
      qunsetenv("PULSE_SERVER");
    } else {
      qputenv("PULSE_SERVER", previous_);
    }
  }
  QByteArray previous_;
};

TEST_F(SystemVolumeTest, WithoutASoundServerNothingIsReadAndNothingIsSet) {
  QTemporaryDir empty;
  qputenv("PULSE_SERVER", "unix:" + empty.filePath(QStringLiteral("nobody-listens")).toUtf8());
  PulseSystemVolume volume;
  EXPECT_EQ(settle(volume.volume()), std::nullopt);
  EXPECT_FALSE(settle(volume.setVolume(0.4)));
  // Asked again, it tries again rather than remembering the failure.
  EXPECT_EQ(settle(volume.volume()), std::nullopt);
}

TEST_F(SystemVolumeTest, ReadsAndSetsTheDefaultOutputOfARealServer) {
  TestSoundServer server;
  if (!server.running()) GTEST_SKIP() << "pulseaudio cannot run here (scripts/install-deps.sh installs it)";
  qputenv("PULSE_SERVER", server.address());
  ASSERT_TRUE(server.setVolumePercent(70));

  PulseSystemVolume volume;
  const auto initial = settle(volume.volume());
  ASSERT_TRUE(initial);
  EXPECT_NEAR(*initial, 0.70, 0.005);

  struct Case {
    double set;
    int percent;
  };
  for (const Case row : {Case{0.3, 30}, Case{0.0, 0}, Case{1.0, 100}, Case{1.7, 100}, Case{-0.2, 0}, Case{0.25, 25}}) {
    SCOPED_TRACE(row.set);
    EXPECT_TRUE(settle(volume.setVolume(row.set)));
    EXPECT_EQ(server.volumePercent(), row.percent);
    const auto read = settle(volume.volume());
    ASSERT_TRUE(read);
    EXPECT_NEAR(*read, row.percent / 100.0, 0.006);
  }

  // Turned up beyond its normal volume by someone else, the output reads as full.
  ASSERT_TRUE(server.setVolumePercent(150));
  EXPECT_EQ(settle(volume.volume()), 1.0);

  // Quick successive changes, as a dragged slider makes them, all land, the last one last.
  std::vector<QCoro::Task<bool>> changes;
  for (int step = 1; step <= 20; ++step) changes.push_back(volume.setVolume(step / 40.0));
  for (auto& change : changes) EXPECT_TRUE(settle(std::move(change)));
  EXPECT_EQ(server.volumePercent(), 50);

  // The server goes away: the next calls answer at once, without a volume.
  server.stop();
  EXPECT_EQ(settle(volume.volume()), std::nullopt);
  EXPECT_FALSE(settle(volume.setVolume(0.5)));
}

}  // namespace
}  // namespace host
