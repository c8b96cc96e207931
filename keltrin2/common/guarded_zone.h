#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <stdexcept>

// The application's guarded zone: whatever error escapes the work the application starts without
// waiting for it is reported by one rule instead of ending the program. Work is started that way
// with detach(); the start-up runs inside it as a whole.
namespace ktr {

// An operation that gave up waiting. The zone reports one that nobody caught as an expected
// network condition.
class TimeoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether an error's text is that of a socket or stream the other side dropped.
bool isSocketAbortError(const QString& errorText);

// The rule for an error that nobody caught:
// - a TimeoutError is reported at debug severity, context "network", as
//   "TimeoutException (expected): " followed by the error;
// - a dropped socket or stream (isSocketAbortError) likewise, as
//   "WebSocketChannelException (expected): " followed by the error;
// - anything else is critical, context "uncaught", as "Uncaught error: " followed by the error.
void reportUncaughtError(std::exception_ptr error);

// Runs `task` on without waiting for it; what escapes it follows reportUncaughtError. The caller
// keeps whatever the task uses alive until it ends.
void detach(QCoro::Task<void> task);

}  // namespace ktr
