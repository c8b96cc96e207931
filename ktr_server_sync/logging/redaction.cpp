#include "ktr_server_sync/logging/redaction.h"

#include <QRegularExpression>

namespace ktr {
namespace {

// Names whose values are secrets, wherever they appear: form and query fields, JSON members,
// header lines, XML elements, "name value" traces. Case does not matter and the word breaks are
// optional, so the names the reader reads in camel case ("deviceCredential", "setupKey") are
// covered as well, and so are the names that only end in one of them ("wifi_password",
// "KELTRIN_WIFI_PASSWORD", "X-Auth-Token", the dotted names of provisioning extras,
// "android.app.extra.PROVISIONING_WIFI_PASSWORD", and a name that starts with its separator,
// "_password", "..Password"). A version or a number after the name keeps it a secret's
// ("password_v2", "wifi.password.2"); any other word after it makes another name
// ("password_policy", "credential_check"). The bare "pass" takes no such start: "two-pass" is a
// word, not a field.
//
// Each part of a name has one way to be read (a run of letters and digits ends at a separator,
// the number's digits are taken whole), so a long name that is no secret's costs its length.
const QString kSecretNames = QStringLiteral(
    "(?:[a-z0-9]*[_.-])*(?:"
    "credential(?:s)?|credential[_-]?2|(?:reader|server[_-]?device|device)[_-]?credentials?|"
    "(?:(?:access|refresh|approval|registration|mdm[_-]?approval)[_-]?)?token|authorization|password|"
    "setup[_-]?password|mifare[_-]?key[_-]?[ab]|ondrel[_-]?key|board[_-]?key|secret|api[_-]?key|"
    "setup[_-]?key|digest[_-]?prefix)(?:[_.-]?v?[0-9]++)*+|pass|pass_[a-z_]+");

// A value quoted with escaped quotes, as a text inside JSON carries it: \"two words\".
const QString kEscapedQuoted = QStringLiteral("\\\\+\"[^\"\\n]*?\\\\+\"");

const QString kRedacted = QStringLiteral("<redacted>");

// %1 in `pattern` stands for the names, %2 for a value in escaped quotes.
QRegularExpression secretPattern(const char* pattern) {
  const QString text = QString::fromLatin1(pattern).replace(QStringLiteral("%1"), kSecretNames).replace(QStringLiteral("%2"), kEscapedQuoted);
  return QRegularExpression(text, QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
}

// A name written as a field name ("reader_credential", "setupKey") rather than as a word of a
// sentence ("password", and hyphenated words such as "top-secret").
bool isFieldName(QStringView name) {
  for (qsizetype i = 0; i < name.size(); ++i) {
    if (name[i] == u'_') return true;
    if (i > 0 && name[i - 1].isLower() && name[i].isUpper()) return true;
  }
  return false;
}

// Whether the word after a secret's name, with only a blank between them, is its value. After a
// field name it always is (a trace of a name and its value). After a word ("the password was
// rejected") only a quoted text or a word holding something besides letters is taken for a value,
// so that the sentence around it stays readable.
bool isBlankSeparatedValue(QStringView name, QStringView value, bool scheme) {
  if (scheme || isFieldName(name) || value.startsWith(u'"') || value.startsWith(u'\'')) return true;
  for (const QChar c : value) {
    if (!c.isLetter()) return true;
  }
  return false;
}

// "name value": the value follows the name after blanks on the same line, or after a linking
// word ("server password is S3CRET"). The name may stand in quotes, as a debug print of two texts
// writes them, or open a text ("{"message":"password S3CRET was rejected"}").
QString redactBlankSeparated(const QString& text) {
  static const QRegularExpression nameThenValue = secretPattern(
      "(?:^|(?<=[\\s(\\[{,;|\"']))([\"']?)(%1)\\1[ \\t]+(?:(?:is|was|are|were|now|equals|reads)[ \\t]+)?"
      "((?:Bearer|Basic)[ \\t]+)?"
      "(%2|\"[^\"\\n]*\"|'[^'\\n]*'|[^\\s\"'<>(),;=:\\\\](?:[^\\s\"'<>(),;\\\\]|\\\\(?!\"))*)");
  QString result;
  qsizetype copied = 0;
  QRegularExpressionMatchIterator matches = nameThenValue.globalMatch(text);
  while (matches.hasNext()) {
    const QRegularExpressionMatch match = matches.next();
    if (!isBlankSeparatedValue(match.capturedView(2), match.capturedView(4), match.hasCaptured(3))) continue;
    result += QStringView(text).mid(copied, match.capturedStart(4) - copied);
    result += kRedacted;
    copied = match.capturedEnd(4);
  }
  if (copied == 0) return text;
  result += QStringView(text).mid(copied);
  return result;
}

}  // namespace

QString redactSecrets(const QString& text) {
  // A JSON member, also written "name" = "value"; an array of values goes as a whole.
  static const QRegularExpression jsonMember = secretPattern(
      "(\"(?:%1)\"\\s*[:=]\\s*)(\"(?:[^\"\\\\]|\\\\.)*\"|\\[(?:\"(?:[^\"\\\\]|\\\\.)*\"|[^\\]\"])*\\]|[^,}\\s]+)");
  // The same with single quotes: 'name': 'value', 'name' = 'value', 'name': ['a', 'b'].
  static const QRegularExpression quotedMember = secretPattern(
      "('(?:%1)'[ \\t]*[:=][ \\t]*)('(?:[^'\\\\\\n]|\\\\.)*'|\"(?:[^\"\\\\\\n]|\\\\.)*\"|"
      "\\[(?:'(?:[^'\\\\\\n]|\\\\.)*'|\"(?:[^\"\\\\\\n]|\\\\.)*\"|[^\\]'\"\\n])*\\]|[^,})\\s]+)");
  // JSON carried as a text inside JSON (a payload logged within a report): its quotes are escaped
  // once or more, each level by the same run of backslashes; an array goes whole.
  static const QRegularExpression escapedJsonMember =
      secretPattern("((\\\\+)\"(?:%1)\\2\"\\s*:\\s*)(\\2\".*?(?<!\\\\)\\2\"|\\[[^\\]\\n]*\\]|[^,}\\s\\\\]+)");
  // "name: value" on one line, the value quoted or not, also at the start of a quoted text.
  static const QRegularExpression header = secretPattern(
      "(^|[\\s{,;(\\[\"])((?:%1)[ \\t]*:[ \\t]*)(?:(?:Bearer|Basic)\\s+)?(?:%2|\"[^\"\\n]*\"|'[^'\\n]*'|[^\\s,;}\"]+)");
  // An Authorization header whose scheme carries parameters (Digest's response="…") goes whole:
  // the scheme, then a token68 or the list of name=value parameters.
  static const QRegularExpression authorization(
      QStringLiteral(R"re((^|[\s{,;(\["])((?:[a-z0-9]+-)*authorization[ \t]*:[ \t]*))re"
                     R"re([!#$%&'*+.^_`|~0-9a-z-]+(?:[ \t]+(?:[!#$%&'*+.^_`|~0-9a-z-]+[ \t]*=[ \t]*(?:"(?:[^"\\\n]|\\.)*"|[^\s,"]*))re"
                     R"re((?:[ \t]*,[ \t]*[!#$%&'*+.^_`|~0-9a-z-]+[ \t]*=[ \t]*(?:"(?:[^"\\\n]|\\.)*"|[^\s,"]*))*|[a-z0-9._~+/-]+=*))?)re"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
  // The password in a URL's user information: scheme://user:password@host.
  static const QRegularExpression userInfo(QStringLiteral(R"re(\b([a-z][a-z0-9+.-]*://[^\s/?#@:"'<>]*:)[^\s/?#@"'<>]*(?=@))re"),
                                           QRegularExpression::CaseInsensitiveOption);
  // Qt's debug print of a map or a pair: ("name", QVariant(QString, "value")) or ("name", "value").
  static const QRegularExpression debugPrint = secretPattern(
      R"re((\(\s*"(?:%1)"\s*,\s*(?:QVariant\(\s*[a-z0-9_:<>]+\s*,\s*)?)("(?:[^"\\]|\\.)*"|[^\s)"]+))re");
  // "name=value", also written "name = value", the value quoted or not.
  static const QRegularExpression field = secretPattern(
      "(^|[?&\\s;,\"'(])((?:%1)[ \\t]*=[ \\t]*)(?:%2|\"[^\"\\n]*\"|'[^'\\n]*'|[^&\\s\"',;)}]*)");
  // A field inside a URL that is itself a parameter: "=" written "%3D" (or "%253D" when encoded
  // twice, "%25253D" three times, ...); its value ends at the encoded "&". The name starts where a
  // run of name characters does: a start inside the run would read the rest of it again.
  static const QRegularExpression encodedField =
      secretPattern("((?:^|[^a-z0-9_.-]|%(?:25)*[0-9a-f]{2})(?:%1)%(?:25)*3D)(?:(?!%(?:25)*26)[^&\\s\"',;)<>])*");
  // <name>value</name>, the element possibly with attributes.
  static const QRegularExpression xmlElement = secretPattern("(<(%1)(?:\\s[^<>]*)?>)[^<]*(</\\2\\s*>)");
  // A setup code holds the device credential, enciphered with a key every reader shares.
  static const QRegularExpression setupCode(QStringLiteral("(KTRSETUP=)[^\\s\"',;)<>\\\\]*"),
                                            QRegularExpression::CaseInsensitiveOption);

  QString result = text;
  result.replace(jsonMember, QStringLiteral("\\1\"") + kRedacted + QStringLiteral("\""));
  result.replace(quotedMember, QStringLiteral("\\1'") + kRedacted + QStringLiteral("'"));
  result.replace(escapedJsonMember, QStringLiteral("\\1\\2\"") + kRedacted + QStringLiteral("\\2\""));
  result.replace(debugPrint, QStringLiteral("\\1\"") + kRedacted + QStringLiteral("\""));
  result.replace(authorization, QStringLiteral("\\1\\2") + kRedacted);
  result.replace(header, QStringLiteral("\\1\\2") + kRedacted);
  result.replace(field, QStringLiteral("\\1\\2") + kRedacted);
  result.replace(encodedField, QStringLiteral("\\1") + kRedacted);
  result.replace(xmlElement, QStringLiteral("\\1") + kRedacted + QStringLiteral("\\3"));
  result.replace(setupCode, QStringLiteral("\\1") + kRedacted);
  result.replace(userInfo, QStringLiteral("\\1") + kRedacted);
  return redactBlankSeparated(result);
}

}  // namespace ktr
