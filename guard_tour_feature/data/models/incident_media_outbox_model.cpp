/*
 * Holds the outbox record for incident media, the text form of its upload status and the timestamp
 * format. Reading a row is lenient: missing columns get defaults and other types are converted to
 * text, so no TypeError is raised here. The status stays in the record as its stored text and
 * becomes an enum value only when status() is called.
 */
#include "guard_tour_feature/data/models/incident_media_outbox_model.h"

#include <QTimeZone>

#include <array>

namespace gt {

namespace media_upload_status {
namespace {
// The order must match MediaUploadStatus, because both conversions use the enum value as the
// index: failed is 3 and so is "failed". Inserting a name in only one of the two shifts every
// later status.
constexpr std::array kNames{"queued", "uploading", "uploaded", "failed", "orphaned"};
}

// at() throws std::out_of_range for a value cast from outside the enum.
QString toString(MediaUploadStatus status) { return QString::fromLatin1(kNames.at(static_cast<std::size_t>(status))); }

MediaUploadStatus fromString(const QString& text) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (text == QLatin1String(kNames[i])) return static_cast<MediaUploadStatus>(i);
  }
  return MediaUploadStatus::queued;
}
}  // namespace media_upload_status

QString outboxTimestamp(const QDateTime& time) {
  // The "Z" is a plain character appended afterwards, so it is true only because toUTC() runs
  // first: 14:00 at +02:00 becomes "12:00:00.000Z" after the date.
  return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z';
}

namespace {

// A number is converted here, 7 to "7", where optionalText would throw.
std::optional<QString> textOrNone(const QVariant& value) {
  if (model_fields::isAbsent(value)) return std::nullopt;
  return value.toString();
}

// Only an absent value takes the fallback; an empty text is kept.
QString textOr(const QVariant& value, const QString& fallback) {
  return model_fields::isAbsent(value) ? fallback : value.toString();
}

qint64 intOrZero(const QVariant& value) { return BaseModel::parseInt(value).value_or(0); }

}  // namespace

IncidentMediaOutboxModel IncidentMediaOutboxModel::fromJson(const GuardTourRow& row) {
  IncidentMediaOutboxModel model;
  model.id = parseInt(row.value(QStringLiteral("id")));
  model.incidentSfid = intOrZero(row.value(QStringLiteral("incident_sfid")));
  model.mediaSfid = intOrZero(row.value(QStringLiteral("media_sfid")));
  model.localPath = textOr(row.value(QStringLiteral("local_path")), QString());
  model.mediaType = textOr(row.value(QStringLiteral("media_type")), QStringLiteral("file"));
  model.mimeType = textOr(row.value(QStringLiteral("mime_type")), QStringLiteral("application/octet-stream"));
  model.originalFileName = textOrNone(row.value(QStringLiteral("original_file_name")));
  model.sizeBytes = parseInt(row.value(QStringLiteral("size_bytes")));
  model.sha256Hash = textOrNone(row.value(QStringLiteral("sha256_hash")));
  // An unknown status text is kept and written back unchanged by toJson, although status() reads
  // it as queued.
  model.uploadStatus = textOr(row.value(QStringLiteral("upload_status")), QStringLiteral("queued"));
  model.attemptCount = intOrZero(row.value(QStringLiteral("attempt_count")));
  model.nextAttemptAt = textOrNone(row.value(QStringLiteral("next_attempt_at")));
  model.lastError = textOrNone(row.value(QStringLiteral("last_error")));
  model.uploadSessionId = textOrNone(row.value(QStringLiteral("upload_session_id")));
  model.uploadedBytes = intOrZero(row.value(QStringLiteral("uploaded_bytes")));
  model.createdAt = textOrNone(row.value(QStringLiteral("created_at")));
  model.updatedAt = textOrNone(row.value(QStringLiteral("updated_at")));
  return model;
}

QVariantMap IncidentMediaOutboxModel::toJson() const {
  using model_fields::toVariant;
  QVariantMap map;
  // An unset id gets no key at all, whereas the other optional members are written as null.
  if (id) map.insert(QStringLiteral("id"), *id);
  map.insert(QStringLiteral("incident_sfid"), incidentSfid);
  map.insert(QStringLiteral("media_sfid"), mediaSfid);
  map.insert(QStringLiteral("local_path"), localPath);
  map.insert(QStringLiteral("media_type"), mediaType);
  map.insert(QStringLiteral("mime_type"), mimeType);
  map.insert(QStringLiteral("original_file_name"), toVariant(originalFileName));
  map.insert(QStringLiteral("size_bytes"), toVariant(sizeBytes));
  map.insert(QStringLiteral("sha256_hash"), toVariant(sha256Hash));
  map.insert(QStringLiteral("upload_status"), uploadStatus);
  map.insert(QStringLiteral("attempt_count"), attemptCount);
  map.insert(QStringLiteral("next_attempt_at"), toVariant(nextAttemptAt));
  map.insert(QStringLiteral("last_error"), toVariant(lastError));
  map.insert(QStringLiteral("upload_session_id"), toVariant(uploadSessionId));
  map.insert(QStringLiteral("uploaded_bytes"), uploadedBytes);
  map.insert(QStringLiteral("created_at"), toVariant(createdAt));
  map.insert(QStringLiteral("updated_at"), toVariant(updatedAt));
  return map;
}

QVariantList IncidentMediaOutboxModel::props() const {
  using model_fields::toVariant;
  return {toVariant(id),           incidentSfid,          mediaSfid,
          localPath,               mediaType,             mimeType,
          toVariant(originalFileName), toVariant(sizeBytes), toVariant(sha256Hash),
          uploadStatus,            attemptCount,          toVariant(nextAttemptAt),
          toVariant(lastError),    toVariant(uploadSessionId), uploadedBytes,
          toVariant(createdAt),    toVariant(updatedAt)};
}

QString IncidentMediaOutboxModel::displayName() const {
  // An empty original name counts as missing, so the path is used instead.
  if (originalFileName && !originalFileName->isEmpty()) return *originalFileName;
  // For "/a/b/pic.jpg" the last slash is at 4, so the name starts at 5. Without a slash
  // lastIndexOf gives -1 and the whole path is returned.
  return localPath.mid(localPath.lastIndexOf(u'/') + 1);
}

}  // namespace gt
