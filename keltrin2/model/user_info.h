#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

#include "keltrin2/model/validation_status.h"
#include "ktr_server_sync/database/interface/database_interface.h"

namespace ktr {

// One user, or one activity of a user, as the lists and result screens show it: built from a
// query row by setUser, or by hand (which then sets every field its readers use and calls
// setFullNames).
class UserInfo {
 public:
  // Set by setUser (or by hand).
  qint64 id = -1;
  qint64 zoneId = -1;  // the user's last zone
  bool isMustered = false;
  QString firstName;
  QString lastName;
  qint64 gender = -1;
  QString sFullNameLF;  // "Last, First"
  QString sFullNameFL;  // "First Last"
  QString badgeNo;
  qint64 facilityCode = 1;
  QString employeeNo;
  QString zoneName;
  QString lastSeenReaderName;
  QByteArray userImage;
  QString timestamp;  // as stored: a UTC time "yyyy-MM-dd HH:mm:ss"
  QString timestampFormatted;
  QString lastSeenTimestamp;
  std::optional<QDateTime> dTimestamp;  // local time
  std::optional<QDateTime> dLastSeenTimestamp;
  QString message;
  qint64 enter_exit = -1;  // the activity code of the row
  QString sMusterCustomListDisplay;
  qint64 companyId = -1;
  bool bNeedPictureLookup = false;  // the photo is fetched on demand by user id

  // Reset by setUser.
  bool bFromActivityLog = false;
  ValidationStatus validationStatus = ValidationStatus::NOT_VALIDATED;
  qint64 groupCount = -1;  // the users of a grouped history entry
  qint64 vehicleId = -1;
  bool isDriver = false;
  bool isVehicle = false;
  QString licensePlate;
  QString idExpirationDate;
  bool isVisitor = false;

  // Fills the record from a query row. The order of the steps matters for `message` and
  // `validationStatus`: a door change, an event status, an enrolment, a group passage and a
  // vehicle passage each rework them.
  void setUser(const DbRow& row);
  void setFullNames();
  // A stored UTC time, held in local time and formatted "MM/dd/yyyy hh:mm:ss a". The empty text
  // gives an empty formatted text and leaves the date-time as it was; a text that does not read
  // gives an empty formatted text and no date-time.
  void setTimeStamp(const QString& utcText);
  void setLastSeenTimeStamp(const QString& utcText);

  // How the row's activity ended, by how its message begins, in any letter case: "allow" granted,
  // "warn" granted with a warning, anything else refused.
  enum class AccessVerdict { granted, grantedWithWarning, refused };
  AccessVerdict accessVerdict() const { return verdictOf(message); }
  // The same rule for a stored message carried by another record (a recorded activity shown again).
  static AccessVerdict verdictOf(const QString& message);
  // Whether the row's activity counts as granted, with a warning or without.
  bool hasValidAccess() const { return accessVerdict() != AccessVerdict::refused; }
};

}  // namespace ktr
