/*
 * Hands a caught failure to the installed observer as a label and readable text; with no observer
 * the report is dropped.
 */
#include "corvitag_ble/utils/crash_logger.h"

#include <stdexcept>

namespace corvitag {

CrashLogger& CrashLogger::instance() {
  static CrashLogger logger;
  return logger;
}

void CrashLogger::recordError(const QString& context, std::exception_ptr error) {
  if (observer_) observer_(context, errorText(error));
}

void CrashLogger::setObserverForTests(Observer observer) { observer_ = std::move(observer); }

QString errorText(std::exception_ptr error) {
  if (!error) return QStringLiteral("unknown error");
  try {
    // An exception_ptr gives no direct access to what it holds, so its type is found by
    // rethrowing.
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return QString::fromUtf8(failure.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

}  // namespace corvitag
