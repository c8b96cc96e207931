#pragma once

#include <QString>

#include <optional>

namespace ktr {

#define KTR_VALIDATION_STATUSES(X)            \
  X(NOT_VALIDATED)                            \
  X(NO_BADGE_DATA)                            \
  X(DISPLAY_USER_DETAILS)                     \
  X(USER_ENROLLED)                            \
  X(ACCESS_GRANTED)                           \
  X(ACCESS_GRANTED_WITH_WARNING)              \
  X(ACCESS_DENIED)                            \
  X(ACCESS_USER_NOT_FOUND)                    \
  X(DOOR_CHANGED)                             \
  X(VISITOR_ENTRY)                            \
  X(VERIFY_USER_PIN)                          \
  X(VERIFY)                                   \
  X(GROUP_ACCESS_DENIED)                      \
  X(GROUP_ACCESS_ALLOWED_ONLY_VALID_USERS)    \
  X(QUESTIONNAIRE_COMPLETION_REQUIRED)        \
  X(FINGERPRINT_VERIFICATION_FAILED)          \
  X(FINGERPRINT_LOOKUP_FAILED)                \
  X(DEFERRED_ZONE_SELECTION)

// The state of a shown result. Its value name is the status text of the activities sent to the
// server and stored in activity rows, from which it is read back by name.
enum class ValidationStatus {
#define KTR_ENUMERATOR(name) name,
  KTR_VALIDATION_STATUSES(KTR_ENUMERATOR)
#undef KTR_ENUMERATOR
};

// The value's name, such as "ACCESS_GRANTED".
QString name(ValidationStatus status);
// The status of that exact name; nothing for any other text.
std::optional<ValidationStatus> validationStatusFromName(const QString& text);

// Whether a scan logs the operator out of the reader.
enum class ReaderLogoutStatus { NONE, READER_LOGOUT, CONFIRM_READER_LOGOUT };

// The state of a live validation; the position (0 to 6) is what the server's messages carry.
enum class LiveValidationStatus {
  none,
  bookingAccepted,
  waitForBoth,
  waitForFingerprint,
  waitForPINCode,
  lowSecurityReason,
  highSecurityReason,
};

}  // namespace ktr
