#include "ktr_server_sync/logging/redaction.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

namespace ktr {
namespace {

// --- Which names are a secret's ----------------------------------------------------------------
//
// A name is a secret's when one of its words is a secret word. Words are split at every character
// that is neither a letter nor a digit ("wifi_password", "X-Auth-Token",
// "android.app.extra.PROVISIONING_WIFI_PASSWORD"), where a small letter meets a capital
// ("adminPassword"), before the capital that starts a word after a run of capitals
// ("XAuthToken"), and where letters meet digits ("password2"). Case does not matter. A word that
// only holds one as part of another word ("passenger", "passport", "bypass") is none, nor are
// "SSID" or "SECURITY". A harmless name that holds a secret word ("password_policy") loses its
// value too: a diagnostic can do without it, while a kept secret cannot be taken back.

QStringList wordsOf(QStringView name) {
  QStringList words;
  QString word;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const QChar c = name[i];
    if (!c.isLetterOrNumber()) {
      if (!word.isEmpty()) words << std::exchange(word, QString());
      continue;
    }
    if (!word.isEmpty()) {
      const QChar previous = name[i - 1];
      const bool hump = previous.isLower() && c.isUpper();
      const bool afterCapitals = previous.isUpper() && c.isUpper() && i + 1 < name.size() && name[i + 1].isLower();
      if (hump || afterCapitals || previous.isLetter() != c.isLetter()) words << std::exchange(word, QString());
    }
    word += c.toLower();
  }
  if (!word.isEmpty()) words << word;
  return words;
}

// The word without its plural's "s".
QStringView singular(QStringView word) {
  return word.endsWith(u's') ? word.chopped(1) : word;
}

bool isSecretWord(QStringView word) {
  static const char* const kWords[] = {"password", "passwd",     "pwd",  "passphrase",   "token",
                                       "secret",   "credential", "cred", "authorization"};
  // A name written as one word of small letters ("wifipassword", "accesstoken") ends in one.
  static const char* const kEndings[] = {"password", "passwd", "passphrase", "token", "secret", "credential"};
  const QStringView one = singular(word);
  for (const char* name : kWords) {
    if (word == QLatin1String(name) || one == QLatin1String(name)) return true;
  }
  for (const char* ending : kEndings) {
    if (one.endsWith(QLatin1String(ending))) return true;
  }
  return false;
}

// Keys named by two words, written apart or together: each word alone is ordinary ("key",
// "setup", "prefix").
bool isSecretPair(QStringView joined) {
  static const char* const kPairs[] = {"apikey",    "privatekey", "setupkey",    "boardkey",
                                       "ondrelkey", "mifarekey",  "digestprefix"};
  const QStringView one = singular(joined);
  for (const char* pair : kPairs) {
    if (joined == QLatin1String(pair) || one == QLatin1String(pair)) return true;
  }
  return false;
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

bool isSecretName(QStringView name) {
  const QStringList words = wordsOf(name);
  for (qsizetype i = 0; i < words.size(); ++i) {
    if (isSecretWord(words[i]) || isSecretPair(words[i])) return true;
    if (i + 1 < words.size() && isSecretPair(QString(words[i] + words[i + 1]))) return true;
    // The enrolment form's "pass", and "pass_settings", "db.pass", "dbPass"; but "two-pass" is a
    // word of a sentence, not a field.
    if (words[i] == QLatin1String("pass") && (words.size() == 1 || isFieldName(name) || name.contains(u'.'))) {
      return true;
    }
  }
  return false;
}

// What every secret name holds somewhere, looked for before a name is split into words: a
// run of name characters without any of these is passed over at once.
const QString kStems = QStringLiteral("(?:pass|pwd|token|secret|cred|authorization|key|prefix)");

// In `pattern`, {name} stands for a run of name characters that holds a secret's stem (it ends in
// a letter or a digit: a sentence's "password." is no name), {quotedName} for the characters of a
// quoted name that hold one, and {escaped} for a value in escaped quotes (\"two words\", as a text
// inside JSON carries it).
QRegularExpression secretPattern(const char* pattern) {
  const QString text =
      QString::fromLatin1(pattern)
          .replace(QStringLiteral("{name}"),
                   QStringLiteral("(?=[a-z0-9_.-]*?%1)[a-z0-9_.-]++(?<=[a-z0-9_])").arg(kStems))
          .replace(QStringLiteral("{quotedName}"), QStringLiteral("(?=[^\"'\\\\\\n]*?%1)[^\"'\\\\\\n]*+").arg(kStems))
          .replace(QStringLiteral("{escaped}"), QStringLiteral("\\\\+\"[^\"\\n]*?\\\\+\""));
  return QRegularExpression(text, QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
}

const QString kRedacted = QStringLiteral("<redacted>");

// --- Where a value ends --------------------------------------------------------------------------
//
// A value that opens a text, a list or an object goes as a whole, however deep it is nested; a
// value left open runs to the end of the text. Every scan moves forward only, so a long text costs
// its length.

// How the texts inside a value are quoted.
struct Quoting {
  // The backslashes before each quote of a text at this depth of escaping: 0 for JSON, 1 for JSON
  // carried as a text inside JSON, and so on.
  int level = 0;
  bool singleQuotes = false;
};

// The number of backslashes from `at` on.
qsizetype backslashesAt(QStringView text, qsizetype at) {
  qsizetype end = at;
  while (end < text.size() && text[end] == u'\\') ++end;
  return end - at;
}

// Where a quote of this quoting opens at `at`: its length, or 0.
qsizetype quoteAt(QStringView text, qsizetype at, const Quoting& quoting) {
  if (quoting.level == 0) {
    return text[at] == u'"' || (quoting.singleQuotes && text[at] == u'\'') ? 1 : 0;
  }
  if (at > 0 && text[at - 1] == u'\\') return 0;
  const qsizetype run = backslashesAt(text, at);
  return run == quoting.level && at + run < text.size() && text[at + run] == u'"' ? run + 1 : 0;
}

// After the text whose opening quote of `quoteLength` characters stands at `at`.
qsizetype quotedEnd(QStringView text, qsizetype at, qsizetype quoteLength, const Quoting& quoting) {
  if (quoting.level == 0) {
    const QChar quote = text[at];
    for (qsizetype i = at + 1; i < text.size(); ++i) {
      if (text[i] == u'\\') {
        ++i;
      } else if (text[i] == quote) {
        return i + 1;
      }
    }
    return text.size();
  }
  for (qsizetype i = at + quoteLength; i < text.size();) {
    const qsizetype run = backslashesAt(text, i);
    if (run == 0) {
      ++i;
    } else if (run == quoting.level && i + run < text.size() && text[i + run] == u'"') {
      return i + run + 1;
    } else {
      i += run + 1;
    }
  }
  return text.size();
}

// After the bracket that closes the one at `at`, the brackets inside texts not counted. Inside
// escaped JSON a quote with fewer backslashes ends the text that carries it, and the value there.
qsizetype bracketedEnd(QStringView text, qsizetype at, const Quoting& quoting) {
  qsizetype depth = 0;
  for (qsizetype i = at; i < text.size();) {
    if (const qsizetype quote = quoteAt(text, i, quoting)) {
      i = quotedEnd(text, i, quote, quoting);
      continue;
    }
    if (quoting.level > 0 && text[i] == u'\\') {
      const qsizetype run = backslashesAt(text, i);
      if (run < quoting.level && i + run < text.size() && text[i + run] == u'"') return i;
      i += run + 1;
      continue;
    }
    const QChar c = text[i];
    if (c == u'{' || c == u'[' || c == u'(') {
      ++depth;
    } else if (c == u'}' || c == u']' || c == u')') {
      if (--depth == 0) return i + 1;
    }
    ++i;
  }
  return text.size();
}

bool opensBrackets(QStringView text, qsizetype at) {
  return at < text.size() && (text[at] == u'{' || text[at] == u'[');
}

// Where the value that starts at `at` ends: a quoted text, a list or an object whole, otherwise
// the characters up to one of `stops` (the value's own end in the form around it). `at` when
// there is no value.
qsizetype valueEnd(QStringView text, qsizetype at, const Quoting& quoting, QStringView stops) {
  if (at >= text.size()) return at;
  if (const qsizetype quote = quoteAt(text, at, quoting)) return quotedEnd(text, at, quote, quoting);
  if (opensBrackets(text, at)) return bracketedEnd(text, at, quoting);
  qsizetype end = at;
  while (end < text.size() && !text[end].isSpace() && !stops.contains(text[end])) ++end;
  return end;
}

// --- Finding names and replacing their values ----------------------------------------------------

struct Cut {
  qsizetype from;
  qsizetype to;
  QString with;
};

// Calls `cut` for every match of `pattern` in `text` whose group `nameGroup` is a secret's name,
// from left to right, and replaces what it names. The search goes on after the value replaced,
// or after the name when nothing was: a value that was not a secret's may hold a name that is.
// The text is free of lone surrogates (see redactSecrets), so the matcher need not check it each
// time it starts again.
QString redactEach(const QString& text, const QRegularExpression& pattern, int nameGroup,
                   const std::function<std::optional<Cut>(const QRegularExpressionMatch&)>& cut) {
  QString result;
  qsizetype copied = 0;
  for (qsizetype at = 0; at < text.size();) {
    const QRegularExpressionMatch match =
        pattern.match(text, at, QRegularExpression::NormalMatch, QRegularExpression::DontCheckSubjectStringMatchOption);
    if (!match.hasMatch()) break;
    std::optional<Cut> done;
    if (isSecretName(match.capturedView(nameGroup))) done = cut(match);
    if (done && done->from >= copied) {
      result += QStringView(text).mid(copied, done->from - copied);
      result += done->with;
      copied = done->to;
      at = std::max(done->to, match.capturedStart(0) + 1);
    } else {
      at = std::max(match.capturedEnd(nameGroup), match.capturedStart(0) + 1);
    }
  }
  if (copied == 0) return text;
  result += QStringView(text).mid(copied);
  return result;
}

// A member of JSON or of something like it: its value, whatever its shape, becomes one quoted
// text. The value starts where the match ends.
QString redactMembers(const QString& text, const QRegularExpression& pattern, const Quoting& quoting, QStringView stops,
                      const std::function<QString(const QRegularExpressionMatch&)>& quoted) {
  return redactEach(text, pattern, 2, [&](const QRegularExpressionMatch& match) -> std::optional<Cut> {
    const qsizetype start = match.capturedEnd(0);
    const qsizetype end = valueEnd(text, start, quoting, stops);
    if (end == start) return std::nullopt;
    return Cut{start, end, quoted(match)};
  });
}

// A value that follows its name: a list or an object whole, otherwise what `value` matches there.
std::optional<Cut> valueAfter(const QString& text, qsizetype start, const QRegularExpression& value) {
  if (opensBrackets(text, start)) return Cut{start, bracketedEnd(text, start, Quoting{0, true}), kRedacted};
  const QRegularExpressionMatch match = value.match(
      text, start, QRegularExpression::NormalMatch,
      QRegularExpression::AnchorAtOffsetMatchOption | QRegularExpression::DontCheckSubjectStringMatchOption);
  if (!match.hasMatch()) return std::nullopt;
  return Cut{start, match.capturedEnd(0), kRedacted};
}

QString redactXmlElements(const QString& text) {
  // <name>value</name>, the element possibly with attributes; whatever it holds goes, child
  // elements too.
  static const QRegularExpression opening = secretPattern("<({name})(?:\\s[^<>]*+)?>");
  static const QRegularExpression closing(QStringLiteral("</([a-z0-9_.-]++)\\s*+>"),
                                          QRegularExpression::CaseInsensitiveOption);
  // Where each name's closing tags stand, found in one pass when a secret's element is first
  // met: an element never closed costs no search of the rest of the text for each time it opens.
  std::optional<QHash<QString, QList<qsizetype>>> closings;
  return redactEach(text, opening, 1, [&](const QRegularExpressionMatch& match) -> std::optional<Cut> {
    if (!closings) {
      closings.emplace();
      for (QRegularExpressionMatchIterator it = closing.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch tag = it.next();
        (*closings)[tag.captured(1).toLower()].append(tag.capturedStart(0));
      }
    }
    const QList<qsizetype> starts = closings->value(match.captured(1).toLower());
    const auto next = std::lower_bound(starts.begin(), starts.end(), match.capturedEnd(0));
    if (next == starts.end()) return std::nullopt;
    return Cut{match.capturedEnd(0), *next, kRedacted};
  });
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
      "(?:^|(?<=[\\s(\\[{,;|\"']))([\"']?)({name})\\1[ \\t]+(?:(?:is|was|are|were|now|equals|reads)[ \\t]+)?"
      "((?:Bearer|Basic)[ \\t]+)?"
      "({escaped}|\"[^\"\\n]*\"|'[^'\\n]*'|[^\\s\"'<>(),;=:\\\\](?:[^\\s\"'<>(),;\\\\]|\\\\(?!\"))*)");
  return redactEach(text, nameThenValue, 2, [](const QRegularExpressionMatch& match) -> std::optional<Cut> {
    if (!isBlankSeparatedValue(match.capturedView(2), match.capturedView(4), match.hasCaptured(3))) return std::nullopt;
    return Cut{match.capturedStart(4), match.capturedEnd(4), kRedacted};
  });
}

// The text with every lone surrogate made U+FFFD: the matcher reads nothing of a text that is
// not valid UTF-16, so a secret in such a text would otherwise stay.
QString wellFormed(const QString& text) {
  QString result;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    bool lone = false;
    if (c.isHighSurrogate()) {
      if (i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        if (!result.isNull()) result += QStringView(text).mid(i, 2);
        ++i;
        continue;
      }
      lone = true;
    } else if (c.isLowSurrogate()) {
      lone = true;
    }
    if (lone && result.isNull()) result = text.left(i);
    if (!result.isNull()) result += lone ? QChar(QChar::ReplacementCharacter) : c;
  }
  return result.isNull() ? text : result;
}

}  // namespace

QString redactSecrets(const QString& input) {
  const QString text = wellFormed(input);
  // A JSON member, also written "name" = "value".
  static const QRegularExpression jsonMember = secretPattern("(\")({quotedName})\"\\s*+[:=]\\s*+");
  // The same with single quotes: 'name': 'value', 'name' = 'value', 'name': ['a', 'b'].
  static const QRegularExpression quotedMember = secretPattern("(')({quotedName})'[ \\t]*+[:=][ \\t]*+");
  // JSON carried as a text inside JSON (a payload logged within a report): its quotes are escaped
  // once or more, each level by the same run of backslashes.
  static const QRegularExpression escapedJsonMember =
      secretPattern("(?<!\\\\)(\\\\++)\"({quotedName})\\1\"\\s*+:\\s*+");
  // Qt's debug print of a map or a pair: ("name", QVariant(QString, "value")) or ("name", "value").
  static const QRegularExpression debugPrint =
      secretPattern("\\(\\s*+\"({quotedName})\"\\s*+,\\s*+(?:QVariant\\(\\s*+[a-z0-9_:<>]++\\s*+,\\s*+)?");
  // "name: value" on one line, the value quoted or not, also at the start of a quoted text.
  static const QRegularExpression header = secretPattern("(?:^|(?<=[\\s{,;(\\[\"]))({name})[ \\t]*+:[ \\t]*+");
  static const QRegularExpression headerValue =
      secretPattern("(?:(?:Bearer|Basic)\\s+)?(?:{escaped}|\"[^\"\\n]*\"|'[^'\\n]*'|[^\\s,;}\"]+)");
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
  // "name=value", also written "name = value", the value quoted or not.
  static const QRegularExpression field = secretPattern("(?:^|(?<=[?&\\s;,\"'(]))({name})[ \\t]*+=[ \\t]*+");
  static const QRegularExpression fieldValue = secretPattern("{escaped}|\"[^\"\\n]*\"|'[^'\\n]*'|[^&\\s\"',;)}]*");
  // A field inside a URL that is itself a parameter: "=" written "%3D" (or "%253D" when encoded
  // twice, "%25253D" three times, ...); its value ends at the encoded "&". The name starts where a
  // run of name characters does: a start inside the run would read the rest of it again.
  static const QRegularExpression encodedField =
      secretPattern("(?:^|%(?:25)*[0-9a-f]{2}|[^a-z0-9_.%-])({name})%(?:25)*3D");
  static const QRegularExpression encodedValue = secretPattern("(?:(?!%(?:25)*26)[^&\\s\"',;)<>])*");
  // A setup code holds the device credential, enciphered with a key every reader shares.
  static const QRegularExpression setupCode(QStringLiteral("(KTRSETUP=)[^\\s\"',;)<>\\\\]*"),
                                            QRegularExpression::CaseInsensitiveOption);

  const auto quotedBy = [](QString quote) {
    return [quote](const QRegularExpressionMatch&) -> QString { return quote + kRedacted + quote; };
  };
  QString result = redactMembers(text, jsonMember, Quoting{0, false}, u",}", quotedBy(QStringLiteral("\"")));
  result = redactMembers(result, quotedMember, Quoting{0, true}, u",})", quotedBy(QStringLiteral("'")));
  result =
      redactEach(result, escapedJsonMember, 2, [&result](const QRegularExpressionMatch& match) -> std::optional<Cut> {
        const qsizetype start = match.capturedEnd(0);
        const qsizetype end = valueEnd(result, start, Quoting{int(match.capturedLength(1)), false}, u",}\\");
        if (end == start) return std::nullopt;
        const QString quote = match.captured(1) + QLatin1Char('"');
        return Cut{start, end, quote + kRedacted + quote};
      });
  result = redactEach(result, debugPrint, 1, [&result](const QRegularExpressionMatch& match) -> std::optional<Cut> {
    // A text, a call such as QMap((…)) whole, or a bare value.
    const qsizetype start = match.capturedEnd(0);
    qsizetype end = start;
    while (end < result.size() && (result[end].isLetterOrNumber() || result[end] == u'_' || result[end] == u':')) ++end;
    if (end < result.size() && result[end] == u'(') {
      end = bracketedEnd(result, end, Quoting{});
    } else {
      end = valueEnd(result, start, Quoting{}, u")\"");
    }
    if (end == start) return std::nullopt;
    return Cut{start, end, QStringLiteral("\"") + kRedacted + QStringLiteral("\"")};
  });
  result.replace(authorization, QStringLiteral("\\1\\2") + kRedacted);
  result = redactEach(result, header, 1, [&result](const QRegularExpressionMatch& match) {
    return valueAfter(result, match.capturedEnd(0), headerValue);
  });
  result = redactEach(result, field, 1, [&result](const QRegularExpressionMatch& match) {
    return valueAfter(result, match.capturedEnd(0), fieldValue);
  });
  result = redactEach(result, encodedField, 1, [&result](const QRegularExpressionMatch& match) {
    return valueAfter(result, match.capturedEnd(0), encodedValue);
  });
  result = redactXmlElements(result);
  result.replace(setupCode, QStringLiteral("\\1") + kRedacted);
  result.replace(userInfo, QStringLiteral("\\1") + kRedacted);
  return redactBlankSeparated(result);
}

}  // namespace ktr
