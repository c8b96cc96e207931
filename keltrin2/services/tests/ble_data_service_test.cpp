// The access feedback to the Bluetooth LE badge reader without the program's ConnectionProvider:
// the log says so, naming the system the program runs on. (With it, from the program's own
// start-up: keltrin2/menus/tests/ble_reader_e2e_test.cpp.)

#include <gtest/gtest.h>

#include "keltrin2/services/ble_data_service.h"
#include "tools/testing/log_capture.h"

namespace ktr {
namespace {

TEST(BleDataServiceTest, WithoutAConnectionProviderItSaysSoAndTellsNoReader) {
  keltrin::testing::LogCapture log(QStringLiteral("keltrin.ble"));
  BleDataService::setConnectionProvider(nullptr);
  BleDataService::initialize();
  BleDataService::sendAccessFeedbackBLE(ValidationStatus::ACCESS_GRANTED);
  const QString system = BleDataService::platformName();
#if defined(Q_OS_LINUX)
  EXPECT_EQ(system, QStringLiteral("Linux"));
#endif
  EXPECT_EQ(log.lines, (QStringList{QStringLiteral("BleDataService: BLE not supported on ") + system +
                                        QStringLiteral(". Skipping initialization."),
                                    QStringLiteral("BLE feedback: ConnectionProvider not set")}));
}

}  // namespace
}  // namespace ktr
