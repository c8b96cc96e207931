/*
 * Turns an asset path or Base64 text into a file on disk and hands it to the platform's playback
 * service without waiting for it. Both ways of playing fetch the service on first use and end in
 * one private call, whose coroutine brings the outcome back to the singleton. The error logged
 * last is remembered there, so the same failure repeated stays quiet.
 */
#include "keltrin2/sounds/media_player.h"

#include <QByteArray>
#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryFile>
#include <QUrl>

#include "keltrin2/common/app_assets.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "vane/platform_services.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcMediaPlayer, "keltrin.app.sounds")

namespace {

// Waits for the playback to start and has the player note how it went; nobody waits for this.
QCoro::Task<void> reportStart(QCoro::Task<vane::MediaStart> starting) {
  const vane::MediaStart started = co_await std::move(starting);
  MediaPlayer::instance().noteStart(started);
}

}  // namespace

MediaPlayer& MediaPlayer::instance() {
  static MediaPlayer player;
  return player;
}

MediaPlayer::MediaPlayer() = default;
MediaPlayer::~MediaPlayer() = default;

void MediaPlayer::reset() {
  player_.reset();
  initialized_ = false;
  customSound_.reset();
  repeatedError_.clear();
}

void MediaPlayer::init() {
  if (initialized_) return;
  player_ = PlatformPlugins::get<vane::AudioPlayer>();
  // Set even when no service was found: one installed later is not picked up before reset().
  initialized_ = true;
}

void MediaPlayer::prepare() { soundOutput(); }

vane::MediaStart MediaPlayer::soundOutput() {
  init();
  if (!player_) return {false, QStringLiteral("there is no playback service")};
  const vane::MediaStart ready = player_->prepare();
  noteStart(ready);
  return ready;
}

void MediaPlayer::noteStart(const vane::MediaStart& start) {
  if (start.started) {
    repeatedError_.clear();
    return;
  }
  // Errors A, A, B, A give three lines: the second A matches the stored text, then B replaces it,
  // so the last A counts as new.
  if (start.error == repeatedError_) return;
  repeatedError_ = start.error;
  qCWarning(lcMediaPlayer).noquote() << "Playback error:" << start.error;
}

void MediaPlayer::playAudio(const QString& assetPath) {
  init();
  const QString file = AppAssets::path(assetPath);
  if (file.isEmpty() || !QFile::exists(file)) {
    qCWarning(lcMediaPlayer).noquote() << "Playback error: no asset" << assetPath;
    return;
  }
  play(file);
}

void MediaPlayer::playBase64Audio(const QString& base64) {
  init();
  const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.isEmpty()) {
    qCWarning(lcMediaPlayer).noquote() << "Playback error: the custom sound is not Base64 audio";
    return;
  }
  // The playback service plays files; the server's sound is AMR, which the name tells it.
  auto file = std::make_unique<QTemporaryFile>(QDir::temp().filePath(QStringLiteral("keltrin_sound_XXXXXX.amr")));
  if (!file->open() || file->write(decoded.decoded) != decoded.decoded.size() || !file->flush()) {
    qCWarning(lcMediaPlayer).noquote() << "Playback error:" << file->errorString();
    return;
  }
  play(file->fileName());
  // Assigned only after play(): this deletes the previous temporary file, which the sound still
  // playing may need until the new one replaces it.
  customSound_ = std::move(file);
}

void MediaPlayer::play(const QString& file) {
  if (!player_) return;
  // Returns at once: the result screen does not wait for its sound.
  QCoro::Task<void> reporting = reportStart(player_->play(QUrl::fromLocalFile(file)));
  // Dropping a QCoro task does not cancel it; the report still reaches noteStart().
  Q_UNUSED(reporting);
}

}  // namespace ktr
