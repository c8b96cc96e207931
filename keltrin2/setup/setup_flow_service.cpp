/*
 * Carries a scanned code through to a usable result, asking the server for its certificate where
 * the address is https. A setup code is deciphered, checked against the server, stored in the
 * preferences and returned as credentials for the caller to connect with. A provisioning code
 * returns nothing: it leaves a pending approval context in the preferences and replaces the screen
 * with the approval page. In both flows the certificate step comes before the enrolment data is
 * stored, and that order must stay. The flows are coroutines that turn failures into a toast, a
 * dialog or a log entry rather than letting exceptions reach the caller.
 */
#include "keltrin2/setup/setup_flow_service.h"

#include <QJsonDocument>
#include <QLoggingCategory>

#include <exception>

#include "keltrin2/helpers/device/device_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/mdm/mdm_bridge.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/ui_kit/ui_services.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/logging/file_logger.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/cert_pinning.h"

Q_LOGGING_CATEGORY(lcSetupFlow, "keltrin.app.setup.flow")

namespace ktr {
namespace {

void toast(const QString& text) { UiServices::current().showToast(text); }

}  // namespace

// Built on the first call and shared from then on, so collaborators set once apply to every later
// caller until reset() is called.
SetupFlowService& SetupFlowService::instance() {
  static SetupFlowService service;
  return service;
}

// Replaces the whole set: a member left empty in the new one falls back to its default even if the
// previous set had filled it.
void SetupFlowService::setCollaborators(Collaborators collaborators) { collaborators_ = std::move(collaborators); }

void SetupFlowService::reset() { collaborators_ = {}; }

// Without a collaborator the answer is false, so device-owner behaviour has to be supplied from
// outside.
bool SetupFlowService::isDeviceOwner() const {
  return collaborators_.isDeviceOwner ? collaborators_.isDeviceOwner() : false;
}

// Works in strict order: decipher, read the fields, check the port, verify the certificate, store,
// build the credentials. An empty result means stop; the refusals below have already shown a
// toast, whereas an exception is only logged. The arguments are taken by value because the
// coroutine outlives the call expression once it suspends.
QCoro::Task<std::optional<DeviceCredentials>> SetupFlowService::parseReaderDataFromQR(QString code, QString deviceGuid) {
  try {
    // The prefix is optional, and text without it is deciphered whole. The - 1 leaves out the
    // terminating zero that sizeof counts.
    const QString payload = code.startsWith(QLatin1String(kSetupCodePrefix))
                                ? code.mid(qsizetype(sizeof kSetupCodePrefix) - 1)
                                : code;
    const QString plain = collaborators_.decipher ? collaborators_.decipher(payload)
                                                  : DeviceSetup::instance().decryptReaderSetupData(payload);
    // Empty text is how a failed deciphering shows up here, so it is refused before the field
    // reader sees it.
    if (plain.isEmpty()) {
      toast(AppLocalizations::translate("error_parsing_reader_setup_data"));
      co_return std::nullopt;
    }
    const std::optional<setup_codes::SetupCodeFields> fields = setup_codes::readSetupText(plain);
    if (!fields) {
      toast(AppLocalizations::translate("invalid_server_url"));
      co_return std::nullopt;
    }
    const QString host = fields->address.host;
    const qint64 port = fields->address.port;
    // The parser accepts up to nine digits, so a code naming port 0 or 70000 gets this far and has
    // to be stopped before the port is used for a connection.
    if (port < 1 || port > 65535) {
      toast(AppLocalizations::translate("invalid_http_https_port"));
      co_return std::nullopt;
    }

    // Three outcomes: plain http skips the certificate step, https with a fingerprint must match
    // it, and https without one depends on the answer of ensurePinnedAndOverride.
    if (fields->https) {
      const QString baseUrl = CertPinningHelper::buildBaseUrl(host, int(port));
      if (!fields->expectedFingerprint.isEmpty()) {
        QCoro::Task<std::optional<CertProbeResult>> probing = CertPinningHelper::probe(baseUrl);
        const std::optional<CertProbeResult> probe = co_await std::move(probing);
        const QString presented = probe ? probe->presentedSha1.trimmed() : QString();
        // Covers both a probe without a result and one without a fingerprint. Checking it apart
        // from the comparison lets the operator tell an unreachable certificate from a wrong one.
        if (presented.isEmpty()) {
          toast(AppLocalizations::translate("unable_to_verify_server_certificate"));
          co_return std::nullopt;
        }
        if (!setup_codes::sameFingerprint(presented, fields->expectedFingerprint)) {
          toast(AppLocalizations::translate("server_certificate_mismatch"));
          co_return std::nullopt;
        }
        // Pinned only after the match, and with the code's own fingerprint. A pin that does not
        // succeed ends the setup before anything is stored.
        QCoro::Task<bool> pinning = CertPinningHelper::pin(baseUrl, fields->expectedFingerprint);
        if (!co_await std::move(pinning)) {
          toast(AppLocalizations::translate("server_certificate_not_trusted"));
          co_return std::nullopt;
        }
      } else {
        QCoro::Task<bool> gate = CertPinningHelper::ensurePinnedAndOverride(host, int(port), true);
        if (!co_await std::move(gate)) {
          toast(AppLocalizations::translate("server_certificate_not_trusted"));
          co_return std::nullopt;
        }
      }
    }

    // Kept only now that the server is the one the code names.
    PreferenceHelper& preferences = PreferenceHelper::instance();
    {
      // A code without a whole-number reader id writes -1 here, the same value the returned
      // credentials carry.
      QCoro::Task<bool> storing = preferences.setInt(s("reader_id"), fields->readerId);
      co_await std::move(storing);
    }
    {
      QCoro::Task<bool> storing = preferences.setString(s("reader_credential"), fields->credential);
      co_await std::move(storing);
    }

    DeviceCredentials credentials;
    credentials.host = host;
    credentials.port = port;
    credentials.deviceName = fields->name;
    credentials.urlExtension = fields->https ? s("https") : s("http");
    // For https on 8443, httpsPort is "8443" and httpPort stays empty; for http it is the other
    // way round. The numeric port is filled in both cases.
    credentials.httpPort = fields->https ? QString() : QString::number(port);
    credentials.httpsPort = fields->https ? QString::number(port) : QString();
    // The guid is the caller's, not something the code names.
    credentials.guid = deviceGuid;
    credentials.readerId = fields->readerId;
    credentials.deviceCredential = fields->credential;
    credentials.isMdmDevice = false;
    co_return credentials;
  } catch (...) {
    // Never the code's text: it holds the credential.
    qCWarning(lcSetupFlow).noquote() << "A setup code could not be read";
    co_return std::nullopt;
  }
}

// Each refusal returns before the pending context is written, so a rejected code leaves neither a
// context nor a changed screen behind. Once the checks have passed, the steps are: clear the old
// approval, store the new context, open the approval page.
QCoro::Task<void> SetupFlowService::handleMdmQr(QString text, SetupProgress progress) {
  Q_UNUSED(progress);  // the Wi-Fi step that shows it needs a device owner
  try {
    const std::variant<setup_codes::ProvisioningCode, QString> read = setup_codes::readProvisioningCode(text);
    if (const QString* refusal = std::get_if<QString>(&read)) {
      // Only a malformed code is logged; a code that merely lacks a member is just shown to the
      // operator. The refusal is itself the translation key, so one toast serves each case.
      if (*refusal == QLatin1String("invalid_mdm_qr_code_format")) {
        FileLogger::instance().warning(s("Failed to parse/handle MDM QR code: the code is not a valid provisioning object"));
      }
      toast(AppLocalizations::translate(*refusal));
      co_return;
    }
    const setup_codes::ProvisioningCode code = std::get<setup_codes::ProvisioningCode>(read);
    // Joining the code's Wi-Fi network needs a device owner, which a desktop never is.

    const QString unverified = AppLocalizations::translate("unable_to_verify_server_certificate_check_network");
    // Uses the strict parser, so "srv:30001" without a scheme is refused here although a setup
    // code may be written that way.
    const std::optional<setup_codes::ServerAddress> address = setup_codes::parseServerUrl(code.serverUrl);
    if (!address || address->port < 1 || address->port > 65535) {
      FileLogger::instance().warning(s("Failed to parse/handle MDM QR code: the server URL cannot be read"));
      toast(AppLocalizations::translate("invalid_mdm_qr_code_format"));
      co_return;
    }
    const bool https = address->scheme == QLatin1String("https");
    if (https && !address->explicitPort) {
      toast(AppLocalizations::translate("provisioning_qr_needs_https_port"));
      co_return;
    }
    // The two flags carry the outcome out of the inner try. The mismatch dialog is thereby awaited
    // outside it, and an exception from the dialog is not reported as a pinning failure.
    bool certificateFailed = false;
    bool mismatch = false;
    try {
      if (https) {
        const int port = int(address->port);
        const QString baseUrl = CertPinningHelper::buildBaseUrl(address->host, port);
        QCoro::Task<std::optional<CertProbeResult>> probing = CertPinningHelper::probe(baseUrl);
        const std::optional<CertProbeResult> probe = co_await std::move(probing);
        const QString presented = probe ? probe->presentedSha1.trimmed() : QString();
        const QString expected = code.serverCertificate.trimmed();
        if (!expected.isEmpty()) {
          // Asked before comparing, so that an unreachable certificate leads to the network
          // message and not to the mismatch dialog.
          if (presented.isEmpty()) {
            toast(unverified);
            co_return;
          }
          if (!setup_codes::sameFingerprint(presented, expected)) {
            mismatch = true;
          } else {
            QCoro::Task<bool> pinning = CertPinningHelper::pin(baseUrl, expected);
            // Throwing sends a pin that was not stored down the same path as a failed probe:
            // reported as critical, then the toast, then the end of the flow.
            if (!co_await std::move(pinning)) throw std::runtime_error("the pin was not stored");
            // Enabled only after the pin has been stored, with the same host, port and
            // fingerprint, so the stored pin and the one in use agree.
            PinnedHttp::enable(address->host, port, expected);
          }
        } else if (!presented.isEmpty()) {
          // Trust on first use: the code names no certificate, so the one presented now is kept.
          qCWarning(lcSetupFlow).noquote() << "The provisioning code names no server certificate; trusting the one "
                                              "presented now for "
                                           << address->host << ":" << port;
          QCoro::Task<bool> pinning = CertPinningHelper::pin(baseUrl, presented);
          if (!co_await std::move(pinning)) throw std::runtime_error("the pin was not stored");
          PinnedHttp::enable(address->host, port, presented);
        }
      }
    } catch (...) {
      ErrorReportingService::instance().critical(ReportedError(std::current_exception()), std::nullopt, s("mdm_setup"),
                                                 s("Certificate pinning (TOFU) failed during MDM setup — MITM risk"));
      certificateFailed = true;
    }
    if (certificateFailed) {
      toast(unverified);
      co_return;
    }
    if (mismatch) {
      AlertDialogContent content;
      content.title = AppLocalizations::translate("certificate_mismatch");
      content.message = AppLocalizations::translate("certificate_mismatch_qr_message");
      content.textPositive = AppLocalizations::translate("ok");
      QCoro::Task<DialogChoice> shown = UiServices::current().showDialog(content, false);
      // Waits until the dialog is answered. The choice itself is not used, since a mismatch ends
      // the flow either way.
      co_await std::move(shown);
      co_return;
    }

    // Has its own try because a failure here is reported but does not stop the enrolment. Without
    // it the exception would reach the outer catch and refuse a valid code.
    try {
      QCoro::Task<void> clearing = MdmService::instance().clearLastApprovalPayload();
      co_await std::move(clearing);
    } catch (...) {
      ErrorReportingService::instance().error(
          ReportedError(std::current_exception()), std::nullopt, s("mdm_setup"),
          s("Failed to clear approval payload — stale payloads could cause unexpected re-approval"));
    }
    DeviceHelper& device = DeviceHelper::instance();
    // Loaded before guid() is read, because the same guid goes into both the stored context and
    // the page's argument.
    device.load();
    const QString guid = device.guid();
    // Holds the same server URL, token and guid as the page's argument below. The write is awaited
    // before the navigation, so the approval page does not open ahead of it.
    const QJsonObject context{{s("server_url"), code.serverUrl},
                              {s("registration_token"), code.registrationToken},
                              {s("guid"), guid},
                              {s("doRegistrationFirst"), true}};
    {
      QCoro::Task<bool> storing = PreferenceHelper::instance().setString(
          s("PENDING_APPROVAL_CTX"), QString::fromUtf8(QJsonDocument(context).toJson(QJsonDocument::Compact)));
      co_await std::move(storing);
    }
    // The approval screen registers the device first; the token travels as the page's argument,
    // never as a QML property.
    const QVariantMap enrolment{{s("serverUrl"), code.serverUrl},
                                {s("registrationToken"), code.registrationToken},
                                {s("guid"), guid},
                                {s("pollIntervalSeconds"), 3},
                                {s("timeoutSeconds"), 180},
                                {s("registerFirst"), true}};
    Navigator::instance().reset(ScreenRequest{s("ApprovalWaitingPage"), {}, enrolment},
                                QString(routes::kApprovalWaiting));
  } catch (...) {
    // Also reached when storing the context or opening the page throws, so the "invalid format"
    // toast does not always mean that the code itself was malformed.
    FileLogger::instance().warning(s("Failed to parse/handle MDM QR code: ") + ReportedError(std::current_exception()).text);
    toast(AppLocalizations::translate("invalid_mdm_qr_code_format"));
  }
}

// Hands a provisioning text kept in the preferences to handleMdmQr, and does nothing when there is
// none. The text gets a single attempt: it is cleared beforehand, so a refused code is not tried
// again on the next start.
QCoro::Task<void> SetupFlowService::resumePendingMdmQrIfAny(SetupProgress progress) {
  try {
    PreferenceHelper& preferences = PreferenceHelper::instance();
    const QString pending = preferences.getString(s("PENDING_MDM_QR_JSON"));
    if (pending.isEmpty()) co_return;
    // Emptied first: a text that breaks the flow must not break every later start too.
    {
      QCoro::Task<bool> clearing = preferences.setString(s("PENDING_MDM_QR_JSON"), QString());
      co_await std::move(clearing);
    }
    // Works on the local copy, which the clearing above does not touch. handleMdmQr handles its
    // own exceptions, so the catch below mainly covers reading and clearing the preference.
    QCoro::Task<void> handling = handleMdmQr(pending, std::move(progress));
    co_await std::move(handling);
  } catch (...) {
    qCWarning(lcSetupFlow).noquote() << "The pending provisioning text could not be handled";
  }
}

}  // namespace ktr
