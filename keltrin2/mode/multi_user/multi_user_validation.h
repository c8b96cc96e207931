#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

#include "keltrin2/model/multi_user_records.h"
#include "keltrin2/model/vehicle_model.h"
#include "keltrin2/validation/base_validation.h"
#include "ktr_server_sync/helpers/mode.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {

// Decides and records a group passage: people who pass a door together (the multi-user modes)
// or a vehicle with its driver and passengers (the vehicle modes). Each member was validated on
// their own when scanned, without anything recorded; this decides the group, plays one sound,
// and records one "ACCESS" activity per member, all with the group's one time stamp, then, for a
// vehicle, the vehicle's own passage.
//
// The group is:
//   - ACCESS_DENIED when the operator refused it as a whole: every member refused;
//   - ACCESS_GRANTED when every member was granted;
//   - GROUP_ACCESS_ALLOWED_ONLY_VALID_USERS when the profile lets the granted members of a mixed
//     group pass (disableMultiUserGroupDeny) and at least one was granted;
//   - GROUP_ACCESS_DENIED otherwise.
// A denied group moves nobody: its members' activities keep their own statuses for the server,
// but no member enters the zone, so anti-passback, occupancy and mustering see nobody inside.
//
// One validator per submission: it reads the profile when constructed and keeps the members and
// the vehicle for that call only. In demo mode the queue hands every activity to the demo
// history. UI thread only; the validator must outlive the tasks it returns.
class MultiUserValidation : public BaseValidation {
 public:
  // The history's codes of a group passage; the server gets the usual direction.
  static constexpr qint64 kMultiEntryCode = 22;
  static constexpr qint64 kMultiExitCode = 23;
  static constexpr qint64 kVehicleEntryCode = 43;
  static constexpr qint64 kVehicleExitCode = 44;

  // `mode`: multiEntry, multiExit, vehicleEntry or vehicleExit.
  explicit MultiUserValidation(Mode mode);

  // Decides and records the group (members in list order; `vehicle` in the vehicle modes). Ends
  // once every activity is written; the members as decided are then in members(). An empty
  // group is granted and records nothing. A write that fails is reported, and the rest goes on.
  QCoro::Task<MultiUsersValidationStatus> validateMultiUsers(QList<MultiUserItem> members, bool denyAllUsers,
                                                             std::optional<VehicleModel> vehicle);
  // Records one member of the group decided as `groupStatus` with its time stamp.
  QCoro::Task<UserActivityObject> setValidationStatusAndUpdateResult(UserActivityObject activity,
                                                                    ValidationStatus groupStatus, QString accessTime);
  // The vehicle's own passage, after its people (nothing without a vehicle or members).
  QCoro::Task<void> sendVehicleDataToServer(ValidationStatus groupStatus, QString accessTime);

  // No member's listed status is a grant (also for no members).
  bool checkIfOnlyDeniedUsers() const;
  // Some member's listed status is not a grant.
  bool checkIsDeniedPresent() const;
  // The history's code of a member's activity: entry or exit of the group's kind.
  qint64 enterExitForActivityLog(Mode activityMode) const;
  // The text a member's activity tells the server, once the group is `groupStatus`.
  QString memberMessage(const UserActivityObject& activity, ValidationStatus groupStatus) const;

  Mode mode() const { return mode_; }
  bool isVehicleMode() const { return mode_ == Mode::vehicleEntry || mode_ == Mode::vehicleExit; }
  const QList<MultiUserItem>& members() const { return members_; }

 private:
  // Every member listed as `status`; a refusal of the whole group also refuses each activity.
  void listAllAs(ValidationStatus status);
  bool isDriver(const UserActivityObject& activity) const;

  Mode mode_;
  ReaderProfileModel profile_;
  QList<MultiUserItem> members_;
  std::optional<VehicleModel> vehicle_;
};

}  // namespace ktr
