#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

#include "guard_tour_feature/core/interfaces/guard_tour_clock.h"
#include "guard_tour_feature/core/interfaces/guard_tour_database_interface.h"
#include "guard_tour_feature/data/models/incident_media_outbox_model.h"

namespace gt {

// What IncidentMediaOutboxDao::updateStatus changes besides the status. Next attempt time and
// last error are always written, so a change that names neither clears both.
struct OutboxStatusChange {
  std::optional<qint64> attemptCount{};
  std::optional<QString> nextAttemptAt{};
  std::optional<QString> lastError{};
  std::optional<QString> uploadSessionId{};
  std::optional<qint64> uploadedBytes{};
};

// Reads and changes `incident_media_outbox`, a table of this package that the application's
// schema does not declare: each instance creates it (and its indexes) before its first statement.
// A row that has `deleted_at` is cancelled and invisible to every read; no operation deletes a
// row. Database failures reach the caller.
class IncidentMediaOutboxDao {
 public:
  static constexpr int kMaxAttempts = 8;

  // Without a clock, the system's.
  explicit IncidentMediaOutboxDao(std::shared_ptr<GuardTourDatabaseInterface> database,
                                  std::shared_ptr<const GuardTourClock> clock = nullptr);

  // The new row's id; a second row of the same media sfid fails.
  qint64 insert(const IncidentMediaOutboxModel& model);
  // Oldest first.
  QList<IncidentMediaOutboxModel> getByIncidentSfid(qint64 incidentSfid);
  // At most one row: the smallest queued or failed file with attempts left whose next attempt is
  // due, the oldest of equal sizes.
  QList<IncidentMediaOutboxModel> getUploadable();

  // Keyed on the media sfid alone: it changes a cancelled row too.
  int updateStatus(qint64 mediaSfid, MediaUploadStatus status, const OutboxStatusChange& change = {});
  int markUploaded(qint64 mediaSfid);
  int markFailed(qint64 mediaSfid, qint64 attemptCount, const QString& error, const QString& nextAttemptAt);
  int markOrphaned(qint64 mediaSfid, const QString& error);
  int requeueForRetry(qint64 mediaSfid);
  void requeueAllFailedForIncident(qint64 incidentSfid);
  // Every live row left uploading goes back to queued (a worker starting after an interruption).
  int requeueAllUploading();
  // Rows uploading and untouched for 10 minutes go back to queued.
  int resetStaleUploading();
  // 0 when the row is already cancelled or does not exist.
  int softDeleteMedia(qint64 mediaSfid);
  // Status text -> live rows; statuses without rows are absent.
  QHash<QString, qint64> getStatusCounts();

 private:
  void ensureTable();
  QString now() const;

  std::shared_ptr<GuardTourDatabaseInterface> database_;
  std::shared_ptr<const GuardTourClock> clock_;
  bool tableEnsured_ = false;
};

}  // namespace gt
