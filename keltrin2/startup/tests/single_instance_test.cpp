// Copies of the reader started at the same moment on fresh installations, each a process of its
// own with the file secure store, as on a reader without a keychain.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tools/testing/event_loop.h"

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

  // A copy of the reader that starts once `go` exists; `more` are the helper's further arguments.
  // A copy that starts another gives it its output, which then must not end with it: `output`
  // names a file for it instead of the pipes this test would read.
  std::unique_ptr<QProcess> startCopy(const QString& go, const QStringList& more = {},
                                      const QString& output = {}) const {
    auto copy = std::make_unique<QProcess>();
    copy->setProcessEnvironment(environment_);
    if (!output.isEmpty()) {
      copy->setStandardOutputFile(output, QIODevice::Append);
      copy->setStandardErrorFile(output, QIODevice::Append);
    }
    const QStringList arguments{go, folder_.filePath(QStringLiteral("shared_preferences.json")),
                                folder_.filePath(QStringLiteral("secure")),
                                QStringLiteral(KELTRIN_DATA_DIR "/vane_assets")};
    copy->start(QStringLiteral(KELTRIN_STARTUP_COPY_HELPER), arguments + more);
    return copy;
  }

  QString filePath(const QString& name) const { return folder_.filePath(name); }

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

// Settings, "Restart application": the desktop's restart facility starts the new copy while the
// old one is still ending. The new copy waits for the old one to let go of the data folder, never
// running beside it, and then runs.
TEST(SingleInstanceTest, ARestartedCopyWaitsForTheCopyItReplacesToEndAndThenRuns) {
  Installation installation;
  ASSERT_TRUE(installation.isValid());
  const QString go = installation.filePath(QStringLiteral("go"));
  const QString journal = installation.filePath(QStringLiteral("journal"));
  const QString end = installation.filePath(QStringLiteral("end"));
  QFile flag(go);
  ASSERT_TRUE(flag.open(QIODevice::WriteOnly));
  flag.close();
  const auto touch = [](const QString& path) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
  };
  // Lines of the journal, each "<process id> <text>".
  const auto lines = [&journal] {
    QFile file(journal);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                          : QStringList();
  };
  const auto said = [&lines](const QString& text, bool byTheOld, qint64 old) {
    for (const QString& line : lines()) {
      const bool fromOld = line.section(u' ', 0, 0).toLongLong() == old;
      if (fromOld == byTheOld && line.section(u' ', 1) == text) return true;
    }
    return false;
  };

  const auto oldCopy = installation.startCopy(go, {journal, end}, installation.filePath(QStringLiteral("output")));
  const auto ended = qScopeGuard([&] {
    touch(end);
    if (!oldCopy->waitForFinished(30000)) oldCopy->kill();
  });
  ASSERT_TRUE(oldCopy->waitForStarted(10000));
  const qint64 old = oldCopy->processId();
  const QString waiting =
      QStringLiteral("Waiting for the copy of the reader that restarted it (process %1) to end").arg(old);

  // The old copy runs and restarts the program, then holds its folder while it ends.
  ASSERT_TRUE(keltrin::testing::spinUntil(
      [&] { return said(waiting, false, old) || said(QStringLiteral("refused"), false, old) ||
                   said(QStringLiteral("started"), false, old) || oldCopy->state() == QProcess::NotRunning; },
      120000))
      << lines().join(u'\n').toStdString();
  ASSERT_TRUE(said(QStringLiteral("started"), true, old)) << lines().join(u'\n').toStdString();
  EXPECT_FALSE(said(QStringLiteral("refused"), false, old))
      << "the restarted copy took the old one for a copy that runs on";
  EXPECT_FALSE(said(QStringLiteral("started"), false, old)) << "the restarted copy ran beside the old one";
  ASSERT_TRUE(said(waiting, false, old)) << lines().join(u'\n').toStdString();

  // Once the old copy has ended, the new one runs.
  ASSERT_TRUE(touch(end));
  ASSERT_TRUE(oldCopy->waitForFinished(30000));
  EXPECT_EQ(oldCopy->exitCode(), 0);
  EXPECT_TRUE(keltrin::testing::spinUntil([&] { return said(QStringLiteral("started"), false, old); }, 120000))
      << lines().join(u'\n').toStdString();
  EXPECT_FALSE(said(QStringLiteral("refused"), false, old)) << lines().join(u'\n').toStdString();
}

}  // namespace
