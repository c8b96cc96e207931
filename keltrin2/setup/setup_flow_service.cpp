#include "keltrin2/setup/setup_flow_service.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QUrl>
#include <QUrlQuery>

#include <exception>

#include "keltrin2/helpers/device/device_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/mdm/mdm_bridge.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/ui_kit/ui_services.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/logging/file_logger.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/cert_pinning.h"

Q_LOGGING_CATEGORY(lcSetupFlow, "keltrin.app.setup.flow")

namespace ktr {
namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

constexpr char kAdminExtras[] = "android.app.extra.PROVISIONING_ADMIN_EXTRAS_BUNDLE";

void toast(const QString& text) { UiServices::current().showToast(text); }

bool validHostCharacter(QChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
         c == u'-' || c == u'_';
}

}  // namespace

namespace setup_codes {

std::optional<ServerAddress> parseServerUrl(const QString& url) {
  const qsizetype schemeEnd = url.indexOf(QLatin1String("://"));
  if (schemeEnd <= 0) return std::nullopt;
  ServerAddress address;
  address.scheme = url.left(schemeEnd).toLower();
  if (address.scheme != QLatin1String("http") && address.scheme != QLatin1String("https")) return std::nullopt;
  const qsizetype authorityStart = schemeEnd + 3;
  qsizetype authorityEnd = url.size();
  for (const QChar end : {u'/', u'?', u'#', u'&'}) {
    const qsizetype at = url.indexOf(end, authorityStart);
    if (at >= 0 && at < authorityEnd) authorityEnd = at;
  }
  QString authority = url.mid(authorityStart, authorityEnd - authorityStart);
  // Credentials in the address are not an address of a server.
  if (authority.contains(u'@')) return std::nullopt;
  QString portText;
  if (authority.startsWith(u'[')) {
    const qsizetype close = authority.indexOf(u']');
    if (close < 0) return std::nullopt;
    const QString inside = authority.mid(1, close - 1);
    for (const QChar c : inside) {
      if (!(c.isDigit() || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u':' || c == u'.')) {
        return std::nullopt;
      }
    }
    address.host = authority.left(close + 1);
    const QString rest = authority.mid(close + 1);
    if (!rest.isEmpty()) {
      if (!rest.startsWith(u':')) return std::nullopt;
      portText = rest.mid(1);
      address.explicitPort = true;
    }
  } else {
    const qsizetype colon = authority.indexOf(u':');
    if (colon >= 0) {
      portText = authority.mid(colon + 1);
      authority.truncate(colon);
      address.explicitPort = true;
    }
    for (const QChar c : authority) {
      if (!validHostCharacter(c)) return std::nullopt;
    }
    address.host = authority;
  }
  if (address.host.isEmpty() || address.host == QLatin1String("[]")) return std::nullopt;
  if (address.explicitPort) {
    if (portText.isEmpty() || portText.size() > 9) return std::nullopt;
    bool ok = false;
    address.port = portText.toLongLong(&ok);
    if (!ok || portText.front() == u'+' || portText.front() == u'-') return std::nullopt;
  } else {
    address.port = address.scheme == QLatin1String("https") ? 443 : 80;
  }
  const qsizetype question = url.indexOf(u'?', authorityEnd);
  if (question >= 0) {
    const qsizetype hash = url.indexOf(u'#', question);
    address.query = url.mid(question + 1, hash < 0 ? -1 : hash - question - 1);
  }
  return address;
}

std::optional<ServerAddress> serverAddressOf(const QString& text) {
  const qsizetype http = text.indexOf(QLatin1String("http"));
  return parseServerUrl(http >= 0 ? text.mid(http) : s("http://") + text);
}

QString parameterValue(const QString& text, const QString& key) {
  const QString marker = u'&' + key + u'=';
  const qsizetype at = text.indexOf(marker, 0, Qt::CaseInsensitive);
  if (at < 0) return {};
  const qsizetype start = at + marker.size();
  const qsizetype end = text.indexOf(u'&', start);
  return text.mid(start, end < 0 ? -1 : end - start).trimmed();
}

bool sameFingerprint(const QString& a, const QString& b) {
  const auto plain = [](const QString& value) {
    QString kept;
    for (const QChar c : value) {
      if (c != u':' && !c.isSpace()) kept += c.toLower();
    }
    return kept;
  };
  return plain(a) == plain(b);
}

std::optional<SetupCodeFields> readSetupText(const QString& plain) {
  const std::optional<ServerAddress> address = serverAddressOf(plain);
  if (!address) return std::nullopt;
  SetupCodeFields fields;
  fields.address = *address;
  fields.https = plain.contains(QLatin1String("https"));
  fields.name = parameterValue(plain, s("name"));
  fields.credential = parameterValue(plain, s("credential"));
  bool ok = false;
  const qint64 readerId = parameterValue(plain, s("readerid")).toLongLong(&ok);
  fields.readerId = ok ? readerId : -1;
  // The URL's own query holds the first parameter; a later one is found as any parameter.
  QString certificate;
  const QString query = address->query.section(u'&', 0, 0);
  if (query.section(u'=', 0, 0) == QLatin1String("server_certificate")) certificate = query.section(u'=', 1);
  if (certificate.isEmpty()) certificate = parameterValue(plain, s("server_certificate"));
  fields.expectedFingerprint = QUrl::fromPercentEncoding(certificate.toUtf8()).trimmed();
  return fields;
}

bool looksLikeProvisioningCode(const QString& text) {
  return text.startsWith(u'{') && text.contains(QLatin1String(kAdminExtras));
}

std::variant<ProvisioningCode, QString> readProvisioningCode(const QString& text) {
  const QString invalid = s("Invalid MDM QR code format");
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return invalid;
  const QJsonObject code = document.object();
  const QJsonValue extrasValue = code.value(QLatin1String(kAdminExtras));
  if (extrasValue.isUndefined() || extrasValue.isNull()) return s("Invalid MDM QR code: missing admin extras");
  if (!extrasValue.isObject()) return invalid;
  const QJsonObject extras = extrasValue.toObject();
  // Optional members, when present, must be text.
  const auto optionalText = [](const QJsonObject& object, const char* key, QString& into) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) return true;
    if (!value.isString()) return false;
    into = value.toString();
    return true;
  };
  ProvisioningCode read;
  QString unused;
  if (!optionalText(extras, "server_url", read.serverUrl) ||
      !optionalText(extras, "registration_token", read.registrationToken) ||
      !optionalText(extras, "server_certificate", read.serverCertificate) ||
      !optionalText(extras, "apk_version", unused) ||
      !optionalText(code, "android.app.extra.PROVISIONING_WIFI_SSID", read.wifiSsid) ||
      !optionalText(code, "android.app.extra.PROVISIONING_WIFI_PASSWORD", unused) ||
      !optionalText(code, "android.app.extra.PROVISIONING_WIFI_SECURITY_TYPE", unused) ||
      !optionalText(code, "android.app.extra.PROVISIONING_DEVICE_ADMIN_PACKAGE_DOWNLOAD_LOCATION", unused)) {
    return invalid;
  }
  if (read.serverUrl.isEmpty()) return s("Invalid MDM QR code: missing server URL");
  if (read.registrationToken.isEmpty()) return s("Invalid MDM QR code: missing registration token");
  return read;
}

std::optional<DeviceCredentials> credentialsFromApprovedPayload(const QJsonObject& payload, const QString& credential,
                                                                bool deviceOwner) {
  const auto textOf = [&payload](const char* key) {
    const QJsonValue value = payload.value(QLatin1String(key));
    if (value.isString()) return value.toString();
    if (value.isDouble()) return QString::number(value.toDouble(), 'g', 17);
    if (value.isBool()) return value.toBool() ? s("true") : s("false");
    return QString();
  };
  const QString serverUrl = textOf("server_url");
  const QString guid = textOf("device_guid");
  bool ok = false;
  qint64 readerId = textOf("reader_id").toLongLong(&ok);
  if (!ok) readerId = -1;
  if (serverUrl.isEmpty() || credential.isEmpty() || readerId <= 0 || guid.isEmpty()) return std::nullopt;
  const std::optional<ServerAddress> address = parseServerUrl(serverUrl);
  if (!address) return std::nullopt;
  const bool https = address->scheme == QLatin1String("https");
  const qint64 port = address->explicitPort ? address->port : (https ? 30001 : 30000);
  if (port < 1 || port > 65535) return std::nullopt;
  DeviceCredentials credentials;
  credentials.host = address->host;
  credentials.port = port;
  credentials.deviceName = guid;
  credentials.guid = guid;
  credentials.urlExtension = https ? s("https") : s("http");
  credentials.httpPort = https ? QString() : QString::number(port);
  credentials.httpsPort = https ? QString::number(port) : QString();
  credentials.readerId = readerId;
  credentials.deviceCredential = credential;
  credentials.isMdmDevice = deviceOwner;
  return credentials;
}

}  // namespace setup_codes

SetupFlowService& SetupFlowService::instance() {
  static SetupFlowService service;
  return service;
}

void SetupFlowService::setCollaborators(Collaborators collaborators) { collaborators_ = std::move(collaborators); }

void SetupFlowService::reset() { collaborators_ = {}; }

bool SetupFlowService::isDeviceOwner() const {
  return collaborators_.isDeviceOwner ? collaborators_.isDeviceOwner() : false;
}

QCoro::Task<std::optional<DeviceCredentials>> SetupFlowService::parseReaderDataFromQR(QString code, QString deviceGuid) {
  try {
    const QString payload = code.startsWith(QLatin1String(kSetupCodePrefix))
                                ? code.mid(qsizetype(sizeof kSetupCodePrefix) - 1)
                                : code;
    const QString plain = collaborators_.decipher ? collaborators_.decipher(payload)
                                                  : DeviceSetup::instance().decryptReaderSetupData(payload);
    if (plain.isEmpty()) {
      toast(s("Error parsing reader setup data"));
      co_return std::nullopt;
    }
    const std::optional<setup_codes::SetupCodeFields> fields = setup_codes::readSetupText(plain);
    if (!fields) {
      toast(AppLocalizations::translate("invalid_server_url"));
      co_return std::nullopt;
    }
    const QString host = fields->address.host;
    const qint64 port = fields->address.port;
    if (port < 1 || port > 65535) {
      toast(AppLocalizations::translate("invalid_http_https_port"));
      co_return std::nullopt;
    }

    if (fields->https) {
      const QString baseUrl = CertPinningHelper::buildBaseUrl(host, int(port));
      if (!fields->expectedFingerprint.isEmpty()) {
        QCoro::Task<std::optional<CertProbeResult>> probing = CertPinningHelper::probe(baseUrl);
        const std::optional<CertProbeResult> probe = co_await std::move(probing);
        const QString presented = probe ? probe->presentedSha1.trimmed() : QString();
        if (presented.isEmpty()) {
          toast(s("Unable to verify server certificate."));
          co_return std::nullopt;
        }
        if (!setup_codes::sameFingerprint(presented, fields->expectedFingerprint)) {
          toast(s("Server certificate mismatch."));
          co_return std::nullopt;
        }
        QCoro::Task<bool> pinning = CertPinningHelper::pin(baseUrl, fields->expectedFingerprint);
        if (!co_await std::move(pinning)) {
          toast(s("Server certificate not trusted."));
          co_return std::nullopt;
        }
      } else {
        QCoro::Task<bool> gate = CertPinningHelper::ensurePinnedAndOverride(host, int(port), true);
        if (!co_await std::move(gate)) {
          toast(s("Server certificate not trusted."));
          co_return std::nullopt;
        }
      }
    }

    // Kept only now that the server is the one the code names.
    PreferenceHelper& preferences = PreferenceHelper::instance();
    {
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
    credentials.httpPort = fields->https ? QString() : QString::number(port);
    credentials.httpsPort = fields->https ? QString::number(port) : QString();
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

QCoro::Task<void> SetupFlowService::handleMdmQr(QString text, SetupProgress progress) {
  Q_UNUSED(progress);  // the Wi-Fi step that shows it needs a device owner
  try {
    const std::variant<setup_codes::ProvisioningCode, QString> read = setup_codes::readProvisioningCode(text);
    if (const QString* refusal = std::get_if<QString>(&read)) {
      if (*refusal == QLatin1String("Invalid MDM QR code format")) {
        FileLogger::instance().warning(s("Failed to parse/handle MDM QR code: the code is not a valid provisioning object"));
      }
      toast(*refusal);
      co_return;
    }
    const setup_codes::ProvisioningCode code = std::get<setup_codes::ProvisioningCode>(read);
    // Joining the code's Wi-Fi network needs a device owner, which a desktop never is.

    const QString unverified = s("Unable to verify server certificate. Check network and try again.");
    const std::optional<setup_codes::ServerAddress> address = setup_codes::parseServerUrl(code.serverUrl);
    if (!address || address->port < 1 || address->port > 65535) {
      FileLogger::instance().warning(s("Failed to parse/handle MDM QR code: the server URL cannot be read"));
      toast(s("Invalid MDM QR code format"));
      co_return;
    }
    const bool https = address->scheme == QLatin1String("https");
    if (https && !address->explicitPort) {
      toast(s("Provisioning QR must include an explicit HTTPS port"));
      co_return;
    }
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
          if (presented.isEmpty()) {
            toast(unverified);
            co_return;
          }
          if (!setup_codes::sameFingerprint(presented, expected)) {
            mismatch = true;
          } else {
            QCoro::Task<bool> pinning = CertPinningHelper::pin(baseUrl, expected);
            if (!co_await std::move(pinning)) throw std::runtime_error("the pin was not stored");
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
      content.title = s("Certificate mismatch");
      content.message = s("The QR code's server certificate does not match what the server presented.\n"
                          "This QR may be out of date or you may be connecting to a different server.\n"
                          "Please verify the QR information or generate a new QR code.");
      content.textPositive = s("OK");
      QCoro::Task<DialogChoice> shown = UiServices::current().showDialog(content, false);
      co_await std::move(shown);
      co_return;
    }

    try {
      QCoro::Task<void> clearing = MdmService::instance().clearLastApprovalPayload();
      co_await std::move(clearing);
    } catch (...) {
      ErrorReportingService::instance().error(
          ReportedError(std::current_exception()), std::nullopt, s("mdm_setup"),
          s("Failed to clear approval payload — stale payloads could cause unexpected re-approval"));
    }
    DeviceHelper& device = DeviceHelper::instance();
    device.load();
    const QString guid = device.guid();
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
    FileLogger::instance().warning(s("Failed to parse/handle MDM QR code: ") + ReportedError(std::current_exception()).text);
    toast(s("Invalid MDM QR code format"));
  }
}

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
    QCoro::Task<void> handling = handleMdmQr(pending, std::move(progress));
    co_await std::move(handling);
  } catch (...) {
    qCWarning(lcSetupFlow).noquote() << "The pending provisioning text could not be handled";
  }
}

}  // namespace ktr
