/*
 * Drives a QMediaPlayer behind the VideoPlayer interface: open() sets a local file as the source
 * and suspends on the player's status signal until the file is loaded, fails or stays silent too
 * long. Playback, metadata and frame size changes all come out as the one stateChanged signal,
 * which tells a listener to read the getters again. The output kept by setVideoOutput() also
 * serves aspectRatio() as a second source for the picture's size.
 */
#include "guard_tour_feature/services/qt_video_player.h"

#include <QMediaMetaData>
#include <QSize>
#include <QUrl>
#include <QVideoSink>

#include <qcoro/qcorosignal.h>

#include <chrono>
#include <utility>

namespace gt {

QtVideoPlayer::QtVideoPlayer(SoundOutputCheck soundOutput, QObject* parent)
    : VideoPlayer(parent), soundOutput_(std::move(soundOutput)) {
  connect(&player_, &QMediaPlayer::playbackStateChanged, this, &VideoPlayer::stateChanged);
  connect(&player_, &QMediaPlayer::metaDataChanged, this, &VideoPlayer::stateChanged);
}

QCoro::Task<void> QtVideoPlayer::open(QString path) {
  if (!audio_ && (!soundOutput_ || soundOutput_().started)) {
    audio_ = std::make_unique<QAudioOutput>();
    player_.setAudioOutput(audio_.get());
  }
  player_.setSource(QUrl::fromLocalFile(path));
  // The status is read before each wait, so a load that ended inside setSource() is not missed.
  // The time-out below starts anew with every status change.
  for (;;) {
    switch (player_.mediaStatus()) {
      case QMediaPlayer::LoadedMedia:
      case QMediaPlayer::BufferingMedia:
      case QMediaPlayer::BufferedMedia:
        // Paused rather than stopped: the first picture shows before anything plays.
        player_.pause();
        co_return;
      case QMediaPlayer::InvalidMedia:
        throw VideoFailure("the video cannot be played: " + player_.errorString().toStdString());
      case QMediaPlayer::NoMedia:
        if (player_.error() != QMediaPlayer::NoError) {
          throw VideoFailure("the video cannot be played: " + player_.errorString().toStdString());
        }
        break;
      default:
        break;
    }
    // A player that neither loads nor fails in this long will not.
    const auto changed =
        co_await qCoro(&player_, &QMediaPlayer::mediaStatusChanged, std::chrono::seconds(20));
    if (!changed) throw VideoFailure("the video did not open in time");
  }
}

double QtVideoPlayer::aspectRatio() const {
  QSize size = player_.metaData().value(QMediaMetaData::Resolution).toSize();
  // Until the metadata names a resolution, the sink's frame size stands in. 1920 by 1080 gives
  // about 1.78; 0.0 means the size is not known.
  if (auto* sink = qobject_cast<QVideoSink*>(output_.data()); sink && size.isEmpty()) size = sink->videoSize();
  return size.isEmpty() ? 0.0 : double(size.width()) / size.height();
}

void QtVideoPlayer::setVideoOutput(QObject* output) {
  output_ = output;
  if (auto* sink = qobject_cast<QVideoSink*>(output)) {
    player_.setVideoSink(sink);
    // A unique connection keeps one frame size change from being signalled twice when the same
    // sink is set again.
    connect(sink, &QVideoSink::videoSizeChanged, this, &VideoPlayer::stateChanged, Qt::UniqueConnection);
  } else {
    player_.setVideoOutput(output);
  }
}

void QtVideoPlayer::close() {
  player_.stop();
  player_.setSource(QUrl());
}

}  // namespace gt
