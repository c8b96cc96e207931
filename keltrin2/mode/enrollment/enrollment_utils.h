#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <optional>

#include "keltrin2/model/badge_scan_data.h"

namespace ktr {

// One enrolment, as the form holds it at the moment it is submitted.
struct EnrollModel {
  QString firstName;
  QString lastName;
  qint64 gender = -1;  // the form asks none
  QString badgeNo;     // may be empty when the profile does not require a badge
  QString companyId = QStringLiteral("-1");
  QString roleId;
  QString groupId;
  QString expiration;  // "MM/dd/yyyy"; empty when none was chosen or the extended fields are off
  QString address1;
  QString address2;
  QString state;
  QString city;
  QString zip;
  std::optional<QByteArray> image;    // the photo's bytes
  std::optional<QByteArray> idImage;  // the identity card picture's bytes

  // The keys the "CREATE_USER" activity is built from (EnrollUserServerRequest); pictures in
  // Base64 (empty text without one); the biometric templates empty, as the form captures none.
  QVariantMap toJson() const;
};

// What the enrolment and the visitor registration share: reading a badge into a form, the
// pictures, and the enrolment's record with its activity. UI thread only.
namespace enrollment_utils {

// The badge number of a read: its badge data as it came with `takeRawData`; otherwise what the
// Wiegand formats decode, or the badge data itself when they decode nothing ("", "-1" or "none"
// in any letter case).
QString getBadgeNumberFromBadgeData(const BadgeScanData& read, bool takeRawData);

// The operator's crop of the picture `file` (the installed ImageCaptureProvider): the crop's
// file, the form's own to delete; none when cancelled.
QCoro::Task<std::optional<QString>> cropImageFile(QString file, QString title);
// A picture taken and then cropped under `cropTitle`; none when either was cancelled. The file
// taken is never changed.
QCoro::Task<std::optional<QString>> takeCroppedPicture(QString cropTitle);
// The whole content of `file`; none when it cannot be read.
std::optional<QByteArray> getImageBytes(const QString& file);

// The badge field after a submission: a number of decimal digits plus one, keeping its width
// ("000123" gives "000124", "999" gives "1000", however long); anything else gives "".
QString incrementBadgeNumber(const QString& badge);

// A text as a column takes it: empty text, never NULL.
QString text(const QString& value);
// The present UTC time as the reader writes "now" into its rows ("2025-03-04 05:06:07.089Z").
QString nowText();

// The enrolled user's local rows in one transaction: the user (created locally), the badge
// (unless the badge number is empty), the access group and the photo (an empty picture without
// one, or when it cannot be read; a failure there is only logged). The new user's id, or what
// the user's insert gave when that is 0 or less (then nothing else is written). A failing insert
// leaves nothing behind and reaches the caller.
qint64 addEnrollUserToDatabase(const EnrollModel& model, const std::optional<QString>& photoFile);
// Queues the "CREATE_USER" activity for the server, its history row under the local `userId`;
// not waited for (a failure is reported and changes nothing of the enrolment).
void sentEnrolledUserToServer(qint64 userId, const EnrollModel& model);

}  // namespace enrollment_utils
}  // namespace ktr
