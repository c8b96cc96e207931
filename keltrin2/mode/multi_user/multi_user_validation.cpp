/*
 * Settles a group passage once its members have been checked one by one, then records it.
 * validateMultiUsers drives the work: it stores the members and the vehicle, derives the group's
 * status from the listed statuses, and sends each member through memberMessage and
 * setValidationStatusAndUpdateResult. The vehicle's own record follows through
 * sendVehicleDataToServer. The helpers read members_ and vehicle_, so both must be set first, and
 * neither may be replaced while a call is suspended. Every record of the group carries the same
 * formatted time.
 */
#include "keltrin2/mode/multi_user/multi_user_validation.h"

#include <QElapsedTimer>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <exception>
#include <utility>

#include "keltrin2/common/clock.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/mode/vehicle_entry_exit/vehicle_entry_exit_repository.h"
#include "keltrin2/sounds/validation_sounds.h"
#include "keltrin2/streams/app_streams.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/server/server_requests.h"
#include "ktr_server_sync/server/wire_encoding.h"

namespace ktr {
namespace {

// How long the group's writing may hold the UI thread before it lets a frame through.
constexpr qint64 kTurnBudgetMs = 4;

// Why a member was refused, as the server receives it: the badge's own invalid mark or the
// expired field's name, the anti-passback text when there is one, else the status's text.
QString groupRefusalReason(const UserActivityObject& activity) {
  switch (activity.accessStatus) {
    case AccessStatus::customInvalidBadge:
    case AccessStatus::udfFieldExpired:
      return activity.invalidReason.isEmpty() ? activity.message : activity.invalidReason;
    case AccessStatus::antiPassbackViolation:
      if (!activity.message.isEmpty()) return activity.message;
      break;
    default:
      break;
  }
  return getMessageContent(activity.accessStatus);
}

// A member's own check let them through: the rules allowed, and nothing (a PIN still to type)
// holds the grant back.
bool passedAlone(const UserActivityObject& activity) {
  return activity.bAccessAllowed && isGrantedStatus(activity.validationStatus);
}

}  // namespace

MultiUserValidation::MultiUserValidation(Mode mode) : mode_(mode) {}

// This reads the listed statuses, so it is meaningful only before listAllAs overwrites them. With
// no members it returns true while checkIsDeniedPresent returns false.
bool MultiUserValidation::checkIfOnlyDeniedUsers() const {
  for (const MultiUserItem& member : members_) {
    if (isGrantedStatus(member.validationStatus)) return false;
  }
  return true;
}

bool MultiUserValidation::checkIsDeniedPresent() const {
  for (const MultiUserItem& member : members_) {
    if (!isGrantedStatus(member.validationStatus)) return true;
  }
  return false;
}

qint64 MultiUserValidation::enterExitForActivityLog(Mode activityMode) const {
  const bool entry = activityMode == Mode::entry;
  // The validator's mode picks the kind of passage and the activity's mode the direction, with
  // anything but entry taken as exit. An entry in a vehicle mode gives 43, an exit in a multi-user
  // mode 23.
  if (isVehicleMode()) return entry ? kVehicleEntryCode : kVehicleExitCode;
  return entry ? kMultiEntryCode : kMultiExitCode;
}

bool MultiUserValidation::isDriver(const UserActivityObject& activity) const {
  // A driverId of -1 means that no driver is set. Without this test, a member whose userId is -1
  // would be taken for the driver.
  return vehicle_ && vehicle_->driverId != -1 && activity.userId == vehicle_->driverId;
}

void MultiUserValidation::listAllAs(ValidationStatus status) {
  for (MultiUserItem& member : members_) {
    member.validationStatus = status;
    // Only a refusal of the whole group rewrites the activities. In a mixed or denied group they
    // keep their own results, which memberMessage and passedAlone still need to tell verified
    // members from refused ones.
    if (status != ValidationStatus::ACCESS_DENIED) continue;
    UserActivityObject& activity = member.userActivityObject;
    activity.validationStatus = ValidationStatus::ACCESS_DENIED;
    activity.bAccessAllowed = false;
    activity.accessStatus = AccessStatus::groupAccessDenied;
    activity.message = getMessageContent(AccessStatus::groupAccessDenied);
  }
}

QString MultiUserValidation::memberMessage(const UserActivityObject& activity, ValidationStatus groupStatus) const {
  const bool granted = isGrantedStatus(activity.validationStatus);
  const bool warning = activity.validationStatus == ValidationStatus::ACCESS_GRANTED_WITH_WARNING;
  // A member who passed alone has no refusal reason to give, so the text says that a verified
  // person was refused with the group. In a vehicle it also tells the driver from the passengers.
  if (groupStatus == ValidationStatus::GROUP_ACCESS_DENIED && granted) {
    if (!isVehicleMode()) return getMessageContent(AccessStatus::groupAccessDeniedVerifiedUser);
    return getMessageContent(isDriver(activity) ? AccessStatus::vehicleEntryDeniedVerifiedDriver
                                                : AccessStatus::vehicleEntryDeniedVerifiedUser);
  }
  if ((groupStatus == ValidationStatus::GROUP_ACCESS_DENIED ||
       groupStatus == ValidationStatus::GROUP_ACCESS_ALLOWED_ONLY_VALID_USERS) &&
      !granted) {
    const QString prefix =
        getMessageContent(isVehicleMode() ? AccessStatus::vehicleEntryDenied : AccessStatus::groupAccessDenied);
    // The reason may be free text, and the vehicle fields are later appended to the message with
    // "&". Escaping keeps an "&" inside the reason from looking like the start of another field.
    return prefix + QLatin1Char(' ') + wire::escapeFieldValue(groupRefusalReason(activity));
  }
  if (warning) {
    // The history page removes this same prefix and undoes the escaping to get the warning back,
    // so both places must change together.
    return getMessageContent(AccessStatus::accessGrantedWithWarning) + QLatin1Char(' ') +
           wire::escapeFieldValue(activity.checkDateMessage);
  }
  // Plain grants end here, and so do members of a group refused as a whole, whose access status
  // listAllAs has set to groupAccessDenied.
  return getMessageContent(activity.accessStatus);
}

QCoro::Task<MultiUsersValidationStatus> MultiUserValidation::validateMultiUsers(QList<MultiUserItem> members,
                                                                                bool denyAllUsers,
                                                                                std::optional<VehicleModel> vehicle) {
  vehicle_ = std::move(vehicle);
  members_ = std::move(members);

  ValidationStatus groupStatus = ValidationStatus::ACCESS_GRANTED;
  int sound = kGrantedSound;
  // The operator's refusal is tested first, so it wins even when every member was granted alone.
  if (denyAllUsers) {
    groupStatus = ValidationStatus::ACCESS_DENIED;
    sound = kDeniedSound;
  } else if (!checkIsDeniedPresent()) {
    // An empty group also lands here, because no listed member is refused.
    groupStatus = ValidationStatus::ACCESS_GRANTED;
  } else if (profile_.disableMultiUserGroupDeny() && !checkIfOnlyDeniedUsers()) {
    // With three members of whom two were granted, the profile setting decides between this status
    // and GROUP_ACCESS_DENIED. With none granted the group is denied whatever the setting. The
    // sound stays the granted one, as somebody passes.
    groupStatus = ValidationStatus::GROUP_ACCESS_ALLOWED_ONLY_VALID_USERS;
  } else {
    groupStatus = ValidationStatus::GROUP_ACCESS_DENIED;
    sound = kDeniedSound;
  }
  // This must follow the decision above, because it overwrites the listed statuses which that
  // decision reads.
  if (groupStatus != ValidationStatus::ACCESS_GRANTED) listAllAs(groupStatus);
  // The sound is started without being awaited, so the writing below does not wait for it to end.
  detach(ValidationSounds::instance().playReaderValidationSound(sound));

  // The time is taken once, before the first write, so a group written over several turns still
  // has a single time stamp.
  const QString accessTime = ServerEnqueueRequests::formatQueueTimestamp(Clock::nowMicroseconds());
  QElapsedTimer sinceTurn;
  sinceTurn.start();
  // Each turn's records in one transaction: a commit per row cost more than all the rows.
  database_helper::WriteTransaction writes;
  for (MultiUserItem& member : members_) {
    // memberMessage may use the message from the member's own check as the reason, and its result
    // then replaces that message. It must therefore run once per member; a second pass would put
    // the prefix in front of text that already has it.
    member.userActivityObject.message = memberMessage(member.userActivityObject, groupStatus);
    QCoro::Task<UserActivityObject> recording =
        setValidationStatusAndUpdateResult(member.userActivityObject, groupStatus, accessTime);
    // The returned activity replaces the member's, so members() also shows the vehicle fields
    // added to the message during recording.
    member.userActivityObject = co_await std::move(recording);
    // A large group is written across several turns of the event loop, so the screen keeps
    // drawing meanwhile.
    if (sinceTurn.elapsed() >= kTurnBudgetMs) {
      // The budget is checked after each row, so a turn holds at least one. The commit comes
      // before the pause, so that this transaction is not left open while other work runs on the
      // thread; begin opens the next one afterwards.
      writes.commit();
      QCoro::Task<void> pause = QCoro::sleepFor(std::chrono::milliseconds(0));
      co_await std::move(pause);
      writes.begin();
      // Restarting after the pause keeps the waiting time out of the next turn's budget.
      sinceTurn.restart();
    }
  }
  // This commits the rows written since the last pause; the vehicle's passage comes after it.
  writes.commit();
  if (isVehicleMode() && vehicle_) {
    QCoro::Task<void> vehiclePassage = sendVehicleDataToServer(groupStatus, accessTime);
    co_await std::move(vehiclePassage);
  }
  // The last member in list order gives the picture shown. The test is needed because last() must
  // not be called on an empty list.
  if (!members_.isEmpty()) {
    const UserActivityObject& last = members_.last().userActivityObject;
    ScannedUserImageStream::instance().setUserImage(last.picture, last.gender);
  }
  co_return MultiUsersValidationStatus{groupStatus, accessTime};
}

// The arguments are taken by value, so the coroutine's own frame keeps them alive while it is
// suspended.
QCoro::Task<UserActivityObject> MultiUserValidation::setValidationStatusAndUpdateResult(UserActivityObject activity,
                                                                                      ValidationStatus groupStatus,
                                                                                      QString accessTime) {
  // Only a group that passes moves its members: under a group denial nobody went through.
  if (passedAlone(activity) && groupStatus != ValidationStatus::GROUP_ACCESS_DENIED) {
    // A group refused as a whole needs no test of its own here: listAllAs has cleared
    // bAccessAllowed, so passedAlone fails. Members of a group denied by its mix keep their
    // grants, which is why that status is excluded by name.
    database_helper::updateUsersLastZone(activity.userId, activity.zoneId);
  }
  checkGpsData();

  QList<QPair<QString, QString>> extra;
  if (isVehicleMode() && vehicle_) {
    // For vehicle 7 with driver 12 the message ends in "&vehicle_id=7&driver_id=12". Each member
    // gets these fields, but only the one with user id 12 gets is_driver in the activity log's
    // extra content.
    activity.message += s("&vehicle_id=") + QString::number(vehicle_->vehicleId) + s("&driver_id=") +
                        QString::number(vehicle_->driverId);
    if (isDriver(activity)) extra = {{s("is_driver"), s("1")}};
  }
  // The copy is made after the vehicle fields are added, so both texts are the same.
  activity.messageContent = activity.message;
  // The request names the member's own status, not the group's, so a verified member of a denied
  // group is told apart by the message.
  UserAccessServerRequest request(activity.badgeNo, activity.doorId, activity.hostName, activity.mode,
                                  activity.message, activity.rawBadgeData, name(activity.validationStatus),
                                  activity.bSearched, activity.userId,
                                  {.readerGpsLocation = sReaderGpsLocation, .readerGpsLocationNotes = sReaderGpsNotes});
  EnqueueOptions options{.enterExitForActivityLog = enterExitForActivityLog(activity.mode),
                         .extraMessageContentForActivityLog = std::move(extra),
                         .timestamp = std::move(accessTime)};
  try {
    // In demo mode the queue hands it to the demo history, with these options.
    QCoro::Task<void> queueing = ServerEnqueueRequests::instance().enqueueServerRequest(std::move(request), options);
    // An exception from the queue is rethrown at this await, so it has to stand inside the try.
    // Once reported, the failure ends here and the remaining members are still recorded.
    co_await std::move(queueing);
  } catch (const std::exception& error) {
    ErrorReportingService::instance().error(std::current_exception(), std::nullopt, s("database"),
                                            s("The activity of a group member could not be recorded: ") +
                                                QString::fromUtf8(error.what()));
  }
  co_return activity;
}

QCoro::Task<void> MultiUserValidation::sendVehicleDataToServer(ValidationStatus groupStatus, QString accessTime) {
  // The reader, door and host are copied from the first member, so without members there is no
  // place to record the vehicle at.
  if (members_.isEmpty() || !vehicle_) co_return;
  const UserActivityObject& first = members_.first().userActivityObject;
  UserActivityObject activity;
  activity.userName = vehicle_->licensePlate;
  activity.licensePlate = vehicle_->licensePlate;
  activity.badgeNo = vehicle_->tagNo;
  activity.readerId = first.readerId;
  activity.doorId = first.doorId;
  activity.hostName = first.hostName;
  // The record needs a plain direction, so the vehicle mode is turned into entry or exit.
  activity.mode = mode_ == Mode::vehicleEntry ? Mode::entry : Mode::exit;
  activity.validationStatus = groupStatus;
  activity.accessStatus = vehicle_->accessStatus;
  const bool denied =
      groupStatus == ValidationStatus::ACCESS_DENIED || groupStatus == ValidationStatus::GROUP_ACCESS_DENIED;
  // A partly allowed group does not count as denied here: the vehicle's message then comes from
  // its own access status, as in a granted group.
  activity.message = denied ? getMessageContent(AccessStatus::vehicleEntryDenied) + QLatin1Char(' ') +
                                  getMessageContent(AccessStatus::groupAccessDenied)
                            : getMessageContent(vehicle_->accessStatus);
  activity.message += s("&vehicle_id=") + QString::number(vehicle_->vehicleId) + s("&driver_id=") +
                      QString::number(vehicle_->driverId);
  const VehicleEntryExitRepository repository(kVehicleEntryCode, kVehicleExitCode);
  QCoro::Task<void> recording = repository.processVehicleEntryExitRequest(std::nullopt, std::move(activity), accessTime);
  co_await std::move(recording);
}

}  // namespace ktr
