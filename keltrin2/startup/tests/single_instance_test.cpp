// Copies of the reader started at the same moment on fresh installations, each a process of its
// own with the file secure store, as on a reader without a keychain.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct Outcome {
  QString line;  // what the copy printed: "started", "refused" or "failed"
  int status = -1;
  QString errors;
};

// One installation: its data folder, preferences and secure store in a folder of its own.
class Installation {
 public:
  Installation() {
    environment_ = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "ProgramData"}) {
      environment_.insert(QString::fromLatin1(name), folder_.filePath(QString::fromLatin1(name)));
    }
    environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  }

  bool isValid() const { return folder_.isValid(); }

  // A copy of the reader that starts once `go` exists.
  std::unique_ptr<QProcess> startCopy(const QString& go) const {
    auto copy = std::make_unique<QProcess>();
    copy->setProcessEnvironment(environment_);
    copy->start(QStringLiteral(KELTRIN_STARTUP_COPY_HELPER),
                {go, folder_.filePath(QStringLiteral("shared_preferences.json")), folder_.filePath(QStringLiteral("secure")),
                 QStringLiteral(KELTRIN_DATA_DIR "/vane_assets")});
    return copy;
  }

 private:
  QTemporaryDir folder_;
  QProcessEnvironment environment_;
};

// Starts `copies` copies on each installation, lets them all go at once and gives each
// installation's outcomes.
std::vector<std::vector<Outcome>> startTogether(const std::vector<std::unique_ptr<Installation>>& installations,
                                                int copies) {
  QTemporaryDir signal;
  const QString go = signal.filePath(QStringLiteral("go"));
  std::vector<std::vector<std::unique_ptr<QProcess>>> running(installations.size());
  for (size_t i = 0; i < installations.size(); ++i) {
    for (int copy = 0; copy < copies; ++copy) running[i].push_back(installations[i]->startCopy(go));
  }
  for (const auto& processes : running) {
    for (const auto& process : processes) EXPECT_TRUE(process->waitForStarted(10000));
  }
  QFile flag(go);
  EXPECT_TRUE(flag.open(QIODevice::WriteOnly));
  flag.close();
  std::vector<std::vector<Outcome>> outcomes(installations.size());
  for (size_t i = 0; i < installations.size(); ++i) {
    for (const auto& process : running[i]) {
      if (!process->waitForFinished(120000)) process->kill();
      process->waitForFinished();
      outcomes[i].push_back({QString::fromUtf8(process->readAllStandardOutput()).trimmed(),
                             process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1,
                             QString::fromUtf8(process->readAllStandardError())});
    }
  }
  return outcomes;
}

// One copy runs; the others say that the reader runs already and end with status 1. Whichever
// ran, the secure store holds the password of the database on the disk: the next start opens it.
TEST(SingleInstanceTest, CopiesStartedTogetherOnAFreshInstallationNeverLockTheReaderOut) {
  // Each installation is one try of the race; they run side by side to keep the test short.
  constexpr int kInstallations = 3;
  constexpr int kCopies = 3;
  std::vector<std::unique_ptr<Installation>> installations;
  for (int i = 0; i < kInstallations; ++i) {
    installations.push_back(std::make_unique<Installation>());
    ASSERT_TRUE(installations.back()->isValid());
  }

  const auto together = startTogether(installations, kCopies);
  for (size_t i = 0; i < together.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "installation " << i);
    int started = 0;
    for (const Outcome& copy : together[i]) {
      if (copy.line == QLatin1String("started")) {
        EXPECT_EQ(copy.status, 0);
        ++started;
        continue;
      }
      EXPECT_EQ(copy.line, QStringLiteral("refused")) << copy.errors.toStdString();
      EXPECT_EQ(copy.status, 1);
      EXPECT_TRUE(copy.errors.contains(
          QStringLiteral("The reader is already running on this computer. Use the window that is already open.")))
          << copy.errors.toStdString();
    }
    EXPECT_GE(started, 1);
  }

  const auto next = startTogether(installations, 1);
  for (size_t i = 0; i < next.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "installation " << i << ", next start");
    EXPECT_EQ(next[i].front().line, QStringLiteral("started")) << next[i].front().errors.toStdString();
    EXPECT_EQ(next[i].front().status, 0);
  }
}

}  // namespace
