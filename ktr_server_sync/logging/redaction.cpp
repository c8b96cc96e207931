#include "ktr_server_sync/logging/redaction.h"

#include <QRegularExpression>

namespace ktr {
namespace {

// Names whose values are secrets, wherever they appear: form and query fields, JSON members,
// header lines. Case does not matter and the word breaks are optional, so the names the reader
// reads in camel case ("deviceCredential", "registrationToken") are covered as well.
const QString kSecretNames = QStringLiteral(
    "credential(?:s)?|credential[_-]?2|(?:reader|server[_-]?device|device)[_-]?credentials?|"
    "(?:(?:access|refresh|approval|registration|mdm[_-]?approval)[_-]?)?token|authorization|password|"
    "setup[_-]?password|pass|pass_[a-z_]+|mifare[_-]?key[_-]?[ab]|ondrel[_-]?key|board[_-]?key|secret|api[_-]?key");

const QString kRedacted = QStringLiteral("<redacted>");

}  // namespace

QString redactSecrets(const QString& text) {
  static const QRegularExpression jsonMember(
      QStringLiteral("(\"(?:%1)\"\\s*:\\s*)(\"(?:[^\"\\\\]|\\\\.)*\"|[^,}\\s]+)").arg(kSecretNames),
      QRegularExpression::CaseInsensitiveOption);
  // JSON carried as a text inside JSON (a payload logged within a report): its quotes are escaped
  // once or more, each level by the same run of backslashes.
  static const QRegularExpression escapedJsonMember(
      QStringLiteral("((\\\\+)\"(?:%1)\\2\"\\s*:\\s*)(\\2\".*?(?<!\\\\)\\2\"|[^,}\\s\\\\]+)").arg(kSecretNames),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression header(
      QStringLiteral("(^|[\\s{,;])((?:%1)\\s*:\\s*)(?:(?:Bearer|Basic)\\s+)?[^\\s,;}\"]+").arg(kSecretNames),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
  // "name=value", also written "name = value", the value quoted or not.
  static const QRegularExpression field(
      QStringLiteral("(^|[?&\\s;,\"'(])((?:%1)\\s*=\\s*)(?:\"[^\"]*\"|'[^']*'|[^&\\s\"',;)]*)").arg(kSecretNames),
      QRegularExpression::CaseInsensitiveOption);
  // A setup code holds the device credential, enciphered with a key every reader shares.
  static const QRegularExpression setupCode(QStringLiteral("(KTRSETUP=)[^\\s\"',;)<>\\\\]*"),
                                            QRegularExpression::CaseInsensitiveOption);

  QString result = text;
  result.replace(jsonMember, QStringLiteral("\\1\"") + kRedacted + QStringLiteral("\""));
  result.replace(escapedJsonMember, QStringLiteral("\\1\\2\"") + kRedacted + QStringLiteral("\\2\""));
  result.replace(header, QStringLiteral("\\1\\2") + kRedacted);
  result.replace(field, QStringLiteral("\\1\\2") + kRedacted);
  result.replace(setupCode, QStringLiteral("\\1") + kRedacted);
  return result;
}

}  // namespace ktr
