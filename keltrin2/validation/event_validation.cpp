/*
 * Admits or refuses a scanned holder for the event currently selected in the model. validateBadge
 * looks the holder up, lets processEventScan decide, completes the activity and checks for an
 * operator's log-out; only then does setValidationStatus choose status and sound, and
 * processEventResult write the local row and queue the server activity. Two methods take a
 * returned activity further: overrideEventDeniedResponse turns a refusal into a grant, and
 * processBadgeLogout acts on the operator's log-out answer. Both use processEventResult when the
 * scan is to be recorded.
 */
#include "keltrin2/validation/event_validation.h"

#include <exception>
#include <utility>

#include "keltrin2/database/database_helper.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/streams/app_streams.h"
#include "keltrin2/validation/validation_log.h"
#include "keltrin2/validation/validation_recording.h"
#include "keltrin2/validation/validation_sql.h"
#include "keltrin2/validation/validation_utils.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/server/server_requests.h"

namespace ktr {
namespace {

using namespace validation_recording;

QString eventPiece(const EventsInfo& event) { return s("&event_id=") + QString::number(event.id); }

// A query that yields no value counts as 0.
qint64 countOf(const QString& sql, const DbArgs& arguments) {
  return DatabaseInterface::firstIntValue(database_helper::performRawQuery(sql, arguments)).value_or(0);
}

}  // namespace

EventValidation::EventValidation(Mode mode) : mode_(mode) {}

QCoro::Task<std::optional<UserActivityObject>> EventValidation::validateBadge(QString rawBadgeData, qint64 userId,
                                                                              bool bSearched) {
  prepare(rawBadgeData, userId, mode_);
  processInitialValidations(rawBadgeData, profile_, bSearched);
  uao.bSearched = bSearched;
  // One copy serves the whole read, so the decision, the text and the recorded row name the same
  // event even if the current one changes while the log-out check is awaited.
  const EventsInfo event = Model::instance().currentEventsInfo;

  if (iUserID == -1 && iBadgeID == -1) {
    uao.accessStatus = AccessStatus::unknownUser;
    uao.messageContent = getMessageContent(AccessStatus::unknownUser) + eventPiece(event);
  } else {
    // Must run before the text is built, since it sets accessStatus as well as returning the
    // answer. A refusal for event 42 ends in "&event_id=42&zone_id=-1".
    uao.bAccessAllowed = processEventScan(event);
    uao.messageContent = getMessageContent(uao.accessStatus) + eventPiece(event);
    if (!uao.bAccessAllowed) uao.messageContent += s("&zone_id=-1");
  }

  uao.hostName = database_helper::findHostName(uao.hostId);
  uao.doorId = iDoorID;
  uao.readerId = iReaderID;
  uao.mode = mode_;
  uao.rawBadgeData = rawBadgeData;
  if (iUserID != -1) uao.companyId = database_helper::findUserCompanyId(iUserID);
  uao.userName = validation_utils::getUserName(&uao, profile_);
  // Unlike at a door, the event's custom display texts are also looked for a holder not found.
  uao.customDisplay1 = validation_utils::getCustomDisplaySQLText(uao, profile_.customDisplaySql1Enabled(),
                                                                 profile_.customDisplaySQL_1());
  uao.customDisplay2 = validation_utils::getCustomDisplaySQLText(uao, profile_.customDisplaySql2Enabled(),
                                                                 profile_.customDisplaySQL_2());

  // The activity already carries its decision here, though no result has been played or recorded.
  // A log-out awaiting confirmation can therefore return it as it is, for processBadgeLogout to
  // finish if the operator declines.
  QCoro::Task<ReaderLogoutStatus> logoutCheck = checkBadgeLogout(profile_, mode_, uao);
  const ReaderLogoutStatus logout = co_await std::move(logoutCheck);
  if (logout == ReaderLogoutStatus::READER_LOGOUT) {
    navigation::logoutUser();
    co_return std::nullopt;
  }
  if (logout == ReaderLogoutStatus::CONFIRM_READER_LOGOUT) {
    uao.readerLogoutStatus = logout;
    co_return uao;
  }

  // The status must be set first: processEventResult receives its own copy and sends the status
  // name to the server.
  setValidationStatus(uao);
  QCoro::Task<void> recording = processEventResult(uao, event);
  co_await std::move(recording);
  co_return uao;
}

// The first failing test gives the reason: membership, then an earlier scan if the event allows
// only one, then the maximum. A standard exception that reaches the handler refuses the holder and
// leaves accessStatus as it was.
bool EventValidation::processEventScan(const EventsInfo& event) {
  try {
    if (!userHasPermissionForEvent(iUserID, event.id)) {
      uao.accessStatus = AccessStatus::notOnEventList;
      return false;
    }
    if (event.singleScanEnabled && !getEventLastTimestamp(iUserID, event.id).isEmpty()) {
      uao.accessStatus = AccessStatus::priorEntryRecorded;
      return false;
    }
    const MaximumUsers cap = getEventMaxScanValidation(event.id);
    // With a maximum of 100, 99 admitted users leave room for this one and 100 do not. A maximum
    // of -1 means no limit, even when the check is enabled.
    if (cap.enabled && cap.maximum != -1 && getEventCurrentScanCount(event.id) >= cap.maximum) {
      uao.accessStatus = AccessStatus::maximumUsersEntered;
      return false;
    }
    uao.accessStatus = AccessStatus::accessGranted;
    return true;
  } catch (const std::exception& error) {
    qCDebug(lcValidation).noquote() << s("Error processing event scan: ") + QString::fromUtf8(error.what());
    return false;
  }
}

// Membership may come through the user, the company or a group, and one match is enough: the
// remaining queries are not run.
bool EventValidation::userHasPermissionForEvent(qint64 userId, qint64 eventId) {
  for (const QString& membership : {validation_sql::eventUserMembership(), validation_sql::eventCompanyMembership(),
                                    validation_sql::eventGroupMembership()}) {
    if (countOf(membership, {userId, eventId}) > 0) return true;
  }
  return false;
}

// No earlier activity gives an empty string, which processEventScan reads as not yet scanned.
QString EventValidation::getEventLastTimestamp(qint64 userId, qint64 eventId) {
  try {
    const DbRows rows = database_helper::performRawQuery(validation_sql::eventLastActivity(), {userId, eventId});
    return rows.isEmpty() ? QString() : rows.first().value(s("timestamp")).toString();
  } catch (const std::exception& error) {
    qCDebug(lcValidation).noquote() << s("getEventLastTimestamp: ") + QString::fromUtf8(error.what());
    return {};
  }
}

EventValidation::MaximumUsers EventValidation::getEventMaxScanValidation(qint64 eventId) {
  try {
    const DbRows rows = database_helper::performRawQuery(validation_sql::eventMaximumUsers(), {eventId});
    if (rows.isEmpty()) return {};
    const DbRow& row = rows.first();
    // A null maximum becomes -1, which the caller takes as unlimited; toLongLong alone would turn
    // it into 0, a limit that is reached before the first user.
    const QVariant maximum = row.value(s("max_allowed_users"));
    return {maximum.isNull() ? -1 : maximum.toLongLong(),
            row.value(s("enable_max_users_validation")).toLongLong() == 1};
  } catch (const std::exception& error) {
    qCDebug(lcValidation).noquote() << s("getEventMaxScanValidation: ") + QString::fromUtf8(error.what());
    return {};
  }
}

qint64 EventValidation::getEventCurrentScanCount(qint64 eventId) {
  try {
    return countOf(validation_sql::eventAdmittedUsers(), {eventId, 1});
  } catch (const std::exception& error) {
    qCDebug(lcValidation).noquote() << s("getEventCurrentScanCount: ") + QString::fromUtf8(error.what());
    return 0;
  }
}

// Changes the caller's record. A warning alters the status but not the sound, which stays that of
// a plain grant, unlike at a door.
void EventValidation::setValidationStatus(UserActivityObject& record) {
  if (record.bAccessAllowed) {
    record.validationStatus =
        record.bHasWarning() ? ValidationStatus::ACCESS_GRANTED_WITH_WARNING : ValidationStatus::ACCESS_GRANTED;
    playResultSound(kGrantedSound);
  } else if (record.accessStatus == AccessStatus::unknownUser) {
    record.validationStatus = ValidationStatus::ACCESS_USER_NOT_FOUND;
    playResultSound(kUnknownUserSound);
  } else {
    record.validationStatus = ValidationStatus::ACCESS_DENIED;
    playResultSound(kDeniedSound);
  }
}

// The local row and the server activity are independent: a failed insert is reported and the
// activity is still queued. Callers must have set messageContent and validationStatus beforehand,
// because the request takes both from the record.
QCoro::Task<void> EventValidation::processEventResult(UserActivityObject record, EventsInfo event) {
  // The valid and invalid_reason columns come from different fields, so a grant also carries its
  // status text, and an overridden refusal is stored with valid 1 beside the accessDenied text.
  const DbRow row{{s("event_id"), event.id},
                  {s("reader_id"), QString::number(record.readerId)},
                  {s("zone_id"), s("-1")},
                  {s("badge_no"), record.badgeNo},
                  {s("badge_id"), s("-1")},
                  {s("valid"), record.bAccessAllowed ? s("1") : s("0")},
                  {s("invalid_reason"), getMessageContent(record.accessStatus)},
                  {s("user_id"), record.userId},
                  {s("user_name"), record.userName},
                  {s("timestamp"), nowUtcText()},
                  {s("created_locally"), s("1")},
                  {s("search"), record.bSearched ? s("true") : s("false")},
                  {s("host_name"), record.hostName}};
  try {
    database_helper::insertRecord(s("event_activities"), row);
  } catch (const std::exception& error) {
    ErrorReportingService::instance().error(
        std::current_exception(), std::nullopt, s("database"),
        s("The event activity row could not be written: ") + QString::fromUtf8(error.what()));
  }
  EventAccessServerRequest request(record.badgeNo, record.doorId, record.hostName, record.messageContent,
                                   record.rawBadgeData, name(record.validationStatus), record.bSearched, record.userId);
  QCoro::Task<void> queueing = queueActivity(std::move(request), s("The event activity"));
  co_await std::move(queueing);
  ScannedUserImageStream::instance().setUserImage(record.picture, record.gender);
}

// Inserts a new row and queues a new activity; earlier ones are not changed. The text is rebuilt
// whole, which drops the refusal's zone piece, and the status is set directly, so a warning on the
// record does not make it ACCESS_GRANTED_WITH_WARNING.
QCoro::Task<UserActivityObject> EventValidation::overrideEventDeniedResponse(UserActivityObject record) {
  const EventsInfo event = Model::instance().currentEventsInfo;
  record.messageContent = getMessageContent(AccessStatus::accessGranted) + eventPiece(event);
  // The holder is let in, yet the reason stays the refusal the operator overrode.
  record.accessStatus = AccessStatus::accessDenied;
  record.bAccessAllowed = true;
  record.validationStatus = ValidationStatus::ACCESS_GRANTED;
  playResultSound(kGrantedSound);
  QCoro::Task<void> recording = processEventResult(record, event);
  co_await std::move(recording);
  co_return record;
}

// Takes up an activity returned with CONFIRM_READER_LOGOUT. If confirmed, the log-out is reported
// before logoutUser and the scan gets no event row; if declined, the scan is finished with the
// decision it already carries, without running the event tests again.
QCoro::Task<std::optional<UserActivityObject>> EventValidation::processBadgeLogout(UserActivityObject record,
                                                                                   bool confirmed,
                                                                                   bool logInOutActivity) {
  if (confirmed) {
    try {
      QCoro::Task<void> reporting = sentBadgeLogoutServerRequest(record, logInOutActivity);
      co_await std::move(reporting);
    } catch (const std::exception& error) {
      // The operator asked to leave: the reader logs out even when the log-out cannot be recorded.
      ErrorReportingService::instance().error(
          std::current_exception(), std::nullopt, s("database"),
          s("The log-out could not be recorded: ") + QString::fromUtf8(error.what()));
    }
    navigation::logoutUser();
    co_return std::nullopt;
  }
  // Cleared so that the returned activity no longer asks for confirmation.
  record.readerLogoutStatus = ReaderLogoutStatus::NONE;
  setValidationStatus(record);
  QCoro::Task<void> recording = processEventResult(record, Model::instance().currentEventsInfo);
  co_await std::move(recording);
  co_return record;
}

}  // namespace ktr
