#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

#include "vane/platform_services.h"

class QAudioOutput;
class QGeoPositionInfoSource;
class QMediaCaptureSession;
class QMediaPlayer;
class QMediaRecorder;
class QTextToSpeech;

// The desktop's own services behind the native plugins.
namespace host {

// Plays through Qt Multimedia's player, over GStreamer. Where GStreamer finds no sound output (no
// sound server, no sound card) every sound fails at once with that reason: GStreamer would play
// into nothing, and try every output again at each new sound, each refusal a line in the log.
class DesktopAudioPlayer : public vane::AudioPlayer {
 public:
  DesktopAudioPlayer();
  ~DesktopAudioPlayer() override;
  QCoro::Task<vane::MediaStart> play(QUrl source) override;
  // Looks once whether this machine can play at all; where it can, makes the player.
  vane::MediaStart prepare() override;
  void stop() override;
  void setVolume(double volume) override;

 private:
  void ensurePlayer();
  // Why no sound can play here (empty: sounds can), once prepare() has looked.
  std::optional<QString> unplayable_;
  std::unique_ptr<QAudioOutput> output_;
  std::unique_ptr<QMediaPlayer> player_;
  double volume_ = 1.0;
};

// Reads the kernel's power-supply class (the folder is a parameter for tests).
class DesktopBattery : public vane::Battery {
 public:
  explicit DesktopBattery(QString powerSupplyFolder = QStringLiteral("/sys/class/power_supply"));
  std::optional<vane::BatteryState> state() override;

 private:
  QString folder_;
};

// Online when the system's network information says the internet or at least a network is
// reachable; where no network-information backend loads, when any interface other than
// loopback is up and has an address. The backend (on Linux a D-Bus client of the network
// manager, with a thread of its own) loads on the first question or the first listener, not when
// the program starts: the first screen asks neither.
class DesktopConnectivity : public vane::Connectivity {
 public:
  DesktopConnectivity();
  bool isOnline() const override;

 protected:
  void connectNotify(const QMetaMethod& signal) override;

 private:
  // Whether the back-end is loaded, loading it the first time.
  bool backendLoaded() const;

  mutable std::optional<bool> backendLoaded_;
};

class DesktopSystemLocale : public vane::SystemLocale {
 public:
  QString localeName() const override;
};

class DesktopTextToSpeech : public vane::TextToSpeech {
 public:
  // A voice in Qt's scales: volume 0 … 1, rate and pitch -1 … 1 with 0 the normal.
  struct QtVoice {
    double volume = 1.0;
    double rate = 0.0;
    double pitch = 0.0;
  };
  // The voice of the interface's scales in Qt's: the rate's 0 … 1 spread over -1 … 1, the
  // pitch's factor as octaves (0.5 one down, 2 one up); out-of-range values are clamped.
  static QtVoice toQtVoice(double volume, double rate, double pitch);

  DesktopTextToSpeech();
  ~DesktopTextToSpeech() override;
  bool available() const override;
  void speak(const QString& text, const QString& localeName) override;
  void stop() override;
  void setVoice(double volume, double rate, double pitch) override;

 private:
  void applyVoice();

  std::unique_ptr<QTextToSpeech> speech_;
  QtVoice voice_;
};

// The machine's own identifier; on a machine without one, a random identifier made once and
// kept in `stateFolder`.
class DesktopDeviceIdentifier : public vane::DeviceIdentifier {
 public:
  DesktopDeviceIdentifier(QByteArray machineId, QString stateFolder);
  QString deviceId() override;

 private:
  QByteArray machineId_;
  QString stateFolder_;
};

class DesktopGeolocation : public vane::Geolocation {
 public:
  DesktopGeolocation();
  ~DesktopGeolocation() override;
  bool available() const override;
  void requestPosition(std::function<void(std::optional<vane::GeoPosition>)> done) override;

 private:
  QGeoPositionInfoSource* source() const;
  mutable std::unique_ptr<QGeoPositionInfoSource> source_;
  mutable bool sourceTried_ = false;
};

// The desktop has no run-time permission prompts: what the user may do is settled by the
// operating system's accounts before the program starts.
class DesktopPermissions : public vane::Permissions {
 public:
  vane::PermissionStatus status(vane::Permission) override { return vane::PermissionStatus::Granted; }
  vane::PermissionStatus request(vane::Permission) override { return vane::PermissionStatus::Granted; }
};

class DesktopAudioRecorder : public vane::AudioRecorder {
 public:
  DesktopAudioRecorder();
  ~DesktopAudioRecorder() override;
  bool available() const override;
  QCoro::Task<vane::MediaStart> start(QString path) override;
  QCoro::Task<std::optional<QString>> stop() override;
  bool isRecording() const override;

 private:
  // A fresh capture: a session, its microphone and its recorder.
  void buildCapture();
  // Ends the capture; one whose recorder has not stopped is let go of, to go once it has.
  void dropCapture();

  std::unique_ptr<QMediaCaptureSession> session_;
  std::unique_ptr<QMediaRecorder> recorder_;
  QString requestedPath_;
  // Expires with this service, for what is still running when it goes.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

// Starts `program` again with the arguments this run was given (Qt never saw them, so its own
// record of the command line holds only the program's name).
class DesktopAppRestart : public vane::AppRestart {
 public:
  DesktopAppRestart(QString program, QStringList arguments);
  bool restart() override;

 private:
  QString program_;
  QStringList arguments_;
};

// Opens web and mail addresses only: anything else (file:, custom schemes) could start
// programs on the reader.
class DesktopUrlLauncher : public vane::UrlLauncher {
 public:
  bool canLaunch(const QUrl& url) const override;
  bool launch(const QUrl& url) override;
};

}  // namespace host
