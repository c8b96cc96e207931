/*
 * Carries out what follows a decided read: starts the result sound, stamps the time, and hands the
 * activity to the server queue, where a failed write becomes an error report.
 */
#include "keltrin2/validation/validation_recording.h"

#include <exception>
#include <utility>

#include "keltrin2/common/clock.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/sounds/validation_sounds.h"
#include "ktr_server_sync/helpers/conversion_helpers.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/server/activity_upload.h"

namespace ktr::validation_recording {

void playResultSound(int kind) { detach(ValidationSounds::instance().playReaderValidationSound(kind)); }

QString nowUtcText() { return Conversion::formatterStandard().format(Clock::nowUtc()); }

// Both parameters are taken by value: the coroutine frame must own them, since the text is still
// needed after the suspension, when the caller's own may be gone.
QCoro::Task<void> queueActivity(ServerRequest request, QString what) {
  try {
    QCoro::Task<void> queueing = ServerEnqueueRequests::instance().enqueueServerRequest(std::move(request));
    co_await std::move(queueing);
  } catch (const std::exception& error) {
    ErrorReportingService::instance().error(
        std::current_exception(), std::nullopt, QStringLiteral("database"),
        what + QStringLiteral(" could not be recorded: ") + QString::fromUtf8(error.what()));
  }
}

}  // namespace ktr::validation_recording
