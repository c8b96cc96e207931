// The desktop's crash-reporting placeholder: it sends nothing and says so in the diagnostic file
// log, once for each of its two steps.

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "keltrin2/startup/firebase_manager.h"
#include "ktr_server_sync/logging/file_logger.h"
#include "tools/testing/coro_wait.h"

namespace ktr {
namespace {

using keltrin::testing::run;

// Runs both steps of the manager against a file log kept in a temporary folder, then reads the
// file back, so what is checked is the text on disk and not a call count.
TEST(FirebaseManagerTest, ThePlaceholderWritesOneInfoLinePerStepToTheCrashLog) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  FileLogger::instance().setCollaborators({folder.path(), folder.path(), {}, nullptr});
  FileLogger::instance().init(std::nullopt);

  const std::unique_ptr<FirebaseManager> manager = FirebaseManagerFactory::create();
  run(manager->initialize());
  run(manager->setCrashlyticsCollectionEnabled());
  // The logger is shared by the whole process. The reset stands before the assertions below, since
  // a failed ASSERT returns at once and would skip it.
  FileLogger::instance().reset();

  QFile crashLog(folder.filePath(QStringLiteral("Keltrin/crash/crash_report.txt")));
  ASSERT_TRUE(crashLog.open(QIODevice::ReadOnly));
  // Skipping empty parts drops the piece after a final newline, so two written lines count as 2,
  // not 3.
  const QStringList lines = QString::fromUtf8(crashLog.readAll()).split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[INFO] ")));
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" | Firebase is disabled - skipping initialization"))) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("[INFO] ")));
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" | Firebase is disabled - skipping Crashlytics setup"))) << lines[1].toStdString();
}

}  // namespace
}  // namespace ktr
