#include "host/tests/virtual_desktop.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <utility>

namespace host::test_support {

namespace {

// Whether `process` started; if not, why, in `failure`.
bool started(QProcess& process, QString& failure) {
  if (process.waitForStarted(5000)) return true;
  failure = process.program() + QStringLiteral(" does not start (scripts/install-deps.sh installs it): ") +
            process.errorString();
  return false;
}

void stop(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  if (!process.waitForFinished(3000)) {
    process.kill();
    process.waitForFinished(3000);
  }
}

}  // namespace

VirtualDesktop::VirtualDesktop(QString screen) : screen_(std::move(screen)) {
  if (startServer()) startWindowManager();
}

VirtualDesktop::~VirtualDesktop() {
  // The window manager first: it would report the lost display otherwise.
  if (windowManager_) stop(*windowManager_);
  if (server_) stop(*server_);
}

bool VirtualDesktop::startServer() {
  server_ = std::make_unique<QProcess>();
  server_->setProgram(QStringLiteral("Xvfb"));
  // The server picks a free display number and writes it to standard output.
  server_->setArguments(QProcess::splitCommand(QStringLiteral("-displayfd 1 -nolisten tcp -screen 0 ")) << screen_);
  server_->setProcessChannelMode(QProcess::SeparateChannels);
  server_->start();
  if (!started(*server_, failure_)) return false;
  QElapsedTimer clock;
  clock.start();
  while (!server_->canReadLine() && clock.elapsed() < 10000 && server_->state() == QProcess::Running) {
    server_->waitForReadyRead(100);
  }
  const QString number = QString::fromLatin1(server_->readLine()).trimmed();
  if (number.isEmpty()) {
    failure_ = QStringLiteral("Xvfb named no display: ") + QString::fromLocal8Bit(server_->readAllStandardError());
    return false;
  }
  display_ = u':' + number;
  return true;
}

bool VirtualDesktop::startWindowManager() {
  // Managing once it announces itself on the root window. A loaded machine (the whole suite on
  // two cores) can take many seconds to get there. A window manager was also seen running a whole
  // minute without ever announcing itself, where a second one started at once: each try gets a
  // part of the patience, and a try that did not take over is ended and started again.
  constexpr int kTries = 3;
  constexpr qint64 kPatienceMs = 75000;
  QElapsedTimer clock;
  clock.start();
  QString lastAnswer;
  QString errors;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    if (windowManager_) stop(*windowManager_);
    windowManager_ = std::make_unique<QProcess>();
    windowManager_->setProgram(QStringLiteral("openbox"));
    windowManager_->setArguments({QStringLiteral("--sm-disable")});
    QProcessEnvironment managerEnvironment = environment();
    for (const char* name : {"HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      managerEnvironment.insert(QString::fromLatin1(name), home_.filePath(QString::fromLatin1(name)));
    }
    windowManager_->setProcessEnvironment(managerEnvironment);
    windowManager_->start();
    if (!started(*windowManager_, failure_)) return false;
    const qint64 tryEndsAt = attempt == kTries ? kPatienceMs : clock.elapsed() + kPatienceMs / kTries;
    while (clock.elapsed() < tryEndsAt && windowManager_->state() == QProcess::Running) {
      const int remaining = static_cast<int>(std::max<qint64>(1000, tryEndsAt - clock.elapsed()));
      const auto check = tool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")},
                              std::min(remaining, 10000));
      if (check && check->contains(QStringLiteral("window id"))) return true;
      lastAnswer = check.value_or(QStringLiteral("(xprop failed)")).trimmed();
      QThread::msleep(50);
    }
    // An exit is an answer of its own (another manager, a broken display): no second try.
    if (windowManager_->state() != QProcess::Running) break;
    errors += QString::fromLocal8Bit(windowManager_->readAllStandardError()).trimmed();
  }
  failure_ = QStringLiteral("openbox did not take over the display within %1 ms").arg(clock.elapsed());
  if (windowManager_->state() != QProcess::Running) {
    failure_ += QStringLiteral("; it exited with code %1").arg(windowManager_->exitCode());
  }
  failure_ += QStringLiteral("; last answer: ") + lastAnswer + QStringLiteral("; its errors: ") + errors +
              QString::fromLocal8Bit(windowManager_->readAllStandardError()).trimmed();
  return false;
}

QProcessEnvironment VirtualDesktop::environment(QProcessEnvironment base) const {
  base.remove(QStringLiteral("QT_QPA_PLATFORM"));
  base.remove(QStringLiteral("WAYLAND_DISPLAY"));
  base.remove(QStringLiteral("XAUTHORITY"));
  base.insert(QStringLiteral("DISPLAY"), display_);
  return base;
}

std::optional<QString> VirtualDesktop::tool(const QString& program, const QStringList& arguments, int timeoutMs) const {
  QProcess process;
  process.setProcessEnvironment(environment());
  process.start(program, arguments);
  if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    process.kill();
    process.waitForFinished(1000);
    return std::nullopt;
  }
  return QString::fromLocal8Bit(process.readAllStandardOutput());
}

std::optional<QString> VirtualDesktop::tool(const QString& commandLine) const {
  QStringList words = QProcess::splitCommand(commandLine);
  if (words.isEmpty()) return std::nullopt;
  const QString program = words.takeFirst();
  return tool(program, words);
}

}  // namespace host::test_support
