/*
 * Reads the text of scanned setup and provisioning codes, and the payload of an approved
 * enrolment, into plain structs without touching network, storage or screen. parseServerUrl is the
 * base: setup text reaches it through serverAddressOf, which can supply a missing scheme, while an
 * approved payload hands it the URL as it stands. A provisioning code goes through a JSON reader
 * that checks member types and returns either the members or a message key, leaving its server URL
 * unparsed. No state is kept between calls, so the functions can be called in any order.
 */
#include "keltrin2/setup/setup_codes.h"

#include "keltrin2/localization/app_localizations.h"
#include "ktr_server_sync/helpers/text_literal.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QUrl>

namespace ktr {
namespace {

constexpr char kAdminExtras[] = "android.app.extra.PROVISIONING_ADMIN_EXTRAS_BUNDLE";

bool validHostCharacter(QChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
         c == u'-' || c == u'_';
}

}  // namespace

namespace setup_codes {

std::optional<ServerAddress> parseServerUrl(const QString& url) {
  const qsizetype schemeEnd = url.indexOf(QLatin1String("://"));
  // Refuses both a missing "://" (-1) and an empty scheme in front of it (0).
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
  // A bracketed address is split at "]", since its own colons would otherwise be taken for the
  // port separator. "[fe80::1]:8443" gives the host "[fe80::1]", brackets kept, and the port text
  // "8443".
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
      // Only a port may follow the bracket, so "[::1]x" is refused.
      if (!rest.startsWith(u':')) return std::nullopt;
      portText = rest.mid(1);
      address.explicitPort = true;
    }
  } else {
    const qsizetype colon = authority.indexOf(u':');
    if (colon >= 0) {
      portText = authority.mid(colon + 1);
      authority.truncate(colon);
      // Set even when nothing follows the colon, so that "srv:" fails the port check below instead
      // of silently getting the default port. A second colon stays in the port text and fails
      // there as well.
      address.explicitPort = true;
    }
    for (const QChar c : authority) {
      if (!validHostCharacter(c)) return std::nullopt;
    }
    address.host = authority;
  }
  if (address.host.isEmpty() || address.host == QLatin1String("[]")) return std::nullopt;
  if (address.explicitPort) {
    // Digits only: the number reader would also take blanks around a sign.
    if (portText.isEmpty() || portText.size() > 9) return std::nullopt;
    for (const QChar c : portText) {
      if (c < u'0' || c > u'9') return std::nullopt;
    }
    // Cannot overflow, as at most nine digits get here. The range is left to the callers: 0 and
    // 70000 both pass, so a caller has to check 1 to 65535 before using the port.
    address.port = portText.toLongLong();
  } else {
    address.port = address.scheme == QLatin1String("https") ? 443 : 80;
  }
  // The search starts where the authority ended, so the path is skipped; a "#" after the "?" ends
  // the query, otherwise it runs to the end of the text.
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
  // The leading "&" keeps "name" from matching inside "&username=". It also means that a parameter
  // directly after "?" is not found here, which readSetupText makes up for with the certificate.
  // The first match wins.
  const QString marker = u'&' + key + u'=';
  const qsizetype at = text.indexOf(marker, 0, Qt::CaseInsensitive);
  if (at < 0) return {};
  const qsizetype start = at + marker.size();
  const qsizetype end = text.indexOf(u'&', start);
  return text.mid(start, end < 0 ? -1 : end - start).trimmed();
}

bool sameFingerprint(const QString& a, const QString& b) {
  // Reduces "AB:CD 12" to "abcd12" before comparing. Two empty values come out equal, so callers
  // must rule out an empty fingerprint first, as both certificate checks in the setup flow do.
  const auto plain = [](const QString& value) {
    QString kept;
    for (const QChar c : value) {
      if (c != u':' && !c.isSpace()) kept += c.toLower();
    }
    return kept;
  };
  return plain(a) == plain(b);
}

// Only an unreadable address makes the whole text fail. Absent parameters leave empty strings, or
// -1 for the reader id, and judging those is up to the caller.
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
  // The conversion also fails on empty text and on overflow, so those give -1 too.
  fields.readerId = ok ? readerId : -1;
  // The URL's own query holds the first parameter; a later one is found as any parameter.
  QString certificate;
  const QString query = address->query.section(u'&', 0, 0);
  // For "?server_certificate=AB%3ACD&name=x" the first part is "server_certificate=AB%3ACD" and
  // the value "AB%3ACD". Everything after the first "=" is kept, so a further "=" in the value
  // survives.
  if (query.section(u'=', 0, 0) == QLatin1String("server_certificate")) certificate = query.section(u'=', 1);
  if (certificate.isEmpty()) certificate = parameterValue(plain, s("server_certificate"));
  // Decoded only after the cutting, so an encoded "&" (%26) in the value cannot end it early;
  // "AB%3ACD" becomes "AB:CD".
  fields.expectedFingerprint = QUrl::fromPercentEncoding(certificate.toUtf8()).trimmed();
  return fields;
}

// A cheap text test without parsing, so a match may still be refused by readProvisioningCode. The
// brace must be the very first character; leading white space makes the answer false.
bool looksLikeProvisioningCode(const QString& text) {
  return text.startsWith(u'{') && text.contains(QLatin1String(kAdminExtras));
}

std::variant<ProvisioningCode, QString> readProvisioningCode(const QString& text) {
  const QString invalid = textKey("invalid_mdm_qr_code_format");
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return invalid;
  const QJsonObject code = document.object();
  const QJsonValue extrasValue = code.value(QLatin1String(kAdminExtras));
  // An absent or null bundle gets its own message key, while one of the wrong type counts as a
  // malformed code.
  if (extrasValue.isUndefined() || extrasValue.isNull()) return textKey("invalid_mdm_qr_missing_admin_extras");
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
  // Takes the members that are checked for their type but not passed on. A number in
  // "apk_version", for example, refuses the whole code.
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
  // An absent member left its field empty, so absent, null and empty text all end in the same
  // message.
  if (read.serverUrl.isEmpty()) return textKey("invalid_mdm_qr_missing_server_url");
  if (read.registrationToken.isEmpty()) return textKey("invalid_mdm_qr_missing_registration_token");
  return read;
}

std::optional<DeviceCredentials> credentialsFromApprovedPayload(const QJsonObject& payload, const QString& credential,
                                                                bool deviceOwner) {
  // Lets a member be text, number or boolean, so a reader_id of 42 and one of "42" read the same.
  // A fraction such as 12.5 becomes "12.5", which the whole-number conversion then refuses.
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
  // Just one of the two port texts is filled, the one that matches the scheme; the other stays
  // empty.
  credentials.httpPort = https ? QString() : QString::number(port);
  credentials.httpsPort = https ? QString::number(port) : QString();
  credentials.readerId = readerId;
  credentials.deviceCredential = credential;
  credentials.isMdmDevice = deviceOwner;
  return credentials;
}

}  // namespace setup_codes

}  // namespace ktr
