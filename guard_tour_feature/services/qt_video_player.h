#pragma once

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QPointer>

#include <memory>

#include "guard_tour_feature/core/interfaces/sound_output.h"
#include "guard_tour_feature/core/interfaces/video_player.h"

namespace gt {

// The video player over Qt Multimedia's QMediaPlayer. Its picture goes to a QVideoSink, which a
// painted item draws (a VideoOutput draws nothing under the software scene graph); its sound goes
// to the system's output where `soundOutput` says sounds can play, and nowhere otherwise: the
// picture plays all the same, and nothing looks for a sound system that is not there. UI thread
// only.
class QtVideoPlayer final : public VideoPlayer {
  Q_OBJECT

 public:
  explicit QtVideoPlayer(SoundOutputCheck soundOutput = {}, QObject* parent = nullptr);

  QCoro::Task<void> open(QString path) override;
  qint64 durationMs() const override { return player_.duration(); }
  qint64 positionMs() const override { return player_.position(); }
  bool isPlaying() const override { return player_.playbackState() == QMediaPlayer::PlayingState; }
  double aspectRatio() const override;
  void play() override { player_.play(); }
  void pause() override { player_.pause(); }
  void seek(qint64 positionMs) override { player_.setPosition(positionMs); }
  void setVideoOutput(QObject* output) override;
  void close() override;

 private:
  SoundOutputCheck soundOutput_;
  // Made at the first open where sounds can play; it outlives the player, which lets go of it.
  std::unique_ptr<QAudioOutput> audio_;
  QMediaPlayer player_;
  QPointer<QObject> output_;
};

}  // namespace gt
