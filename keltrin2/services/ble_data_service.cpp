#include "keltrin2/services/ble_data_service.h"

#include <QLoggingCategory>

namespace ktr {
namespace {
Q_LOGGING_CATEGORY(lcBle, "keltrin.ble")
}  // namespace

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
  qCInfo(lcBle).noquote() << QStringLiteral("BleDataService: BLE not supported on %1. Skipping initialization.")
                                 .arg(platformName());
}

void BleDataService::sendAccessFeedbackBLE() {
  qCInfo(lcBle).noquote() << QStringLiteral("BLE feedback: ConnectionProvider not set");
}

}  // namespace ktr
