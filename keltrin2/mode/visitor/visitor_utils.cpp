/*
 * Turns a submitted visitor into local rows and into the activity the server gets.
 * addVisitorUserToDatabase() writes the user, badge, group and photo in one transaction and gives
 * the new id; once the first passage is decided, sentEnrolledVisitorToServer() combines the same
 * model, that id and the result into one request and queues it. visitorStatusText() words the
 * outcome for that request, and toJson() supplies its visitor data.
 */
#include "keltrin2/mode/visitor/visitor_utils.h"

#include <QLoggingCategory>

#include <utility>

#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/database/current_location.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/mode/enrollment/enrollment_utils.h"
#include "keltrin2/model/access_status.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/server/server_requests.h"

namespace ktr {

// The definition of this category; the visitor page's file only declares it, so removing it here
// breaks the link there.
Q_LOGGING_CATEGORY(lcVisitor, "keltrin.mode.visitor")

namespace {

using enrollment_utils::text;

}  // namespace

// The photo becomes Base64 because JSON has no type for raw bytes; Base64 is plain ASCII, so
// fromLatin1() loses nothing.
QVariantMap VisitorModel::toJson() const {
  return {{s("first_name"), firstName},
          {s("last_name"), lastName},
          {s("company_name"), companyName},
          {s("company_id"), companyId},
          {s("licence_number"), licenceNumber},
          {s("licence_issued_by"), licenceIssuedBy},
          {s("badge_no"), badgeNo},
          {s("group_id"), groupId},
          {s("expiration_date"), expirationDate},
          {s("address1"), address1},
          {s("address2"), address2},
          {s("city"), city},
          {s("zip"), zip},
          {s("state"), state},
          {s("image"), image ? QString::fromLatin1(image->toBase64()) : QString()}};
}

namespace visitor_utils {

// An optional that holds an invalid date counts as no date, so both cases give the same empty
// text.
QString getFormattedDate(const std::optional<QDate>& date) {
  return date && date->isValid() ? date->toString(s("yyyy-MM-dd")) : QString();
}

QString visitorStatusText(const std::optional<UserActivityObject>& result) {
  if (!result) return getMessageContent(AccessStatus::accessGranted);
  if (!result->bAccessAllowed) {
    // With denied as "Access Denied", the reason "Badge expired" becomes "Access Denied - Badge
    // expired", while "Access Denied" alone or "Access Denied - Badge expired" is returned as it
    // stands, so the words are not doubled. invalidReason goes before the status's own message.
    const QString denied = getText(AccessStatus::accessDenied);
    const QString reason =
        result->invalidReason.isEmpty() ? getMessageContent(result->accessStatus) : result->invalidReason;
    if (reason.isEmpty()) return denied;
    if (reason == denied || reason.startsWith(denied + s(" -"))) return reason;
    return denied + s(" - ") + reason;
  }
  if (result->bHasWarning())
    return getMessageContent(AccessStatus::accessGrantedWithWarning) + result->checkDateMessage;
  return getMessageContent(AccessStatus::accessGranted);
}

qint64 addVisitorUserToDatabase(const VisitorModel& model, const std::optional<QString>& photoFile) {
  const DbRow user{{s("first_name"), text(model.firstName)},
                   {s("mi"), text({})},
                   {s("last_name"), text(model.lastName)},
                   {s("role_id"), -1},
                   {s("company_id"), -1},
                   {s("host_id"), -1},
                   {s("telephone"), text({})},
                   {s("email"), text({})},
                   {s("is_visitor"), s("1")},
                   {s("is_host"), text({})},
                   {s("updated_at"), enrollment_utils::nowText()},
                   {s("created_locally"), s("1")}};
  qint64 userId = 0;
  // All or nothing, as for an enrolment: the first passage looks the visitor up by the badge.
  database_helper::server().transaction([&](TransactionInterface&) {
    userId = database_helper::insertLocalUser(user);
    qCInfo(lcVisitor).noquote() << s("Enrolled Visitor User Id:    ") + QString::number(userId);
    // Leaves only the lambda: no badge or group row is tied to an id that does not exist, and the
    // caller gets the value to test.
    if (userId <= 0) return;
    const qint64 badgeId =
        database_helper::insertRecord(s("badges"), {{s("user_id"), userId},
                                                    {s("badge_no"), text(model.badgeNo)},
                                                    {s("expiration_date"), text(model.expirationDate)},
                                                    {s("created_locally"), s("1")}});
    qCInfo(lcVisitor).noquote() << s("Enrolled Visitor Badge Id:    ") + QString::number(badgeId);
    const qint64 groupUserId = database_helper::insertRecord(
        s("groups_users"),
        {{s("user_id"), userId}, {s("group_id"), text(model.groupId)}, {s("created_locally"), s("1")}});
    qCInfo(lcVisitor).noquote() << s("Enrolled Visitor Group Users Id:    ") + QString::number(groupUserId);
    database_helper::addUserImageFileToDatabase(userId, photoFile);
  });
  return userId;
}

void sentEnrolledVisitorToServer(const VisitorModel& model, Mode mode, qint64 userId,
                                 const std::optional<UserActivityObject>& result) {
  // Built completely from the arguments and the current door, so the page that called may close
  // while the queueing runs on.
  VisitorEnrollServerRequest request(model.badgeNo, getCurrentDoorId(), mode, visitorStatusText(result),
                                     result ? name(result->validationStatus) : QString(), model.toJson());
  // In demo mode the enqueue hands it to the demo history, under the visitor's local id too.
  detach(ServerEnqueueRequests::instance().enqueueServerRequest(std::move(request),
                                                                {.enrolledUserIdForActivityLog = userId}));
}

}  // namespace visitor_utils
}  // namespace ktr
