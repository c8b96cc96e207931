#include "host/linux/desktop_services.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QAudioOutput>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGeoPositionInfoSource>
#include <QLocale>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaPlayer>
#include <QMediaRecorder>
#include <QNetworkInformation>
#include <QNetworkInterface>
#include <QProcess>
#include <QSaveFile>
#include <QTextToSpeech>
#include <QUuid>

namespace host {

// --- audio playback -------------------------------------------------------------------------

DesktopAudioPlayer::DesktopAudioPlayer() = default;
DesktopAudioPlayer::~DesktopAudioPlayer() = default;

void DesktopAudioPlayer::ensurePlayer() {
  // Made on first use: opening the audio output at start-up would delay it for nothing.
  if (player_) return;
  output_ = std::make_unique<QAudioOutput>();
  output_->setVolume(float(volume_));
  player_ = std::make_unique<QMediaPlayer>();
  player_->setAudioOutput(output_.get());
}

bool DesktopAudioPlayer::play(const QUrl& source) {
  if (!source.isValid()) return false;
  ensurePlayer();
  player_->stop();
  player_->setSource(source);
  player_->play();
  return player_->error() == QMediaPlayer::NoError;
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

DesktopConnectivity::DesktopConnectivity() {
  backendLoaded_ = QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
  if (backendLoaded_) {
    QObject::connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
                     [this] { Q_EMIT onlineChanged(isOnline()); });
  }
}

bool DesktopConnectivity::isOnline() const {
  if (backendLoaded_) {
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

void DesktopTextToSpeech::speak(const QString& text, const QString& localeName) {
  if (!available()) return;
  if (!speech_) speech_ = std::make_unique<QTextToSpeech>();
  if (!localeName.isEmpty()) speech_->setLocale(QLocale(localeName));
  speech_->say(text);
}

void DesktopTextToSpeech::stop() {
  if (speech_) speech_->stop();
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

DesktopAudioRecorder::DesktopAudioRecorder() = default;
DesktopAudioRecorder::~DesktopAudioRecorder() = default;

bool DesktopAudioRecorder::available() const { return !QMediaDevices::audioInputs().isEmpty(); }

bool DesktopAudioRecorder::start(const QString& path) {
  if (!available() || isRecording()) return false;
  if (!session_) {
    session_ = std::make_unique<QMediaCaptureSession>();
    session_->setAudioInput(new QAudioInput(session_.get()));
    recorder_ = std::make_unique<QMediaRecorder>();
    session_->setRecorder(recorder_.get());
  }
  // Voice notes are AAC in an MPEG-4 container (".m4a").
  QMediaFormat format(QMediaFormat::MPEG4);
  format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
  recorder_->setMediaFormat(format);
  recorder_->setOutputLocation(QUrl::fromLocalFile(path));
  recorder_->record();
  return recorder_->error() == QMediaRecorder::NoError;
}

void DesktopAudioRecorder::stop() {
  if (recorder_) recorder_->stop();
}

bool DesktopAudioRecorder::isRecording() const {
  return recorder_ && recorder_->recorderState() == QMediaRecorder::RecordingState;
}

// --- restart --------------------------------------------------------------------------------

DesktopAppRestart::DesktopAppRestart(QString program, QStringList arguments)
    : program_(std::move(program)), arguments_(std::move(arguments)) {}

bool DesktopAppRestart::restart() {
  if (!QProcess::startDetached(program_, arguments_)) return false;
  QCoreApplication::exit(0);
  return true;
}

// --- URLs -----------------------------------------------------------------------------------

bool DesktopUrlLauncher::canLaunch(const QUrl& url) const {
  static const QSet<QString> allowed = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto")};
  if (!url.isValid() || !allowed.contains(url.scheme().toLower())) return false;
  // A web address must name a host; "https:foo" is not one.
  return url.scheme().compare(QStringLiteral("mailto"), Qt::CaseInsensitive) == 0 || !url.host().isEmpty();
}

bool DesktopUrlLauncher::launch(const QUrl& url) { return canLaunch(url) && QDesktopServices::openUrl(url); }

}  // namespace host
