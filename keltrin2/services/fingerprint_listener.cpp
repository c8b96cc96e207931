#include "keltrin2/services/fingerprint_listener.h"

namespace ktr {
namespace {

std::shared_ptr<FingerprintListener>& installed() {
  static std::shared_ptr<FingerprintListener> listener;
  return listener;
}

}  // namespace

FingerprintListener& FingerprintListener::current() {
  static NullFingerprintListener none;
  const std::shared_ptr<FingerprintListener>& listener = installed();
  return listener ? *listener : none;
}

void FingerprintListener::install(std::shared_ptr<FingerprintListener> listener) { installed() = std::move(listener); }

}  // namespace ktr
