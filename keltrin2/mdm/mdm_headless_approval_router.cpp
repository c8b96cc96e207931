/*
 * Registers this device with a server as pending, then listens on a websocket until the server
 * approves or denies it, and stores the decision. startApprovalListener settles the context,
 * registers if needed and opens the socket; each text message goes to handleApprovalMessage, which
 * commits a decision and then stops listening. A failed start or an ended socket goes through
 * scheduleReconnect, whose timer calls startApprovalListener again. stopped_ bars new retries,
 * starting_ and channel_ keep a second start from running beside the first, and generation_ makes
 * a start suspended across a reset give up.
 */
#include "keltrin2/mdm/mdm_headless_approval_router.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrl>
#include <QWebSocket>

#include <exception>
#include <utility>

#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/mdm/approval_message.h"
#include "keltrin2/mdm/mdm_bridge.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/mdm_enrollment.h"
#include "ktr_server_sync/server/reader_frames.h"
#include "ktr_server_sync/server/server_details.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcHeadless, "keltrin.app.mdm.headless")

// Every awaited call is held in a named task before the co_await: GCC 12 destroys the temporaries
// of a co_await operand (argument copies, nested tasks) while the awaited coroutine still runs.
namespace {

// Used when the context names no register_path, as is the case for a context built from arguments;
// an empty path handed to registerPendingIfNeeded falls back to it too.
const QString kDefaultRegisterPath = QStringLiteral("/reader_setup");

// The stored records keep their keys in the order they are written: people and tools read them.
QString compact(const OrderedJson& members) { return reader_frames::orderedJsonText(members); }

// Case is ignored but spaces are not trimmed: "YES" reads as true, " yes" and "on" as false.
bool readsTrue(const QString& text) {
  const QString lower = text.toLower();
  return lower == u"1" || lower == u"true" || lower == u"yes";
}

// A preference write whose failure counts: the store could not keep it.
}  // namespace

MdmHeadlessApprovalRouter::MdmHeadlessApprovalRouter() {
  reconnectTimer_.setSingleShot(true);
  connect(&reconnectTimer_, &QTimer::timeout, this, [this] {
    if (serverUrl_.isEmpty() || guid_.isEmpty() || registrationToken_.isEmpty()) return;
    // The lambda captures nothing and takes its values as parameters, which the coroutine frame
    // keeps: the lambda object is gone once this handler returns, while the coroutine may still be
    // suspended.
    const auto started = [](QString guid, QString token, QString url, std::optional<int> port,
                            std::optional<bool> ssl) -> QCoro::Task<void> {
      {
        auto step = MdmHeadlessApprovalRouter::instance().startApprovalListener(guid, token, url, port, ssl);
        co_await std::move(step);
      }
    };
    detach(started(guid_, registrationToken_, serverUrl_, reconnectPort_, reconnectSsl_));
  });
}

MdmHeadlessApprovalRouter& MdmHeadlessApprovalRouter::instance() {
  static MdmHeadlessApprovalRouter* router = new MdmHeadlessApprovalRouter();  // lives as long as the process
  return *router;
}

// Replaces the whole set, so a member left at its default drops an earlier override. The reconnect
// delay is read when the timer is started; a countdown already running keeps the old one.
void MdmHeadlessApprovalRouter::setCollaborators(Collaborators collaborators) {
  collaborators_ = std::move(collaborators);
}

void MdmHeadlessApprovalRouter::reset() {
  // A start still suspended here holds the previous number. If it saved 4 and finds 5 on waking,
  // it returns false and leaves the state cleared below alone.
  ++generation_;
  reconnectTimer_.stop();
  cancelAttempt();
  dropChannel();
  collaborators_ = {};
  reconnectPort_.reset();
  reconnectSsl_.reset();
  serverUrl_.clear();
  guid_.clear();
  registrationToken_.clear();
  contextKey_.clear();
  registered_ = false;
  stopped_ = false;
  starting_ = false;
  initialised_ = false;
}

QCoro::Task<void> MdmHeadlessApprovalRouter::init() {
  initialised_ = true;
  co_return;
}

// The arguments count only as a complete set: if one of the three is blank, all are ignored and
// the stored context is read instead, so a guid from one source is never paired with a token from
// the other. The result is nullopt when the stored context is absent, is not a JSON object or
// lacks one of the three values.
std::optional<QMap<QString, QString>> MdmHeadlessApprovalRouter::resolveApprovalContext(
    const QString& guid, const QString& registrationToken, const QString& serverUrl) {
  if (!guid.trimmed().isEmpty() && !registrationToken.trimmed().isEmpty() && !serverUrl.trimmed().isEmpty()) {
    return QMap<QString, QString>{{s("server_url"), serverUrl.trimmed()},
                                  {s("guid"), guid.trimmed()},
                                  {s("registration_token"), registrationToken.trimmed()},
                                  {s("do_registration_first"), s("true")}};
  }
  const QString stored = PreferenceHelper::instance().getString(mdm_keys::kPendingApprovalContext);
  if (stored.isEmpty()) return std::nullopt;
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(stored.toUtf8(), &error);
  // An array such as [1] parses without an error and still is not an object, so the report below
  // needs a text of its own for that case.
  if (!document.isObject()) {
    ErrorReportingService::instance().warning(
        ReportedError(error.error == QJsonParseError::NoError ? s("not a JSON object") : error.errorString(),
                      s("FormatException")),
        std::nullopt, s("mdm_approval"), s("Failed to parse registration context map"));
    return std::nullopt;
  }
  const QJsonObject object = document.object();
  // A number becomes its text, 12 giving "12"; a missing or null key becomes an empty string,
  // which counts as absent below.
  const auto text = [&object](const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    return (value.isString() ? value.toString() : value.isNull() || value.isUndefined() ? QString()
                                                                                           : value.toVariant().toString())
        .trimmed();
  };
  QMap<QString, QString> context{{s("server_url"), text("server_url")},
                                 {s("guid"), text("guid")},
                                 {s("registration_token"), text("registration_token")}};
  if (context.value(s("server_url")).isEmpty() || context.value(s("guid")).isEmpty() ||
      context.value(s("registration_token")).isEmpty()) {
    return std::nullopt;
  }
  const QJsonValue first = object.value(u"doRegistrationFirst");
  // A missing key means that registration comes first, and so does the JSON boolean true. Any
  // other value, the string "true" and the number 1 included, gives "false".
  context.insert(s("do_registration_first"),
                 first.isUndefined() || (first.isBool() && first.toBool()) ? s("true") : s("false"));
  if (const QString path = text("register_path"); !path.isEmpty()) context.insert(s("register_path"), path);
  return context;
}

// True means that a socket was opened, an approval was committed, or a start or socket was already
// there. False covers a missing context, where nothing is scheduled, as well as a failed attempt,
// which asks for a retry before it returns.
QCoro::Task<bool> MdmHeadlessApprovalRouter::startApprovalListener(QString guid, QString registrationToken,
                                                                   QString serverUrl,
                                                                   std::optional<int> websocketPort,
                                                                   std::optional<bool> websocketSsl) {
  const auto context = resolveApprovalContext(guid, registrationToken, serverUrl);
  if (!context) co_return false;
  const QString url = context->value(s("server_url"));
  const QString ownGuid = context->value(s("guid"));
  const QString token = context->value(s("registration_token"));
  if (url.isEmpty() || ownGuid.isEmpty() || token.isEmpty()) co_return false;
  // Kept for the reconnect timer, which has no arguments of its own. They are set before the early
  // return below, so a call made while a socket is open changes what the next retry connects to,
  // not the open socket.
  serverUrl_ = url;
  guid_ = ownGuid;
  registrationToken_ = token;
  stopped_ = false;

  QString registerPath = context->value(s("register_path")).trimmed();
  if (registerPath.isEmpty()) registerPath = kDefaultRegisterPath;
  const QString key = QStringList{url, ownGuid, token, registerPath}.join(u'|');
  // Registration is remembered per combination of address, guid, token and path. The same four
  // values on a retry keep registered_ and go straight to the socket; a new token alone makes the
  // device register again.
  if (key != contextKey_) {
    contextKey_ = key;
    registered_ = false;
  }
  // No await lies between this test and setting starting_, so two calls from the event loop cannot
  // both get past it.
  if (channel_ || starting_) co_return true;
  starting_ = true;
  const quint64 generation = generation_;

  bool result = false;
  bool reconnect = false;
  try {
    // Starts as pending so that a skipped registration, because the context says so or it was done
    // before, falls through to opening the socket.
    RegistrationOutcome outcome = RegistrationOutcome::pending;
    if (readsTrue(context->value(s("do_registration_first"))) && !registered_) {
      auto outcomeTask = registerPendingIfNeeded(ownGuid, registerPath, token, url);
      outcome = co_await std::move(outcomeTask);
      // Only a failed registration is repeated on the next attempt; one that is pending on the
      // server needs just the socket again.
      if (outcome != RegistrationOutcome::failed) registered_ = true;
    }
    switch (outcome) {
      case RegistrationOutcome::failed:
        reconnect = true;
        break;
      // The approval is already committed and the listener stopped by registerPendingIfNeeded, so
      // there is nothing left to listen for.
      case RegistrationOutcome::immediatelyApproved:
        result = true;
        break;
      case RegistrationOutcome::pending:
        {
          auto step = openSocket(ownGuid, token, url, websocketPort, websocketSsl);
          co_await std::move(step);
        }
        result = true;
        break;
    }
  } catch (...) {
    qCWarning(lcHeadless).noquote() << s("[MDM Headless] Failed to start approval WS: ") +
                                           ReportedError(std::current_exception()).text;
    reconnect = true;
  }
  // After a reset starting_ may already belong to a newer start, so it must not be cleared here,
  // nor a retry scheduled for the old context.
  if (generation != generation_) co_return false;
  starting_ = false;
  // If the listener was stopped while this attempt was waiting, stopped_ is set and
  // scheduleReconnect does nothing.
  if (reconnect) scheduleReconnect(websocketPort, websocketSsl);
  co_return result;
}

// Errors are caught here and come back as failed, so the caller has one path for a refused
// registration, an unreachable server and a commit that threw: it schedules a retry.
QCoro::Task<MdmHeadlessApprovalRouter::RegistrationOutcome> MdmHeadlessApprovalRouter::registerPendingIfNeeded(
    QString guid, QString registerPath, QString registrationToken, QString serverUrl) {
  try {
    auto infoTask = MdmDeviceRegistrationInfo::collect();
    const MdmDeviceRegistrationInfo info = co_await std::move(infoTask);
    MdmRegistrationRequest request;
    request.useTls = QUrl(serverUrl).scheme().toLower() == u"https";
    request.appPackage = info.appPackage;
    request.appVersion = info.appVersion;
    request.deviceModel = info.deviceModel;
    request.deviceName = guid;
    request.guid = guid;
    request.isMdmDevice = true;
    request.manufacturer = info.manufacturer;
    request.osVersion = info.osVersion;
    request.path = registerPath.isEmpty() ? kDefaultRegisterPath : registerPath;
    request.registrationToken = registrationToken;
    request.baseUrl = serverUrl;
    auto replyTask = MdmEnrollmentApi::registerPending(request);
    const MdmRegistrationResult reply = co_await std::move(replyTask);
    if (!reply.success) {
      qCWarning(lcHeadless).noquote() << s("[MDM Headless] registerPending failed (") +
                                             QString::number(reply.statusCode) + u')';
      co_return RegistrationOutcome::failed;
    }
    // An approval counts only with a non-empty credential and a positive reader id. A reply that
    // is approved but has reader id 0 is handled as pending, and the complete approval is then
    // awaited on the socket.
    if (reply.approved && reply.credential && !reply.credential->isEmpty() && reply.readerId && *reply.readerId > 0) {
      // Set before the first await of the commit, so that nothing can schedule a reconnect while
      // the approval is being stored.
      stopped_ = true;
      {
        auto step = commitApproved(*reply.credential, guid, *reply.readerId, serverUrl);
        co_await std::move(step);
      }
      {
        auto step = stopApprovalListener();
        co_await std::move(step);
      }
      co_return RegistrationOutcome::immediatelyApproved;
    }
    co_return RegistrationOutcome::pending;
  } catch (...) {
    qCWarning(lcHeadless).noquote() << s("[MDM Headless] registerPending error: ") +
                                           ReportedError(std::current_exception()).text;
  }
  // A commit that failed leaves the listener free to try again.
  stopped_ = false;
  co_return RegistrationOutcome::failed;
}

QCoro::Task<void> MdmHeadlessApprovalRouter::openSocket(QString guid, QString registrationToken, QString serverUrl,
                                                        std::optional<int> websocketPort,
                                                        std::optional<bool> websocketSsl) {
  std::optional<QString> pin;
  // The provisioned certificate hash applies to TLS only; for any other scheme the pin stays empty
  // and the lookup is skipped.
  if (QUrl(serverUrl).scheme().toLower() == u"https") {
    auto pinTask = MdmService::instance().getProvisionedCertSha1(serverUrl);
    pin = co_await std::move(pinTask);
  }
  // Held so that a stop or reset can end the attempt: a socket it opens later is never adopted,
  // and one still connecting is freed at once instead of living on in a suspended attempt.
  const auto attempt = std::make_shared<WebSocketService::ConnectAttempt>();
  attempt_ = attempt;
  auto connectionTask =
      ApprovalWsConnector::connect(serverUrl, guid, registrationToken, pin, websocketPort, websocketSsl, attempt);
  std::optional<ApprovalWsConnection> connected;
  try {
    connected = co_await std::move(connectionTask);
  } catch (...) {
    // While this attempt was suspended, a stop may have cleared attempt_ and a later start may
    // have put its own there. Comparing first keeps this one from discarding a handle that is not
    // its own.
    if (attempt_ == attempt) attempt_.reset();
    throw;
  }
  if (attempt_ == attempt) attempt_.reset();
  ApprovalWsConnection connection = std::move(*connected);
  qCInfo(lcHeadless).noquote() << s("[MDM Headless] Connecting approval WS: ") +
                                      ApprovalWsConnector::printable(connection.address);
  // The old socket is detached from this object before the new one takes its place, so its closing
  // cannot be mistaken for the end of the new connection.
  dropChannel();
  channel_ = std::move(connection.channel);
  QWebSocket* socket = channel_.get();
  // The address and guid are captured by value: a message is judged and stored for the context its
  // socket was opened with, even if serverUrl_ and guid_ have changed since.
  connect(socket, &QWebSocket::textMessageReceived, this, [this, serverUrl, guid](const QString& text) {
    detach(handleApprovalMessage(serverUrl, guid, text));
  });
  connect(socket, &QWebSocket::disconnected, this,
          [this, websocketPort, websocketSsl] { onSocketEnded(websocketPort, websocketSsl); });
  connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
          [this, socket, websocketPort, websocketSsl](QAbstractSocket::SocketError) {
    // The error text is read first, because onSocketEnded gives the socket up for deletion.
    qCWarning(lcHeadless).noquote() << s("[MDM Headless] Approval WS error: ") + socket->errorString();
    onSocketEnded(websocketPort, websocketSsl);
  });
  // What the server said before anyone listened comes first; a socket that ended meanwhile
  // ends the listening as a drop would.
  for (const QString& text : std::as_const(connection.earlyMessages)) {
    detach(handleApprovalMessage(serverUrl, guid, text));
  }
  // An early message may already have ended the listening and dropped the channel. Then channel_
  // no longer equals socket, and the test stops before it touches a socket that has been given up.
  if (channel_.get() == socket && socket->state() != QAbstractSocket::ConnectedState) {
    onSocketEnded(websocketPort, websocketSsl);
  }
}

void MdmHeadlessApprovalRouter::dropChannel() {
  if (!channel_) return;
  // Ownership is released first and the signals are cut before close, so that closing cannot lead
  // back into onSocketEnded. The socket is deleted later rather than here because this can run
  // inside one of its own signals.
  QWebSocket* socket = channel_.release();
  QObject::disconnect(socket, nullptr, this, nullptr);
  if (socket->state() != QAbstractSocket::UnconnectedState) socket->close(QWebSocketProtocol::CloseCodeNormal, s("stop"));
  socket->deleteLater();
}

void MdmHeadlessApprovalRouter::cancelAttempt() {
  if (!attempt_) return;
  attempt_->cancel();
  attempt_.reset();
}

// The channel has to be empty before the timer fires: startApprovalListener takes a set channel_
// for a listener already at work and would return without connecting.
void MdmHeadlessApprovalRouter::onSocketEnded(std::optional<int> websocketPort, std::optional<bool> websocketSsl) {
  // The first of error and end counts; the channel goes with it.
  dropChannel();
  if (!stopped_) scheduleReconnect(websocketPort, websocketSsl);
}

void MdmHeadlessApprovalRouter::scheduleReconnect(std::optional<int> websocketPort, std::optional<bool> websocketSsl) {
  // A running countdown is left alone, so repeated failures neither postpone the retry nor change
  // the port and TLS choice it was scheduled with.
  if (stopped_ || reconnectTimer_.isActive()) return;
  reconnectPort_ = websocketPort;
  reconnectSsl_ = websocketSsl;
  reconnectTimer_.start(collaborators_.reconnectDelay);
}

// Unlike reset, this keeps contextKey_ and registered_, so a later start with the same context
// skips registration. The flag goes first so that nothing done below can bring a retry about.
// There is no await inside, so the steps run without a break.
QCoro::Task<void> MdmHeadlessApprovalRouter::stopApprovalListener() {
  stopped_ = true;
  reconnectTimer_.stop();
  cancelAttempt();
  dropChannel();
  co_return;
}

QCoro::Task<void> MdmHeadlessApprovalRouter::handleApprovalMessage(QString serverUrl, QString guid, QString text) {
  const std::optional<ApprovalMessage> message = ApprovalMessage::parse(text, guid);
  if (!message) co_return;
  try {
    // Only this device's decision counts: a message about another device changes nothing here.
    if (message->guid && *message->guid != guid) {
      qCWarning(lcHeadless).noquote() << "[MDM Headless] Ignored an approval event for another device";
      co_return;
    }
    // Denial is tested first, so a message that carries both decisions is handled as a denial.
    if (message->denied) {
      stopped_ = true;
      {
        auto step = commitDenied(message->denialReason, guid, serverUrl);
        co_await std::move(step);
      }
      {
        auto step = stopApprovalListener();
        co_await std::move(step);
      }
    } else if (message->isCompleteApproval()) {
      // This test has to guarantee both the credential and the reader id, since the commit below
      // dereferences them without another check.
      stopped_ = true;
      {
        auto step = commitApproved(*message->credential, guid, *message->readerId, serverUrl);
        co_await std::move(step);
      }
      {
        auto step = stopApprovalListener();
        co_await std::move(step);
      }
    } else if (message->approved) {
      // stopped_ stays false and the channel stays open, so a later message can still complete the
      // approval, and a dropped socket is still reconnected.
      qCInfo(lcHeadless).noquote()
          << "[MDM Headless] Approved event received without credential/reader_id; waiting for complete WS payload";
    }
  } catch (...) {
    qCWarning(lcHeadless).noquote() << s("[MDM Headless] Failed to parse approval payload: ") +
                                           ReportedError(std::current_exception()).text;
  }
}

// Works in four stages that differ in how they fail. Errors in clearing demo mode, in storing the
// approval records and in launching are reported and passed over; an error in the server settings
// is reported and thrown on, which skips the launch, because an application started without them
// could not connect.
QCoro::Task<void> MdmHeadlessApprovalRouter::commitApproved(QString credential, QString guid, qint64 readerId,
                                                            QString serverUrl) {
  try {
    {
      auto step = DemoMode::instance().clearDemoMode();
      co_await std::move(step);
    }
  } catch (...) {
    ErrorReportingService::instance().warning(ReportedError(std::current_exception()), std::nullopt,
                                              s("mdm_approval"), s("Failed to clear demo mode"));
  }
  // The record leaves out the credential, which is stored separately through ServerDetails and the
  // reader_credential preference below.
  const OrderedJson payload{{s("server_url"), serverUrl}, {s("reader_id"), readerId}, {s("device_guid"), guid}};
  PreferenceHelper& preferences = PreferenceHelper::instance();
  try {
    // Finished before the launch: the application that starts reads them at once.
    {
      auto step = mdm_keys::store(mdm_keys::kPendingApprovedConnect, QVariant(QString(compact(payload))));
      co_await std::move(step);
    }
    {
      auto step = mdm_keys::store(mdm_keys::kAllowAutoconnectOnce, QVariant(bool(true)));
      co_await std::move(step);
    }
    {
      // Emptied only after the approved connection is stored: the five writes share one try block,
      // so a failure in an earlier one leaves the pending context in place. Once it is empty,
      // resolveApprovalContext finds nothing unless it is given arguments.
      auto step = mdm_keys::store(mdm_keys::kPendingApprovalContext, QVariant(QString()));
      co_await std::move(step);
    }
    {
      auto step = mdm_keys::store(mdm_keys::kLastApprovalPayload, QVariant(QString(compact(payload))));
      co_await std::move(step);
    }
    {
      auto step = mdm_keys::store(mdm_keys::kLastApprovalStatus, QVariant(QString(s("approved"))));
      co_await std::move(step);
    }
  } catch (...) {
    ErrorReportingService::instance().error(ReportedError(std::current_exception()), std::nullopt, s("mdm_approval"),
                                            s("Failed to persist headless approval preferences — approval effectively lost"));
  }

  std::exception_ptr settingsFailure;
  try {
    ServerDetails& server = ServerDetails::instance();
    {
      auto step = server.init();
      co_await std::move(step);
    }
    const QUrl url(serverUrl);
    if (url.isValid() && !url.host().isEmpty()) {
      const bool https = url.scheme().toLower() == u"https";
      {
        // An address without a port gets the server's own defaults rather than 443 or 80: https
        // with no port is stored with 30001 and http with 30000, while an explicit 8443 is kept. A
        // scheme other than https is stored as http.
        auto step = server.setServerData(QString(), guid, url.host(), url.port(https ? 30001 : 30000),
                                      https ? s("https") : s("http"), true);
        co_await std::move(step);
      }
    }
    {
      auto step = server.setDeviceCredential(credential);
      co_await std::move(step);
    }
    {
      auto step = server.setServerDeviceGUID(guid);
      co_await std::move(step);
    }
    {
      auto step = server.setServerDeviceId(readerId);
      co_await std::move(step);
    }
    {
      auto step = preferences.setString(s("reader_credential"), credential);
      co_await std::move(step);
    }
    {
      auto step = preferences.setInt(s("reader_id"), readerId);
      co_await std::move(step);
    }
  } catch (...) {
    settingsFailure = std::current_exception();
  }
  if (settingsFailure) {
    ErrorReportingService::instance().critical(ReportedError(settingsFailure), std::nullopt, s("mdm_approval"),
                                               s("Failed to set server details after approval — device approved but cannot connect"));
    // From registerPendingIfNeeded this becomes a failed registration and a retry;
    // handleApprovalMessage logs it.
    std::rethrow_exception(settingsFailure);
  }

  try {
    // A launcher set through setCollaborators takes the place of the bridge. By now the settings
    // are stored, so a launch that fails does not undo the approval, and the caller goes on to
    // stop the listener.
    if (collaborators_.launchApprovedApp) {
      {
        auto step = collaborators_.launchApprovedApp();
        co_await std::move(step);
      }
    } else {
      {
        auto step = MdmBridge::instance().launchApprovedApp();
        co_await std::move(step);
      }
    }
  } catch (...) {
    ErrorReportingService::instance().error(ReportedError(std::current_exception()), std::nullopt, s("mdm_approval"),
                                            s("Failed to launch approved app — device approved but app not launched"));
  }
}

// Stores the decision for display and leaves the server settings and the pending context
// untouched. A failed write is reported and not thrown, so the caller still stops the listener.
QCoro::Task<void> MdmHeadlessApprovalRouter::commitDenied(std::optional<QString> denialReason, QString guid,
                                                          QString serverUrl) {
  const QString reason = denialReason.value_or(QString());
  OrderedJson payload{{s("server_url"), serverUrl}, {s("device_guid"), guid}};
  // A missing reason and an empty one are treated alike: the record then holds just server_url and
  // device_guid, with no empty denial_reason member.
  if (!reason.isEmpty()) payload.append({s("denial_reason"), reason});
  try {
    {
      auto step = mdm_keys::store(mdm_keys::kLastApprovalPayload, QVariant(QString(compact(payload))));
      co_await std::move(step);
    }
    {
      auto step = mdm_keys::store(mdm_keys::kLastApprovalStatus, QVariant(QString(s("denied"))));
      co_await std::move(step);
    }
    if (!reason.isEmpty()) {
      {
        auto step = mdm_keys::store(mdm_keys::kLastApprovalDenialReason, QVariant(QString(reason)));
        co_await std::move(step);
      }
    }
  } catch (...) {
    ErrorReportingService::instance().error(ReportedError(std::current_exception()), std::nullopt, s("mdm_approval"),
                                            s("Failed to persist denial status — user gets no denial feedback"));
  }
}

}  // namespace ktr
