#pragma once

#include <QString>

#include "keltrin2/validation/model/access_status.h"
#include "keltrin2/validation/model/validation_status.h"

namespace ktr {

// The outcome of one time-zone test.
struct TimeZoneValidationResult {
  bool isAllowed = false;
  bool hasWarning = false;
  QString warningMessage;
  AccessStatus accessStatus = AccessStatus::notDefined;
};

// What a live validation shows.
struct LiveValidationResult {
  LiveValidationStatus status = LiveValidationStatus::none;
  qint64 messageId = -1;
  QString message;
};

}  // namespace ktr
