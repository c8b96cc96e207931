#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

#include "keltrin2/model/events_info.h"
#include "keltrin2/model/user_activity_object.h"
#include "keltrin2/validation/base_validation.h"
#include "ktr_server_sync/helpers/mode.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {

// Decides a read at an event (the event chosen on the event list, Model::currentEventsInfo) by
// the event's own rules instead of a door's: the holder must be on the event's list (in person,
// through the company or through a group), a single-scan event admits a holder once (any earlier
// read of the holder at the event counts, refused ones too), and the event may cap the number of
// distinct holders admitted. Every decided read, of a holder found or not, is written to the
// event's activity table and reported as an "EVENT" activity. Sounds: 1 for a grant, 3 for an
// unknown holder, 2 for a refusal.
//
// One validator per read, per logout answer and per override, dropped afterwards; it reads the
// reader profile when constructed. UI thread only; the validator must outlive the tasks it
// returns.
class EventValidation : public BaseValidation {
 public:
  explicit EventValidation(Mode mode = Mode::events);

  // The read's outcome; none when the operator's own badge logged the reader out. The operator's
  // own badge with the logout confirmation on comes back undecided, its readerLogoutStatus
  // CONFIRM_READER_LOGOUT: nothing is played, written or reported until the operator answers
  // (processBadgeLogout). A database failure of the look-up is thrown.
  QCoro::Task<std::optional<UserActivityObject>> validateBadge(QString rawBadgeData, qint64 userId,
                                                               bool bSearched = false);
  // The operator admits a refused holder: the result becomes a grant (ACCESS_GRANTED, sound 1)
  // whose access status stays accessDenied, recorded as a valid event activity with the reason
  // "Access Denied" and reported as "ALLOW".
  QCoro::Task<UserActivityObject> overrideEventDeniedResponse(UserActivityObject record);
  // The operator's answer to the logout confirmation. Logging out reports the log-out and sends
  // the reader to its login (none comes back); going on decides the read as any other and
  // records it.
  QCoro::Task<std::optional<UserActivityObject>> processBadgeLogout(UserActivityObject record, bool confirmed,
                                                                    bool logInOutActivity);

  // The final status and sound of a decided record.
  static void setValidationStatus(UserActivityObject& record);
  // Writes the event activity row, reports the "EVENT" activity and publishes the holder's
  // picture. The row's write failing is reported; the decision stands.
  static QCoro::Task<void> processEventResult(UserActivityObject record, EventsInfo event);

  // The event's rules for the holder found (iUserID): true for an admission, else false with
  // the refusal's status in the record. Any failure refuses.
  bool processEventScan(const EventsInfo& event);
  bool userHasPermissionForEvent(qint64 userId, qint64 eventId);
  // The time of an earlier activity of the holder at the event; empty when there is none or it
  // cannot be read.
  QString getEventLastTimestamp(qint64 userId, qint64 eventId);
  struct MaximumUsers {
    qint64 maximum = -1;  // -1: no cap
    bool enabled = false;
  };
  // The event's cap of admitted holders; none (-1, off) without an event row or on a failure.
  MaximumUsers getEventMaxScanValidation(qint64 eventId);
  // How many distinct holders the event has admitted; 0 on a failure.
  qint64 getEventCurrentScanCount(qint64 eventId);

 private:
  Mode mode_;
  ReaderProfileModel profile_;
};

}  // namespace ktr
