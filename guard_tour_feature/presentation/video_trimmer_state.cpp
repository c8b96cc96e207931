#include "guard_tour_feature/presentation/video_trimmer_state.h"

#include <QFile>

#include <chrono>
#include <exception>

#include "guard_tour_feature/core/config/guard_tour_strings.h"
#include "guard_tour_feature/helpers/detached_task.h"
#include "guard_tour_feature/helpers/guard_tour_errors.h"
#include "guard_tour_feature/helpers/guard_tour_log.h"
#include "guard_tour_feature/presentation/video_trim_timeline.h"

namespace gt {

namespace tl = trim_timeline;

VideoTrimmerState::VideoTrimmerState(Collaborators collaborators, QObject* parent)
    : QObject(parent), collaborators_(std::move(collaborators)), loading_(true) {
  if (!collaborators_.clock) collaborators_.clock = std::make_shared<SystemGuardTourClock>();
}

VideoTrimmerState::~VideoTrimmerState() {
  // The tick ends at its next turn (it holds only a guarded pointer); a running cut is stopped and
  // its waiting coroutine finds the screen gone.
  if (collaborators_.player) {
    disconnect(collaborators_.player.get(), nullptr, this, nullptr);
    collaborators_.player->close();
  }
  if (collaborators_.trimmer) collaborators_.trimmer->clearCache();
}

void VideoTrimmerState::open(const QString& videoPath, const QString& languageCode) {
  videoPath_ = videoPath;
  languageCode_ = languageCode;
  Q_EMIT changed();
  runDetached(initialize(videoPath));
}

void VideoTrimmerState::fail(const QString& message, const QString& languageCode) {
  languageCode_ = languageCode;
  loading_ = false;
  loadError_ = message;
  Q_EMIT changed();
}

QCoro::Task<void> VideoTrimmerState::initialize(QString path) {
  QPointer<VideoTrimmerState> self(this);
  // The collaborators live as long as this coroutine, whatever happens to the screen.
  const Collaborators collaborators = collaborators_;
  QString failure;
  try {
    co_await collaborators.trimmer->load(path);
    co_await collaborators.player->open(path);
  } catch (...) {
    // The error view shows what failed, in the failure's own words (no ffmpeg on this reader, a
    // file the player cannot read, ...).
    failure = errorText(std::current_exception());
    qCWarning(lcGuardTour).noquote() << QStringLiteral("VideoTrimmer: cannot open ") + path + QStringLiteral(": ") + failure;
    if (failure.isEmpty()) failure = self ? self->text("gt_video_open_failed") : QString();
  }
  if (!self) co_return;
  loading_ = false;
  if (!failure.isEmpty()) {
    loadError_ = failure;
    Q_EMIT changed();
    co_return;
  }
  connect(collaborators.player.get(), &VideoPlayer::stateChanged, this, &VideoTrimmerState::onPlayerStateChanged);
  opened_ = true;
  durationMs_ = collaborators.player->durationMs();
  trimStartMs_ = 0;
  positionMs_ = 0;
  trimEndMs_ = durationMs_;
  // A video without length offers nothing to trim: the error view lets the guard leave.
  if (durationMs_ <= 0) loadError_ = text("gt_trim_no_length");
  Q_EMIT changed();
  if (durationMs_ > 0) runDetached(followPlayer(self, collaborators.clock));
}

QCoro::Task<void> VideoTrimmerState::followPlayer(QPointer<VideoTrimmerState> self,
                                                  std::shared_ptr<GuardTourClock> clock) {
  while (self) {
    co_await clock->sleep(std::chrono::milliseconds(100));
    if (!self) co_return;
    self->syncPosition();
  }
}

void VideoTrimmerState::syncPosition() {
  if (!opened_ || scrubbing_) return;
  VideoPlayer& player = *collaborators_.player;
  const qint64 position = player.positionMs();
  if (player.isPlaying() && position >= trimEndMs_) {
    // Playback goes on from the start: the kept range plays in a loop.
    player.seek(trimStartMs_);
  } else if (position != positionMs_) {
    positionMs_ = position;
    Q_EMIT changed();
  }
}

void VideoTrimmerState::onPlayerStateChanged() {
  playing_ = opened_ && collaborators_.player->isPlaying();
  // The picture's shape may have become known too.
  Q_EMIT changed();
}

void VideoTrimmerState::togglePlayback() {
  if (!opened_) return;
  VideoPlayer& player = *collaborators_.player;
  if (player.isPlaying()) {
    player.pause();
    return;
  }
  const qint64 position = player.positionMs();
  if (position < trimStartMs_ || position >= trimEndMs_) player.seek(trimStartMs_);
  player.play();
}

void VideoTrimmerState::skipToStart() {
  if (!opened_) return;
  collaborators_.player->seek(trimStartMs_);
  positionMs_ = trimStartMs_;
  Q_EMIT changed();
}

void VideoTrimmerState::skipToEnd() {
  if (!opened_) return;
  const qint64 target = tl::skipToEndTarget(trimStartMs_, trimEndMs_);
  collaborators_.player->seek(target);
  positionMs_ = target;
  Q_EMIT changed();
}

void VideoTrimmerState::moveStartHandle(double dx) {
  if (exporting_ || durationMs_ <= 0 || trackWidth_ <= 0) return;
  trimStartMs_ = tl::dragStart(startX(), endX(), dx, durationMs_, trackWidth_);
  Q_EMIT changed();
}

void VideoTrimmerState::moveEndHandle(double dx) {
  if (exporting_ || durationMs_ <= 0 || trackWidth_ <= 0) return;
  trimEndMs_ = tl::dragEnd(startX(), endX(), dx, durationMs_, trackWidth_);
  Q_EMIT changed();
}

void VideoTrimmerState::handleDragEnded() {
  if (opened_) collaborators_.player->seek(trimStartMs_);
}

void VideoTrimmerState::beginScrub() {
  if (exporting_) return;
  wasPlayingBeforeScrub_ = opened_ && collaborators_.player->isPlaying();
  if (wasPlayingBeforeScrub_) collaborators_.player->pause();
  scrubbing_ = true;
}

void VideoTrimmerState::moveScrub(double dx) {
  if (exporting_ || durationMs_ <= 0 || trackWidth_ <= 0) return;
  const qint64 time = tl::dragPlayhead(playheadX(), startX(), endX(), dx, durationMs_, trackWidth_);
  if (opened_) collaborators_.player->seek(time);
  positionMs_ = time;
  Q_EMIT changed();
}

void VideoTrimmerState::endScrub() {
  // A drag that outlasts the start of a cut still lets the playhead follow the player afterwards;
  // only the playback it paused stays paused (the cut wants the player paused).
  scrubbing_ = false;
  if (wasPlayingBeforeScrub_ && opened_ && !exporting_) collaborators_.player->play();
  wasPlayingBeforeScrub_ = false;
}

void VideoTrimmerState::exportTrim() {
  if (exporting_ || closed_ || !opened_ || durationMs_ <= 0) return;
  runDetached(runExport());
}

QCoro::Task<void> VideoTrimmerState::runExport() {
  QPointer<VideoTrimmerState> self(this);
  const Collaborators collaborators = collaborators_;
  const QString given = videoPath_;
  collaborators.player->pause();
  exporting_ = true;
  Q_EMIT changed();
  std::optional<QString> path;
  std::exception_ptr failure;
  try {
    path = co_await collaborators.trimmer->trim(trimStartMs_, trimEndMs_);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || self->closed_) {
    // The screen was closed during the cut, with the video as it was given: nobody takes the cut.
    if (path && *path != given) QFile::remove(*path);
    co_return;
  }
  if (!failure) {
    close(path ? QVariant(*path) : QVariant());
    co_return;
  }
  qCWarning(lcGuardTour).noquote() << QStringLiteral("VideoTrimmer: the cut failed: ") + errorText(failure);
  exporting_ = false;
  Q_EMIT changed();
  Q_EMIT messageRequested(text("gt_trim_error") + QStringLiteral(": ") + trimFailureText(failure));
}

void VideoTrimmerState::useOriginal() {
  if (exporting_) return;
  close(videoPath_);
}

void VideoTrimmerState::closeTrimmer() {
  // The close button works while a cut runs: the cut stops, and the video goes back as given.
  if (exporting_ && collaborators_.trimmer) collaborators_.trimmer->clearCache();
  close(videoPath_);
}

void VideoTrimmerState::goBack() { close(QVariant()); }

void VideoTrimmerState::close(const QVariant& result) {
  if (closed_) return;
  closed_ = true;
  Q_EMIT closed(result);
}

QString VideoTrimmerState::trimFailureText(const std::exception_ptr& failure) const {
  // The failure's own words; the fixed text only for a failure that has none.
  const QString own = errorText(failure);
  return own.isEmpty() ? text("gt_trim_cut_failed") : own;
}

QString VideoTrimmerState::text(const char* key) const {
  return GuardTourStrings::get(languageCode_, QString::fromLatin1(key));
}

QString VideoTrimmerState::view() const {
  if (loading_) return QStringLiteral("loading");
  return loadError_.isEmpty() ? QStringLiteral("trimmer") : QStringLiteral("error");
}

double VideoTrimmerState::aspectRatio() const {
  const double ratio = opened_ ? collaborators_.player->aspectRatio() : 0.0;
  return ratio > 0 ? ratio : 16.0 / 9.0;
}

void VideoTrimmerState::setTrackWidth(double width) {
  if (qFuzzyCompare(width + 1, trackWidth_ + 1)) return;
  trackWidth_ = width;
  Q_EMIT changed();
}

double VideoTrimmerState::startX() const { return tl::xOf(trimStartMs_, durationMs_, trackWidth_); }
double VideoTrimmerState::endX() const { return tl::xOf(trimEndMs_, durationMs_, trackWidth_); }

double VideoTrimmerState::playheadX() const {
  return tl::playheadX(positionMs_, trimStartMs_, trimEndMs_, durationMs_, trackWidth_);
}

bool VideoTrimmerState::playheadShown() const {
  const double x = playheadX();
  return x >= startX() && x <= endX();
}

QString VideoTrimmerState::startLabel() const { return tl::formatTime(trimStartMs_); }
QString VideoTrimmerState::endLabel() const { return tl::formatTime(trimEndMs_); }
QString VideoTrimmerState::elapsedLabel() const {
  return tl::formatTime(tl::timeInRange(positionMs_, trimStartMs_, trimEndMs_));
}
QString VideoTrimmerState::keptLabel() const { return tl::formatTime(trimEndMs_ - trimStartMs_); }
QString VideoTrimmerState::totalLabel() const { return tl::formatTime(durationMs_); }

QVariantMap VideoTrimmerState::texts() const {
  return {{QStringLiteral("title"), text("gt_trim_video")},
          {QStringLiteral("skip"), text("gt_skip_trim")},
          {QStringLiteral("save"), text("gt_save_trim")},
          // The error view's button reads the same in every language.
          {QStringLiteral("goBack"), QStringLiteral("Go Back")}};
}

void VideoTrimmerState::setVideoOutput(QObject* output) {
  if (videoOutput_ == output) return;
  videoOutput_ = output;
  if (collaborators_.player) collaborators_.player->setVideoOutput(output);
  Q_EMIT changed();
}

}  // namespace gt
