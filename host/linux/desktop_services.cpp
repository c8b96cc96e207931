#include "host/linux/desktop_services.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QAudioOutput>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QGeoPositionInfoSource>
#include <QLibrary>
#include <QLocale>
#include <QLoggingCategory>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaPlayer>
#include <QMediaRecorder>
#include <QMetaMethod>
#include <QNetworkInformation>
#include <QNetworkInterface>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPromise>
#include <QSaveFile>
#include <QTextToSpeech>
#include <QTimer>
#include <QUuid>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>

#include "host/core/open_url.h"

namespace host {

// --- media starts ---------------------------------------------------------------------------

namespace {

// How long a start or a stop may take before it counts as failed. The media backend answers a
// good or a bad file within a fraction of a second; a backend that never answers (a sound server
// that hangs) must not leave its caller waiting for ever.
constexpr int kMediaAnswerLimitMs = 10000;
// How long a recording may stay without sound before its capture counts as dead: well past
// what a sound server takes to hand over its first sound, and short enough for a few tries
// within the limit above. Each try waits a little longer than the one before, so that a device
// that is merely slow to open (a headset changing its profile) is not given up for ever.
constexpr int kSilentStartMs = 1500;
constexpr int kSilentStepMs = 500;
// How long a recording that never started may take to stop. The backend stops one within a
// moment; one that does not is let go of rather than waited for.
constexpr int kStopGraceMs = 2000;

// The first answer among the signals a media object sends, for a coroutine to await. Signals
// connected with context() end with this object, so later ones reach nothing.
template <class T>
class FirstAnswer {
 public:
  explicit FirstAnswer(T onTimeout, int limitMs = kMediaAnswerLimitMs) {
    promise_.start();
    QTimer::singleShot(limitMs, &context_, [this, onTimeout] { settle(onTimeout); });
  }
  FirstAnswer(const FirstAnswer&) = delete;
  FirstAnswer& operator=(const FirstAnswer&) = delete;

  void settle(T answer) {
    if (settled_) return;
    settled_ = true;
    promise_.addResult(std::move(answer));
    promise_.finish();
  }
  QObject* context() { return &context_; }
  QFuture<T> future() { return promise_.future(); }

 private:
  QPromise<T> promise_;
  bool settled_ = false;
  // Last, so it goes first: no signal reaches the object while it is taken apart.
  QObject context_;
};

vane::MediaStart failed(const QString& why) { return {false, why}; }

// Qt's GStreamer media backend does not fail cleanly when GStreamer lacks the elements it builds
// with (a machine with only GStreamer's core elements): building the audio output waits for ever,
// or crashes. Asked first, GStreamer's own registry tells; a missing element is then a plain
// failure. GStreamer is looked up at run time, as Qt's backend does, so where it is absent (and
// Qt plays some other way) nothing is checked.
QLibrary& gstreamerLibrary() {
  static QLibrary gstreamer(QStringLiteral("gstreamer-1.0"), 0);
  return gstreamer;
}

QString missingMediaElements(std::initializer_list<const char*> names) {
  QLibrary& gstreamer = gstreamerLibrary();
  using Init = int (*)(int*, char***, void**);
  using Find = void* (*)(const char*);
  using Unref = void (*)(void*);
  static const auto init = reinterpret_cast<Init>(gstreamer.resolve("gst_init_check"));
  static const auto find = reinterpret_cast<Find>(gstreamer.resolve("gst_element_factory_find"));
  static const auto unref = reinterpret_cast<Unref>(gstreamer.resolve("gst_object_unref"));
  if (!init || !find || !unref || !init(nullptr, nullptr, nullptr)) return {};
  QStringList missing;
  for (const char* name : names) {
    if (void* factory = find(name)) {
      unref(factory);
    } else {
      missing << QString::fromLatin1(name);
    }
  }
  if (missing.isEmpty()) return {};
  return QStringLiteral("sound is not supported on this computer: GStreamer lacks %1 "
                        "(scripts/install-deps.sh installs them)")
      .arg(missing.join(QStringLiteral(", ")));
}

// Whether GStreamer's automatic audio sink, which Qt's player plays through, opens a real output
// (a sound server, a sound card) rather than its stand-in that plays into nothing. Asked of a sink
// of its own, brought to the state in which it chooses and then closed again, so nothing the
// choice logs reaches a pipeline's messages. Where GStreamer cannot be asked, an output counts as
// there: playing then fails or not on its own.
bool gstreamerOpensASoundOutput() {
  QLibrary& gstreamer = gstreamerLibrary();
  using Init = int (*)(int*, char***, void**);
  using Make = void* (*)(const char*, const char*);
  using SetState = int (*)(void*, int);
  using ChildAt = void* (*)(void*, unsigned);
  using FactoryOf = void* (*)(void*);
  using NameOf = char* (*)(void*);
  using Free = void (*)(void*);
  using Unref = void (*)(void*);
  const auto init = reinterpret_cast<Init>(gstreamer.resolve("gst_init_check"));
  const auto make = reinterpret_cast<Make>(gstreamer.resolve("gst_element_factory_make"));
  const auto setState = reinterpret_cast<SetState>(gstreamer.resolve("gst_element_set_state"));
  const auto childAt = reinterpret_cast<ChildAt>(gstreamer.resolve("gst_child_proxy_get_child_by_index"));
  const auto factoryOf = reinterpret_cast<FactoryOf>(gstreamer.resolve("gst_element_get_factory"));
  const auto nameOf = reinterpret_cast<NameOf>(gstreamer.resolve("gst_object_get_name"));
  const auto release = reinterpret_cast<Free>(gstreamer.resolve("g_free"));
  const auto unref = reinterpret_cast<Unref>(gstreamer.resolve("gst_object_unref"));
  if (!init || !make || !setState || !childAt || !factoryOf || !nameOf || !release || !unref) return true;
  if (!init(nullptr, nullptr, nullptr)) return true;
  // GstState and GstStateChangeReturn.
  constexpr int kNull = 1;
  constexpr int kReady = 2;
  constexpr int kFailure = 0;

  void* sink = make("autoaudiosink", nullptr);
  if (sink == nullptr) return true;
  bool opened = setState(sink, kReady) != kFailure;
  if (void* chosen = opened ? childAt(sink, 0) : nullptr) {
    void* factory = factoryOf(chosen);
    char* name = factory ? nameOf(factory) : nullptr;
    opened = name == nullptr || qstrcmp(name, "fakesink") != 0;
    release(name);
    unref(chosen);
  }
  setState(sink, kNull);
  unref(sink);
  return opened;
}

}  // namespace

// --- audio playback -------------------------------------------------------------------------

DesktopAudioPlayer::DesktopAudioPlayer() = default;
DesktopAudioPlayer::~DesktopAudioPlayer() = default;

vane::MediaStart DesktopAudioPlayer::prepare() {
  if (!unplayable_) {
    unplayable_ =
        missingMediaElements({"audioconvert", "audioresample", "volume", "uridecodebin", "autoaudiosink"});
    if (unplayable_->isEmpty() && !gstreamerOpensASoundOutput()) {
      unplayable_ = QStringLiteral("there is no sound output: neither a sound server nor a sound card answers");
    }
  }
  if (!unplayable_->isEmpty()) return failed(*unplayable_);
  ensurePlayer();
  return {true, {}};
}

void DesktopAudioPlayer::ensurePlayer() {
  if (player_) return;
  if (!output_) {
    output_ = std::make_unique<QAudioOutput>();
    output_->setVolume(float(volume_));
  }
  player_ = std::make_unique<QMediaPlayer>();
  player_->setAudioOutput(output_.get());
}

QCoro::Task<vane::MediaStart> DesktopAudioPlayer::play(QUrl source) {
  if (source.isEmpty() || !source.isValid()) {
    co_return failed(QStringLiteral("\"%1\" is not a sound's address").arg(source.toString()));
  }
  // A player that failed keeps its error through the next source, and its pipeline may not
  // recover: the next sound gets a new one.
  if (player_ && player_->error() != QMediaPlayer::NoError) player_.reset();
  const vane::MediaStart ready = prepare();
  if (!ready.started) co_return ready;
  QMediaPlayer* player = player_.get();
  player->stop();

  // Started means sound is flowing: the position moved, or a very short sound already ended.
  // Qt's playing state alone says only that playing was asked for.
  FirstAnswer<vane::MediaStart> answer(failed(QStringLiteral("the sound did not start in time")));
  QObject::connect(player, &QMediaPlayer::positionChanged, answer.context(), [&answer](qint64 position) {
    if (position > 0) answer.settle({true, {}});
  });
  QObject::connect(player, &QMediaPlayer::mediaStatusChanged, answer.context(),
                   [&answer, player](QMediaPlayer::MediaStatus status) {
                     if (status == QMediaPlayer::EndOfMedia) answer.settle({true, {}});
                     if (status != QMediaPlayer::InvalidMedia) return;
                     const QString why = player->errorString();
                     answer.settle(failed(why.isEmpty() ? QStringLiteral("the file is not a playable sound") : why));
                   });
  QObject::connect(player, &QMediaPlayer::errorOccurred, answer.context(),
                   [&answer](QMediaPlayer::Error, const QString& text) { answer.settle(failed(text)); });
  QObject::connect(player, &QObject::destroyed, answer.context(),
                   [&answer] { answer.settle(failed(QStringLiteral("the player was closed"))); });

  player->setSource(source);
  if (player->error() == QMediaPlayer::NoError) player->play();
  if (player->error() != QMediaPlayer::NoError) answer.settle(failed(player->errorString()));
  QFuture<vane::MediaStart> started = answer.future();
  co_return co_await started;
}

void DesktopAudioPlayer::stop() {
  if (player_) player_->stop();
}

void DesktopAudioPlayer::setVolume(double volume) {
  volume_ = std::clamp(volume, 0.0, 1.0);
  if (output_) output_->setVolume(float(volume_));
}

// --- battery --------------------------------------------------------------------------------

DesktopBattery::DesktopBattery(QString powerSupplyFolder) : folder_(std::move(powerSupplyFolder)) {}

std::optional<vane::BatteryState> DesktopBattery::state() {
  const auto readText = [](const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
  };
  const QDir supplies(folder_);
  for (const QString& name : supplies.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    const QDir supply(supplies.filePath(name));
    if (readText(supply.filePath(QStringLiteral("type"))) != QStringLiteral("Battery")) continue;
    bool ok = false;
    const int level = readText(supply.filePath(QStringLiteral("capacity"))).toInt(&ok);
    if (!ok) continue;
    const QString status = readText(supply.filePath(QStringLiteral("status")));
    return vane::BatteryState{std::clamp(level, 0, 100),
                              status == QStringLiteral("Charging") || status == QStringLiteral("Full")};
  }
  return std::nullopt;
}

// --- connectivity ---------------------------------------------------------------------------

DesktopConnectivity::DesktopConnectivity() = default;

bool DesktopConnectivity::backendLoaded() const {
  if (backendLoaded_) return *backendLoaded_;
  backendLoaded_ = QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
  if (*backendLoaded_) {
    auto* self = const_cast<DesktopConnectivity*>(this);
    QObject::connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, self,
                     [self] { Q_EMIT self->onlineChanged(self->isOnline()); });
  }
  return *backendLoaded_;
}

void DesktopConnectivity::connectNotify(const QMetaMethod& signal) {
  if (signal == QMetaMethod::fromSignal(&vane::Connectivity::onlineChanged)) backendLoaded();
}

bool DesktopConnectivity::isOnline() const {
  if (backendLoaded()) {
    const auto reachability = QNetworkInformation::instance()->reachability();
    if (reachability != QNetworkInformation::Reachability::Unknown) {
      return reachability == QNetworkInformation::Reachability::Online ||
             reachability == QNetworkInformation::Reachability::Site;
    }
  }
  const auto interfaces = QNetworkInterface::allInterfaces();
  return std::any_of(interfaces.begin(), interfaces.end(), [](const QNetworkInterface& interface) {
    const auto flags = interface.flags();
    return flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning) &&
           !flags.testFlag(QNetworkInterface::IsLoopBack) && !interface.addressEntries().isEmpty();
  });
}

// --- locale ---------------------------------------------------------------------------------

QString DesktopSystemLocale::localeName() const { return QLocale::system().bcp47Name(); }

// --- text to speech -------------------------------------------------------------------------

DesktopTextToSpeech::DesktopTextToSpeech() = default;
DesktopTextToSpeech::~DesktopTextToSpeech() = default;

bool DesktopTextToSpeech::available() const { return !QTextToSpeech::availableEngines().isEmpty(); }

DesktopTextToSpeech::QtVoice DesktopTextToSpeech::toQtVoice(double volume, double rate, double pitch) {
  return {std::clamp(volume, 0.0, 1.0), std::clamp((rate - 0.5) * 2.0, -1.0, 1.0),
          pitch > 0 ? std::clamp(std::log2(pitch), -1.0, 1.0) : -1.0};
}

void DesktopTextToSpeech::speak(const QString& text, const QString& localeName) {
  if (!available()) return;
  if (!speech_) {
    speech_ = std::make_unique<QTextToSpeech>();
    applyVoice();
  }
  if (!localeName.isEmpty()) speech_->setLocale(QLocale(localeName));
  speech_->say(text);
}

void DesktopTextToSpeech::stop() {
  if (speech_) speech_->stop();
}

void DesktopTextToSpeech::setVoice(double volume, double rate, double pitch) {
  voice_ = toQtVoice(volume, rate, pitch);
  // Made on the first text: until then the voice waits here.
  if (speech_) applyVoice();
}

void DesktopTextToSpeech::applyVoice() {
  speech_->setVolume(voice_.volume);
  speech_->setRate(voice_.rate);
  speech_->setPitch(voice_.pitch);
}

// --- device identifier ----------------------------------------------------------------------

DesktopDeviceIdentifier::DesktopDeviceIdentifier(QByteArray machineId, QString stateFolder)
    : machineId_(std::move(machineId)), stateFolder_(std::move(stateFolder)) {}

QString DesktopDeviceIdentifier::deviceId() {
  if (!machineId_.isEmpty()) return QString::fromLatin1(machineId_);
  const QString path = QDir(stateFolder_).filePath(QStringLiteral("device_id"));
  QFile existing(path);
  if (existing.open(QIODevice::ReadOnly)) {
    const QString id = QString::fromLatin1(existing.readAll()).trimmed();
    if (!id.isEmpty()) return id;
  }
  const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  QDir().mkpath(stateFolder_);
  QSaveFile file(path);
  // Permissions first, so the identifier is never readable by others; and the write checked
  // before the commit, which in this Qt would otherwise put a truncated file in place.
  if (file.open(QIODevice::WriteOnly) && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
      file.write(id.toLatin1()) == id.size() && file.flush()) {
    file.commit();
  } else {
    file.cancelWriting();
  }
  return id;
}

// --- geolocation ----------------------------------------------------------------------------

DesktopGeolocation::DesktopGeolocation() = default;
DesktopGeolocation::~DesktopGeolocation() = default;

QGeoPositionInfoSource* DesktopGeolocation::source() const {
  if (!sourceTried_) {
    sourceTried_ = true;
    source_.reset(QGeoPositionInfoSource::createDefaultSource(nullptr));
  }
  return source_.get();
}

bool DesktopGeolocation::available() const { return source() != nullptr; }

void DesktopGeolocation::requestPosition(std::function<void(std::optional<vane::GeoPosition>)> done) {
  QGeoPositionInfoSource* positions = source();
  if (!positions) {
    done(std::nullopt);
    return;
  }
  // One answer per request: whichever of the two signals comes first disconnects both.
  auto answered = std::make_shared<QList<QMetaObject::Connection>>();
  auto finish = [answered, done](std::optional<vane::GeoPosition> position) {
    for (const auto& connection : *answered) QObject::disconnect(connection);
    answered->clear();
    done(position);
  };
  answered->append(QObject::connect(positions, &QGeoPositionInfoSource::positionUpdated, positions,
                                    [finish](const QGeoPositionInfo& info) {
                                      vane::GeoPosition position;
                                      position.latitude = info.coordinate().latitude();
                                      position.longitude = info.coordinate().longitude();
                                      if (info.hasAttribute(QGeoPositionInfo::HorizontalAccuracy)) {
                                        position.accuracyMeters = info.attribute(QGeoPositionInfo::HorizontalAccuracy);
                                      }
                                      position.timestamp = info.timestamp();
                                      finish(position);
                                    }));
  answered->append(QObject::connect(positions, &QGeoPositionInfoSource::errorOccurred, positions,
                                    [finish](QGeoPositionInfoSource::Error) { finish(std::nullopt); }));
  positions->requestUpdate();
}

// --- audio recording ------------------------------------------------------------------------

Q_LOGGING_CATEGORY(lcRecorder, "keltrin.host.recorder")

namespace {

// Stops a recorder and waits, at most `limitMs`, until it reports itself stopped: only then is
// its file finished (its index written). False where it failed or did not stop in time.
QCoro::Task<bool> untilStopped(QMediaRecorder* recorder, int limitMs) {
  if (recorder->recorderState() == QMediaRecorder::StoppedState) co_return true;
  FirstAnswer<bool> answer(false, limitMs);
  QObject::connect(recorder, &QMediaRecorder::recorderStateChanged, answer.context(),
                   [&answer](QMediaRecorder::RecorderState state) {
                     if (state == QMediaRecorder::StoppedState) answer.settle(true);
                   });
  QObject::connect(recorder, &QMediaRecorder::errorOccurred, answer.context(), [&answer] { answer.settle(false); });
  QObject::connect(recorder, &QObject::destroyed, answer.context(), [&answer] { answer.settle(false); });
  recorder->stop();
  QFuture<bool> stopped = answer.future();
  co_return co_await stopped;
}

}  // namespace

DesktopAudioRecorder::DesktopAudioRecorder() = default;
DesktopAudioRecorder::~DesktopAudioRecorder() = default;

bool DesktopAudioRecorder::available() const { return !QMediaDevices::audioInputs().isEmpty(); }

void DesktopAudioRecorder::buildCapture() {
  session_ = std::make_unique<QMediaCaptureSession>();
  session_->setAudioInput(new QAudioInput(session_.get()));
  recorder_ = std::make_unique<QMediaRecorder>();
  session_->setRecorder(recorder_.get());
}

void DesktopAudioRecorder::dropCapture() {
  if (!recorder_ || recorder_->recorderState() == QMediaRecorder::StoppedState) {
    recorder_.reset();
    session_.reset();
    return;
  }
  // Qt's recorder, taken apart before it has stopped, waits for its stop in an event loop of its
  // own, for ever where the stop never comes. One that has not stopped is let go of and goes
  // once it has.
  QMediaRecorder* recorder = recorder_.release();
  QMediaCaptureSession* session = session_.release();
  QObject::connect(recorder, &QMediaRecorder::recorderStateChanged, recorder,
                   [recorder, session](QMediaRecorder::RecorderState state) {
                     if (state != QMediaRecorder::StoppedState) return;
                     recorder->deleteLater();
                     session->deleteLater();
                   });
}

QCoro::Task<vane::MediaStart> DesktopAudioRecorder::start(QString path) {
  const QString missing =
      missingMediaElements({"audioconvert", "audioresample", "volume", "encodebin", "autoaudiosrc"});
  if (!missing.isEmpty()) co_return failed(missing);
  if (!available()) co_return failed(QStringLiteral("this computer has no microphone"));
  if (isRecording()) co_return failed(QStringLiteral("a recording is already running"));
  // Voice notes: AAC-LC in an MPEG-4 container (".m4a"), 128 kbit/s, 44.1 kHz, stereo.
  QMediaFormat format(QMediaFormat::MPEG4);
  format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
  if (!format.isSupported(QMediaFormat::Encode)) {
    // Qt then records with a codec GStreamer does have, into the same container: a note in
    // another codec is better than none, but whoever wonders why it is not AAC finds it here.
    [[maybe_unused]] static const bool told = [] {
      qCWarning(lcRecorder).noquote()
          << "GStreamer offers no AAC encoder (Debian's gstreamer1.0-plugins-bad brings voaacenc):"
          << "voice notes are recorded with another codec in their .m4a files";
      return true;
    }();
  }
  requestedPath_ = path;

  // Qt links the encoder into a capture pipeline whose microphone is already streaming; when the
  // microphone hands over sound in the moment before the encoder is ready (a busy machine), the
  // whole capture stays silent for good: the microphone stops, and so does every one opened anew
  // in the same capture. While a start has no sound, its recording is stopped and made again in
  // a capture built anew, until the limit.
  const QDeadlineTimer deadline(kMediaAnswerLimitMs);
  int silentMs = kSilentStartMs;
  for (;;) {
    if (!session_) buildCapture();
    QMediaRecorder* recorder = recorder_.get();
    recorder->setMediaFormat(format);
    recorder->setEncodingMode(QMediaRecorder::ConstantBitRateEncoding);
    recorder->setAudioBitRate(128000);
    recorder->setAudioSampleRate(44100);
    recorder->setAudioChannelCount(2);
    recorder->setOutputLocation(QUrl::fromLocalFile(path));

    // Started means sound is being written: the recorded duration grows. No answer within the
    // wait is silence (an empty answer) while time is left for another try.
    const qint64 remaining = std::max<qint64>(deadline.remainingTime(), 1);
    const bool lastTry = remaining <= silentMs;
    using Answer = std::optional<vane::MediaStart>;
    FirstAnswer<Answer> answer(lastTry ? Answer(failed(QStringLiteral("the recording did not start in time"))) : Answer(),
                               int(std::min<qint64>(remaining, silentMs)));
    QObject::connect(recorder, &QMediaRecorder::durationChanged, answer.context(), [&answer](qint64 duration) {
      if (duration > 0) answer.settle(vane::MediaStart{true, {}});
    });
    QObject::connect(recorder, &QMediaRecorder::errorOccurred, answer.context(),
                     [&answer](QMediaRecorder::Error, const QString& text) { answer.settle(failed(text)); });
    QObject::connect(recorder, &QMediaRecorder::recorderStateChanged, answer.context(),
                     [&answer](QMediaRecorder::RecorderState state) {
                       if (state != QMediaRecorder::StoppedState) return;
                       answer.settle(failed(QStringLiteral("the recording stopped before it started")));
                     });
    QObject::connect(recorder, &QObject::destroyed, answer.context(),
                     [&answer] { answer.settle(failed(QStringLiteral("the recorder was closed"))); });

    recorder->record();
    if (recorder->error() != QMediaRecorder::NoError) answer.settle(failed(recorder->errorString()));
    // The service may be gone after a wait: it is looked at again only while it lives.
    const std::weak_ptr<const bool> alive = alive_;
    QFuture<Answer> outcome = answer.future();
    const Answer started = co_await outcome;
    if (alive.expired()) co_return started.value_or(failed(QStringLiteral("the recorder was closed")));
    if (started && started->started) co_return *started;

    // A recording that failed to start or stayed silent is stopped, and its capture goes with it:
    // nothing of it lingers, nor says it is recording.
    if (recorder_.get() == recorder) {
      const bool stopped = co_await untilStopped(recorder, kStopGraceMs);
      if (alive.expired()) co_return started.value_or(failed(QStringLiteral("the recorder was closed")));
      if (!stopped) qCWarning(lcRecorder) << "a recording that did not start did not stop either: it is let go of";
      if (recorder_.get() == recorder) dropCapture();
    }
    if (started) co_return *started;
    if (deadline.hasExpired()) co_return failed(QStringLiteral("the recording did not start in time"));
    qCInfo(lcRecorder) << "the recording has had no sound yet: it starts again in a capture built anew";
    silentMs += kSilentStepMs;
  }
}

QCoro::Task<std::optional<QString>> DesktopAudioRecorder::stop() {
  if (!isRecording()) co_return std::nullopt;
  QMediaRecorder* recorder = recorder_.get();
  const QString written = recorder->actualLocation().toLocalFile();
  const QString path = requestedPath_;
  const std::weak_ptr<const bool> alive = alive_;
  const bool finished = co_await untilStopped(recorder, kMediaAnswerLimitMs);
  // Each note gets a capture of its own. Qt's recorder reports itself stopped at its file's end,
  // but its pipeline's own end comes a moment later and stops whatever recording the capture
  // runs by then: the next note, started at once. And a recorder that does not stop would say it
  // records for ever, and refuse every later note.
  if (!alive.expired() && recorder_.get() == recorder) dropCapture();
  if (!finished || written.isEmpty() || QFileInfo(written).size() <= 0) co_return std::nullopt;
  // Qt adds the container's own suffix to a name that lacks it ("note.m4a" becomes
  // "note.m4a.mp4"); the caller keeps the path it asked for, so the file goes there.
  if (written != path) {
    QFile::remove(path);
    if (!QFile::rename(written, path)) co_return std::nullopt;
  }
  co_return path;
}

bool DesktopAudioRecorder::isRecording() const {
  return recorder_ && recorder_->recorderState() == QMediaRecorder::RecordingState;
}

// --- restart --------------------------------------------------------------------------------

DesktopAppRestart::DesktopAppRestart(QString program, QStringList arguments)
    : program_(std::move(program)), arguments_(std::move(arguments)) {}

bool DesktopAppRestart::restart() {
  QProcess next;
  next.setProgram(program_);
  next.setArguments(arguments_);
  // This instance still holds its data folder until it has ended: the new one learns whom to
  // wait for.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(kRestartedFromVariable), QString::number(QCoreApplication::applicationPid()));
  next.setProcessEnvironment(environment);
  if (!next.startDetached()) return false;
  QCoreApplication::exit(0);
  return true;
}

// --- URLs -----------------------------------------------------------------------------------

bool DesktopUrlLauncher::canLaunch(const QUrl& url) const {
  return url.isValid() && urlMayBeOpened(url.toEncoded().toStdString());
}

bool DesktopUrlLauncher::launch(const QUrl& url) { return canLaunch(url) && QDesktopServices::openUrl(url); }

}  // namespace host
