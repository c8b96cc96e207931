/*
 * Turns an unconfigured reader into one enrolled with its server. Typed form values, scanned codes
 * and an approved enrolment left in the preferences lead to connectDevice, which stores the
 * connection values, resets the local database, enrols, keeps the credential and starts the first
 * table sync. For https, the form, a scanned server URL and the approved payload pass a
 * certificate check first. connecting_ marks a setup in progress and makes a second one stop at
 * its entry checks. The work runs in coroutines on a page that may close during a wait, so they
 * hold a guarded Self and test it before touching the page again.
 */
#include "keltrin2/setup/reader_setup_page_state.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QTimer>
#include <QUrl>

#include <exception>
#include <memory>
#include <vector>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/base/page_hooks.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/credential_input/handheld_bridges.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/demo_mode/demo_mode_utils.h"
#include "keltrin2/helpers/device/device_helper.h"
#include "keltrin2/helpers/device/permission_helper.h"
#include "keltrin2/helpers/network/network_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/localization/locale_helper.h"
#include "keltrin2/mdm/mdm_bridge.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/server_link/reader_profile_helper.h"
#include "keltrin2/ui_kit/ui_services.h"
#include "ktr_server_sync/helpers/conversion_helpers.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/logging/file_logger.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/cert_pinning.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/server_status_service.h"
#include "ktr_server_sync/sync/sync_tables.h"

Q_LOGGING_CATEGORY(lcReaderSetup, "keltrin.app.setup.page")

namespace ktr {
namespace {

// The replaceable services, created on first use. An empty ownAddress, openUrl or startTableSync
// means that the real service is called instead, so a default-constructed set is the normal state.
ReaderSetupPageState::Collaborators& collaborators() {
  static ReaderSetupPageState::Collaborators installed;
  return installed;
}

// Takes a translation key, whereas toastText shows its argument as it stands. Passing a finished
// sentence here would look it up as a key.
void toastKey(const char* key) { UiServices::current().showToast(AppLocalizations::translate(key)); }
void toastText(const QString& text) { UiServices::current().showToast(text); }

// Picks up its cause from std::current_exception(), so it has to be called from inside a catch
// block; elsewhere that pointer is null and the report would have no cause.
void warn(const QString& context, const QString& message) {
  ErrorReportingService::instance().warning(ReportedError(std::current_exception()), std::nullopt, context, message);
}

// A port as typed: text that is not a number counts as 0.
qint64 portOf(const QString& text) {
  // The conversion also fails for an empty text and for a number too large for 64 bits, so "",
  // "80a" and a 30-digit number all become 0, which validPort then refuses.
  bool ok = false;
  const qint64 port = text.toLongLong(&ok);
  return ok ? port : 0;
}

// Leaving out 0 matters: it is what portOf returns for unreadable text, so one range check covers
// both a bad number and no number.
bool validPort(qint64 port) { return port >= 1 && port <= 65535; }

// The server settings of an enrolment: scheme, address, port, GUID, version, certificates checked.
QCoro::Task<void> storeServerData(DeviceCredentials credentials) {
  // The credentials come by value, so the coroutine's frame owns them for the whole of both waits.
  // The init is awaited first, and setServerData starts only after it has finished.
  ServerDetails& server = ServerDetails::instance();
  {
    QCoro::Task<void> initialising = server.init();
    co_await std::move(initialising);
  }
  QCoro::Task<bool> storing = server.setServerData(DeviceHelper::instance().appVersion(), credentials.guid,
                                                   credentials.host, credentials.port, credentials.urlExtension, true);
  co_await std::move(storing);
}

}  // namespace

// Replaces the whole set at once: a member the caller leaves empty goes back to the real service
// and does not keep its earlier replacement.
void ReaderSetupPageState::setCollaborators(Collaborators installed) { collaborators() = std::move(installed); }
void ReaderSetupPageState::resetCollaborators() { collaborators() = {}; }

ReaderSetupPageState::ReaderSetupPageState(QObject* parent) : PageState(Mode::readerSetup, parent) {}

ReaderSetupPageState::~ReaderSetupPageState() = default;

// --- start -------------------------------------------------------------------------------------

void ReaderSetupPageState::componentComplete() { start(); }

void ReaderSetupPageState::start() {
  // A second call returns here, so it can neither overwrite what has been typed since nor schedule
  // the first-frame work twice.
  if (started_) return;
  started_ = true;
  connecting_ = false;
  // Only ever the credential of the setup in progress.
  detach([]() -> QCoro::Task<void> {
    // Runs detached and start() does not wait for it. The lambda captures nothing from the page,
    // so the removal can finish after the page has closed, and a failure costs only a log line.
    try {
      QCoro::Task<bool> removing = PreferenceHelper::instance().remove(s("reader_credential"));
      co_await std::move(removing);
    } catch (...) {
      qCWarning(lcReaderSetup).noquote() << "The held device credential could not be removed";
    }
  }());
  Model::instance().currentMode = Mode::readerSetup;
  Model::instance().readerDirectionIsEntry = true;
  try {
    ServerStatusService::instance().stop();
  } catch (...) {
  }
  login_.clear();
  password_.clear();
  loadIpAddress();
  const PreferenceHelper& preferences = PreferenceHelper::instance();
  // Ports stay text while they are edited, so a half-typed value survives in the field; portOf
  // turns them into numbers when they are used.
  httpPort_ = preferences.getStringWithDefault(s("http_port"), s("30000"));
  httpsPort_ = preferences.getStringWithDefault(s("https_port"), s("30001"));
  useHttps_ = preferences.getBoolWithDefault(s("use_ssl"), true);
  try {
    // The answer is kept for the page's lifetime. It later decides whether the approved enrolment
    // may prompt about a certificate and is passed on with the enrolment data; a failed detection
    // counts as not being the owner.
    deviceOwner_ = SetupFlowService::instance().isDeviceOwner();
  } catch (...) {
    FileLogger::instance().warning(s("Error detecting device owner mode: ") + ReportedError(std::current_exception()).text);
    deviceOwner_ = false;
  }
  DeviceHelper& device = DeviceHelper::instance();
  try {
    device.load();
  } catch (...) {
    warn(s("platform"), s("DeviceHelper.load failed"));
  }
  // Read after load(), even when that failed, so the page still opens with whatever the helper
  // holds. The GUID doubles as the reader's name until an approved enrolment brings another.
  guid_ = device.guid();
  readerName_ = guid_;
  appVersion_ = device.fullAppVersion();
  // A reader that has just left demo mode keeps its diagnostic log from here on.
  try {
    base_utils::initFileLogger();
  } catch (...) {
    warn(s("platform"), s("The diagnostic log could not be started"));
  }
  // One signal after all the fields are filled, so a binding that reads several of them sees the
  // finished form and not a mixture.
  Q_EMIT formChanged();

  // After the first frame: the page is the Navigator's top by then.
  QTimer::singleShot(0, this, [self = Self(this)] {
    if (self) detach(self->runAfterFirstFrame());
  });
  PageState::componentComplete();
}

void ReaderSetupPageState::loadIpAddress() {
  const QString stored = PreferenceHelper::instance().getString(s("ip_address"));
  if (!stored.isEmpty()) {
    ipAddress_ = stored;
    return;
  }
  std::optional<QString> own;
  if (collaborators().ownAddress) {
    own = collaborators().ownAddress();
  } else {
    own = NetworkHelper::instance().getIpAddress();
  }
  const QString address = own.value_or(QString());
  const qsizetype dot = address.lastIndexOf(u'.');
  ipAddress_ = dot >= 0 ? address.left(dot + 1) + s("100") : s(kFallbackAddress);
}

QCoro::Task<void> ReaderSetupPageState::runAfterFirstFrame() {
  Self self(this);
  try {
    PermissionHelper::instance().ensureNotificationPermission();
  } catch (...) {
    warn(s("platform"), s("Failed to request notification permission"));
  }
  if (!self || !self->isMounted()) co_return;
  // The service may report progress after the page has closed, so both callbacks test the guarded
  // pointer on each call instead of relying on the page that created them.
  SetupProgress progress{[self](const QString& message) {
                           if (self) self->showBlockingProgress(message);
                         },
                         [self] {
                           if (self) self->hideBlockingProgress();
                         }};
  {
    // The pending code is finished before the approved payload is looked at, so these two ways
    // into a setup do not overlap. The page can close during this wait, hence the check before
    // going on.
    QCoro::Task<void> resuming = SetupFlowService::instance().resumePendingMdmQrIfAny(progress);
    co_await std::move(resuming);
  }
  if (!self || !self->isMounted()) co_return;
  QCoro::Task<void> routing = self->handlePostRelaunchRouting();
  co_await std::move(routing);
}

// --- the form ----------------------------------------------------------------------------------

void ReaderSetupPageState::setIpAddress(const QString& value) {
  // Returning on an equal value keeps a two-way binding between the input field and this property
  // from signalling itself in a loop. The other form setters follow the same rule.
  if (ipAddress_ == value) return;
  ipAddress_ = value;
  Q_EMIT formChanged();
}
void ReaderSetupPageState::setLogin(const QString& value) {
  if (login_ == value) return;
  login_ = value;
  Q_EMIT formChanged();
}
void ReaderSetupPageState::setPassword(const QString& value) {
  if (password_ == value) return;
  password_ = value;
  Q_EMIT formChanged();
}
void ReaderSetupPageState::setHttpPort(const QString& value) {
  if (httpPort_ == value) return;
  httpPort_ = value;
  Q_EMIT formChanged();
}
void ReaderSetupPageState::setHttpsPort(const QString& value) {
  if (httpsPort_ == value) return;
  httpsPort_ = value;
  Q_EMIT formChanged();
}
void ReaderSetupPageState::setUseHttps(bool value) {
  if (useHttps_ == value) return;
  useHttps_ = value;
  Q_EMIT formChanged();
}
void ReaderSetupPageState::setLegacyLogin(bool value) {
  if (legacyLogin_ == value) return;
  legacyLogin_ = value;
  Q_EMIT formChanged();
}
void ReaderSetupPageState::setPasswordHidden(bool value) {
  if (passwordHidden_ == value) return;
  passwordHidden_ = value;
  Q_EMIT formChanged();
}

// Callers may set the flag again without knowing its state: gateAndConnect and connectDevice both
// set it to true, and the second call emits nothing.
void ReaderSetupPageState::setConnecting(bool value) {
  if (connecting_ == value) return;
  connecting_ = value;
  Q_EMIT connectingChanged();
}

void ReaderSetupPageState::toggleAdvancedOptions() {
  advancedOpen_ = !advancedOpen_;
  Q_EMIT formChanged();
  // Sent after formChanged, so directly connected bindings have already seen the new section state
  // when the view is asked to scroll. The argument is the new state: true after opening, false
  // after closing.
  Q_EMIT scrollRequested(advancedOpen_);
}

// The port and scheme follow useHttps_: with it on and "30001" in the HTTPS field, the result is
// port 30001 and "https". Unreadable port text would give port 0, so callers check the port first.
// No device credential is set, which makes persistCredentials take the one the enrolment returns.
DeviceCredentials ReaderSetupPageState::credentialsFromForm() const {
  DeviceCredentials credentials;
  credentials.host = ipAddress_;
  credentials.port = portOf(useHttps_ ? httpsPort_ : httpPort_);
  credentials.badgeNo = login_;
  credentials.password = password_;
  credentials.deviceName = readerName_;
  credentials.urlExtension = useHttps_ ? s("https") : s("http");
  credentials.httpPort = httpPort_;
  credentials.httpsPort = httpsPort_;
  credentials.guid = guid_.trimmed();
  credentials.isMdmDevice = false;
  return credentials;
}

void ReaderSetupPageState::pressConnect() {
  if (connecting_) return;
  detach(onPressConnect());
}

QCoro::Task<void> ReaderSetupPageState::onPressConnect() {
  // Checked before the first wait, so a second press finds the flag already set.
  if (connecting_) co_return;
  try {
    ServerStatusService::instance().stop();
  } catch (...) {
    warn(s("ui"), s("ServerStatusService.stop failed"));
  }
  // Only the port of the chosen scheme has to be valid; "70000" in the other field does not block
  // the connect. The refusals below return before gateAndConnect takes connecting_, so they have
  // no flag to release.
  const QString portText = useHttps_ ? httpsPort_ : httpPort_;
  if (portText.isEmpty()) {
    toastKey(useHttps_ ? "invalid_https_port" : "invalid_http_port");
    co_return;
  }
  if (!validPort(portOf(portText))) {
    toastKey("invalid_http_https_port");
    co_return;
  }
  if (ipAddress_.isEmpty()) {
    toastKey("ip_address_empty_please_fill");
    co_return;
  }
  if (login_.isEmpty()) {
    toastKey("login_is_empty_please_fill");
    co_return;
  }
  if (password_.isEmpty()) {
    toastKey("password_is_empty_please_fill");
    co_return;
  }
  if (readerName_.isEmpty()) {
    toastKey("form_field_empty_please_fill");
    co_return;
  }
  QCoro::Task<bool> connecting = gateAndConnect(credentialsFromForm());
  co_await std::move(connecting);
}

void ReaderSetupPageState::checkServer() {
  if (ipAddress_.isEmpty()) {
    toastKey("invalid_ip_address");
    return;
  }
  const qint64 port = portOf(useHttps_ ? httpsPort_ : httpPort_);
  if (!validPort(port)) {
    toastKey("invalid_http_https_port");
    return;
  }
  const QString url = (useHttps_ ? s("https") : s("http")) + s("://") + ipAddress_ + u':' + QString::number(port);
  bool opened = false;
  try {
    opened = collaborators().openUrl ? collaborators().openUrl(url) : QDesktopServices::openUrl(QUrl(url));
  } catch (...) {
    opened = false;
  }
  // An opener that returns false and one that throws end up here alike. The message carries the
  // URL, so the user can still try it by hand.
  if (!opened) toastText(AppLocalizations::translate("could_not_launch_check_server_url_") + u' ' + url);
}

void ReaderSetupPageState::openDemoMode() {
  // The lambda captures nothing from the page, so opening demo mode can continue when this page is
  // replaced on the way.
  detach([]() -> QCoro::Task<void> {
    QCoro::Task<void> opening = demo_mode_utils::openDemoMode();
    co_await std::move(opening);
  }());
}

void ReaderSetupPageState::chooseOndrelStandalone() { detach(showOndrelConfirmation()); }

QCoro::Task<void> ReaderSetupPageState::showOndrelConfirmation() {
  Self self(this);
  AlertDialogContent content;
  content.title = AppLocalizations::translate("confirm_switch_to_ondrel");
  content.message = AppLocalizations::translate("confirm_switch_to_ondrel_message");
  content.textNegative = AppLocalizations::translate("cancel");
  content.textPositive = AppLocalizations::translate("ok");
  QCoro::Task<DialogChoice> asking = UiServices::current().showDialog(content, false);
  const DialogChoice choice = co_await std::move(asking);
  if (choice != DialogChoice::positive) co_return;
  {
    // Stored before the navigation, so the settings screen opened next can already read it. The
    // page check comes after the write: a page closed in the meantime skips the navigation, but
    // the confirmed choice is kept.
    QCoro::Task<bool> storing = PreferenceHelper::instance().setBool(s("ondrel_standalone_enabled"), true);
    co_await std::move(storing);
  }
  if (!self || !self->isMounted()) co_return;
  navigation::navigateToSettings(true);
}

void ReaderSetupPageState::pressQuickSetup() { detach(openQrCodeScanner()); }

QCoro::Task<void> ReaderSetupPageState::openQrCodeScanner() {
  Self self(this);
  QCoro::Task<bool> asking = base_utils::checkIsCameraAvailable();
  // Without a camera (this desktop) the check has said so; codes still arrive as barcode reads.
  if (!co_await std::move(asking)) co_return;
  QString text;
  try {
    QCoro::Task<QString> scanning = CameraDevice::current().scanBarcode(Mode::readerSetup);
    text = co_await std::move(scanning);
  } catch (...) {
    // The text stays empty after a failure, so the check below ends the attempt with the same
    // message as a cancelled scan.
    warn(s("ui"), s("The setup code scanner failed"));
  }
  if (!self || !self->isMounted()) co_return;
  if (!StringExtension::hasValidData(text)) {
    toastText(AppLocalizations::translate("scan_cancelled"));
    co_return;
  }
  QCoro::Task<void> parsing = parseReaderSetupData(text);
  co_await std::move(parsing);
}

// --- codes -------------------------------------------------------------------------------------

void ReaderSetupPageState::onBadgeScan(const BadgeScanData& scan) {
  // Other badge types are ignored, since a setup code arrives as a barcode. A code read during a
  // running setup is dropped and not queued, so it has to be scanned again.
  if (scan.badgeType != QLatin1String("BARCODE")) return;
  if (!StringExtension::hasValidData(scan.badgeData)) return;
  if (connecting_) return;
  detach(parseReaderSetupData(scan.badgeData));
}

// Tries the readings in a fixed order: the setup code prefix, then a provisioning code, and
// whatever is left as a server URL. The text is taken by value because the scan it came from may
// be gone after the first wait.
QCoro::Task<void> ReaderSetupPageState::parseReaderSetupData(QString text) {
  Self self(this);
  // One connect at a time, codes included: the flag is taken before the first wait.
  if (connecting_) co_return;
  setConnecting(true);
  // Used by the branches that end here. The two that go on to connect do not call it:
  // connectDevice and gateAndConnect look after the flag from there.
  const auto release = [self] {
    if (self && self->isMounted()) self->setConnecting(false);
  };
  try {
    ServerStatusService::instance().stop();
  } catch (...) {
    warn(s("ui"), s("ServerStatusService.stop failed"));
  }

  if (text.startsWith(QLatin1String(SetupFlowService::kSetupCodePrefix))) {
    QCoro::Task<std::optional<DeviceCredentials>> parsing =
        SetupFlowService::instance().parseReaderDataFromQR(text, guid_);
    const std::optional<DeviceCredentials> credentials = co_await std::move(parsing);
    if (!self || !self->isMounted()) co_return;
    // No credentials means the code could not be used. The flag has to be given back here, or the
    // page would refuse each later press and scan.
    if (!credentials) {
      release();
      co_return;
    }
    // The code brings its own credentials, hence true for credentialForm and no pass through
    // gateAndConnect. The form's fields are left as they were.
    QCoro::Task<void> connecting = self->connectDevice(*credentials, true);
    co_await std::move(connecting);
    co_return;
  }

  if (setup_codes::looksLikeProvisioningCode(text)) {
    SetupProgress progress{[self](const QString& message) {
                             if (self) self->showBlockingProgress(message);
                           },
                           [self] {
                             if (self) self->hideBlockingProgress();
                           }};
    QCoro::Task<void> handling = SetupFlowService::instance().handleMdmQr(text, progress);
    co_await std::move(handling);
    release();
    co_return;
  }

  const std::optional<setup_codes::ServerAddress> address = setup_codes::serverAddressOf(text);
  if (!address) {
    toastText(AppLocalizations::translate("invalid_server_url"));
    release();
    co_return;
  }
  // The address reader does not limit a written port to the valid range, so a URL ending in
  // ":70000" arrives here as 70000 and is refused before the form is changed. A URL without a port
  // arrives with 443 for https or 80 for http.
  if (!validPort(address->port)) {
    toastKey("invalid_http_https_port");
    release();
    co_return;
  }
  const bool https = text.contains(QLatin1String("https"));
  ipAddress_ = address->host;
  useHttps_ = https;
  (https ? httpsPort_ : httpPort_) = QString::number(address->port);
  login_.clear();
  password_.clear();
  Q_EMIT formChanged();
  // The gate takes the flag itself.
  setConnecting(false);
  QCoro::Task<bool> connecting = gateAndConnect(credentialsFromForm());
  co_await std::move(connecting);
}

// --- the approved enrolment --------------------------------------------------------------------

QCoro::Task<void> ReaderSetupPageState::handlePostRelaunchRouting() {
  Self self(this);
  PreferenceHelper& preferences = PreferenceHelper::instance();
  const QString pending = preferences.getString(s("PENDING_APPROVED_CONNECT"));
  if (pending.isEmpty()) co_return;
  {
    // Emptied before it is used, so a payload gets one attempt. If it were cleared after the
    // connect, a payload that fails would be tried again at each start of the page.
    QCoro::Task<bool> clearing = preferences.setString(s("PENDING_APPROVED_CONNECT"), QString());
    co_await std::move(clearing);
  }
  if (!self || !self->isMounted()) co_return;
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(pending.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) {
    ErrorReportingService::instance().error(ReportedError(error.errorString(), s("FormatException")), std::nullopt,
                                            s("mdm_setup"), s("The approved enrolment is not JSON"));
    co_return;
  }
  // Valid JSON that is not an object, such as a list, passes the parser without an error and is
  // dropped here without a report.
  if (!document.isObject()) co_return;
  QCoro::Task<bool> connecting = self->connectFromApprovedPayload(document.object());
  co_await std::move(connecting);
}

QCoro::Task<bool> ReaderSetupPageState::connectFromApprovedPayload(QJsonObject payload) {
  Self self(this);
  // A setup that is already running wins. Without this check both would write the same connection
  // values and reset the database under each other.
  if (connecting_) co_return false;
  // The payload does not supply the credential; it comes from the server details. If it is empty
  // and the payload is refused, no address message appears below, because the address is not the
  // only thing missing.
  const QString credential = ServerDetails::instance().getReaderCredential();
  const std::optional<DeviceCredentials> credentials =
      setup_codes::credentialsFromApprovedPayload(payload, credential, deviceOwner_);
  if (!credentials) {
    // A complete payload whose address cannot be read says so; an incomplete one is dropped.
    const QString url = payload.value(u"server_url").toString();
    if (!url.isEmpty() && !credential.isEmpty() && !setup_codes::parseServerUrl(url)) {
      toastText(AppLocalizations::translate("invalid_server_url"));
    }
    co_return false;
  }
  // An exact comparison is enough here because the payload reader returns the scheme as lower-case
  // "http" or "https". An http server has no certificate to check and goes straight on.
  if (credentials->urlExtension == QLatin1String("https")) {
    if (!isMounted()) co_return false;
    setConnecting(true);
    // A device owner would first pin the certificate its provisioning delivered; never here.
    const bool prompt = !deviceOwner_;
    QCoro::Task<bool> gate = CertPinningHelper::ensurePinnedAndOverride(credentials->host, int(credentials->port), true,
                                                                        prompt, prompt);
    const bool trusted = co_await std::move(gate);
    if (!self) co_return false;
    if (!trusted) {
      toastText(AppLocalizations::translate("server_certificate_not_trusted"));
      if (self->isMounted()) self->setConnecting(false);
      co_return false;
    }
  }
  if (!self || !self->isMounted()) co_return false;
  // The page takes over the enrolment's GUID only after the certificate was accepted, so a refused
  // server leaves the shown identity as it was.
  self->guid_ = credentials->guid;
  self->readerName_ = credentials->guid;
  Q_EMIT self->formChanged();
  // Needed for http, where the flag has not been taken yet. After the https check it is already
  // set and this call emits nothing.
  self->setConnecting(true);
  QCoro::Task<void> connecting = self->connectDevice(*credentials, true);
  co_await std::move(connecting);
  co_return true;
}

// --- enrolment ---------------------------------------------------------------------------------

QCoro::Task<bool> ReaderSetupPageState::gateAndConnect(DeviceCredentials credentials, bool promptOnMismatch,
                                                       bool ignoreSuppression) {
  // An https server has to pass the certificate check before connectDevice stores or sends
  // anything. A result of false means the check refused or the page is gone; true means only that
  // connectDevice ran to its end, not that the enrolment succeeded.
  Self self(this);
  if (isMounted()) setConnecting(true);
  if (credentials.urlExtension.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
    QCoro::Task<bool> gate = CertPinningHelper::ensurePinnedAndOverride(credentials.host, int(credentials.port), true,
                                                                        promptOnMismatch, ignoreSuppression);
    const bool trusted = co_await std::move(gate);
    if (!self) co_return false;
    if (!trusted) {
      if (self->isMounted()) self->setConnecting(false);
      co_return false;
    }
  }
  QCoro::Task<void> connecting = self->connectDevice(std::move(credentials), false);
  co_await std::move(connecting);
  co_return true;
}

// Each step depends on the one before: store the values, reset the database, enrol, keep the
// credential, drop the approval payload, then sync. credentialForm is true for setup codes and
// approved enrolments, and false for the form and a scanned URL.
QCoro::Task<void> ReaderSetupPageState::connectDevice(DeviceCredentials credentials, bool credentialForm) {
  Self self(this);
  if (isMounted()) setConnecting(true);
  // An empty message ends the attempt without a toast. The toast does not need the page, but the
  // flag is released only while the page still exists and is mounted.
  const auto fail = [self](const QString& message) {
    if (!message.isEmpty()) toastText(LocaleHelper::localizedSyncMessage(message));
    if (self && self->isMounted()) self->setConnecting(false);
  };
  DeviceHelper& device = DeviceHelper::instance();
  try {
    device.load();
  } catch (...) {
    warn(s("platform"), s("DeviceHelper.load failed before connect"));
  }
  const bool https = credentials.urlExtension.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
  PreferenceHelper& preferences = PreferenceHelper::instance();
  try {
    // The six connection values; the password is never among them.
    std::vector<QCoro::Task<bool>> writes;
    // QCoro tasks start when they are created, so all six writes are under way before the loop
    // waits for the first one.
    writes.push_back(preferences.setString(s("ip_address"), credentials.host));
    writes.push_back(preferences.setInt(s("port"), credentials.port));
    writes.push_back(preferences.setString(s("http_port"), credentials.httpPort));
    writes.push_back(preferences.setString(s("https_port"), credentials.httpsPort));
    writes.push_back(preferences.setString(s("url_extension"), credentials.urlExtension));
    writes.push_back(preferences.setBool(s("use_ssl"), https));
    for (QCoro::Task<bool>& write : writes) co_await std::move(write);
    {
      QCoro::Task<void> storing = storeServerData(credentials);
      co_await std::move(storing);
    }
    if (!self) co_return;
    if (self->isMounted()) self->setConnecting(true);
    {
      // Reached only when storing the values threw nothing, so a failure there leaves the local
      // database untouched. The reset comes before the enrolment, so it cannot remove anything the
      // new server sends.
      QCoro::Task<void> resetting = database_helper::resetDatabase();
      co_await std::move(resetting);
    }
  } catch (...) {
    ErrorReportingService::instance().error(ReportedError(std::current_exception()), std::nullopt, s("ui"),
                                            s("Storing the connection values failed before connect"));
    fail(AppLocalizations::translate("setup_values_not_stored"));
    co_return;
  }
  if (!self) co_return;

  const DeviceSetup::ExtraParams extras{{s("device_model"), device.deviceModel()},
                                        {s("manufacturer"), device.manufacturer()},
                                        {s("android_version"), device.versionRelease()},
                                        {s("app_package"), device.packageName()},
                                        {s("app_version"), device.appVersion()}};
  DeviceSetup& setup = DeviceSetup::instance();
  // The connectDevice call below receives just the loader, so the data to send has to be put into
  // the shared DeviceSetup first.
  setup.buildPostData(credentials.copyWith(self->deviceOwner_), credentialForm, extras);
  SetupProgressDialog loader;
  // Neither dialog callback captures the page, so the loader can still be closed after the page
  // has gone.
  loader.show = [](const QString&) { showLoaderDialog(*SyncTables::instance().dialogHost()); };
  loader.close = [] { closeLoaderDialog(); };
  QCoro::Task<DeviceSetupResult> enrolling = setup.connectDevice(loader);
  const DeviceSetupResult result = co_await std::move(enrolling);
  // A page closed during the enrolment ends the flow here, before the credential is kept or the
  // sync starts.
  if (!self || !self->isMounted()) co_return;
  if (!result.success) {
    fail(result.message);
    co_return;
  }

  try {
    // A failure is only logged because the same values were already stored before the enrolment,
    // so the reader still knows its server.
    QCoro::Task<void> storing = storeServerData(credentials);
    co_await std::move(storing);
  } catch (...) {
    warn(s("ui"), s("setServerData failed after connect"));
  }
  try {
    QCoro::Task<bool> stopping = MdmService::instance().stopMDMService();
    co_await std::move(stopping);
  } catch (...) {
    warn(s("mdm_setup"), s("stopMDMService failed after connect"));
  }
  QCoro::Task<bool> persisting =
      persistCredentials(self, credentials, result.credential.value_or(QString()), result.readerId);
  const bool persisted = co_await std::move(persisting);
  if (!self || !self->isMounted()) co_return;
  if (!persisted) {
    // A reader that cannot keep its credential cannot prove itself later: the connect fails.
    closeLoaderDialog();
    fail(AppLocalizations::translate("setup_values_not_stored"));
    co_return;
  }
  try {
    // Comes after the credential was kept: if persisting fails, the function has already returned
    // and the approval payload is still there.
    QCoro::Task<void> clearing = MdmService::instance().clearLastApprovalPayload();
    co_await std::move(clearing);
  } catch (...) {
    warn(s("mdm_setup"), s("clearLastApprovalPayload failed"));
  }
  if (!self || !self->isMounted()) co_return;
  // connecting_ stays set after this function returns. The sync callbacks release it on a failed
  // result, a wipe or a completed cancel.
  QCoro::Task<void> syncing = startDataSync(self);
  co_await std::move(syncing);
}

QCoro::Task<bool> ReaderSetupPageState::persistCredentials(Self self, DeviceCredentials credentials,
                                                           QString resultCredential, qint64 resultReaderId) {
  // Nothing below touches the page, so the writes can run to their end even if it closes
  // meanwhile; the caller checks the page afterwards.
  Q_UNUSED(self);
  try {
    ServerDetails& server = ServerDetails::instance();
    PreferenceHelper& preferences = PreferenceHelper::instance();
    {
      QCoro::Task<void> initialising = server.init();
      co_await std::move(initialising);
    }
    // A credential brought by the code or payload wins over the one the enrolment returned: held
    // "A" and returned "B" stores "A", while an empty held value stores "B". With both empty
    // nothing is written and the checks further down decide.
    const QString held = credentials.deviceCredential.value_or(QString());
    const QString credential = held.isEmpty() ? resultCredential : held;
    if (!credential.isEmpty()) {
      {
        QCoro::Task<bool> storing = server.setDeviceCredential(credential);
        // A write that reports false is turned into an exception, so a half-finished save reaches
        // the single catch and the caller gets false, never a partial success.
        if (!co_await std::move(storing)) throw std::runtime_error("the device credential was not stored");
      }
      {
        QCoro::Task<bool> storing = preferences.setString(s("reader_credential"), credential);
        if (!co_await std::move(storing)) throw std::runtime_error("the held credential was not stored");
      }
    }
    // An id of 0 or less is treated as none received. It is skipped without failing, so an id
    // already stored is not overwritten with it.
    if (resultReaderId > 0) {
      {
        QCoro::Task<bool> storing = preferences.setInt(s("reader_id"), resultReaderId);
        if (!co_await std::move(storing)) throw std::runtime_error("the reader id was not stored");
      }
      {
        QCoro::Task<bool> storing = server.setServerDeviceId(resultReaderId);
        if (!co_await std::move(storing)) throw std::runtime_error("the reader id was not stored");
      }
    }
    // The server details can still lack a credential when the enrolment brought none. The copy in
    // the preferences is then put back, and the read below judges the result by what is really
    // stored.
    if (server.getReaderCredential().isEmpty()) {
      const QString copy = preferences.getString(s("reader_credential"));
      if (!copy.isEmpty()) {
        QCoro::Task<bool> storing = server.setDeviceCredential(copy);
        co_await std::move(storing);
      }
    }
    // Without a credential the reader cannot prove itself to its server.
    if (server.getReaderCredential().isEmpty()) throw std::runtime_error("no device credential");
    co_return true;
  } catch (...) {
    // The reason only: never the credential.
    FileLogger::instance().severe(s("[CredentialPersist] Failed: ") + ReportedError(std::current_exception()).text);
    co_return false;
  }
}

QCoro::Task<void> ReaderSetupPageState::startDataSync(Self self) {
  // A missing or blank preference, for instance two spaces, trims to empty and selects
  // "versioned_tables", which is also stored in the server details. A value already present is
  // used trimmed and not written back.
  QString syncType = PreferenceHelper::instance().getString(s("server_sync_type")).trimmed();
  if (syncType.isEmpty()) {
    syncType = s("versioned_tables");
    QCoro::Task<bool> storing = ServerDetails::instance().setSyncType(syncType);
    co_await std::move(storing);
  }
  SyncCallbacks callbacks;
  callbacks.onResult = [self](bool success, const QString& message) {
    if (success) {
      // Captures nothing because loading the next page can remove this one while the work is still
      // running. Demo mode is cleared before the profile is loaded, so the new page does not start
      // with demo mode still on.
      detach([]() -> QCoro::Task<void> {
        {
          QCoro::Task<void> clearing = DemoMode::instance().clearDemoMode();
          co_await std::move(clearing);
        }
        {
          QCoro::Task<void> loading = navigation::updateReaderProfileAndLoadPage(true);
          co_await std::move(loading);
        }
        // The reader is set up now: its link to the server starts as at the start of a set-up
        // reader (the first-route decision skips it while the route is setup). A window built
        // again for the server's language starts it too; the second start finds it running.
        detach(navigation::startServerLink());
        try {
          // A failure is logged and goes no further: by now the reader is enrolled and its page
          // loaded, so the setup is not undone.
          Model::initializeIsolates();
        } catch (...) {
          FileLogger::instance().warning(s("[Background] Error initializing isolates: ") +
                                         ReportedError(std::current_exception()).text);
        }
      }());
      return;
    }
    if (!message.isEmpty()) toastText(LocaleHelper::localizedSyncMessage(message));
    if (self && self->isMounted()) self->setConnecting(false);
  };
  // A callable that does nothing, since calling an empty std::function would throw.
  callbacks.onTablesUpdated = [](const QList<UpdateDBResult>&) {};
  // Not yet the server's language: it follows once the reader is set up, just before the start
  // screen (updateReaderProfileAndLoadPage), since a change of language builds the window again.
  callbacks.onUpdateReaderProfile = [] { ReaderProfileHelper::instance().onHandleReaderProfileChange(false); };
  callbacks.onWipeData = [self] {
    if (self) detach(self->resetAndStopConnecting());
  };
  // A cancel is announced twice: when pressed and once its dialog has closed; the reset waits for
  // the second.
  auto cancels = std::make_shared<int>(0);
  std::function<void()> onCancel = [self, cancels] {
    if (++*cancels < 2) return;
    if (self) detach(self->resetAndStopConnecting(true));
  };
  // A replacement gets the same callbacks, sync type and cancel handler as the real sync, so the
  // outcomes above behave alike either way.
  if (collaborators().startTableSync) {
    QCoro::Task<void> syncing = collaborators().startTableSync(std::move(callbacks), syncType, std::move(onCancel));
    co_await std::move(syncing);
    co_return;
  }
  SyncStartOptions options;
  options.allowBackground = false;
  options.onCancel = std::move(onCancel);
  options.stringResources = LocaleHelper::getStringResourcesForSync();
  QCoro::Task<void> syncing =
      SyncTables::instance().startTableSync(nullptr, std::move(callbacks), syncType, std::move(options));
  co_await std::move(syncing);
}

QCoro::Task<void> ReaderSetupPageState::resetAndStopConnecting(bool onlyIfOnPage) {
  Self self(this);
  if (!isMounted()) co_return;
  // A cancel can be announced after the user has moved on to another route. The data is then left
  // alone and just the flag released. A wipe request passes false and resets whatever the route.
  if (onlyIfOnPage && Navigator::instance().currentRoute() != QLatin1String(routes::kSetup)) {
    setConnecting(false);
    co_return;
  }
  try {
    const auto& reset = PageHooks::instance().resetDataCore;
    // Thrown so that a hook nobody has set is logged and handled in the same way as a reset that
    // fails.
    if (!reset) throw std::runtime_error("no reset is connected");
    QCoro::Task<void> resetting = reset();
    co_await std::move(resetting);
  } catch (...) {
    FileLogger::instance().warning(s("Error resetting data: ") + ReportedError(std::current_exception()).text);
  }
  // A separate try, so the held credential is removed even when the data reset before it failed.
  try {
    QCoro::Task<bool> removing = PreferenceHelper::instance().remove(s("reader_credential"));
    co_await std::move(removing);
  } catch (...) {
    qCWarning(lcReaderSetup).noquote() << "The held device credential could not be removed";
  }
  // Released last: until then the entry checks keep a new connect from storing values while the
  // old data is still being removed.
  if (self && self->isMounted()) self->setConnecting(false);
}

// --- blocking progress -------------------------------------------------------------------------

void ReaderSetupPageState::showBlockingProgress(const QString& message) {
  progressMessage_ = message;
  // A repeated call only changes the text of the progress already shown. On a page that is not
  // mounted the text is kept but nothing is displayed.
  if (!progressShown_ && isMounted()) progressShown_ = true;
  Q_EMIT progressChanged();
}

void ReaderSetupPageState::hideBlockingProgress() {
  // Hiding without an earlier show does nothing and emits nothing, so callers need not track
  // whether progress was displayed.
  if (!progressShown_) return;
  progressShown_ = false;
  progressMessage_.clear();
  Q_EMIT progressChanged();
}

}  // namespace ktr
