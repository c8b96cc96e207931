#pragma once

#include <QLoggingCategory>

namespace ktr {
// Console lines of the server link. They never carry a credential, a digest, the digest prefix,
// a setup key, a password or a reply that holds one of them.
Q_DECLARE_LOGGING_CATEGORY(lcServer)
}  // namespace ktr
