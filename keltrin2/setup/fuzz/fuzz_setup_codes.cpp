// Any text a reader being set up could be shown or handed, through every reading of a code: the
// plain text of a setup code, a provisioning code, an approved enrolment's payload and a server
// URL, a setup code's enciphered payload, and the approval message that ends a managed device's
// enrolment. The readers' promises are checked, so a wrong result fails as surely as a crash: an
// address has a scheme the reader speaks and a host it can put in a URL, a parameter value is
// trimmed and ends at the next "&", a provisioning code names its server and token, an approved
// enrolment connects to a real port, a deciphered setup text is kept only whole and readable, and
// an approval message is read or refused as its form says.

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "keltrin2/mdm/approval_message_text.h"
#include "keltrin2/setup/setup_codes.h"
#include "ktr_server_sync/server/setup_code_cipher.h"
#include "tools/sim_server/setup_code.h"

namespace {

namespace codes = ktr::setup_codes;
namespace cipher = ktr::setup_code_cipher;

// The fuzz target's own setup key: any key will do, as long as both sides use it.
const QString kSetupKey = QStringLiteral("f0e1d2c3b4a5968778695a4b3c2d1e0f");

void require(bool condition) {
  if (!condition) std::abort();
}

bool hostCharacter(QChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
         c == u'-' || c == u'_';
}

void checkAddress(const codes::ServerAddress& address) {
  require(address.scheme == QLatin1String("http") || address.scheme == QLatin1String("https"));
  require(!address.host.isEmpty());
  if (address.host.startsWith(u'[')) {
    require(address.host.endsWith(u']') && address.host.size() > 2);
    for (const QChar c : address.host.mid(1, address.host.size() - 2)) {
      require(c.isDigit() || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u':' || c == u'.');
    }
  } else {
    for (const QChar c : address.host) require(hostCharacter(c));
  }
  if (address.explicitPort) {
    require(address.port >= 0 && address.port <= 999999999);
  } else {
    require(address.port == (address.scheme == QLatin1String("https") ? 443 : 80));
  }
}

void checkParameter(const QString& value) { require(value == value.trimmed() && !value.contains(u'&')); }

// A deciphered payload gives its text or the reason it failed, never both.
void checkDeciphered(const cipher::Deciphered& result) {
  require(result.keyProblem.isEmpty());
  require(result.text.isEmpty() || result.failure.isEmpty());
}

// An approval message: nothing for a blank text, a refusal with the parser's complaint only for a
// text that opens as JSON, otherwise the message, whose texts are never empty.
void checkApproval(const QString& text) {
  QString unreadable;
  const std::optional<ktr::ApprovalMessage> message =
      ktr::ApprovalMessage::read(text, QStringLiteral("fallback-guid"), &unreadable);
  const QString trimmed = text.trimmed();
  if (!message) {
    require(trimmed.isEmpty() == unreadable.isEmpty());
    require(trimmed.isEmpty() || trimmed.startsWith(u'{'));
    return;
  }
  require(unreadable.isEmpty());
  require(message->guid && !message->guid->isEmpty());
  for (const auto& member : {message->credential, message->denialReason}) require(!member || !member->isEmpty());
  const std::optional<ktr::ApprovalMessage> withoutGuid = ktr::ApprovalMessage::read(text, std::nullopt);
  require(withoutGuid.has_value());
  require(!withoutGuid->guid || !withoutGuid->guid->isEmpty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  if (const auto address = codes::parseServerUrl(text)) checkAddress(*address);
  if (const auto address = codes::serverAddressOf(text)) checkAddress(*address);

  // The plain text of a setup code.
  if (const auto fields = codes::readSetupText(text)) {
    checkAddress(fields->address);
    require(fields->https == text.contains(QLatin1String("https")));
    checkParameter(fields->name);
    checkParameter(fields->credential);
    require(fields->expectedFingerprint == fields->expectedFingerprint.trimmed());
  }
  checkParameter(codes::parameterValue(text, QStringLiteral("credential")));

  // A provisioning code, refused with the key of one of its fixed messages or read with server and token.
  const std::variant<codes::ProvisioningCode, QString> provisioning = codes::readProvisioningCode(text);
  if (const auto* code = std::get_if<codes::ProvisioningCode>(&provisioning)) {
    require(!code->serverUrl.isEmpty() && !code->registrationToken.isEmpty());
  } else {
    const QString& refusal = std::get<QString>(provisioning);
    require(refusal == QLatin1String("invalid_mdm_qr_code_format") ||
            refusal == QLatin1String("invalid_mdm_qr_missing_admin_extras") ||
            refusal == QLatin1String("invalid_mdm_qr_missing_server_url") ||
            refusal == QLatin1String("invalid_mdm_qr_missing_registration_token"));
  }

  // An approved enrolment's payload.
  const QJsonDocument payload = QJsonDocument::fromJson(text.toUtf8());
  if (payload.isObject()) {
    for (const bool deviceOwner : {false, true}) {
      if (const auto credentials = codes::credentialsFromApprovedPayload(payload.object(), QStringLiteral("c"), deviceOwner)) {
        require(credentials->port >= 1 && credentials->port <= 65535);
        require(credentials->readerId && *credentials->readerId > 0);
        require(!credentials->host.isEmpty() && !credentials->guid.isEmpty());
        require(credentials->isMdmDevice == deviceOwner);
        require(credentials->urlExtension == QLatin1String("http") || credentials->urlExtension == QLatin1String("https"));
      }
    }
  }

  // The text as a setup code's payload, and the text enciphered as the server enciphers it: it
  // always deciphers, and comes back whole.
  checkDeciphered(cipher::decipher(text, kSetupKey));
  const QString code = keltrin::sim::makeSetupCode(text, kSetupKey);
  require(code.startsWith(QLatin1String("KTRSETUP=")));
  const cipher::Deciphered roundTrip = cipher::decipher(code.mid(9), kSetupKey);
  checkDeciphered(roundTrip);
  require(roundTrip.failure.isEmpty());
  require(roundTrip.text == text);
  if (!roundTrip.text.isEmpty()) {
    if (const auto fields = codes::readSetupText(roundTrip.text)) checkAddress(fields->address);
  }

  checkApproval(text);

  // Fingerprints: the same text matches itself, and the comparison does not depend on the order.
  const QString first = text.left(text.size() / 2);
  const QString second = text.mid(text.size() / 2);
  require(codes::sameFingerprint(text, text));
  require(codes::sameFingerprint(first, second) == codes::sameFingerprint(second, first));
  return 0;
}
