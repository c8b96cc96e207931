/*
 * Provides the steps of an enrolment that need no form: reading a badge number, taking and
 * cropping pictures, storing the user and queuing the server activity. The data arrives as an
 * EnrollModel. addEnrollUserToDatabase() comes first, because sentEnrolledUserToServer() needs the
 * id it returns. The picture functions report a cancelled step as an empty optional, which callers
 * must test before using the path.
 */
#include "keltrin2/mode/enrollment/enrollment_utils.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTime>

#include <utility>

#include "keltrin2/common/clock.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/database/current_location.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/ui_kit/image_capture.h"
#include "keltrin2/wiegand/wiegand_input_parser.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/server/server_requests.h"

namespace ktr {

// Also declared in form_picture.cpp, so its name and namespace must stay the same in both places.
Q_LOGGING_CATEGORY(lcEnrollment, "keltrin.mode.enrollment")

namespace {

QString base64(const std::optional<QByteArray>& bytes) {
  // Base64 is plain ASCII, so Latin-1 converts it without loss. No picture and a picture file of
  // zero bytes both become empty text.
  return bytes ? QString::fromLatin1(bytes->toBase64()) : QString();
}

}  // namespace

QVariantMap EnrollModel::toJson() const {
  return {{s("mode"), s("enroll")},
          {s("firstname"), firstName},
          {s("lastname"), lastName},
          {s("gender"), gender},
          {s("badges"), badgeNo},
          {s("company_id"), companyId},
          {s("role_id"), roleId},
          {s("group_id"), groupId},
          {s("expiration"), expiration},
          {s("address1"), address1},
          {s("address2"), address2},
          {s("state"), state},
          {s("city"), city},
          {s("zip"), zip},
          {s("image"), base64(image)},
          {s("id_image"), base64(idImage)},
          {s("fingerprint1"), QString()},
          {s("fingerprint2"), QString()},
          {s("iris1"), QString()},
          {s("iris2"), QString()}};
}

namespace enrollment_utils {

QString getBadgeNumberFromBadgeData(const BadgeScanData& read, bool takeRawData) {
  if (takeRawData) return read.badgeData;
  const QString decoded = WiegandInputParser::create(read.badgeData).sBadgeNo();
  // Falling back on the raw data means that a read in a format the decoder does not know still
  // puts something into the badge field.
  if (decoded.isEmpty() || decoded == s("-1") || decoded.toLower() == s("none")) return read.badgeData;
  return decoded;
}

// Both texts are taken by value, since the coroutine may still be waiting after the caller's own
// strings are gone.
QCoro::Task<std::optional<QString>> cropImageFile(QString file, QString title) {
  QCoro::Task<std::optional<QString>> cropping =
      ImageCaptureProvider::current().crop(std::move(file), std::move(title));
  co_return co_await std::move(cropping);
}

QCoro::Task<std::optional<QString>> takeCroppedPicture(QString cropTitle) {
  QCoro::Task<std::optional<QString>> capturing = ImageCaptureProvider::current().capture();
  const std::optional<QString> taken = co_await std::move(capturing);
  // Without a picture there is nothing to crop, so the crop step is not opened.
  if (!taken) {
    qCInfo(lcEnrollment).noquote() << "No image selected.";
    co_return std::nullopt;
  }
  qCInfo(lcEnrollment).noquote() << s("Image path: ") + *taken;
  QCoro::Task<std::optional<QString>> cropping = cropImageFile(*taken, std::move(cropTitle));
  const std::optional<QString> cropped = co_await std::move(cropping);
  if (!cropped) {
    qCInfo(lcEnrollment).noquote() << "Image cropping canceled.";
  } else {
    qCInfo(lcEnrollment).noquote() << s("Cropped image path: ") + *cropped;
  }
  co_return cropped;
}

std::optional<QByteArray> getImageBytes(const QString& file) {
  QFile picture(file);
  if (!picture.open(QIODevice::ReadOnly)) {
    qCWarning(lcEnrollment).noquote() << s("Error reading image bytes: ") + picture.errorString();
    // Differs from an empty file, which opens and gives an empty array.
    return std::nullopt;
  }
  return picture.readAll();
}

QString incrementBadgeNumber(const QString& badge) {
  // At least one digit is required, so an empty badge number stays empty and does not become "1".
  static const QRegularExpression digits(s("^[0-9]+$"));
  if (!digits.match(badge).hasMatch()) return {};
  // Digit by digit from the right, so a number of any length goes up by one and keeps its
  // leading zeros; only a carry out of the first digit makes it longer.
  QString next = badge;
  // "0199" goes 9 to 0, 9 to 0, then 1 to 2, and returns "0200" with the first digit untouched.
  for (qsizetype i = next.size() - 1; i >= 0; --i) {
    if (next[i] != u'9') {
      next[i] = QChar(next[i].unicode() + 1);
      return next;
    }
    next[i] = u'0';
  }
  // Reached when each digit was a 9: "999" has become "000" and gets its 1 in front.
  return u'1' + next;
}

// A default QString is null, which differs from empty; the literal is empty but not null.
QString text(const QString& value) { return value.isNull() ? QStringLiteral("") : value; }

QString nowText() { return ServerEnqueueRequests::formatQueueTimestamp(Clock::nowMicroseconds()); }

qint64 addEnrollUserToDatabase(const EnrollModel& model, const std::optional<QString>& photoFile) {
  DbRow user{{s("first_name"), text(model.firstName)},
             {s("mi"), text({})},
             {s("last_name"), text(model.lastName)},
             {s("gender"), model.gender},
             {s("role_id"), text(model.roleId)},
             {s("company_id"), text(model.companyId)},
             {s("updated_at"), nowText()},
             {s("host_id"), -1},
             {s("telephone"), text({})},
             {s("telephone_cell"), text({})},
             {s("email"), text({})},
             {s("is_visitor"), text({})},
             {s("is_host"), text({})},
             {s("created_locally"), s("1")}};
  if (!model.expiration.isEmpty()) {
    const QDate end = QDate::fromString(model.expiration, s("MM/dd/yyyy"));
    // A text that is not a valid date leaves end_date out of the row instead of failing the
    // enrolment. A valid one is stored as midnight at the start of that day.
    if (end.isValid()) user.insert(s("end_date"), QDateTime(end, QTime(0, 0)).toString(s("yyyy-MM-dd HH:mm:ss")));
  }
  // Set inside the transaction through the reference capture, so the caller also sees an id of 0
  // or less.
  qint64 userId = 0;
  // All or nothing: a user without the badge or the group it was enrolled with would be known
  // at the door and refused there.
  database_helper::server().transaction([&](TransactionInterface&) {
    userId = database_helper::insertLocalUser(user);
    qCInfo(lcEnrollment).noquote() << s("Enrolled User Id:    ") + QString::number(userId);
    // Badge, group and photo rows all refer to this id, so none is written without a valid one.
    if (userId <= 0) return;
    // A badge row without a number would make the next enrolment without a badge a duplicate.
    if (!model.badgeNo.isEmpty()) {
      const qint64 badgeId = database_helper::insertRecord(
          s("badges"), {{s("user_id"), userId}, {s("badge_no"), text(model.badgeNo)}, {s("created_locally"), s("1")}});
      qCInfo(lcEnrollment).noquote() << s("Enrolled Badge Id:    ") + QString::number(badgeId);
    }
    const qint64 groupUserId = database_helper::insertRecord(
        s("groups_users"),
        {{s("user_id"), userId}, {s("group_id"), text(model.groupId)}, {s("created_locally"), s("1")}});
    qCInfo(lcEnrollment).noquote() << s("Enrolled Group Users Id:    ") + QString::number(groupUserId);
    // Runs inside the transaction too, after the user's row whose id it takes.
    database_helper::addUserImageFileToDatabase(userId, photoFile);
  });
  return userId;
}

void sentEnrolledUserToServer(qint64 userId, const EnrollModel& model) {
  // The payload and the current door are fixed here, before the detached task starts, so the
  // caller's model need not outlive this call.
  EnrollUserServerRequest request(model.badgeNo, getCurrentDoorId(), model.toJson());
  detach(ServerEnqueueRequests::instance().enqueueServerRequest(std::move(request),
                                                                {.enrolledUserIdForActivityLog = userId}));
}

}  // namespace enrollment_utils
}  // namespace ktr
