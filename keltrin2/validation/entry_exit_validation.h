#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

#include "keltrin2/model/questionnaire_result.h"
#include "keltrin2/model/user_activity_object.h"
#include "keltrin2/validation/base_validation.h"
#include "ktr_server_sync/helpers/mode.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {

// The named arguments of EntryExitValidation::validateBadge. Declared outside the class so that
// its initializers can serve a default argument.
struct EntryExitValidateOptions {
  // Record the outcome (sound, last zone, activity). Off for the members of a group, whose
  // outcome their group's validation records.
  bool bProcessUserResult = true;
  // The holder was picked in a search rather than scanned.
  bool bSearched = false;
  // Above -1: the read is a vehicle's driver, who needs a permission for this vehicle type.
  qint64 iVehicleTypeId = -1;
  // The expiry of a scanned identity document.
  std::optional<QString> idExpirationDate{};
};

// Decides one badge read at a door in entry, exit or automatic entry/exit: the holder, the zone
// being entered, anti-passback, the access rules in their order, the PIN and the questionnaire
// when the profile asks for them; then records the passage (the holder's last zone, the "ACCESS"
// activity) and plays the result's sound. Sounds: 1 for a grant (also on exit), 3 for a grant
// with a warning, an unknown user and a door failure, 2 for a refusal.
//
// One validator per read and per PIN or questionnaire answer, dropped afterwards: it reads the
// reader profile when constructed and keeps nothing between reads. Its mode is resolved once
// from automatic to entry or exit while a read is validated. UI thread only; the validator must
// outlive the tasks it returns.
class EntryExitValidation : public BaseValidation {
 public:
  explicit EntryExitValidation(Mode mode, bool shouldEnqueueServerRequest = true);

  Mode mode() const { return mode_; }
  const ReaderProfileModel& profile() const { return profile_; }

  // The read's outcome; none when it went elsewhere (the operator's own badge logged the reader
  // out, or a vehicle's tag opened the vehicle passage). A database failure is thrown.
  QCoro::Task<std::optional<UserActivityObject>> validateBadge(QString rawBadgeData, qint64 userId,
                                                               EntryExitValidateOptions options = {});
  // The final status of a decided activity, then (unless the questionnaire is due first) its
  // sound, the holder's move into the zone on a grant and the "ACCESS" activity (queued for the
  // server, in demo mode written to the demo history; neither when this validator queues
  // nothing, whose caller records the passage itself).
  QCoro::Task<UserActivityObject> setValidationStatusAndUpdateResult(UserActivityObject activity,
                                                                    bool bQuestionnaireResult = false,
                                                                    QString sQuestionnaireResult = {});
  // The PIN the holder typed, then the final status as above. The PIN is compared, never kept
  // or written anywhere.
  QCoro::Task<UserActivityObject> processPinValidation(UserActivityObject activity, QString pin);
  // The questionnaire's outcome, then the final status as above with the answers as the
  // activity's form data.
  QCoro::Task<UserActivityObject> processQuestionnaireResult(UserActivityObject activity, QuestionnaireResult result);

  // What the activity tells the server of the outcome: "ALLOW" (with the access counter's
  // pieces), "WARN= " a blank and the warning, or "Access Denied - " and the reason. Reasons and
  // warnings come from the server's texts and the badge; their "&", CR and LF are escaped.
  static QString accessText(const UserActivityObject& activity);

 private:
  // A door or zone the reader cannot record through: NO_BADGE_DATA with the two texts, sound 3,
  // nothing recorded.
  UserActivityObject doorFailure(const char* contentKey, const char* messageKey);
  // The direction a decided activity was recorded in: the validator's, or the activity's own
  // when the validator was made for the automatic mode (a PIN or questionnaire answer).
  Mode directionOf(const UserActivityObject& activity) const;

  Mode mode_;
  ReaderProfileModel profile_;
  bool shouldEnqueueServerRequest_;
};

}  // namespace ktr
