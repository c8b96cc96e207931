#pragma once

#include <QLoggingCategory>
#include <QString>

namespace ktr {

// The Wiegand loader's and decoder's step-by-step trace. It names formats, fields and bit counts,
// never the badge data itself: a read appears only as its kind and length (describeBadgeText).
Q_DECLARE_LOGGING_CATEGORY(lcWiegand)

// "<kind> text of <n> characters": how the trace names a credential without showing it.
QString describeBadgeText(const QString& kind, const QString& text);

}  // namespace ktr
