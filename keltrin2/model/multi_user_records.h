#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include "keltrin2/model/user_activity_object.h"
#include "keltrin2/model/validation_status.h"

namespace ktr {

// One person of a group passage: the row the group screen shows and the group's validation
// records. `validationStatus` starts as the person's own result; the group's decision overwrites
// it with the group's status (all but a plain grant).
struct MultiUserItem {
  ValidationStatus validationStatus = ValidationStatus::NOT_VALIDATED;
  QString badgeNo;  // as validated; duplicates are found by it, regardless of case
  std::optional<QByteArray> userImage;
  UserActivityObject userActivityObject;
  bool isDriver = false;  // the driver of a vehicle passage
};

// The row of a person just validated: the activity's status, badge number and picture.
MultiUserItem getScannedUserItem(const UserActivityObject& activity);

// A granted status: ACCESS_GRANTED or ACCESS_GRANTED_WITH_WARNING.
bool isGrantedStatus(ValidationStatus status);

// The outcome of one group: its status and the moment it was decided. `accessTime` is the time
// stamp of every activity the group recorded, exactly as queued (UTC, "yyyy-MM-dd HH:mm:ss.SSS"
// and "Z"), by which the history finds the group again.
struct MultiUsersValidationStatus {
  ValidationStatus validationStatus = ValidationStatus::NOT_VALIDATED;
  QString accessTime;

  // The access time in local time, "MM/dd/yyyy hh:mm:ss a"; empty when there is none or it does
  // not read. Only the date and the seconds count: the fraction is dropped.
  QString getAccessTime() const;

  friend bool operator==(const MultiUsersValidationStatus&, const MultiUsersValidationStatus&) = default;
};

}  // namespace ktr
