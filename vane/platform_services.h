#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

// The typed services that native plugins publish through their registrar and the application
// looks up with Engine::plugin<T>(). Each desktop host implements them over what its platform
// offers; tests publish fakes the same way. A plugin the platform cannot serve is registered
// without a service, and the application treats a missing service as "not supported".
namespace vane {

// How starting playback or a recording went: started, or why not.
struct MediaStart {
  bool started = false;
  QString error;  // when not started
};

class AudioPlayer {
 public:
  virtual ~AudioPlayer() = default;
  // Starts playing `source` (a file or resource), replacing what was playing. Completes once
  // the sound is really playing, or with the reason it cannot (a missing or undecodable file,
  // no way to play it), never with success on the mere request.
  virtual QCoro::Task<MediaStart> play(QUrl source) = 0;
  // Opens what playing needs (the media pipeline, the sound output) ahead of the first sound, so
  // that it starts as soon as any later one; answers whether sounds can be played here at all,
  // or why not (such as no sound output). play() prepares what is not ready yet.
  virtual MediaStart prepare() { return {true, {}}; }
  virtual void stop() = 0;
  // 0.0 to 1.0, for this player only.
  virtual void setVolume(double volume) = 0;
};

struct BatteryState {
  int level = 0;  // percent
  bool charging = false;
};

class Battery {
 public:
  virtual ~Battery() = default;
  // Nothing on a device without a battery.
  virtual std::optional<BatteryState> state() = 0;
};

class Connectivity : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual bool isOnline() const = 0;
 Q_SIGNALS:
  void onlineChanged(bool online);
};

class SystemLocale {
 public:
  virtual ~SystemLocale() = default;
  // BCP 47 name of the user's locale, such as "de-CH".
  virtual QString localeName() const = 0;
};

class TextToSpeech {
 public:
  virtual ~TextToSpeech() = default;
  virtual bool available() const = 0;
  // `localeName` empty keeps the current voice's language.
  virtual void speak(const QString& text, const QString& localeName) = 0;
  virtual void stop() = 0;
  // The voice of what is spoken from now on, in the scales of the devices' speech engines:
  // volume 0 … 1, rate 0 … 1 (0.5 the engine's normal pace), pitch 0.5 … 2 (1 its normal pitch).
  virtual void setVoice(double volume, double rate, double pitch) = 0;
};

class DeviceIdentifier {
 public:
  virtual ~DeviceIdentifier() = default;
  // Stable across restarts of the program and of the machine.
  virtual QString deviceId() = 0;
};

struct GeoPosition {
  double latitude = 0;
  double longitude = 0;
  double accuracyMeters = -1;  // negative when unknown
  QDateTime timestamp;
};

class Geolocation {
 public:
  virtual ~Geolocation() = default;
  virtual bool available() const = 0;
  // Answers once, with nothing when no position can be had.
  virtual void requestPosition(std::function<void(std::optional<GeoPosition>)> done) = 0;
};

enum class Permission { Location, Camera, Microphone, Storage, Notification, Bluetooth };
enum class PermissionStatus { Granted, Denied, PermanentlyDenied, Restricted };

class Permissions {
 public:
  virtual ~Permissions() = default;
  virtual PermissionStatus status(Permission permission) = 0;
  virtual PermissionStatus request(Permission permission) = 0;
};

class AudioRecorder {
 public:
  virtual ~AudioRecorder() = default;
  virtual bool available() const = 0;
  // Records to the file at `path` until stop(). Completes once sound is being recorded, or
  // with the reason it cannot.
  virtual QCoro::Task<MediaStart> start(QString path) = 0;
  // Completes once the file is finished: its path, or nothing when no recording ran or the file
  // could not be finished.
  virtual QCoro::Task<std::optional<QString>> stop() = 0;
  virtual bool isRecording() const = 0;
};

class AppRestart {
 public:
  // The new instance is started while this one is still ending and holds what only one running
  // instance may hold (its data folder). The restart names this instance's process id to the new
  // one in this environment variable, so the new one waits for it to end instead of taking it
  // for a copy that runs on.
  static constexpr const char* kRestartedFromVariable = "KELTRIN_RESTARTED_FROM";

  // The process id of the instance whose restart started this one; nothing for any other start.
  static std::optional<qint64> restartedFrom() {
    bool isNumber = false;
    const qint64 pid = qEnvironmentVariable(kRestartedFromVariable).toLongLong(&isNumber);
    return isNumber && pid > 0 ? std::optional<qint64>(pid) : std::nullopt;
  }

  virtual ~AppRestart() = default;
  // Starts a new instance of the program and ends this one; false when it cannot.
  virtual bool restart() = 0;
};

class Vibration {
 public:
  virtual ~Vibration() = default;
  // One short buzz of the device, where it has a vibrator.
  virtual void vibrate() = 0;
};

class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  virtual bool canLaunch(const QUrl& url) const = 0;
  virtual bool launch(const QUrl& url) = 0;
};

}  // namespace vane
