#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

namespace keltrin::testing {

// Runs the current test again in a child process with `environment`: for what GStreamer, Qt
// Multimedia or a sound server client read once per process. The child knows itself by `marker`
// being set; the parent passes or fails with it.
inline void runInChildProcess(const char* marker, QProcessEnvironment environment) {
  environment.insert(QString::fromLatin1(marker), QStringLiteral("1"));
  QProcess child;
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const QString filter = QStringLiteral("--gtest_filter=%1.%2")
                             .arg(QString::fromLatin1(test->test_suite_name()), QString::fromLatin1(test->name()));
  child.start(QCoreApplication::applicationFilePath(), {filter});
  ASSERT_TRUE(child.waitForFinished(240000)) << "the case hangs";
  EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
}

}  // namespace keltrin::testing
