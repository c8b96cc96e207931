#pragma once

#include <QLoggingCategory>
#include <QString>

#include <exception>

namespace ktr {

// The application's query diagnostics: one line per failed look-up, naming the operation.
Q_DECLARE_LOGGING_CATEGORY(lcAppDatabase)

namespace database_helper {
// The diagnostic line of a failed operation: `prefix` (which names it) followed by the error.
void logFailure(const QString& prefix, const std::exception& error);
}  // namespace database_helper

}  // namespace ktr
