#pragma once

#include <QString>

class QRegularExpression;

namespace ktr {

// Replaces the values of secrets in a diagnostic text with "<redacted>": the device credential
// and its digests in URLs, bodies and headers, tokens, passwords, card and board keys, cookies
// and session ids. Every diagnostic path (console, log files, the error_log table) passes its
// texts through here, so a URL, a reply body or a header dump can be logged as it is. The time
// grows with the text's length and no faster; a part of the text that could not be read for
// secrets is hidden, never passed on.
QString redactSecrets(const QString& text);

namespace detail {

// One pass of redactSecrets with patterns of the caller's: after every match of `names` whose
// first group is a secret's name, what `value` matches there is replaced. Lets a test bring
// about a search that the matching engine gives up on.
QString redactValuesAfterNames(const QString& text, const QRegularExpression& names, const QRegularExpression& value);

}  // namespace detail

}  // namespace ktr
