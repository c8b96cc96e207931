/*
 * Rethrows a held failure to reach its message, giving a fixed text for a null pointer or a
 * non-standard exception.
 */
#include "guard_tour_feature/helpers/guard_tour_errors.h"

namespace gt {

QString errorText(const std::exception_ptr& failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
  }
  return QStringLiteral("Unknown error");
}

}  // namespace gt
