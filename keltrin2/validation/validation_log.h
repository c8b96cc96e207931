#pragma once

#include <QLoggingCategory>

namespace ktr {

// The validators' diagnostic notes. Badge data and PINs never appear in them in full: a badge
// number is noted by its length only.
Q_DECLARE_LOGGING_CATEGORY(lcValidation)

}  // namespace ktr
