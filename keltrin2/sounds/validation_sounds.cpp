/*
 * Decides what a reader result sounds like and what is said after it. The latest announced profile
 * is kept from a stream subscription; its sound list maps the result kind to a sound number, which
 * leads to a built-in asset or the profile's own Base64 sound, both played by MediaPlayer. If the
 * profile has speech on, a fixed text for the kind follows after a delay, whether or not a sound
 * was played.
 */
#include "keltrin2/sounds/validation_sounds.h"

#include <QStringList>

#include <qcoro/qcorotimer.h>

#include "keltrin2/helpers/platform_plugins.h"
#include "keltrin2/sounds/media_player.h"
#include "ktr_server_sync/reader_profile/reader_profile_change_stream.h"
#include "vane/platform_services.h"

namespace ktr {

namespace {

const QString kSuccess = QStringLiteral("assets/sounds/success.wav");
const QString kFailure = QStringLiteral("assets/sounds/failure.wav");
const QString kError = QStringLiteral("assets/sounds/error.wav");
const QString kBeep = QStringLiteral("assets/sounds/beep.ogg");
// In the scales of vane::TextToSpeech::setVoice.
constexpr double kSpeechVolume = 1.0;
constexpr double kSpeechRate = 0.5;
constexpr double kSpeechPitch = 1.0;

bool isResultKind(int kind) { return kind >= 1 && kind <= 4; }

// The built-in sound of a sound number; empty for numbers without one.
QString builtInSound(int number) {
  switch (number) {
    case 1:
    case 4:
      return kSuccess;
    case 2:
      return kFailure;
    case 3:
      return kError;
    default:
      return {};
  }
}

}  // namespace

ValidationSounds& ValidationSounds::instance() {
  static ValidationSounds sounds;
  return sounds;
}

ValidationSounds::ValidationSounds() { reset(); }

void ValidationSounds::reset() {
  profile_ = ReaderProfileModel();
  profileChanges_ = ReaderProfileChangeStream::instance().readerProfileChangeStream().listen(
      [this](const ReaderProfileModel& profile) { profile_ = profile; });
  // Tests that want a shorter delay have to set it after reset().
  speechDelay_ = std::chrono::milliseconds(1000);
}

QString ValidationSounds::spokenText(int kind) {
  switch (kind) {
    case 1:
      return QStringLiteral("Entry Granted");
    case 2:
      return QStringLiteral("Access Denied");
    case 3:
      return QStringLiteral("User Not Found");
    case 4:
      return QStringLiteral("Exit Granted");
    default:
      return {};
  }
}

// With "1;2;7", kind 3 gives 7, while kind 4 lies past the end and gives 4. An entry that is not a
// number, even an empty one between two semicolons, also falls back to the kind.
int ValidationSounds::soundNumberFor(const QString& soundList, int kind) {
  const QStringList entries = soundList.split(QLatin1Char(';'));
  if (kind < 1 || kind > entries.size()) return kind;
  bool ok = false;
  const int number = entries[kind - 1].trimmed().toInt(&ok);
  return ok ? number : kind;
}

QCoro::Task<void> ValidationSounds::playReaderValidationSound(int kind) {
  if (!isResultKind(kind)) co_return;
  // A copy: a profile announced while the text waits must not change what this result says.
  const ReaderProfileModel profile = profile_;
  if (profile.readerValidationSounds().isEmpty()) {
    MediaPlayer::instance().playAudio(builtInSound(kind));
  } else {
    // setSound() reads the member profile, not the copy; the two agree because nothing has been
    // awaited yet. Keep this before the co_await.
    setSound(soundNumberFor(profile.readerValidationSounds(), kind), kind);
  }
  if (profile.enableValidationTts()) co_await speakAfterDelay(spokenText(kind));
}

// Number 0 stands for the profile's own sound for this kind. Another number without a built-in
// sound plays nothing and does not fall back to the custom one.
void ValidationSounds::setSound(int number, int kind) {
  if (number != 0) {
    const QString sound = builtInSound(number);
    if (!sound.isEmpty()) MediaPlayer::instance().playAudio(sound);
    return;
  }
  QString custom;
  switch (kind) {
    case 1:
      custom = profile_.customAccessGrantedSound();
      break;
    case 2:
      custom = profile_.customAccessDeniedSound();
      break;
    case 3:
      custom = profile_.customUserNotFoundSound();
      break;
    case 4:
      custom = profile_.customExitGrantedSound();
      break;
    default:
      break;
  }
  // A profile without a custom sound is a silent choice; passed on, the empty text would be logged
  // as a playback error.
  if (!custom.isEmpty()) MediaPlayer::instance().playBase64Audio(custom);
}

QCoro::Task<void> ValidationSounds::playBeepSound() {
  // Read before the wait, so a profile announced meanwhile does not change whether this beep is
  // spoken.
  const bool speak = profile_.enableValidationTts();
  MediaPlayer::instance().playAudio(kBeep);
  if (speak) co_await speakAfterDelay(QStringLiteral("Beep"));
}

QCoro::Task<void> ValidationSounds::speakAfterDelay(QString text) {
  // The text is a by-value parameter and so survives the sleep in the coroutine's frame. The
  // speech service is looked up only afterwards, so one replaced during the wait is the one that
  // speaks.
  co_await QCoro::sleepFor(speechDelay_);
  // Spoken in the engine's own language at full volume, normal pace and pitch; a machine without
  // speech stays silent. The voice is set before each text: the engine is the host's, which may
  // be replaced.
  if (const auto speech = PlatformPlugins::get<vane::TextToSpeech>(); speech && speech->available()) {
    speech->setVoice(kSpeechVolume, kSpeechRate, kSpeechPitch);
    speech->speak(text, QString());
  }
}

}  // namespace ktr
