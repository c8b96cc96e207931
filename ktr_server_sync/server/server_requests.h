#pragma once

#include <QString>
#include <QVariantMap>
#include <QtGlobal>
#include <optional>

#include "ktr_server_sync/helpers/mode.h"
#include "ktr_server_sync/server/server_request.h"

// The activities the reader reports, one kind per thing that happened. Each kind fills the base
// record and lays out its message content, which the uploader appends unchanged after
// "&message_content=" in the upload line, so every "&key=value" piece inside it is a form field
// of its own.
//
// Values go into a content in one of three ways:
//  - values the server decodes (names and addresses of an enrolment, notes, descriptions ...)
//    are percent-encoded as a URI component;
//  - every other outside value (badge data, names, free texts, answers, Base64 pictures ...)
//    has only "&", CR and LF escaped, so it cannot open a field of its own or, through a line
//    break, a whole activity; an ordinary value is sent byte for byte;
//  - a caller's message text that is itself a run of "&key=value" pieces built by the reader
//    (log-in, access and event texts) is carried unchanged: its builder escapes its own values.
namespace ktr {

// An operator's badge log-in. `messageText` is "&activity_on_guard_log_in_out=true" or empty.
struct LoginServerRequest : ServerRequest {
  LoginServerRequest(QString badgeNo, qint64 doorId, QString hostName, QString messageText, qint64 userId);
};

// An operator's log-out, by badge or from the menu; `messageText` as for the log-in.
struct LogoutServerRequest : ServerRequest {
  LogoutServerRequest(QString badgeNo, qint64 doorId, QString hostName, QString messageText, qint64 userId);
};

// The optional values of an access, named at the call: `{.requestName = ..., .sActivityFormData = ...}`.
// Declared outside the kind so that it can be a default argument of the kind's constructor.
struct UserAccessOptions {
  QString readerGpsLocation{};       // empty: no position piece
  QString readerGpsLocationNotes{};  // empty: no notes piece
  QString requestName{};             // empty: "ACCESS"
  QString sActivityFormData{};       // the questionnaire's answer text
};

// An access at the door (also a vehicle passage, through `requestName`). `messageText` is the
// validator's access text: the outcome followed by the validator's own "&key=value" pieces.
struct UserAccessServerRequest : ServerRequest {
  using Options = UserAccessOptions;

  UserAccessServerRequest(QString badgeNo, qint64 doorId, QString hostName, Mode mode, QString messageText,
                          QString rawBadgeData, QString status, bool search, qint64 userId, Options options = {});

  Mode mode;
};

// The reader moved to another door; `mode` is the reader's current direction.
struct DoorChangedServerRequest : ServerRequest {
  DoorChangedServerRequest(qint64 doorId, QString doorName, Mode mode);

  Mode mode;
};

// A visitor registered at the reader. `messageText` is the access outcome text ("ALLOW",
// "WARN= ..." or "Access Denied - ..."); `visitorForm` maps the form's keys to their values.
struct VisitorEnrollServerRequest : ServerRequest {
  VisitorEnrollServerRequest(QString badgeNo, qint64 doorId, Mode mode, QString messageText, QString status,
                             QVariantMap visitorForm);

  Mode mode;
};

// A user enrolled at the reader; `enrollForm` maps the form's keys to their values.
struct EnrollUserServerRequest : ServerRequest {
  EnrollUserServerRequest(QString badgeNo, qint64 doorId, QVariantMap enrollForm);
};

// One person scanned at a muster point (`zoneId`) of a muster site.
struct MusterActivityServerRequest : ServerRequest {
  MusterActivityServerRequest(QString badgeNo, qint64 doorId, QString firstName, QString hostName, qint64 zoneId,
                              QString lastName, qint64 musterSiteId, QString rawBadgeData, bool search, qint64 userId);

  qint64 musterSiteId;
};

// The end of a muster at a site (-1 when no site is in effect).
struct FinishMusterActivityServerRequest : ServerRequest {
  explicit FinishMusterActivityServerRequest(qint64 musterSiteId);

  qint64 musterSiteId;
};

// A verification read in a zone. `messageText` is the outcome text alone.
struct VerifyUserServerRequest : ServerRequest {
  VerifyUserServerRequest(QString badgeNo, QString status, QString messageText, bool search, qint64 userId,
                          QString zoneId);
};

// A read at an event. `messageText` is the validator's text: the outcome and its "&event_id=" pieces.
struct EventAccessServerRequest : ServerRequest {
  EventAccessServerRequest(QString badgeNo, qint64 doorId, QString hostName, QString messageText, QString rawBadgeData,
                           QString status, bool search, qint64 userId);
};

// A panic alert raised on a mode screen; `messageText` is the alert's outcome text.
struct PanicAlertServerRequest : ServerRequest {
  PanicAlertServerRequest(qint64 doorId, Mode mode, QString messageText);

  Mode mode;
};

// A new or updated guard-tour incident.
struct CreateGuardTourIncidentServerRequest : ServerRequest {
  CreateGuardTourIncidentServerRequest(std::optional<qint64> checkpointId, QString description, QString gps,
                                       std::optional<QString> guardTourSfid, QString incidentSfid, qint64 severity,
                                       qint64 status, qint64 type, qint64 userId);
};

// A guard tour abandoned before its end.
struct QuitGuardTourServerRequest : ServerRequest {
  QuitGuardTourServerRequest(qint64 guardTourRouteId, QString guardTourSfid, QString notes);

  qint64 guardTourRouteId;
  QString guardTourSfid;
  QString notes;
};

// A guard tour completed.
struct FinishGuardTourServerRequest : ServerRequest {
  FinishGuardTourServerRequest(qint64 guardTourRouteId, QString guardTourSfid, QString notes);

  qint64 guardTourRouteId;
  QString guardTourSfid;
  QString notes;
};

// A guard tour started by an operator.
struct StartGuardTourServerRequest : ServerRequest {
  StartGuardTourServerRequest(qint64 guardTourRouteId, QString guardTourSfid, qint64 userId);

  qint64 guardTourRouteId;
  QString guardTourSfid;
};

// One checkpoint scanned on a tour, possibly with an incident.
struct SubmitCheckpointActivityRequest : ServerRequest {
  SubmitCheckpointActivityRequest(qint64 checkpointId, std::optional<QString> guardTourSfid,
                                  std::optional<QString> incidentSfid, qint64 userId);

  qint64 checkpointId;
  std::optional<QString> guardTourSfid;
  std::optional<QString> incidentSfid;
};

}  // namespace ktr
