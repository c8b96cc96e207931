#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include "keltrin2/model/access_status.h"
#include "keltrin2/model/validation_results.h"
#include "keltrin2/model/validation_status.h"
#include "ktr_server_sync/helpers/mode.h"

namespace ktr {

// The working record of one validation: created empty, then filled step by step by the
// validator and the result screen. Ids of -1 mean none.
struct UserActivityObject {
  Mode mode = Mode::none;
  qint64 userId = -1;  // -1: the badge holder was not found
  QString badgeNo;
  QString rawBadgeData;  // the read as it came, to validate again
  QString firstName;     // "User" for a holder not found
  QString lastName;      // "Unknown" for a holder not found
  qint64 gender = -1;
  QString employeeNo;
  QString userName;  // the name line of the result screen (a vehicle's plate for a vehicle)
  qint64 companyId = -1;
  std::optional<QString> idExpirationDate;
  std::optional<QByteArray> picture;
  qint64 hostId = -1;  // the host of a visitor
  QString hostName;
  bool bSearched = false;  // picked in a search rather than scanned
  bool bFromActivityLog = false;
  bool bCreatedLocally = false;
  bool isVehicle = false;
  QString licensePlate;  // a vehicle's plate, on the activity recorded for the vehicle itself
  QString lastFormFieldResponse;
  QString pin;
  bool bPinExempt = false;
  qint64 pinAttempts = 0;
  qint64 fingerprintAttempts = 0;
  qint64 zoneId = -1;  // the zone entered; a grant moves the user's last zone there
  qint64 doorId = -1;
  qint64 readerId = -1;
  QString doorTagName;
  QString timestampFormatted;
  QString endDate;
  QString startDate;
  qint64 badgeId = -1;
  QString customDisplay1;
  QString customDisplay2;
  QString musterCustomDisplay;
  ReaderLogoutStatus readerLogoutStatus = ReaderLogoutStatus::NONE;
  std::optional<LiveValidationResult> liveValidationResult;
  std::optional<TimeZoneValidationResult> timeZoneValidationResult;
  ValidationStatus validationStatus = ValidationStatus::NOT_VALIDATED;
  AccessStatus accessStatus = AccessStatus::notDefined;
  QString checkDateMessage;  // the warning of a grant with warning
  QString invalidReason;     // a custom invalid badge's or an expired field's reason text
  bool bWarning = false;
  QString messageContent;
  QString message;
  QString questionnaireMessage;
  QString accessCountMessage;  // the access counter's "&poly_table=...&poly_id=...&count=..." text
  // The running verdict of the access rules, and their verdict once they have run.
  bool bAccessAllowed = false;

  // A grant with a warning: a warning text that is not blank.
  bool bHasWarning() const { return !checkDateMessage.trimmed().isEmpty(); }
};

}  // namespace ktr
