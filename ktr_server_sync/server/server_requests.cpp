/*
 * Builds the activity records that the reader reports to its server. The base constructor runs
 * first: it takes over the common fields and stamps the record with the reader id that
 * ServerDetails holds at that moment. The derived constructor then sets the direction or activity
 * code, where its kind has one, and composes the message content, passing outside values through
 * one of the small escaping helpers. Nothing is queued or sent here. The content is a snapshot:
 * changing a field of a finished record does not rebuild its text.
 */
#include "ktr_server_sync/server/server_requests.h"

#include <utility>

#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/wire_encoding.h"

namespace ktr {
namespace {

// Entry/exit codes of the activities.
constexpr qint64 kExit = 0;
constexpr qint64 kEntry = 1;
constexpr qint64 kOperatorLogInOut = 2;
constexpr qint64 kMusterScan = 3;
constexpr qint64 kUserEnrollment = 6;
constexpr qint64 kVerification = 8;
constexpr qint64 kEventAccess = 15;
constexpr qint64 kMusterEnd = 28;

// A request built before the preferences are loaded (or before enrolment) belongs to no reader yet.
qint64 currentReaderId() {
  // The check has to come first: before `init` has completed, getReaderId() throws
  // PreferencesNotInitialized, and the exception would leave every request constructor. With the
  // check, the record is still built and carries -1. The id is not looked up again later, so such
  // a record keeps -1 even if the preferences load before it is uploaded.
  const ServerDetails& details = ServerDetails::instance();
  return details.isInitialized() ? details.getReaderId() : -1;
}

// Two-way only: each mode other than entry, not just an exit, gives 0. PanicAlertServerRequest
// needs finer codes and so has its own switch.
qint64 directionCode(Mode mode) { return mode == Mode::entry ? kEntry : kExit; }

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Plain decimal without grouping, so the result holds nothing to escape; an unset id comes out as
// "-1".
QString number(qint64 value) { return QString::number(value); }

// An outside value written as it is, except for what could end its field or its activity.
QString raw(const QString& value) { return wire::escapeFieldValue(value); }

// A value the server percent-decodes.
QString encoded(const QString& value) { return wire::encodeUriComponent(value); }

// A key that is missing from the form gives an empty string rather than an error, so its piece is
// still sent, with nothing after the "=". The text comes back unescaped: callers must pass it
// through `raw` or `encoded` before appending it.
QString formText(const QVariantMap& form, const char* key) { return form.value(QLatin1String(key)).toString(); }

}  // namespace

// For kinds without common fields: the ids stay -1, the texts empty and `search` false.
ServerRequest::ServerRequest(QString requestText) : ServerRequest(std::move(requestText), Fields{}) {}

// `messageContent` and `enterExit` are left at their defaults, since they depend on the kind. A
// kind that sets no `enterExit` in its own body, such as the guard-tour ones, therefore reports
// -1.
ServerRequest::ServerRequest(QString requestText, Fields fields)
    : request(std::move(requestText)),
      userId(fields.userId),
      doorId(fields.doorId),
      readerId(currentReaderId()),
      badgeNo(std::move(fields.badgeNo)),
      search(fields.search),
      hostName(std::move(fields.hostName)),
      status(std::move(fields.status)),
      sActivityFormData(std::move(fields.sActivityFormData)) {}

// The designated initializers must follow the declaration order of `Fields`, here and in the other
// kinds; C++ rejects them in another order. Fields left out keep their defaults.
LoginServerRequest::LoginServerRequest(QString badge, qint64 door, QString host, QString messageText, qint64 user)
    : ServerRequest(QStringLiteral("LOGIN"),
                    {.badgeNo = std::move(badge), .doorId = door, .hostName = std::move(host), .userId = user}) {
  // Assigned in the body because a derived constructor cannot initialise a base member in its
  // initializer list. Log-in and log-out share code 2, so only the request name tells them apart.
  enterExit = kOperatorLogInOut;
  // Built by the reader from fixed pieces ("&activity_on_guard_log_in_out=true" or nothing).
  messageContent = std::move(messageText);
}

LogoutServerRequest::LogoutServerRequest(QString badge, qint64 door, QString host, QString messageText, qint64 user)
    : ServerRequest(QStringLiteral("LOGOUT"),
                    {.badgeNo = std::move(badge), .doorId = door, .hostName = std::move(host), .userId = user}) {
  enterExit = kOperatorLogInOut;
  messageContent = std::move(messageText);
}

// `options` is copied from rather than moved from in the base call, because the body still reads
// its position fields. An empty request name falls back to "ACCESS", which is how a vehicle
// passage can reuse this kind under another name.
UserAccessServerRequest::UserAccessServerRequest(QString badge, qint64 door, QString host, Mode recordMode,
                                                 QString messageText, QString rawBadgeData, QString accessStatus,
                                                 bool searched, qint64 user, Options options)
    : ServerRequest(options.requestName.isEmpty() ? QStringLiteral("ACCESS") : options.requestName,
                    {.badgeNo = std::move(badge),
                     .doorId = door,
                     .hostName = std::move(host),
                     .sActivityFormData = options.sActivityFormData,
                     .search = searched,
                     .status = std::move(accessStatus),
                     .userId = user}),
      mode(recordMode) {
  // Reads the member, which is already set: the base and the members are initialised before the
  // body runs.
  enterExit = directionCode(mode);
  // The access text already holds the validator's own "&key=value" pieces, so it stays as built.
  QString content = std::move(messageText);
  // With the text "ALLOW", badge data "123", no answers and no search, the content becomes
  // "ALLOW&raw_badge_data=123&activity_form_data=&searched=false". The answers' piece is written
  // even when it is empty; the two position pieces below are left out altogether.
  content += QLatin1String("&raw_badge_data=") + raw(rawBadgeData);
  content += QLatin1String("&activity_form_data=") + raw(sActivityFormData);
  content += QLatin1String("&searched=") + flag(search);
  if (!options.readerGpsLocation.isEmpty()) content += QLatin1String("&reader_gps=") + raw(options.readerGpsLocation);
  if (!options.readerGpsLocationNotes.isEmpty()) {
    content += QLatin1String("&reader_gps_notes=") + raw(options.readerGpsLocationNotes);
  }
  messageContent = std::move(content);
}

// The content has no leading "&", so in the upload line the text becomes the value of
// message_content itself: door name "Lobby" gives "Door Changed: Lobby". No user or badge is
// attached, so `userId` stays -1.
DoorChangedServerRequest::DoorChangedServerRequest(qint64 door, QString doorName, Mode direction)
    // "99" stands in for the access outcome a door change does not have.
    : ServerRequest(QStringLiteral("UPDATE_READER"), {.doorId = door, .status = QStringLiteral("99")}),
      mode(direction) {
  enterExit = directionCode(mode);
  messageContent = QLatin1String("Door Changed: ") + raw(doorName);
}

VisitorEnrollServerRequest::VisitorEnrollServerRequest(QString badge, qint64 door, Mode recordMode, QString messageText,
                                                       QString accessStatus, QVariantMap visitorForm)
    : ServerRequest(QStringLiteral("ACCESS"),
                    {.badgeNo = std::move(badge), .doorId = door, .status = std::move(accessStatus)}),
      mode(recordMode) {
  enterExit = directionCode(mode);
  // Looks up and percent-encodes in one step. It refers to the parameter, so it is valid only
  // inside this constructor.
  const auto field = [&visitorForm](const char* key) { return encoded(formText(visitorForm, key)); };
  // The outcome text may end in a reason the server configured, so it is an outside value.
  QString content = raw(messageText);
  // Fixed at -1, in line with the record's own `userId`, which this kind leaves unset.
  content += QLatin1String("&visit_user_id=-1");
  content += QLatin1String("&visit_first_name=") + field("first_name");
  content += QLatin1String("&visit_last_name=") + field("last_name");
  content += QLatin1String("&visit_company_name=") + field("company_name");
  content += QLatin1String("&visit_company_id=") + field("company_id");
  // The form's keys and the server's differ from here on: the licence number goes out as
  // visit_id_number, its issuer as visit_id_state. A misspelt form key would go unnoticed, as it
  // only yields an empty value.
  content += QLatin1String("&visit_id_number=") + field("licence_number");
  content += QLatin1String("&visit_id_state=") + field("licence_issued_by");
  content += QLatin1String("&visit_id_expiry=") + field("expiration_date");
  content += QLatin1String("&visit_badge_no=") + field("badge_no");
  content += QLatin1String("&visit_group_id=") + field("group_id");
  content += QLatin1String("&address1=") + field("address1");
  content += QLatin1String("&address2=") + field("address2");
  content += QLatin1String("&city=") + field("city");
  content += QLatin1String("&state=") + field("state");
  content += QLatin1String("&zip=") + field("zip");
  // The picture is not percent-encoded: that would turn each "+", "/" and "=" of the Base64 text
  // into three characters. Only "&" and line breaks matter to the upload line, and `raw` takes
  // care of those.
  content += QLatin1String("&sB64Pic=") + raw(formText(visitorForm, "image"));
  content += QLatin1String("&occupancy=0&destination=&start_date=&nda=False&host_id=-1");
  messageContent = std::move(content);
}

// The form's keys are not those of the visitor form: "firstname" and "expiration" here,
// "first_name" and "expiration_date" there. The two forms cannot be swapped without losing values
// silently.
EnrollUserServerRequest::EnrollUserServerRequest(QString badge, qint64 door, QVariantMap enrollForm)
    : ServerRequest(QStringLiteral("CREATE_USER"), {.badgeNo = std::move(badge), .doorId = door}) {
  enterExit = kUserEnrollment;
  const auto text = [&enrollForm](const char* key) { return formText(enrollForm, key); };
  // Builds on `text` by reference, so it has to be declared after it. Pictures and templates use
  // `text` with `raw` instead, which keeps Base64 as it is.
  const auto field = [&text](const char* key) { return encoded(text(key)); };
  // The photo has no key: in the upload line it is the value of message_content itself.
  QString content = raw(text("image"));
  content += QLatin1String("&id=-1");
  content += QLatin1String("&first_name=") + field("firstname");
  content += QLatin1String("&last_name=") + field("lastname");
  content += QLatin1String("&company_id=") + field("company_id");
  content += QLatin1String("&role_id=") + field("role_id");
  content += QLatin1String("&group_id=") + field("group_id");
  content += QLatin1String("&end_date=") + field("expiration");
  content += QLatin1String("&address1=") + field("address1");
  content += QLatin1String("&address2=") + field("address2");
  content += QLatin1String("&state=") + field("state");
  content += QLatin1String("&city=") + field("city");
  content += QLatin1String("&zip=") + field("zip");
  content += QLatin1String("&id_image=") + raw(text("id_image"));
  content += QLatin1String("&gender=") + field("gender");
  // An iris enrolment is told apart by its first template alone.
  const bool iris = !text("iris1").isEmpty();
  // Both templates and the type below hang on the same flag, so the type sent always matches the
  // pair sent. If "iris1" is empty but "iris2" is filled, the fingerprint pair goes out with type
  // 7 and the second iris template is not sent.
  content += QLatin1String("&fp1_template=") + raw(text(iris ? "iris1" : "fingerprint1"));
  content += QLatin1String("&fp2_template=") + raw(text(iris ? "iris2" : "fingerprint2"));
  content += iris ? QLatin1String("&template_type=1") : QLatin1String("&template_type=7");
  messageContent = std::move(content);
}

MusterActivityServerRequest::MusterActivityServerRequest(QString badge, qint64 door, QString firstName, QString host,
                                                         qint64 zoneId, QString lastName, qint64 siteId,
                                                         QString rawBadgeData, bool searched, qint64 user)
    : ServerRequest(QStringLiteral("MUSTER"), {.badgeNo = std::move(badge),
                                               .doorId = door,
                                               .hostName = std::move(host),
                                               .search = searched,
                                               .userId = user}),
      musterSiteId(siteId) {
  enterExit = kMusterScan;
  // Starts with "&", so message_content itself is empty and all the data travels in the fields
  // after it. The names are sent through `raw`, not percent-encoded as in the enrolments.
  QString content = QLatin1String("&first_name=") + raw(firstName);
  content += QLatin1String("&last_name=") + raw(lastName);
  content += QLatin1String("&zone_id=") + number(zoneId);
  content += QLatin1String("&raw_badge_data=") + raw(rawBadgeData);
  content += QLatin1String("&searched=") + flag(search);
  content += QLatin1String("&muster_site_id=") + number(musterSiteId);
  messageContent = std::move(content);
}

// Carries no user, door or badge. Site 12 gives "&muster_site_id=12"; without a site the piece is
// still sent, with -1.
FinishMusterActivityServerRequest::FinishMusterActivityServerRequest(qint64 siteId)
    : ServerRequest(QStringLiteral("FINISH_MUSTER")), musterSiteId(siteId) {
  enterExit = kMusterEnd;
  messageContent = QLatin1String("&muster_site_id=") + number(musterSiteId);
}

VerifyUserServerRequest::VerifyUserServerRequest(QString badge, QString accessStatus, QString messageText,
                                                 bool searched, qint64 user, QString zoneId)
    : ServerRequest(
          QStringLiteral("VERIFY"),
          {.badgeNo = std::move(badge), .search = searched, .status = std::move(accessStatus), .userId = user}) {
  enterExit = kVerification;
  // The verification text is the outcome alone, possibly a reason the server configured: an
  // outside value, unlike the access and event texts.
  QString content = raw(messageText);
  // The zone arrives as text here, unlike the numeric one of a muster scan, so it has to be
  // escaped.
  content += QLatin1String("&zone_id=") + raw(zoneId);
  content += QLatin1String("&searched=") + flag(search);
  messageContent = std::move(content);
}

EventAccessServerRequest::EventAccessServerRequest(QString badge, qint64 door, QString host, QString messageText,
                                                   QString rawBadgeData, QString accessStatus, bool searched,
                                                   qint64 user)
    : ServerRequest(QStringLiteral("EVENT"), {.badgeNo = std::move(badge),
                                              .doorId = door,
                                              .hostName = std::move(host),
                                              .search = searched,
                                              .status = std::move(accessStatus),
                                              .userId = user}) {
  enterExit = kEventAccess;
  // The event text carries the validator's "&event_id=" pieces, so it stays as built.
  QString content = std::move(messageText);
  // Unlike the text before it, the badge data is an outside value: an "&" in it would otherwise
  // open a new field.
  content += QLatin1String("&raw_badge_data=") + raw(rawBadgeData);
  content += QLatin1String("&activity_form_data=") + raw(sActivityFormData);
  content += QLatin1String("&searched=") + flag(search);
  messageContent = std::move(content);
}

PanicAlertServerRequest::PanicAlertServerRequest(qint64 door, Mode screenMode, QString messageText)
    : ServerRequest(QStringLiteral("PANIC_ALERT"), {.doorId = door}), mode(screenMode) {
  // An alert takes over the code of the activity whose screen it was raised on: on the muster
  // screen it carries 3, just like a scan, and only the request name differs. The default covers
  // exit and every mode not listed, so a mode added later reports 0 without a compiler warning.
  switch (mode) {
    case Mode::muster:
      enterExit = kMusterScan;
      break;
    case Mode::events:
      enterExit = kEventAccess;
      break;
    case Mode::enrollment:
      enterExit = kUserEnrollment;
      break;
    case Mode::entry:
      enterExit = kEntry;
      break;
    default:
      enterExit = kExit;
      break;
  }
  // A plain outcome text, so it gets the same protection as any outside value.
  messageContent = raw(messageText);
}

// The incident's status goes into the content alone; the record's own `status` stays empty, as do
// the door and the direction code.
CreateGuardTourIncidentServerRequest::CreateGuardTourIncidentServerRequest(
    std::optional<qint64> checkpointId, QString description, QString gps, std::optional<QString> guardTourSfid,
    QString incidentSfid, qint64 severity, qint64 incidentStatus, qint64 type, qint64 user)
    : ServerRequest(QStringLiteral("CREATE_INCIDENT"), {.userId = user}) {
  QString content = QLatin1String("&incident_sfid=") + raw(incidentSfid);
  content += QLatin1String("&title=");
  content += QLatin1String("&description=") + encoded(description);
  content += QLatin1String("&type=") + number(type);
  content += QLatin1String("&severity=") + number(severity);
  content += QLatin1String("&status=") + number(incidentStatus);
  // Both tests are needed: an absent id and an empty one each drop the piece. The first also
  // guards the dereference, as it does for the checkpoint below, where 0 and negative ids are
  // dropped too.
  if (guardTourSfid && !guardTourSfid->isEmpty()) content += QLatin1String("&guard_tour_sfid=") + raw(*guardTourSfid);
  if (checkpointId && *checkpointId > 0) content += QLatin1String("&checkpoint_id=") + number(*checkpointId);
  if (!gps.isEmpty()) content += QLatin1String("&gps=") + encoded(gps);
  messageContent = std::move(content);
}

QuitGuardTourServerRequest::QuitGuardTourServerRequest(qint64 routeId, QString sfid, QString tourNotes)
    : ServerRequest(QStringLiteral("GUARDTOUR_QUIT")),
      guardTourRouteId(routeId),
      guardTourSfid(std::move(sfid)),
      notes(std::move(tourNotes)) {
  // Route 7, notes "rain stop" and tour "a1" give
  // "&guard_tour_route_id=7&notes=rain%20stop&guard_tour_sfid=a1". The members keep the plain
  // values; only the content holds the encoded form.
  QString content = QLatin1String("&guard_tour_route_id=") + number(guardTourRouteId);
  content += QLatin1String("&notes=") + encoded(notes);
  content += QLatin1String("&guard_tour_sfid=") + raw(guardTourSfid);
  messageContent = std::move(content);
}

// The same three pieces as a quit, in the order the server reads a finish.
FinishGuardTourServerRequest::FinishGuardTourServerRequest(qint64 routeId, QString sfid, QString tourNotes)
    : ServerRequest(QStringLiteral("GUARDTOUR_FINISH")),
      guardTourRouteId(routeId),
      guardTourSfid(std::move(sfid)),
      notes(std::move(tourNotes)) {
  // The tour id comes before the notes here, so this block cannot be merged with that of a quit.
  QString content = QLatin1String("&guard_tour_route_id=") + number(guardTourRouteId);
  content += QLatin1String("&guard_tour_sfid=") + raw(guardTourSfid);
  content += QLatin1String("&notes=") + encoded(notes);
  messageContent = std::move(content);
}

StartGuardTourServerRequest::StartGuardTourServerRequest(qint64 routeId, QString sfid, qint64 user)
    : ServerRequest(QStringLiteral("GUARDTOUR_START"), {.userId = user}),
      guardTourRouteId(routeId),
      guardTourSfid(std::move(sfid)) {
  // The operator is not repeated in the content; the id is carried by the record's `userId`.
  QString content = QLatin1String("&guard_tour_route_id=") + number(guardTourRouteId);
  content += QLatin1String("&guard_tour_sfid=") + raw(guardTourSfid);
  messageContent = std::move(content);
}

SubmitCheckpointActivityRequest::SubmitCheckpointActivityRequest(qint64 checkpoint, std::optional<QString> tourSfid,
                                                                 std::optional<QString> incident, qint64 user)
    : ServerRequest(QStringLiteral("CHECKPOINT_SUBMIT"), {.userId = user}),
      checkpointId(checkpoint),
      guardTourSfid(std::move(tourSfid)),
      incidentSfid(std::move(incident)) {
  QString content = QLatin1String("&checkpoint_id=") + number(checkpointId);
  // Only an absent optional drops its piece. One that holds an empty string is still sent as
  // "&incident_sfid=", unlike the tour id of an incident, where empty counts as absent. The same
  // goes for the tour below.
  if (incidentSfid) content += QLatin1String("&incident_sfid=") + raw(*incidentSfid);
  if (guardTourSfid) content += QLatin1String("&guard_tour_sfid=") + raw(*guardTourSfid);
  messageContent = std::move(content);
}

}  // namespace ktr
