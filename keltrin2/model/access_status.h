#pragma once

#include <QString>

namespace ktr {

// Every access status once: X(name, code, English text, translation key, message content).
// The message content is what the server receives; nullptr where it is the English text. The
// three contents that end in a separator are completed by their callers (the warning of a grant
// with warning, the reasons of a refused group or vehicle).
// clang-format off
#define KTR_ACCESS_STATUSES(X) \
  X(accessGranted, 1, "Access Granted", "access_granted", "ALLOW") \
  X(accessDenied, 2, "Access Denied", "access_denied", nullptr) \
  X(unknownUser, 3, "User Not Found", "user_not_found_2", nullptr) \
  X(invalidBadge, 4, "Valid Badge Required", "valid_badge_required", nullptr) \
  X(beforeStartDate, 5, "User Before Start Date", "user_before_start_date", nullptr) \
  X(afterEndDate, 6, "User Past End Date", "user_past_end_date", nullptr) \
  X(inactiveBadge, 7, "Badge Not Activated", "badge_not_activated", nullptr) \
  X(badgeExpired, 8, "Badge Expired", "badge_expired", nullptr) \
  X(deniedToZone, 9, "To Zone", "to_zone", nullptr) \
  X(deniedToReader, 10, "To Reader", "to_reader", nullptr) \
  X(notAllowedOnHolidays, 11, "Not Allowed on Holidays", "not_allowed_on_holidays", nullptr) \
  X(notAtThisTime, 12, "Not At This Time", "not_at_this_time", nullptr) \
  X(invalidFacilityCode, 13, "Invalid Facility Code", "invalid_facility_code", nullptr) \
  X(exceededAccessLimit, 14, "Exceeded Allowed Access Count", "exceeded_allowed_access_count", nullptr) \
  X(notOnEventList, 15, "Not on Event List", "not_on_event_list", nullptr) \
  X(priorEntryRecorded, 16, "Prior Entry Recorded", "prior_entry_recorded", nullptr) \
  X(pinRequired, 17, "PIN Required", "pin_required_but_no_pin_specified", nullptr) \
  X(antiPassbackViolation, 18, "Anti-Passback Violation", "anti_passback_violation", nullptr) \
  X(softAntiPassback, 19, "Soft Anti-Passback", "soft_anti_passback", nullptr) \
  X(fingerprintAuthFailed, 20, "Fingerprint Verification Failed", "fingerprint_verification_failed", nullptr) \
  X(noFingerprintTemplates, 21, "No Readable Fingerprint Templates", "no_readable_fingerprint_templates", nullptr) \
  X(pinAuthFailed, 22, "PIN Validation Failed", "pin_validation_failed", nullptr) \
  X(groupAccessDenied, 23, "Group Access Denied", "group_access_denied", "Group Access Denied - ") \
  X(groupAccessDeniedVerifiedUser, 24, "Group Access Denied - Verified User", "group_denied_verified_user", nullptr) \
  X(deniedOnRandomChallenge, 25, "Random Challenge Denied", "random_challenge_denied", nullptr) \
  X(customInvalidBadge, 26, "", "", nullptr) \
  X(deniedOnQuestionnaireSubmit, 27, "On Questionnaire Submit", "on_questionnaire_submit", nullptr) \
  X(accessGrantedWithWarning, 28, "Access Granted with Warning", "access_granted_with_warning", "WARN= ") \
  X(accessGrantedWithoutFormSubmission, 29, "Without Form Submission", "without_form_submission", nullptr) \
  X(noMatchingPermissions, 30, "No Matching Permissions", "no_matching_permissions", nullptr) \
  X(pinTimeout, 31, "PIN TIMEOUT", "pin_timeout", nullptr) \
  X(pinCancelled, 32, "PIN CANCELLED", "pin_cancelled", nullptr) \
  X(noPin, 33, "No PIN", "no_pin", nullptr) \
  X(notToday, 34, "Not Today", "not_today", nullptr) \
  X(fingerprintScanAborted, 35, "Fingerprint Scan Aborted", "fingerprint_scan_aborted", nullptr) \
  X(fingerprintVerificationTimeout, 36, "Fingerprint Verification Timeout", "fingerprint_verification_timeout", nullptr) \
  X(wrongFingerprint, 37, "Wrong Fingerprint", "wrong_fingerprint", nullptr) \
  X(fingerprintScanNotInitialized, 38, "Failed to initialise fingerprint reader, unplug USB Dock", "fingerprint_initialization_failed", "Failed to initialise fingerprint reader") \
  X(deniedOnLiveValidation, 39, "", "", nullptr) \
  X(panicAlertTriggered, 40, "Panic Alert Triggered", "", nullptr) \
  X(fingerprintScanTimedOut, 41, "Fingerprint Scan Timed Out", "fingerprint_scan_timed_out", nullptr) \
  X(gpsNotNearDoor, 42, "GPS Not Near Door", "", nullptr) \
  X(maximumUsersEntered, 43, "Maximum Users Entered", "maximum_users_entered", nullptr) \
  X(invalidVehicle, 44, "Invalid Vehicle", "invalid_vehicle", nullptr) \
  X(invalidDriver, 45, "Invalid Driver", "invalid_driver", nullptr) \
  X(noVehiclePermission, 46, "No Vehicle Permission", "no_vehicle_permission", nullptr) \
  X(vehicleEntryDenied, 48, "Vehicle Entry Denied", "vehicle_entry_denied", "Vehicle Entry Denied - ") \
  X(vehicleEntryDeniedVerifiedUser, 49, "Vehicle Entry Denied - Verified User", "vehicle_entry_denied_verified_user", nullptr) \
  X(vehicleEntryDeniedVerifiedDriver, 50, "Vehicle Entry Denied - Verified Driver", "vehicle_entry_denied_verified_driver", nullptr) \
  X(maximumOccupancyReached, 51, "Maximum Occupancy Reached", "maximum_occupancy_reached", nullptr) \
  X(idCardExpired, 52, "ID Card Expired", "id_card_expired", nullptr) \
  X(udfFieldExpired, 53, "UDF Field Expired", "", nullptr) \
  X(notDefined, -1, "", "", nullptr)
// clang-format on

// The outcome of a validation and the reason of a denial, in declaration order (the order is
// part of the contract: values are compared and stored by position and by name). `notDefined`
// is the initial status of every result. `customInvalidBadge` and `udfFieldExpired` carry their
// reason in the result's `invalidReason` instead of a fixed text.
enum class AccessStatus {
#define KTR_ACCESS_STATUS_ENUMERATOR(name, code, text, key, content) name,
  KTR_ACCESS_STATUSES(KTR_ACCESS_STATUS_ENUMERATOR)
#undef KTR_ACCESS_STATUS_ENUMERATOR
};

// The value's name, such as "accessGranted".
QString name(AccessStatus status);
// The fixed numeric code (1 to 53 without 47; -1 for notDefined).
int code(AccessStatus status);
// The English text; empty for a value without one.
QString getText(AccessStatus status);
// What the server receives: "ALLOW", "WARN= ", "Group Access Denied - ", "Vehicle Entry Denied - ",
// "Failed to initialise fingerprint reader" for their values, the English text for every other.
QString getMessageContent(AccessStatus status);
// The localization key; empty for a value without one.
QString translateKey(AccessStatus status);
// The status whose English text is `text`, or whose message content is "ALLOW", "WARN= " or
// "User Not Found": texts stored in activity rows read back. notDefined for any other text,
// the empty text included.
AccessStatus getAccessStatusFromText(const QString& text);

}  // namespace ktr
