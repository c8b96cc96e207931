/*
 * Plays one local audio file at a time through a QMediaPlayer that play() creates on demand; until
 * then pause() and stop() do nothing, and resume() and seek() return false. play() starts the
 * file, then watches the player until it really plays, reports an error or ten seconds pass.
 * Duration, position and end of media are passed on as the interface's own signals.
 */
#include "guard_tour_feature/services/voice_note_player.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorosignal.h>

#include <chrono>
#include <utility>

namespace gt {

QtVoiceNotePlayer::QtVoiceNotePlayer(SoundOutputCheck soundOutput, QObject* parent)
    : VoiceNotePlayer(parent), soundOutput_(std::move(soundOutput)) {}

QtVoiceNotePlayer::~QtVoiceNotePlayer() {
  if (!player_) return;
  player_->stop();
  // The player lets go of its output before the output goes.
  player_.reset();
}

QMediaPlayer* QtVoiceNotePlayer::player() {
  if (player_) return player_.get();
  // Asked again at each play() while there is no player, so a refusal now does not rule out a
  // later note.
  if (soundOutput_ && !soundOutput_().started) return nullptr;
  output_ = std::make_unique<QAudioOutput>();
  player_ = std::make_unique<QMediaPlayer>();
  player_->setAudioOutput(output_.get());
  connect(player_.get(), &QMediaPlayer::durationChanged, this, &VoiceNotePlayer::durationChanged);
  connect(player_.get(), &QMediaPlayer::positionChanged, this, &VoiceNotePlayer::positionChanged);
  connect(player_.get(), &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
    if (status == QMediaPlayer::EndOfMedia) Q_EMIT completed();
  });
  return player_.get();
}

QCoro::Task<bool> QtVoiceNotePlayer::play(QString path) {
  QMediaPlayer* player = this->player();
  if (!player) co_return false;
  player->stop();
  // Clearing the source makes the assignment below a change even when the path that failed is
  // tried again.
  if (player->error() != QMediaPlayer::NoError) player->setSource(QUrl());
  player->setSource(QUrl::fromLocalFile(path));
  player->play();
  // The player may be destroyed while this coroutine is suspended; the guarded pointer is then
  // null and the answer is false.
  const QPointer<QMediaPlayer> still(player);
  // Playing, or an error, whichever comes first; a file that never gets going counts as failed.
  QTimer giveUp;
  giveUp.setSingleShot(true);
  giveUp.start(std::chrono::seconds(10));
  while (still && still->error() == QMediaPlayer::NoError && still->playbackState() != QMediaPlayer::PlayingState &&
         giveUp.isActive()) {
    // The short time-out wakes the loop to look at the error and the deadline even when the
    // playback state never changes.
    co_await qCoro(still.data(), &QMediaPlayer::playbackStateChanged, std::chrono::milliseconds(200));
  }
  co_return still && still->error() == QMediaPlayer::NoError && still->playbackState() == QMediaPlayer::PlayingState;
}

void QtVoiceNotePlayer::pause() {
  if (player_) player_->pause();
}

bool QtVoiceNotePlayer::resume() {
  if (!player_ || player_->source().isEmpty() || player_->error() != QMediaPlayer::NoError) return false;
  player_->play();
  return player_->error() == QMediaPlayer::NoError;
}

void QtVoiceNotePlayer::stop() {
  if (player_) player_->stop();
}

bool QtVoiceNotePlayer::seek(qint64 positionMs) {
  if (!player_ || player_->source().isEmpty() || !player_->isSeekable()) return false;
  player_->setPosition(positionMs);
  return true;
}

}  // namespace gt
