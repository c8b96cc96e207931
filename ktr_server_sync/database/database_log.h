#pragma once

#include <QLoggingCategory>

namespace ktr {
// Diagnostic lines of the local database. They never carry a password or a key.
Q_DECLARE_LOGGING_CATEGORY(lcDatabase)
}  // namespace ktr
