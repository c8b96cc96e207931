#pragma once

#include <QString>

#include "keltrin2/model/access_status.h"

namespace ktr {

// The text of translateKey in the operator's language; empty for a value without a key.
QString localized(AccessStatus status);
// localized of getAccessStatusFromText: a stored text in the operator's language.
QString getLocalizedAccessStatusFromText(const QString& text);

}  // namespace ktr
