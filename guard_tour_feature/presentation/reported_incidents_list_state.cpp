/*
 * Loads a tour route's incidents with their outbox media and shapes them into the maps that the
 * QML list draws. reload() is the one way fresh data comes in: configure(), each worker snapshot
 * and each media action lead to it, and it ends with changed(). cards() then builds everything
 * from the cached lists through cardOf() and rowOf(), querying no database, though rowOf() does
 * look at the file system. The retry actions change the outbox first and wake the worker
 * afterwards.
 */
#include "guard_tour_feature/presentation/reported_incidents_list_state.h"

#include <QFileInfo>
#include <QUrl>

#include <exception>

#include "guard_tour_feature/core/config/guard_tour_strings.h"
#include "guard_tour_feature/helpers/constants/incident_enums.h"
#include "guard_tour_feature/helpers/date_time_helper.h"
#include "guard_tour_feature/helpers/detached_task.h"
#include "guard_tour_feature/helpers/guard_tour_errors.h"
#include "guard_tour_feature/helpers/guard_tour_log.h"
#include "guard_tour_feature/helpers/text_literal.h"
#include "guard_tour_feature/services/incident_media_service.h"

namespace gt {
namespace {

using gt::s;

// Colours of the statuses and the severities.
constexpr const char* kGrey = "#94A3B8";
constexpr const char* kGreen = "#16A34A";
constexpr const char* kRed = "#DC2626";
constexpr const char* kOrange = "#F57C00";
// The theme's primary role: the list's QML draws it.
constexpr const char* kPrimary = "primary";

// The prefix keeps the two kinds of number apart: an incident with sfid 42 has the key "42", one
// without it and with local id 42 has "id:42". Expansion is remembered under this key.
QString cardKeyOf(const IncidentModel& incident) {
  return incident.sfid ? QString::number(*incident.sfid) : s("id:") + QString::number(incident.id);
}

}  // namespace

ReportedIncidentsListState::ReportedIncidentsListState(QObject* parent) : QObject(parent) {}

// Route, repository and language are stored before the subscription is made, so a reload caused by
// a snapshot already works with the new values. setWorker() does not load anything itself, hence
// the reload at the end.
void ReportedIncidentsListState::configure(qint64 tourRouteId, std::shared_ptr<IncidentRepository> repository,
                                           std::shared_ptr<IncidentMediaOutboxWorker> worker,
                                           const QString& languageCode) {
  tourRouteId_ = tourRouteId;
  repository_ = std::move(repository);
  languageCode_ = languageCode;
  setWorker(std::move(worker));
  reload();
}

void ReportedIncidentsListState::setWorker(std::shared_ptr<IncidentMediaOutboxWorker> worker) {
  if (worker == worker_) return;
  // Without this a former worker would go on triggering reloads. A null worker is allowed: the
  // list then refreshes only through configure(), reload() and the actions.
  subscription_.cancel();
  worker_ = std::move(worker);
  if (worker_) {
    subscription_ = worker_->statusSnapshotStream().listen([this](const OutboxStatusSnapshot&) { reload(); });
  }
}

void ReportedIncidentsListState::reload() {
  if (!repository_) return;
  try {
    // Everything is read into local lists first. If a query throws halfway, the previous incidents
    // and media stay in place together, and the list still leaves its loading state.
    const QList<IncidentModel> incidents = repository_->incidentDao().getIncidentsByGuardTourId(tourRouteId_);
    QHash<qint64, QList<IncidentMediaOutboxModel>> media;
    for (const IncidentModel& incident : incidents) {
      // Outbox rows are looked up by the incident's sfid, so an incident that has none yet is
      // listed without media.
      if (!incident.sfid) continue;
      QList<IncidentMediaOutboxModel> rows = repository_->incidentMediaOutboxDao().getByIncidentSfid(*incident.sfid);
      if (!rows.isEmpty()) media.insert(*incident.sfid, std::move(rows));
    }
    incidents_ = incidents;
    media_ = std::move(media);
  } catch (...) {
    qCWarning(lcGuardTour).noquote() << "Error loading incidents: " + errorText(std::current_exception());
  }
  loading_ = false;
  Q_EMIT changed();
}

void ReportedIncidentsListState::toggleExpanded(const QString& cardKey) {
  // remove() reports whether the key was there, so one call both tests and collapses; a key that
  // was absent is inserted and the card expands.
  if (!expanded_.remove(cardKey)) expanded_.insert(cardKey);
  Q_EMIT changed();
}

// The pointer leads into media_ and is valid only until the next reload() replaces that map, so
// callers use it within their action. Ids are compared as text because they reach QML as strings:
// a JavaScript number is exact only up to 2^53, less than a 64-bit id can hold.
const IncidentMediaOutboxModel* ReportedIncidentsListState::findRow(const QString& mediaSfid) const {
  for (const QList<IncidentMediaOutboxModel>& rows : media_) {
    for (const IncidentMediaOutboxModel& row : rows) {
      if (QString::number(row.mediaSfid) == mediaSfid) return &row;
    }
  }
  return nullptr;
}

// An exception ends here in the log, under the given name, and does not reach QML. The reload
// follows in either case, so the list shows what the outbox really holds after a failed action
// too.
void ReportedIncidentsListState::act(const char* name, const std::function<void()>& action) {
  try {
    if (repository_) action();
  } catch (...) {
    qCWarning(lcGuardTour).noquote() << QString::fromLatin1(name) + s(" failed: ") + errorText(std::current_exception());
  }
  reload();
}

void ReportedIncidentsListState::nudgeWorker() {
  if (!worker_) return;
  // The worker is a parameter and not a capture: the lambda object dies at the end of this
  // statement, and its captures with it, while parameters are kept in the coroutine's own frame
  // until processNow() has finished.
  runDetached([](std::shared_ptr<IncidentMediaOutboxWorker> worker) -> QCoro::Task<void> {
    co_await worker->processNow();
  }(worker_));
}

void ReportedIncidentsListState::retryMedia(const QString& mediaSfid) {
  act("Retry", [&] {
    // The row is requeued before the worker is woken, so the worker can find it in that pass. If
    // the requeue throws, the worker is not woken.
    repository_->incidentMediaOutboxDao().requeueForRetry(mediaSfid.toLongLong());
    nudgeWorker();
  });
}

void ReportedIncidentsListState::retryAllFailed(const QString& incidentSfid) {
  act("Retry all failed", [&] {
    // Takes the incident's sfid, not the card's key: a key such as "id:7" is no number, and
    // toLongLong() would turn it into 0.
    repository_->incidentMediaOutboxDao().requeueAllFailedForIncident(incidentSfid.toLongLong());
    nudgeWorker();
  });
}

void ReportedIncidentsListState::cancelMedia(const QString& mediaSfid) {
  act("Cancel", [&] {
    // The lookup uses the rows of the last reload. An id that is no longer among them changes
    // nothing, and act() still refreshes the list.
    const IncidentMediaOutboxModel* row = findRow(mediaSfid);
    if (!row) return;
    // Copied because the row belongs to media_, while the cleanup runs detached. If the deletion
    // below throws, the cleanup is not reached and the file stays.
    const QString path = row->localPath;
    // The row goes first: a worker that picks it meanwhile finds it cancelled, not a missing file.
    repository_->incidentMediaOutboxDao().softDeleteMedia(row->mediaSfid);
    runDetached(IncidentMediaUploadService::cleanupLocalFile(path));
  });
}

void ReportedIncidentsListState::clearLocalFile(const QString& mediaSfid) {
  act("Remove local file", [&] {
    const IncidentMediaOutboxModel* row = findRow(mediaSfid);
    // Only the file is handed to the cleanup; no outbox change is made here, so the row is not
    // cancelled.
    if (row) runDetached(IncidentMediaUploadService::cleanupLocalFile(row->localPath));
  });
}

QString ReportedIncidentsListState::text(const QString& key) const { return GuardTourStrings::get(languageCode_, key); }

IncidentMediaSummary ReportedIncidentsListState::summarize(const QList<IncidentMediaOutboxModel>& rows) {
  IncidentMediaSummary summary;
  summary.total = int(rows.size());
  for (const IncidentMediaOutboxModel& row : rows) {
    switch (row.status()) {
      case MediaUploadStatus::uploaded:
        ++summary.uploaded;
        break;
      case MediaUploadStatus::failed:
        ++summary.failed;
        break;
      case MediaUploadStatus::uploading:
        ++summary.uploading;
        break;
      case MediaUploadStatus::orphaned:
        ++summary.orphaned;
        break;
      // Queued rows have no counter of their own; they show only as the part of the total that the
      // other counts leave over.
      case MediaUploadStatus::queued:
        break;
    }
  }
  // The order decides mixed cases: uploaded 2, failed 1 and uploading 1 count as failed, because
  // one failure outweighs running uploads. Uploaded 2 with orphaned 1 falls through to queued, and
  // the orphan is reported by the card's separate text. An empty list would count as all uploaded,
  // but cardOf() does not pass one.
  if (summary.uploaded == summary.total) {
    summary.kind = IncidentMediaSummaryCase::allUploaded;
  } else if (summary.failed > 0) {
    summary.kind = IncidentMediaSummaryCase::failed;
  } else if (summary.uploading == 0) {
    summary.kind = IncidentMediaSummaryCase::queued;
  } else {
    summary.kind = IncidentMediaSummaryCase::uploading;
  }
  return summary;
}

QString ReportedIncidentsListState::formatTime(const QString& text) {
  const std::optional<QDateTime> local = DateTimeHelper::parseServerDateTimeToLocal(text);
  // Text that cannot be parsed as a server time is shown unchanged rather than dropped.
  if (!local) return text;
  const int hour = local->time().hour();
  // Midnight and noon both leave 0 and must read 12: hour 0 gives 12 AM, 12 gives 12 PM, and 13:05
  // becomes "1:05 PM".
  const int dial = hour % 12 == 0 ? 12 : hour % 12;
  return QStringLiteral("%1:%2 %3")
      .arg(dial)
      .arg(local->time().minute(), 2, 10, QLatin1Char('0'))
      .arg(hour < 12 ? s("AM") : s("PM"));
}

QString ReportedIncidentsListState::formatBytes(qint64 bytes) {
  // Units step at 1024 and 1024 * 1024: 1023 gives "1023 B", 1536 gives "1.5 KB" and 1572864 gives
  // "1.5 MB".
  if (bytes < 1024) return QString::number(bytes) + s(" B");
  if (bytes >= 1048576) return QString::number(double(bytes) / 1048576.0, 'f', 1) + s(" MB");
  return QString::number(double(bytes) / 1024.0, 'f', 1) + s(" KB");
}

QVariantList ReportedIncidentsListState::cards() const {
  QVariantList list;
  for (const IncidentModel& incident : incidents_) list.append(cardOf(incident));
  return list;
}

QVariantMap ReportedIncidentsListState::cardOf(const IncidentModel& incident) const {
  const QList<IncidentMediaOutboxModel> rows = incident.sfid ? media_.value(*incident.sfid) : QList<IncidentMediaOutboxModel>{};
  const QString key = cardKeyOf(incident);
  const bool hasMedia = !rows.isEmpty();
  // Absent values become empty strings, so these keys exist on each card. The expanded flag also
  // requires media, because expanded_ may still hold the key of a card whose media have gone.
  QVariantMap card{{s("key"), key},
                   {s("sfid"), incident.sfid ? QString::number(*incident.sfid) : QString()},
                   {s("description"), incident.description.value_or(QString())},
                   {s("createdText"), incident.createdAt ? formatTime(*incident.createdAt) : QString()},
                   {s("hasMedia"), hasMedia},
                   {s("expanded"), hasMedia && expanded_.contains(key)}};
  if (incident.severity) {
    struct Chip {
      const char* word;
      const char* text;
      const char* background;
    };
    // The chip's words are the same in every language, unlike the form's severity choices.
    static constexpr Chip kChips[] = {{"Low", "#059669", "#ECFDF5"},
                                      {"Medium", "#D97706", "#FFFBEB"},
                                      {"High", "#DC2626", "#FEF2F2"},
                                      {"Urgent", "#991B1B", "#FEF2F2"}};
    // The chip is picked by position, so the order of kChips has to follow the index that
    // indexOf() gives each severity; a reordered table would show wrong words and colours.
    const Chip& chip = kChips[indexOf(fromValue<IncidentSeverity>(*incident.severity))];
    card.insert(s("severityText"), QString::fromLatin1(chip.word));
    card.insert(s("severityColor"), QString::fromLatin1(chip.text));
    card.insert(s("severityBackground"), QString::fromLatin1(chip.background));
  }
  // Cards without media end here and lack all the keys added below, so a reader has to look at
  // hasMedia first. It also guarantees that the summary has at least one row.
  if (!hasMedia) return card;

  const IncidentMediaSummary summary = summarize(rows);
  const QString fraction = QStringLiteral("%1/%2").arg(summary.uploaded).arg(summary.total);
  QString summaryText;
  // Grey and the plain cloud are the look of the queued case, which therefore sets only its text.
  const char* colour = kGrey;
  const char* icon = "cloud";
  switch (summary.kind) {
    case IncidentMediaSummaryCase::allUploaded:
      summaryText = text(s("gt_all_uploaded")) + QStringLiteral(" (%1)").arg(summary.total);
      colour = kGreen;
      icon = "cloud_done";
      break;
    case IncidentMediaSummaryCase::failed:
      // The number fills %1 first, then one call fills %2 to %4 together, so a percent sign in a
      // translated word is not taken for a placeholder. One failure with 2 of 5 uploaded gives "1
      // … · 2/5 …" with the translated words in the gaps.
      summaryText = QStringLiteral("%1 %2 · %3 %4").arg(summary.failed).arg(text(s("gt_failed")), fraction, text(s("gt_uploaded")));
      colour = kRed;
      icon = "error";
      break;
    case IncidentMediaSummaryCase::queued:
      summaryText = text(s("gt_queued")) + u' ' + fraction;
      break;
    case IncidentMediaSummaryCase::uploading:
      summaryText = text(s("gt_uploading")) + u' ' + fraction;
      colour = kPrimary;
      icon = "cloud_upload";
      break;
  }
  card.insert(s("summaryText"), summaryText);
  card.insert(s("summaryColor"), QString::fromLatin1(colour));
  card.insert(s("summaryIcon"), QString::fromLatin1(icon));
  // A share from 0 to 1 by number of files, not bytes: 2 uploaded of 5 give 0.4, whatever state
  // the other three are in.
  card.insert(s("progress"), summary.total == 0 ? 0.0 : double(summary.uploaded) / summary.total);
  card.insert(s("orphanedText"),
              summary.orphaned > 0 ? QString::number(summary.orphaned) + u' ' + text(s("gt_orphaned")) : QString());
  // Empty when no row has failed; orphaned rows do not count here, although each of them can be
  // retried on its own.
  card.insert(s("retryAllText"), summary.failed > 0 && incident.sfid
                                     ? QStringLiteral("%1 %2 %3").arg(text(s("gt_retry_all_failed"))).arg(summary.failed).arg(text(s("gt_failed")))
                                     : QString());
  QVariantList media;
  for (const IncidentMediaOutboxModel& row : rows) media.append(rowOf(row));
  card.insert(s("media"), media);
  return card;
}

QVariantMap ReportedIncidentsListState::rowOf(const IncidentMediaOutboxModel& row) const {
  const MediaUploadStatus status = row.status();
  // Asked once per row: the thumbnail and the remove action both follow it.
  const bool exists = QFileInfo(row.localPath).isFile();
  struct Look {
    const char* icon;
    const char* colour;
    const char* key;
  };
  // Indexed by the numeric value of MediaUploadStatus, so the entries must stay in the enum's
  // order. A status added there needs an entry here, or the lookup reads past the end.
  static constexpr Look kLooks[] = {{"schedule", kGrey, "gt_queued"},
                                    {"cloud_upload", kPrimary, "gt_uploading"},
                                    {"cloud_done", kGreen, "gt_uploaded"},
                                    {"error", kRed, "gt_failed"},
                                    {"warning", kOrange, "gt_orphaned"}};
  const Look& look = kLooks[static_cast<int>(status)];
  const QString type = row.mediaType;
  // A media type other than these three is not an error: it falls through to the generic file icon
  // and its grey tone.
  const char* typeIcon = type == QLatin1String("image") ? "image"
                         : type == QLatin1String("video") ? "video"
                         : type == QLatin1String("audio") ? "audio"
                                                          : "file";
  const char* typeColour = type == QLatin1String("image") ? "#2563EB"
                           : type == QLatin1String("video") ? "#7C3AED"
                           : type == QLatin1String("audio") ? "#D97706"
                                                            : "#475569";
  // The flags follow the status: a file can be removed locally only after its upload and while it
  // still exists, whereas cancelling is offered until the upload is done. The attempts text is
  // left empty for uploaded rows and for rows not yet tried, and picks the singular word for
  // exactly one attempt.
  QVariantMap map{{s("mediaSfid"), QString::number(row.mediaSfid)},
                  {s("name"), row.displayName()},
                  // The thumbnail reads the file itself; one that is no picture shows the type's icon.
                  {s("thumbnail"), type == QLatin1String("image") && exists ? row.localPath : QString()},
                  {s("typeIcon"), QString::fromLatin1(typeIcon)},
                  {s("typeColor"), QString::fromLatin1(typeColour)},
                  {s("status"), media_upload_status::toString(status)},
                  {s("statusIcon"), QString::fromLatin1(look.icon)},
                  {s("statusColor"), QString::fromLatin1(look.colour)},
                  {s("statusText"), text(QString::fromLatin1(look.key))},
                  {s("sizeText"), row.sizeBytes ? formatBytes(*row.sizeBytes) : QString()},
                  {s("attemptsText"), row.attemptCount > 0 && status != MediaUploadStatus::uploaded
                                          ? QString::number(row.attemptCount) + u' ' +
                                                text(row.attemptCount == 1 ? s("gt_attempt") : s("gt_attempts"))
                                          : QString()},
                  {s("canRetry"), status == MediaUploadStatus::failed || status == MediaUploadStatus::orphaned},
                  {s("canCancel"), status != MediaUploadStatus::uploaded},
                  {s("canRemoveLocal"), status == MediaUploadStatus::uploaded && exists},
                  {s("cancelDialog"), status == MediaUploadStatus::uploading ? s("uploading") : s("failed")}};
  // Requires a known size above zero, which is what makes the division and the dereferences of
  // sizeBytes below valid.
  const bool showBytes = status == MediaUploadStatus::uploading && row.sizeBytes.value_or(0) > 0;
  map.insert(s("showBytes"), showBytes);
  if (showBytes) {
    // Capped at 1 in case more bytes are counted than the recorded size: 1100 of 1000 shows a full
    // bar, not 1.1.
    map.insert(s("bytesProgress"), std::min(1.0, double(row.uploadedBytes) / double(*row.sizeBytes)));
    map.insert(s("bytesText"), QString(formatBytes(row.uploadedBytes) + s(" / ") + formatBytes(*row.sizeBytes)));
  }
  // The stored error is shown only while it describes the row's present state; a row that was
  // requeued may still carry its old error, which stays hidden.
  const bool showsError = (status == MediaUploadStatus::failed || status == MediaUploadStatus::orphaned) &&
                          row.lastError && !row.lastError->isEmpty();
  map.insert(s("errorText"), showsError ? *row.lastError : QString());
  return map;
}

}  // namespace gt
