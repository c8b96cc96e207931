/*
 * Carries out the steps of a guard tour: join, finish, quit and checkpoint scan each queue their
 * server request first and then write the local tables. The preference under kInstanceIdKey links
 * them: a join stores the new tour's id there, later steps read it, and ending the tour clears it.
 * Ids are hexadecimal text in the requests and the preference but integers in the database, and
 * sfidFromHex() converts between the two.
 */
#include "keltrin2/mode/guard_tour/guard_tour_bloc_override.h"

#include <QLoggingCategory>

#include <stdexcept>

#include "guard_tour_feature/core/interfaces/guard_tour_clock.h"
#include "guard_tour_feature/helpers/frequency_helper.h"
#include "guard_tour_feature/helpers/snowflake_id_generator.h"
#include "keltrin2/common/clock.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/mode/guard_tour/guard_tour_app_hooks.h"
#include "keltrin2/model/login_user_model.h"
#include "keltrin2/wiegand/wiegand_input_parser.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/server/server_requests.h"

namespace ktr {
namespace {

// The texts the tour screens show for a hook that cannot run: a state error reads "Bad state: ",
// anything else "Exception: ", before its message.
[[noreturn]] void throwStateError(const char* message) { throw std::logic_error(std::string("Bad state: ") + message); }
[[noreturn]] void throwNotInitialized() { throw std::runtime_error("Exception: Database has not been initialized."); }

// The tour rows live in the database the tour screens read: the demo database in demo mode, so
// that a demo tour shows its own scans.
DatabaseInterface& tourDatabase() {
  // Asked on every call, so a step that comes while the database is closed throws here before it
  // touches a table.
  if (!database_helper::isDatabaseInitialized()) throwNotInitialized();
  return database_helper::server();
}

// The package's clock over the application's, so that a test's clock also moves snowflake ids.
class AppClock final : public gt::GuardTourClock {
 public:
  QDateTime nowUtc() const override { return Clock::nowUtc(); }
  QCoro::Task<void> sleep(std::chrono::milliseconds duration) override {
    // Static, so that it outlives the returned task, which may still be waiting after this call
    // has returned.
    static gt::SystemGuardTourClock system;
    return system.sleep(duration);
  }
};

QCoro::Task<void> enqueue(ServerRequest request) {
  QCoro::Task<void> queueing = ServerEnqueueRequests::instance().enqueueServerRequest(std::move(request));
  co_await std::move(queueing);
}

QString instanceId() { return PreferenceHelper::instance().getString(s(KTRGuardTourBlocOverride::kInstanceIdKey)); }

QCoro::Task<void> setInstanceId(QString value) {
  QCoro::Task<bool> storing = PreferenceHelper::instance().setString(s(KTRGuardTourBlocOverride::kInstanceIdKey), value);
  co_await std::move(storing);
}

// An absent, empty or unreadable id becomes an invalid QVariant, which is bound as SQL NULL.
QVariant sfidValue(const std::optional<QString>& text) {
  if (!text) return QVariant();
  const std::optional<qint64> value = KTRGuardTourBlocOverride::sfidFromHex(*text);
  return value ? QVariant(*value) : QVariant();
}

}  // namespace

std::optional<qint64> AppGuardTourPreferences::getInt(const QString& key) const {
  const PreferenceHelper& preferences = PreferenceHelper::instance();
  // Tells a key that was never stored from one that holds 0.
  if (!preferences.contains(key)) return std::nullopt;
  return preferences.getInt(key);
}

void AppGuardTourPreferences::setInt(const QString& key, qint64 value) {
  // The value is readable at once; the write to disk finishes on its own.
  static_cast<void>(PreferenceHelper::instance().setInt(key, value));
}

std::optional<qint64> KTRGuardTourBlocOverride::sfidFromHex(const QString& text) {
  // An empty text is the normal state between tours, so it gives no warning.
  if (text.isEmpty()) return std::nullopt;
  bool ok = false;
  // "1f" gives 31. The value must fit a signed 64-bit integer: "7fffffffffffffff" is the largest,
  // and anything above it is reported like unreadable text.
  const qint64 value = text.toLongLong(&ok, 16);
  if (ok) return value;
  ErrorReportingService::instance().warning(std::runtime_error("Invalid sfid"), std::nullopt, s("platform"),
                                            s("Failed to parse sfid hex \"") + text + s("\""));
  return std::nullopt;
}

qint64 KTRGuardTourBlocOverride::snowflakeNode() {
  const PreferenceHelper& preferences = PreferenceHelper::instance();
  const QString key = s("server_device_id");
  // Readers without a stored device id all pass the same -1.
  return gt::SnowflakeIdGenerator::nodeFromDeviceId(preferences.contains(key) ? preferences.getInt(key) : -1);
}

QString KTRGuardTourBlocOverride::nextSfid() {
  AppGuardTourPreferences preferences;
  const AppClock clock;
  // The generator lives for one call only; the sequence carries on from one id to the next through
  // the preferences.
  gt::SnowflakeIdGenerator generator(snowflakeNode(), preferences, clock);
  return generator.generateId();
}

QString KTRGuardTourBlocOverride::utcText(const QDateTime& time) {
  return time.toUTC().toString(s("yyyy-MM-dd HH:mm:ss"));
}

QCoro::Task<void> KTRGuardTourBlocOverride::onJoinGuardTour(qint64 tourId, gt::GuardTourEmitter emit) {
  const QString sfid = nextSfid();
  if (!LoginUserModel::isLoggedIn()) {
    // A refused join is emitted as a state, whereas onConfirmScan(), which has no emitter, throws.
    emit(gt::GuardTourError{s("User must be logged in to start a Guard Tour.")});
    co_return;
  }
  const qint64 userId = LoginUserModel::current()->userId;
  // Awaited before the local writes: if queueing fails, no tour row is written and no instance id
  // is stored.
  co_await enqueue(StartGuardTourServerRequest(tourId, sfid, userId));

  if (const std::optional<qint64> value = sfidFromHex(sfid)) {
    const QString now = utcText(Clock::nowUtc());
    // A null ended_at with marked_as_incomplete 0 is a tour still running. endTour() finds this
    // row again by its sfid, not by the route's id.
    tourDatabase().insert(s("guard_tours"), DbRow{{s("sfid"), *value},
                                                  {s("guard_tour_route_id"), tourId},
                                                  {s("user_id"), userId},
                                                  {s("started_at"), now},
                                                  {s("ended_at"), QVariant()},
                                                  {s("marked_as_incomplete"), 0},
                                                  {s("notes"), QVariant()},
                                                  {s("created_at"), now},
                                                  {s("updated_at"), now},
                                                  {s("deleted_at"), QVariant()}});
  }
  // Stored only after the insert, so a failed insert does not leave later steps with an id that
  // has no row.
  co_await setInstanceId(sfid);
  if (onJoined_) onJoined_();
  emit(gt::GuardTourJoinSuccess{});
}

QCoro::Task<void> KTRGuardTourBlocOverride::onFinishGuardTour(qint64 tourId, QString notes, gt::GuardTourEmitter emit) {
  return endTour(tourId, std::move(notes), std::move(emit), false);
}

QCoro::Task<void> KTRGuardTourBlocOverride::onQuitGuardTour(qint64 tourId, QString notes, gt::GuardTourEmitter emit) {
  return endTour(tourId, std::move(notes), std::move(emit), true);
}

// Shared end of a tour; `quit` selects the request, the column values and the final state. The
// running tour is identified by the stored instance id, while tourId goes only into the request.
QCoro::Task<void> KTRGuardTourBlocOverride::endTour(qint64 tourId, QString notes, gt::GuardTourEmitter emit, bool quit) {
  const QString sfid = instanceId();
  if (sfid.isEmpty()) {
    emit(gt::GuardTourError{quit ? s("Unable to quit guard tour: missing instance id.")
                                 : s("Unable to finish guard tour: missing instance id.")});
    co_return;
  }
  if (quit) {
    co_await enqueue(QuitGuardTourServerRequest(tourId, sfid, notes));
  } else {
    co_await enqueue(FinishGuardTourServerRequest(tourId, sfid, notes));
  }
  if (const std::optional<qint64> value = sfidFromHex(sfid)) {
    const QString now = utcText(Clock::nowUtc());
    // A tour finished at 14:05:00 UTC gets that time as ended_at and marked_as_incomplete 0; a
    // tour quit at the same moment gets a null ended_at and 1. Both take the notes and the new
    // updated_at.
    tourDatabase().rawUpdate(
        s("UPDATE guard_tours SET ended_at = ?, marked_as_incomplete = ?, notes = ?, updated_at = ? WHERE sfid = ?"),
        {quit ? QVariant() : QVariant(now), quit ? 1 : 0, notes, now, *value});
  }
  // Cleared last: if the update throws, the id is still there for another attempt. Once it is
  // empty, a further finish or quit emits the missing-id error, and a scan for a tour throws.
  co_await setInstanceId(QString());
  emit(quit ? gt::GuardTourState(gt::GuardTourQuitSuccess{}) : gt::GuardTourState(gt::GuardTourFinishSuccess{}));
}

QCoro::Task<void> KTRGuardTourBlocOverride::onConfirmScan(std::optional<qint64> tourId, qint64 checkpointId,
                                                          std::optional<qint64> incidentId) {
  if (!LoginUserModel::isLoggedIn()) throwStateError("User must be logged in to submit checkpoint activity.");
  const qint64 userId = LoginUserModel::current()->userId;

  std::optional<QString> tourSfid;
  // A scan outside a tour is valid: tourSfid stays unset and the activity row gets a null
  // guard_tour_sfid. Within a tour, an empty instance id stops the scan before anything is queued.
  if (tourId) {
    tourSfid = instanceId();
    if (tourSfid->isEmpty()) throwStateError("Unable to submit checkpoint activity: missing guard tour instance id.");
  }

  std::optional<QString> incidentSfid;
  if (incidentId) {
    // The caller knows the incident by its local row id, but the request needs its sfid. An
    // incident that is not found, or has no sfid yet, does not stop the scan; it is submitted
    // without one.
    const DbRows rows = tourDatabase().rawQuery(s("SELECT sfid FROM incidents WHERE id = ?"), {*incidentId});
    if (!rows.isEmpty() && !rows.first().value(s("sfid")).isNull()) {
      // The reverse of sfidFromHex(): 31 becomes "1f", without leading zeros.
      incidentSfid = QString::number(rows.first().value(s("sfid")).toLongLong(), 16);
    }
  }

  co_await enqueue(SubmitCheckpointActivityRequest(checkpointId, tourSfid, incidentSfid, userId));

  DatabaseInterface& database = tourDatabase();
  // Read once, so that the checkpoint's last_scanned_at, the activity's scanned_at and the overdue
  // time all start from the same moment.
  const QDateTime now = Clock::nowUtc();
  const QString nowText = utcText(now);
  std::optional<QString> overdueAt;
  const DbRows frequency = database.rawQuery(s("SELECT alert_frequency FROM checkpoints WHERE id = ?"), {checkpointId});
  if (!frequency.isEmpty() && !frequency.first().value(s("alert_frequency")).isNull()) {
    overdueAt = gt::FrequencyHelper::computeOverdueAtString(now, frequency.first().value(s("alert_frequency")).toString());
  }
  if (overdueAt) {
    database.rawUpdate(s("UPDATE checkpoints SET last_scanned_at = ?, last_scanned_by = ?, overdue_at = ?, "
                         "updated_at = ? WHERE id = ?"),
                       {nowText, userId, *overdueAt, nowText, checkpointId});
  } else {
    // Without a new overdue time the column is left out of the update, so the checkpoint keeps the
    // value it had.
    database.rawUpdate(s("UPDATE checkpoints SET last_scanned_at = ?, last_scanned_by = ?, updated_at = ? WHERE id = ?"),
                       {nowText, userId, nowText, checkpointId});
  }
  // Adds a row for each scan, while the checkpoint row above holds just the latest one. The ids go
  // back from hexadecimal text to integers here.
  database.rawInsert(s("INSERT INTO checkpoint_activities (checkpoint_id, user_id, guard_tour_sfid, scanned_at, "
                       "incident_sfid, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                     {checkpointId, userId, sfidValue(tourSfid), nowText, sfidValue(incidentSfid), nowText, nowText});
}

QCoro::Task<QString> KTRGuardTourBlocOverride::normalizeScanData(QString rawData) {
  const WiegandInputParser parser = WiegandInputParser::create(rawData);
  // The parser's output is used only when it is not empty and the badge number is not "-1"; any
  // other scan passes on exactly as it was read.
  if (!parser.sFormattedOutput().isEmpty() && parser.sBadgeNo() != s("-1")) co_return parser.sFormattedOutput();
  co_return rawData;
}

}  // namespace ktr
