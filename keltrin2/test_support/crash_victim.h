#pragma once

// The victim of a crash test: a helper program that works on a file until it is killed.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <optional>
#include <string>

namespace ktr::app_testing {

// Starts `program`, waits until it prints "ready" (its work has begun), lets it work for
// `milliseconds` and kills it, in the middle of whatever it is doing. Nothing on success, else
// why it failed, with what the program wrote to its error output.
inline std::optional<std::string> runAndKill(const QString& program, const QStringList& arguments,
                                             unsigned long milliseconds) {
  QProcess victim;
  victim.start(program, arguments);
  if (!victim.waitForStarted(10000)) return "cannot start " + program.toStdString();
  QByteArray output;
  while (!output.contains("ready") && victim.state() == QProcess::Running && victim.waitForReadyRead(10000)) {
    output += victim.readAllStandardOutput();
  }
  if (!output.contains("ready")) return "never ready: " + victim.readAllStandardError().toStdString();
  QThread::msleep(milliseconds);
  victim.kill();
  if (!victim.waitForFinished(10000)) return "did not end when killed";
  return std::nullopt;
}

}  // namespace ktr::app_testing
