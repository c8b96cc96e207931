#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

#include "keltrin2/model/ktr_door.h"
#include "keltrin2/model/user_activity_object.h"
#include "keltrin2/model/validation_results.h"
#include "keltrin2/model/vehicle_model.h"
#include "keltrin2/wiegand/wiegand_input_parser.h"
#include "ktr_server_sync/database/interface/database_interface.h"
#include "ktr_server_sync/helpers/mode.h"

namespace ktr {

class ReaderProfileModel;

// The base of every validator: one object per scan, prepared, run once and dropped; it keeps
// nothing between scans. It decodes the read and looks the holder up in the local database
// (processInitialValidations), applies the access rules in their fixed order
// (verifyUserPermission) and offers the checks the validators run around them: anti-passback,
// the PIN need, door and vehicle tags, the operator's own badge.
//
// Everything reads the database in use (the demo database in demo mode) synchronously on the
// calling thread, and the time from Clock. Unless an operation says otherwise, a failure of the
// database, or a stored schedule, holiday or last-activity time that does not read, is thrown
// (std::exception): the validation ends with that error, and its caller turns it into the
// result it shows. The access counter and the zone occupancy fail open instead (they allow,
// and the failure is reported).
//
// The fields are the scan's working values: the validator sets the reader, the door and the
// caller's user id (prepare), the look-up the rest. The few operations that wait (a door change,
// a queued log-out) use the validator until their task completes. UI thread only.
class BaseValidation {
 public:
  BaseValidation() = default;
  virtual ~BaseValidation() = default;
  BaseValidation(const BaseValidation&) = delete;
  BaseValidation& operator=(const BaseValidation&) = delete;

  // --- the scan's values --------------------------------------------------------------------

  qint64 iReaderID = -1;       // the reader's own id (preference server_device_id)
  qint64 iDoorID = -1;         // the current door; -1 in verification mode
  qint64 iCurrentZoneID = -1;  // entry/exit: the holder's last zone; verification: its zone
  qint64 iBadgeID = -1;        // badges.id of the holder's badge
  qint64 iUserID = -1;         // the caller's, then users.id of the holder found
  QString sBadgeNo;            // the badge number the look-ups use
  QString sRawBadgeData;       // the read as it came
  UserActivityObject uao;      // the result of this scan
  QString sInvalid;            // badges.invalid: a text here blocks the badge and is the reason
  QDateTime dActivationDate;
  QDateTime dExpirationDate;
  QDateTime dStartDate;  // moments with "user_start_end_time", else local midnights
  QDateTime dEndDate;
  std::optional<WiegandInputParser> wip;  // the decoding of this scan's read
  bool bOutsideHolidayInterval = false;   // a holiday's interval waives the time rule
  bool bFacilityCodeValid = false;
  QString sReaderGpsLocation;  // "latitude,longitude" of the reader; empty without a position
  QString sReaderGpsNotes;     // "GPS Not Near Door" while away from the door

  // --- preparation and the holder look-up -----------------------------------------------------

  // What every validator does first: the raw read, the reader's id (-1 when it has none), the
  // current door (-1 in verification mode) and the user id the caller gives (-1 for a scan).
  void prepare(const QString& rawBadgeData, qint64 userId, Mode mode);

  // Decodes the read, starts a fresh result and looks the holder up: by user id, by badge
  // number and facility code, by badge number or by the profile's barcode column, as the
  // profile and the search say. Ends with the holder's values filled in, or the holder marked
  // as not found (status unknownUser). A database failure is thrown.
  void processInitialValidations(const QString& rawBadgeData, const ReaderProfileModel& profile,
                                 bool bSearched = false);
  // The direction of an automatic entry/exit at `door`: exit when the holder's current zone is the
  // door's zone 2, else entry. A holder without a current zone enters, also at a door without a
  // zone 2, whose missing zone is no zone the holder can be in.
  static Mode autoEntryExitMode(qint64 currentZoneId, const KTRDoor& door);
  // Chooses sBadgeNo from the decoding (formatted, then decoded number, then the raw text;
  // "none" in any case is no number) and copies it to the record's badgeNo.
  void setBadgeNo(UserActivityObject& record, const WiegandInputParser& parser, const QString& rawText);
  // The holder is not found: "User" "Unknown", user id -1, no picture, status unknownUser.
  // iUserID keeps the caller's value.
  void setUserAsUnknown();
  // Copies a holder row into the record ("User" "Unknown" for an empty row).
  static void setUAOFromResult(const DbRow& row, UserActivityObject& record);

  // The holder look-ups: at most one row, of a user of the chosen partition.
  DbRows findUserRowFromBadgeNumber(const QString& badgeNo);
  DbRows findUserRowFromBadgeNumberAndFacilityCode(const QString& badgeNo, const QString& facilityCode);
  DbRows findUserRowFromUserId(const QString& userId);
  // By a column of `users` named in the reader profile: a name of anything but letters, digits
  // and "_" gives no row at once.
  DbRows findUserRowByBarcodeField(const QString& value, const QString& column);

  // --- the access rules -----------------------------------------------------------------------

  struct PermissionOptions {
    qint64 iVehicleId = -1;  // a vehicle is validated, not a person
    qint64 iVehicleTypeId = -1;  // above 0: the driver needs a permission for this vehicle type
    bool verificationValidation = false;  // the rules run without a door
  };

  // The decision: the rules in their fixed order, each switched on by a word of `methods` (the
  // profile's verification methods) or a profile setting. Leaves in the record the verdict
  // (bAccessAllowed) and the status of the first rule that refused, or accessGranted. An access
  // counted by the access-count rule is written only when no later rule refuses.
  void verifyUserPermission(const QString& methods, Mode mode, qint64 facilityCode, const ReaderProfileModel& profile,
                            const QString& accessCountSettings, PermissionOptions options);
  // What the callers run once the rules are done: on a grant without a warning, the check-date
  // warning; on a refused facility code, the holder is shown as not found. The status of a
  // grant is the caller's to set (access or validation status).
  void finishPermissionCheck(const ReaderProfileModel& profile, const QString& methods);

  // The date rules of a person (step 5): the user's start and end, the badge's activation and
  // expiry, a scanned identity document's expiry. False with the refusal's status in the
  // record when one refuses.
  bool checkValidityDates(const QString& methods);

  bool userHasPermissionForZone(qint64 userId, qint64 zoneId);
  bool userHasPermissionForReader(qint64 userId, qint64 readerId);
  // Only group memberships that are active now count.
  virtual bool userHasPermissionForReaderAndGroupsUsersActivationExpiration(qint64 userId, qint64 readerId);
  bool userHasPermissionForVehicleType(qint64 userId, qint64 vehicleTypeId);
  bool vehicleHasPermissionForReader(qint64 vehicleId, qint64 readerId);
  bool vehicleHasPermissionForReaderAndGroupsVehiclesActivationExpiration(qint64 vehicleId, qint64 readerId);
  // The vehicle rules read the server's vehicle groups, a table the local schema does not hold
  // yet: until it does, a vehicle has no group permission. True for that failure.
  static bool isMissingVehicleGroups(const DatabaseException& error);
  // The door's external entry reader (entry) or exit reader (exit); -1 for another mode, no
  // such door or reader, or a failed query.
  qint64 getReaderFromDoorAndMode(Mode mode, qint64 doorId);
  static ValidationConfig getValidationConfig(const ReaderProfileModel& profile);

  // The check-date warning after a grant: with "check_date" and the profile's check-date field,
  // userWarningCheckDate of the profile's message.
  bool processCheckDateValidation(const ReaderProfileModel& profile, const QString& methods);
  // The UDF of `field` ("Expiry (UDF12)" names UDF 12) holds a date ("MM/dd/yyyy hh:mm:ss a")
  // that has come: the record's checkDateMessage becomes `message`, true.
  bool userWarningCheckDate(const QString& message, const QString& field);

  // --- time zones and holidays ----------------------------------------------------------------

  // Runs a time check (`sql`, one of validation_sql's times): allowed when a row has no time
  // zone, or today's interval of a row holds the present time (within the row's own date range
  // when the time zone has date ranges); with `checkWarnings`, the first allowing row's warning.
  virtual TimeZoneValidationResult validateTimezone(const QString& sql, const DbArgs& arguments,
                                                    bool checkWarnings = true);
  virtual TimeZoneValidationResult userHasGroupWithPermissionToReaderAtThisTime(qint64 userId, qint64 readerId);
  TimeZoneValidationResult vehicleHasGroupWithPermissionToReaderAtThisTime(qint64 vehicleId, qint64 readerId);
  TimeZoneValidationResult userHasGroupWithPermissionToZoneAtThisTime(qint64 userId, qint64 zoneId);
  TimeZoneValidationResult userHasPermissionToZoneAtThisTime(qint64 userId, qint64 zoneId);
  // The user's own schedules, without warnings.
  bool userHasPermissionAtThisTime(qint64 userId);
  // Whether one of the user's groups has a holiday now. A holiday limited to a time interval
  // that the present time lies outside of is no holiday, and sets bOutsideHolidayInterval: the
  // time rule is waived for the scan.
  bool userHasHoliday(qint64 userId);
  // `day` at the time of day of `text` ("yyyy-MM-dd HH:mm:ss"), in local time. Throws when the
  // text does not read.
  static QDateTime parseIntervalTimeToday(const QString& text, const QDate& day);

  // --- counts, occupancy, facility codes, UDF expiry ------------------------------------------

  // Counts the access and answers whether the holder is still below the maximum of the
  // profile's access-count settings (`settingsText`), after the daily reset. Fails open.
  bool checkUserAccessCount(qint64 userId, const QString& settingsText);
  // `count` after the daily reset: 0 when resets are allowed, the reset hour of today has passed
  // and the counter's last access (`lastText`, in either stored form) lies before it.
  static qint64 checkAndResetUserAccessCount(const UserAccessCountSettings& settings, qint64 count,
                                             const QString& lastText);
  // The counter text of an allowed access for the activity: "&poly_table=", "&poly_id=" and
  // "&count=" of the holder's counter (count -1 without one), into the record's
  // accessCountMessage. Nothing unless the settings are enabled.
  void processUserAccessCountValidation(UserActivityObject& record, const QString& settingsText);
  // The zone is below its maximum occupancy (none: 0 or below). Fails open.
  bool checkMaxZoneOccupancy(qint64 zoneId);
  // The decoded facility code (-1: none) is in the list that follows "facility_codes" in
  // parentheses ("facility_codes(12;34)"); no code, no word or no list allows.
  static bool checkFacilityCodes(qint64 facilityCode, const QString& methods);
  // The name of the first of the UDFs (ids separated by ";") whose date, held by the user, has
  // passed; nothing when none has.
  std::optional<QString> checkUdfExpiryFields(qint64 userId, const QString& udfIds);

  // --- anti-passback, PIN need and scan-side checks -------------------------------------------

  // Anti-passback before the rules: true lets the validation go on (a soft anti-passback with
  // its warning in the record), false is a refusal written into the record. `inZone`: the
  // holder's last zone is the zone being entered.
  bool processAntiPassBackValidation(UserActivityObject& record, const ValidationConfig& config,
                                     const QString& lastActivity, bool inZone);
  // Within `minutes` of the last zone change (`lastActivity`, UTC "yyyy-MM-dd HH:mm:ss"); false
  // unless enabled, in the zone and with a last change. Throws when the time does not read.
  static bool checkAntiPassBackTimeInterval(bool enabled, bool inZone, const QString& lastActivity, qint64 minutes);
  // Whether the holder must enter a PIN at this door. A reader whose row has no
  // card_and_pin_mode, or NULL there, needs the PIN.
  BaseValidationRet isCheckingPinForUserAndDoor(const UserActivityObject& record, const QString& methods);
  // The PIN step once the rules have let the holder through, with "pin_check" among `methods`:
  // true (status VERIFY_USER_PIN) when the holder must type the PIN before anything is recorded;
  // a PIN that is required and missing refuses the record instead. False when nothing is asked.
  bool askForPinIfNeeded(const QString& methods);
  // The PIN the holder typed, trimmed, against the record's: an empty or different one refuses
  // the record (pinAuthFailed).
  static void checkTypedPin(UserActivityObject& record, const QString& pin);
  // A badge that found no holder and is a door's tag makes that door the reader's current door
  // (entry and exit only): validationStatus DOOR_CHANGED, the door's name in the record and the
  // result sound of a user not found.
  QCoro::Task<bool> checkIsDoorTagScan(Mode mode);
  // The doors whose tag badge is sBadgeNo, in the database's order, each once.
  QList<QPair<qint64, QString>> getDoorNameFromBadgeScanAndSetID();
  // The vehicle whose tag number is `badgeNo`, regardless of case.
  std::optional<VehicleModel> checkIsVehicleScan(const QString& badgeNo);
  // The logged-in operator presenting the own badge logs the reader out: READER_LOGOUT (the
  // log-out is queued), or CONFIRM_READER_LOGOUT in events mode when the profile asks first.
  QCoro::Task<ReaderLogoutStatus> checkBadgeLogout(const ReaderProfileModel& profile, Mode mode,
                                                   const UserActivityObject& record);
  // Queues the operator's log-out; with `logInOutActivity` the holder's last zone moves to the
  // record's zone first and the activity says so.
  QCoro::Task<void> sentBadgeLogoutServerRequest(const UserActivityObject& record, bool logInOutActivity);
  // The record's two custom display texts from the profile's queries, unless the holder was not
  // found.
  void checkForCustomSQLData(const ReaderProfileModel& profile);
  // The reader's position for the activity ("latitude,longitude") when the profile asks for it and
  // tracking has one; empty otherwise, which on this platform is always.
  void checkGpsData();
  // The holder's fingerprint templates, without empty ones.
  QStringList getUserFingerPrints(qint64 userId);

 private:
  // A counted access not written yet: the counter row to update (or -1 to insert one) and its
  // new count.
  struct PendingAccessCount {
    qint64 counterId = -1;
    qint64 userId = -1;
    qint64 scope = -1;
    qint64 polyId = -1;
    qint64 newCount = 1;
  };
  // The access-count decision: allowed or not, and the write an allowed access needs.
  struct AccessCountDecision {
    bool allowed = true;
    std::optional<PendingAccessCount> write;
  };
  AccessCountDecision decideUserAccessCount(qint64 userId, const QString& settingsText);
  void writeAccessCount(const PendingAccessCount& pending);
  qint64 counterPolyId(qint64 scope) const;

  // The time rule of step 11: sets the record's verdict and time-zone result.
  void applyTimeRule(const QString& methods, Mode mode, qint64 vehicleId);
  // The stored calendar date of the user's end: 1900-01-01 there means no end date.
  QDate endCalendarDate_;
};

}  // namespace ktr
