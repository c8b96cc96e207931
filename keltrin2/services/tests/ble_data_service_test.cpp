// The access feedback to the Bluetooth LE badge reader, which this platform has no link for: the
// log says so, naming the system the program runs on.

#include <gtest/gtest.h>

#include "keltrin2/services/ble_data_service.h"
#include "tools/testing/log_capture.h"

namespace ktr {
namespace {

TEST(BleDataServiceTest, InitialisingSaysBluetoothLeIsNotSupportedOnTheRunningSystem) {
  keltrin::testing::LogCapture log(QStringLiteral("keltrin.ble"));
  BleDataService::initialize();
#if defined(Q_OS_LINUX)
  EXPECT_EQ(log.lines, QStringList{QStringLiteral("BleDataService: BLE not supported on Linux. Skipping initialization.")});
#else
  EXPECT_EQ(log.lines, QStringList{QStringLiteral("BleDataService: BLE not supported on ") + BleDataService::platformName() +
                                   QStringLiteral(". Skipping initialization.")});
#endif
}

}  // namespace
}  // namespace ktr
