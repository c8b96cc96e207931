#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "guard_tour_feature/bloc/incident/incident_bloc.h"
#include "guard_tour_feature/core/interfaces/guard_tour_clock.h"
#include "guard_tour_feature/data/models/incident_media_records.h"
#include "guard_tour_feature/services/incident_media_service.h"
#include "guard_tour_feature/services/voice_note_player.h"
#include "vane/event_stream.h"
#include "vane/platform_services.h"

namespace gt {

// Where the incident form's media come from: the host's capture screens, trimmer, cropper and
// file picker, the microphone and a player. A source that is missing offers nothing (the button
// adds nothing).
struct IncidentMediaSources {
  // The photo capture screen: the picture's path; empty when the guard left without one.
  std::function<QCoro::Task<QString>()> capturePhoto;
  // The video recording screen: the video's path; empty when none was recorded.
  std::function<QCoro::Task<QString>()> recordVideo;
  // The trimmer on a recorded video, in the form's language: the path to keep; none when the
  // guard backed out.
  std::function<QCoro::Task<std::optional<QString>>(QString path, QString languageCode)> trimVideo;
  // The cropper on a picture, under `title`, with the photo presets: the cut as a new JPEG file
  // in the capture folder; none when cancelled.
  std::function<QCoro::Task<std::optional<QString>>(QString path, QString title)> cropPhoto;
  // Several images, videos and sound files picked at once; empty when none.
  std::function<QCoro::Task<QStringList>()> pickMedia;
  std::shared_ptr<vane::AudioRecorder> recorder;
  // Made once per form; the Qt player when not given.
  std::function<std::unique_ptr<VoiceNotePlayer>()> makePlayer;
};

// What the opener gives the form.
struct IncidentFormContext {
  // The opener's incident state machine, which the form reports to and listens to.
  std::shared_ptr<IncidentBloc> bloc;
  std::optional<qint64> guardTourId;
  std::optional<qint64> checkpointId;
  // The reporter; a report needs one above 0.
  std::optional<qint64> userId;
  QString languageCode = QStringLiteral("en");
  // After each successful save, with the saved incident's local id.
  std::function<void(std::optional<qint64>)> onSubmitted;
  // Around a capture screen (photo, video): awaited before it opens and after it closed.
  std::function<QCoro::Task<void>()> onBeforeCameraOpen;
  std::function<QCoro::Task<void>()> onAfterCameraClose;
  // The host's handler of errors nobody caught: a capture screen's frame that failed ends there,
  // after the camera callbacks have run. Only logged when not given.
  std::function<void(std::exception_ptr)> onUncaughtError;
  IncidentMediaSources media;
  // Names and stamps; the system's when not given.
  std::shared_ptr<const GuardTourClock> clock;
};

// The incident form in report mode: who reports, a severity and a description (both required),
// photos (captured and cropped, or picked), videos (recorded and trimmed, or picked), picked
// sound files and voice notes recorded on the spot; a save hands one incident and its media to
// the incident state machine, and a success clears the form and tells the opener.
//
// Photos are cut and compressed into a JPEG file of the capture folder, and that file is what
// the report carries: what the guard cropped away is never uploaded. Files of the capture folder
// that a report carries are removed once the outbox has its copies (the host's media queue does
// it); the form itself deletes only the crop inputs it writes.
//
// Every wait (capture, crop, encoding, recording, playback) checks afterwards that the form is
// still there and drops its result otherwise. UI thread only.
class IncidentDetailsPageState : public QObject {
  Q_OBJECT
  // The form's language is the opener's, fixed for the form's life.
  Q_PROPERTY(QVariantMap texts READ texts CONSTANT)
  Q_PROPERTY(QString languageCode READ languageCode CONSTANT)
  // "Reported by: <name>", "Loading..." while the name is looked up (from the first turn of the
  // event loop after the form is made, so that the form shows first).
  Q_PROPERTY(QString reporterLine READ reporterLine NOTIFY changed)
  // 0 none, else 1 low .. 4 urgent.
  Q_PROPERTY(int severity READ severity NOTIFY changed)
  Q_PROPERTY(QString description READ description NOTIFY changed)
  Q_PROPERTY(bool severityError READ severityError NOTIFY changed)
  Q_PROPERTY(bool descriptionError READ descriptionError NOTIFY changed)
  Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
  // One map per attachment: fileName, isImage, path (the processed photo shown as its thumbnail;
  // empty for a video, or a file that no picture can be read from).
  Q_PROPERTY(QVariantList attachments READ attachmentRows NOTIFY changed)
  // One map per voice note: id, fileName, durationMs.
  Q_PROPERTY(QVariantList voiceNotes READ voiceNoteRows NOTIFY changed)
  Q_PROPERTY(bool recording READ recording NOTIFY changed)
  Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY changed)
  Q_PROPERTY(QString playingNoteId READ playingNoteId NOTIFY changed)
  Q_PROPERTY(QString pausedNoteId READ pausedNoteId NOTIFY changed)
  Q_PROPERTY(qint64 noteLengthMs READ noteLengthMs NOTIFY playbackChanged)
  Q_PROPERTY(qint64 notePositionMs READ notePositionMs NOTIFY playbackChanged)

 public:
  explicit IncidentDetailsPageState(IncidentFormContext context, QObject* parent = nullptr);
  ~IncidentDetailsPageState() override;

  QVariantMap texts() const;
  QString languageCode() const { return context_.languageCode; }
  Q_INVOKABLE QString t(const QString& key) const;
  // None while the name is looked up.
  const std::optional<QString>& reporterName() const { return reporterName_; }
  QString reporterLine() const;
  int severity() const { return severity_; }
  QString description() const { return description_; }
  bool severityError() const { return (severityTouched_ || validateAll_) && severity_ == 0; }
  bool descriptionError() const { return (descriptionTouched_ || validateAll_) && description_.isEmpty(); }
  bool submitting() const { return submitting_; }
  const QList<IncidentMediaAttachmentItem>& attachments() const { return attachments_; }
  const QList<VoiceNoteAttachment>& voiceNotes() const { return voiceNotes_; }
  QVariantList attachmentRows() const;
  QVariantList voiceNoteRows() const;
  bool recording() const { return recording_; }
  qint64 elapsedMs() const { return elapsedMs_; }
  QString elapsedText() const { return formatDuration(elapsedMs_); }
  QString playingNoteId() const { return playingNote_.value_or(QString()); }
  QString pausedNoteId() const { return pausedNote_.value_or(QString()); }
  qint64 noteLengthMs() const { return noteLengthMs_; }
  qint64 notePositionMs() const { return notePositionMs_; }

  // Minutes and seconds of the duration, each modulo 60, as MM:SS.
  Q_INVOKABLE static QString formatDuration(qint64 ms);
  // The record a save of the form as it is would send.
  IncidentModel buildIncident() const;

  Q_INVOKABLE void setSeverity(int severity);
  Q_INVOKABLE void setDescription(const QString& text);
  // Validates and, when the form is complete, reports the incident; ignored while a save is
  // being submitted.
  Q_INVOKABLE void submit();

  // The attachment buttons; each runs on its own and ends with the form redrawn.
  Q_INVOKABLE void takePhoto();
  Q_INVOKABLE void recordVideo();
  Q_INVOKABLE void pickFromGallery();
  Q_INVOKABLE void cropAttachment(int index);
  // After the guard confirmed the removal.
  Q_INVOKABLE void removeAttachment(int index);
  Q_INVOKABLE void toggleRecording();
  Q_INVOKABLE void togglePlayback(const QString& noteId);
  // The seek bar of the loaded note: a drag starts (playback pauses), and ends at `positionMs`.
  Q_INVOKABLE void beginSeek();
  Q_INVOKABLE void dragSeek(double positionMs);
  Q_INVOKABLE void seekTo(double positionMs);
  // After the guard confirmed the removal.
  Q_INVOKABLE void removeVoiceNote(const QString& noteId);

  // The steps behind the buttons, awaitable.
  QCoro::Task<void> takePhotoTask();
  QCoro::Task<void> recordVideoTask();
  QCoro::Task<void> pickFromGalleryTask();
  QCoro::Task<void> addImageAttachment(QString path, bool fromCamera);
  QCoro::Task<void> addVideoAttachment(QString path, bool fromCamera);
  QCoro::Task<void> addGalleryFiles(QStringList paths);
  QCoro::Task<void> cropAttachmentTask(int index);
  QCoro::Task<void> toggleRecordingTask();
  QCoro::Task<void> togglePlaybackTask(QString noteId);

 Q_SIGNALS:
  void changed();
  void playbackChanged();

 private:
  // Awaits the opener's camera callbacks around a capture screen, also when a step fails, and adds
  // what the screen made (a photo or a video).
  QCoro::Task<void> inCameraFrame(std::function<QCoro::Task<QString>()> capture, bool photo);
  void loadReportedByName();
  void onIncidentState(const IncidentState& state);
  void clearForm();
  QDateTime localNow() const;
  QString name(const QString& kind, const QString& extension) const;
  // A voice note's id: the milliseconds of now, or one past the last id given when that is later,
  // so that two notes added within one millisecond (picked together) never share one.
  QString newVoiceNoteId();
  void showMessage(const QString& message) const;
  void onRecordingTick();
  void stopPlayer();

  IncidentFormContext context_;
  std::shared_ptr<const GuardTourClock> clock_;
  std::optional<QString> reporterName_;
  int severity_ = 0;
  QString description_;
  bool severityTouched_ = false;
  bool descriptionTouched_ = false;
  bool validateAll_ = false;
  bool submitting_ = false;
  QList<IncidentMediaAttachmentItem> attachments_;
  QList<VoiceNoteAttachment> voiceNotes_;
  qint64 lastVoiceNoteId_ = 0;
  // A voice recording is starting, running or stopping: a second tap waits for it.
  bool recorderBusy_ = false;
  bool recording_ = false;
  qint64 elapsedMs_ = 0;
  QTimer recordingTimer_;
  std::unique_ptr<VoiceNotePlayer> player_;
  std::optional<QString> playingNote_;
  std::optional<QString> pausedNote_;
  qint64 noteLengthMs_ = 0;
  qint64 notePositionMs_ = 0;
  bool resumeAfterSeek_ = false;
  vane::EventStream<IncidentState>::Subscription blocSubscription_;
};

}  // namespace gt
