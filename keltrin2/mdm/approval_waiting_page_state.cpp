/*
 * Runs the page that waits until the server approves this device, then stores the credential and
 * returns to setup. start() reads the settings and launches run(), which registers the device
 * first if asked and then listens on the approval socket or polls by timer. A socket that fails or
 * drops gives way to polling, and approvals from registration, socket and poll all end in
 * onApproved(), where approved_ lets just one through. The coroutines reach the page through self
 * and test it after an await before using it again, since the page may be gone by then.
 */
#include "keltrin2/mdm/approval_waiting_page_state.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QSysInfo>
#include <QUrl>
#include <QWebSocket>

#include <cmath>
#include <exception>
#include <utility>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/mdm/approval_message.h"
#include "keltrin2/mdm/mdm_bridge.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_manager.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/mdm_enrollment.h"
#include "ktr_server_sync/server/reader_frames.h"
#include "ktr_server_sync/server/server_details.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcApprovalPage, "keltrin.app.mdm.approval_page")

// Every awaited call is held in a named task before the co_await: GCC 12 destroys the temporaries
// of a co_await operand (argument copies, nested tasks) while the awaited coroutine still runs.
namespace {

// One clock for all pages of the process; while the function is empty, nowMs() reads the system
// time.
std::function<qint64()>& clock() {
  static std::function<qint64()> now;
  return now;
}

qint64 nowMs() { return clock() ? clock()() : QDateTime::currentMSecsSinceEpoch(); }

bool usesTls(const QString& serverUrl) { return QUrl(serverUrl).scheme().toLower() == u"https"; }

// The server's data update frequency counts in minutes, as the command polling reads it.
std::optional<int> intervalFromMinutes(double minutes) {
  // Written as a negation so that NaN is refused along with zero and negative values.
  if (!(minutes > 0)) return std::nullopt;
  // Half a minute becomes 30000 ms. A value so small that it rounds to 0 is refused, as is
  // anything above 24 hours; the upper limit of 86400000 ms also keeps the cast to int in range.
  const double ms = std::round(minutes * 60000.0);
  if (ms <= 0 || ms > 24.0 * 3600 * 1000) return std::nullopt;
  return int(ms);
}

}  // namespace

ApprovalWaitingPageState::ApprovalWaitingPageState(QObject* parent)
    : PageState(Mode::none, parent), statusText_(s("Checking approval status...")) {
  pollTimer_.setSingleShot(false);
  connect(&pollTimer_, &QTimer::timeout, this, &ApprovalWaitingPageState::pollTick);
  timeoutTimer_.setSingleShot(true);
  // The time-out only changes the text: the socket and the polling go on, and a later approval is
  // still taken. The timer is not stopped on approval, hence the test of approved_.
  connect(&timeoutTimer_, &QTimer::timeout, this, [this] {
    if (isMounted() && !approved_) setStatus(s("Timed out waiting for approval"));
  });
}

ApprovalWaitingPageState::~ApprovalWaitingPageState() {
  polling_ = false;
  pollTimer_.stop();
  timeoutTimer_.stop();
  closeSocket();
}

// Passing an empty function brings the system time back.
void ApprovalWaitingPageState::setClockForTests(std::function<qint64()> now) { clock() = std::move(now); }

// Missing entries fall back to a poll every 3 seconds and a time-out of 180, held as 3000 and
// 180000 ms. Both are kept at 1 ms or more, so a zero or negative input cannot give a timer
// without delay.
void ApprovalWaitingPageState::configure(const QVariantMap& enrolment) {
  serverUrl_ = enrolment.value(s("serverUrl")).toString();
  registrationToken_ = enrolment.value(s("registrationToken")).toString();
  guid_ = enrolment.value(s("guid")).toString();
  const double pollSeconds = enrolment.value(s("pollIntervalSeconds"), 3).toDouble();
  const double timeoutSeconds = enrolment.value(s("timeoutSeconds"), 180).toDouble();
  pollIntervalMs_ = std::max(1, int(std::round(pollSeconds * 1000)));
  timeoutMs_ = std::max(1, int(std::round(timeoutSeconds * 1000)));
  registerFirst_ = enrolment.value(s("registerFirst"), false).toBool();
  // Keeps start() from replacing these values with the navigation argument.
  configured_ = true;
}

void ApprovalWaitingPageState::componentComplete() {
  PageState::componentComplete();
  start();
}

void ApprovalWaitingPageState::setStatus(const QString& text) {
  if (statusText_ == text) return;
  statusText_ = text;
  Q_EMIT statusTextChanged();
}

// Runs once per page. The enrolment is read before the stored preferences because a usable stored
// interval overrides the one configured.
void ApprovalWaitingPageState::start() {
  if (started_) return;
  started_ = true;
  if (!configured_) configure(Navigator::instance().currentArgument().toMap());
  hydrateTransportHints();
  detach(run(Self(this)));
  timeoutTimer_.start(timeoutMs_);
}

// Each preference has its own try, so failing to read one does not keep the other from being
// applied.
void ApprovalWaitingPageState::hydrateTransportHints() {
  PreferenceHelper& preferences = PreferenceHelper::instance();
  try {
    useSocket_ = preferences.getBool(s("enable_reader_stream"));
  } catch (...) {
    ErrorReportingService::instance().warning(ReportedError(std::current_exception()), std::nullopt,
                                              s("mdm_approval"), s("Failed to read enableReaderStream preference"));
  }
  try {
    if (preferences.contains(s("data_update_freq"))) {
      // An interval outside the accepted range leaves the configured one in place.
      if (const auto interval = intervalFromMinutes(preferences.getDouble(s("data_update_freq")))) {
        pollIntervalMs_ = *interval;
      }
    }
  } catch (...) {
    ErrorReportingService::instance().warning(ReportedError(std::current_exception()), std::nullopt,
                                              s("mdm_approval"), s("Failed to read dataUpdateFreq preference"));
  }
}

QCoro::Task<void> ApprovalWaitingPageState::run(Self self) {
  // A device that is already registered tries the socket whatever useSocket_ says; that flag is
  // consulted only after a registration.
  if (!self->registerFirst_) {
    self->setStatus(s("Waiting for approval..."));
    auto openedTask = startApprovalWebSocket(self);
    const bool opened = co_await std::move(openedTask);
    if (self && !opened) self->startPolling();
    co_return;
  }
  auto outcomeTask = registerPending(self);
  const Registration outcome = co_await std::move(outcomeTask);
  // After an immediate approval approved_ is already set and onApproved() has done the rest, so
  // the flow ends here.
  if (!self || !self->isMounted() || self->approved_) co_return;
  switch (outcome) {
    case Registration::immediatelyApproved:
      break;
    case Registration::failed:
      self->setStatus(s("Registration failed. Returning to setup..."));
      self->leaveFor(routes::kSetup);
      break;
    case Registration::pending:
      if (self->useSocket_) {
        self->setStatus(s("Connected. Waiting for admin approval..."));
        auto openedTask = startApprovalWebSocket(self);
        const bool opened = co_await std::move(openedTask);
        // A false result means no socket was taken over, so polling has to be started here. Once a
        // socket has been taken over, its end starts the polling through onWsEnded().
        if (self && !opened) self->startPolling();
      } else {
        self->setStatus(s("Polling for approval..."));
        self->startPolling();
      }
      break;
  }
}

// Sends the registration and applies the settings in the reply before looking at the approval, so
// that a pending device goes on with the transport and interval the server asked for.
QCoro::Task<ApprovalWaitingPageState::Registration> ApprovalWaitingPageState::registerPending(Self self) {
  // Copied before the first await, so the request can be built from them without reading the
  // page's fields again.
  const QString serverUrl = self->serverUrl_;
  const QString guid = self->guid_;
  const QString token = self->registrationToken_;
  try {
    auto infoTask = MdmDeviceRegistrationInfo::collect();
    const MdmDeviceRegistrationInfo info = co_await std::move(infoTask);
    if (!self) co_return Registration::failed;
    MdmRegistrationRequest request;
    request.useTls = usesTls(serverUrl);
    request.appPackage = info.appPackage;
    request.appVersion = info.appVersion;
    request.deviceModel = info.deviceModel;
    request.deviceName = guid;
    request.guid = guid;
    request.isMdmDevice = false;
    request.manufacturer = info.manufacturer;
    request.osVersion = info.osVersion;
    request.path = s("/reader_setup");
    request.registrationToken = token;
    request.baseUrl = serverUrl;
    auto replyTask = MdmEnrollmentApi::registerPending(request);
    const MdmRegistrationResult reply = co_await std::move(replyTask);
    qCInfo(lcApprovalPage).noquote() << s("[Approval Register] HTTP ") + QString::number(reply.statusCode);
    if (!self) co_return Registration::failed;
    if (!reply.success) {
      self->setStatus(s("Registration failed (") + QString::number(reply.statusCode) + s(")."));
      co_return Registration::failed;
    }
    // Kept even while approval is pending: later polls send this id along.
    if (reply.readerId && *reply.readerId > 0) self->readerIdHint_ = reply.readerId;
    if (reply.enableReaderStream) {
      // The new setting takes effect on this page first; if it cannot be stored, that is reported
      // and the registration goes on.
      self->useSocket_ = *reply.enableReaderStream;
      try {
        {
          auto step = mdm_keys::store(s("enable_reader_stream"), QVariant(bool(*reply.enableReaderStream)));
          co_await std::move(step);
        }
      } catch (...) {
        ErrorReportingService::instance().warning(
            ReportedError(std::current_exception()), std::nullopt, s("mdm_approval"),
            s("Failed to persist enableReaderStream setting — server setting silently lost"));
      }
      qCInfo(lcApprovalPage).noquote() << s("[Approval Register] enable_reader_stream=") +
                                              (*reply.enableReaderStream ? s("true") : s("false"));
      if (!self) co_return Registration::failed;
    }
    if (reply.dataUpdateFreq && *reply.dataUpdateFreq > 0) {
      // The page keeps milliseconds while the store keeps the server's minutes: a reply of 2 sets
      // 120000 here and stores 2.
      if (const auto interval = intervalFromMinutes(*reply.dataUpdateFreq)) self->pollIntervalMs_ = *interval;
      try {
        {
          auto step = mdm_keys::store(s("data_update_freq"), QVariant(double(*reply.dataUpdateFreq)));
          co_await std::move(step);
        }
      } catch (...) {
        ErrorReportingService::instance().warning(
            ReportedError(std::current_exception()), std::nullopt, s("mdm_approval"),
            s("Failed to persist dataUpdateFreq setting — server setting silently lost"));
      }
      if (!self) co_return Registration::failed;
    }
    // An approval without a credential or a positive reader id is not enough to connect with, so
    // it is treated as pending.
    if (reply.approved && reply.credential && !reply.credential->isEmpty() && reply.readerId && *reply.readerId > 0) {
      {
        auto step = onApproved(self, *reply.credential, *reply.readerId);
        co_await std::move(step);
      }
      co_return Registration::immediatelyApproved;
    }
    if (self->isMounted()) self->setStatus(s("Registration sent. Waiting for approval..."));
    co_return Registration::pending;
  } catch (...) {
    qCWarning(lcApprovalPage).noquote() << s("[Approval Register] Error: ") + ReportedError(std::current_exception()).text;
  }
  if (self && self->isMounted()) self->setStatus(s("Registration failed."));
  co_return Registration::failed;
}

// Returns true once the page has taken over a socket, even if that socket ended straight away,
// because onWsEnded() has then already arranged the polling. False leaves that to the caller.
QCoro::Task<bool> ApprovalWaitingPageState::startApprovalWebSocket(Self self) {
  const QString serverUrl = self->serverUrl_;
  const QString guid = self->guid_;
  const QString token = self->registrationToken_;
  std::optional<QString> failure;
  try {
    std::optional<QString> pin;
    // A fingerprint has a use only over TLS, so it is not looked up for other URLs.
    if (serverUrl.toLower().startsWith(u"https://")) {
      auto pinTask = MdmService::instance().getProvisionedCertSha1(serverUrl);
      pin = co_await std::move(pinTask);
    }
    auto connectionTask = ApprovalWsConnector::connect(serverUrl, guid, token, pin);
    ApprovalWsConnection connection = co_await std::move(connectionTask);
    qCInfo(lcApprovalPage).noquote() << s("[Approval WS] Connecting to: ") +
                                            ApprovalWsConnector::printable(connection.address) + s(" (platform: ") +
                                            QSysInfo::kernelType() + u')';
    // The page went away while the socket was opening. Nobody will listen, so the socket is closed
    // here and destroyed with the local connection.
    if (!self) {
      connection.channel->close(QWebSocketProtocol::CloseCodeNormal);
      co_return false;
    }
    // An earlier socket must be detached through closeSocket(); plain assignment would delete it
    // at once with its signals still connected to the page.
    self->closeSocket();
    self->socket_ = std::move(connection.channel);
    QWebSocket* socket = self->socket_.get();
    ApprovalWaitingPageState* state = self.data();
    connect(socket, &QWebSocket::textMessageReceived, state, &ApprovalWaitingPageState::onWsMessage);
    connect(socket, &QWebSocket::disconnected, state, &ApprovalWaitingPageState::onWsEnded);
    // The overload is named because QWebSocket::error is both a signal and a getter.
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), state,
            [state, socket](QAbstractSocket::SocketError) {
      qCWarning(lcApprovalPage).noquote() << s("[Approval WS] Error: ") + socket->errorString();
      state->onWsEnded();
    });
    if (self->isMounted()) self->setStatus(s("Connected. Waiting for admin approval..."));
    // What the server said before anyone listened comes first; a socket that ended meanwhile
    // ends as a drop would.
    for (const QString& text : std::as_const(connection.earlyMessages)) {
      // Handling one message can close or replace the socket. Comparing it with the pointer taken
      // above stops the loop before a message of a discarded socket is handled.
      if (!self || self->socket_.get() != socket) break;
      state->onWsMessage(text);
    }
    // A disconnect that happened before the handlers were connected sends them no signal, so the
    // state has to be checked by hand.
    if (self && self->socket_.get() == socket && socket->state() != QAbstractSocket::ConnectedState) state->onWsEnded();
    co_return true;
  } catch (...) {
    failure = ReportedError(std::current_exception()).text;
  }
  qCWarning(lcApprovalPage).noquote() << s("[Approval WS] Connect failed: ") + failure.value_or(QString());
  if (self && self->isMounted()) self->setStatus(s("WS unavailable, switching to polling..."));
  co_return false;
}

// Plain text is both shown as a toast and read as key=value; JSON is only read. The bare word
// approved is therefore displayed and, having no credential, also starts the polling.
void ApprovalWaitingPageState::onWsMessage(const QString& received) {
  const QString text = received.trimmed();
  if (text.isEmpty()) return;
  try {
    if (!text.startsWith(u'{')) {
      const qint64 now = nowMs();
      // The same text is shown again only after kToastRepeatMs, while a different one appears at
      // once. Suppressed repeats do not move the time, so a steady stream still shows up once per
      // period.
      if (text != lastToastText_ || !lastToastAtMs_ || now - *lastToastAtMs_ >= kToastRepeatMs) {
        ToastHelper::showToast(text);
        lastToastText_ = text;
        lastToastAtMs_ = now;
      }
    }
    // No fallback guid is passed, so the guid stays empty when the message names none, and such a
    // message is accepted as meant for this device.
    const std::optional<ApprovalMessage> message = ApprovalMessage::parse(text);
    if (!message) return;
    // Only this device's decision counts.
    if (message->guid && *message->guid != guid_) {
      qCWarning(lcApprovalPage).noquote() << "[Approval WS] Ignored an approval event for another device";
      return;
    }
    if (message->readerId && *message->readerId > 0) readerIdHint_ = message->readerId;
    if (message->isCompleteApproval()) {
      detach(onApproved(Self(this), *message->credential, *message->readerId));
    } else if (message->approved) {
      // Approved, but without all that is needed to connect: the polls fetch the rest, and the
      // socket stays open beside them.
      startPolling();
    }
  } catch (...) {
    ErrorReportingService::instance().error(ReportedError(std::current_exception()), std::nullopt, s("mdm_approval"),
                                            s("Failed to parse WebSocket approval event — approval events silently dropped"));
  }
}

void ApprovalWaitingPageState::onWsEnded() {
  // The first of error and end counts; the socket goes with it.
  closeSocket();
  // Has no effect when polling already runs, as it may after an incomplete approval.
  if (!approved_) startPolling();
}

void ApprovalWaitingPageState::closeSocket() {
  if (!socket_) return;
  // The member is emptied first, so a nested call finds nothing to close. The signals are cut
  // before close(), or the resulting disconnect would come back as a drop and start the polling.
  // Deletion is deferred because this may run inside one of the socket's own signals.
  QWebSocket* socket = socket_.release();
  QObject::disconnect(socket, nullptr, this, nullptr);
  if (socket->state() != QAbstractSocket::UnconnectedState) socket->close(QWebSocketProtocol::CloseCodeNormal);
  socket->deleteLater();
}

// Further calls do nothing while polling_ is set. The first request goes out one full interval
// after the start, 3000 ms by default, and a later change of pollIntervalMs_ does not reach the
// running timer.
void ApprovalWaitingPageState::startPolling() {
  if (polling_) return;
  polling_ = true;
  pollTimer_.stop();
  setStatus(s("Polling for approval..."));
  pollTimer_.start(pollIntervalMs_);
}

void ApprovalWaitingPageState::pollTick() {
  if (!isMounted() || approved_) return;
  // One poll at a time: a slow server is not asked again before it answered.
  if (pollInFlight_) return;
  // Set before the coroutine is launched, since it runs at once up to its first suspension and
  // clears the flag itself when the answer is in.
  pollInFlight_ = true;
  detach(pollOnce(Self(this)));
}

// Copies what the request needs before suspending. A failed request is reported and leaves the
// result empty; the next tick of the repeating timer tries again.
QCoro::Task<void> ApprovalWaitingPageState::pollOnce(Self self) {
  MdmApprovalPoll poll;
  poll.useTls = usesTls(self->serverUrl_);
  poll.guid = self->guid_;
  poll.readerId = self->readerIdHint_;
  poll.registrationToken = self->registrationToken_;
  poll.baseUrl = self->serverUrl_;
  std::optional<MdmApprovalResult> result;
  try {
    auto resultTask = MdmEnrollmentApi::pollApprovalOnce(poll);
    result = co_await std::move(resultTask);
  } catch (...) {
    ErrorReportingService::instance().warning(ReportedError(std::current_exception()), std::nullopt,
                                              s("mdm_approval"), s("Approval polling error"));
  }
  if (!self) co_return;
  // Cleared after failures too, otherwise one error would end the polling for good.
  self->pollInFlight_ = false;
  if (result && result->statusCode == 200 && result->approved && result->credential && !result->credential->isEmpty() &&
      result->readerId && *result->readerId > 0) {
    {
      auto step = onApproved(self, *result->credential, *result->readerId);
      co_await std::move(step);
    }
  }
}

void ApprovalWaitingPageState::leaveFor(const QString& route) {
  // The route is captured by copy, so the deferred navigation does not depend on the caller's
  // reference.
  navigateWhenReturned([route] { Navigator::instance().resetTo(route); });
}

QCoro::Task<void> ApprovalWaitingPageState::onApproved(Self self, QString credential, qint64 readerId) {
  if (!self || self->approved_) co_return;
  // Set before the first await, so a second approval arriving from the socket or a poll during the
  // writes is turned away above.
  self->approved_ = true;
  // The log gets the length of the credential, not its text.
  qCInfo(lcApprovalPage).noquote() << s("[Approval] Approved with readerId=") + QString::number(readerId) +
                                          s(", credLen=") + QString::number(credential.size());
  if (!self->isMounted()) co_return;
  self->setStatus(s("Approved! Preparing to connect..."));
  // With these copies the writes below do not touch the page, so they run to their end even if it
  // is destroyed meanwhile.
  const QString serverUrl = self->serverUrl_;
  const QString guid = self->guid_;

  try {
    {
      // A failure here is only reported; it must not keep the approved credential from being
      // stored.
      auto step = DemoMode::instance().clearDemoMode();
      co_await std::move(step);
    }
  } catch (...) {
    ErrorReportingService::instance().warning(ReportedError(std::current_exception()), std::nullopt,
                                              s("mdm_approval"), s("Failed to clear demo mode during approval"));
  }
  // Every write has finished before reader setup opens: it reads them at once.
  try {
    // The steps run strictly one after another. If one throws, the rest of this block is skipped,
    // including the auto-connect records, and the failure is reported as critical; the page still
    // returns to setup.
    ServerDetails& server = ServerDetails::instance();
    {
      auto step = server.init();
      co_await std::move(step);
    }
    {
      auto step = server.setDeviceCredential(credential);
      co_await std::move(step);
    }
    {
      auto step = server.setServerDeviceId(readerId);
      co_await std::move(step);
    }
    {
      auto step = server.setServerDeviceGUID(guid);
      co_await std::move(step);
    }
    try {
      // Its keys in the order they are written: people and tools read the stored record.
      const OrderedJson pendingConnect{{s("server_url"), serverUrl}, {s("reader_id"), readerId}, {s("device_guid"), guid}};
      {
        auto step = mdm_keys::store(mdm_keys::kPendingApprovedConnect,
                                    QVariant(reader_frames::orderedJsonText(pendingConnect)));
        co_await std::move(step);
      }
      {
        // Written after the connection record, so the one-time permission is not set when that
        // record could not be stored.
        auto step = mdm_keys::store(mdm_keys::kAllowAutoconnectOnce, QVariant(bool(true)));
        co_await std::move(step);
      }
    } catch (...) {
      ErrorReportingService::instance().error(ReportedError(std::current_exception()), std::nullopt, s("mdm_approval"),
                                              s("Failed to persist pending connect context — auto-connect will fail"));
    }
    try {
      {
        // An empty text stands for no record. This has its own try, so the old context is cleared
        // even when the auto-connect records failed.
        auto step = mdm_keys::store(mdm_keys::kPendingApprovalContext, QVariant(QString()));
        co_await std::move(step);
      }
    } catch (...) {
      ErrorReportingService::instance().warning(ReportedError(std::current_exception()), std::nullopt,
                                                s("mdm_approval"), s("Failed to clear PENDING_APPROVAL_CTX"));
    }
  } catch (...) {
    ErrorReportingService::instance().critical(ReportedError(std::current_exception()), std::nullopt, s("mdm_approval"),
                                               s("Approval persistence failed — device approved but credentials not saved"));
  }
  // The page may have gone or been unmounted during the writes. If it is still there, both sources
  // of events are shut down before the navigation, so no late message or poll tick starts work on
  // a page that is leaving.
  if (!self || !self->isMounted()) co_return;
  self->polling_ = false;
  self->pollTimer_.stop();
  self->closeSocket();
  self->leaveFor(routes::kSetup);
}

}  // namespace ktr
