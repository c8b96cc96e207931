#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

#include "guard_tour_feature/data/models/base_model.h"

namespace gt {

// Where a queued incident medium stands on its way to the server.
enum class MediaUploadStatus { queued, uploading, uploaded, failed, orphaned };

namespace media_upload_status {
// The stored text: the value's name.
QString toString(MediaUploadStatus status);
// The value whose name is exactly `text`; queued for any other text.
MediaUploadStatus fromString(const QString& text);
}  // namespace media_upload_status

// The outbox's times: UTC, milliseconds, "T" and "Z" ("2026-01-02T03:04:05.678Z"), so that they
// order correctly when compared as text.
QString outboxTimestamp(const QDateTime& time);

// One row of `incident_media_outbox`: a private copy of an incident's photo, video or voice note
// waiting for (or past) its upload.
class IncidentMediaOutboxModel final : public BaseModel {
 public:
  std::optional<qint64> id;
  qint64 incidentSfid = 0;
  qint64 mediaSfid = 0;
  QString localPath;
  // "image", "video", "audio" or "file".
  QString mediaType = QStringLiteral("file");
  QString mimeType = QStringLiteral("application/octet-stream");
  // The attachment's name on the incident form, not the private copy's.
  std::optional<QString> originalFileName;
  std::optional<qint64> sizeBytes;
  // 64 lower-case hexadecimal digits.
  std::optional<QString> sha256Hash;
  QString uploadStatus = QStringLiteral("queued");
  qint64 attemptCount = 0;
  std::optional<QString> nextAttemptAt;
  std::optional<QString> lastError;
  std::optional<QString> uploadSessionId;
  qint64 uploadedBytes = 0;
  std::optional<QString> createdAt;
  std::optional<QString> updatedAt;

  static IncidentMediaOutboxModel fromJson(const GuardTourRow& row);
  // Every column but deleted_at, `id` only when set.
  QVariantMap toJson() const;
  QVariantList props() const override;

  MediaUploadStatus status() const { return media_upload_status::fromString(uploadStatus); }
  // The original file name, else the private copy's name after its last "/".
  QString displayName() const;
};

}  // namespace gt
