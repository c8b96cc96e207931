#pragma once

#include <QLoggingCategory>

namespace gt {
// Diagnostic lines of the guard-tour package.
Q_DECLARE_LOGGING_CATEGORY(lcGuardTour)
}  // namespace gt
