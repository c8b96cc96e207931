/*
 * Keeps one listener slot for the whole process and supplies the fallback used while that slot is
 * empty. install() overwrites the slot and current() reads it at each call, so a reference fetched
 * earlier does not follow a later install.
 */
#include "keltrin2/services/fingerprint_listener.h"

#include <stdexcept>

namespace ktr {
namespace {

std::shared_ptr<FingerprintListener>& installedListener() {
  static std::shared_ptr<FingerprintListener> listener;
  return listener;
}

}  // namespace

FingerprintListener& FingerprintListener::current() {
  static NullFingerprintListener none;
  const std::shared_ptr<FingerprintListener>& listener = installedListener();
  // The reference carries no ownership: it stays good only while the slot or another holder keeps
  // that listener alive.
  return listener ? *listener : none;
}

void FingerprintListener::install(std::shared_ptr<FingerprintListener> listener) {
  installedListener() = std::move(listener);
}

QCoro::Task<QVariantMap> NullFingerprintListener::startOneToOneFingerPrintMatch(qint64 /*userId*/,
                                                                              QStringList /*templates*/) {
  co_return QVariantMap{{QStringLiteral("status"), QStringLiteral("error")},
                        {QStringLiteral("message"), QStringLiteral("Fingerprint functionality is only available on Android")}};
}

QCoro::Task<QVariantMap> NullFingerprintListener::startFingerPrintEnrollment() {
  throw std::runtime_error("Fingerprint enrollment is only available on Android");
  // Never reached, but it makes this function a coroutine: the exception is kept in the task and
  // rethrown where that is awaited, not thrown at the call.
  co_return {};
}

}  // namespace ktr
