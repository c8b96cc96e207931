#include "keltrin2/services/ble_data_service.h"

#include <QLoggingCategory>

namespace ktr {
namespace {
Q_LOGGING_CATEGORY(lcBle, "keltrin.ble")
}  // namespace

void BleDataService::initialize() {
  qCInfo(lcBle).noquote() << QStringLiteral("BleDataService: BLE not supported on Windows. Skipping initialization.");
}

void BleDataService::sendAccessFeedbackBLE() {
  qCInfo(lcBle).noquote() << QStringLiteral("BLE feedback: ConnectionProvider not set");
}

}  // namespace ktr
