/*
 * Runs the incident report form: user actions fill a severity, a description, attachments and
 * voice notes, and a submit turns them into one event for the bloc. Buttons start detached
 * coroutines that hold a QPointer to the form and test it after a wait before touching members.
 * The bloc answers through its state stream, which ends the submitting state and, on success,
 * empties the form. Form values are announced by changed(), the loaded note's length and position
 * by playbackChanged(). One player serves all voice notes, with playingNote_ and pausedNote_
 * telling which note it holds.
 */
#include "guard_tour_feature/presentation/incident_details_page_state.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QImageReader>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "guard_tour_feature/core/config/guard_tour_strings.h"
#include "guard_tour_feature/helpers/constants/incident_enums.h"
#include "guard_tour_feature/helpers/detached_task.h"
#include "guard_tour_feature/helpers/guard_tour_errors.h"
#include "guard_tour_feature/helpers/guard_tour_log.h"
#include "guard_tour_feature/helpers/toast_helper.h"

namespace gt {
namespace {

// The text is read as Latin-1, so literals outside that range do not belong here.
QString lit(const char* text) { return QString::fromLatin1(text); }

// A file the form or a capture screen made for this report, and nothing else: gallery picks
// stay where the guard keeps them.
void removeOwnFile(const QString& path) {
  if (!path.isEmpty() && media_capture_folder::contains(path)) QFile::remove(path);
}

// None means the file could not be opened; an empty file gives an empty string instead. The whole
// file is held in memory, and its text is a third larger: 3 MB of bytes become 4 MB of base64.
std::optional<QString> readBase64(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return QString::fromLatin1(file.readAll().toBase64());
}

}  // namespace

// clock_ is chosen from context_, not from the moved-from parameter, which works because context_
// is declared before clock_ and is therefore initialised first.
IncidentDetailsPageState::IncidentDetailsPageState(IncidentFormContext context, QObject* parent)
    : QObject(parent),
      context_(std::move(context)),
      clock_(context_.clock ? context_.clock : std::make_shared<SystemGuardTourClock>()) {
  recordingTimer_.setInterval(1000);
  connect(&recordingTimer_, &QTimer::timeout, this, &IncidentDetailsPageState::onRecordingTick);

  // The player exists for the form's whole life, so later methods use player_ without a null
  // check.
  player_ = context_.media.makePlayer ? context_.media.makePlayer() : std::make_unique<QtVoiceNotePlayer>();
  connect(player_.get(), &VoiceNotePlayer::durationChanged, this, [this](qint64 length) {
    noteLengthMs_ = length;
    Q_EMIT playbackChanged();
  });
  connect(player_.get(), &VoiceNotePlayer::positionChanged, this, [this](qint64 position) {
    // Until the length is known it is 0 and the position passes unchanged; afterwards it is
    // capped, so a report of 5030 in a note of 5000 shows 5000.
    notePositionMs_ = noteLengthMs_ > 0 ? std::min(position, noteLengthMs_) : position;
    Q_EMIT playbackChanged();
  });
  connect(player_.get(), &VoiceNotePlayer::completed, this, [this] {
    // The position rests at the end while the note is unloaded, so the next tap on it takes the
    // play() path from the start rather than resume().
    notePositionMs_ = noteLengthMs_;
    playingNote_.reset();
    pausedNote_.reset();
    Q_EMIT changed();
    Q_EMIT playbackChanged();
  });

  if (context_.bloc) {
    // The callback holds a QPointer rather than a bare this, so a state delivered after the form
    // is gone is dropped.
    blocSubscription_ = context_.bloc->stream().listen([self = QPointer(this)](const IncidentState& state) {
      if (self) self->onIncidentState(state);
    });
  }
  // The form shows before the look-up runs: "Loading..." until it has.
  QTimer::singleShot(0, this, &IncidentDetailsPageState::loadReportedByName);
}

IncidentDetailsPageState::~IncidentDetailsPageState() {
  recordingTimer_.stop();
  // The microphone is not left recording for a form that is gone; the file stays.
  if (recording_ && context_.media.recorder) runDetached([](std::shared_ptr<vane::AudioRecorder> recorder) -> QCoro::Task<void> {
      // The recorder is a parameter, not a capture: parameters are copied into the coroutine's
      // frame, while captures would die with the temporary lambda at the first suspension. That
      // copy also keeps the recorder alive until stop() ends.
      QCoro::Task<std::optional<QString>> stopping = recorder->stop();
      co_await std::move(stopping);
    }(context_.media.recorder));
  if (player_) player_->stop();
}

QVariantMap IncidentDetailsPageState::texts() const { return GuardTourStrings::textMap(context_.languageCode); }

QString IncidentDetailsPageState::t(const QString& key) const { return GuardTourStrings::get(context_.languageCode, key); }

QString IncidentDetailsPageState::reporterLine() const {
  return t(lit("gt_guard")) + lit(": ") + reporterName_.value_or(t(lit("gt_loading")));
}

void IncidentDetailsPageState::loadReportedByName() {
  // A missing id is treated like 0, so both end with the unknown guard text and no query.
  const qint64 userId = context_.userId.value_or(0);
  if (userId <= 0) {
    reporterName_ = t(lit("gt_unknown_guard"));
    Q_EMIT changed();
    return;
  }
  // This fallback, such as "... #42" for id 42, stays when there is no database, no matching row,
  // an empty name or an exception.
  QString name = t(lit("gt_guard_fallback")) + lit(" #") + QString::number(userId);
  try {
    const std::shared_ptr<IncidentRepository> repository = context_.bloc ? context_.bloc->repository() : nullptr;
    if (repository && repository->database()) {
      const GuardTourRows rows = repository->database()->rawQuery(
          SqlText("SELECT first_name, last_name FROM users WHERE id = ? LIMIT 1"), {userId});
      if (!rows.isEmpty()) {
        const QString joined = rows.first().value(lit("first_name")).toString().trimmed() + u' ' +
                               rows.first().value(lit("last_name")).toString().trimmed();
        // The second trim covers a missing half: an empty first name and "Doe" join to " Doe",
        // which becomes "Doe".
        const QString full = joined.trimmed();
        if (!full.isEmpty()) name = full;
      }
    }
  } catch (...) {
    // A failed look-up is only logged; the exception must not leave a function that the event loop
    // calls.
    qCWarning(lcGuardTour).noquote() << "IncidentDetailsPage: reporter lookup failed: " +
                                            errorText(std::current_exception());
  }
  reporterName_ = name;
  Q_EMIT changed();
}

QString IncidentDetailsPageState::formatDuration(qint64 ms) {
  // A negative duration counts as 0 and fractions of a second are cut off. Hours are dropped:
  // 3,725,000 ms is 3725 s, or 62 min 5 s, and shows as "02:05".
  const qint64 seconds = std::max<qint64>(ms, 0) / 1000;
  return QStringLiteral("%1:%2")
      .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QVariantList IncidentDetailsPageState::attachmentRows() const {
  QVariantList rows;
  for (const IncidentMediaAttachmentItem& item : attachments_) {
    rows << QVariantMap{{lit("fileName"), item.fileName},
                        {lit("isImage"), item.isImage},
                        // A photo's thumbnail is its processed file, the bytes the report carries;
                        // a file that no picture can be read from shows the placeholder.
                        {lit("path"), item.isImage && item.decodable && item.decodedImage() ? item.localPath
                                                                                          : QString()}};
  }
  return rows;
}

QVariantList IncidentDetailsPageState::voiceNoteRows() const {
  QVariantList rows;
  for (const VoiceNoteAttachment& note : voiceNotes_) {
    rows << QVariantMap{{lit("id"), note.id}, {lit("fileName"), note.fileName},
                        {lit("durationMs"), qint64(note.duration.count())}};
  }
  return rows;
}

QDateTime IncidentDetailsPageState::localNow() const { return clock_->nowUtc().toLocalTime(); }

// The name is worked out against both lists as they are now, so call this right before appending
// the item; two calls without an append between them would see the same lists.
QString IncidentDetailsPageState::name(const QString& kind, const QString& extension) const {
  return IncidentMediaService::generateMediaName(kind, extension, attachments_, voiceNotes_, localNow());
}

QString IncidentDetailsPageState::newVoiceNoteId() {
  // With the last id at 5000 and the clock also at 5000, the result is 5001. Ids also keep rising
  // when the clock is set back.
  lastVoiceNoteId_ = std::max(clock_->nowUtc().toMSecsSinceEpoch(), lastVoiceNoteId_ + 1);
  return QString::number(lastVoiceNoteId_);
}

void IncidentDetailsPageState::showMessage(const QString& message) const { ToastHelper::instance().showToast(message); }

// --- the details --------------------------------------------------------------------------------

void IncidentDetailsPageState::setSeverity(int severity) {
  // 0 is accepted and takes the choice back; as the field then counts as touched, severityError()
  // turns true.
  if (severity < 0 || severity > 4) return;
  severity_ = severity;
  severityTouched_ = true;
  Q_EMIT changed();
}

void IncidentDetailsPageState::setDescription(const QString& text) {
  // The same text is let through once while the field is untouched, so that a first empty text
  // still marks it and brings up its error.
  if (text == description_ && descriptionTouched_) return;
  description_ = text;
  descriptionTouched_ = true;
  Q_EMIT changed();
}

// Builds from the current values without validating them; submit() does that first. With no
// severity chosen the model's severity is left as constructed.
IncidentModel IncidentDetailsPageState::buildIncident() const {
  IncidentModel incident;
  incident.id = 0;
  incident.guardTourId = context_.guardTourId;
  incident.checkpointId = context_.checkpointId;
  incident.description = description_;
  incident.type = qint64(IncidentType::other);
  incident.requestedBy = context_.userId.value_or(0);
  if (severity_ > 0) incident.severity = severity_;
  incident.status = qint64(IncidentStatus::pending);
  // Written in local time without a zone offset, so the text alone does not tell which zone it
  // was.
  incident.createdAt = localNow().toString(lit("yyyy-MM-ddTHH:mm:ss.zzz"));
  return incident;
}

void IncidentDetailsPageState::submit() {
  // The flag falls again only in onIncidentState(), so repeated taps cannot queue the same report
  // twice while one is pending.
  if (submitting_) return;
  const qint64 reporter = context_.userId.value_or(0);
  // Set before the check, so that empty fields the guard never touched show their errors too.
  validateAll_ = true;
  Q_EMIT changed();
  // A missing reporter or bloc stops the save with the same message as an empty field.
  if (severity_ == 0 || description_.isEmpty() || reporter <= 0 || !context_.bloc) {
    showMessage(t(lit("gt_fill_required_fields")));
    return;
  }
  const IncidentModel incident = buildIncident();
  // Raised before add(), so that an answer arriving during that call already finds a submission to
  // end.
  submitting_ = true;
  Q_EMIT changed();
  context_.bloc->add(ReportIncidentEvent{incident, IncidentMediaService::buildPayloads(attachments_, voiceNotes_)});
}

// Receives each state of the opener's bloc. One that is neither a success nor carries an error
// text leaves submitting_ as it is, so the form stays busy through intermediate states.
void IncidentDetailsPageState::onIncidentState(const IncidentState& state) {
  const bool failed = state.errorMessage && !state.errorMessage->isEmpty();
  if (submitting_ && (state.success || failed)) {
    submitting_ = false;
    Q_EMIT changed();
  }
  if (state.success) {
    // The form is emptied before the opener is told, so its callback finds a clean form. After a
    // failure the entries stay and can be submitted again.
    clearForm();
    if (context_.onSubmitted) {
      context_.onSubmitted(state.newIncident ? std::optional<qint64>(state.newIncident->id) : std::nullopt);
    }
  }
  if (failed) showMessage(*state.errorMessage);
}

void IncidentDetailsPageState::clearForm() {
  // Must come first: stopPlayer() looks at playingNote_ and pausedNote_, which are reset below.
  stopPlayer();
  severity_ = 0;
  description_.clear();
  // Without this the emptied fields would show their errors at once.
  severityTouched_ = descriptionTouched_ = validateAll_ = false;
  attachments_.clear();
  voiceNotes_.clear();
  playingNote_.reset();
  pausedNote_.reset();
  noteLengthMs_ = notePositionMs_ = 0;
  Q_EMIT changed();
  Q_EMIT playbackChanged();
}

// --- photos and videos ---------------------------------------------------------------------------

void IncidentDetailsPageState::takePhoto() { runDetached(takePhotoTask()); }
// The plain button methods return immediately; the work goes on in the task, which can also be
// awaited directly.
void IncidentDetailsPageState::recordVideo() { runDetached(recordVideoTask()); }
void IncidentDetailsPageState::pickFromGallery() { runDetached(pickFromGalleryTask()); }
void IncidentDetailsPageState::cropAttachment(int index) { runDetached(cropAttachmentTask(index)); }

QCoro::Task<void> IncidentDetailsPageState::takePhotoTask() {
  QCoro::Task<void> framing = inCameraFrame(context_.media.capturePhoto, true);
  co_await std::move(framing);
}

QCoro::Task<void> IncidentDetailsPageState::recordVideoTask() {
  QCoro::Task<void> framing = inCameraFrame(context_.media.recordVideo, false);
  co_await std::move(framing);
}

QCoro::Task<void> IncidentDetailsPageState::inCameraFrame(std::function<QCoro::Task<QString>()> capture, bool photo) {
  const QPointer self(this);
  // The callbacks are copied into the coroutine before the first wait, so the closing one still
  // runs when the form is destroyed while the camera is open.
  const auto before = context_.onBeforeCameraOpen;
  const auto after = context_.onAfterCameraClose;
  const auto uncaught = context_.onUncaughtError;
  // The exception is stored because co_await is not allowed inside a catch block, and the closing
  // callback has to be awaited after a failure too.
  std::exception_ptr failure;
  try {
    if (before) {
      QCoro::Task<void> preparing = before();
      co_await std::move(preparing);
    }
    // With no capture source, or with the form gone, the capture is skipped but the closing
    // callback below still runs.
    if (capture && self) {
      QCoro::Task<QString> capturing = capture();
      const QString path = co_await std::move(capturing);
      // A video's trimmer runs inside the frame, before the camera's owner gets it back.
      if (self && !path.isEmpty()) {
        QCoro::Task<void> adding = photo ? addImageAttachment(path, true) : addVideoAttachment(path, true);
        co_await std::move(adding);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (after) {
    try {
      QCoro::Task<void> restoring = after();
      co_await std::move(restoring);
    } catch (...) {
      // The first failure is the one reported; an error from the closing callback counts only when
      // nothing failed before it.
      if (!failure) failure = std::current_exception();
    }
  }
  if (!failure) co_return;
  qCWarning(lcGuardTour).noquote() << "IncidentDetailsPage: capture failed: " + errorText(failure);
  if (uncaught) uncaught(failure);
}

// Adds one photo: crop if it came from the camera, process on a worker thread, then append. The
// path is taken by value because a reference could dangle once the coroutine suspends.
QCoro::Task<void> IncidentDetailsPageState::addImageAttachment(QString path, bool fromCamera) {
  const QPointer self(this);
  QString source = path;
  QString cut;
  if (fromCamera && context_.media.cropPhoto) {
    QCoro::Task<std::optional<QString>> cropping = context_.media.cropPhoto(path, t(lit("gt_crop_photo")));
    const std::optional<QString> cropped = co_await std::move(cropping);
    // Reached when the guard cancelled or the form has gone; in the second case a finished cut
    // exists and is deleted as well.
    if (!cropped || !self) {
      if (cropped) QFile::remove(*cropped);
      // A photo the guard did not keep is not kept on the device either.
      removeOwnFile(path);
      co_return;
    }
    cut = *cropped;
    source = cut;
  }
  const QString destination = media_capture_folder::newFilePath(lit("incident_photo_"), lit(".jpg"),
                                                                clock_->nowUtc().toMSecsSinceEpoch());
  // Processing runs on a thread pool so the UI stays responsive. Its arguments are copied into the
  // task, so nothing there touches the form.
  QFuture<std::optional<IncidentMediaService::ProcessedPhoto>> processing =
      QtConcurrent::run(&IncidentMediaService::processPhoto, source, destination);
  std::optional<IncidentMediaService::ProcessedPhoto> processed = co_await processing;
  // Noted before the fallback below fills `processed`, as afterwards a value no longer means that
  // the picture could be read.
  const bool decodable = processed.has_value();
  if (!processed) {
    // Not a picture Qt can read: its own bytes go as they are.
    if (const std::optional<QString> own = readBase64(source)) processed = {{source, *own}};
  }
  // The paths are equal when the fallback took the source's own bytes; the source is then the
  // attachment itself and must not be deleted.
  if (processed && processed->path != source) {
    // The processed copy stands for the camera's picture and the cut from now on.
    if (!cut.isEmpty()) QFile::remove(cut);
    if (fromCamera) removeOwnFile(path);
  }
  if (!self) {
    // In the fallback case this path can be a gallery file, which removeOwnFile() leaves alone.
    if (processed) removeOwnFile(processed->path);
    co_return;
  }
  // Neither processing nor a plain read worked, so nothing is added.
  if (!processed) co_return;
  IncidentMediaAttachmentItem item;
  // Named only now, after the waits, because other items may have joined the list in the meantime.
  item.fileName = name(lit("photo"), lit("jpg"));
  item.isImage = true;
  item.base64Data = processed->base64;
  item.localPath = processed->path;
  item.decodable = decodable;
  attachments_.append(std::move(item));
  Q_EMIT changed();
}

// Unlike a photo, a video is not read here: the item carries only its path, and base64Data stays
// unset.
QCoro::Task<void> IncidentDetailsPageState::addVideoAttachment(QString path, bool fromCamera) {
  const QPointer self(this);
  QString kept = path;
  if (fromCamera && context_.media.trimVideo) {
    QCoro::Task<std::optional<QString>> trimming = context_.media.trimVideo(path, context_.languageCode);
    const std::optional<QString> trimmed = co_await std::move(trimming);
    // An empty path counts as backing out, just like none.
    if (!trimmed || trimmed->isEmpty() || !self) {
      removeOwnFile(path);
      co_return;
    }
    kept = *trimmed;
    // The trimmer may hand back the path it was given; deleting it then would remove the video
    // being attached.
    if (kept != path) removeOwnFile(path);
  }
  if (!self) co_return;
  IncidentMediaAttachmentItem item;
  item.fileName = name(lit("video"), lit("mp4"));
  item.isImage = false;
  item.localPath = kept;
  attachments_.append(std::move(item));
  Q_EMIT changed();
}

QCoro::Task<void> IncidentDetailsPageState::pickFromGalleryTask() {
  const QPointer self(this);
  if (!context_.media.pickMedia) co_return;
  QCoro::Task<QStringList> picking = context_.media.pickMedia();
  const QStringList paths = co_await std::move(picking);
  if (!self) co_return;
  QCoro::Task<void> adding = addGalleryFiles(paths);
  co_await std::move(adding);
}

// Files are added one after another, each awaited before the next, so the attachments keep the
// picked order and each name is made with the earlier items already listed. Unsupported files are
// counted and reported in one message at the end.
QCoro::Task<void> IncidentDetailsPageState::addGalleryFiles(QStringList paths) {
  const QPointer self(this);
  int skipped = 0;
  for (const QString& path : std::as_const(paths)) {
    if (!self) co_return;
    if (!IncidentMediaService::isApprovedMediaFile(path)) {
      ++skipped;
    } else if (IncidentMediaService::isImageFile(path)) {
      QCoro::Task<void> adding = addImageAttachment(path, false);
      co_await std::move(adding);
    } else if (path.toLower().endsWith(lit(".m4a"))) {
      // A sound file is a voice note: it is sent as sound, under a voice note's name.
      VoiceNoteAttachment note;
      // The note's duration is not set, since the file is not opened to measure it.
      note.id = newVoiceNoteId();
      note.path = path;
      note.fileName = name(lit("voice_note"), lit("m4a"));
      voiceNotes_.append(std::move(note));
      Q_EMIT changed();
    } else {
      QCoro::Task<void> adding = addVideoAttachment(path, false);
      co_await std::move(adding);
    }
  }
  if (skipped > 0 && self) showMessage(t(lit("gt_unsupported_file_type_skipped")));
}

// Crops a photo that is already attached. The cropper works on files, so the current picture is
// written to a temporary input, and the attachment changes only once the new cut has been read
// successfully.
QCoro::Task<void> IncidentDetailsPageState::cropAttachmentTask(int index) {
  const QPointer self(this);
  // The range is tested before the element is accessed; videos and a missing cropper end here too.
  if (index < 0 || index >= attachments_.size() || !attachments_[index].isImage || !context_.media.cropPhoto) co_return;
  const std::optional<QByteArray> bytes = attachments_[index].decodedImage();
  if (!bytes) co_return;
  // Bytes and name are copied out because an index or reference into the list may be stale after
  // the wait.
  const QString fileName = attachments_[index].fileName;
  const QString input = media_capture_folder::newFilePath(lit("crop_input_"), lit(".jpg"),
                                                          clock_->nowUtc().toMSecsSinceEpoch());
  {
    // The file lives in its own block so that it is flushed and closed before the cropper opens
    // it.
    QFile file(input);
    // A short write counts as a failure, and the partial file is removed.
    if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size()) {
      QFile::remove(input);
      co_return;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  }
  QCoro::Task<std::optional<QString>> cropping = context_.media.cropPhoto(input, t(lit("gt_crop_photo")));
  const std::optional<QString> cropped = co_await std::move(cropping);
  QFile::remove(input);
  if (!cropped) co_return;
  const std::optional<QString> base64 = readBase64(*cropped);
  // The list may have changed during the crop: the photo is found again by its name.
  const auto found = self ? std::find_if(attachments_.begin(), attachments_.end(),
                                         [&fileName](const IncidentMediaAttachmentItem& item) {
                                           return item.fileName == fileName;
                                         })
                          : attachments_.end();
  // Covers a form that is gone, an unreadable cut and a photo removed meanwhile: the cut is
  // discarded and any attachment stays as it was.
  if (!self || !base64 || found == attachments_.end()) {
    QFile::remove(*cropped);
    co_return;
  }
  // The new cut is what the report carries; the previous processed file is the form's own.
  removeOwnFile(found->localPath);
  // These four fields describe one file and have to change together, or the thumbnail and the
  // bytes sent would differ.
  found->localPath = *cropped;
  found->base64Data = *base64;
  found->decoded.reset();
  found->decodable = QImageReader(*cropped).canRead();
  Q_EMIT changed();
}

void IncidentDetailsPageState::removeAttachment(int index) {
  // A stale index from the view is ignored without a signal.
  if (index < 0 || index >= attachments_.size()) return;
  attachments_.removeAt(index);
  Q_EMIT changed();
}

// --- voice notes ---------------------------------------------------------------------------------

void IncidentDetailsPageState::toggleRecording() { runDetached(toggleRecordingTask()); }
void IncidentDetailsPageState::togglePlayback(const QString& noteId) { runDetached(togglePlaybackTask(noteId)); }

// Leaves the note markers as they are; the caller resets them.
void IncidentDetailsPageState::stopPlayer() {
  if (playingNote_ || pausedNote_) player_->stop();
}

// One tap starts a recording, the next one stops it and adds the note. recorderBusy_ is raised
// before each wait on the recorder and lowered right after it, so taps in between do nothing.
QCoro::Task<void> IncidentDetailsPageState::toggleRecordingTask() {
  const QPointer self(this);
  // An own shared pointer keeps the recorder alive across the waits even if the form is destroyed.
  const std::shared_ptr<vane::AudioRecorder> recorder = context_.media.recorder;
  if (recorderBusy_) co_return;
  if (!recording_) {
    if (!recorder || !recorder->available()) {
      showMessage(t(lit("gt_no_microphone")));
      co_return;
    }
    // A loaded note is stopped and unloaded before the microphone starts, so a later tap plays it
    // from the beginning.
    if (playingNote_ || pausedNote_) {
      player_->stop();
      playingNote_.reset();
      pausedNote_.reset();
      noteLengthMs_ = notePositionMs_ = 0;
      Q_EMIT playbackChanged();
    }
    recorderBusy_ = true;
    const QString path = media_capture_folder::newFilePath(lit("incident_voice_"), lit(".m4a"),
                                                           clock_->nowUtc().toMSecsSinceEpoch());
    QCoro::Task<vane::MediaStart> starting = recorder->start(path);
    const vane::MediaStart started = co_await std::move(starting);
    if (!self) co_return;
    recorderBusy_ = false;
    if (!started.started) {
      qCWarning(lcGuardTour).noquote() << "IncidentDetailsPage: recording did not start: " + started.error;
      showMessage(t(lit("gt_no_microphone")));
      Q_EMIT changed();
      co_return;
    }
    // Counting begins only once the recorder has started, so the time it took to start is not
    // included.
    elapsedMs_ = 0;
    recording_ = true;
    recordingTimer_.start();
    Q_EMIT changed();
    co_return;
  }

  recorderBusy_ = true;
  // recording_ is true only after a successful start, so the recorder cannot be null here.
  QCoro::Task<std::optional<QString>> stopping = recorder->stop();
  const std::optional<QString> path = co_await std::move(stopping);
  if (!self) co_return;
  recorderBusy_ = false;
  recordingTimer_.stop();
  recording_ = false;
  // Without a path no note is added, but the form still leaves the recording state.
  if (path) {
    VoiceNoteAttachment note;
    note.id = newVoiceNoteId();
    note.path = *path;
    // The length is the count of whole timer ticks, not measured from the file: a stop after the
    // third tick stores 3000 ms.
    note.duration = std::chrono::milliseconds(elapsedMs_);
    note.fileName = name(lit("voice_note"), lit("m4a"));
    voiceNotes_.append(std::move(note));
  }
  playingNote_.reset();
  noteLengthMs_ = notePositionMs_ = 0;
  Q_EMIT changed();
  Q_EMIT playbackChanged();
}

void IncidentDetailsPageState::onRecordingTick() {
  if (!recording_) return;
  // Moves on to the next full second: 0 becomes 1000 and 2000 becomes 3000.
  elapsedMs_ = (elapsedMs_ / 1000 + 1) * 1000;
  Q_EMIT changed();
}

// A tap on the playing note pauses it, on the paused note resumes it, and on another note stops
// the current one and plays the new one. The two markers are never left both set.
QCoro::Task<void> IncidentDetailsPageState::togglePlaybackTask(QString noteId) {
  const QPointer self(this);
  const auto note = std::find_if(voiceNotes_.cbegin(), voiceNotes_.cend(),
                                 [&noteId](const VoiceNoteAttachment& each) { return each.id == noteId; });
  if (note == voiceNotes_.cend()) co_return;
  if (playingNote_ == noteId) {
    player_->pause();
    pausedNote_ = noteId;
    playingNote_.reset();
    Q_EMIT changed();
    co_return;
  }
  if (playingNote_) {
    player_->stop();
    pausedNote_.reset();
  }
  if (pausedNote_ == noteId) {
    // When resuming fails the note stays marked as paused, so another tap tries again.
    if (!player_->resume()) {
      showMessage(t(lit("gt_unable_play_voice")));
      co_return;
    }
    playingNote_ = noteId;
    pausedNote_.reset();
    Q_EMIT changed();
    co_return;
  }
  pausedNote_.reset();
  // The path is copied while the iterator is valid; the list may change during the wait.
  const QString path = note->path;
  // Marked as playing before the wait, so the view reacts to the tap at once; a failed start takes
  // it back.
  playingNote_ = noteId;
  notePositionMs_ = 0;
  Q_EMIT changed();
  Q_EMIT playbackChanged();
  QCoro::Task<bool> playing = player_->play(path);
  const bool started = co_await std::move(playing);
  if (!self) co_return;
  if (!started) {
    // Another note may have been tapped during the wait, and its marker must survive this failure.
    if (playingNote_ == noteId) playingNote_.reset();
    Q_EMIT changed();
    showMessage(t(lit("gt_unable_play_voice")));
  }
}

void IncidentDetailsPageState::beginSeek() {
  if ((!playingNote_ && !pausedNote_) || noteLengthMs_ < 1) return;
  // Remembers whether sound was running for seekTo(). The markers stay untouched, so the note is
  // still shown as playing during the drag.
  resumeAfterSeek_ = playingNote_.has_value();
  player_->pause();
}

void IncidentDetailsPageState::dragSeek(double positionMs) {
  if ((!playingNote_ && !pausedNote_) || noteLengthMs_ < 1) return;
  // Moves only the shown position; the player is not asked to seek until seekTo(). In a note of
  // 65000 ms, 70000.4 rounds to 70000 and is held at 65000, and -12 becomes 0.
  notePositionMs_ = std::clamp<qint64>(std::llround(positionMs), 0, noteLengthMs_);
  Q_EMIT playbackChanged();
}

void IncidentDetailsPageState::seekTo(double positionMs) {
  if (noteLengthMs_ <= 0) return;
  const qint64 target = std::clamp<qint64>(std::llround(positionMs), 0, noteLengthMs_);
  // Read and cleared in one step, so a later seek without a drag does not resume by mistake.
  const bool resume = std::exchange(resumeAfterSeek_, false);
  // The seek comes first, and playback resumes only if it worked and the note was playing before
  // the drag. On failure the shown position is not moved to the target.
  if (!player_->seek(target) || (resume && !player_->resume())) {
    showMessage(t(lit("gt_unable_seek_voice")));
    return;
  }
  notePositionMs_ = target;
  Q_EMIT playbackChanged();
}

void IncidentDetailsPageState::removeVoiceNote(const QString& noteId) {
  // Only removing the loaded note touches the player; another note goes on playing while this one
  // is taken out.
  const bool loaded = playingNote_ == noteId || pausedNote_ == noteId;
  if (loaded) player_->stop();
  voiceNotes_.removeIf([&noteId](const VoiceNoteAttachment& note) { return note.id == noteId; });
  if (loaded) {
    playingNote_.reset();
    pausedNote_.reset();
    noteLengthMs_ = notePositionMs_ = 0;
    Q_EMIT playbackChanged();
  }
  Q_EMIT changed();
}

}  // namespace gt
