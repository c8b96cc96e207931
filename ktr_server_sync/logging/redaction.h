#pragma once

#include <QString>

namespace ktr {

// Replaces the values of secrets in a diagnostic text with "<redacted>": the device credential
// and its digests in URLs, bodies and headers, tokens, passwords, card and board keys. Every
// diagnostic path (console, log files, the error_log table) passes its texts through here, so a
// URL, a reply body or a header dump can be logged as it is.
QString redactSecrets(const QString& text);

}  // namespace ktr
