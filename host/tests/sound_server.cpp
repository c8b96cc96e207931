#include "host/tests/sound_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include <optional>

namespace host::test_support {

SoundServer::SoundServer() {
  const QString socket = folder_.filePath(QStringLiteral("native"));
  address_ = QStringLiteral("unix:") + socket;
  // Everything the daemon keeps stays in this test's folder.
  auto environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"HOME", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"}) {
    const QString folder = folder_.filePath(QString::fromLatin1(name));
    QDir().mkpath(folder);
    environment.insert(QString::fromLatin1(name), folder);
  }
  environment.remove(QStringLiteral("PULSE_SERVER"));
  daemon_.setProcessEnvironment(environment);
  daemon_.setProgram(QStringLiteral("pulseaudio"));
  // No configuration of the machine's: only a null sink, a microphone and a socket of its own.
  // The microphone is a tone played into a second null sink, taken from that sink's monitor as a
  // source of its own (recorders pass monitors over). A null sink renders two seconds at a time
  // unless someone listens closely: a loopback into a third null sink keeps listening, so the
  // microphone hands over sound in pieces of a few milliseconds from the first, as a real one.
  // (PulseAudio's tone source delivers two seconds at once, whatever is asked: a recording then
  // starts only when a lump arrives whole, seconds late on a busy machine. Its null source now
  // and then delivers nothing at all, which no recorder survives.)
  daemon_.setArguments(QProcess::splitCommand(QStringLiteral(
                           "--daemonize=no -n --exit-idle-time=-1 --disable-shm=yes --use-pid-file=no "
                           "--log-target=stderr --log-level=error "
                           "-L \"module-null-sink sink_name=keltrin_test\" "
                           "-L \"module-null-sink sink_name=keltrin_tone\" "
                           "-L \"module-null-sink sink_name=keltrin_drain\" "
                           "-L \"module-loopback source=keltrin_tone.monitor sink=keltrin_drain latency_msec=30 "
                           "source_dont_move=true sink_dont_move=true\" "
                           "-L \"module-sine sink=keltrin_tone frequency=440\" "
                           "-L \"module-remap-source master=keltrin_tone.monitor source_name=keltrin_microphone\"")) +
                       QStringList{QStringLiteral("-L"),
                                   QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket});
  daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  daemon_.start();
  if (!daemon_.waitForStarted(5000)) {
    failure_ =
        QStringLiteral("pulseaudio does not start (scripts/install-deps.sh installs it): ") + daemon_.errorString();
    return;
  }
  QElapsedTimer clock;
  clock.start();
  while (!control({QStringLiteral("info")})) {
    if (clock.elapsed() > 10000 || daemon_.state() != QProcess::Running) {
      failure_ = QStringLiteral("pulseaudio did not answer on ") + address_;
      return;
    }
    QThread::msleep(50);
  }
  // The tone's sink rendered its first two seconds before the loopback asked for less; suspended
  // and resumed, it starts again at the pace asked for.
  if (!control({QStringLiteral("suspend-sink"), QStringLiteral("keltrin_tone"), QStringLiteral("1")}) ||
      !control({QStringLiteral("suspend-sink"), QStringLiteral("keltrin_tone"), QStringLiteral("0")}) ||
      !control({QStringLiteral("set-default-sink"), QStringLiteral("keltrin_test")}) ||
      !control({QStringLiteral("set-default-source"), QStringLiteral("keltrin_microphone")})) {
    failure_ = QStringLiteral("pulseaudio did not set up the test's sink and microphone");
    return;
  }
  previousServer_ = qgetenv("PULSE_SERVER");
  qputenv("PULSE_SERVER", address_.toUtf8());
}

SoundServer::~SoundServer() {
  if (previousServer_.isEmpty()) {
    qunsetenv("PULSE_SERVER");
  } else {
    qputenv("PULSE_SERVER", previousServer_);
  }
  stop();
}

void SoundServer::stop() {
  if (daemon_.state() == QProcess::NotRunning) return;
  daemon_.terminate();
  if (!daemon_.waitForFinished(3000)) {
    daemon_.kill();
    daemon_.waitForFinished(3000);
  }
}

int SoundServer::playingStreams() const {
  const auto streams = control({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
  if (!streams) return 0;
  // The microphone's tone and its loopback are the server's own streams (no client's: "-"), not
  // ones being played.
  int playing = 0;
  for (const QString& stream : streams->split(u'\n', Qt::SkipEmptyParts)) {
    if (stream.section(u'\t', 2, 2) != QStringLiteral("-")) ++playing;
  }
  return playing;
}

int SoundServer::sinkVolumePercent() const {
  const auto output = control({QStringLiteral("get-sink-volume"), QStringLiteral("keltrin_test")});
  static const QRegularExpression percent(QStringLiteral(R"((\d+)%)"));
  const auto match = percent.match(output.value_or(QString()));
  return match.hasMatch() ? match.captured(1).toInt() : -1;
}

bool SoundServer::setSinkVolumePercent(int percent) const {
  return control({QStringLiteral("set-sink-volume"), QStringLiteral("keltrin_test"), QString::number(percent) + u'%'})
      .has_value();
}

bool SoundServer::setMicrophoneSuspended(bool suspended) const {
  return control({QStringLiteral("suspend-source"), QStringLiteral("keltrin_microphone"),
                  suspended ? QStringLiteral("1") : QStringLiteral("0")})
      .has_value();
}

std::optional<QString> SoundServer::control(const QStringList& arguments) const {
  QProcess pactl;
  pactl.start(QStringLiteral("pactl"), QStringList{QStringLiteral("--server"), address_} + arguments);
  if (!pactl.waitForFinished(5000) || pactl.exitStatus() != QProcess::NormalExit || pactl.exitCode() != 0) {
    pactl.kill();
    pactl.waitForFinished(1000);
    return std::nullopt;
  }
  return QString::fromLocal8Bit(pactl.readAllStandardOutput());
}

}  // namespace host::test_support
