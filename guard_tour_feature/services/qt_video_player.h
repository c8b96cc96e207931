#pragma once

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QPointer>

#include "guard_tour_feature/core/interfaces/video_player.h"

namespace gt {

// The video player over Qt Multimedia's QMediaPlayer. Its picture goes to a QVideoSink, which a
// painted item draws (a VideoOutput draws nothing under the software scene graph); its sound goes
// to the system's output. UI thread only.
class QtVideoPlayer final : public VideoPlayer {
  Q_OBJECT

 public:
  explicit QtVideoPlayer(QObject* parent = nullptr);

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
  QAudioOutput audio_;
  QMediaPlayer player_;
  QPointer<QObject> output_;
};

}  // namespace gt
