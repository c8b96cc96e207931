#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "guard_tour_feature/core/interfaces/guard_tour_clock.h"
#include "guard_tour_feature/core/interfaces/guard_tour_database_interface.h"
#include "guard_tour_feature/core/interfaces/guard_tour_preferences.h"
#include "guard_tour_feature/data/daos/incident_media_outbox_dao.h"
#include "guard_tour_feature/data/models/incident_media_outbox_model.h"
#include "guard_tour_feature/data/models/incident_media_records.h"
#include "guard_tour_feature/helpers/snowflake_id_generator.h"

namespace gt {

// One photo or video attached on the incident form.
struct IncidentMediaAttachmentItem {
  QString fileName;
  bool isImage = false;
  // Images carry their data, videos do not.
  std::optional<QString> base64Data;
  QString localPath;
  // Whether localPath holds a picture Qt has decoded, which the form may show as its thumbnail. A
  // file that is no picture Qt reads goes as its own bytes, and shows none.
  bool decodable = false;

  // The image's bytes, decoded once and kept; none without data or when the data does not
  // decode (nothing is kept then).
  std::optional<QByteArray> decodedImage() const;

  // decodedImage()'s cache, owned by the item.
  mutable std::optional<QByteArray> decoded{};
};

// What the incident form needs while the guard attaches media.
class IncidentMediaService {
 public:
  // "incident_<kind>_<yyyyMMdd_HHmmss>.<extension>" at `localNow`, with "_2", "_3", ... before
  // the extension when the form already has that name.
  static QString generateMediaName(const QString& kind, const QString& extension,
                                   const QList<IncidentMediaAttachmentItem>& attachments,
                                   const QList<VoiceNoteAttachment>& voiceNotes,
                                   const QDateTime& localNow = QDateTime::currentDateTime());
  static bool isImageFile(const QString& path);
  static bool isApprovedMediaFile(const QString& path);
  // The attachments in order, then the voice notes in order. Every image goes as "image/jpeg".
  static QList<IncidentMediaAttachmentPayload> buildPayloads(const QList<IncidentMediaAttachmentItem>& attachments,
                                                             const QList<VoiceNoteAttachment>& voiceNotes);
  // Pads with "=" to a multiple of four characters; nothing else changes.
  static QString normalizeBase64(const QString& text);

  // A photo as the form attaches it: the picture of `source` as it is meant to be seen (its
  // orientation mark applied), at most kPhotoLongSide pixels on its long side, written as JPEG
  // into `destination` (owner only), with the Base64 text of the bytes written. What is
  // uploaded is this file, so a crop and the compression reach the server. None when the source
  // is not a picture or the file cannot be written. Runs on any thread.
  struct ProcessedPhoto {
    QString path;
    QString base64;
  };
  static constexpr int kPhotoLongSide = 1920;
  static constexpr int kPhotoQuality = 85;
  static std::optional<ProcessedPhoto> processPhoto(const QString& source, const QString& destination);
};

// The private folder the queued media are copied into: "incident_media_outbox" in the documents
// folder, readable by its owner only.
namespace media_outbox_folder {
// Created (owner only) when missing.
QString path();
// Replaces the platform's documents folder (tests, a deployment's own location); empty restores it.
void setDocumentsFolder(const QString& folder);
// Whether `filePath`, with every link and ".." resolved, names a file directly inside the folder.
// The worker uploads and then deletes what a row names, so only its own copies qualify.
bool contains(const QString& filePath);
}  // namespace media_outbox_folder

// The private folder of the media an incident report is being made of, beside the outbox folder
// and readable by its owner only: what the capture screens, the trimmer, the voice recorder and
// the incident form write before a report copies them into the outbox. Nothing of it is shared
// with other programs, and what the outbox has copied is removed.
namespace media_capture_folder {
// "incident_media_capture" in the outbox's documents folder; created (owner only) when missing.
QString path();
// Whether `filePath`, with every link and ".." resolved, names a file directly inside the folder.
bool contains(const QString& filePath);
// A new file name in the folder: `prefix`, the milliseconds since 1970 and `extension` (with its
// dot), with "_2", "_3", ... when the name is taken.
QString newFilePath(const QString& prefix, const QString& extension, qint64 msSinceEpoch);
}  // namespace media_capture_folder

// Copies an incident's media into the outbox folder and queues each as a row for the upload
// worker. A service is made for one save and dropped afterwards.
class IncidentMediaUploadService {
 public:
  // `node` is the reader's server device id (masked to 16 bits); identifiers' sequence lives in
  // `preferences`, which must outlive the service. Without a clock, the system's.
  IncidentMediaUploadService(std::shared_ptr<GuardTourDatabaseInterface> database, qint64 node,
                             GuardTourPreferences& preferences, std::shared_ptr<const GuardTourClock> clock = nullptr);

  // The rows queued, in payload order; a payload that could not be queued is logged and left out.
  QCoro::Task<QList<IncidentMediaOutboxModel>> enqueueMedia(QList<IncidentMediaAttachmentPayload> payloads,
                                                            qint64 incidentSfid);

  // Queueing in two steps, for a report that goes out with its media or not at all. First the
  // payloads' files are copied into the outbox folder: the rows to be, in payload order, not yet
  // in the outbox (a payload that could not be copied is logged and left out).
  QCoro::Task<QList<IncidentMediaOutboxModel>> stageMedia(QList<IncidentMediaAttachmentPayload> payloads,
                                                          qint64 incidentSfid);
  // Then the staged rows go into the outbox, all or none: when one cannot be written, those
  // written before it are cancelled, every staged copy is deleted and the failure passes on. It
  // runs through without waiting, so an upload worker on the same thread sees all or none.
  QList<IncidentMediaOutboxModel> commitStaged(const QList<IncidentMediaOutboxModel>& staged);
  // Takes committed rows back out of the outbox (cancelled, their copies deleted), when what was
  // to go with them could not be queued.
  void withdraw(const QList<IncidentMediaOutboxModel>& rows);
  // Deletes the copies of staged rows that were never committed.
  static void discardStaged(const QList<IncidentMediaOutboxModel>& staged);

  // Deletes the file when it is one of the outbox folder's own; never fails (a failure is logged).
  static QCoro::Task<void> cleanupLocalFile(QString path);

  // "image", "video", "audio" or "file" from the MIME type.
  static QString resolveMediaType(const QString& mimeType);
  // The name part of an outside file name that may enter a path: its base name, and its
  // extension (with the dot) only when it is 1 to 8 letters and digits.
  static QString safeExtension(const QString& fileName);
  static QString safeBaseName(const QString& fileName);

 private:
  // The payload's file copied into the outbox folder, as a row not yet written.
  QCoro::Task<std::optional<IncidentMediaOutboxModel>> stageSingleFile(IncidentMediaAttachmentPayload payload,
                                                                       qint64 incidentSfid);
  // Writes a staged row; its copy goes when the row cannot be written.
  IncidentMediaOutboxModel insertStaged(IncidentMediaOutboxModel row);

  IncidentMediaOutboxDao dao_;
  std::shared_ptr<const GuardTourClock> clock_;
  SnowflakeIdGenerator generator_;
};

}  // namespace gt
