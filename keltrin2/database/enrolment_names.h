#pragma once

#include <QString>

#include "ktr_server_sync/database/interface/database_interface.h"

// A person enrolled on this reader whose user row a synchronisation has removed (the server's
// copy of them may come later, or under another id) is still named by their enrolment: its
// message carries the names they were enrolled with. Their photo row, stored with the enrolment,
// stays; the lists join it on the history row's person, not on a user row.
namespace ktr::database_helper {

// A column of a query over `activity_log`: the message of the newest enrolment on this reader of
// the row's person while no user row names them, else NULL. It reads the person's history through
// its user index.
inline constexpr char kEnrolmentOfUnnamedPerson[] =
    "CASE WHEN users.id IS NULL AND activity_log.user_id IS NOT NULL THEN (SELECT enrolment.message_content "
    "FROM activity_log enrolment WHERE enrolment.user_id = activity_log.user_id AND enrolment.enter_exit = 6 "
    "ORDER BY enrolment.id DESC LIMIT 1) END";

// Sets `row`'s first_name and last_name to the names `enrolmentMessage` carries.
void takeEnrolmentNames(DbRow& row, const QString& enrolmentMessage);

}  // namespace ktr::database_helper
