#pragma once

#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "guard_tour_feature/core/interfaces/guard_tour_clock.h"
#include "guard_tour_feature/core/interfaces/video_player.h"
#include "guard_tour_feature/core/interfaces/video_trimmer.h"

namespace gt::testing {

// A player whose clock the test moves: advance() plays on by that much while it plays. Records
// the calls a screen makes of it.
class FakeVideoPlayer final : public VideoPlayer {
 public:
  QCoro::Task<void> open(QString path) override {
    calls << QStringLiteral("open ") + path;
    if (openFailure) throw VideoFailure(openFailure->toStdString());
    co_return;
  }
  qint64 durationMs() const override { return duration; }
  qint64 positionMs() const override { return position; }
  bool isPlaying() const override { return playing; }
  double aspectRatio() const override { return ratio; }
  void play() override {
    calls << QStringLiteral("play");
    setPlaying(true);
  }
  void pause() override {
    calls << QStringLiteral("pause");
    setPlaying(false);
  }
  void seek(qint64 to) override {
    calls << QStringLiteral("seek ") + QString::number(to);
    position = to;
  }
  void setVideoOutput(QObject* output) override { videoOutput = output; }
  void close() override { calls << QStringLiteral("close"); }

  void advance(qint64 ms) {
    if (playing) position = std::min(position + ms, duration);
  }

  qint64 duration = 3000;
  qint64 position = 0;
  bool playing = false;
  double ratio = 16.0 / 9.0;
  std::optional<QString> openFailure;
  QObject* videoOutput = nullptr;
  QStringList calls;

 private:
  void setPlaying(bool value) {
    if (std::exchange(playing, value) != value) Q_EMIT stateChanged();
  }
};

// A trimmer that records the cut it was asked for and answers with the scripted path or failure,
// at once or after a delay on the test's clock.
class FakeVideoTrimmer final : public VideoTrimmer {
 public:
  QCoro::Task<void> load(QString path) override {
    loaded = path;
    co_return;
  }
  QCoro::Task<std::optional<QString>> trim(qint64 startMs, qint64 endMs) override {
    cuts << qMakePair(startMs, endMs);
    if (clock) co_await clock->sleep(delay);
    if (failure) throw VideoTrimFailure(*failure, failureText);
    co_return result;
  }
  void clearCache() override { ++cacheClears; }

  QString loaded;
  QList<QPair<qint64, qint64>> cuts;
  std::optional<QString> result;
  std::optional<VideoTrimFailure::Reason> failure;
  QString failureText = QStringLiteral("scripted");
  // With a clock, each cut takes `delay` of its time.
  std::shared_ptr<GuardTourClock> clock;
  std::chrono::milliseconds delay{0};
  int cacheClears = 0;
};

}  // namespace gt::testing
