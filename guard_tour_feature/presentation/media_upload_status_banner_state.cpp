/*
 * Turns the worker's status snapshots into the open flag and the texts of the upload strip.
 * onSnapshot() stores each snapshot, notices when work has just finished and starts the timer that
 * ends the "all done" message. The texts are not stored: each getter derives them from tile(),
 * which reads the latest snapshot and the allDone_ flag. So whatever changes one of these has to
 * emit changed() afterwards.
 */
#include "guard_tour_feature/presentation/media_upload_status_banner_state.h"

#include "guard_tour_feature/core/config/guard_tour_strings.h"

namespace gt {

MediaUploadStatusBannerState::MediaUploadStatusBannerState(QObject* parent) : QObject(parent) {
  allDoneTimer_.setSingleShot(true);
  allDoneTimer_.setInterval(kAllDoneMs);
  connect(&allDoneTimer_, &QTimer::timeout, this, &MediaUploadStatusBannerState::onAllDoneElapsed);
}

void MediaUploadStatusBannerState::setWorker(std::shared_ptr<IncidentMediaOutboxWorker> worker) {
  if (worker == worker_) return;
  const bool first = !worker_;
  // The old subscription ends before its worker is replaced, so a snapshot of the former worker
  // cannot overwrite the one taken from the new worker below.
  subscription_.cancel();
  worker_ = std::move(worker);
  snapshot_ = worker_ ? worker_->currentSnapshot() : OutboxStatusSnapshot{};
  if (worker_) {
    subscription_ = worker_->statusSnapshotStream().listen([this](const OutboxStatusSnapshot& next) { onSnapshot(next); });
  }
  // A banner made while uploads run is open at once; another worker keeps the strip as it is
  // until its next snapshot.
  if (first) setOpen(shouldShow(snapshot_));
  Q_EMIT changed();
}

void MediaUploadStatusBannerState::setWorkerHandle(QObject* handle) {
  if (handle == handle_) return;
  // Null or an object of another type yields no worker, which resets the snapshot to a default
  // one. The handle itself is kept as a plain pointer, while the worker is held through a shared
  // pointer of its own.
  auto* typed = qobject_cast<OutboxWorkerHandle*>(handle);
  setWorker(typed ? typed->worker() : nullptr);
  handle_ = handle;
  Q_EMIT workerChanged();
}

void MediaUploadStatusBannerState::setLanguageCode(const QString& code) {
  if (code == languageCode_) return;
  languageCode_ = code;
  Q_EMIT changed();
}

bool MediaUploadStatusBannerState::shouldShow(const OutboxStatusSnapshot& snapshot) {
  if (snapshot.status == OutboxWorkerStatus::stopped) return false;
  // Orphaned items alone also open the strip, although tile() has no kind for them and returns an
  // empty text unless the worker is paused or uploading.
  return snapshot.queued + snapshot.failed + snapshot.uploading > 0 || snapshot.failed > 0 || snapshot.orphaned > 0;
}

// Counting code points rather than UTF-16 units keeps the cut from splitting a surrogate pair; an
// emoji outside the basic plane counts as one.
QString MediaUploadStatusBannerState::truncate(const QString& text, int maximum) {
  const QList<uint> points = text.toUcs4();
  if (points.size() <= maximum) return text;
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), maximum - 1) + QChar(0x2026);
}

void MediaUploadStatusBannerState::onSnapshot(const OutboxStatusSnapshot& snapshot) {
  // Has to be read before snapshot_ is overwritten: the message belongs to the change from some
  // work to none, so a worker that was idle all along does not announce completion.
  const bool hadWork = snapshot_.queued + snapshot_.failed + snapshot_.uploading > 0;
  snapshot_ = snapshot;
  if (hadWork && snapshot.allDone() && snapshot.failed == 0 && snapshot.orphaned == 0) showAllDoneBriefly();
  // With nothing left to upload shouldShow() is false, and only allDone_ holds the strip open
  // until the timer ends.
  setOpen(shouldShow(snapshot_) || allDone_);
  Q_EMIT changed();
}

void MediaUploadStatusBannerState::showAllDoneBriefly() {
  allDone_ = true;
  allDoneTimer_.start();  // a second completion within the three seconds starts them again
}

void MediaUploadStatusBannerState::onAllDoneElapsed() {
  // Matters when this is called directly instead of by the timer: a pending timeout would
  // otherwise run it a second time.
  allDoneTimer_.stop();
  allDone_ = false;
  setOpen(shouldShow(snapshot_));
  Q_EMIT changed();
}

void MediaUploadStatusBannerState::setOpen(bool open) { open_ = open; }

void MediaUploadStatusBannerState::retry() {
  if (worker_) worker_->resume();
}

QString MediaUploadStatusBannerState::text(const char* key) const {
  return GuardTourStrings::get(languageCode_, QString::fromLatin1(key));
}

QString MediaUploadStatusBannerState::tile() const {
  const OutboxStatusSnapshot& s = snapshot_;
  // The snapshot is checked again besides the flag, so a failure reported within the three seconds
  // replaces the message at once.
  if (allDone_ && s.allDone() && s.failed == 0 && s.orphaned == 0) return QStringLiteral("allDone");
  if (s.status == OutboxWorkerStatus::paused) return QStringLiteral("paused");
  // Failures get their own tile only when nothing else is under way: failed 2 with queued 1 is
  // "uploading", failed 2 alone is "failed".
  if (s.failed == 0 || s.uploading > 0 || s.queued > 0) {
    if (s.status != OutboxWorkerStatus::uploading && s.failed + s.queued + s.uploading == 0) return {};
    return QStringLiteral("uploading");
  }
  return QStringLiteral("failed");
}

QString MediaUploadStatusBannerState::title() const {
  const QString kind = tile();
  const OutboxStatusSnapshot& s = snapshot_;
  if (kind == QLatin1String("allDone")) return text("gt_all_media_uploaded");
  if (kind == QLatin1String("paused")) return text("gt_uploads_paused");
  if (kind == QLatin1String("uploading")) {
    // The total includes failed items: uploaded 3, failed 1, queued 2 and uploading 1 show as
    // (3/7).
    return text("gt_uploading_media") + QStringLiteral(" (%1/%2)").arg(s.uploaded).arg(s.failed + s.queued + s.uploading + s.uploaded);
  }
  if (kind == QLatin1String("failed")) return QString::number(s.failed) + u' ' + text("gt_uploads_failed");
  return {};
}

QString MediaUploadStatusBannerState::subtitle() const {
  const QString kind = tile();
  const OutboxStatusSnapshot& s = snapshot_;
  if (kind == QLatin1String("paused")) {
    return s.lastError && !s.lastError->isEmpty() ? *s.lastError : text("gt_server_unreachable");
  }
  if (kind == QLatin1String("uploading")) {
    if (s.currentFileName && !s.currentFileName->isEmpty()) return truncate(*s.currentFileName, kFileNameLength);
    return text("gt_n_queued").replace(QLatin1String("{0}"), QString::number(s.queued));
  }
  if (kind == QLatin1String("failed")) {
    return s.lastError && !s.lastError->isEmpty() ? truncate(*s.lastError, kErrorLength) : text("gt_will_retry");
  }
  return {};
}

QString MediaUploadStatusBannerState::trailing() const {
  // The failed tile already has this count in its title, so only the uploading tile repeats it
  // here.
  if (tile() != QLatin1String("uploading") || snapshot_.failed == 0) return {};
  return QString::number(snapshot_.failed) + u' ' + text("gt_failed");
}

QString MediaUploadStatusBannerState::retryLabel() const { return text("gt_retry"); }

}  // namespace gt
