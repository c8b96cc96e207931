/*
 * Turns one badge read into a live activity result, then carries that result through fingerprint,
 * PIN and recording. validateBadge asks the server first; without a usable answer it runs
 * validateOfflineBadge and maps the outcome to a message id. An id of 0 leads to a booking or to a
 * waiting status, which validateFingerprint and validatePIN replace with their own result.
 * setValidationStatusAndUpdateResult comes last and judges by the live status alone. The steps
 * pass the activity along by value, while online_ and the two fingerprint flags stay in the
 * validator, so one read needs the same validator for its server, fingerprint and final steps.
 */
#include "keltrin2/validation/live_validation.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <array>
#include <exception>

#include "keltrin2/database/current_location.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/row_values.h"
#include "keltrin2/services/fingerprint_listener.h"
#include "keltrin2/streams/app_streams.h"
#include "keltrin2/validation/validation_recording.h"
#include "keltrin2/validation/validation_sql.h"
#include "keltrin2/validation/validation_utils.h"
#include "keltrin2/validation/wall_clock.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/server/server_requests.h"
#include "ktr_server_sync/server/wire_encoding.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcLiveValidation, "keltrin.validation.live")

namespace {

// Only 0 lets a read go on to a grant or a waiting step. The other ids are sent with the activity
// and, through tableResult, select the text shown.
constexpr qint64 kAccepted = 0;
constexpr qint64 kPinTimedOut = 12;
constexpr qint64 kWrongPin = 13;
constexpr qint64 kFingerprintTimedOut = 513;
constexpr qint64 kWrongFingerprint = 514;
constexpr qint64 kPinCancelled = 602;
constexpr qint64 kFingerprintNotAvailable = 603;

bool arabic() { return AppLocalizations::instance().languageCode() == QLatin1String("ar"); }

// Every other mode counts as an exit wherever this is asked, both for the zone and for the
// direction that is reported.
bool isLiveEntry(Mode mode) { return mode == Mode::liveValidationEntry; }

}  // namespace

// --- live_validation_utils ------------------------------------------------------------------------

namespace live_validation_utils {

// Several statuses share an id, so the mapping cannot be reversed: a badge before its start date
// and an inactive badge both give 6. The activity's invalidReason matters only for statuses that
// have no case here.
qint64 mapOfflineDecisionToMessageId(const UserActivityObject& activity) {
  switch (activity.accessStatus) {
    case AccessStatus::accessGranted:
      return 0;
    case AccessStatus::unknownUser:
      return 2;
    case AccessStatus::beforeStartDate:
    case AccessStatus::inactiveBadge:
      return 6;
    case AccessStatus::afterEndDate:
    case AccessStatus::badgeExpired:
      return 7;
    case AccessStatus::notToday:
      return 10;
    case AccessStatus::notAtThisTime:
      return 11;
    case AccessStatus::noMatchingPermissions:
      return 8;
    case AccessStatus::antiPassbackViolation:
      return 16;
    case AccessStatus::deniedToReader:
      return 9;
    case AccessStatus::wrongFingerprint:
    case AccessStatus::fingerprintScanNotInitialized:
    case AccessStatus::fingerprintScanAborted:
      return kWrongFingerprint;
    case AccessStatus::fingerprintVerificationTimeout:
      return kFingerprintTimedOut;
    case AccessStatus::pinTimeout:
      return kPinTimedOut;
    case AccessStatus::pinCancelled:
    case AccessStatus::noPin:
    case AccessStatus::pinAuthFailed:
    case AccessStatus::noFingerprintTemplates:
      return kPinCancelled;
    default:
      // A status without its own case is identified by a digit in its reason text; a reason
      // containing 3 and no smaller digit from 1 up gives 538.
      return mapMessageIDFromInvalid(activity.invalidReason);
  }
}

qint64 mapMessageIDFromInvalid(const QString& invalidReason) {
  // The digits are tried in ascending order, so the smallest one present wins, wherever it stands
  // in the text: "7 of 2" gives 537, not 542. A 0 or a 9 is not looked for.
  for (int digit = 1; digit <= 8; ++digit) {
    if (invalidReason.contains(QString::number(digit))) return 535 + digit;
  }
  // 5 lies outside 536 to 543, so validateBadge leaves the access status of such a refusal as it
  // was.
  return 5;
}

LiveValidationStatus getStatusFromMessageID(qint64 messageId) { return database_helper::getValidationStatusByID(messageId); }

QString getPlaceFingerprintMessage() { return arabic() ? s("يرجى وضع الاصبع") : s("Please place finger"); }
QString getBookingAcceptedMessage() { return arabic() ? s("الحجز مقبول") : s("Booking Accepted"); }
QString getEnterPinMessage() { return arabic() ? s("الرجاء إدخال رمز PIN") : s("Please enter PIN code"); }

}  // namespace live_validation_utils

namespace lvu = live_validation_utils;

// --- LiveValidation -------------------------------------------------------------------------------

LiveValidation::LiveValidation(Mode mode, LiveActivityType type) : profile_(), mode_(mode), type_(type) {}

// The id only selects the text; the status is the caller's choice and is not checked against the
// table.
LiveValidationResult LiveValidation::tableResult(LiveValidationStatus status, qint64 id) {
  return {status, id, database_helper::getValidationMessageByID(id)};
}

std::optional<LiveActivityResult> LiveValidation::processLiveValidationResponse(const QString& reply) {
  // Malformed or empty text parses to a null document, which is not an object and so ends as no
  // reply.
  const QJsonDocument document = QJsonDocument::fromJson(reply.toUtf8());
  if (!document.isObject()) return std::nullopt;
  return LiveActivityResult::fromJson(document.object());
}

// The badge data is taken by value because the coroutine suspends while the server is asked, and a
// reference to the caller's string might not survive that.
QCoro::Task<UserActivityObject> LiveValidation::validateBadge(QString rawBadgeData, qint64 userId, bool searched) {
  prepare(rawBadgeData, userId, mode_);
  processInitialValidations(rawBadgeData, profile_, searched);
  uao.bSearched = searched;

  const KTRDoor door = getCurrentDoor();
  // An entry leads into z2id and an exit into z1id. This must be set before the offline rules run,
  // since they compare it with the holder's current zone, and a grant later moves the holder
  // there. With a negative door id the zone stays as it was.
  if (door.id >= 0) uao.zoneId = isLiveEntry(mode_) ? door.z2id : door.z1id;

  // The server's answer, when one came that can be read. A reply of success whose inner answer
  // is not an object is as good as none: the reader decides itself rather than fail the read.
  std::optional<DravikLiveActivityResult> answer;
  {
    // The callback writes here by reference, so this variable must stay in scope until the posting
    // task has been awaited.
    std::optional<LiveActivityResult> reply;
    LiveActivityRequest request{uao.badgeNo, door.id, type_};
    QCoro::Task<void> posting = ServerLiveValidation::instance().postLiveValidationDataToServer(
        [](const QString& message) { qCInfo(lcLiveValidation).noquote() << s("Live validation offline: ") + message; },
        [&reply](int, const QString& body) { reply = processLiveValidationResponse(body); }, std::move(request),
        int(profile_.onlineTimeout()));
    co_await std::move(posting);
    // The reply is JSON in two layers: the outer object carries the status code, and its
    // responseData is a string that has to be parsed again. Success with a responseData of "[]"
    // leaves the answer empty, and the reader decides.
    if (reply && reply->statusCode == ResultCode::SUCCESS) {
      const QJsonDocument inner = QJsonDocument::fromJson(reply->responseData.toUtf8());
      if (inner.isObject()) answer = DravikLiveActivityResult::fromJson(inner.object());
    }
  }
  // Kept in the validator because the final step reports it with the activity.
  online_ = answer.has_value();

  const QString extras = database_helper::getExtraValidations(door.id, iUserID);
  // The two needs are independent. An empty string asks for nothing, "1" for a finger, "2" for a
  // finger and a PIN, "25" for a PIN only, and "5" for neither.
  const bool fingerprintNeeded = !extras.isEmpty() && !extras.contains(QLatin1Char('5'));
  const bool pinNeeded = extras.contains(QLatin1Char('2'));

  qint64 messageId = -1;
  if (online_) {
    messageId = answer->messageId;
    // The table's text goes into invalidReason because the final step shows exactly that for
    // deniedOnLiveValidation, in place of a text built from the access status.
    if (messageId > 0) {
      uao.accessStatus = AccessStatus::deniedOnLiveValidation;
      uao.invalidReason = database_helper::getValidationMessageByID(messageId);
    }
  } else {
    // The offline rules get the plain entry or exit mode; the live mode is put back into the
    // activity further down.
    validateOfflineBadge(uao.badgeNo, iUserID, isLiveEntry(mode_) ? Mode::entry : Mode::exit);
    messageId = lvu::mapOfflineDecisionToMessageId(uao);
    // This is the range mapMessageIDFromInvalid produces for the digits 1 to 8. Other offline
    // refusals keep their own access status, which the final step needs to tell an unknown holder
    // from a plain denial.
    if (messageId >= 536 && messageId <= 543) {
      uao.accessStatus = AccessStatus::deniedOnLiveValidation;
      uao.invalidReason = database_helper::getValidationMessageByID(messageId);
    }
  }

  LiveValidationResult result;
  // A refusal is settled before any extra step is considered, so a refused holder is never asked
  // for a finger or a PIN.
  if (messageId != kAccepted) {
    result = tableResult(lvu::getStatusFromMessageID(messageId), messageId);
  } else if (fingerprintNeeded) {
    // When both are needed the finger comes first; validateFingerprint then changes waitForBoth to
    // waitForPINCode. The id stays 0 while waiting.
    result = {pinNeeded ? LiveValidationStatus::waitForBoth : LiveValidationStatus::waitForFingerprint, messageId,
              lvu::getPlaceFingerprintMessage()};
  } else if (pinNeeded) {
    result = {LiveValidationStatus::waitForPINCode, messageId, lvu::getEnterPinMessage()};
  } else {
    // Only a read that needs no further step is granted here. For the waiting statuses,
    // bAccessAllowed is not final.
    handleLiveValidationAllow();
    result = {LiveValidationStatus::bookingAccepted, messageId, lvu::getBookingAcceptedMessage()};
  }
  uao.liveValidationResult = result;

  uao.hostName = database_helper::findHostName(uao.hostId);
  uao.doorId = door.id;
  uao.readerId = iReaderID;
  uao.userId = iUserID;
  uao.mode = mode_;
  // An offline decision left the badge number in this field, so the data as read is restored
  // before the activity is returned.
  uao.rawBadgeData = rawBadgeData;
  uao.userName = validation_utils::getUserName(&uao, profile_, true);
  co_return uao;
}

// The parameter userId only fills the activity; the look-ups and the unknown-holder test use the
// member iUserID. Called on its own, this needs iUserID and the activity's zone to be set already.
void LiveValidation::validateOfflineBadge(const QString& badgeNo, qint64 userId, Mode mode) {
  uao.userId = userId;
  uao.doorId = getCurrentDoorId();
  uao.readerId = iReaderID;
  uao.mode = mode;
  uao.rawBadgeData = badgeNo;
  uao.userName = validation_utils::getUserName(&uao, profile_);

  // -1 stands for no holder found, so none of the look-ups by holder are made.
  if (iUserID == -1) {
    setUserAsUnknown();
  } else {
    uao.companyId = database_helper::findUserCompanyId(iUserID);
    iCurrentZoneID = database_helper::findUserZoneID(iUserID);
    const ValidationConfig config = getValidationConfig(profile_);
    const QString lastActivity = database_helper::findLastActivityTime(iUserID);
    // The last argument says whether the holder is already in the zone this read leads to. A
    // refusal here ends the decision without looking at permissions.
    if (!processAntiPassBackValidation(uao, config, lastActivity, iCurrentZoneID == uao.zoneId)) {
      uao.bAccessAllowed = false;
    } else {
      // Without Wiegand data there is no facility code, and -1 is passed instead.
      const qint64 facilityCode = wip ? wip->iResultFacilityCode() : -1;
      verifyUserPermission(config.verificationMethods, mode, facilityCode, profile_,
                           config.userAccessCountValidationSettings, {});
      if (uao.bAccessAllowed) {
        uao.accessStatus = AccessStatus::accessGranted;
        // The date check runs only while there is no date message, so a message set earlier is not
        // replaced.
        if (uao.checkDateMessage.trimmed().isEmpty()) processCheckDateValidation(profile_, config.verificationMethods);
      } else if (uao.accessStatus == AccessStatus::invalidFacilityCode) {
        // A wrong facility code is treated like a badge without a holder, not as a refusal of a
        // known one.
        setUserAsUnknown();
      } else if (uao.timeZoneValidationResult && !uao.timeZoneValidationResult->isAllowed) {
        // A refusal by the schedule names which part of it refused.
        const AccessStatus reason = uao.timeZoneValidationResult->accessStatus;
        // A schedule refusal that gave no reason counts as a wrong time, which maps to id 11.
        uao.accessStatus = reason == AccessStatus::notDefined ? AccessStatus::notAtThisTime : reason;
      }
    }
  }
  uao.messageContent = getMessageContent(uao.accessStatus);
}

void LiveValidation::handleLiveValidationAllow() {
  uao.bAccessAllowed = true;
  uao.accessStatus = AccessStatus::accessGranted;
  uao.messageContent = getMessageContent(AccessStatus::accessGranted);
}

// Starts from a denial and lifts it only for a matching PIN. A time-out or a cancellation denies
// even when the typed PIN is right.
UserActivityObject LiveValidation::validatePIN(UserActivityObject activity, const QString& pin, bool timedOut,
                                               bool cancelled) {
  activity.validationStatus = ValidationStatus::ACCESS_DENIED;
  activity.bAccessAllowed = false;
  const QString typed = pin.trimmed();
  // The test for an empty entry matters: without it, a holder with no stored PIN would be admitted
  // by typing nothing. Only the typed text is trimmed, not the stored PIN.
  if (!timedOut && !cancelled && !typed.isEmpty() && typed == activity.pin) {
    activity.bAccessAllowed = true;
    activity.validationStatus = ValidationStatus::ACCESS_GRANTED;
    activity.accessStatus = AccessStatus::accessGranted;
    activity.messageContent = getMessageContent(AccessStatus::accessGranted);
    activity.liveValidationResult =
        LiveValidationResult{LiveValidationStatus::bookingAccepted, kAccepted, lvu::getBookingAcceptedMessage()};
    return activity;
  }
  qint64 id = kWrongPin;
  // A time-out takes precedence if both flags are set.
  if (timedOut) {
    activity.accessStatus = AccessStatus::pinTimeout;
    id = kPinTimedOut;
  } else if (cancelled) {
    activity.accessStatus = AccessStatus::pinCancelled;
    id = kPinCancelled;
  } else {
    activity.accessStatus = activity.pin.isEmpty() ? AccessStatus::noPin : AccessStatus::pinAuthFailed;
    // Only an entry that was submitted counts as an attempt; time-outs and cancellations do not.
    ++activity.pinAttempts;
  }
  activity.messageContent = getMessageContent(activity.accessStatus);
  activity.liveValidationResult = tableResult(LiveValidationStatus::highSecurityReason, id);
  return activity;
}

QCoro::Task<UserActivityObject> LiveValidation::validateFingerprint(UserActivityObject activity) {
  try {
    const QStringList templates = getUserFingerPrints(activity.userId);
    // Sets only the status and the live result. That is enough to deny, because the final step
    // recomputes bAccessAllowed from the live status.
    const auto fail = [&activity](AccessStatus status, qint64 id) {
      activity.accessStatus = status;
      activity.liveValidationResult = tableResult(LiveValidationStatus::highSecurityReason, id);
    };
    if (templates.isEmpty()) {
      fail(AccessStatus::noFingerprintTemplates, kWrongFingerprint);
      co_return activity;
    }
    FingerprintListener& sensor = FingerprintListener::current();
    QCoro::Task<bool> initialising = sensor.initialize();
    // The flag also tells abortFingerprint and the final step whether there is a sensor to stop.
    fingerprintInitialized_ = co_await std::move(initialising);
    // The holder may cancel while this coroutine is suspended, so the abort flag is read again
    // after each wait. The abort call changes its own copy of the activity, so the status has to
    // be set on this one too.
    if (fingerprintAborted_ || !fingerprintInitialized_) {
      fail(fingerprintAborted_ ? AccessStatus::fingerprintScanAborted : AccessStatus::fingerprintScanNotInitialized,
           kFingerprintNotAvailable);
      co_return activity;
    }
    QCoro::Task<QVariantMap> matching = sensor.startOneToOneFingerPrintMatch(activity.userId, templates);
    const QVariantMap answer = co_await std::move(matching);
    // A match that arrives after the cancellation is discarded, even a successful one.
    if (fingerprintAborted_) {
      fail(AccessStatus::fingerprintScanAborted, kFingerprintNotAvailable);
      co_return activity;
    }
    if (answer.value(s("success")).toBool()) {
      // This has to be read before the live result is overwritten below, or the PIN step would be
      // lost.
      const bool pinFollows = activity.liveValidationResult &&
                              activity.liveValidationResult->status == LiveValidationStatus::waitForBoth;
      // Provisional while a PIN is still to come: if the activity were finished at waitForPINCode,
      // the final step would turn this back into a denial.
      activity.bAccessAllowed = true;
      activity.accessStatus = AccessStatus::accessGranted;
      activity.liveValidationResult =
          pinFollows ? LiveValidationResult{LiveValidationStatus::waitForPINCode, kAccepted, lvu::getEnterPinMessage()}
                     : LiveValidationResult{LiveValidationStatus::bookingAccepted, kAccepted,
                                            lvu::getBookingAcceptedMessage()};
    } else if (answer.value(s("message")).toString().toLower().contains(QLatin1String("timed out"))) {
      fail(AccessStatus::fingerprintVerificationTimeout, kFingerprintTimedOut);
    } else {
      ++activity.fingerprintAttempts;
      fail(AccessStatus::wrongFingerprint, kWrongFingerprint);
    }
  } catch (const std::exception& error) {
    // Passed on, not swallowed: an activity returned still waiting for the finger would be asked
    // about again at once, and again, without end.
    qCWarning(lcLiveValidation).noquote() << s("Fingerprint validation failed: ") + QString::fromUtf8(error.what());
    throw;
  }
  co_return activity;
}

UserActivityObject LiveValidation::abortFingerprint(UserActivityObject activity) {
  if (fingerprintAborted_) return activity;
  // Set before the sensor is stopped, so that a pending fingerprint step sees the cancellation
  // whenever it resumes.
  fingerprintAborted_ = true;
  try {
    if (fingerprintInitialized_) FingerprintListener::current().stop();
    activity.accessStatus = AccessStatus::fingerprintScanAborted;
    activity.validationStatus = ValidationStatus::FINGERPRINT_VERIFICATION_FAILED;
    activity.liveValidationResult = tableResult(LiveValidationStatus::highSecurityReason, kFingerprintNotAvailable);
  } catch (const std::exception& error) {
    qCWarning(lcLiveValidation).noquote() << s("Fingerprint abort failed: ") + QString::fromUtf8(error.what());
  }
  return activity;
}

QCoro::Task<UserActivityObject> LiveValidation::setValidationStatusAndUpdateResult(UserActivityObject activity) {
  const LiveValidationResult live = activity.liveValidationResult.value_or(LiveValidationResult{});
  // Overrides whatever the earlier steps left here; an activity still waiting for a finger or a
  // PIN ends as denied.
  activity.bAccessAllowed = live.status == LiveValidationStatus::bookingAccepted;
  // The sensor is left alone if it was never started, if the abort has already dealt with it, or
  // if the scan timed out.
  if (fingerprintInitialized_ && !fingerprintAborted_ && live.messageId != kFingerprintTimedOut) {
    FingerprintListener::current().stop();
  }

  int sound = kDeniedSound;
  if (activity.bAccessAllowed) {
    if (activity.bHasWarning()) {
      activity.validationStatus = ValidationStatus::ACCESS_GRANTED_WITH_WARNING;
      activity.messageContent =
          getMessageContent(AccessStatus::accessGrantedWithWarning) + QLatin1Char(' ') + activity.checkDateMessage;
    } else {
      activity.validationStatus = ValidationStatus::ACCESS_GRANTED;
      activity.messageContent = getMessageContent(AccessStatus::accessGranted);
    }
    // Only a grant moves the holder; a refused one keeps the zone recorded before.
    database_helper::updateUsersLastZone(activity.userId, activity.zoneId);
    sound = kGrantedSound;
  } else if (activity.accessStatus == AccessStatus::unknownUser) {
    activity.validationStatus = ValidationStatus::ACCESS_USER_NOT_FOUND;
    sound = kUnknownUserSound;
  } else {
    activity.validationStatus = ValidationStatus::ACCESS_DENIED;
    // For these statuses the activity's own reason follows the dash; the others use the standard
    // text of their status. An anti-passback refusal without a reason also falls back to the
    // standard text.
    const bool ownReason = activity.accessStatus == AccessStatus::customInvalidBadge ||
                           activity.accessStatus == AccessStatus::udfFieldExpired ||
                           (activity.accessStatus == AccessStatus::antiPassbackViolation &&
                            !activity.invalidReason.isEmpty());
    activity.messageContent = getMessageContent(AccessStatus::accessDenied) + s(" - ") +
                              (ownReason ? activity.invalidReason : getMessageContent(activity.accessStatus));
    // 0 means silence: no result sound is played for a scan the holder cancelled.
    if (activity.accessStatus == AccessStatus::fingerprintScanAborted) sound = 0;
  }
  // Must follow the branches above, because it replaces their "denied - reason" text with the
  // table's text alone.
  if (activity.accessStatus == AccessStatus::deniedOnLiveValidation) activity.messageContent = activity.invalidReason;
  if (sound != 0) validation_recording::playResultSound(sound);

  // The message text is escaped as a value; the two keys after it are the reader's own.
  const QString text = wire::escapeFieldValue(activity.messageContent) + s("&message_id=") +
                       QString::number(live.messageId) + s("&online=") + (online_ ? s("true") : s("false"));
  // The live modes are reported as plain entry or exit. A fingerprint step cancelled after an
  // offline decision, for example, ends its text with "&message_id=603&online=false".
  UserAccessServerRequest request(activity.badgeNo, activity.doorId, activity.hostName,
                                  isLiveEntry(mode_) ? Mode::entry : Mode::exit, text, activity.rawBadgeData,
                                  name(activity.validationStatus), activity.bSearched, activity.userId);
  QCoro::Task<void> queueing = validation_recording::queueActivity(std::move(request), s("live validation"));
  co_await std::move(queueing);
  ScannedUserImageStream::instance().setUserImage(activity.picture, activity.gender);
  co_return activity;
}

// --- the rules' variants ----------------------------------------------------------------------------

bool LiveValidation::userHasPermissionForReaderAndGroupsUsersActivationExpiration(qint64 userId, qint64 readerId) {
  // A holder in no group is refused here with noMatchingPermissions, which becomes id 8, and the
  // base rule is not asked.
  const DbRows counted =
      database_helper::performRawQuery(s("SELECT COUNT(*) AS count FROM groups_users WHERE user_id = ?"), {userId});
  if (counted.isEmpty() || rows::intOr(counted.first(), s("count"), 0) == 0) {
    uao.accessStatus = AccessStatus::noMatchingPermissions;
    return false;
  }
  return BaseValidation::userHasPermissionForReaderAndGroupsUsersActivationExpiration(userId, readerId);
}

TimeZoneValidationResult LiveValidation::validateTimezone(const QString& sql, const DbArgs& arguments,
                                                          bool checkWarnings) {
  // The base rule alone decides; the rest only names the reason for a refusal and never turns it
  // into an admission.
  TimeZoneValidationResult result = BaseValidation::validateTimezone(sql, arguments, checkWarnings);
  if (result.isAllowed) return result;
  // Which part of the schedule refused: no permission at all, not today, or not at this time.
  const DbRows rows = database_helper::performRawQuery(sql, arguments);
  if (rows.isEmpty()) {
    result.accessStatus = AccessStatus::noMatchingPermissions;
    return result;
  }
  static constexpr std::array kDays = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
  const QDateTime now = wall_clock::now();
  // Qt numbers the days from 1 for Monday to 7 for Sunday, so Wednesday, 3, takes index 2. The
  // name is then used as the column to read, so the spelling must match the query's columns.
  const QString today = QString::fromLatin1(kDays.at(std::size_t(now.date().dayOfWeek() - 1)));
  for (const DbRow& row : rows) {
    // One row valid today is enough to make the reason the time, whatever the order of the rows:
    // with today's column 0 in one row and 1 in another, the result is notAtThisTime. notToday
    // remains only if no row covers today, and it does not replace a reason already set.
    if (rows::intOr(row, today, 0) != 1) {
      if (result.accessStatus == AccessStatus::notDefined) result.accessStatus = AccessStatus::notToday;
    } else {
      result.accessStatus = AccessStatus::notAtThisTime;
    }
  }
  return result;
}

}  // namespace ktr
