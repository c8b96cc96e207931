#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

#include "keltrin2/model/app_model.h"
#include "keltrin2/model/user_info.h"
#include "ktr_server_sync/helpers/mode.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr::activity_history {

constexpr int kPageSize = 30;

// The mode of an activity code (the activity log's enter_exit): 0 exit, 1 entry, 3 muster,
// 6 enrolment, 8 verification, 10 automatic entry/exit, 15 events, 22/23 multi-user entry/exit,
// 43/44 vehicle entry/exit; none for any other.
Mode modeOfCode(qint64 code);
bool isGroupCode(qint64 code);    // 22, 23
bool isVehicleCode(qint64 code);  // 43, 44
// The access-type line of a record: "visitor_entry"/"visitor_exit" for a visitor, else the
// label of its code's mode; empty (the line hidden) for a code without a mode.
QString accessTypeLabel(const UserInfo& record);
// The colours of a list row: a group or vehicle passage by how its message begins (granted on
// "allow" or "warn"), else by its status.
struct RowColors {
  QColor foreground;
  QColor background;
};
RowColors rowColors(const UserInfo& record);
// The second line: the group's others, a vehicle's passengers, or the badge text.
QString badgeLine(const UserInfo& record, const ReaderProfileModel& profile);
// The name as the lists show it, in upper case; a vehicle's licence plate.
QString displayName(const UserInfo& record, const ReaderProfileModel& profile);

// One page of a history, as records, newest first. Failures reach the caller.
QList<UserInfo> readPage(int page, LogHistoryType type, qint64 eventId, qint64 maximum);
// `page` appended to `logs` without the activities already there (the same activity_log id, or
// for rows without one the same user, code and time).
void appendUnique(QList<UserInfo>& logs, const QList<UserInfo>& page);

// A group passage's members (every activity_log row of its code and time) and its verdict:
// granted only when every member's row was granted.
struct GroupPassage {
  QList<UserInfo> members;
  ValidationStatus verdict = ValidationStatus::ACCESS_DENIED;
};
GroupPassage readGroupPassage(const UserInfo& record);

// The record as QML rows take it: {"name", "badgeLine", "time", "accessType", "foreground",
// "background", "picture", "gender", "isVehicle", "doorChanged", "userId", "code"}.
QVariantMap listRow(const UserInfo& record, const ReaderProfileModel& profile);

}  // namespace ktr::activity_history
