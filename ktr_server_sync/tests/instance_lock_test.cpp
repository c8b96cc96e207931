// One reader per data folder, against other copies that are real processes: one that runs keeps
// the folder, one that was killed lets it go at once, and the id of a copy that has ended holds
// nothing, whoever has it now.

#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ktr_server_sync/database/instance_lock.h"
#include "ktr_server_sync/tests/child_process.h"

namespace ktr {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

constexpr auto kStartTimeout = 60s;

// A copy of the helper for `folder` and the process id it reports on its first line.
struct OtherCopy {
  std::unique_ptr<ChildProcess> process;
  pid_t pid = 0;
};

OtherCopy startOtherCopy(const QString& folder, const char* mode, const char* report) {
  OtherCopy copy;
  copy.process = std::make_unique<ChildProcess>(
      std::vector<std::string>{KTR_INSTANCE_LOCK_HELPER_PATH, QFile::encodeName(folder).toStdString(), mode});
  const std::optional<std::string> line = copy.process->readLine(kStartTimeout);
  const std::string prefix = std::string(report) + ' ';
  if (line && line->rfind(prefix, 0) == 0) copy.pid = static_cast<pid_t>(std::stol(line->substr(prefix.size())));
  return copy;
}

// The state letter of process `pid` (R, S, D, Z ...); 0 when it is gone.
char processState(pid_t pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  const QByteArray line = stat.readAll();
  const qsizetype close = line.lastIndexOf(')');
  return close >= 0 && close + 2 < line.size() ? line.at(close + 2) : char(0);
}

// Waits until `condition` holds, at most `limit`.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class InstanceLockTest : public ::testing::Test {
 protected:
  // This process keeps every lock it takes until it ends: each case takes that of a new folder.
  QString newFolder() {
    auto& folder = folders_.emplace_back(std::make_unique<QTemporaryDir>());
    EXPECT_TRUE(folder->isValid());
    return folder->path();
  }
  QString lockFile(const QString& folder) const {
    return QDir(folder).filePath(QString::fromLatin1(InstanceLock::kFileName));
  }

 private:
  std::vector<std::unique_ptr<QTemporaryDir>> folders_;
};

TEST_F(InstanceLockTest, ACopyThatRunsKeepsTheFolderAndOneKilledLetsItGoToTheVeryNextStart) {
  // A few rounds: the killed copy's threads are in the middle of writes to the disk, and each
  // round the next start comes at another moment of its end.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const QString folder = newFolder();
    OtherCopy other = startOtherCopy(folder, "hold", "held");
    ASSERT_GT(other.pid, 0);

    EXPECT_EQ(InstanceLock::acquire(folder), InstanceLock::Outcome::heldByAnother);
    EXPECT_EQ(InstanceLock::holder(folder), std::optional<qint64>(other.pid));

    // Killed, and not yet collected by its parent: the next start right away.
    ::kill(other.pid, SIGKILL);
    QString error;
    EXPECT_EQ(InstanceLock::acquire(folder, &error), InstanceLock::Outcome::acquired) << error.toStdString();
    EXPECT_EQ(InstanceLock::holder(folder), std::optional<qint64>(QCoreApplication::applicationPid()));
  }
}

TEST_F(InstanceLockTest, AStartWaitsForACopyThatIsStillEnding) {
  const QString folder = newFolder();
  OtherCopy other = startOtherCopy(folder, "end-slowly", "held");
  ASSERT_GT(other.pid, 0);
  // Its main thread has ended, as a killed process's does first; a thread still holds the file.
  ASSERT_TRUE(waitUntil([&] { return processState(other.pid) == 'Z'; }, 30s));

  QString error;
  EXPECT_EQ(InstanceLock::acquire(folder, &error), InstanceLock::Outcome::acquired) << error.toStdString();
  EXPECT_EQ(other.process->wait(), 0);
}

// A lock file left by a copy that ended, naming an id that a running process has now: that
// process holds nothing, whatever program it is.
enum class NowRunning { thisProcess, aThreadOfThisProcess, anotherCopyOfTheProgram };

class ReusedIdTest : public InstanceLockTest, public ::testing::WithParamInterface<NowRunning> {};

TEST_P(ReusedIdTest, ALockFileNamingAnIdInUseAgainHoldsNothing) {
  const QString folder = newFolder();
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  pid_t threadId = 0;
  std::thread thread;
  OtherCopy other;
  qint64 pid = 0;
  QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  switch (GetParam()) {
    case NowRunning::thisProcess:
      pid = QCoreApplication::applicationPid();
      break;
    case NowRunning::aThreadOfThisProcess: {
      thread = std::thread([&] {
        std::unique_lock lock(mutex);
        threadId = static_cast<pid_t>(::syscall(SYS_gettid));
        changed.notify_all();
        changed.wait(lock, [&] { return done; });
      });
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return threadId != 0; });
      pid = threadId;
      break;
    }
    case NowRunning::anotherCopyOfTheProgram:
      other = startOtherCopy(newFolder(), "idle", "running");
      ASSERT_GT(other.pid, 0);
      pid = other.pid;
      program = QFileInfo(QString::fromLatin1(KTR_INSTANCE_LOCK_HELPER_PATH)).fileName();
      break;
  }
  // What the ended copy wrote into the file.
  QFile file(lockFile(folder));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray::number(pid) + '\n' + program.toUtf8() + '\n' + QSysInfo::machineHostName().toUtf8() + '\n' +
             QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId() + '\n');
  file.close();

  QString error;
  EXPECT_EQ(InstanceLock::acquire(folder, &error), InstanceLock::Outcome::acquired) << error.toStdString();

  if (thread.joinable()) {
    {
      const std::lock_guard lock(mutex);
      done = true;
    }
    changed.notify_all();
    thread.join();
  }
}

INSTANTIATE_TEST_SUITE_P(Ids, ReusedIdTest,
                         ::testing::Values(NowRunning::thisProcess, NowRunning::aThreadOfThisProcess,
                                           NowRunning::anotherCopyOfTheProgram),
                         [](const ::testing::TestParamInfo<NowRunning>& entry) {
                           switch (entry.param) {
                             case NowRunning::thisProcess:
                               return std::string("ThisProcess");
                             case NowRunning::aThreadOfThisProcess:
                               return std::string("AThreadOfThisProcess");
                             case NowRunning::anotherCopyOfTheProgram:
                               return std::string("AnotherCopyOfTheProgram");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace ktr
