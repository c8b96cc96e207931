/*
 * Turns an entry decision into feedback for the connected badge reader and sends it without
 * holding up the caller. The provider sits in one process-wide weak pointer, which start-up fills
 * and each send reads, so a send with no provider or no connected reader only logs a line. The
 * outcome of a send is logged too, when the reader did not take it; nothing is retried.
 */
#include "keltrin2/services/ble_data_service.h"

#include <QLoggingCategory>
#include <QPointer>

#include "corvitag_ble/providers/connection_provider.h"
#include "keltrin2/common/guarded_zone.h"

namespace ktr {
namespace {
Q_LOGGING_CATEGORY(lcBle, "keltrin.ble")

QPointer<corvitag::ConnectionProvider>& installedProvider() {
  // The QPointer does not own the provider and turns null when that object is destroyed, so the
  // null checks also cover a provider that has gone.
  static QPointer<corvitag::ConnectionProvider> provider;
  return provider;
}

corvitag::AccessFeedback feedbackOf(ValidationStatus status) {
  switch (status) {
    case ValidationStatus::ACCESS_GRANTED:
      return corvitag::AccessFeedback::granted;
    case ValidationStatus::ACCESS_GRANTED_WITH_WARNING:
      return corvitag::AccessFeedback::grantedWithWarning;
    // Any status not named above reads as denied, so one added later is not taken for a grant.
    default:
      return corvitag::AccessFeedback::denied;
  }
}

// The provider comes by value: the coroutine's frame keeps its own QPointer after the caller has
// returned.
QCoro::Task<void> tellReader(QPointer<corvitag::ConnectionProvider> provider, corvitag::AccessFeedback result) {
  const bool told = co_await provider->sendAccessFeedback(result);
  if (!told) qCInfo(lcBle).noquote() << "BLE feedback: the reader did not take it";
}

}  // namespace

void BleDataService::setConnectionProvider(corvitag::ConnectionProvider* provider) { installedProvider() = provider; }

QString BleDataService::platformName() {
#if defined(Q_OS_WIN)
  return QStringLiteral("Windows");
#elif defined(Q_OS_LINUX)
  return QStringLiteral("Linux");
#else
  return QStringLiteral("this platform");
#endif
}

void BleDataService::initialize() {
  if (installedProvider()) {
    qCInfo(lcBle).noquote() << QStringLiteral("BleDataService: initialized with the badge reader's ConnectionProvider");
    return;
  }
  qCInfo(lcBle).noquote() << QStringLiteral("BleDataService: BLE not supported on %1. Skipping initialization.")
                                 .arg(platformName());
}

void BleDataService::sendAccessFeedbackBLE(ValidationStatus status) {
  const QPointer<corvitag::ConnectionProvider> provider = installedProvider();
  if (!provider) {
    qCInfo(lcBle).noquote() << QStringLiteral("BLE feedback: ConnectionProvider not set");
    return;
  }
  if (!provider->isConnected()) {
    qCDebug(lcBle).noquote() << QStringLiteral("BLE feedback: no reader connected");
    return;
  }
  detach(tellReader(provider, feedbackOf(status)));
}

}  // namespace ktr
