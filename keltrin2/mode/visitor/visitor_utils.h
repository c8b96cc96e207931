#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QVariantMap>

#include <optional>

#include "keltrin2/model/user_activity_object.h"
#include "ktr_server_sync/helpers/mode.h"

namespace ktr {

// One visitor registration, as the form holds it at the moment it is submitted; the texts
// trimmed.
struct VisitorModel {
  QString firstName;
  QString lastName;
  QString badgeNo;
  QString companyName;  // a company that is not in the list
  QString companyId;    // the chosen company's
  QString licenceNumber;
  QString licenceIssuedBy;  // the document's issuing state
  QString groupId;
  QString expirationDate;  // "yyyy-MM-dd"; empty when none
  QString address1;
  QString address2;
  QString state;
  QString city;
  QString zip;
  std::optional<QByteArray> image;  // the photo's bytes

  // The keys the visitor's "ACCESS" activity is built from (VisitorEnrollServerRequest); the
  // photo in Base64, empty text without one.
  QVariantMap toJson() const;
};

// The visitor's record and activity. UI thread only.
namespace visitor_utils {

// "yyyy-MM-dd" of `date`; empty for none.
QString getFormattedDate(const std::optional<QDate>& date);

// What the visitor's activity tells the server of the first passage: "ALLOW" without a result
// or for a grant; "WARN= " and the warning for a grant with one; for a refusal "Access Denied",
// followed by " - " and the reason unless the reason already reads so.
QString visitorStatusText(const std::optional<UserActivityObject>& result);

// The visitor's local rows in one transaction: the user (a visitor, created locally), the badge
// (its expiry the record's), the access group and the photo (an empty picture without one, or
// when it cannot be read; a failure there is only logged). The new user's id, or what the user's
// insert gave when that is 0 or less (then nothing else is written). A failing insert leaves
// nothing behind and reaches the caller.
qint64 addVisitorUserToDatabase(const VisitorModel& model, const std::optional<QString>& photoFile);
// Queues the visitor's "ACCESS" activity, recorded in the direction of `mode` with the first
// passage's outcome, its history row under the local `userId`; in demo mode it goes into the
// demo history only. Not waited for (a failure is reported and changes nothing of the rows).
void sentEnrolledVisitorToServer(const VisitorModel& model, Mode mode, qint64 userId,
                                 const std::optional<UserActivityObject>& result);

}  // namespace visitor_utils
}  // namespace ktr
