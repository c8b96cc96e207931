#pragma once

#include <QLoggingCategory>
#include <QString>

#include <exception>
#include <type_traits>

namespace ktr {

// The application's query diagnostics: one line per failed look-up, naming the operation.
Q_DECLARE_LOGGING_CATEGORY(lcAppDatabase)

namespace database_helper {
// The diagnostic line of a failed operation: `prefix` (which names it) followed by the error.
void logFailure(const QString& prefix, const std::exception& error);

// What `body` gives; when it fails, the diagnostic line of `prefix` and `neutral` instead.
template <class Body>
std::invoke_result_t<Body> orNeutral(const QString& prefix, std::invoke_result_t<Body> neutral, Body&& body) {
  try {
    return body();
  } catch (const std::exception& error) {
    logFailure(prefix, error);
    return neutral;
  }
}
}  // namespace database_helper

}  // namespace ktr
