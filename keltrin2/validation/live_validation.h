#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

#include "keltrin2/model/user_activity_object.h"
#include "keltrin2/model/validation_results.h"
#include "keltrin2/validation/base_validation.h"
#include "ktr_server_sync/helpers/mode.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"
#include "ktr_server_sync/server/live_validation.h"

namespace ktr {

// The ids and texts of live validation that the reader decides itself.
namespace live_validation_utils {

// The message id of an offline decision, by the activity's access status.
qint64 mapOfflineDecisionToMessageId(const UserActivityObject& activity);
// The first of the digits 1 to 8 in `invalidReason` gives 536 to 543; none gives 5.
qint64 mapMessageIDFromInvalid(const QString& invalidReason);
// The status the local table gives the id.
LiveValidationStatus getStatusFromMessageID(qint64 messageId);
// The reader's own prompts: Arabic for an Arabic locale, English otherwise.
QString getPlaceFingerprintMessage();
QString getBookingAcceptedMessage();
QString getEnterPinMessage();

}  // namespace live_validation_utils

// The validator of the live-validation modes: the server decides each read at the moment it is
// made, and the reader decides with its own rules, mapped to the same message ids, when the
// server cannot be reached or does not answer with success. A granted decision may still ask for
// a fingerprint, a PIN or both, as the holder's interval at the door says; the result screen runs
// those steps through this validator, then lets it finish the outcome: its sound, the holder's
// move and the access activity, which carries the message id and whether the decision was taken
// online.
//
// One validator per read (plus one per PIN entry); it must outlive the tasks it returns. UI
// thread only.
class LiveValidation : public BaseValidation {
 public:
  explicit LiveValidation(Mode mode, LiveActivityType type = LiveActivityType::ENTRY);

  Mode mode() const { return mode_; }
  bool isOnline() const { return online_; }
  const ReaderProfileModel& profile() const { return profile_; }

  QCoro::Task<UserActivityObject> validateBadge(QString rawBadgeData, qint64 userId, bool searched = false);
  // The fingerprint step for `activity` (the one validateBadge returned, or its latest form). A
  // failure (the templates cannot be read, the sensor fails) is logged and reaches the caller.
  QCoro::Task<UserActivityObject> validateFingerprint(UserActivityObject activity);
  // One PIN entry for `activity`, which must carry a live result.
  UserActivityObject validatePIN(UserActivityObject activity, const QString& pin, bool timedOut, bool cancelled);
  // The holder cancelled the fingerprint step: the first call denies with 603, later ones change
  // nothing.
  UserActivityObject abortFingerprint(UserActivityObject activity);
  // Grants only a booking accepted; plays the result sound, moves the holder on a grant and
  // queues the access activity.
  QCoro::Task<UserActivityObject> setValidationStatusAndUpdateResult(UserActivityObject activity);

  // The server's reply: none when it is not a JSON object or its status code is unusable.
  static std::optional<LiveActivityResult> processLiveValidationResponse(const QString& reply);
  // The decision on the reader's own rules, into the validator's activity.
  void validateOfflineBadge(const QString& badgeNo, qint64 userId, Mode mode);

  // --- the rules' variants that name the reason of an offline refusal ---------------------------
  bool userHasPermissionForReaderAndGroupsUsersActivationExpiration(qint64 userId, qint64 readerId) override;
  TimeZoneValidationResult validateTimezone(const QString& sql, const DbArgs& arguments,
                                            bool checkWarnings = true) override;

 private:
  void handleLiveValidationAllow();
  // The live result of `status` with the table's text of `id`.
  static LiveValidationResult tableResult(LiveValidationStatus status, qint64 id);

  ReaderProfileModel profile_;
  Mode mode_ = Mode::none;
  bool online_ = true;
  LiveActivityType type_ = LiveActivityType::ENTRY;
  bool fingerprintInitialized_ = false;
  bool fingerprintAborted_ = false;
};

}  // namespace ktr
