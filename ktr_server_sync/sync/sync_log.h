#pragma once

#include <QLoggingCategory>

namespace ktr {
// Console lines of the table synchronisation. They never carry the request body, a digest, the
// device credential (the archive's password) or a row of the server's tables.
Q_DECLARE_LOGGING_CATEGORY(lcSync)
}  // namespace ktr
