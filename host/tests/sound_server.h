#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace host::test_support {

// A PulseAudio daemon of a test's own with a null sink and a tone for a microphone: a sound
// played to it is really decoded, mixed and timed, and goes nowhere; a recording records the
// tone. While it runs, this process's media clients use it (PULSE_SERVER).
class SoundServer {
 public:
  SoundServer();
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // Empty once the server answers; otherwise what failed.
  const QString& failure() const { return failure_; }

  // The number of streams the server is playing at this moment.
  int playingStreams() const;
  // The null sink's volume in percent, as the server's own tool reports it; -1 when unknown.
  int sinkVolumePercent() const;
  bool setSinkVolumePercent(int percent) const;
  // Silences the microphone (the server suspends it, so it delivers nothing at all) or lets it
  // deliver again.
  bool setMicrophoneSuspended(bool suspended) const;
  // Ends the daemon, as a sound server that goes away.
  void stop();

 private:
  std::optional<QString> control(const QStringList& arguments) const;

  QTemporaryDir folder_;
  QString address_;
  QString failure_;
  QProcess daemon_;
  QByteArray previousServer_;
};

}  // namespace host::test_support
