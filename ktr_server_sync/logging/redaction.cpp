#include "ktr_server_sync/logging/redaction.h"

#include <QRegularExpression>

namespace ktr {
namespace {

// Names whose values are secrets, wherever they appear: form and query fields, JSON members,
// header lines.
const QString kSecretNames = QStringLiteral(
    "credential(?:s)?|credential[_-]2|reader_credential|server_device_credentials|device_credential|"
    "(?:access_|refresh_|approval_|registration_|mdm_approval_)?token|authorization|password|setup_password|"
    "pass|pass_[a-z_]+|mifare_key_[ab]|ondrel_key|board_key|secret|api[_-]?key");

const QString kRedacted = QStringLiteral("<redacted>");

}  // namespace

QString redactSecrets(const QString& text) {
  static const QRegularExpression jsonMember(
      QStringLiteral("(\"(?:%1)\"\\s*:\\s*)(\"(?:[^\"\\\\]|\\\\.)*\"|[^,}\\s]+)").arg(kSecretNames),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression header(
      QStringLiteral("(^|[\\s{,;])((?:%1)\\s*:\\s*)(?:(?:Bearer|Basic)\\s+)?[^\\s,;}\"]+").arg(kSecretNames),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
  static const QRegularExpression field(
      QStringLiteral("(^|[?&\\s;,\"'(])((?:%1)=)[^&\\s\"',;)]*").arg(kSecretNames), QRegularExpression::CaseInsensitiveOption);

  QString result = text;
  result.replace(jsonMember, QStringLiteral("\\1\"") + kRedacted + QStringLiteral("\""));
  result.replace(header, QStringLiteral("\\1\\2") + kRedacted);
  result.replace(field, QStringLiteral("\\1\\2") + kRedacted);
  return result;
}

}  // namespace ktr
