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

// Calls `visit` with each word of `name` in turn, until it returns true; whether one did. A word
// is a part of `name`, in the case it is written in.
template <typename Visit>
bool anyWordOf(QStringView name, Visit visit) {
  qsizetype start = -1;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const QChar c = name[i];
    if (!c.isLetterOrNumber()) {
      if (start >= 0 && visit(name.mid(start, i - start))) return true;
      start = -1;
      continue;
    }
    if (start >= 0) {
      const QChar previous = name[i - 1];
      const bool hump = previous.isLower() && c.isUpper();
      const bool afterCapitals = previous.isUpper() && c.isUpper() && i + 1 < name.size() && name[i + 1].isLower();
      if (hump || afterCapitals || previous.isLetter() != c.isLetter()) {
        if (visit(name.mid(start, i - start))) return true;
        start = i;
      }
    } else {
      start = i;
    }
  }
  return start >= 0 && visit(name.mid(start));
}

// Whether `word` in small letters is `lower`.
bool spells(QStringView word, QLatin1StringView lower) {
  if (word.size() != lower.size()) return false;
  for (qsizetype i = 0; i < word.size(); ++i) {
    if (word[i].toLower() != QLatin1Char(lower[i])) return false;
  }
  return true;
}

// Whether `first` and `second` written together in small letters are `lower`, or are it with a
// plural's "s".
bool spellsJoined(QStringView first, QStringView second, QLatin1StringView lower) {
  const qsizetype size = first.size() + second.size();
  if (size == lower.size() + 1 && (second.isEmpty() ? first : second).back().toLower() == u's') {
    return spellsJoined(first.first(std::min(first.size(), lower.size())),
                        second.first(std::max<qsizetype>(0, lower.size() - first.size())), lower);
  }
  if (size != lower.size()) return false;
  return spells(first, lower.first(first.size())) && spells(second, lower.sliced(first.size()));
}

// The word without its plural's "s".
QStringView singular(QStringView word) {
  return !word.isEmpty() && word.back().toLower() == u's' ? word.chopped(1) : word;
}

bool isSecretWord(QStringView word) {
  // A cookie carries a session as a bearer token does.
  static const QLatin1StringView kWords[] = {
      QLatin1StringView("password"), QLatin1StringView("passwd"),     QLatin1StringView("pwd"),
      QLatin1StringView("passphrase"), QLatin1StringView("token"),    QLatin1StringView("secret"),
      QLatin1StringView("credential"), QLatin1StringView("cred"),     QLatin1StringView("authorization"),
      QLatin1StringView("cookie")};
  // A name written as one word of small letters ("wifipassword", "accesstoken", "jsessionid")
  // ends in one.
  static const QLatin1StringView kEndings[] = {
      QLatin1StringView("password"), QLatin1StringView("passwd"), QLatin1StringView("passphrase"),
      QLatin1StringView("token"),    QLatin1StringView("secret"), QLatin1StringView("credential"),
      QLatin1StringView("cookie"),   QLatin1StringView("sessionid")};
  const QStringView one = singular(word);
  for (const QLatin1StringView name : kWords) {
    if (spellsJoined(word, {}, name)) return true;
  }
  for (const QLatin1StringView ending : kEndings) {
    if (one.size() >= ending.size() && spells(one.last(ending.size()), ending)) return true;
  }
  return false;
}

// Keys named by two words, written apart or together: each word alone is ordinary ("key",
// "setup", "prefix", "session"). A session's id admits whoever shows it, as a token does.
bool isSecretPair(QStringView first, QStringView second) {
  static const QLatin1StringView kPairs[] = {
      QLatin1StringView("apikey"),    QLatin1StringView("privatekey"), QLatin1StringView("setupkey"),
      QLatin1StringView("boardkey"),  QLatin1StringView("ondrelkey"),  QLatin1StringView("mifarekey"),
      QLatin1StringView("digestprefix"), QLatin1StringView("sessionid")};
  for (const QLatin1StringView pair : kPairs) {
    if (spellsJoined(first, second, pair)) return true;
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

// Reads the name once, word by word without copying them: a name can be as long as the text.
bool isSecretName(QStringView name) {
  QStringView previous;
  qsizetype count = 0;
  bool pass = false;
  const bool secret = anyWordOf(name, [&](QStringView word) {
    if (isSecretWord(word) || isSecretPair(word, {}) || (count > 0 && isSecretPair(previous, word))) return true;
    // The enrolment form's "pass", and "pass_settings", "db.pass", "dbPass"; but "two-pass" is a
    // word of a sentence, not a field.
    if (spells(word, QLatin1StringView("pass"))) {
      if (isFieldName(name) || name.contains(u'.')) return true;
      pass = true;
    }
    previous = word;
    ++count;
    return false;
  });
  return secret || (pass && count == 1);
}

// What every secret name holds somewhere, looked for before a name is split into words: a
// run of name characters without any of these is passed over at once.
const QString kStems = QStringLiteral("(?:pass|pwd|token|secret|cred|authorization|key|prefix|cookie|session)");

// In `pattern`, {name} stands for a run of name characters that holds a secret's stem (it ends in
// a letter or a digit: a sentence's "password." is no name), {quotedName} for the characters of a
// quoted name that hold one, and {escaped} for a value in escaped quotes (\"two words\", as a text
// inside JSON carries it).
//
// Every pattern reads each character of a text a bounded number of times, and none backtracks
// character by character over a long run: the matching engine counts such steps and gives up past
// its limit (a few million), which a long text would otherwise reach. So the stem is looked for
// among a name's first characters only; a longer name is left to isSecretName, which decides in
// any case. Runs are taken whole (possessive), and a value whose end needs more than a run of one
// kind of character is measured by hand after the name (see "Where a value ends").
QRegularExpression secretPattern(const char* pattern) {
  const QString text =
      QString::fromLatin1(pattern)
          .replace(QStringLiteral("{name}"),
                   QStringLiteral("(?:(?=[a-z0-9_.-]{0,64}?%1)|(?=[a-z0-9_.-]{65}))[a-z0-9_.-]++(?<=[a-z0-9_])")
                       .arg(kStems))
          .replace(QStringLiteral("{quotedName}"),
                   QStringLiteral("(?:(?=[^\"'\\\\\\n]{0,64}?%1)|(?=[^\"'\\\\\\n]{65}))[^\"'\\\\\\n]*+").arg(kStems))
          // The text up to the next quote on the line, which a backslash must precede.
          .replace(QStringLiteral("{escaped}"), QStringLiteral("\\\\++\"[^\"\\n]*+(?<=\\\\)\""));
  return QRegularExpression(text, QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
}

const QString kRedacted = QStringLiteral("<redacted>");

// Whether a value redacted before starts at `at`: a text is redacted again on its way (a message,
// then the log record that holds it), and each time it must come out the same.
bool redactedAt(QStringView text, qsizetype at) {
  return text.sliced(at).startsWith(kRedacted);
}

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

// What the matching engine takes for a blank (\s), a name character and a word character (\b):
// the scans below end where the patterns around them would.
bool isBlank(QChar c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

bool isAsciiLetter(QChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiLetterOrDigit(QChar c) {
  return isAsciiLetter(c) || (c >= u'0' && c <= u'9');
}

bool isNameCharacter(QChar c) {
  return isAsciiLetterOrDigit(c) || c == u'_' || c == u'.' || c == u'-';
}

bool isHexDigit(QChar c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool isOneOf(QChar c, QStringView characters) {
  return characters.contains(c);
}

// After the character encoded as "%" `code` ("3D" for "=", "26" for "&") at `at`, encoded once
// or more: "%3D", "%253D", "%25253D", ...; `at` when there is none.
qsizetype afterEncoded(QStringView text, qsizetype at, QStringView code) {
  if (at >= text.size() || text[at] != u'%') return at;
  qsizetype i = at + 1;
  while (i + 1 < text.size() && text[i] == u'2' && text[i + 1] == u'5') i += 2;
  if (i + 1 < text.size() && text.mid(i, 2).compare(code, Qt::CaseInsensitive) == 0) return i + 2;
  return at;
}

// Where the value of an encoded field ends: a list or an object whole, otherwise at a character
// that ends a parameter or the encoded "&" of the address it is encoded in.
qsizetype encodedValueEnd(QStringView text, qsizetype at) {
  if (opensBrackets(text, at)) return bracketedEnd(text, at, Quoting{0, true});
  qsizetype end = at;
  while (end < text.size() && !isBlank(text[end]) && !isOneOf(text[end], u"&\"',;)<>") &&
         afterEncoded(text, end, u"26") == end) {
    ++end;
  }
  return end;
}

// Where a word ends that follows a secret's name after a blank, its first character read: a
// backslash is part of it unless it escapes the quote that ends the text around it.
qsizetype bareWordEnd(QStringView text, qsizetype at) {
  qsizetype end = at;
  while (end < text.size() && !isBlank(text[end]) && !isOneOf(text[end], u"\"'<>(),;")) {
    if (text[end] == u'\\' && end + 1 < text.size() && text[end + 1] == u'"') break;
    ++end;
  }
  return end;
}

// --- An Authorization header's value -------------------------------------------------------------
//
// The scheme, then a token68 or the list of name=value parameters (Digest's response="…"), read
// as HTTP writes them.

bool isTokenCharacter(QChar c) {
  return isAsciiLetterOrDigit(c) || isOneOf(c, u"!#$%&'*+.^_`|~-");
}

qsizetype tokenEnd(QStringView text, qsizetype at) {
  while (at < text.size() && isTokenCharacter(text[at])) ++at;
  return at;
}

qsizetype spacesEnd(QStringView text, qsizetype at) {
  while (at < text.size() && (text[at] == u' ' || text[at] == u'\t')) ++at;
  return at;
}

// After the parameter name=value at `at`, the value quoted or not; `at` when there is none.
qsizetype parameterEnd(QStringView text, qsizetype at) {
  qsizetype i = tokenEnd(text, at);
  if (i == at) return at;
  i = spacesEnd(text, i);
  if (i >= text.size() || text[i] != u'=') return at;
  i = spacesEnd(text, i + 1);
  if (i < text.size() && text[i] == u'"') {
    for (qsizetype j = i + 1; j < text.size() && text[j] != u'\n'; ++j) {
      if (text[j] == u'"') return j + 1;
      if (text[j] == u'\\') {
        if (j + 1 >= text.size() || text[j + 1] == u'\n') break;
        ++j;
      }
    }
    return i;  // a quote never closed on its line: the value is empty
  }
  while (i < text.size() && !isBlank(text[i]) && text[i] != u',' && text[i] != u'"') ++i;
  return i;
}

// Where the value of an Authorization header that starts at `at` ends; `at` when it has no scheme.
qsizetype authorizationValueEnd(QStringView text, qsizetype at) {
  const qsizetype scheme = tokenEnd(text, at);
  if (scheme == at) return at;
  const qsizetype after = spacesEnd(text, scheme);
  if (after == scheme) return scheme;
  if (qsizetype end = parameterEnd(text, after); end != after) {
    for (;;) {
      qsizetype next = spacesEnd(text, end);
      if (next >= text.size() || text[next] != u',') break;
      next = spacesEnd(text, next + 1);
      const qsizetype parameter = parameterEnd(text, next);
      if (parameter == next) break;
      end = parameter;
    }
    return end;
  }
  qsizetype token68 = after;
  while (token68 < text.size() && (isAsciiLetterOrDigit(text[token68]) || isOneOf(text[token68], u"._~+/-"))) ++token68;
  if (token68 == after) return scheme;
  while (token68 < text.size() && text[token68] == u'=') ++token68;
  return token68;
}

// Where the token of a bare "Bearer" that starts at `at` ends: a token68, as an Authorization
// header carries it; `at` when none starts there, or when what starts there is a challenge's
// parameter (Bearer realm="…", error=invalid_token), which holds no secret.
qsizetype bearerTokenEnd(QStringView text, qsizetype at) {
  qsizetype end = at;
  while (end < text.size() && (isAsciiLetterOrDigit(text[end]) || isOneOf(text[end], u"._~+/-"))) ++end;
  if (end == at) return at;
  const qsizetype padding = end;
  while (end < text.size() && text[end] == u'=') ++end;
  if (end > padding && end < text.size() && (isTokenCharacter(text[end]) || text[end] == u'"')) return at;
  return end;
}

// Whether `name` is an Authorization header's: "Authorization", "Proxy-Authorization", ...
bool isAuthorizationHeader(QStringView name) {
  static const QLatin1StringView kName("authorization");
  if (!name.endsWith(kName, Qt::CaseInsensitive)) return false;
  const QStringView before = name.chopped(kName.size());
  if (before.isEmpty()) return true;
  if (before.front() == u'-' || before.back() != u'-') return false;
  for (qsizetype i = 1; i < before.size(); ++i) {
    if (before[i] == u'-' && before[i - 1] == u'-') return false;
  }
  return true;
}

// --- Finding names and replacing their values ----------------------------------------------------

struct Cut {
  qsizetype from;
  qsizetype to;
  QString with;
};

// Whether the matching engine gave up on a search (past its match or memory limit) rather than
// found nothing: such a search has not read the text, which may hold a secret.
bool engineGaveUp(const QRegularExpressionMatch& match) {
  return !match.isValid();
}

// Builds the redacted text from cuts made from left to right.
class Redacted {
 public:
  explicit Redacted(const QString& text) : text_(text) {}

  // Replaces [from, to) unless it overlaps what was replaced before.
  bool cut(const Cut& cut) {
    if (cut.from < copied_) return false;
    result_ += QStringView(text_).mid(copied_, cut.from - copied_);
    result_ += cut.with;
    copied_ = cut.to;
    changed_ = true;
    return true;
  }

  // Hides everything from `from` on: what no search could read is never passed on.
  QString hideFrom(qsizetype from) {
    cut(Cut{std::max(from, copied_), text_.size(), kRedacted});
    return take();
  }

  QString take() {
    if (!changed_) return text_;
    result_ += QStringView(text_).mid(copied_);
    return result_;
  }

 private:
  const QString& text_;
  QString result_;
  qsizetype copied_ = 0;
  bool changed_ = false;
};

// Calls `cut` for every match of `pattern` in `text` whose group `nameGroup` is a secret's name,
// from left to right, and replaces what it names. The search goes on after the value replaced,
// or after the name when nothing was: a value that was not a secret's may hold a name that is.
// A search the engine gives up on hides the rest of the text.
// The text is free of lone surrogates (see redactSecrets), so the matcher need not check it each
// time it starts again.
QString redactEach(const QString& text, const QRegularExpression& pattern, int nameGroup,
                   const std::function<std::optional<Cut>(const QRegularExpressionMatch&)>& cut) {
  Redacted redacted(text);
  for (qsizetype at = 0; at < text.size();) {
    const QRegularExpressionMatch match =
        pattern.match(text, at, QRegularExpression::NormalMatch, QRegularExpression::DontCheckSubjectStringMatchOption);
    if (engineGaveUp(match)) return redacted.hideFrom(at);
    if (!match.hasMatch()) break;
    std::optional<Cut> done;
    if (isSecretName(match.capturedView(nameGroup))) done = cut(match);
    if (done && redacted.cut(*done)) {
      at = std::max(done->to, match.capturedStart(0) + 1);
    } else {
      at = std::max(match.capturedEnd(nameGroup), match.capturedStart(0) + 1);
    }
  }
  return redacted.take();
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
// When the engine gives up on it, the value is taken to run to the end of the text.
std::optional<Cut> valueAfter(const QString& text, qsizetype start, const QRegularExpression& value) {
  if (opensBrackets(text, start)) return Cut{start, bracketedEnd(text, start, Quoting{0, true}), kRedacted};
  const QRegularExpressionMatch match = value.match(
      text, start, QRegularExpression::NormalMatch,
      QRegularExpression::AnchorAtOffsetMatchOption | QRegularExpression::DontCheckSubjectStringMatchOption);
  if (engineGaveUp(match)) return Cut{start, text.size(), kRedacted};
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
  // Past a search the engine gave up on, no closing tag is known: an element open there runs to
  // the end of the text.
  std::optional<QHash<QString, QList<qsizetype>>> closings;
  qsizetype unread = text.size();
  return redactEach(text, opening, 1, [&](const QRegularExpressionMatch& match) -> std::optional<Cut> {
    if (!closings) {
      closings.emplace();
      for (qsizetype at = 0; at < text.size();) {
        const QRegularExpressionMatch tag = closing.match(text, at, QRegularExpression::NormalMatch,
                                                          QRegularExpression::DontCheckSubjectStringMatchOption);
        if (engineGaveUp(tag)) {
          unread = at;
          break;
        }
        if (!tag.hasMatch()) break;
        (*closings)[tag.captured(1).toLower()].append(tag.capturedStart(0));
        at = tag.capturedEnd(0);
      }
    }
    const QList<qsizetype> starts = closings->value(match.captured(1).toLower());
    const auto next = std::lower_bound(starts.begin(), starts.end(), match.capturedEnd(0));
    if (next != starts.end()) return Cut{match.capturedEnd(0), *next, kRedacted};
    if (unread < text.size()) return Cut{match.capturedEnd(0), text.size(), kRedacted};
    return std::nullopt;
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
// writes them, or open a text ("{"message":"password S3CRET was rejected"}"). A quoted value is
// matched whole; of a bare word only its first character, the rest measured by bareWordEnd. A
// value redacted before stays as it is.
QString redactBlankSeparated(const QString& text) {
  static const QRegularExpression nameThenValue = secretPattern(
      "(?:^|(?<=[\\s(\\[{,;|\"']))([\"']?)({name})\\1[ \\t]++(?:(?:is|was|are|were|now|equals|reads)[ \\t]++)?"
      "((?:Bearer|Basic)[ \\t]++)?"
      "(?:(<redacted>)|({escaped}|\"[^\"\\n]*+\"|'[^'\\n]*+')|([^\\s\"'<>(),;=:\\\\]))");
  return redactEach(text, nameThenValue, 2, [&text](const QRegularExpressionMatch& match) -> std::optional<Cut> {
    if (match.hasCaptured(4)) return std::nullopt;
    const bool quoted = match.hasCaptured(5);
    const qsizetype start = match.capturedStart(quoted ? 5 : 6);
    const qsizetype end = quoted ? match.capturedEnd(5) : bareWordEnd(text, match.capturedEnd(6));
    const QStringView value = QStringView(text).mid(start, end - start);
    if (!isBlankSeparatedValue(match.capturedView(2), value, match.hasCaptured(3))) return std::nullopt;
    return Cut{start, end, kRedacted};
  });
}

// A field inside a URL that is itself a parameter: "=" written "%3D" (or "%253D" when encoded
// twice, "%25253D" three times, ...); its value ends at the encoded "&". The name starts where a
// run of name characters does, or after the encoded character ("%3F", "%253F") that opens the
// run: a start inside the run would read the rest of it again. Scanned by hand, each character
// once: a long encoded text is what the matching engine would give up on.
QString redactEncodedFields(const QString& text) {
  Redacted redacted(text);
  for (qsizetype at = 0; at < text.size();) {
    if (!isNameCharacter(text[at])) {
      ++at;
      continue;
    }
    const qsizetype runStart = at;
    while (at < text.size() && isNameCharacter(text[at])) ++at;
    const qsizetype runEnd = at;
    qsizetype nameStart = runStart;
    if (runStart > 0 && text[runStart - 1] == u'%') {
      qsizetype pairs = runStart;
      while (pairs + 1 < runEnd && text[pairs] == u'2' && text[pairs + 1] == u'5') pairs += 2;
      if (pairs + 1 < runEnd && isHexDigit(text[pairs]) && isHexDigit(text[pairs + 1])) {
        nameStart = pairs + 2;
      } else if (pairs > runStart) {
        nameStart = pairs;
      } else {
        continue;
      }
    }
    // A name ends in a letter, a digit or "_", and an encoded "=" follows it.
    if (nameStart >= runEnd || text[runEnd - 1] == u'.' || text[runEnd - 1] == u'-') continue;
    const qsizetype valueStart = afterEncoded(text, runEnd, u"3D");
    if (valueStart == runEnd || redactedAt(text, valueStart) ||
        !isSecretName(QStringView(text).mid(nameStart, runEnd - nameStart))) {
      continue;
    }
    const qsizetype valueEnd = encodedValueEnd(text, valueStart);
    redacted.cut(Cut{valueStart, valueEnd, kRedacted});
    at = valueEnd;
  }
  return redacted.take();
}

// An Authorization header whose scheme carries parameters (Digest's response="…") goes whole:
// the scheme, then a token68 or the list of name=value parameters. A bearer token loses its value
// wherever it stands, also outside a header (an error quoting the value it refused): the scheme
// alone admits whoever shows the token, and schemes are named in any case.
QString redactAuthorizations(const QString& text) {
  Redacted redacted(text);
  qsizetype matchedUpTo = 0;
  for (qsizetype at = 0; at < text.size();) {
    if (!isAsciiLetterOrDigit(text[at]) && text[at] != u'-') {
      ++at;
      continue;
    }
    const qsizetype nameStart = at;
    while (at < text.size() && (isAsciiLetterOrDigit(text[at]) || text[at] == u'-')) ++at;
    if (nameStart >= matchedUpTo && (nameStart == 0 || text[nameStart - 1] != u'_') &&
        spells(QStringView(text).mid(nameStart, at - nameStart), QLatin1StringView("bearer"))) {
      const qsizetype tokenStart = spacesEnd(text, at);
      const qsizetype tokenEnd = tokenStart > at ? bearerTokenEnd(text, tokenStart) : tokenStart;
      if (tokenEnd > tokenStart && !redactedAt(text, tokenStart)) {
        redacted.cut(Cut{tokenStart, tokenEnd, kRedacted});
        at = matchedUpTo = tokenEnd;
      }
      continue;
    }
    // The header's name opens the text or follows a blank, a quote or an opening bracket, outside
    // the header matched before.
    if (nameStart > 0 && (nameStart - 1 < matchedUpTo ||
                          (!isOneOf(text[nameStart - 1], u"{,;([\"") && !isBlank(text[nameStart - 1])))) {
      continue;
    }
    if (!isAuthorizationHeader(QStringView(text).mid(nameStart, at - nameStart))) continue;
    qsizetype valueStart = spacesEnd(text, at);
    if (valueStart >= text.size() || text[valueStart] != u':') continue;
    valueStart = spacesEnd(text, valueStart + 1);
    const qsizetype valueEnd = authorizationValueEnd(text, valueStart);
    if (valueEnd == valueStart) continue;
    redacted.cut(Cut{valueStart, valueEnd, kRedacted});
    at = matchedUpTo = valueEnd;
  }
  return redacted.take();
}

// The password in a URL's user information: scheme://user:password@host. Found from each "://"
// back to the start of its scheme, so that a long run of letters is read once, not from each of
// its word starts.
QString redactUserInformation(const QString& text) {
  Redacted redacted(text);
  qsizetype matchedUpTo = 0;
  for (qsizetype separator = text.indexOf(u"://"); separator >= 0;) {
    qsizetype runStart = separator;
    while (runStart > matchedUpTo &&
           (isAsciiLetterOrDigit(text[runStart - 1]) || isOneOf(text[runStart - 1], u"+.-"))) {
      --runStart;
    }
    // The scheme starts with a letter at the start of a word.
    const auto startsWord = [&text](qsizetype at) {
      return at == 0 || !(isAsciiLetterOrDigit(text[at - 1]) || text[at - 1] == u'_');
    };
    qsizetype scheme = runStart;
    while (scheme < separator && !(isAsciiLetter(text[scheme]) && startsWord(scheme))) ++scheme;
    qsizetype passwordEnd = -1;
    qsizetype password = separator + 3;
    if (scheme < separator) {
      while (password < text.size() && !isBlank(text[password]) && !isOneOf(text[password], u"/?#@:\"'<>")) ++password;
      if (password < text.size() && text[password] == u':') {
        qsizetype end = ++password;
        while (end < text.size() && !isBlank(text[end]) && !isOneOf(text[end], u"/?#@\"'<>")) ++end;
        if (end < text.size() && text[end] == u'@') passwordEnd = end;
      }
    }
    if (passwordEnd >= 0) {
      redacted.cut(Cut{password, passwordEnd, kRedacted});
      matchedUpTo = passwordEnd;
      separator = text.indexOf(u"://", passwordEnd);
    } else {
      separator = text.indexOf(u"://", separator + 1);
    }
  }
  return redacted.take();
}

// A setup code holds the device credential, enciphered with a key every reader shares.
QString redactSetupCodes(const QString& text) {
  static const QLatin1StringView kPrefix("KTRSETUP=");
  Redacted redacted(text);
  for (qsizetype at = text.indexOf(kPrefix, 0, Qt::CaseInsensitive); at >= 0;) {
    const qsizetype start = at + kPrefix.size();
    qsizetype end = start;
    while (end < text.size() && !isBlank(text[end]) && !isOneOf(text[end], u"\"',;)<>\\")) ++end;
    if (!redactedAt(text, start)) redacted.cut(Cut{start, end, kRedacted});
    at = text.indexOf(kPrefix, end, Qt::CaseInsensitive);
  }
  return redacted.take();
}

// Whether a header's name is one that carries cookies ("Cookie", "Set-Cookie"): its value holds
// several name=value pairs, and Set-Cookie's date a comma, so the value runs to the end of its
// line.
bool carriesCookies(QStringView name) {
  return anyWordOf(name, [](QStringView word) { return spellsJoined(word, {}, QLatin1StringView("cookie")); });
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
      secretPattern("(?:(?:Bearer|Basic)\\s++)?(?:{escaped}|\"[^\"\\n]*+\"|'[^'\\n]*+'|[^\\s,;}\"]++)");
  // "name=value", also written "name = value", the value quoted or not.
  static const QRegularExpression field = secretPattern("(?:^|(?<=[?&\\s;,\"'(]))({name})[ \\t]*+=[ \\t]*+");
  static const QRegularExpression fieldValue = secretPattern("{escaped}|\"[^\"\\n]*+\"|'[^'\\n]*+'|[^&\\s\"',;)}]*+");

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
  result = redactAuthorizations(result);
  result = redactEach(result, header, 1, [&result](const QRegularExpressionMatch& match) -> std::optional<Cut> {
    const qsizetype start = match.capturedEnd(0);
    if (carriesCookies(match.capturedView(1)) && start < result.size() && !opensBrackets(result, start) &&
        !isOneOf(result[start], u"\"'\\")) {
      qsizetype end = start;
      while (end < result.size() && result[end] != u'\n' && result[end] != u'\r') ++end;
      if (end == start) return std::nullopt;
      return Cut{start, end, kRedacted};
    }
    return valueAfter(result, start, headerValue);
  });
  result = redactEach(result, field, 1, [&result](const QRegularExpressionMatch& match) {
    return valueAfter(result, match.capturedEnd(0), fieldValue);
  });
  result = redactEncodedFields(result);
  result = redactXmlElements(result);
  result = redactSetupCodes(result);
  result = redactUserInformation(result);
  return redactBlankSeparated(result);
}

namespace detail {

QString redactValuesAfterNames(const QString& text, const QRegularExpression& names, const QRegularExpression& value) {
  return redactEach(text, names, 1, [&](const QRegularExpressionMatch& match) {
    return valueAfter(text, match.capturedEnd(0), value);
  });
}

}  // namespace detail

}  // namespace ktr
