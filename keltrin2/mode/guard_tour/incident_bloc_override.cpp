/*
 * Stores a new or changed guard-tour incident in the local incidents table and queues it, with its
 * attachments, for the server. Both handlers fill in a position when the incident has none, write
 * the row, queue the report through one shared helper, and set a successful result only once the
 * queueing has completed. A new report also gets its identifiers here, and its row is deleted
 * again when the queueing fails. The handlers are coroutines that can suspend at the position
 * lookup and at the queueing, so they work on their own copies of the event's data.
 */
#include "keltrin2/mode/guard_tour/incident_bloc_override.h"

#include <QLoggingCategory>
#include <QTimeZone>

#include "keltrin2/common/clock.h"
#include "keltrin2/helpers/location/location_helper.h"
#include "keltrin2/mode/guard_tour/guard_tour_app_hooks.h"
#include "keltrin2/mode/guard_tour/guard_tour_bloc_override.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/server/server_requests.h"

namespace ktr {
namespace {

Q_LOGGING_CATEGORY(lcIncidentHook, "keltrin.mode.guard_tour.incident")

QVariant orNull(const std::optional<qint64>& value) { return value ? QVariant(*value) : QVariant(); }
// An absent value becomes an invalid QVariant, whereas a present but empty string stays a string.
QVariant orNull(const std::optional<QString>& value) { return value ? QVariant(*value) : QVariant(); }

// The report and its media are queued together, or nothing of them is (the outbox's hook): when
// this completes, the media are in the outbox (copied, with their rows) and the report is queued
// for the server, so a program closed right after it has lost nothing. When it fails, the
// attachments' files are still there for another attempt.
QCoro::Task<void> queueWithMedia(QString sfid, QList<gt::IncidentMediaAttachmentPayload> media,
                                 std::shared_ptr<gt::IncidentRepository> repository,
                                 std::function<QCoro::Task<void>()> queueReport) {
  const auto& queue = GuardTourMediaHooks::instance().queueMedia;
  // Without attachments, or without a hook to take them, the report is queued alone; the warning
  // is logged only when attachments are left out.
  if (media.isEmpty() || !queue) {
    if (!media.isEmpty()) {
      qCWarning(lcIncidentHook).noquote() << s("No media outbox on this build: ") << media.size()
                                          << s(" attachment(s) of incident ") << sfid << s(" not queued");
    }
    co_await queueReport();
    co_return;
  }
  const PreferenceHelper& preferences = PreferenceHelper::instance();
  const QString key = s("server_device_id");
  // -1 stands for a device id that is not in the preferences.
  const qint64 node = preferences.contains(key) ? preferences.getInt(key) : -1;
  // The report's sender goes into the hook instead of being awaited here, so the hook decides when
  // the report is queued relative to the media rows.
  QCoro::Task<void> queueing = queue(std::move(sfid), std::move(media), repository->database(), node, std::move(queueReport));
  co_await std::move(queueing);
}

// Builds the server request and queues it, for new reports and updates alike. The tour comes from
// the stored preference, not from the incident, and an empty preference means no tour. A missing
// description is sent as an empty text and a missing severity, status or type as 0, while the
// local row keeps them null.
QCoro::Task<void> sendIncident(gt::IncidentModel incident, QString gps, QString incidentSfid) {
  const QString tour = PreferenceHelper::instance().getString(s(KTRGuardTourBlocOverride::kInstanceIdKey));
  CreateGuardTourIncidentServerRequest request(incident.checkpointId, incident.description.value_or(QString()),
                                               std::move(gps), tour.isEmpty() ? std::nullopt : std::optional(tour),
                                               std::move(incidentSfid), incident.severity.value_or(0),
                                               incident.status.value_or(0), incident.type.value_or(0),
                                               incident.requestedBy);
  QCoro::Task<void> queueing = ServerEnqueueRequests::instance().enqueueServerRequest(std::move(request));
  co_await std::move(queueing);
}

// The report to the server, as the outbox's hook runs it once the media's rows are written.
std::function<QCoro::Task<void>()> reportSender(const gt::IncidentModel& incident, const QString& gps,
                                                const QString& incidentSfid) {
  // The lambda captures copies and only returns the task of sendIncident, which takes its
  // arguments by value; the running task therefore does not depend on the lambda or on the
  // caller's variables.
  return [incident, gps, incidentSfid] { return sendIncident(incident, gps, incidentSfid); };
}

}  // namespace

// An empty text means that the incident has no position; fillGps relies on this to decide whether
// to look one up.
QString KTRIncidentBlocOverride::toGpsString(const gt::IncidentModel& incident) {
  const std::optional<gt::MapPosition> position = incident.location();
  return position ? position->toText() : QString();
}

qint64 KTRIncidentBlocOverride::generateLocalId() {
  // Keeps the low 31 bits of the microsecond clock, so the id lies between 0 and 2147483647 and
  // its order says nothing about time.
  return Clock::nowMicroseconds().time_since_epoch().count() & 0x7FFFFFFF;
}

QString KTRIncidentBlocOverride::nowUtcIso() {
  const qint64 micros = Clock::nowMicroseconds().time_since_epoch().count();
  const QDateTime time = QDateTime::fromMSecsSinceEpoch(micros / 1000, QTimeZone::utc());
  // The date is formatted to the whole second and the microseconds are appended, padded to six
  // digits: 1700000000000042 gives 2023-11-14T22:13:20.000042Z. Unpadded, the 42 would read as 420
  // milliseconds.
  return time.toString(s("yyyy-MM-ddTHH:mm:ss.")) + QString::number(micros % 1000000).rightJustified(6, u'0') + u'Z';
}

// Changes the incident in place, so the caller's object must outlive the await. A position already
// there is kept; otherwise the last known one is used, and the current one is requested only when
// there is none. If that yields nothing too, the incident stays without a position.
QCoro::Task<void> KTRIncidentBlocOverride::fillGps(gt::IncidentModel& incident) {
  if (!toGpsString(incident).isEmpty()) co_return;
  LocationHelper& location = LocationHelper::instance();
  std::optional<vane::GeoPosition> position = location.lastKnownPosition();
  if (!position) {
    QCoro::Task<std::optional<vane::GeoPosition>> asking = location.getCurrentLocation();
    position = co_await std::move(asking);
  }
  if (position) incident.gps = gt::MapPosition(position->latitude, position->longitude).toText();
}

QCoro::Task<void> KTRIncidentBlocOverride::onReportIncident() {
  const std::shared_ptr<gt::IncidentRepository> repository = activeRepository();
  if (!reportEvent()) {
    setResult(std::nullopt, s("Missing incident context for report."));
    co_return;
  }
  gt::IncidentModel incident = reportEvent()->incident;
  const QList<gt::IncidentMediaAttachmentPayload> media = reportEvent()->media;
  co_await fillGps(incident);

  const QString sfidText = KTRGuardTourBlocOverride::nextSfid();
  // The identifier is used in two forms: the number goes into the row and the result, the
  // hexadecimal text to the outbox and the server.
  const std::optional<qint64> sfid = KTRGuardTourBlocOverride::sfidFromHex(sfidText);
  if (!sfid) {
    setResult(std::nullopt, s("Unable to generate incident sfid."));
    co_return;
  }
  const qint64 localId = generateLocalId();
  const QString now = nowUtcIso();
  const QString gps = toGpsString(incident);
  // The row is written before anything is queued, and after the checks above, so a report refused
  // there leaves no row.
  repository->database()->insert("incidents", gt::GuardTourRow{{s("id"), localId},
                                                               {s("sfid"), *sfid},
                                                               {s("guard_tour_id"), orNull(incident.guardTourId)},
                                                               {s("checkpoint_id"), orNull(incident.checkpointId)},
                                                               {s("description"), orNull(incident.description)},
                                                               {s("type"), orNull(incident.type)},
                                                               {s("requested_by"), incident.requestedBy},
                                                               {s("severity"), orNull(incident.severity)},
                                                               {s("status"), orNull(incident.status)},
                                                               {s("gps"), gps},
                                                               {s("assigned_to"), QVariant()},
                                                               {s("created_at"), now},
                                                               {s("updated_at"), now},
                                                               {s("deleted_at"), QVariant()}});
  // Outside a tour the report is sent all the same, without the tour's id: the server learns of
  // every incident, as it does of every update.
  try {
    QCoro::Task<void> queueing = queueWithMedia(sfidText, media, repository, reportSender(incident, gps, sfidText));
    co_await std::move(queueing);
  } catch (...) {
    // Nothing of a report that could not be queued stays behind: the form keeps it, with its
    // attachments, for another attempt under a new identifier.
    try {
      repository->database()->rawQuery("DELETE FROM incidents WHERE id = ?", {localId});
    } catch (...) {
      // Swallowed after logging, so that the throw below still passes on the queueing error rather
      // than this one.
      qCWarning(lcIncidentHook).noquote() << s("The incident of a failed report stays in the store: ") << sfidText;
    }
    throw;
  }
  setResult(incident.copyWith({.id = localId, .sfid = *sfid, .createdAt = now, .updatedAt = now}));
}

QCoro::Task<void> KTRIncidentBlocOverride::onUpdateIncident() {
  const std::shared_ptr<gt::IncidentRepository> repository = activeRepository();
  if (!updateEvent()) {
    setResult(std::nullopt, s("Missing incident context for update."));
    co_return;
  }
  gt::IncidentModel incident = updateEvent()->incident;
  const QList<gt::IncidentMediaAttachmentPayload> media = updateEvent()->media;
  co_await fillGps(incident);
  // The sfid is what finds the row and names the incident to the server, so without it nothing is
  // written or queued.
  if (!incident.sfid) {
    setResult(std::nullopt, s("Incident sfid missing for update."));
    co_return;
  }
  const QString now = nowUtcIso();
  const QString gps = toGpsString(incident);
  // Only the editable fields, the position and the update time change; the row keeps its local id,
  // tour, checkpoint and creation time.
  repository->database()->update("incidents",
                                 gt::GuardTourRow{{s("description"), orNull(incident.description)},
                                                  {s("gps"), gps},
                                                  {s("type"), orNull(incident.type)},
                                                  {s("severity"), orNull(incident.severity)},
                                                  {s("status"), orNull(incident.status)},
                                                  {s("updated_at"), now}},
                                 "sfid = ?", {*incident.sfid});
  // Turns the stored number back into hexadecimal text for the outbox and the server: 255 becomes
  // ff.
  const QString sfidText = QString::number(*incident.sfid, 16);
  QCoro::Task<void> queueing = queueWithMedia(sfidText, media, repository, reportSender(incident, gps, sfidText));
  co_await std::move(queueing);
  setResult(incident.copyWith({.updatedAt = now}));
}

}  // namespace ktr
