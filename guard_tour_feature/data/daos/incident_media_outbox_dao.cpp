/*
 * Keeps a persistent queue of incident media files to upload, one row per media sfid. A row is
 * inserted, picked by getUploadable, and moved between statuses by updateStatus, which the mark
 * methods and requeueForRetry wrap with fixed choices of what to change. The bulk requeue methods
 * bring interrupted uploads back to queued. Each public method makes sure the table exists first,
 * directly or through another method. Times are stored and compared as text, taken from the
 * injected clock.
 */
#include "guard_tour_feature/data/daos/incident_media_outbox_dao.h"

namespace gt {
namespace {

QList<IncidentMediaOutboxModel> modelsOf(const GuardTourRows& rows) {
  QList<IncidentMediaOutboxModel> models;
  models.reserve(rows.size());
  for (const GuardTourRow& row : rows) models.append(IncidentMediaOutboxModel::fromJson(row));
  return models;
}

QString statusText(MediaUploadStatus status) { return media_upload_status::toString(status); }

// An absent value becomes a null QVariant, so that the column is written as empty instead of being
// left out of the update.
QVariant orNull(const std::optional<QString>& value) { return value ? QVariant(*value) : QVariant(); }

}  // namespace

// The fallback keeps clock_ from being null, which now() and resetStaleUploading rely on when they
// dereference it.
IncidentMediaOutboxDao::IncidentMediaOutboxDao(std::shared_ptr<GuardTourDatabaseInterface> database,
                                               std::shared_ptr<const GuardTourClock> clock)
    : database_(std::move(database)), clock_(clock ? std::move(clock) : std::make_shared<SystemGuardTourClock>()) {}

QString IncidentMediaOutboxDao::now() const { return outboxTimestamp(clock_->nowUtc()); }

void IncidentMediaOutboxDao::ensureTable() {
  // The flag is set only after all the statements below have succeeded. If one throws, the next
  // call runs them again, which IF NOT EXISTS allows.
  if (tableEnsured_) return;
  database_->rawQuery(
      "CREATE TABLE IF NOT EXISTS incident_media_outbox ("
      "id INTEGER PRIMARY KEY AUTOINCREMENT, "
      "incident_sfid INTEGER NOT NULL, "
      "media_sfid INTEGER NOT NULL UNIQUE, "
      "local_path TEXT NOT NULL, "
      "media_type TEXT NOT NULL, "
      "mime_type TEXT NOT NULL, "
      "original_file_name TEXT NULL, "
      "size_bytes INTEGER NULL, "
      "sha256_hash TEXT NULL, "
      "upload_status TEXT NOT NULL DEFAULT 'queued', "
      "attempt_count INTEGER NOT NULL DEFAULT 0, "
      "next_attempt_at TEXT NULL, "
      "last_error TEXT NULL, "
      "upload_session_id TEXT NULL, "
      "uploaded_bytes INTEGER NOT NULL DEFAULT 0, "
      "created_at TEXT NULL, "
      "updated_at TEXT NULL, "
      "deleted_at TEXT NULL)");
  database_->rawQuery(
      "CREATE INDEX IF NOT EXISTS idx_outbox_status ON incident_media_outbox (upload_status, next_attempt_at)");
  database_->rawQuery("CREATE INDEX IF NOT EXISTS idx_outbox_incident ON incident_media_outbox (incident_sfid)");
  // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so this index enforces one row
  // per media sfid there too.
  database_->rawQuery(
      "CREATE UNIQUE INDEX IF NOT EXISTS idx_outbox_media_sfid ON incident_media_outbox (media_sfid)");
  tableEnsured_ = true;
}

// Uniqueness ignores deleted_at: a cancelled row still occupies its media sfid, so the same media
// cannot be inserted again.
qint64 IncidentMediaOutboxDao::insert(const IncidentMediaOutboxModel& model) {
  ensureTable();
  return database_->insert("incident_media_outbox", model.toJson());
}

QList<IncidentMediaOutboxModel> IncidentMediaOutboxDao::getByIncidentSfid(qint64 incidentSfid) {
  ensureTable();
  return modelsOf(database_->query("incident_media_outbox", {.where = "incident_sfid = ? AND deleted_at IS NULL",
                                                             .whereArgs = {incidentSfid},
                                                             .orderBy = "created_at ASC"}));
}

QList<IncidentMediaOutboxModel> IncidentMediaOutboxDao::getUploadable() {
  ensureTable();
  // A row with 7 attempts still qualifies, one with 8 does not. A NULL next attempt time means due
  // now, and an unknown size sorts as 0, so sizes NULL, 500 and 2000 are taken in that order.
  // Picking does not claim the row: until its status changes, another call can return it again.
  return modelsOf(database_->query(
      "incident_media_outbox",
      {.where = "deleted_at IS NULL "
                "AND (upload_status = ? OR upload_status = ?) "
                "AND attempt_count < ? "
                "AND (next_attempt_at IS NULL OR next_attempt_at <= ?)",
       .whereArgs = {statusText(MediaUploadStatus::queued), statusText(MediaUploadStatus::failed), kMaxAttempts, now()},
       .orderBy = "COALESCE(size_bytes, 0) ASC, created_at ASC",
       .limit = 1}));
}

// Attempt count, session id and uploaded bytes are written only when given and otherwise keep
// their stored values, so a status change does not lose the progress of a chunked upload.
int IncidentMediaOutboxDao::updateStatus(qint64 mediaSfid, MediaUploadStatus status, const OutboxStatusChange& change) {
  ensureTable();
  GuardTourRow values;
  values.insert(QStringLiteral("upload_status"), statusText(status));
  if (change.attemptCount) values.insert(QStringLiteral("attempt_count"), *change.attemptCount);
  values.insert(QStringLiteral("next_attempt_at"), orNull(change.nextAttemptAt));
  values.insert(QStringLiteral("last_error"), orNull(change.lastError));
  if (change.uploadSessionId) values.insert(QStringLiteral("upload_session_id"), *change.uploadSessionId);
  if (change.uploadedBytes) values.insert(QStringLiteral("uploaded_bytes"), *change.uploadedBytes);
  values.insert(QStringLiteral("updated_at"), now());
  return database_->update("incident_media_outbox", values, "media_sfid = ?", {mediaSfid});
}

int IncidentMediaOutboxDao::markUploaded(qint64 mediaSfid) { return updateStatus(mediaSfid, MediaUploadStatus::uploaded); }

// The attempt count is stored as passed, not incremented here, so the caller supplies the new
// total; at 8 the row stays failed and is no longer picked. The next attempt time must have the
// format of outboxTimestamp, because getUploadable compares it with now() as text.
int IncidentMediaOutboxDao::markFailed(qint64 mediaSfid, qint64 attemptCount, const QString& error,
                                       const QString& nextAttemptAt) {
  return updateStatus(mediaSfid, MediaUploadStatus::failed,
                      {.attemptCount = attemptCount, .nextAttemptAt = nextAttemptAt, .lastError = error});
}

// Neither getUploadable nor the bulk requeue methods select an orphaned row, so it rests until its
// status is changed by media sfid.
int IncidentMediaOutboxDao::markOrphaned(qint64 mediaSfid, const QString& error) {
  return updateStatus(mediaSfid, MediaUploadStatus::orphaned, {.lastError = error});
}

// Zero attempts and a cleared next attempt time make the row due at once, even after it had used
// up its attempts. Session id and uploaded bytes stay.
int IncidentMediaOutboxDao::requeueForRetry(qint64 mediaSfid) {
  return updateStatus(mediaSfid, MediaUploadStatus::queued, {.attemptCount = 0});
}

void IncidentMediaOutboxDao::requeueAllFailedForIncident(qint64 incidentSfid) {
  for (const IncidentMediaOutboxModel& row : getByIncidentSfid(incidentSfid)) {
    // Only failed rows restart; queued, uploading, uploaded and orphaned ones are left alone. Each
    // row is its own update, so an exception midway leaves the earlier ones requeued.
    if (row.status() == MediaUploadStatus::failed) requeueForRetry(row.mediaSfid);
  }
}

int IncidentMediaOutboxDao::requeueAllUploading() {
  ensureTable();
  // Written directly and not through updateStatus, so attempt count, next attempt time and session
  // id survive: an interruption does not count as an attempt.
  return database_->update("incident_media_outbox",
                           {{QStringLiteral("upload_status"), statusText(MediaUploadStatus::queued)},
                            {QStringLiteral("last_error"), QStringLiteral("Recovered uploading state on worker start")},
                            {QStringLiteral("updated_at"), now()}},
                           "deleted_at IS NULL AND upload_status = ?", {statusText(MediaUploadStatus::uploading)});
}

int IncidentMediaOutboxDao::resetStaleUploading() {
  ensureTable();
  // At 12:00 the cut-off is 11:50: a row last updated at 11:50 or earlier is reset, one at 11:51
  // is not, and one without a time counts as stale. An upload running longer than that must have
  // its row updated in the meantime to keep its status.
  const QString cutOff = outboxTimestamp(clock_->nowUtc().addSecs(-10 * 60));
  return database_->update("incident_media_outbox",
                           {{QStringLiteral("upload_status"), statusText(MediaUploadStatus::queued)},
                            {QStringLiteral("last_error"), QStringLiteral("Reset after stale uploading state")},
                            {QStringLiteral("updated_at"), now()}},
                           "upload_status = ? AND (updated_at IS NULL OR updated_at <= ?)",
                           {statusText(MediaUploadStatus::uploading), cutOff});
}

int IncidentMediaOutboxDao::softDeleteMedia(qint64 mediaSfid) {
  ensureTable();
  // One reading of the clock serves both columns, so they match exactly. The deleted_at test below
  // keeps the first cancellation time when called again.
  const QString stamp = now();
  return database_->update("incident_media_outbox",
                           {{QStringLiteral("deleted_at"), stamp}, {QStringLiteral("updated_at"), stamp}},
                           "media_sfid = ? AND deleted_at IS NULL", {mediaSfid});
}

QHash<QString, qint64> IncidentMediaOutboxDao::getStatusCounts() {
  ensureTable();
  const GuardTourRows rows = database_->rawQuery(
      "SELECT upload_status, COUNT(*) as cnt FROM incident_media_outbox WHERE deleted_at IS NULL GROUP BY upload_status");
  QHash<QString, qint64> counts;
  for (const GuardTourRow& row : rows) {
    bool ok = false;
    // The count is parsed from its text form, and one that cannot be parsed is reported as 0
    // instead of dropping the status.
    const qint64 count = row.value(QStringLiteral("cnt")).toString().toLongLong(&ok);
    counts.insert(row.value(QStringLiteral("upload_status")).toString(), ok ? count : 0);
  }
  return counts;
}

}  // namespace gt
