/*
 * Supports group passages: it tells grants from other results, makes a person's row from an
 * activity, and formats the moment of the group's decision for display.
 */
#include "keltrin2/model/multi_user_records.h"

#include "ktr_server_sync/helpers/conversion_helpers.h"

namespace ktr {

bool isGrantedStatus(ValidationStatus status) {
  return status == ValidationStatus::ACCESS_GRANTED || status == ValidationStatus::ACCESS_GRANTED_WITH_WARNING;
}

// The row holds the status twice, as its own field and inside the activity, so overwriting the
// first leaves the second unchanged.
MultiUserItem getScannedUserItem(const UserActivityObject& activity) {
  return {activity.validationStatus, activity.badgeNo, activity.picture, activity, false};
}

QString MultiUsersValidationStatus::getAccessTime() const {
  static const DatePattern shown(QStringLiteral("MM/dd/yyyy hh:mm:ss a"));
  const QString text = accessTime.trimmed();
  if (text.isEmpty()) return {};
  // "yyyy-MM-dd HH:mm:ss" is 19 characters; the milliseconds and the "Z" follow.
  const auto moment = Conversion::formatterStandard().parse(QStringView(text).left(19), Qt::UTC);
  if (!moment) return {};
  return shown.format(moment->toLocalTime());
}

}  // namespace ktr
