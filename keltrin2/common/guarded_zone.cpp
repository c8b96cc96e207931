/*
 * Starts tasks nobody waits for and sorts the errors that escape them into expected network
 * trouble and critical failures.
 */
#include "keltrin2/common/guarded_zone.h"

#include <utility>

#include "ktr_server_sync/logging/error_reporting_service.h"

namespace ktr {
namespace {

// Takes the task by value so that the coroutine's own frame keeps it alive across suspensions.
QCoro::Task<void> guarded(QCoro::Task<void> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    reportUncaughtError(std::current_exception());
  }
}

}  // namespace

bool isSocketAbortError(const QString& errorText) {
  return errorText.contains(QStringLiteral("WebSocketChannelException")) ||
         errorText.contains(QStringLiteral("SocketException"));
}

void reportUncaughtError(std::exception_ptr error) {
  const ReportedError reported(error);
  ErrorReportingService& reporting = ErrorReportingService::instance();
  bool timeout = false;
  try {
    // Rethrowing is the way to learn the type behind an exception_ptr; a null one must not be
    // rethrown.
    if (error) std::rethrow_exception(error);
  } catch (const TimeoutError&) {
    timeout = true;
  } catch (...) {
  }
  // Checked before the text, so a TimeoutError that mentions "SocketException" still counts as a
  // timeout.
  if (timeout) {
    reporting.report(reported, std::nullopt, QStringLiteral("network"),
                     QStringLiteral("TimeoutException (expected): ") + reported.text, ErrorSeverity::debug);
  } else if (isSocketAbortError(reported.text) || isSocketAbortError(reported.typeName)) {
    reporting.report(reported, std::nullopt, QStringLiteral("network"),
                     QStringLiteral("WebSocketChannelException (expected): ") + reported.text, ErrorSeverity::debug);
  } else {
    reporting.critical(reported, std::nullopt, QStringLiteral("uncaught"), QStringLiteral("Uncaught error: ") + reported.text);
  }
}

// Dropping the returned QCoro task does not cancel it; the coroutine runs on by itself.
void detach(QCoro::Task<void> task) { guarded(std::move(task)); }

}  // namespace ktr
