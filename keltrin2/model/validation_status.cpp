/*
 * Turns a status into its text and back through one table built from the header's list, so a
 * value's position in that list is its index here.
 */
#include "keltrin2/model/validation_status.h"

#include <array>

namespace ktr {
namespace {

constexpr std::array kNames = {
#define KTR_NAME(name) #name,
    KTR_VALIDATION_STATUSES(KTR_NAME)
#undef KTR_NAME
};

}  // namespace

// A value cast from outside the list makes at() throw std::out_of_range.
QString name(ValidationStatus status) { return QString::fromLatin1(kNames.at(static_cast<std::size_t>(status))); }

std::optional<ValidationStatus> validationStatusFromName(const QString& text) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (text == QLatin1String(kNames[i])) return static_cast<ValidationStatus>(i);
  }
  return std::nullopt;
}

}  // namespace ktr
